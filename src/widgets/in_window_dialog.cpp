/*
 * Shows dialogs as child widgets inside the application window instead of as separate windows, and
 * lets coroutines wait for them. Showing a dialog activates its scrim, which disables the other
 * widgets of the window and dims them; hiding or destroying it enables them again. DialogFinished
 * turns the end of a dialog into a value to await, openAndWait adds opening and deletion, and
 * askInWindow builds a MessageDialog on top and returns the index of the button pressed.
 */
#include "widgets/in_window_dialog.h"

#include "widgets/crm_theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace dorlemix {

// The dimmed layer between the window's content and one dialog. It is the
// dialog's sibling, just under it, and goes with the dialog.
class DialogScrim : public QWidget {
public:
    DialogScrim(QWidget *window, InWindowDialog *owner)
        : QWidget(window)
        , owner(owner)
    {
        setObjectName(QStringLiteral("dialogScrim"));
        // The window is watched for resizes, which the layer and its dialog have to follow.
        window->installEventFilter(this);
        QWidget::hide();
    }

    void activate()
    {
        // A second activation would clear the list of widgets already disabled, and they would
        // never be enabled again.
        if (active)
            return;
        active = true;
        QWidget *window = parentWidget();
        setGeometry(window->rect());
        // Everything under the layer stops taking input, keyboard included.
        disabled.clear();
        for (QObject *child : window->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            // Only widgets that are enabled now are recorded, so those disabled for other reasons
            // stay so afterwards. With one dialog over another, the lower dialog and its layer are
            // disabled here like any other content and come back when the upper one closes.
            if (!w || w == this || w == owner || w->isWindow() || !w->isEnabled() || !w->isVisible())
                continue;
            // This widget goes on taking input while a dialog is open.
            if (w->objectName() == QLatin1String("noticeHost"))
                continue;
            w->setEnabled(false);
            disabled.append(w);
        }
        QWidget::show();
        raise();
    }

    void deactivate()
    {
        if (!active)
            return;
        active = false;
        // The entries are guarded pointers: a widget deleted while the dialog was open reads as
        // null and is passed over.
        for (const auto &w : std::as_const(disabled))
            if (w)
                w->setEnabled(true);
        disabled.clear();
        QWidget::hide();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize && active) {
            setGeometry(parentWidget()->rect());
            if (owner)
                owner->center();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(15, 23, 42, 110));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepted in every case, so the click does not travel on to the window.
        event->accept();
        // The layer starts at the window's origin, so the click position and the dialog's geometry
        // share one coordinate system.
        if (owner && owner->isDismissible() && !owner->geometry().contains(event->pos()))
            owner->reject();
    }

private:
    QPointer<InWindowDialog> owner;
    QList<QPointer<QWidget>> disabled;
    bool active = false;
};

// The given widget must not be null, as its window is looked up at once. The base starts without a
// parent, and setParent with Qt::Widget then makes the dialog an embedded child instead of a
// top-level window.
InWindowDialog::InWindowDialog(QWidget *anyWidgetInWindow)
    : QDialog(nullptr)
{
    QWidget *window = anyWidgetInWindow->window();
    scrim = new DialogScrim(window, this);
    setParent(window, Qt::Widget);
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
    QWidget::hide();
}

InWindowDialog::~InWindowDialog()
{
    // The pointer is null if the window's own destruction took the layer first. Otherwise it is
    // deactivated before deletion, or a dialog deleted while open would leave the window's content
    // disabled.
    if (scrim) {
        scrim->deactivate();
        delete scrim.data();
    }
}

void InWindowDialog::setMainButton(QPushButton *button)
{
    for (QPushButton *other : findChildren<QPushButton *>())
        if (other != button)
            other->setDefault(false);
    if (button)
        button->setDefault(true);
}

// A default button chosen earlier, for instance through setMainButton, is left as it is.
void InWindowDialog::ensureMainButton()
{
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *b : buttons)
        if (b->isDefault())
            return;
    // The main action is the filled button (the last one, where the
    // confirmation stands); a dialog with none answers Enter with its
    // first plain button, never with a dangerous one.
    QPushButton *filled = nullptr;
    QPushButton *plain = nullptr;
    for (QPushButton *b : buttons) {
        if (b->isHidden())
            continue;
        // A button without the property reads as an empty text, and that is what counts as filled.
        // With a "text" and a "danger" button only, Enter goes to the "text" one.
        const QString variant = b->property("variant").toString();
        if (variant.isEmpty())
            filled = b;
        else if (!plain && variant != QLatin1String("danger"))
            plain = b;
    }
    if (QPushButton *main = filled ? filled : plain)
        main->setDefault(true);
}

void InWindowDialog::setVisible(bool visible)
{
    if (visible) {
        ensureMainButton();
        // The layer raises itself when activated, so it must come before the raise() below that
        // puts the dialog on top of it.
        if (scrim)
            scrim->activate();
        adjustSize();
        center();
        QDialog::setVisible(true);
        raise();
        // Without a chosen widget the next one in the focus chain is tried; it can lie outside the
        // dialog, in which case the dialog itself takes the focus.
        QWidget *focus = initialFocus ? initialFocus.data() : nextInFocusChain();
        if (focus && isAncestorOf(focus))
            focus->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    } else {
        // Closing through done() hides the dialog and so passes here too, which gives the window
        // its input back however the dialog ends.
        QDialog::setVisible(false);
        if (scrim)
            scrim->deactivate();
    }
}

void InWindowDialog::center()
{
    if (!parentWidget())
        return;
    const QRect area = parentWidget()->rect();
    // In a window of 800 by 600, a hint of 900 by 200 is cut to 768 by 200, leaving 16 pixels on
    // each side. The minimum size is applied last and wins over that margin.
    QSize s = sizeHint().expandedTo(minimumSizeHint());
    s = s.boundedTo(area.size() - QSize(32, 32));
    s = s.expandedTo(minimumSize());
    resize(s);
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void InWindowDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::border, 1));
    p.setBrush(theme::surface);
    // The half-pixel inset puts the one-pixel border on pixel centres, so it stays sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

bool InWindowDialog::event(QEvent *e)
{
    if (e->type() == QEvent::LayoutRequest && isVisible()) {
        // The base class handles the request first; then the dialog is fitted and centred again,
        // as when a message label appears in it.
        const bool handled = QDialog::event(e);
        center();
        return handled;
    }
    return QDialog::event(e);
}

// Waits for whichever comes first, the dialog finishing or being destroyed; the second signal is
// ignored through the shared flag. The result is written into this awaiter, so it must live until
// the coroutine resumes, as a local of that coroutine does.
void DialogFinished::await_suspend(std::coroutine_handle<> handle)
{
    struct Shared {
        bool done = false;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
    };
    auto shared = std::make_shared<Shared>();
    auto finish = [this, handle, shared](std::optional<int> code) {
        if (shared->done)
            return;
        shared->done = true;
        QObject::disconnect(shared->finished);
        QObject::disconnect(shared->destroyed);
        result = code;
        // Resume outside the signal's emission, so the dialog has finished
        // its own work first.
        QTimer::singleShot(0, qApp, [handle] { handle.resume(); });
    };
    shared->finished = QObject::connect(dialog.data(), &QDialog::finished, qApp, [finish](int code) { finish(code); });
    // A dialog destroyed without finishing gives no code; without this connection its waiter would
    // stay suspended for good.
    shared->destroyed = QObject::connect(dialog.data(), &QObject::destroyed, qApp, [finish] { finish(std::nullopt); });
}

QCoro::Task<std::optional<int>> openAndWait(QDialog *dialog)
{
    QPointer<QDialog> guard(dialog);
    if (!guard)
        co_return std::nullopt;
    guard->open();
    DialogFinished finished(guard.data());
    const std::optional<int> result = co_await finished;
    // The dialog is deleted here, so a caller that has to read an answer from it awaits
    // DialogFinished itself, as showDryCleaningPaymentDialog does.
    if (guard)
        guard->deleteLater();
    co_return result;
}

MessageDialog::MessageDialog(QWidget *anyWidgetInWindow, const QString &title, const QString &text,
                             QList<Button> specs)
    : InWindowDialog(anyWidgetInWindow)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);
    auto *titleLabel = CrmTheme::label(title, theme::headlinePx, 700, theme::textPrimary, this);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    body = new QVBoxLayout();
    body->setSpacing(10);
    if (!text.isEmpty()) {
        auto *textLabel = CrmTheme::label(text, theme::bodyPx, 400, theme::textPrimary, this);
        textLabel->setObjectName(QStringLiteral("dialogText"));
        textLabel->setWordWrap(true);
        textLabel->setMinimumWidth(320);
        textLabel->setMaximumWidth(520);
        body->addWidget(textLabel);
    }
    layout->addLayout(body);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    for (int i = 0; i < specs.size(); ++i) {
        const Button &spec = specs.at(i);
        auto *b = new QPushButton(spec.text, this);
        b->setObjectName(spec.objectName);
        // "filled" is not stored, because ensureMainButton knows a filled button by its empty
        // variant.
        if (spec.variant != QLatin1String("filled"))
            b->setProperty("variant", spec.variant);
        b->setAutoDefault(false);
        // Result codes start at 1: 0 is QDialog::Rejected (Escape, a click outside).
        connect(b, &QPushButton::clicked, this, [this, i] {
            // The callback gets the button's index and can refuse the press, which keeps the
            // dialog open.
            if (accepts && !accepts(i))
                return;
            done(i + 1);
        });
        row->addWidget(b);
        buttons.append(b);
    }
    layout->addLayout(row);
}

QCoro::Task<std::optional<int>> askInWindow(QWidget *anyWidgetInWindow, QString title, QString text,
                                            QList<MessageDialog::Button> buttons, bool dismissible,
                                            QString objectName)
{
    QPointer<MessageDialog> dialog = new MessageDialog(anyWidgetInWindow, title, text, std::move(buttons));
    dialog->setObjectName(objectName);
    dialog->setDismissible(dismissible);
    auto waiting = openAndWait(dialog.data());
    const std::optional<int> code = co_await waiting;
    // No code means the dialog was destroyed and 0 that it was dismissed; both answer none. The
    // third button has index 2, finishes with 3 and is returned as 2.
    if (!code || *code <= 0)
        co_return std::nullopt;
    co_return *code - 1;
}

} // namespace dorlemix

/*
 * Shows short notices over a window, one at a time. show() logs a notice and queues it; showNext()
 * moves the front of the queue into `shown`, places the widget and starts the timer, whose timeout
 * calls dismissCurrent() and so brings up the next. While a notice is up, an event filter on the
 * window keeps it in place and on top.
 */
#include "widgets/notice_host.h"

#include "widgets/crm_theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace dorlemix {

namespace {

constexpr int FloatingMargin = 16;
constexpr int FloatingMaxWidth = 640;

QColor backgroundFor(NoticeTone tone)
{
    switch (tone) {
    case NoticeTone::Orange: return theme::orange;
    case NoticeTone::Red: return theme::red;
    case NoticeTone::Default: break;
    }
    return QColor(0x1F, 0x29, 0x37);
}

} // namespace

NoticeHost *NoticeHost::of(QWidget *anyWidget)
{
    if (!anyWidget)
        return nullptr;
    QWidget *window = anyWidget->window();
    // The window's child list serves as the registry. The search stays with direct children, so a
    // host that belongs to a nested dialog is not taken for this window's own.
    if (auto *host = window->findChild<NoticeHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new NoticeHost(window);
}

void NoticeHost::post(QWidget *anyWidget, const Notice &notice)
{
    if (auto *host = of(anyWidget))
        host->show(notice);
}

void NoticeHost::post(QWidget *anyWidget, const QString &text, NoticeTone tone, std::chrono::milliseconds duration,
                      bool floating)
{
    post(anyWidget, Notice{text, tone, duration, floating});
}

NoticeHost::NoticeHost(QWidget *window)
    : QWidget(window)
    , text(new QLabel(this))
    , timer(new QTimer(this))
{
    setObjectName(QStringLiteral("noticeHost"));
    // A notice informs; it never takes a click meant for what is under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setObjectName(QStringLiteral("noticeText"));
    // Notices carry server messages and names: shown as written.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(pal);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(text);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &NoticeHost::dismissCurrent);
    window->installEventFilter(this);
    QWidget::hide();
}

void NoticeHost::show(const Notice &notice)
{
    asked.append(notice);
    if (asked.size() > MaxLogged)
        asked.remove(0, asked.size() - MaxLogged);
    Q_EMIT noticeAsked(notice);
    queue.push_back(notice);
    // The notice on screen has already left the queue, so it is not dropped. With 50 waiting, a
    // new one pushes out the one that has waited longest.
    while (queue.size() > MaxWaiting)
        queue.pop_front();
    if (!shown)
        showNext();
}

void NoticeHost::dismissCurrent()
{
    // This may be called before the time is up, and no timeout should stay pending once nothing is
    // shown.
    timer->stop();
    shown.reset();
    QWidget::hide();
    if (!queue.empty())
        showNext();
}

void NoticeHost::showNext()
{
    if (queue.empty())
        return;
    shown = queue.front();
    queue.pop_front();
    // The text goes in before place(), which derives the height from it.
    text->setText(shown->text);
    place();
    // Qualified because this class's own show(const Notice &) hides the one without arguments.
    QWidget::show();
    raise();
    update();
    timer->start(shown->duration);
}

bool NoticeHost::coversAnAction(const QRect &place) const
{
    QWidget *window = parentWidget();
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || isAncestorOf(button))
            continue;
        // Buttons may sit deep in nested widgets, so their corners are mapped to window
        // coordinates before the comparison.
        const QRect onWindow(button->mapTo(window, QPoint(0, 0)), button->size());
        if (onWindow.intersects(place))
            return true;
    }
    return false;
}

void NoticeHost::place()
{
    if (!shown || !parentWidget())
        return;
    const QRect area = parentWidget()->rect();
    QRect foot;
    QRect head;
    if (shown->floating) {
        const int w = qMin(FloatingMaxWidth, area.width() - 2 * FloatingMargin);
        // 32 is the layout's left and right margin together. In a window 800 wide the notice is
        // 640, its text 608, and its left edge at 80.
        text->setFixedWidth(qMax(50, w - 32));
        const int h = layout()->heightForWidth(w) > 0 ? layout()->heightForWidth(w) : sizeHint().height();
        // QRect::bottom() is the last row inside, hence the + 1. In a window 600 high, a notice of
        // 44 starts at 599 - 16 - 44 + 1 = 540 and leaves 16 rows free below.
        foot = QRect(area.left() + (area.width() - w) / 2, area.bottom() - FloatingMargin - h + 1, w, h);
        head = QRect(foot.left(), area.top() + FloatingMargin, w, h);
    } else {
        text->setFixedWidth(qMax(50, area.width() - 32));
        const int w = area.width();
        const int h = layout()->heightForWidth(w) > 0 ? layout()->heightForWidth(w) : sizeHint().height();
        foot = QRect(area.left(), area.bottom() - h + 1, w, h);
        head = QRect(area.left(), area.top(), w, h);
    }
    // At the foot of the window, unless a button stands there (the desk's
    // pay button, a form's save): then at its head, where it covers none.
    setGeometry(coversAnAction(foot) && !coversAnAction(head) ? head : foot);
}

bool NoticeHost::eventFilter(QObject *watched, QEvent *event)
{
    // A newly added child is stacked above its siblings and would cover the notice, so it is
    // raised again.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        if (shown) {
            place();
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeHost::paintEvent(QPaintEvent *)
{
    if (!shown)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(backgroundFor(shown->tone));
    if (shown->floating)
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    else
        p.drawRect(rect());
}

} // namespace dorlemix

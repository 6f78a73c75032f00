/*
 * Shows an available update in a dialog and runs the caller's download action from it.
 * WidgetUpdateView opens the dialog and waits in a coroutine until it is gone; the update button
 * starts the action, which reports back through a render callback that feeds setState. The
 * progress bar, the error line and the buttons all follow that one state value. A cancellation
 * object shared with the action links the end of the dialog to the running download.
 */
#include "widgets/update_dialog.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dorlemix {

namespace {

// Wrapped lines (the notes, an error) break at this width.
constexpr int TextWidth = 400;

QLabel *plainLabel(const QString &text, const QString &name, int width, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    // Texts from the server are shown as written, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    return label;
}

// Tells when a dialog is done with: closed, or destroyed with its window.
class DialogWatch : public QObject {
    Q_OBJECT
public:
    // A dialog deleted along with its parent window may never emit finished, hence the second
    // signal. After an ordinary close both can arrive, so a listener must cope with done coming
    // twice.
    explicit DialogWatch(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, &DialogWatch::done);
        connect(dialog, &QObject::destroyed, this, &DialogWatch::done);
    }

Q_SIGNALS:
    void done();
};

// Takes its arguments by value: the click handler does not await this coroutine, so they have to
// live in its own frame after the handler returns.
QCoro::Task<void> runUpdateAction(UpdateAction action, UpdateDialogRender render,
                                  std::shared_ptr<UpdateCancellation> cancel)
{
    try {
        auto run = action(std::move(render), std::move(cancel));
        co_await run;
    } catch (...) {
        // The action reports its own failures in the dialog.
    }
}

} // namespace

UpdateDialog::UpdateDialog(const QString &installed, const AppUpdateManifest &manifest, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("Доступно обновление"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);

    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(6);

    auto *title = plainLabel(QStringLiteral("Доступно обновление"), QStringLiteral("titleLabel"), TextWidth, this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addSpacing(4);

    layout->addWidget(plainLabel(QStringLiteral("Текущая версия: ") + installed, QStringLiteral("currentVersionLabel"), TextWidth, this));
    layout->addWidget(plainLabel(QStringLiteral("Новая версия: ") + manifest.version(), QStringLiteral("newVersionLabel"), TextWidth, this));
    if (!manifest.description().isEmpty()) {
        auto *description = plainLabel(manifest.description(), QStringLiteral("descriptionLabel"), TextWidth, this);
        description->setStyleSheet(QStringLiteral("color: #6b7280;"));
        layout->addSpacing(4);
        layout->addWidget(description);
    }

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("downloadProgress"));
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(8);
    progressBar->setFixedWidth(TextWidth);
    layout->addSpacing(4);
    layout->addWidget(progressBar);
    progressLabel = plainLabel(QString(), QStringLiteral("downloadStatusLabel"), TextWidth, this);
    layout->addWidget(progressLabel);

    errorLabel = plainLabel(QString(), QStringLiteral("errorLabel"), TextWidth, this);
    // plainLabel fixed both the minimum and the maximum width. Lifting the maximum lets setState
    // widen the label by raising its minimum.
    errorLabel->setMaximumWidth(QWIDGETSIZE_MAX);
    errorLabel->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(errorLabel);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    laterButton = new QPushButton(QStringLiteral("Позже"), this);
    laterButton->setObjectName(QStringLiteral("laterButton"));
    laterButton->setAutoDefault(false);
    updateButton = new QPushButton(QStringLiteral("Обновить"), this);
    updateButton->setObjectName(QStringLiteral("updateButton"));
    updateButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Отменить"), this);
    cancelButton->setObjectName(QStringLiteral("cancelDownloadButton"));
    cancelButton->setAutoDefault(false);
    actions->addWidget(laterButton);
    actions->addWidget(updateButton);
    actions->addWidget(cancelButton);
    layout->addSpacing(8);
    layout->addLayout(actions);
    // The dialog takes the height its state needs as lines come and go.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(laterButton, &QPushButton::clicked, this, &UpdateDialog::reject);
    connect(cancelButton, &QPushButton::clicked, this, &UpdateDialog::reject);
    // While the current state says downloading, a press starts no second action.
    connect(updateButton, &QPushButton::clicked, this, [this] {
        if (!current.downloading)
            Q_EMIT updateRequested();
    });

    // Comes last because setState touches the widgets built above; it also settles which of them
    // are visible before the dialog is first shown.
    setState(UpdateDialogState{});
}

QString UpdateDialog::progressText(double progress)
{
    // 0.42 gives "Загрузка 42%…"; a tiny fraction such as 0.004 rounds to 0% but still takes this
    // branch.
    if (progress > 0)
        return QStringLiteral("Загрузка %1%…").arg(qRound(progress * 100));
    return QStringLiteral("Загрузка установщика…");
}

void UpdateDialog::setState(const UpdateDialogState &state)
{
    current = state;
    progressBar->setVisible(state.downloading);
    progressLabel->setVisible(state.downloading);
    if (state.downloading) {
        // Only a fraction strictly between 0 and 1 gives the bar a position: 0.256 becomes 256 of
        // 1000. At exactly 1 the bar runs without a value while the text reads 100%.
        if (state.progress > 0 && state.progress < 1) {
            progressBar->setRange(0, 1000);
            progressBar->setValue(int(std::lround(state.progress * 1000)));
        } else {
            progressBar->setRange(0, 0); // running, without a value
        }
        progressLabel->setText(progressText(state.progress));
    }
    errorLabel->setVisible(state.error.has_value());
    const QString error = state.error.value_or(QString());
    errorLabel->setText(error);
    // Lines wrap only between words: a long path in the text widens the
    // dialog rather than being cut.
    int widest = TextWidth;
    // A word 500 px wide raises the minimum to 504; with no error the loop does not run and the
    // width returns to 400.
    for (const QString &word : error.split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, errorLabel->fontMetrics().horizontalAdvance(word) + 4);
    errorLabel->setMinimumWidth(widest);
    laterButton->setVisible(!state.downloading);
    updateButton->setVisible(!state.downloading);
    cancelButton->setVisible(state.downloading);
    // Enter and Escape both cancel while downloading.
    cancelButton->setDefault(state.downloading);
    updateButton->setDefault(!state.downloading);
}

// The signal goes out before the base class closes the dialog. The base call then emits finished,
// which DialogWatch turns into the cancellation.
void UpdateDialog::reject()
{
    // Escape, "Отменить" and the window's close button end here.
    if (current.downloading)
        Q_EMIT downloadCancelled();
    QDialog::reject();
}


WidgetUpdateView::WidgetUpdateView(QWidget *screenWidget, NoticeSink noticeSink)
    : screen(screenWidget), notices(std::move(noticeSink))
{
}

void WidgetUpdateView::showNotice(const QString &text, bool isError, std::chrono::milliseconds duration)
{
    // Calling an empty std::function throws, so a view without a sink drops the notice.
    if (notices)
        notices(text, isError, duration);
}

// Completes when the dialog is gone, not when the download is: the action may still be winding
// down by then.
QCoro::Task<void> WidgetUpdateView::showUpdateDialog(QString installed, AppUpdateManifest manifest,
                                                     UpdateAction startDownload)
{
    if (!screen)
        co_return;
    auto *dialog = new UpdateDialog(installed, manifest, screen->window());
    // The dialog deletes itself after closing, so it is held through QPointers, which turn null at
    // that moment.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openDialog = dialog;
    QPointer<UpdateDialog> guard(dialog);
    // Closing the dialog, or losing it with its window, stops the download.
    auto cancel = std::make_shared<UpdateCancellation>();
    // The handler keeps copies of the guard and the shared cancellation, since the action it
    // starts can outlive the dialog.
    QObject::connect(dialog, &UpdateDialog::updateRequested, dialog, [guard, startDownload, cancel] {
        UpdateDialogRender render = [guard](const UpdateDialogState &state) {
            // A late report from the action finds the guard null and is dropped.
            if (guard)
                guard->setState(state);
        };
        runUpdateAction(startDownload, std::move(render), cancel);
    });
    DialogWatch watch(dialog);
    // Connected before the await below, so the cancellation is requested ahead of this coroutine
    // resuming and destroying the watch.
    QObject::connect(&watch, &DialogWatch::done, &watch, [cancel] { cancel->cancel(); });
    dialog->open();
    // Waits on the watch rather than the dialog: the watch lives in this coroutine's frame, so it
    // is still there when the dialog is destroyed.
    auto closed = qCoro(&watch, &DialogWatch::done);
    co_await closed;
}

} // namespace dorlemix

#include "update_dialog.moc"

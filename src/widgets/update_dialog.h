#pragma once

#include "services/update_view.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace dorlemix {

// "Доступно обновление": the installed and the offered version, the release
// notes, and while the installer downloads a progress bar with its text and
// "Отменить" in place of the actions. Closing it while downloading (that
// button, Escape, the window's close button) cancels the download.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const QString &installed, const AppUpdateManifest &manifest, QWidget *parent = nullptr);

    void setState(const UpdateDialogState &state);
    const UpdateDialogState &state() const { return current; }

    // "Загрузка N%…" once bytes of a known length arrived, else "Загрузка установщика…".
    static QString progressText(double progress);

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    // "Обновить" was pressed.
    void updateRequested();
    // The dialog closed while the installer was downloading.
    void downloadCancelled();

private:
    UpdateDialogState current;
    QProgressBar *progressBar = nullptr;
    QLabel *progressLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *laterButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *cancelButton = nullptr;
};

// The widget side of the update check, for the screen it was started from.
// Notices go to the callback it is given (the window's notice host).
class WidgetUpdateView final : public UpdateView {
public:
    using NoticeSink = std::function<void(const QString &text, bool isError, std::chrono::milliseconds duration)>;

    WidgetUpdateView(QWidget *screen, NoticeSink notices);

    bool isShown() const override { return !screen.isNull(); }
    void showNotice(const QString &text, bool isError, std::chrono::milliseconds duration) override;
    QCoro::Task<void> showUpdateDialog(QString installed, AppUpdateManifest manifest, UpdateAction startDownload) override;

    // The dialog while it is open.
    UpdateDialog *dialog() const { return openDialog; }

private:
    QPointer<QWidget> screen;
    NoticeSink notices;
    QPointer<UpdateDialog> openDialog;
};

} // namespace dorlemix

#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace dorlemix {

// The update manifest ("/updates/version.json" on the site), parsed.
class AppUpdateManifest {
public:
    // Each value by its text form, trimmed: "version"; "url", or
    // "download_url" when "url" is absent or null; "description", or
    // "release_notes" when "description" is absent or null. Raises a
    // FormatError when the version or the address is empty.
    static AppUpdateManifest fromJson(const QJsonObject &json);

    const QString &version() const { return offeredVersion; }
    const QString &url() const { return installerUrl; }
    const QString &description() const { return notes; }

private:
    AppUpdateManifest(QString version, QString url, QString description);

    QString offeredVersion;
    QString installerUrl;
    QString notes;
};

// What the update dialog shows while it is open.
struct UpdateDialogState {
    bool downloading = false;
    double progress = 0; // 0 until the length is known and bytes came, then up to 1
    std::optional<QString> error;

    friend bool operator==(const UpdateDialogState &, const UpdateDialogState &) = default;
};

// Redraws the open dialog with a new state; does nothing once it is gone.
using UpdateDialogRender = std::function<void(const UpdateDialogState &)>;

// How the dialog stops the download it started: closing it cancels. The
// running download sets what cancelling does (abort its transfer) and
// clears it when it ends. All on the event loop.
class UpdateCancellation {
public:
    void cancel()
    {
        if (cancelled)
            return;
        cancelled = true;
        if (auto stop = std::exchange(onCancel, nullptr))
            stop();
    }
    bool isCancelled() const { return cancelled; }
    void setOnCancel(std::function<void()> stop) { onCancel = std::move(stop); }

private:
    bool cancelled = false;
    std::function<void()> onCancel;
};

// The dialog's "Обновить": downloads, checks and starts the installer,
// telling the dialog through the render callback; `cancel` stops it when
// the dialog closes. Never raises.
using UpdateAction =
    std::function<QCoro::Task<void>(UpdateDialogRender render, std::shared_ptr<UpdateCancellation> cancel)>;

// What the update check needs of the window it was started from. The user
// interface implements it; the check keeps it alive while it runs and asks
// isShown() before it shows anything.
class UpdateView {
public:
    virtual ~UpdateView() = default;

    // The calling screen is still mounted.
    virtual bool isShown() const = 0;
    // A short notice at the foot of the window: red when isError.
    virtual void showNotice(const QString &text, bool isError, std::chrono::milliseconds duration) = 0;
    // Opens the modal update dialog (current and offered version, the
    // description, "Позже" and "Обновить") and completes when it has closed,
    // or when its window is gone. "Обновить" runs `startDownload` with a
    // callback that redraws the dialog; while the state says downloading the
    // dialog offers only "Отменить", and closing it in any way cancels the
    // download.
    virtual QCoro::Task<void> showUpdateDialog(QString installed, AppUpdateManifest manifest,
                                               UpdateAction startDownload) = 0;
};

} // namespace dorlemix

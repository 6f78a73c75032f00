#pragma once

#include "core/errors.h"
#include "services/code_signature.h"
#include "services/update_view.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace dorlemix {

// An HTTP status the update cannot use. Text form: "HttpException: " + message.
class UpdateHttpException : public AppError {
public:
    explicit UpdateHttpException(QString message);
    const QString &message() const { return msg; }
    QString textForm() const override { return QStringLiteral("HttpException: ") + msg; }

private:
    QString msg;
};

// The update was stopped on purpose: an address without a secure
// connection, an installer that fails the signature check. The text form is
// the message itself.
class UpdateRefusedException : public AppError {
public:
    explicit UpdateRefusedException(QString message);
    QString textForm() const override { return msg; }

private:
    QString msg;
};

// The download was cancelled: the dialog was closed.
class UpdateCancelledException : public AppError {
public:
    UpdateCancelledException();
    QString textForm() const override { return QStringLiteral("Загрузка обновления отменена."); }
};

// Everything the update takes from the outside world. standard() gives the
// application's; tests replace parts.
struct UpdateEnvironment {
    // Scheme and host of the service's web site: plain http is used only
    // with this scheme and host (a local development server).
    QString siteAddress;
    QString manifestAddress;
    // The running application's version.
    QString installedVersion;
    // The subject name the installer's signer must carry; empty accepts any
    // signer the system trusts.
    QString publisher;
    // Where the private folder of each download is made: the temporary folder.
    QString downloadRoot;
    std::shared_ptr<CodeSignatureVerifier> verifier;
    // The system's "open" action: a result code above 32 is success.
    std::function<int(const QString &path)> openFile;
    // Ends the application once the installer has been started.
    std::function<void()> quit;
    std::chrono::milliseconds manifestTimeout{30'000};
    // For the installer's reply to begin.
    std::chrono::milliseconds downloadStartTimeout{1'800'000};
    // For the whole download, first byte to last: a server trickling bytes
    // must not hold it for ever.
    std::chrono::milliseconds downloadTimeout{3'600'000};
    // Between starting the installer and quitting.
    std::chrono::milliseconds quitDelay{400};

    static UpdateEnvironment standard();

    // The application's orderly end, installed by start-up: it lets the
    // local database finish the writes under way before the process ends
    // (the installer then replaces the program). Until one is installed the
    // update ends the event loop (QCoreApplication::quit).
    static void setApplicationQuit(std::function<void()> quit);
};

// Self-update on request: reads the manifest, compares versions and, when a
// newer one is offered, lets the user download, check and start its
// installer. Static operations; nothing is kept between calls.
class UpdateService {
public:
    static inline const QString FallbackFileName = QStringLiteral("dorlemix_update.exe");

    // Tells every outcome through the view's notices or dialog; never raises.
    static QCoro::Task<void> checkUpdate(std::shared_ptr<UpdateView> view,
                                         UpdateEnvironment env = UpdateEnvironment::standard());

    // GET of the manifest with the whole reply due within the time-out.
    static QCoro::Task<AppUpdateManifest> fetchManifest(UpdateEnvironment env);

    // The first three runs of decimal digits as numbers; missing or
    // unreadable ones count as 0.
    static std::array<qint64, 3> parseVersion(const QString &text);
    static bool isRemoteNewer(const QString &offered, const QString &installed);

    // Opens the dialog and waits until it closes.
    static QCoro::Task<void> showUpdateDialog(std::shared_ptr<UpdateView> view, QString installed,
                                              AppUpdateManifest manifest, UpdateEnvironment env);
    // The dialog's update action: download, check the signature, start the
    // installer and quit; a failure is shown in the dialog. Never raises.
    static QCoro::Task<void> startDownload(AppUpdateManifest manifest, UpdateEnvironment env,
                                           UpdateDialogRender render,
                                           std::shared_ptr<UpdateCancellation> cancel = nullptr);

    // Streams the installer into a private folder made for this download
    // (earlier download folders are removed first) and answers its path.
    // `onProgress` gets received / announced length after each chunk when a
    // length was announced, and 1.0 at the end. A download that fails, runs
    // past env.downloadTimeout or is cancelled leaves no file behind.
    static QCoro::Task<QString> downloadInstaller(QString address, std::function<void(double)> onProgress,
                                                  UpdateEnvironment env,
                                                  std::shared_ptr<UpdateCancellation> cancel = nullptr);

    // The failure of a download that ran past its deadline.
    static QString downloadDeadlineText(std::chrono::milliseconds deadline);

    static QString humanError(const std::exception_ptr &error);
    // Errors red for 5 seconds, other notices 3 seconds.
    static void snack(UpdateView &view, const QString &text, bool isError = false);

    // The last segment of the address's path, percent-decoded, when it is a
    // plain file name ending in ".exe"; otherwise FallbackFileName.
    static QString installerFileName(const QUrl &address);
    // https anywhere; plain http only on the site's own scheme and host.
    static bool isAllowedAddress(const QUrl &address, const QString &siteAddress);
};

} // namespace dorlemix

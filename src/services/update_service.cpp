/*
 * Fetches a JSON manifest, compares its version with the installed one and, through a dialog,
 * downloads the offered installer, checks its signature, opens it and quits the application.
 * Control runs from checkUpdate to fetchManifest, isRemoteNewer and showUpdateDialog, whose action
 * later calls startDownload. An UpdateEnvironment passed by value supplies addresses, timeouts,
 * the verifier and the open and quit callbacks. Manifest, installer and redirect targets go
 * through one address rule. Steps report failure by throwing, and the two outer coroutines turn
 * that into text with humanError. The verification must stay between the download and the opening.
 */
#include "services/update_service.h"

#include "core/job_threads.h"
#include "core/json_values.h"
#include "core/network/reply_limit.h"
#include "core/network/reply_wait.h"
#include "core/settings.h"
#include "data/remote/api_client.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace dorlemix {

namespace {

// Shared by makePrivateFolder, which creates folders under this prefix, and
// removeEarlierDownloads, which finds them by it. If the two disagreed, old downloads would pile
// up in the download root.
const QString DownloadFolderPrefix = QStringLiteral("dorlemix_update-");

// Defers deletion to the event loop. The coroutines here are resumed from a reply's own signal
// handling, so the frame that owns the manager can end while its reply is still on the call stack.
// Deleting the manager there would delete the reply, its child, in the middle of its own signal.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
using NetworkClient = std::unique_ptr<QNetworkAccessManager, DeleteLater>;

// Process-wide quit hook, empty until setApplicationQuit fills it. A function-local static is
// built on first use, so it does not depend on the initialisation order of other globals.
std::function<void()> &installedApplicationQuit()
{
    static std::function<void()> hook;
    return hook;
}

// The first of two keys, the second only when the first is absent or null.
QJsonValue eitherKey(const QJsonObject &json, const QString &first, const QString &second)
{
    // A present but empty string counts as a value. With "url" set to "" and "download_url" filled
    // in, the result is the empty one, and fromJson then rejects the manifest.
    const QJsonValue value = json.value(first);
    if (value.isNull() || value.isUndefined())
        return json.value(second);
    return value;
}

// Truncates rather than rounds: 1500 ms gives 1, and anything under a second gives 0. Used for the
// number that a TimeoutException carries.
int wholeSeconds(std::chrono::milliseconds duration)
{
    return int(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// Windows paths go through wide characters so that names outside the ANSI code page survive;
// elsewhere the path takes Qt's file name encoding, which is what the system calls expect.
std::filesystem::path fileSystemPath(const QString &path)
{
#ifdef _WIN32
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Builds the error without throwing it, so callers choose the moment. With a host, just scheme and
// host are shown; without one, the address is shown minus user info, query and fragment. Either
// way, credentials or tokens carried in those parts stay out of the message.
UpdateRefusedException insecureAddress(const QUrl &address)
{
    const QString where = address.host().isEmpty()
        ? address.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
        : address.scheme() + QStringLiteral("://") + address.host();
    return UpdateRefusedException(
        QStringLiteral("Загрузка обновления с адреса «%1» отклонена: разрешено только защищённое соединение (https).")
            .arg(where));
}

void requireAllowed(const QUrl &address, const QString &site)
{
    if (!UpdateService::isAllowedAddress(address, site))
        throw insecureAddress(address);
}

// Redirects are followed only to addresses that pass the same rule; the
// first one that does not stops the request and is kept for the error.
std::shared_ptr<std::optional<QUrl>> guardRedirects(QNetworkReply *reply, const QString &site)
{
    // Shared between the handler and the caller, because the handler is tied to the reply and can
    // outlive the caller's frame. It stays empty unless a redirect was turned down.
    auto refused = std::make_shared<std::optional<QUrl>>();
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refused, site](const QUrl &target) {
        // Location may be relative, so it is resolved against the current address before the rule
        // is applied; a bare path has no host and would be refused.
        const QUrl absolute = reply->url().resolved(target);
        if (UpdateService::isAllowedAddress(absolute, site)) {
            // Under the user-verified policy set in updateRequest, the request does not follow a
            // redirect until this signal is emitted.
            Q_EMIT reply->redirectAllowed();
        } else {
            *refused = absolute;
            // An abort finishes the reply with a plain "cancelled" error. Callers therefore look
            // at the refused address before they look at reply->error().
            reply->abort();
        }
    });
    return refused;
}

// Requests made here need guardRedirects on their reply: the policy hands each redirect to a
// handler for approval, and without one a redirect would not be followed.
QNetworkRequest updateRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

// Empty when no HTTP answer has arrived, for example after a failed host lookup. That lets callers
// tell a server's refusal from a transport failure.
std::optional<int> httpStatus(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// The statuses whose answer leads on to another address. 304 is left out because it carries no new
// location.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Accepts a name that can stand as one file in the download folder: no separators, no "..", no
// characters Windows forbids, no control characters. The colon matters too, since on Windows it
// would introduce a drive or an alternate stream.
bool isPlainExeName(const QString &name)
{
    if (name.isEmpty() || !name.toLower().endsWith(QLatin1String(".exe")) || name.contains(QLatin1String("..")))
        return false;
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c);
    });
}

// Earlier downloads of this user (a failed attempt's partial file, an
// installer that has run). Only real folders of ours: a link planted under
// the name is never followed.
void removeEarlierDownloads(const QString &root)
{
    const QDir base(root);
    const QFileInfoList entries = base.entryInfoList({DownloadFolderPrefix + u'*'},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
#ifdef Q_OS_UNIX
        // The root can be a temporary directory shared by several accounts, so folders owned by
        // another user are left alone.
        if (entry.ownerId() != ::getuid())
            continue;
#endif
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

// A folder only this user can use, under a name nobody can guess, so the
// installer cannot be swapped between its check and its start.
QString makePrivateFolder(const QString &root)
{
    // Cleaning comes first, while the new folder does not exist yet; run afterwards, it would
    // match the prefix and delete the new folder as well.
    removeEarlierDownloads(root);
    QTemporaryDir folder(QDir(root).filePath(DownloadFolderPrefix + QStringLiteral("XXXXXX")));
    if (!folder.isValid())
        throw PlainException(QStringLiteral("Не удалось создать папку для установщика в %1: %2").arg(root, folder.errorString()));
    // The folder has to outlive this function, since the caller writes into it and the installer
    // later runs from it. From here on the caller is responsible for removing it.
    folder.setAutoRemove(false);
    return folder.path();
}

// Turns a verdict that was not accepted into the message for the user. Failed, and a Trusted
// status that still was not accepted, share the general text at the end.
QString refusalText(const SignatureVerdict &verdict, const QString &publisher)
{
    using Status = SignatureVerdict::Status;
    const QString detail = QString::fromStdString(verdict.detail);
    switch (verdict.status) {
    case Status::Unavailable:
        return QStringLiteral("Проверка подписи установщика недоступна в этой системе, поэтому он не запущен.");
    case Status::Unsigned:
        return QStringLiteral("Установщик не подписан, поэтому он не запущен.");
    case Status::PublisherMismatch:
        return QStringLiteral("Установщик подписан не издателем «%1», а «%2», поэтому он не запущен.")
            .arg(publisher, QString::fromStdString(verdict.signer));
    case Status::Untrusted:
        return QStringLiteral("Подпись установщика недействительна или ей нет доверия (код %1), поэтому он не запущен.")
            .arg(detail);
    case Status::Failed:
    case Status::Trusted:
        break;
    }
    return QStringLiteral("Не удалось проверить подпись установщика (%1), поэтому он не запущен.").arg(detail);
}

// The check reads the whole file and may take a while: never on the loop.
QCoro::Task<SignatureVerdict> verifyInstaller(std::shared_ptr<CodeSignatureVerifier> verifier, QString path,
                                              QString publisher)
{
    // No verifier is reported as Unavailable, which is a refusal in startDownload, not a way to
    // skip the check.
    if (!verifier) {
        SignatureVerdict none;
        none.status = SignatureVerdict::Status::Unavailable;
        co_return none;
    }
    const std::filesystem::path file = fileSystemPath(path);
    const std::string pinned = publisher.toStdString();
    // The lambda holds its own copies of the verifier, path and publisher, so the worker does not
    // depend on this coroutine's frame.
    auto check = JobThreads::workers().run([verifier, file, pinned] { return verifier->verify(file, pinned); });
    try {
        SignatureVerdict verdict = co_await check;
        co_return verdict;
    } catch (const std::exception &e) {
        // An exception becomes a verdict with its default status and the exception text as detail,
        // so the caller handles a crashed check and a negative one along the same path.
        SignatureVerdict failed;
        failed.detail = e.what();
        co_return failed;
    }
}

} // namespace

// --- failures

UpdateHttpException::UpdateHttpException(QString message)
    : msg(std::move(message))
{
    setText(textForm());
}

UpdateRefusedException::UpdateRefusedException(QString message)
    : msg(std::move(message))
{
    setText(msg);
}

UpdateCancelledException::UpdateCancelledException()
{
    setText(textForm());
}

// --- manifest

AppUpdateManifest::AppUpdateManifest(QString version, QString url, QString description)
    : offeredVersion(std::move(version)), installerUrl(std::move(url)), notes(std::move(description))
{
}

// Reads the manifest, accepting an alternative key for the address and for the description. Values
// are trimmed before the check, so a version of blanks counts as missing. The description may be
// empty; version and address may not.
AppUpdateManifest AppUpdateManifest::fromJson(const QJsonObject &json)
{
    const QString version = textOf(json.value(QStringLiteral("version"))).trimmed();
    const QString url = textOf(eitherKey(json, QStringLiteral("url"), QStringLiteral("download_url"))).trimmed();
    const QString description =
        textOf(eitherKey(json, QStringLiteral("description"), QStringLiteral("release_notes"))).trimmed();
    if (version.isEmpty() || url.isEmpty())
        throw FormatError(QStringLiteral("version.json: нужны поля version и url"));
    return AppUpdateManifest(version, url, description);
}

// --- environment

UpdateEnvironment UpdateEnvironment::standard()
{
    // One verifier for the whole process, shared by every environment made here. The other fields
    // are filled anew on each call, so they follow the settings at that moment.
    static const std::shared_ptr<CodeSignatureVerifier> verifier = makePlatformSignatureVerifier();
    UpdateEnvironment env;
    env.siteAddress = settings::siteAddress();
    env.manifestAddress = settings::updateManifestAddress(env.siteAddress);
    env.installedVersion = settings::appVersion();
    env.publisher = settings::updatePublisher();
    env.downloadRoot = QDir::tempPath();
    env.verifier = verifier;
    env.openFile = [](const QString &path) { return openWithDefaultApplication(fileSystemPath(path)); };
    // The hook is looked up when quitting, not when the environment is built, so one installed in
    // between still takes effect.
    env.quit = [] {
        if (const auto &hook = installedApplicationQuit())
            hook();
        else
            QCoreApplication::quit();
    };
    return env;
}

// Passing an empty function brings back the default, QCoreApplication::quit.
void UpdateEnvironment::setApplicationQuit(std::function<void()> quit)
{
    installedApplicationQuit() = std::move(quit);
}

// --- versions

std::array<qint64, 3> UpdateService::parseVersion(const QString &text)
{
    // Any run of characters other than ASCII digits is one separator, so prefixes and suffixes
    // drop out: "v1.2.10-beta3" splits into 1, 2, 10, 3 and gives {1, 2, 10}. "1.4" gives {1, 4,
    // 0}, and text without digits gives {0, 0, 0}.
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]+"));
    const QStringList pieces = text.split(nonDigits, Qt::SkipEmptyParts);
    std::array<qint64, 3> out{0, 0, 0};
    for (qsizetype i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const qint64 n = pieces[i].toLongLong(&ok);
        // A run of digits too long for 64 bits counts as 0 instead of failing the comparison.
        out[std::size_t(i)] = ok ? n : 0;
    }
    return out;
}

bool UpdateService::isRemoteNewer(const QString &offered, const QString &installed)
{
    const auto a = parseVersion(offered);
    const auto b = parseVersion(installed);
    for (std::size_t i = 0; i < 3; ++i) {
        if (a[i] != b[i])
            return a[i] > b[i];
    }
    return false;
}

// --- addresses and file names

bool UpdateService::isAllowedAddress(const QUrl &address, const QString &siteAddress)
{
    // Without a host there is nothing to compare or connect to, which also rules out local file
    // addresses and relative ones.
    if (!address.isValid() || address.host().isEmpty())
        return false;
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http passes just when the configured site itself uses http and the host is the same.
    // With an https site, every http address is refused, even on that host.
    const QUrl site(siteAddress);
    return scheme == QLatin1String("http") && site.scheme().toLower() == scheme
        && address.host().compare(site.host(), Qt::CaseInsensitive) == 0;
}

QString UpdateService::installerFileName(const QUrl &address)
{
    // Split before decoding: "a%2Fb.exe" is one segment whose name holds a
    // separator, not the file "b.exe".
    const QString lastSegment = address.path(QUrl::FullyEncoded).section(u'/', -1);
    // "/files/Setup%201.exe" gives "Setup 1.exe". "a%2Fb.exe" decodes to "a/b.exe", fails the name
    // check and gives the fallback, as does an address ending in a slash.
    const QString name = QUrl::fromPercentEncoding(lastSegment.toUtf8());
    return isPlainExeName(name) ? name : FallbackFileName;
}

// --- network

QCoro::Task<AppUpdateManifest> UpdateService::fetchManifest(UpdateEnvironment env)
{
    // Throws on every failure. The checks after the wait run from the most specific cause to the
    // most general, because several of them also leave an error on the reply and would otherwise
    // surface as a transport failure.
    const QUrl url(env.manifestAddress);
    requireAllowed(url, env.siteAddress);

    NetworkClient network(new QNetworkAccessManager);
    QNetworkReply *reply = network->get(updateRequest(url));
    const auto refused = guardRedirects(reply, env.siteAddress);
    const auto tooLarge = limitReplySize(reply);
    auto wait = waitForReply(reply, env.manifestTimeout);
    const bool finished = co_await wait;
    // Read before the other outcomes, so an oversized answer is reported as that and not as a
    // timeout or a broken connection.
    if (*tooLarge)
        throw UpdateRefusedException(replyTooLargeText());
    if (!finished) {
        reply->abort();
        throw TimeoutException(wholeSeconds(env.manifestTimeout));
    }
    if (*refused)
        throw insecureAddress(**refused);
    // Qt also sets an error for statuses such as 404, so the status is examined first to keep its
    // number in the message. A reply without a status goes on to the transport check.
    if (const auto status = httpStatus(*reply); status && *status != 200)
        throw UpdateHttpException(QStringLiteral("Сервер вернул ") + QString::number(*status));
    if (reply->error() != QNetworkReply::NoError)
        detail::throwTransportFailure(*reply);

    const QByteArray body = reply->readAll();
    // Decoded separately from the JSON parsing so that malformed bytes are an error of their own
    // instead of turning into replacement characters. The conversion takes place on assignment to
    // the QString, so hasError is meaningful only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("Некорректная последовательность UTF-8 в ответе сервера"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(error.errorString() + QStringLiteral(" (at offset %1)").arg(error.offset));
    // A top-level array is valid JSON and passes the parser, but has no fields to read.
    if (!document.isObject())
        throw FormatError(QStringLiteral("Некорректный JSON в version.json"));
    co_return AppUpdateManifest::fromJson(document.object());
}

// Whole minutes, at least one: ten minutes gives 10, 90 seconds gives 1, and 30 seconds gives 1
// rather than 0.
QString UpdateService::downloadDeadlineText(std::chrono::milliseconds deadline)
{
    const auto minutes = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::minutes>(deadline).count());
    return QStringLiteral("Загрузка установщика не завершилась за %1 мин. и остановлена. "
                          "Проверьте подключение к интернету и попробуйте ещё раз.")
        .arg(minutes);
}

// Returns the path of a fully written file, or throws and leaves no folder behind. The result is
// not yet verified; startDownload does that. Parameters are taken by value because the coroutine
// suspends and must not lean on its caller's variables.
QCoro::Task<QString> UpdateService::downloadInstaller(QString address, std::function<void(double)> onProgress,
                                                      UpdateEnvironment env, std::shared_ptr<UpdateCancellation> cancel)
{
    const QUrl url(address);
    if (!url.isValid())
        throw UpdateRefusedException(QStringLiteral("Некорректный адрес установщика: ") + address);
    requireAllowed(url, env.siteAddress);
    // Checked before the folder is made and the request sent, so cancelling early leaves the disk
    // and network untouched.
    if (cancel && cancel->isCancelled())
        throw UpdateCancelledException();

    const QString folder = makePrivateFolder(env.downloadRoot);
    // A download that does not end with the whole installer leaves nothing:
    // the folder goes, after the file below has been closed.
    struct RemoveUnlessKept {
        QString folder;
        bool keep = false;
        ~RemoveUnlessKept()
        {
            if (!keep)
                QDir(folder).removeRecursively();
        }
    } partial{folder};
    // Declared after the folder guard on purpose: locals are destroyed in reverse order, so the
    // file closes before its folder is removed. Windows does not normally delete an open file.
    const QString path = QDir(folder).filePath(installerFileName(url));
    QFile file(path);
    // NewOnly makes the open fail if something already exists under that name, instead of
    // overwriting it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw PlainException(QStringLiteral("Не удалось создать файл установщика %1: %2").arg(path, file.errorString()));

    // What the handlers learn during the transfer, read once the wait is over. They do not throw,
    // as an exception must not pass through Qt's signal delivery; they set a field here and abort
    // the reply.
    struct Transfer {
        bool begun = false;
        bool timedOut = false;
        bool pastDeadline = false;
        bool cancelled = false;
        int status = 0;
        qint64 total = 0;
        qint64 received = 0;
        QString writeError;
    };
    Transfer transfer;

    NetworkClient network(new QNetworkAccessManager);
    QNetworkReply *reply = network->get(updateRequest(url));
    const auto refused = guardRedirects(reply, env.siteAddress);

    // Receiver of every connection below: they end with this frame, while
    // the reply itself is deleted later.
    QObject context;
    // Limits the wait for the first answer that is not a redirect. Once that arrives, begin stops
    // this timer and a slow but living transfer is bounded by the overall deadline alone.
    QTimer startDeadline;
    startDeadline.setSingleShot(true);
    QObject::connect(&startDeadline, &QTimer::timeout, &context, [reply, &transfer] {
        if (!transfer.begun) {
            transfer.timedOut = true;
            reply->abort();
        }
    });
    QTimer overallDeadline;
    overallDeadline.setSingleShot(true);
    QObject::connect(&overallDeadline, &QTimer::timeout, &context, [reply, &transfer] {
        transfer.pastDeadline = true;
        reply->abort();
    });
    // Cleared when this frame ends, before the reply goes.
    struct CancelHook {
        std::shared_ptr<UpdateCancellation> cancel;
        ~CancelHook()
        {
            if (cancel)
                cancel->setOnCancel(nullptr);
        }
    } hook{cancel};
    if (cancel) {
        // The callback refers to this frame and to the reply, so it must not outlast them; the
        // hook above clears it on every way out, exceptions included.
        cancel->setOnCancel([reply, &transfer] {
            transfer.cancelled = true;
            reply->abort();
        });
    }
    // Runs its body once, on the first final status. For a 302 followed by a 200 it ignores the
    // first, leaving the start deadline running, and records 200 and the length from the second.
    const auto begin = [reply, &transfer, &startDeadline] {
        if (transfer.begun)
            return;
        const auto status = httpStatus(*reply);
        if (!status || isRedirectStatus(*status))
            return;
        transfer.begun = true;
        startDeadline.stop();
        transfer.status = *status;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Zero stands for an unknown length; intermediate progress is then not reported and the
        // caller hears just the closing 1.0.
        transfer.total = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, begin);
    QObject::connect(reply, &QNetworkReply::readyRead, &context, [reply, &transfer, &file, onProgress, begin] {
        // Makes sure status and length are recorded before the data is judged, since a status
        // still at 0 would cause the chunk to be dropped.
        begin();
        const QByteArray chunk = reply->readAll();
        // The body of a refusal is read and dropped.
        if (transfer.status != 200 || chunk.isEmpty() || !transfer.writeError.isEmpty())
            return;
        // A short write, as on a full disk, stops the transfer. The first error text is kept, and
        // later chunks are discarded.
        if (file.write(chunk) != chunk.size()) {
            transfer.writeError = file.errorString();
            reply->abort();
            return;
        }
        transfer.received += chunk.size();
        // With 4000 bytes announced and 1000 received, this reports 0.25. The cap keeps the value
        // at 1.0 if more arrives than was announced.
        if (transfer.total > 0 && onProgress)
            onProgress(std::min(1.0, double(transfer.received) / double(transfer.total)));
    });
    startDeadline.start(env.downloadStartTimeout);
    overallDeadline.start(env.downloadTimeout);

    if (!reply->isFinished()) {
        auto wait = qCoro(reply).waitForFinished();
        co_await wait;
    }
    startDeadline.stop();
    overallDeadline.stop();

    // Cancelling, both deadlines, a refused redirect and a failed write all end in the same
    // aborted reply. The recorded causes are therefore read before reply->error(), with the user's
    // own cancellation first.
    if (transfer.cancelled)
        throw UpdateCancelledException();
    if (transfer.timedOut)
        throw TimeoutException(wholeSeconds(env.downloadStartTimeout));
    if (transfer.pastDeadline)
        throw UpdateRefusedException(downloadDeadlineText(env.downloadTimeout));
    if (*refused)
        throw insecureAddress(**refused);
    if (const auto status = httpStatus(*reply); status && *status != 200)
        throw UpdateHttpException(QStringLiteral("Не удалось скачать установщик (%1)").arg(*status));
    if (!transfer.writeError.isEmpty())
        throw PlainException(QStringLiteral("Не удалось записать установщик %1: %2").arg(path, transfer.writeError));
    if (reply->error() != QNetworkReply::NoError)
        detail::throwTransportFailure(*reply);

    // Picks up bytes that were still buffered when the reply finished, without which the file
    // could be cut short.
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty() && file.write(rest) != rest.size())
        throw PlainException(QStringLiteral("Не удалось записать установщик %1: %2").arg(path, file.errorString()));
    // QFile buffers writes, so a full disk may show up only here; the file must not be kept before
    // this succeeds.
    if (!file.flush())
        throw PlainException(QStringLiteral("Не удалось записать установщик %1: %2").arg(path, file.errorString()));
    file.close();
    // From here the folder survives this coroutine. The file is closed already, so the verifier
    // and the system can open it.
    partial.keep = true;
    if (onProgress)
        onProgress(1.0);
    co_return path;
}

// --- dialog and check

QCoro::Task<void> UpdateService::startDownload(AppUpdateManifest manifest, UpdateEnvironment env,
                                               UpdateDialogRender render, std::shared_ptr<UpdateCancellation> cancel)
{
    // Copies the callback, so the drawing outlives the caller's variable, and makes an empty one
    // harmless. The state's first field is true while work goes on and false once it has failed.
    const auto draw = [render](const UpdateDialogState &state) {
        if (render)
            render(state);
    };
    draw(UpdateDialogState{true, 0.0, std::nullopt});
    std::exception_ptr failure;
    try {
        std::function<void(double)> progress = [draw](double p) { draw(UpdateDialogState{true, p, std::nullopt}); };
        auto download = downloadInstaller(manifest.url(), progress, env, cancel);
        const QString path = co_await download;
        // The download's cancel callback is gone by now, so a cancellation that comes later is
        // noticed by asking, here and again after the check.
        if (cancel && cancel->isCancelled())
            throw UpdateCancelledException();

        auto checking = verifyInstaller(env.verifier, path, env.publisher);
        SignatureVerdict verdict = co_await checking;
        // The last point at which cancelling has an effect; beyond it the installer is opened.
        if (cancel && cancel->isCancelled())
            throw UpdateCancelledException();
        if (!verdict.accepted())
            throw UpdateRefusedException(refusalText(verdict, env.publisher));

        // The checked file stays held until the system has started it.
        const int code = env.openFile ? env.openFile(path) : 0;
        verdict.hold.reset();
        // Follows the ShellExecute convention, where values above 32 mean success. A missing
        // openFile yields 0 and is reported as a failure too.
        if (code < 33) {
            throw PlainException(QStringLiteral("there are some errors when open ") + path
                                 + QStringLiteral("   HINSTANCE=") + QString::number(code));
        }
        // Reached only after the installer was opened, so a refused or failed update leaves the
        // application running.
        auto pause = QCoro::sleepFor(env.quitDelay);
        co_await pause;
        if (env.quit)
            env.quit();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Every failure, cancellation included, ends in this one state, so the dialog leaves its busy
    // look and shows a reason. The success path returns earlier and draws nothing more.
    draw(UpdateDialogState{false, 0.0, humanError(failure)});
}

QCoro::Task<void> UpdateService::showUpdateDialog(std::shared_ptr<UpdateView> view, QString installed,
                                                  AppUpdateManifest manifest, UpdateEnvironment env)
{
    // The action can run long after this call, when the user agrees, so it holds its own manifest
    // and environment. The view supplies the drawing callback and the cancellation object.
    UpdateAction action = [manifest, env](UpdateDialogRender render, std::shared_ptr<UpdateCancellation> cancel) {
        return startDownload(manifest, env, std::move(render), std::move(cancel));
    };
    auto dialog = view->showUpdateDialog(installed, manifest, std::move(action));
    co_await dialog;
}

// Entry point of the check. Holding the view by shared pointer keeps the object alive across the
// waits, but it may be hidden meanwhile, so isShown is asked again before each use.
QCoro::Task<void> UpdateService::checkUpdate(std::shared_ptr<UpdateView> view, UpdateEnvironment env)
{
    if (!view)
        co_return;
    std::exception_ptr failure;
    try {
        if (view->isShown())
            snack(*view, QStringLiteral("Проверка обновлений…"));
        auto fetching = fetchManifest(env);
        const AppUpdateManifest manifest = co_await fetching;
        const QString installed = env.installedVersion.trimmed();
        // An older version on the server is treated like an equal one: the user is told that the
        // latest is installed.
        if (!isRemoteNewer(manifest.version(), installed)) {
            if (view->isShown())
                snack(*view, QStringLiteral("Установлена последняя версия (") + installed + QStringLiteral(")."));
            co_return;
        }
        if (!view->isShown())
            co_return;
        auto dialog = showUpdateDialog(view, installed, manifest, env);
        co_await dialog;
    } catch (...) {
        failure = std::current_exception();
    }
    // Download failures are drawn in the dialog by startDownload; what arrives here comes from
    // fetching the manifest or showing the dialog. If the view is gone, the error is dropped
    // silently.
    if (failure && view->isShown())
        snack(*view, humanError(failure), true);
}

// --- texts

QString UpdateService::humanError(const std::exception_ptr &error)
{
    // A timeout is recognised by its type as well as by its text, so the message does not depend
    // on how the exception words itself. Other types are judged by text alone.
    bool timedOut = false;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TimeoutException &) {
        timedOut = true;
    } catch (...) {
    }
    const QString text = errorText(error);
    // The tests run in order and the first match wins, so a text naming both a socket failure and
    // a timeout is reported as no connection.
    if (text.contains(QLatin1String("SocketException")) || text.contains(QLatin1String("Failed host lookup")))
        return QStringLiteral("Нет подключения к интернету или сервер недоступен.");
    if (timedOut || text.contains(QLatin1String("TimeoutException")))
        return QStringLiteral("Превышено время ожидания ответа сервера.");
    // Covers the manifest's own errors, whose messages name version.json, along with general
    // format errors.
    if (text.contains(QLatin1String("FormatException")) || text.contains(QLatin1String("version.json")))
        return QStringLiteral("Сервер вернул некорректный файл обновления.");
    return QStringLiteral("Ошибка обновления: ") + text;
}

// Errors stay up for five seconds and ordinary notices for three, leaving more time to read the
// longer texts.
void UpdateService::snack(UpdateView &view, const QString &text, bool isError)
{
    using namespace std::chrono_literals;
    view.showNotice(text, isError, isError ? 5000ms : 3000ms);
}

} // namespace dorlemix

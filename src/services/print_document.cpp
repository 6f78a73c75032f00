#include "services/print_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace dorlemix {

namespace {

// Names tried after the current millisecond before giving up: far more than
// prints can happen in a row.
constexpr int NameAttempts = 1000;

[[noreturn]] void fail(const QString &reason)
{
    throw std::runtime_error(QStringLiteral("Не удалось сохранить документ для печати: %1").arg(reason).toStdString());
}

} // namespace

QString PrintDocument::privateFolder()
{
    static std::mutex guard;
    static QString folder;
    const std::lock_guard<std::mutex> lock(guard);
    if (!folder.isEmpty() && QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
        return folder;
    // Made with owner-only permissions under a name nobody can guess; kept
    // after the process ends, since the browser reads the documents later.
    QTemporaryDir made(QDir::tempPath() + QStringLiteral("/dorlemix-print-XXXXXX"));
    if (!made.isValid())
        fail(made.errorString());
    made.setAutoRemove(false);
    folder = made.path();
    return folder;
}

QString PrintDocument::write(const QString &prefix, const QString &html, const Clock &clock, const QString &folder)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    const QDir dir(folder.isEmpty() ? privateFolder() : folder);
    const QByteArray bytes = html.toUtf8();
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QString path = dir.filePath(prefix + QString::number(ms + attempt) + QStringLiteral(".html"));
        QFile file(path);
        // Made new or not at all: an existing file (or a link planted under
        // the name) is never opened for writing.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            const QFileInfo info(path);
            if (info.exists() || info.isSymLink())
                continue;
            fail(file.errorString());
        }
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString reason = file.errorString();
            file.close();
            file.remove();
            fail(reason);
        }
        file.close();
        return path;
    }
    fail(QStringLiteral("все имена файлов заняты"));
}

QString PrintDocument::writeAndOpen(const QString &prefix, const QString &html, const Clock &clock,
                                    DocumentOpener &opener, const QString &folder)
{
    const QString path = write(prefix, html, clock, folder);
    if (!opener.open(path))
        throw std::runtime_error(QStringLiteral("Не удалось открыть документ для печати").toStdString());
    return path;
}

} // namespace dorlemix

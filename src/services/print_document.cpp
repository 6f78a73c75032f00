#include "services/print_document.h"

#include "core/errors.h"
#include "core/job_threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace dorlemix {

namespace {

// How many names after the clock's millisecond are tried before giving up.
constexpr int MaxNameTries = 1000;

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

const QString FolderPrefix = QStringLiteral("dorlemix-print-");
const QString LockSuffix = QStringLiteral(".lock");

// The documents of this process go to a folder of their own in the
// temporary folder, made with a random name readable only by the user, so
// nobody else can put a file or a link where a document is about to go. The
// browser opens the documents later, so the folder stays until sign-out.
// Beside it lies a lock held while the process lives, taken before the
// folder is made: a folder whose lock nobody holds was left by a process
// that has ended (a crash), and start-up removes it.
struct PrintFolder {
    std::mutex guard;
    QString path;
    std::unique_ptr<QLockFile> lock;

    void forget()
    {
        if (lock)
            lock->unlock();
        lock.reset();
        if (!path.isEmpty())
            QDir(path).removeRecursively();
        path.clear();
    }
};

PrintFolder &printFolder()
{
    static PrintFolder *folder = new PrintFolder; // never destroyed: workers may print at exit
    return *folder;
}

QString privateFolder()
{
    // The sections write their documents on worker threads: two prints at
    // once must find the same folder, made once.
    PrintFolder &folder = printFolder();
    const std::lock_guard<std::mutex> lock(folder.guard);
    if (!folder.path.isEmpty() && QFileInfo(folder.path).isDir())
        return folder.path;
    folder.forget();
    const QDir root(QDir::tempPath());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = FolderPrefix + QString::number(QRandomGenerator::system()->generate64(), 36);
        auto held = std::make_unique<QLockFile>(root.filePath(name + LockSuffix));
        held->setStaleLockTime(0);
        if (!held->tryLock(0))
            continue;
        if (!root.mkdir(name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            held->unlock();
            continue;
        }
        folder.path = root.filePath(name);
        folder.lock = std::move(held);
        return folder.path;
    }
    fail(QStringLiteral("Не удалось создать папку для печати в %1").arg(root.path()));
}

bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The moment of a print, handed to the worker that builds the document.
class FixedClock final : public Clock {
public:
    explicit FixedClock(TimePoint at) : at(at) {}
    TimePoint now() const override { return at; }

private:
    TimePoint at;
};

QCoro::Task<QString> openWhenWritten(QCoro::Task<QString> written, std::function<DocumentOpener *()> openerNow)
{
    const QString path = co_await written;
    DocumentOpener *opener = openerNow();
    // Printing opens the document with the system's program for HTML files;
    // without one the user is told so and where the document lies.
    if (opener && !opener->open(path))
        fail(QStringLiteral("Не удалось открыть документ: в системе нет программы для файлов HTML. Документ сохранён: %1")
                 .arg(QDir::toNativeSeparators(path)));
    co_return path;
}

} // namespace

QString PrintDocument::write(const QString &prefix, const QString &html, const Clock &clock, const QString &folder)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    const QDir dir(folder.isEmpty() ? privateFolder() : folder);
    const QByteArray bytes = html.toUtf8();
    for (int i = 0; i < MaxNameTries; ++i) {
        const QString path = dir.filePath(prefix + QString::number(ms + i) + QStringLiteral(".html"));
        // Always a new file: an existing one (or a link in its place) is
        // never written through; the next free name is taken instead.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (nameTaken(path))
                continue;
            fail(QStringLiteral("Не удалось сохранить документ для печати: %1").arg(file.errorString()));
        }
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        const QString error = file.errorString();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            file.remove();
            fail(QStringLiteral("Не удалось сохранить документ для печати: %1").arg(error));
        }
        return path;
    }
    fail(QStringLiteral("Не удалось сохранить документ для печати: нет свободного имени файла"));
}

void PrintDocument::removeSessionPrintouts()
{
    PrintFolder &folder = printFolder();
    const std::lock_guard<std::mutex> lock(folder.guard);
    folder.forget();
}

int PrintDocument::removeLeftoverPrintouts(const QString &root)
{
    const QDir base(root.isEmpty() ? QDir::tempPath() : root);
    QString own;
    {
        PrintFolder &folder = printFolder();
        const std::lock_guard<std::mutex> lock(folder.guard);
        own = folder.path;
    }
    int removed = 0;
    const QFileInfoList entries =
        base.entryInfoList({FolderPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || entry.absoluteFilePath() == own)
            continue;
        // Held by a process that still runs: its documents may still be open.
        QLockFile owner(entry.absoluteFilePath() + LockSuffix);
        owner.setStaleLockTime(0);
        if (!owner.tryLock(0))
            continue;
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
        owner.unlock();
    }
    return removed;
}

QString PrintDocument::writeAndOpen(const QString &prefix, const QString &html, const Clock &clock,
                                    DocumentOpener &opener, const QString &folder)
{
    const QString path = write(prefix, html, clock, folder);
    if (!opener.open(path))
        throw std::runtime_error(QStringLiteral("Не удалось открыть документ для печати").toStdString());
    return path;
}

QCoro::Task<QString> PrintDocument::print(const QString &prefix, Clock::TimePoint at,
                                          std::function<QString(const Clock &)> build,
                                          std::function<DocumentOpener *()> openerNow)
{
    // Not a coroutine itself: the build holds the orders, which go to the
    // worker whole and are freed there, never copied into a frame.
    auto written = JobThreads::workers().run([prefix, at, build = std::move(build)] {
        const FixedClock clock(at);
        return write(prefix, build(clock), clock);
    });
    return openWhenWritten(std::move(written), std::move(openerNow));
}

} // namespace dorlemix

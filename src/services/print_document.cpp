#include "services/print_document.h"

#include <QDir>
#include <QSaveFile>

#include <chrono>
#include <stdexcept>

namespace dorlemix {

QString PrintDocument::write(const QString &prefix, const QString &html, const Clock &clock, const QString &folder)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    const QDir dir(folder.isEmpty() ? QDir::tempPath() : folder);
    const QString path = dir.filePath(prefix + QString::number(ms) + QStringLiteral(".html"));
    QSaveFile file(path);
    const QByteArray bytes = html.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Не удалось сохранить документ для печати: %1").arg(file.errorString()).toStdString());
    return path;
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

#pragma once

#include "services/print_document.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace dorlemix::test {

// Stands in for the system's document opener: records each file it is asked
// to open, with what the file held at that moment, and answers `succeed`.
class RecordingOpener final : public DocumentOpener {
public:
    bool open(const QString &filePath) override
    {
        QFile file(filePath);
        documents.append(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
        paths.append(filePath);
        return succeed;
    }

    QStringList paths;
    QStringList documents;
    bool succeed = true;
};

} // namespace dorlemix::test

#pragma once

#include "core/clock.h"

#include <QString>

namespace dorlemix {

// Opens a written document with the system's default application. The
// window layer implements it (QDesktopServices); tests hand in a recorder
// so nothing is opened.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    virtual bool open(const QString &filePath) = 0;
};

// Printable documents go to a private folder of this process in the
// temporary folder as <prefix><ms since epoch>.html, UTF-8. Each is a new
// file: a name already taken (in the same millisecond, or by a file or link
// someone else put there) moves on to the next millisecond's name.
class PrintDocument {
public:
    static inline const QString dryCleaningPrefix = QStringLiteral("dry_cleaning_invoice_");
    static inline const QString carpetPrefix = QStringLiteral("crm_invoices_");

    // Writes the document and answers its path; throws std::runtime_error
    // with a Russian message when the file cannot be written. `folder`
    // replaces the private folder (tests).
    static QString write(const QString &prefix, const QString &html, const Clock &clock,
                         const QString &folder = QString());

    // write(), then hands the file to the opener; throws when either fails.
    static QString writeAndOpen(const QString &prefix, const QString &html, const Clock &clock,
                                DocumentOpener &opener, const QString &folder = QString());
};

} // namespace dorlemix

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

// Printable documents are written as <prefix><ms since epoch>.html, UTF-8,
// each into a file made new: a document never replaces another one (two
// prints within one millisecond take the next free number), so a receipt the
// browser is about to open is never swapped for the next one. Without a
// folder of the caller's, they go to a folder of this user's own under the
// temporary folder (made on first use, readable only by the user), so
// nobody else can read a receipt or plant a file under its name.
class PrintDocument {
public:
    static inline const QString dryCleaningPrefix = QStringLiteral("dry_cleaning_invoice_");
    static inline const QString carpetPrefix = QStringLiteral("crm_invoices_");

    // Writes the document and answers its path; throws std::runtime_error
    // with a Russian message when the file cannot be written. May run on a
    // worker thread.
    static QString write(const QString &prefix, const QString &html, const Clock &clock,
                         const QString &folder = QString());

    // write(), then hands the file to the opener; throws when either fails.
    static QString writeAndOpen(const QString &prefix, const QString &html, const Clock &clock,
                                DocumentOpener &opener, const QString &folder = QString());

    // The private folder of printable documents; made again when it has gone
    // meanwhile. Throws std::runtime_error when it cannot be made.
    static QString privateFolder();
};

} // namespace dorlemix

#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace dorlemix {

// Opens a written document with the system's default application. The
// window layer implements it (QDesktopServices, widgets/document_opener.h);
// tests hand in a recorder so nothing is opened.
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
    // replaces the private folder (tests). May run on a worker thread.
    static QString write(const QString &prefix, const QString &html, const Clock &clock,
                         const QString &folder = QString());

    // write(), then hands the file to the opener; throws when either fails.
    static QString writeAndOpen(const QString &prefix, const QString &html, const Clock &clock,
                                DocumentOpener &opener, const QString &folder = QString());

    // Deletes the documents of this session (the private folder) and the
    // folder itself: printed receipts name customers and their phones. The
    // next print makes a new folder. Sign-out calls it.
    static void removeSessionPrintouts();
    // Deletes the print folders in `root` (the temporary folder when empty)
    // that no running process holds: those a crash left behind. Answers how
    // many went. Start-up calls it.
    static int removeLeftoverPrintouts(const QString &root = QString());

    // A section's print: `build` makes the document with a clock fixed at
    // `at` (the moment the print was asked for) and the file is written,
    // both on a worker, so the event loop never waits for the disk. Back on
    // the loop the file goes to the opener `openerNow` answers; none (the
    // screen that asked has gone) leaves it unopened. Answers the file's
    // path. Fails with "Не удалось открыть файл печати" when the opener
    // refuses the file, or with the build's or the file's own failure.
    static QCoro::Task<QString> print(const QString &prefix, Clock::TimePoint at,
                                      std::function<QString(const Clock &)> build,
                                      std::function<DocumentOpener *()> openerNow);
};

} // namespace dorlemix

#include "screens/crm_carpet/carpet_printing.h"

#include "core/errors.h"
#include "core/job_threads.h"
#include "services/auth_service.h"
#include "services/crm_carpet_print.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QUrl>

namespace dorlemix::carpet {

namespace {

class SystemOpener final : public DocumentOpener {
public:
    bool open(const QString &filePath) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(filePath)); }
};

// The moment of the print, handed to the worker.
class FixedClock final : public Clock {
public:
    explicit FixedClock(TimePoint at) : at(at) {}
    TimePoint now() const override { return at; }

private:
    TimePoint at;
};

DocumentOpener *&installed()
{
    static DocumentOpener *opener = nullptr;
    return opener;
}

} // namespace

DocumentOpener &documentOpener()
{
    static SystemOpener system;
    DocumentOpener *opener = installed();
    return opener ? *opener : system;
}

void setDocumentOpener(DocumentOpener *opener)
{
    installed() = opener;
}

QCoro::Task<QString> printDeliveryNotes(AuthService &auth, QList<QJsonObject> orders)
{
    const QString company = auth.companyDisplayName();
    if (company.isEmpty())
        throw PlainException(QStringLiteral("Не удалось определить название компании"));
    const Clock::TimePoint now = auth.clock().now();
    auto work = JobThreads::workers().run([orders = std::move(orders), company, now] {
        QJsonArray rows;
        for (const QJsonObject &order : orders)
            rows.append(order);
        const QString html = CrmCarpetPrint::buildInvoicesHtml(rows, company);
        const FixedClock clock(now);
        return PrintDocument::write(PrintDocument::carpetPrefix, html, clock);
    });
    const QString path = co_await work;
    if (!documentOpener().open(path))
        throw PlainException(QStringLiteral("Не удалось открыть файл печати"));
    co_return path;
}

} // namespace dorlemix::carpet

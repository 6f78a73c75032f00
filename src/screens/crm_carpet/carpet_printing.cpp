/*
 * Turns orders into a delivery-note file for printing: the company name is checked first, then a
 * builder for the HTML and a getter for the opener go to PrintDocument::print, and the path it
 * gives back is the answer.
 */
#include "screens/crm_carpet/carpet_printing.h"

#include "core/errors.h"
#include "services/auth_service.h"
#include "services/crm_carpet_print.h"
#include "services/print_document.h"
#include "widgets/document_opener.h"

#include <QJsonArray>

#include <functional>

namespace dorlemix::carpet {

QCoro::Task<QString> printDeliveryNotes(AuthService &auth, QList<QJsonObject> orders)
{
    // Read before the builder is made, so the closure owns its copies of the name and the orders
    // and never touches `auth`.
    const QString company = auth.companyDisplayName();
    if (company.isEmpty())
        throw PlainException(QStringLiteral("Не удалось определить название компании"));
    std::function<QString(const Clock &)> build = [orders = std::move(orders), company](const Clock &) {
        QJsonArray rows;
        for (const QJsonObject &order : orders)
            rows.append(order);
        return CrmCarpetPrint::buildInvoicesHtml(rows, company);
    };
    std::function<DocumentOpener *()> opener = [] { return &documentOpener(); };
    auto printing = PrintDocument::print(PrintDocument::carpetPrefix, auth.clock().now(), std::move(build),
                                         std::move(opener));
    const QString path = co_await printing;
    co_return path;
}

} // namespace dorlemix::carpet

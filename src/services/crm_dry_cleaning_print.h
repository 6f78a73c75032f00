#pragma once

#include "core/clock.h"
#include "models/dry_cleaning_line_item.h"
#include "services/print_settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace dorlemix {

// Dry-cleaning receipts ("Накладная"): one printable HTML document for a
// list of order rows, one invoice block per order.
class CrmDryCleaningPrint {
public:
    static constexpr auto templatePath = ":/assets/templates/dry_cleaning_nakladnoy.html";

    // Throws std::runtime_error when the template cannot be loaded, and
    // OrderItemsFormatError for an order whose "items" cannot be read.
    static QString buildInvoicesHtml(const QJsonArray &orders, const QString &companyName, const QString &operatorName,
                                     const PrintSettings &settings = PrintSettings::builtIn(),
                                     const Clock &clock = Clock::system());
    static QString buildInvoicesHtmlFrom(const QString &templateText, const QJsonArray &orders,
                                         const QString &companyName, const QString &operatorName,
                                         const PrintSettings &settings, const Clock &clock);

    // Whole numbers without decimals, others with a point and at most three
    // decimals, trailing zeros removed: 2, 1.5, 0.333.
    static QString fmtQty(double quantity);

    static QString loadTemplate();
    static QString renderOrder(const QString &templateText, const QJsonObject &order, const QString &companyName,
                               const QString &operatorName, const PrintSettings &settings, int year);
    static QString orderNumber(const QJsonObject &order);
    static QString esc(const QString &text);
    static QString buildItemsRows(const QList<DryCleaningLineItem> &lines, const QJsonObject &order);
    static double itemsCount(const QList<DryCleaningLineItem> &lines, const QJsonObject &order);
    // "dd.MM.yyyy" of an ISO-8601 date or date-time as written (no zone
    // conversion); empty when it does not parse.
    static QString formatDate(const QString &text);
};

} // namespace dorlemix

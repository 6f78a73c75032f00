#pragma once

#include "services/print_settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace dorlemix {

// Carpet pickup delivery notes ("Накладные"): one printable HTML document
// for a list of carpet order rows.
class CrmCarpetPrint {
public:
    static constexpr auto templatePath = ":/assets/templates/carpet_crm_nakladnoy.html";
    // Roubles per square metre on the delivery note.
    static constexpr double ratePerSquareMetre = 200;

    // Throws std::runtime_error when the template cannot be loaded.
    static QString buildInvoicesHtml(const QJsonArray &orders, const QString &companyName,
                                     const PrintSettings &settings = PrintSettings::builtIn());
    static QString buildInvoicesHtmlFrom(const QString &templateText, const QJsonArray &orders,
                                         const QString &companyName, const PrintSettings &settings);

    static QString loadTemplate();
    static QString renderOrder(const QString &templateText, const QJsonObject &order, const QString &companyName,
                               const PrintSettings &settings);
    static QString orderNumber(const QJsonObject &order);
    static QString esc(const QString &text);
    // The order's "carpets" maps, or 1 to 16 numbered placeholders when it
    // lists none.
    static QList<QJsonObject> extractCarpets(const QJsonObject &order);
    // Two carpets per table row, at least eight rows.
    static QString buildCarpetsRows(const QList<QJsonObject> &carpets);
    static QString buildNotesRow(const QString &notes);
};

} // namespace dorlemix

/*
 * Turns carpet orders into one printable HTML document with an invoice block per order. The public
 * entry loads the template and hands it to the variant that takes template text, which renders
 * each order in turn and joins the blocks. Rendering gets the carpets first, because both the
 * totals and the table rows come from that list, then fills the template's placeholders. Order
 * text is escaped before it goes into the values, since some values are ready-made HTML rows.
 */
#include "services/crm_carpet_print.h"

#include "core/json_values.h"
#include "services/invoice_template.h"
#include "utils/phone_format.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace dorlemix {

namespace {

// This part ends inside the open title element and the next one begins by closing it, so the
// company name placed between them becomes part of the page title.
const QString head = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>Накладные ");
// Each invoice ends its page except the last, which would otherwise add a blank sheet. The bar
// with the print button is hidden on paper.
const QString middle = QStringLiteral(
    "</title>\n<style>\n"
    ".invoice-container{page-break-after:always;margin:0;padding:0}\n"
    ".invoice-container:last-child{page-break-after:auto}\n"
    ".invoice-scale{transform-origin:top left}\n"
    ".no-print{padding:12px;background:#f1f5f9;margin-bottom:8px}\n"
    "@media print{.no-print{display:none!important}}\n"
    "</style>\n</head><body>\n"
    "<div class=\"no-print\"><button onclick=\"window.print()\" "
    "style=\"padding:10px 20px;font-size:14px;cursor:pointer\">Печать</button></div>\n");

// Four cells match a full row: number and description for each of two carpets.
const QString emptyRow = QStringLiteral("<tr><td></td><td></td><td></td><td></td></tr>");

// A carpet's square metres when given and above 0.
std::optional<double> positiveSqm(const QJsonObject &carpet)
{
    // A missing, unreadable, zero or negative area is treated alike: the carpet stays in the table
    // but gets no description and adds nothing to the totals.
    const auto sqm = tryReadDouble(carpet.value(QStringLiteral("sqm")));
    if (sqm && *sqm > 0)
        return sqm;
    return std::nullopt;
}

// A staff name, or the free-text name when the staff name is null.
QString personName(const QJsonObject &order, const QString &staffKey, const QString &nameKey)
{
    const QJsonValue staff = order.value(staffKey);
    return readString(isAbsent(staff) ? order.value(nameKey) : staff);
}

} // namespace

QString CrmCarpetPrint::esc(const QString &text)
{
    return invoice::esc(text);
}

QString CrmCarpetPrint::loadTemplate()
{
    return invoice::load(QString::fromLatin1(templatePath));
}

QString CrmCarpetPrint::buildInvoicesHtml(const QJsonArray &orders, const QString &companyName,
                                          const PrintSettings &settings)
{
    return buildInvoicesHtmlFrom(loadTemplate(), orders, companyName, settings);
}

QString CrmCarpetPrint::buildInvoicesHtmlFrom(const QString &templateText, const QJsonArray &orders,
                                              const QString &companyName, const PrintSettings &settings)
{
    QStringList blocks;
    for (const QJsonValue &order : orders)
        blocks.append(renderOrder(templateText, order.toObject(), companyName, settings));
    return invoice::document(head, companyName, middle, blocks);
}

// Takes the first usable value in a fixed order: display number, sequence, external number, id.
// With "оффлайн" as display number, a sequence of 0 and an external number "A-7", the result is
// "A-7".
QString CrmCarpetPrint::orderNumber(const QJsonObject &order)
{
    const QString displayNo = readString(order.value(QStringLiteral("display_no")));
    // "оффлайн" stands in the field without being a number, so it is passed over like an empty
    // text.
    if (!displayNo.isEmpty() && displayNo != QStringLiteral("оффлайн"))
        return displayNo;
    const QJsonValue seq = order.value(QStringLiteral("seq"));
    if (!isAbsent(seq) && textForm(seq) != QLatin1String("0"))
        return textForm(seq);
    for (const auto *key : {"external_no", "id"}) {
        const QJsonValue v = order.value(QLatin1String(key));
        if (!isAbsent(v))
            return textForm(v);
    }
    return QString();
}

QList<QJsonObject> CrmCarpetPrint::extractCarpets(const QJsonObject &order)
{
    QList<QJsonObject> carpets;
    const QJsonValue listed = order.value(QStringLiteral("carpets"));
    // A list that has entries decides alone: entries that are not objects are dropped, and the
    // counts below are not consulted even if nothing remains.
    if (listed.isArray() && !listed.toArray().isEmpty()) {
        for (const QJsonValue &c : listed.toArray()) {
            if (c.isObject())
                carpets.append(c.toObject());
        }
        return carpets;
    }
    auto count = tryReadInt(order.value(QStringLiteral("carpet_count")));
    // The planned count is used only when the actual one cannot be read; an actual count of 0
    // stays and is raised to 1 below.
    if (!count)
        count = tryReadInt(order.value(QStringLiteral("carpet_count_planned")));
    // Sixteen carpets fill exactly the eight rows of two that the table has at least. A count of
    // 40 becomes 16, and a missing or negative one becomes 1. Listed carpets are not limited this
    // way.
    const qint64 n = std::clamp<qint64>(count.value_or(1), 1, 16);
    // Placeholder carpets carry a number but a null area, so their rows print with an empty
    // description.
    for (qint64 i = 1; i <= n; ++i)
        carpets.append(QJsonObject{{QStringLiteral("carpet_no"), i}, {QStringLiteral("sqm"), QJsonValue::Null}});
    return carpets;
}

QString CrmCarpetPrint::buildCarpetsRows(const QList<QJsonObject> &carpets)
{
    QStringList rows;
    auto cells = [](const QJsonObject &carpet, qsizetype position) {
        const QJsonValue no = carpet.value(QStringLiteral("carpet_no"));
        // The position counts from 1 and is used only for a carpet without its own number.
        const QString number = isAbsent(no) ? QString::number(position) : textForm(no);
        QString description;
        if (const auto sqm = positiveSqm(carpet)) {
            const bool small = readString(carpet.value(QStringLiteral("size_class"))) == QLatin1String("small");
            description = (small ? QStringLiteral("Маленький") : QStringLiteral("Ковёр")) + QStringLiteral(", ")
                + invoice::fixed(*sqm, 2) + QStringLiteral(" м²");
        }
        return QStringLiteral("<td>") + esc(number) + QStringLiteral("</td><td>") + esc(description)
            + QStringLiteral("</td>");
    };
    // Carpets go two to a row. Five carpets make three rows, the last with two empty cells in its
    // right half, and five empty rows follow.
    for (qsizetype i = 0; i < carpets.size(); i += 2) {
        QString row = QStringLiteral("<tr>") + cells(carpets.at(i), i + 1);
        row += i + 1 < carpets.size() ? cells(carpets.at(i + 1), i + 2) : QStringLiteral("<td></td><td></td>");
        rows.append(row + QStringLiteral("</tr>"));
    }
    // Keeps the table at eight rows or more; a list of over sixteen carpets simply makes it
    // longer.
    while (rows.size() < 8)
        rows.append(emptyRow);
    return rows.join(QString());
}

QString CrmCarpetPrint::buildNotesRow(const QString &notes)
{
    QString text = notes.trimmed();
    // Blank notes give no markup at all, so the invoice has no empty notes line.
    if (text.isEmpty())
        return QString();
    // Cutting comes before escaping, so an HTML entity is never split. A text of 121 characters
    // becomes 117 plus the one-character ellipsis, 118 in all.
    if (text.size() > 120)
        text = text.left(117) + QStringLiteral("…");
    return QStringLiteral("<div class=\"field-row field-row-notes\"><span class=\"field-label field-label-notes\">"
                          "Прим.:</span><div class=\"field-value field-value-notes\">")
        + esc(text) + QStringLiteral("</div></div>");
}

QString CrmCarpetPrint::renderOrder(const QString &templateText, const QJsonObject &order,
                                    const QString &companyName, const PrintSettings &settings)
{
    const QList<QJsonObject> carpets = extractCarpets(order);
    double squareMetres = 0;
    double money = 0;
    // Both totals add up unrounded and are rounded only when printed. Areas of 2.5, 3.25 and null
    // give 5.75 square metres, and the amount is 5.75 times the rate.
    for (const QJsonObject &carpet : carpets) {
        if (const auto sqm = positiveSqm(carpet)) {
            squareMetres += *sqm;
            money += *sqm * ratePerSquareMetre;
        }
    }

    QStringList crew;
    for (const QString &name : {personName(order, QStringLiteral("driver_staff_name"), QStringLiteral("driver_name")),
                                personName(order, QStringLiteral("partner_staff_name"), QStringLiteral("partner_name"))}) {
        // Blank names are left out, so the " / " separator appears only between two real names.
        if (!name.trimmed().isEmpty())
            crew.append(name);
    }

    const QString phoneDigits = PhoneFormat::digitsOnly(settings.carpetFirmPhone);
    // Escapes as it reads, so the plain order fields below need no further escaping.
    auto field = [&order](const char *key) { return esc(readString(order.value(QLatin1String(key)))); };

    // Totals of 0 become empty text, leaving the space blank when no area is known. The phone with
    // a plus is built from digits alone, and without digits it is empty, not a lone plus. The
    // carpet and notes rows go in as they are, because their builders have already escaped the
    // text inside the markup.
    const QHash<QString, QString> values{
        {QStringLiteral("ORDER_NUMBER"), esc(orderNumber(order))},
        {QStringLiteral("CLIENT_NAME"), field("customer_name")},
        {QStringLiteral("CITY"), field("city")},
        {QStringLiteral("DATE"), QString()},
        {QStringLiteral("STREET"), field("street")},
        {QStringLiteral("DISTRICT"), field("district")},
        {QStringLiteral("PHONE"), field("phone")},
        {QStringLiteral("PHONE2"), field("phone2")},
        {QStringLiteral("OPERATOR"), esc(crew.join(QStringLiteral(" / ")))},
        {QStringLiteral("TOTAL_SQUARE"),
         squareMetres > 0 ? esc(invoice::fixed(squareMetres, 2) + QStringLiteral(" м²")) : QString()},
        {QStringLiteral("TOTAL_AMOUNT"),
         money > 0 ? esc(invoice::fixed(std::round(money), 0) + QStringLiteral(" руб.")) : QString()},
        {QStringLiteral("COMPANY_NAME"), esc(companyName)},
        {QStringLiteral("COMPANY_PHONE"), esc(settings.carpetFirmPhone)},
        {QStringLiteral("COMPANY_PHONE_PLUS"), phoneDigits.isEmpty() ? QString() : QStringLiteral("+") + phoneDigits},
        {QStringLiteral("CARPETS_ROWS"), buildCarpetsRows(carpets)},
        {QStringLiteral("PICKUP_NOTES_ROW"), buildNotesRow(readString(order.value(QStringLiteral("pickup_notes"))))},
    };
    return invoice::block(invoice::fill(templateText, values));
}

} // namespace dorlemix

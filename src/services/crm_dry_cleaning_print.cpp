/*
 * Turns dry-cleaning order rows into one printable HTML page by filling a template once per order
 * and joining the blocks. buildInvoicesHtml loads the template and passes it to
 * buildInvoicesHtmlFrom, which takes the year from the clock and calls renderOrder for each entry.
 * renderOrder parses the order lines once and gives the same list to buildItemsRows and
 * itemsCount, and both fall back to the free text in "items_text" under the same condition, so the
 * names and the count agree on their source. Order and settings texts are escaped before they
 * reach the template.
 */
#include "services/crm_dry_cleaning_print.h"

#include "core/json_values.h"
#include "services/invoice_template.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <chrono>
#include <cmath>

namespace dorlemix {

namespace {

// Ends inside the open title element and middle begins by closing it, so the two only make valid
// HTML with the title text between them.
const QString head = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>Накладная — ");
// The last container drops the page break, otherwise printing would end with a blank sheet. The
// print button sits in a "no-print" block that the print rule hides.
const QString middle = QStringLiteral(
    "</title>\n<style>\n"
    ".invoice-container{page-break-after:always;margin:0;padding:0}\n"
    ".invoice-container:last-child{page-break-after:auto}\n"
    "@media print{.no-print{display:none!important}}\n"
    ".no-print{padding:12px;background:#f1f5f9;margin-bottom:8px}\n"
    "</style>\n</head><body>\n"
    "<div class=\"no-print\"><button onclick=\"window.print()\" "
    "style=\"padding:10px 20px;font-size:14px;cursor:pointer\">Печать</button></div>\n");

// Pieces of "items_text": split at runs of semicolons and line breaks,
// trimmed, empty ones left out.
QStringList textPieces(const QJsonObject &order)
{
    // A run counts as one separator: "Coat; ;\nScarf" splits into "Coat", a blank and "Scarf", and
    // the blank is dropped after trimming. Trimming also removes a carriage return left before a
    // line break.
    static const QRegularExpression separator(QStringLiteral("[;\\n]+"));
    QStringList out;
    const QString text = readString(order.value(QStringLiteral("items_text")));
    if (text.trimmed().isEmpty())
        return out;
    for (const QString &piece : text.split(separator)) {
        const QString t = piece.trimmed();
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

// The year is that of the machine's local time zone, so around New Year it can differ from the UTC
// year.
int localYear(const Clock &clock)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date().year();
}

} // namespace

QString CrmDryCleaningPrint::esc(const QString &text)
{
    return invoice::esc(text);
}

QString CrmDryCleaningPrint::loadTemplate()
{
    return invoice::load(QString::fromLatin1(templatePath));
}

QString CrmDryCleaningPrint::buildInvoicesHtml(const QJsonArray &orders, const QString &companyName,
                                               const QString &operatorName, const PrintSettings &settings,
                                               const Clock &clock)
{
    // The template is loaded before any order is looked at, so a load failure is raised even for
    // an empty list.
    return buildInvoicesHtmlFrom(loadTemplate(), orders, companyName, operatorName, settings, clock);
}

QString CrmDryCleaningPrint::buildInvoicesHtmlFrom(const QString &templateText, const QJsonArray &orders,
                                                   const QString &companyName, const QString &operatorName,
                                                   const PrintSettings &settings, const Clock &clock)
{
    // Read once for the whole document, so all its invoices carry the same year even when
    // rendering runs past midnight on New Year's Eve.
    const int year = localYear(clock);
    QStringList blocks;
    // An entry that is not an object turns into an empty one and still goes through renderOrder;
    // it is not skipped.
    for (const QJsonValue &order : orders)
        blocks.append(renderOrder(templateText, order.toObject(), companyName, operatorName, settings, year));
    return invoice::document(head, companyName, middle, blocks);
}

QString CrmDryCleaningPrint::fmtQty(double quantity)
{
    // Infinity equals its own truncation, so the finiteness test has to come along with the
    // comparison.
    if (std::isfinite(quantity) && quantity == std::trunc(quantity))
        return invoice::fixed(quantity, 0);
    QString text = invoice::fixed(quantity, 3);
    // Stops at the decimal point, so zeros of the whole part survive: 10.0004 becomes "10.000",
    // then "10.", then "10".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A tiny negative such as -0.0001 can round and strip down to "-0", which is printed as plain
    // zero.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString CrmDryCleaningPrint::orderNumber(const QJsonObject &order)
{
    const QString displayNo = readString(order.value(QStringLiteral("display_no")));
    // "оффлайн" is a marker in place of a number, so it is passed over like an empty text and the
    // next source is tried.
    if (!displayNo.isEmpty() && displayNo != QStringLiteral("оффлайн"))
        return displayNo;
    const QJsonValue seq = order.value(QStringLiteral("seq"));
    // A "seq" of 0 counts as no number. Padding only widens: 7 gives "Х07" and 123 stays "Х123",
    // the same shape createDryOrder writes to "display_no".
    if (!isAbsent(seq) && textForm(seq) != QLatin1String("0"))
        return QStringLiteral("Х") + textForm(seq).rightJustified(2, QLatin1Char('0'));
    const QJsonValue id = order.value(QStringLiteral("id"));
    return isAbsent(id) ? QString() : textForm(id);
}

QString CrmDryCleaningPrint::buildItemsRows(const QList<DryCleaningLineItem> &lines, const QJsonObject &order)
{
    QStringList names;
    for (const DryCleaningLineItem &line : lines) {
        const QString name = line.itemName.trimmed();
        if (name.isEmpty())
            continue;
        // The small margin above 1 keeps rounding noise from printing a quantity. A quantity of 2
        // gives "Coat ×2"; 1 or 0.5 gives just the name.
        names.append(line.quantity > 1.0001 ? name + QStringLiteral(" ×") + fmtQty(line.quantity) : name);
    }
    // The free text is used only when no line has a name; the two sources are never mixed.
    if (names.isEmpty())
        names = textPieces(order);

    // Slot numbers start at 1. A slot past the last name keeps its number with an empty
    // description, so the form has the same size for any order.
    auto slot = [&names](int number) {
        const QString name = number <= names.size() ? esc(names.at(number - 1)) : QString();
        // The name is appended after arg has run, so a "%1" inside a name cannot be taken for the
        // place marker.
        return QStringLiteral("<td class=\"item-num\">%1</td><td class=\"item-desc\">").arg(number) + name
            + QStringLiteral("</td>");
    };
    QString rows;
    // Numbers run down the columns: the first row holds slots 1 and 6, the last 5 and 10. Names
    // after the tenth get no slot, though itemsCount still counts them.
    for (int r = 0; r < 5; ++r)
        rows += QStringLiteral("<tr>") + slot(r + 1) + slot(r + 6) + QStringLiteral("</tr>");
    return rows;
}

double CrmDryCleaningPrint::itemsCount(const QList<DryCleaningLineItem> &lines, const QJsonObject &order)
{
    double sum = 0;
    for (const DryCleaningLineItem &line : lines) {
        // Nameless lines are skipped as in buildItemsRows, and a quantity that is not positive
        // counts as one piece: 2, 0 and 1.5 add up to 4.5.
        if (!line.itemName.trimmed().isEmpty())
            sum += line.quantity > 0 ? line.quantity : 1;
    }
    // Each named line adds a positive amount, so a sum of 0 means there was no named line and the
    // text pieces are counted instead.
    if (sum > 0)
        return sum;
    return textPieces(order).size();
}

QString CrmDryCleaningPrint::formatDate(const QString &text)
{
    // A date, optionally followed by a time (after "T" or a blank), optional
    // fractions of a second and an optional zone. The calendar date is the
    // one written: no conversion between zones.
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?(?:Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = iso.match(text.trimmed());
    if (!m.hasMatch())
        return QString();
    // The pattern checks only the digits' layout; a date such as 2024-02-30 matches it and is
    // rejected here.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return QString();
    // The time is not printed, but an impossible one such as 25:00 makes the whole text count as
    // unparsed.
    if (m.hasCaptured(4)) {
        const int hour = m.captured(4).toInt();
        const int minute = m.captured(5).toInt();
        const int second = m.hasCaptured(6) ? m.captured(6).toInt() : 0;
        if (!QTime::isValid(hour, minute, second))
            return QString();
    }
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString CrmDryCleaningPrint::renderOrder(const QString &templateText, const QJsonObject &order,
                                         const QString &companyName, const QString &operatorName,
                                         const PrintSettings &settings, int year)
{
    // An exception for unreadable items is not caught here or in the callers above, so one such
    // order stops the whole document.
    const QList<DryCleaningLineItem> lines = DryCleaningLineItem::initialForOrder(order);

    // Orders created offline by createDryOrder carry the name under "customer_name", which is why
    // the second key is tried.
    QString clientName = readString(order.value(QStringLiteral("client_name")));
    if (clientName.trimmed().isEmpty())
        clientName = readString(order.value(QStringLiteral("customer_name")));

    const QString status = readString(order.value(QStringLiteral("status")));
    // Decides whether a completion date is printed. It is taken from "updated_at", so for other
    // statuses the field stays empty.
    const bool finished = status == QLatin1String("ready") || status == QLatin1String("delivered");

    // The user recorded in the order takes precedence; the operator passed in fills the gap when
    // that name is blank.
    QString operatorText = readString(order.value(QStringLiteral("created_by_user_name")));
    if (operatorText.trimmed().isEmpty())
        operatorText = operatorName;

    const double total = readDouble(order.value(QStringLiteral("total_amount")), 0);

    // ITEMS_ROWS is ready HTML whose names buildItemsRows has already escaped; escaping it again
    // would print its tags as text. A new text value needs esc here.
    const QHash<QString, QString> values{
        {QStringLiteral("COMPANY_NAME"), esc(companyName)},
        {QStringLiteral("COMPANY_SUBTITLE"), esc(QStringLiteral("ХИМЧИСТКА"))},
        {QStringLiteral("COMPANY_ADDRESS"), esc(settings.dryCleaningFirmAddress)},
        {QStringLiteral("COMPANY_PHONE"), esc(settings.dryCleaningFirmPhone)},
        {QStringLiteral("ORDER_NUMBER"), esc(orderNumber(order))},
        {QStringLiteral("CLIENT_NAME"), esc(clientName)},
        {QStringLiteral("PHONE"), esc(readString(order.value(QStringLiteral("phone"))))},
        {QStringLiteral("TOTAL_AMOUNT"), esc(invoice::fixed(total, 2) + QStringLiteral(" ₽"))},
        {QStringLiteral("ITEMS_COUNT"), esc(fmtQty(itemsCount(lines, order)))},
        {QStringLiteral("ACCEPTANCE_DATE"), esc(formatDate(readString(order.value(QStringLiteral("created_at")))))},
        {QStringLiteral("COMPLETION_DATE"),
         finished ? esc(formatDate(readString(order.value(QStringLiteral("updated_at"))))) : QString()},
        {QStringLiteral("OPERATOR"), esc(operatorText)},
        {QStringLiteral("YEAR"), QString::number(year)},
        {QStringLiteral("ITEMS_ROWS"), buildItemsRows(lines, order)},
    };
    return invoice::block(invoice::fill(templateText, values));
}

} // namespace dorlemix

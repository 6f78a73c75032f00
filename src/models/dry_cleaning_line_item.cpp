/*
 * Turns the lines of a dry-cleaning order into DryCleaningLineItem values and back, and answers
 * two questions about an order map as a whole. Reading starts from the "items" list: entries go
 * through fromMap, empty ones are dropped, and when no line is left the "items_text" string is
 * parsed instead. Writing uses toPayload for a line's map and buildItemsText for the text form.
 * orderTotal leaves the pricing of a line to DryCleaningOrderCalc and adds up the results. The
 * functions keep no state between calls except two compiled patterns.
 */
#include "models/dry_cleaning_line_item.h"

#include "core/json_values.h"
#include "models/dry_cleaning_order_calc.h"

#include <QLocale>
#include <QRegularExpression>

namespace dorlemix {

namespace {

// Keeps a missing value apart from a present one, which presentText does not: there an absent
// value becomes an empty string.
std::optional<QString> optionalText(const QJsonValue &v)
{
    if (isAbsent(v))
        return std::nullopt;
    return textForm(v);
}

QString presentText(const QJsonValue &v)
{
    return isAbsent(v) ? QString() : textForm(v);
}

const QRegularExpression &entrySeparator()
{
    // A run of separators counts as one break, so "Шуба;\n;Брюки" splits into two pieces. The
    // pattern is compiled on first use and then reused.
    static const QRegularExpression re(QStringLiteral("[;\\n]+"));
    return re;
}

// An absent list reads as an empty one, which lets initialForOrder go on to the text. A value of
// another kind throws instead, so a malformed order is not mistaken for one without lines.
QJsonArray itemsOf(const QJsonObject &order)
{
    const QJsonValue items = order.value(QStringLiteral("items"));
    if (isAbsent(items))
        return {};
    if (!items.isArray())
        throw OrderItemsFormatError("Позиции заказа должны быть списком");
    return items.toArray();
}

} // namespace

bool DryCleaningLineItem::isEmpty() const
{
    // The quantity test matters for maps: fromMap gives a missing quantity the value 1, so a
    // nameless entry counts as empty only when its quantity is given as 0 or less.
    return itemName.trimmed().isEmpty() && quantity <= 0 && price <= 0 && lineDiscountPercent <= 0
        && bonusPointsUsed <= 0;
}

DryCleaningLineItem DryCleaningLineItem::fromMap(const QJsonObject &map)
{
    DryCleaningLineItem line;
    line.id = optionalText(map.value(QStringLiteral("id")));
    line.productId = optionalText(map.value(QStringLiteral("product_id")));
    line.categoryId = presentText(map.value(QStringLiteral("category_id")));
    line.itemName = presentText(map.value(QStringLiteral("item_name")));
    line.quantity = readDouble(map.value(QStringLiteral("quantity")), 1);
    line.lineDiscountPercent = readDouble(map.value(QStringLiteral("line_discount_percent")), 0);
    line.price = readDouble(map.value(QStringLiteral("price")), 0);
    line.bonusPointsUsed = readDouble(map.value(QStringLiteral("bonus_points_used")), 0);
    // Only 1 (number or text) marks a line ready; a boolean true does not.
    line.isReady = textForm(map.value(QStringLiteral("is_ready"))) == QLatin1String("1");
    const QJsonValue notes = map.value(QStringLiteral("notes"));
    // "description_text" is looked at only when "notes" is absent. toPayload writes the note under
    // "description_text", so a line read back from its own payload takes this second path.
    line.notes = !isAbsent(notes) ? textForm(notes) : presentText(map.value(QStringLiteral("description_text")));
    const QJsonValue fromPickup = map.value(QStringLiteral("from_pickup"));
    // Only a JSON true counts; the number 1 or a text does not.
    line.fromPickup = fromPickup.isBool() && fromPickup.toBool();
    return line;
}

QList<DryCleaningLineItem> DryCleaningLineItem::fromOrderMaps(const QJsonArray &maps)
{
    QList<DryCleaningLineItem> lines;
    for (const QJsonValue &entry : maps) {
        // One bad entry fails the whole call, so the caller does not get a list with a line
        // silently left out.
        if (!entry.isObject())
            throw OrderItemsFormatError("Позиция заказа должна быть объектом");
        DryCleaningLineItem line = fromMap(entry.toObject());
        // A pickup line stays even with no name and zero numbers.
        if (!line.isEmpty() || line.fromPickup)
            lines.append(std::move(line));
    }
    return lines;
}

QList<DryCleaningLineItem> DryCleaningLineItem::initialForOrder(const QJsonObject &order)
{
    QList<DryCleaningLineItem> lines = fromOrderMaps(itemsOf(order));
    // The text is also used when "items" holds entries but all of them were dropped as empty.
    if (!lines.isEmpty())
        return lines;
    return fromItemsText(readString(order.value(QStringLiteral("items_text"))));
}

QList<DryCleaningLineItem> DryCleaningLineItem::fromItemsText(const QString &text)
{
    // The separator is a Latin x, the sign × or a Cyrillic х, any case; the
    // name before it is as short as possible, so "Мех 2" splits after "Ме".
    static const QRegularExpression entry(
        QStringLiteral("^(.+?)\\s*[x×х]\\s*(\\d+(?:[.,]\\d+)?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);

    QList<DryCleaningLineItem> lines;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return lines;
    const QStringList pieces = trimmed.split(entrySeparator());
    for (const QString &raw : pieces) {
        const QString piece = raw.trimmed();
        // A separator at the end of the text, or blanks between two separators, leaves an empty
        // piece that must not become a line.
        if (piece.isEmpty())
            continue;
        DryCleaningLineItem line;
        const QRegularExpressionMatch m = entry.match(piece);
        if (m.hasMatch()) {
            line.itemName = m.captured(1).trimmed();
            QString number = m.captured(2);
            // The C locale takes a point as its decimal mark, so the comma has to go first: "Ковёр
            // × 1,5" gives the name "Ковёр" and the number "1,5", read as 1.5.
            number.replace(QLatin1Char(','), QLatin1Char('.'));
            line.quantity = QLocale::c().toDouble(number);
        } else {
            // Without a separator and number at the end, the whole piece is the name.
            line.itemName = piece;
            line.quantity = 1;
        }
        lines.append(std::move(line));
    }
    return lines;
}

QJsonObject DryCleaningLineItem::toPayload() const
{
    QJsonObject out;
    // A line without an id is sent with no "id" key at all, rather than with an empty one; the
    // product id and the category follow the same rule.
    if (id && !id->isEmpty())
        out.insert(QStringLiteral("id"), *id);
    if (productId && !productId->isEmpty())
        out.insert(QStringLiteral("product_id"), *productId);
    out.insert(QStringLiteral("item_name"), itemName.trimmed());
    out.insert(QStringLiteral("quantity"), quantity);
    out.insert(QStringLiteral("price"), price);
    out.insert(QStringLiteral("line_discount_percent"), lineDiscountPercent);
    // Points of 0.005 or less, negative ones included, are written as a plain 0.
    if (bonusPointsUsed > 0.005)
        out.insert(QStringLiteral("bonus_points_used"), bonusPointsUsed);
    else
        out.insert(QStringLiteral("bonus_points_used"), 0);
    // Written as a number because fromMap accepts 1, not true, as the mark of a ready line.
    out.insert(QStringLiteral("is_ready"), isReady ? 1 : 0);
    const QString note = notes.trimmed();
    if (!note.isEmpty())
        out.insert(QStringLiteral("description_text"), note);
    if (!categoryId.isEmpty())
        out.insert(QStringLiteral("category_id"), categoryId);
    return out;
}

QString DryCleaningLineItem::buildItemsText(const QList<DryCleaningLineItem> &lines)
{
    QStringList entries;
    for (const DryCleaningLineItem &line : lines) {
        const QString name = line.itemName.trimmed();
        if (name.isEmpty())
            continue;
        // textForm writes whole numbers without a fraction and others in
        // their shortest exact form with a point, which fromItemsText reads.
        entries.append(line.quantity > 1 ? name + QStringLiteral(" x") + textForm(QJsonValue(line.quantity)) : name);
    }
    return entries.join(QStringLiteral("; "));
}

double DryCleaningLineItem::orderTotal(const QList<DryCleaningLineItem> &lines, bool includeBonus,
                                       const QJsonObject &bonusSettings)
{
    // The rate comes from the settings and is the same for every line, so it is read once before
    // the loop.
    const double rate = DryCleaningOrderCalc::pointsToRuble(bonusSettings);
    double sum = 0;
    for (const DryCleaningLineItem &line : lines) {
        // A line without a name adds nothing, even when it has a price, just as buildItemsText
        // leaves it out of the text.
        if (line.itemName.trimmed().isEmpty())
            continue;
        sum += DryCleaningOrderCalc::lineTotal({
            .quantity = line.quantity,
            .price = line.price,
            .discountPercent = line.lineDiscountPercent,
            .pointsToRuble = rate,
            .bonusPointsUsed = includeBonus ? line.bonusPointsUsed : 0,
        });
    }
    // The line totals are already rounded, but adding them in binary can drift: 0.1 + 0.2 gives
    // slightly more than 0.3, and this rounding removes the excess.
    return roundMoney(sum);
}

// Any one of three signs is enough: the source, a non-blank pickup number, or a phrase in the
// items text. The text is lowered first because the phrases are compared in small letters.
bool isCarpetPickupOrder(const QJsonObject &order)
{
    if (readString(order.value(QStringLiteral("source"))) == QLatin1String("carpet_pickup"))
        return true;
    if (!readString(order.value(QStringLiteral("carpet_pickup_no"))).trimmed().isEmpty())
        return true;
    const QString text = readString(order.value(QStringLiteral("items_text"))).toLower();
    return text.contains(QStringLiteral("забора ковров")) || text.contains(QStringLiteral("с забора"));
}

bool orderPickupStaffFilled(const QJsonObject &order)
{
    if (order.value(QStringLiteral("staff_filled")) == QJsonValue(true))
        return true;
    // The limit lies just under one kopeck: 0.01 counts as priced, a tiny remainder of arithmetic
    // does not.
    if (readDouble(order.value(QStringLiteral("total_amount")), 0) > 0.009)
        return true;
    int named = 0;
    for (const QJsonValue &entry : itemsOf(order)) {
        // An entry that is not a map is passed over here, whereas fromOrderMaps throws for it.
        if (!entry.isObject())
            continue;
        const QJsonObject item = entry.toObject();
        if (readString(item.value(QStringLiteral("item_name"))).trimmed().isEmpty())
            continue;
        ++named;
        if (readDouble(item.value(QStringLiteral("price")), 0) > 0.009)
            return true;
        if (!readString(item.value(QStringLiteral("product_id"))).isEmpty())
            return true;
    }
    // Two named entries are enough even when neither has a price or a product; a single one needs
    // one of those.
    if (named >= 2)
        return true;
    // The last resort is the text, where a semicolon is taken as a sign of several entries, the
    // way buildItemsText joins them.
    return readString(order.value(QStringLiteral("items_text"))).trimmed().contains(QLatin1Char(';'));
}

} // namespace dorlemix

/*
 * Turns snapshot rows into the texts of record cards and status labels. A card function reads
 * fields by key, formats them through shown or shownOr and returns a finished card by value.
 * Status texts go from statusKey through a table lookup. The two tables are the only state and do
 * not change after they are built.
 */
#include "screens/warehouse/warehouse_rows.h"

#include "core/json_values.h"
#include "utils/display_format.h"

namespace dorlemix::warehouse {

namespace {

QString shown(const QJsonObject &row, QLatin1StringView key)
{
    return formatAsReceived(row.value(key));
}

// The placeholder replaces only a value that isAbsent reports; whatever else the row holds goes
// through formatAsReceived.
QString shownOr(const QJsonObject &row, QLatin1StringView key, const QString &placeholder)
{
    const QJsonValue v = row.value(key);
    return isAbsent(v) ? placeholder : formatAsReceived(v);
}

// The first pair with the key wins. A key outside the table comes back unchanged, so a status
// "packed" is shown as "packed" and not hidden.
QString labelFrom(const QList<QPair<QString, QString>> &table, const QString &key)
{
    for (const auto &[k, label] : table)
        if (k == key)
            return label;
    return key;
}

} // namespace

bool isPaid(const QJsonObject &row)
{
    const QJsonValue paid = row.value(QLatin1StringView("paid"));
    return paid.isBool() && paid.toBool();
}

const QList<QPair<QString, QString>> &shipmentStatuses()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("preparation"), QStringLiteral("Подготовка")},
        {QStringLiteral("assembly"), QStringLiteral("Сборка")},
        {QStringLiteral("ready"), QStringLiteral("Готова")},
        {QStringLiteral("shipped"), QStringLiteral("Отгружена")},
        {QStringLiteral("delivered"), QStringLiteral("Доставлена")},
        {QStringLiteral("cancelled"), QStringLiteral("Отменена")},
    };
    return table;
}

// Kept apart from the shipment table although keys repeat: the labels agree with another noun, so
// "ready" is "Готов" here and "Готова" there, and "delivered" is "Выдан" instead of "Доставлена".
const QList<QPair<QString, QString>> &catalogOrderStatuses()
{
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("new"), QStringLiteral("Новый")},
        {QStringLiteral("processing"), QStringLiteral("В обработке")},
        {QStringLiteral("assembly"), QStringLiteral("Сборка")},
        {QStringLiteral("ready"), QStringLiteral("Готов")},
        {QStringLiteral("delivered"), QStringLiteral("Выдан")},
        {QStringLiteral("cancelled"), QStringLiteral("Отменён")},
    };
    return table;
}

QString statusKey(const QJsonObject &row)
{
    return formatAsReceived(row.value(QLatin1StringView("status")));
}

QString shipmentStatusLabel(const QJsonObject &row)
{
    return labelFrom(shipmentStatuses(), statusKey(row));
}

QString catalogOrderStatusLabel(const QJsonObject &row)
{
    return labelFrom(catalogOrderStatuses(), statusKey(row));
}

RecordCard receivingCard(const QJsonObject &order)
{
    RecordCard card;
    const QString supplier = shown(order, QLatin1StringView("supplier_name"));
    const QString typeLabel = shown(order, QLatin1StringView("type_label"));
    // An empty supplier gives way to the type label, which then stands both in the title and in
    // the chip: no supplier, type "Приход" and total "1500" give "Приход · 1500 ₽".
    card.title = (supplier.isEmpty() ? typeLabel : supplier) + QStringLiteral(" · ") +
                 shown(order, QLatin1StringView("total")) + QStringLiteral(" ₽");
    card.subtitle = {shown(order, QLatin1StringView("created_at")),
                     isPaid(order) ? QStringLiteral("Оплачено") : QStringLiteral("Не оплачено")};
    card.trailing = typeLabel;
    card.trailingKind = RecordCard::Trailing::Chip;
    return card;
}

// Document "15" without a client, shipped, with 3 items reads "15 · —" over "Отгружена · 3 поз.";
// an absent quantity counts as 0.
RecordCard shipmentCard(const QJsonObject &shipment)
{
    RecordCard card;
    card.title = shownOr(shipment, QLatin1StringView("doc_no"), QStringLiteral("—")) + QStringLiteral(" · ") +
                 shownOr(shipment, QLatin1StringView("client_name"), QStringLiteral("—"));
    card.subtitle = {shipmentStatusLabel(shipment) + QStringLiteral(" · ") +
                         shownOr(shipment, QLatin1StringView("items_qty"), QStringLiteral("0")) + QStringLiteral(" поз."),
                     shown(shipment, QLatin1StringView("created_at")) +
                         (isPaid(shipment) ? QStringLiteral(" · оплачено") : QString())};
    const QJsonValue amount = shipment.value(QLatin1StringView("amount"));
    // The currency sign is added only together with an amount; without one the trailing fields
    // keep the defaults of RecordCard.
    if (!isAbsent(amount)) {
        card.trailing = formatAsReceived(amount) + QStringLiteral(" ₽");
        card.trailingKind = RecordCard::Trailing::Bold;
    }
    return card;
}

RecordCard catalogOrderCard(const QJsonObject &order)
{
    RecordCard card;
    card.title = shownOr(order, QLatin1StringView("customer_name"), QStringLiteral("—")) + QStringLiteral(" · ") +
                 shown(order, QLatin1StringView("display_no"));
    card.subtitle = {catalogOrderStatusLabel(order) + QStringLiteral(" · ") +
                     shown(order, QLatin1StringView("total_amount")) + QStringLiteral(" ₽")};
    return card;
}

// An entry not picked yet may lack picked_qty and reads as 0: quantity 4 gives "× 4" over
// "Собрано: 0".
RecordCard catalogItemCard(const QJsonObject &item)
{
    RecordCard card;
    card.title = shown(item, QLatin1StringView("product_name")) + QStringLiteral(" × ") +
                 shown(item, QLatin1StringView("quantity"));
    card.subtitle = {QStringLiteral("Собрано: ") + shownOr(item, QLatin1StringView("picked_qty"), QStringLiteral("0"))};
    return card;
}

} // namespace dorlemix::warehouse

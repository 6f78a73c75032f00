#pragma once

#include "widgets/record_card_list.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace dorlemix::warehouse {

// What the warehouse views show of a snapshot row. Values shown unformatted
// are shown as received; a missing one as the empty text unless a
// placeholder is named.

// "paid" is the boolean true; anything else, the text "true" included, is
// unpaid.
bool isPaid(const QJsonObject &row);

// Shipment statuses in the order of the filter chips.
const QList<QPair<QString, QString>> &shipmentStatuses();
const QList<QPair<QString, QString>> &catalogOrderStatuses();
// The label of the row's "status" in the table, else the key itself.
QString shipmentStatusLabel(const QJsonObject &row);
QString catalogOrderStatusLabel(const QJsonObject &row);
// "status" as text; missing is the empty key.
QString statusKey(const QJsonObject &row);

RecordCard receivingCard(const QJsonObject &order);
RecordCard shipmentCard(const QJsonObject &shipment);

// An online-catalog order: title and subtitle lines of its collapsed row.
RecordCard catalogOrderCard(const QJsonObject &order);
// One entry of its "items": "product_name × quantity" over "Собрано: N".
RecordCard catalogItemCard(const QJsonObject &item);

} // namespace dorlemix::warehouse

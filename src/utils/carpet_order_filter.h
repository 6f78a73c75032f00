#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace dorlemix {

// Carpet order lists of this many rows or more are filtered on a worker.
inline constexpr qsizetype CarpetFilterIsolateThreshold = 150;

// The search fields of the carpet orders tab, handed to the worker whole.
struct FilterCarpetOrdersArgs {
    QList<QJsonObject> orders;
    QString query;       // number search as typed
    QString street;      // street search as typed
    QString phoneLast10; // last ten digits of the phone search, used unchanged
    QString deliveryTypeId; // empty for any
};

QList<QJsonObject> filterCarpetOrders(const FilterCarpetOrdersArgs &args);
QCoro::Task<QList<QJsonObject>> filterCarpetOrdersAsync(FilterCarpetOrdersArgs args);

} // namespace dorlemix

#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace dorlemix {

// Long pure computations leave the event loop for a short-lived worker
// thread; short ones stay, since starting a worker costs more than they do.
namespace json_worker {
// JSON texts of this many UTF-16 code units or more are encoded/decoded on a worker.
inline constexpr qsizetype IsolateThreshold = 49'152;
// Carpet order lists of this many rows or more are filtered on a worker.
inline constexpr qsizetype FilterIsolateThreshold = 150;
// How many jobs have run on a worker thread in this process: tests tell
// the two paths apart by it, since a worker may finish at any moment.
int workerJobsRun();
} // namespace json_worker

// Compact JSON text of the map (synchronous; the worker's entry for encoding).
QString encodeJsonMapToString(const QJsonObject &map);

// Decodes JSON text whose top level must be an object (synchronous; the
// worker's entry for decoding). Throws FormatError for text that is not
// JSON and TypeError for JSON that is not an object.
QJsonObject decodeJsonMapFromString(const QString &text);

// Encodes on the calling thread; when the text is long, encodes again on a
// worker and answers the worker's text.
QCoro::Task<QString> encodeJsonMapAsync(QJsonObject map);

// Decodes on a worker from the threshold on, directly below it. A worker's
// failure reaches the caller as the same error.
QCoro::Task<QJsonObject> decodeJsonMapAsync(QString text);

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

namespace detail {
// The digits of the text, at most the last ten.
QString phoneLast10(const QString &text);
} // namespace detail

} // namespace dorlemix

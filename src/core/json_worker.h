#pragma once

#include "core/job_threads.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>

namespace dorlemix {

// Long pure computations leave the event loop for a short-lived worker
// thread; short ones stay, since starting a worker costs more than they do.
namespace json_worker {
// JSON texts of this many UTF-16 code units or more are encoded/decoded on a worker.
inline constexpr qsizetype IsolateThreshold = 49'152;
// How many jobs have run on a worker thread in this process: tests tell
// the two paths apart by it, since a worker may finish at any moment.
int workerJobsRun();

namespace detail {
void countWorkerJob();
} // namespace detail

// Runs a pure job on a worker thread (counted in workerJobsRun) and gives
// its result, or its exception, to the awaiting coroutine.
template <typename Job>
auto runOnWorker(Job job)
{
    return JobThreads::workers().run([job = std::move(job)] {
        detail::countWorkerJob();
        return job();
    });
}
} // namespace json_worker

// Compact JSON text of the map (synchronous; the worker's entry for encoding).
QString encodeJsonMapToString(const QJsonObject &map);

// Decodes JSON text whose top level must be an object (synchronous; the
// worker's entry for decoding). Throws FormatError for text that is not
// JSON and TypeError for JSON that is not an object.
QJsonObject decodeJsonMapFromString(const QString &text);

// The same as UTF-8 bytes, which is what the JSON writer makes and the
// storage keeps: no conversion to UTF-16 and back.
QByteArray encodeJsonMapToUtf8(const QJsonObject &map);
QJsonObject decodeJsonMapFromUtf8(const QByteArray &utf8);

// The length of the map's compact JSON text in UTF-16 code units, counted
// without writing the text; the count stops early once it reaches `limit`
// (the answer is then at least `limit`). Exact for what the JSON writer
// makes of texts, integers, booleans and null; numbers with a fraction are
// counted as the writer formats them.
qsizetype jsonLengthAtLeast(const QJsonObject &map, qsizetype limit);

// The compact JSON text of the map as pieces whose concatenation is
// encodeJsonMapToUtf8(map): the long lists are cut into runs written
// through `parallel` (runs body(0) ... body(count - 1) in any order, on any
// threads, and returns when all have run).
QByteArrayList encodeJsonMapPieces(const QJsonObject &map,
                                   const std::function<void(std::size_t, const std::function<void(std::size_t)> &)> &parallel);

// Encodes once: on workers when the text will be long (counted as above),
// on the calling thread otherwise.
QCoro::Task<QString> encodeJsonMapAsync(QJsonObject map);
QCoro::Task<QByteArray> encodeJsonMapToUtf8Async(QJsonObject map);

// Decodes on a worker from the threshold on, directly below it. A worker's
// failure reaches the caller as the same error.
QCoro::Task<QJsonObject> decodeJsonMapAsync(QString text);
// The same from UTF-8 bytes (the threshold counts bytes): the text is parsed
// as it came, without a conversion on the calling thread.
QCoro::Task<QJsonObject> decodeJsonUtf8Async(QByteArray utf8);

} // namespace dorlemix

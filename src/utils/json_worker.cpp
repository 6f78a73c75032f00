/*
 * Encodes and decodes JSON objects and filters carpet orders, moving large inputs off the calling
 * thread. Each async function compares its input with a threshold: below it the synchronous
 * function runs inline, otherwise runOnWorker queues that same function and awaitWorker waits for
 * it and unwraps its error. Both paths therefore give the same result, and jobsRun is the only
 * state they share.
 */
#include "utils/json_worker.h"

#include "core/errors.h"
#include "utils/json_values.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace dorlemix {

namespace {

// Relaxed order is enough because the counter guards no other data.
std::atomic<int> jobsRun{0};

// The job runs on a worker thread of the pool; the count says it did.
template <typename Job>
auto runOnWorker(Job job)
{
    // The job is moved into the closure, so it owns its input for as long as the worker runs.
    // Counting comes first, so a job that throws is counted too.
    return QtConcurrent::run([job = std::move(job)] {
        jobsRun.fetch_add(1, std::memory_order_relaxed);
        return job();
    });
}

// QtConcurrent wraps anything that is not a QException; callers must see
// the error the work itself raised.
template <typename T>
QCoro::Task<T> awaitWorker(QFuture<T> future)
{
    try {
        T result = co_await future;
        co_return result;
    } catch (const QUnhandledException &wrapped) {
        // Rethrowing the stored exception lets a caller catch FormatError or TypeError as it would
        // from the inline path. A wrapper holding none is passed on as it is.
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}

} // namespace

int json_worker::workerJobsRun()
{
    return jobsRun.load(std::memory_order_relaxed);
}

QString encodeJsonMapToString(const QJsonObject &map)
{
    return QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
}

QJsonObject decodeJsonMapFromString(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // The offset counts UTF-8 bytes, not QString positions: a Cyrillic letter before the error
    // adds two.
    if (error.error != QJsonParseError::NoError)
        throw FormatError(error.errorString() + QStringLiteral(" (at offset %1)").arg(error.offset));
    // A valid array at the top level gets this far, and is refused with a different error type
    // from malformed text.
    if (!doc.isObject())
        throw TypeError(QStringLiteral("the JSON value is not an object"));
    return doc.object();
}

QCoro::Task<QString> encodeJsonMapAsync(QJsonObject map)
{
    // The text's length is known only after encoding, so the map is encoded here to choose the
    // path.
    QString first = encodeJsonMapToString(map);
    if (first.size() < json_worker::IsolateThreshold)
        co_return first;
    // Frees the long first text before the worker builds its own copy.
    first.clear();
    auto future = runOnWorker([map = std::move(map)] { return encodeJsonMapToString(map); });
    auto task = awaitWorker(std::move(future));
    QString text = co_await task;
    co_return text;
}

QCoro::Task<QJsonObject> decodeJsonMapAsync(QString text)
{
    // Here the input's length decides, so nothing is parsed twice. A text of exactly the threshold
    // goes to the worker.
    if (text.size() < json_worker::IsolateThreshold)
        co_return decodeJsonMapFromString(text);
    auto future = runOnWorker([text = std::move(text)] { return decodeJsonMapFromString(text); });
    auto task = awaitWorker(std::move(future));
    QJsonObject map = co_await task;
    co_return map;
}

namespace detail {

QString phoneLast10(const QString &text)
{
    // Only ASCII digits count. Keeping the last ten drops a leading country or trunk digit: "+7
    // 900 123-45-67" and "8 900 123-45-67" both give 9001234567. Shorter numbers come back whole.
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    return digits.size() > 10 ? digits.right(10) : digits;
}

} // namespace detail

namespace {

QString fieldText(const QJsonObject &row, QLatin1String key)
{
    const QJsonValue v = row.value(key);
    // Missing and null fields read as empty text, so such a row fails whichever search is set on
    // that field.
    if (v.isUndefined() || v.isNull())
        return {};
    return textForm(v);
}

} // namespace

QList<QJsonObject> filterCarpetOrders(const FilterCarpetOrdersArgs &args)
{
    const QString numberSearch = args.query.trimmed().toLower();
    const QString streetSearch = args.street.trimmed().toLower();
    const QString &phoneSearch = args.phoneLast10;
    const QString &deliveryType = args.deliveryTypeId;

    QList<QJsonObject> out;
    for (const QJsonObject &row : args.orders) {
        // Ids are compared as text, exactly and with case, unlike the searches below.
        if (!deliveryType.isEmpty() && fieldText(row, QLatin1String("delivery_type_id")) != deliveryType)
            continue;
        if (!numberSearch.isEmpty()) {
            // One search covers all three numbers, and a match in any part of one is enough.
            const QString joined = fieldText(row, QLatin1String("display_no")) + u' '
                + fieldText(row, QLatin1String("external_no")) + u' ' + fieldText(row, QLatin1String("seq"));
            if (!joined.toLower().contains(numberSearch))
                continue;
        }
        if (!streetSearch.isEmpty() && !fieldText(row, QLatin1String("street")).toLower().contains(streetSearch))
            continue;
        // Stored phones are reduced to ten digits in the same way as the search, so punctuation
        // and prefix do not matter.
        if (phoneSearch.size() >= 10) {
            const bool match = detail::phoneLast10(fieldText(row, QLatin1String("phone"))) == phoneSearch
                || detail::phoneLast10(fieldText(row, QLatin1String("phone2"))) == phoneSearch;
            if (!match)
                continue;
        }
        out.append(row); // QJsonObject copies on write: the caller's row never changes with ours
    }
    return out;
}

QCoro::Task<QList<QJsonObject>> filterCarpetOrdersAsync(FilterCarpetOrdersArgs args)
{
    // A list of 149 rows is filtered inline, one of 150 on the worker.
    if (args.orders.size() < json_worker::FilterIsolateThreshold)
        co_return filterCarpetOrders(args);
    auto future = runOnWorker([args = std::move(args)] { return filterCarpetOrders(args); });
    auto task = awaitWorker(std::move(future));
    QList<QJsonObject> rows = co_await task;
    co_return rows;
}

} // namespace dorlemix

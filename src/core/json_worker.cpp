/*
 * Turns JSON maps into compact text or UTF-8 bytes and back, moving long work to a worker thread.
 * The async encoders first count the text's length without writing it, the async decoders look at
 * the size of their input; below the threshold both finish on the calling thread. Long byte
 * encoding has two phases: a plan lays the text out as ordered pieces, then the long lists among
 * them are written in parallel and joined in that order. All decoders share one parser, so both
 * paths raise the same errors.
 */
#include "core/json_worker.h"

#include "core/errors.h"
#include "core/job_threads.h"
#include "core/json_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace dorlemix {

namespace {

// Relaxed order is enough: this is a bare count, and no other data is published through it.
std::atomic<int> jobsRun{0};

QJsonObject decodeObject(const QByteArray &utf8)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(error.errorString() + QStringLiteral(" (at offset %1)").arg(error.offset));
    // Valid JSON with another top level, such as [1], passes the parser and is refused only here.
    if (!doc.isObject())
        throw TypeError(QStringLiteral("the JSON value is not an object"));
    return doc.object();
}

// UTF-16 units of a text as the JSON writer puts it between its quotes:
// quote, backslash and control characters take an escape.
qsizetype escapedLength(const QString &text)
{
    qsizetype n = text.size();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            n += 1;
        else if (u < 0x20)
            n += (u == u'\b' || u == u'\f' || u == u'\n' || u == u'\r' || u == u'\t') ? 1 : 5;
    }
    return n + 2;
}

qsizetype numberLength(const QJsonValue &value)
{
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return 4; // written as null
    // toInteger() gives 0 for a value with a fraction, so 0.5 fails the comparison and is measured
    // as a double, while 12 is measured as two digits.
    const qint64 i = value.toInteger();
    if (static_cast<double>(i) == d)
        return QByteArray::number(i).size();
    return QByteArray::number(d, 'g', QLocale::FloatingPointShortest).size();
}

void addLength(const QJsonValue &value, qsizetype limit, qsizetype &total);

void addObjectLength(const QJsonObject &object, qsizetype limit, qsizetype &total)
{
    // For {"a":1,"b":2} this adds 3, then each entry adds 3 + 1 + 1, which makes 13.
    total += 2 + (object.isEmpty() ? 0 : object.size() - 1); // braces and commas
    for (auto it = object.begin(); it != object.end() && total < limit; ++it) {
        total += escapedLength(it.key()) + 1; // and the colon
        addLength(it.value(), limit, total);
    }
}

// Nested levels add to the same total, so once an inner value brings it to the limit, the loops of
// the enclosing lists and objects stop as well.
void addLength(const QJsonValue &value, qsizetype limit, qsizetype &total)
{
    switch (value.type()) {
    case QJsonValue::Null: total += 4; break;
    case QJsonValue::Bool: total += value.toBool() ? 4 : 5; break;
    case QJsonValue::Double: total += numberLength(value); break;
    case QJsonValue::String: total += escapedLength(value.toString()); break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        // Commas are counted before the elements: a list of 100,000 adds 100,001 at once and can
        // reach the limit without one element being read.
        total += 2 + (array.isEmpty() ? 0 : array.size() - 1);
        for (qsizetype i = 0; i < array.size() && total < limit; ++i)
            addLength(array.at(i), limit, total);
        break;
    }
    case QJsonValue::Object: addObjectLength(value.toObject(), limit, total); break;
    case QJsonValue::Undefined: break;
    }
}

// The compact text of one value, as the JSON writer puts it inside a list.
QByteArray valueText(const QJsonValue &value)
{
    // QJsonDocument takes only an object or a list at the top, so the value is wrapped in a list
    // and the two brackets are cut off again.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Lists longer than this are written in runs of this many elements.
constexpr qsizetype RunLength = 2048;

// A piece of the text: bytes as they are, or a run of a list to write.
struct Piece {
    QByteArray bytes;
    QJsonArray run;
    bool isRun = false;
};

void planValue(const QJsonValue &value, std::vector<Piece> &pieces, int depth);

void planObject(const QJsonObject &object, std::vector<Piece> &pieces, int depth)
{
    pieces.push_back(Piece{"{", {}, false});
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QByteArray head = first ? QByteArray() : QByteArray(",");
        head += valueText(it.key());
        head += ':';
        pieces.push_back(Piece{head, {}, false});
        planValue(it.value(), pieces, depth + 1);
        first = false;
    }
    pieces.push_back(Piece{"}", {}, false});
}

void planValue(const QJsonValue &value, std::vector<Piece> &pieces, int depth)
{
    // The snapshot's big lists sit a few levels down ({"modules": {module:
    // {collection: [rows]}}}); deeper values are written whole.
    if (depth < 4 && value.isObject()) {
        planObject(value.toObject(), pieces, depth);
        return;
    }
    // Values of the top map have depth 1, which puts a collection's list at depth 3, the last one
    // still cut. With 5000 rows it gives runs of 2048, 2048 and 904.
    if (depth < 4 && value.isArray() && value.toArray().size() > RunLength) {
        const QJsonArray list = value.toArray();
        pieces.push_back(Piece{"[", {}, false});
        for (qsizetype begin = 0; begin < list.size(); begin += RunLength) {
            if (begin > 0)
                pieces.push_back(Piece{",", {}, false});
            QJsonArray run;
            for (qsizetype i = begin; i < std::min(list.size(), begin + RunLength); ++i)
                run.append(list.at(i));
            pieces.push_back(Piece{{}, run, true});
        }
        pieces.push_back(Piece{"]", {}, false});
        return;
    }
    pieces.push_back(Piece{valueText(value), {}, false});
}

} // namespace

int json_worker::workerJobsRun()
{
    return jobsRun.load(std::memory_order_relaxed);
}

void json_worker::detail::countWorkerJob()
{
    jobsRun.fetch_add(1, std::memory_order_relaxed);
}

QByteArrayList encodeJsonMapPieces(const QJsonObject &map,
                                   const std::function<void(std::size_t, const std::function<void(std::size_t)> &)> &parallel)
{
    std::vector<Piece> pieces;
    planObject(map, pieces, 0);
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].isRun)
            runs.push_back(i);
    // Bodies need no lock: the vector no longer grows, and each k names a different piece. They
    // refer to locals of this function, so none may still run once parallel returns.
    parallel(runs.size(), [&](std::size_t k) {
        Piece &piece = pieces[runs[k]];
        const QByteArray wrapped = QJsonDocument(piece.run).toJson(QJsonDocument::Compact);
        piece.bytes = wrapped.mid(1, wrapped.size() - 2);
        piece.run = QJsonArray();
    });
    // Neighbouring literal pieces are joined: fewer, larger pieces.
    QByteArrayList out;
    for (Piece &piece : pieces) {
        // A run starts a new piece, while a literal joins the previous one, even a written run, as
        // long as that is under 4096 bytes.
        if (!piece.isRun && !out.isEmpty() && out.back().size() < 4096)
            out.back() += piece.bytes;
        else
            out.append(std::move(piece.bytes));
    }
    return out;
}

QByteArray encodeJsonMapToUtf8(const QJsonObject &map)
{
    return QJsonDocument(map).toJson(QJsonDocument::Compact);
}

QJsonObject decodeJsonMapFromUtf8(const QByteArray &utf8)
{
    return decodeObject(utf8);
}

QString encodeJsonMapToString(const QJsonObject &map)
{
    return QString::fromUtf8(encodeJsonMapToUtf8(map));
}

QJsonObject decodeJsonMapFromString(const QString &text)
{
    // The offset in a FormatError therefore counts UTF-8 bytes, not the characters of the text.
    return decodeObject(text.toUtf8());
}

qsizetype jsonLengthAtLeast(const QJsonObject &map, qsizetype limit)
{
    qsizetype total = 0;
    addObjectLength(map, limit, total);
    return total;
}

QCoro::Task<QString> encodeJsonMapAsync(QJsonObject map)
{
    if (jsonLengthAtLeast(map, json_worker::IsolateThreshold) < json_worker::IsolateThreshold)
        co_return encodeJsonMapToString(map);
    auto task = json_worker::runOnWorker([map = std::move(map)] { return encodeJsonMapToString(map); });
    QString text = co_await task;
    co_return text;
}

QCoro::Task<QByteArray> encodeJsonMapToUtf8Async(QJsonObject map)
{
    if (jsonLengthAtLeast(map, json_worker::IsolateThreshold) < json_worker::IsolateThreshold)
        co_return encodeJsonMapToUtf8(map);
    auto task = json_worker::runOnWorker([map = std::move(map)] {
        JobThreads &pool = JobThreads::workers();
        return encodeJsonMapPieces(map, [&pool](std::size_t n, const std::function<void(std::size_t)> &body) {
                   pool.parallelFor(n, body);
               }).join();
    });
    QByteArray text = co_await task;
    co_return text;
}

QCoro::Task<QJsonObject> decodeJsonMapAsync(QString text)
{
    if (text.size() < json_worker::IsolateThreshold)
        co_return decodeJsonMapFromString(text);
    auto task = json_worker::runOnWorker([text = std::move(text)] { return decodeJsonMapFromString(text); });
    QJsonObject map = co_await task;
    co_return map;
}

QCoro::Task<QJsonObject> decodeJsonUtf8Async(QByteArray utf8)
{
    // Bytes are compared here, so Cyrillic text goes to a worker at about half the characters
    // decodeJsonMapAsync needs.
    if (utf8.size() < json_worker::IsolateThreshold)
        co_return decodeObject(utf8);
    auto task = json_worker::runOnWorker([utf8 = std::move(utf8)] { return decodeObject(utf8); });
    QJsonObject map = co_await task;
    co_return map;
}

} // namespace dorlemix

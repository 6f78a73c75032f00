// Snapshot JSON through the background worker path beside Qt's own parse
// and write of the same text on the calling thread, taking turns (the goal:
// the worker path within 1.3 times of those), with simdjson's parse as a
// reference, a warm parser and a fresh one. Results are freed outside the
// timed region.

#include "bench_support.h"
#include "core/json_worker.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#ifdef DORLEMIX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace dorlemix;
using dorlemix::bench::runToEnd;

namespace {

// The builders pick with i % 5 here and i % 4 below, so the lengths of these arrays and the
// divisors must change together.
const QString streets[] = {QStringLiteral("ул. Ленина"), QStringLiteral("пр. Мира"), QStringLiteral("ул. Садовая"),
                           QStringLiteral("ул. Гагарина"), QStringLiteral("пер. Лесной")};
const QString statuses[] = {QStringLiteral("Принят"), QStringLiteral("В работе"), QStringLiteral("Готов"),
                            QStringLiteral("Доставлен")};

// Everything follows from i, so each run parses the same text. For i = 7 the size is 3×6, the sku
// KV-000007, the price 1997.5 and the quantity 7.
QJsonObject product(int i)
{
    return {{"id", i}, {"name", QStringLiteral("Ковёр шерстяной %1×%2 «Восток» №%3").arg(2 + i % 3).arg(3 + i % 4).arg(i)},
            {"sku", QStringLiteral("KV-%1").arg(i, 6, 10, QLatin1Char('0'))}, {"price", 1990.5 + i % 500},
            {"quantity", i % 37}, {"category", QStringLiteral("Ковры и ковровые покрытия")},
            {"description", QStringLiteral("Плотный ворс, ручная стирка, сушка в камере. Партия %1.").arg(i % 90)},
            {"updated_at", "2026-01-01T12:00:00.000"}};
}

QJsonObject order(int i)
{
    // Two nested items, priced 350 and 700, so that the text has depth as well as length.
    QJsonArray items;
    for (int k = 0; k < 2; ++k)
        items.append(QJsonObject{{"name", QStringLiteral("Чистка ковра %1 м²").arg(4 + k)}, {"qty", 1 + k},
                                 {"price", 350 * (k + 1)}});
    return {{"id", 100000 + i}, {"display_no", QStringLiteral("К-%1").arg(i)}, {"external_no", QString::number(5000 + i)},
            {"seq", i}, {"street", streets[i % 5]}, {"house", QString::number(i % 120)},
            {"phone", QStringLiteral("+7 (9%1) 555-%2-%3").arg(i % 100, 2, 10, QLatin1Char('0')).arg(i % 90 + 10).arg(i % 80 + 10)},
            {"status", statuses[i % 4]}, {"comment", QStringLiteral("Позвонить за час, домофон не работает")},
            {"total", 1050.0 + i % 300}, {"items", items}, {"pending_offline", false}};
}

// The balance climbs in steps of 10.5 and starts over after 50 rows; row 7 gets 73.5.
QJsonObject client(int i)
{
    return {{"id", 200000 + i}, {"name", QStringLiteral("Иванова Мария Петровна %1").arg(i)},
            {"phone", QStringLiteral("7912%1").arg(i, 7, 10, QLatin1Char('0'))},
            {"card_number", QString::number(4000000 + i)}, {"bonus_balance", (i % 50) * 10.5}};
}

// A snapshot of realistic rows whose compact JSON is about `megabytes` MB.
QJsonObject snapshotOf(int megabytes)
{
    // The compact UTF-8 size of one row of each kind, plus a comma for each. Row 1 stands for all,
    // so the result is only near the size asked for: later rows carry longer numbers, and the
    // outer objects are not counted.
    const qsizetype perTriple = QJsonDocument(product(1)).toJson(QJsonDocument::Compact).size()
        + QJsonDocument(order(1)).toJson(QJsonDocument::Compact).size()
        + QJsonDocument(client(1)).toJson(QJsonDocument::Compact).size() + 3;
    // Rounds down. If a triple took 1,000 bytes, 1 MB would give 1,048 rows in each of the three
    // lists.
    const int rows = int(qsizetype(megabytes) * 1024 * 1024 / perTriple);
    QJsonArray products, orders, clients;
    for (int i = 0; i < rows; ++i) {
        products.append(product(i));
        orders.append(order(i));
        clients.append(client(i));
    }
    return {{"ok", true}, {"server_time", "2026-01-01T12:00:00"},
            {"modules", QJsonObject{{"core", QJsonObject{{"products", products}, {"clients", clients}}},
                                    {"crm_carpet", QJsonObject{{"orders", orders}}}}}};
}

// One snapshot in the forms the benchmarks need: the object to encode, UTF-8 for the worker and
// Qt, UTF-16 text for the conversion path, and a std::string for simdjson and for the byte count.
struct Fixture {
    QJsonObject map;
    QByteArray utf8;
    QString text;
    std::string bytes;
};

const Fixture &fixture(int megabytes)
{
    // Each size is built once and kept to the end of the process. Nodes of a std::map do not move,
    // so a reference handed out stays valid when another size is added.
    static std::map<int, Fixture> cache;
    auto it = cache.find(megabytes);
    if (it == cache.end()) {
        Fixture f;
        f.map = snapshotOf(megabytes);
        // The text and the bytes below are both made from this one encoding, so all parsers read
        // the same JSON.
        f.utf8 = encodeJsonMapToUtf8(f.map);
        f.text = QString::fromUtf8(f.utf8);
        f.bytes = f.utf8.toStdString();
        it = cache.emplace(megabytes, std::move(f)).first;
    }
    return it->second;
}


// Mean milliseconds per iteration of each run, by name ("qt_parse/10").
std::map<std::string, double> &measured()
{
    // Shared by all benchmarks here: they store their means in it and noteRatio reads them back,
    // also those of benchmarks that ran earlier.
    static std::map<std::string, double> times;
    return times;
}

std::string nameOf(const char *what, int megabytes)
{
    return std::string(what) + "/" + std::to_string(megabytes);
}

// Times each iteration's work alone: the result is handed out of the work
// and dropped after the clock has stopped.
template <typename Work>
double timedOnce(Work &work)
{
    QElapsedTimer t;
    t.start();
    auto result = work();
    // Taken while the result is still alive; it is destroyed on return, so freeing a large
    // document is never part of the time.
    const double ms = double(t.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(result);
    return ms;
}

// The path measured and Qt's own work on this thread, taking turns in every
// iteration (after one untimed round of each), so neither runs on memory or
// caches the other left warm more often. The path's time is the iteration
// time; both means are kept for the ratio.
template <typename Path, typename Reference>
void againstReference(benchmark::State &state, const char *what, const char *reference, Path path, Reference qt)
{
    const int mb = int(state.range(0));
    // The untimed round of each: both times are dropped, and first-use costs stay out of the
    // means.
    timedOnce(qt);
    timedOnce(path);
    double pathMs = 0, referenceMs = 0;
    for (auto _ : state) {
        referenceMs += timedOnce(qt);
        const double ms = timedOnce(path);
        pathMs += ms;
        // Only the path's time is reported, in seconds. The reference's turn in the same iteration
        // goes into its own sum.
        state.SetIterationTime(ms / 1000.0);
    }
    // Counts the UTF-8 length for every path, the UTF-16 one too, so that throughput can be
    // compared between them.
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(fixture(mb).bytes.size()));
    measured()[nameOf(what, mb)] = pathMs / double(state.iterations());
    measured()[nameOf(reference, mb)] = referenceMs / double(state.iterations());
    state.counters[std::string(reference) + "_ms"] = referenceMs / double(state.iterations());
}

// For work without a partner: one untimed round, then the mean is stored for a later ratio.
template <typename Work>
void timed(benchmark::State &state, const char *what, Work work)
{
    const int mb = int(state.range(0));
    timedOnce(work);
    double totalMs = 0;
    for (auto _ : state) {
        const double ms = timedOnce(work);
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
    }
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(fixture(mb).bytes.size()));
    measured()[nameOf(what, mb)] = totalMs / double(state.iterations());
}

void noteRatio(const char *what, const char *reference, int mb, const char *goal)
{
    const auto a = measured().find(nameOf(what, mb));
    const auto b = measured().find(nameOf(reference, mb));
    // A benchmark left out by a filter has no mean, and then no line is noted. This also keeps a
    // zero from being the divisor.
    if (a == measured().end() || b == measured().end() || b->second <= 0)
        return;
    char line[200];
    // Below 1 means the first name was faster: 12 ms against 10 ms prints 1.20. snprintf cuts a
    // line that would not fit the buffer.
    std::snprintf(line, sizeof line, "JSON %2d MB: %s / %s = %.2f (%s)", mb, what, reference, a->second / b->second, goal);
    bench::noteGoal(line);
}

void BM_DecodeWorker(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    // The time runs from the call until the result is back on this thread, so the event loop turns
    // in between are part of it.
    auto worker = [&] { return runToEnd(decodeJsonUtf8Async(f.utf8)); };
    auto qt = [&] { return QJsonDocument::fromJson(f.utf8).object(); };
    againstReference(state, "worker_decode", "qt_parse", worker, qt);
    noteRatio("worker_decode", "qt_parse", int(state.range(0)), "goal <= 1.3");
}

void BM_DecodeWorkerFromText(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    auto worker = [&] { return runToEnd(decodeJsonMapAsync(f.text)); };
    auto qt = [&] { return QJsonDocument::fromJson(f.utf8).object(); };
    // The underscore at the end keeps this mean apart from the "qt_parse" of BM_DecodeWorker. With
    // the same name, the 10 MB figure would be overwritten, and BM_SimdjsonWarmParser would later
    // divide the wrong one.
    againstReference(state, "worker_decode_text", "qt_parse_", worker, qt);
    noteRatio("worker_decode_text", "qt_parse_", int(state.range(0)), "reference: a UTF-16 text is converted first");
}

void BM_EncodeWorker(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    auto worker = [&] { return runToEnd(encodeJsonMapToUtf8Async(f.map)); };
    auto qt = [&] { return QJsonDocument(f.map).toJson(QJsonDocument::Compact); };
    againstReference(state, "worker_encode", "qt_write", worker, qt);
    noteRatio("worker_encode", "qt_write", int(state.range(0)), "goal <= 1.3");
}

#ifdef DORLEMIX_HAVE_SIMDJSON
void BM_SimdjsonWarmParser(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    // simdjson reads a little past the end of its input and needs padding there. This copy is made
    // once, outside the timed work.
    const simdjson::padded_string padded(f.bytes);
    // Kept across iterations, so after the untimed round its buffers are already allocated; that
    // is what makes it warm.
    simdjson::dom::parser parser;
    timed(state, "simdjson_warm", [&] {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS)
            state.SkipWithError("simdjson parse failed");
        // Only a handle into the parser's own document, valid until the next parse, so dropping it
        // frees nothing large.
        return doc;
    });
    // The other way round from the worker's ratios: here Qt is on top, so 3.00 means simdjson took
    // a third of Qt's time.
    noteRatio("qt_parse", "simdjson_warm", int(state.range(0)), "reference");
}

void BM_SimdjsonFreshParser(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    const simdjson::padded_string padded(f.bytes);
    timed(state, "simdjson_fresh", [&] {
        // A new parser every time, so allocating its buffers is part of the measured work.
        auto parser = std::make_unique<simdjson::dom::parser>();
        simdjson::dom::element doc;
        if (parser->parse(padded).get(doc) != simdjson::SUCCESS)
            state.SkipWithError("simdjson parse failed");
        return parser; // freed with its document after the clock stopped
    });
    noteRatio("worker_decode", "simdjson_fresh", int(state.range(0)), "reference");
}
#endif

// More than one iteration at every size; the largest runs fewest.
void sizes(benchmark::internal::Benchmark *b)
{
    // Manual time makes the table show what SetIterationTime was given, which leaves out the
    // reference's turns and the freeing of results.
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

// Benchmarks run in the order registered, and the simdjson ratios need the means stored by these,
// so they must stay first. The fixed iteration count also means one call per size, and so one goal
// line; without it the library would call the function again while looking for a count.
BENCHMARK(BM_DecodeWorker)->Apply(sizes)->Arg(1)->Iterations(30);
BENCHMARK(BM_DecodeWorker)->Apply(sizes)->Arg(10)->Iterations(8);
BENCHMARK(BM_DecodeWorker)->Apply(sizes)->Arg(50)->Iterations(3);
BENCHMARK(BM_DecodeWorkerFromText)->Apply(sizes)->Arg(10)->Iterations(8);
BENCHMARK(BM_EncodeWorker)->Apply(sizes)->Arg(1)->Iterations(30);
BENCHMARK(BM_EncodeWorker)->Apply(sizes)->Arg(10)->Iterations(8);
BENCHMARK(BM_EncodeWorker)->Apply(sizes)->Arg(50)->Iterations(3);
#ifdef DORLEMIX_HAVE_SIMDJSON
// The sizes match those of BM_DecodeWorker, since noteRatio finds a partner only under the same
// size.
BENCHMARK(BM_SimdjsonWarmParser)->Apply(sizes)->Arg(1)->Iterations(30);
BENCHMARK(BM_SimdjsonWarmParser)->Apply(sizes)->Arg(10)->Iterations(8);
BENCHMARK(BM_SimdjsonWarmParser)->Apply(sizes)->Arg(50)->Iterations(3);
BENCHMARK(BM_SimdjsonFreshParser)->Apply(sizes)->Arg(1)->Iterations(30);
BENCHMARK(BM_SimdjsonFreshParser)->Apply(sizes)->Arg(10)->Iterations(8);
BENCHMARK(BM_SimdjsonFreshParser)->Apply(sizes)->Arg(50)->Iterations(3);
#endif

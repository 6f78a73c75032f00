// Snapshot JSON through the background worker path, beside a simdjson parse
// of the same bytes as the reference. The printed ratios set the next goal.

#include "utils/json_worker.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#ifdef DORLEMIX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace dorlemix;

namespace {

// Drives a task to completion on this thread's event loop.
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> *out, QEventLoop *loop, bool *done)
{
    out->emplace(co_await task);
    *done = true;
    loop->quit();
}

template <typename T>
T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    bool done = false;
    auto driver = drive<T>(std::move(task), &out, &loop, &done);
    if (!done)
        loop.exec();
    return std::move(*out);
}

const QString streets[] = {QStringLiteral("ул. Ленина"), QStringLiteral("пр. Мира"), QStringLiteral("ул. Садовая"),
                           QStringLiteral("ул. Гагарина"), QStringLiteral("пер. Лесной")};
const QString statuses[] = {QStringLiteral("Принят"), QStringLiteral("В работе"), QStringLiteral("Готов"),
                            QStringLiteral("Доставлен")};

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

QJsonObject client(int i)
{
    return {{"id", 200000 + i}, {"name", QStringLiteral("Иванова Мария Петровна %1").arg(i)},
            {"phone", QStringLiteral("7912%1").arg(i, 7, 10, QLatin1Char('0'))},
            {"card_number", QString::number(4000000 + i)}, {"bonus_balance", (i % 50) * 10.5}};
}

// A snapshot of realistic rows whose compact JSON is about `megabytes` MB.
QJsonObject snapshotOf(int megabytes)
{
    const qsizetype perTriple = QJsonDocument(product(1)).toJson(QJsonDocument::Compact).size()
        + QJsonDocument(order(1)).toJson(QJsonDocument::Compact).size()
        + QJsonDocument(client(1)).toJson(QJsonDocument::Compact).size() + 3;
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

struct Fixture {
    QJsonObject map;
    QString text;
    std::string bytes;
};

const Fixture &fixture(int megabytes)
{
    static std::map<int, Fixture> cache;
    auto it = cache.find(megabytes);
    if (it == cache.end()) {
        Fixture f;
        f.map = snapshotOf(megabytes);
        f.text = encodeJsonMapToString(f.map);
        f.bytes = f.text.toStdString();
        it = cache.emplace(megabytes, std::move(f)).first;
    }
    return it->second;
}

void BM_DecodeWorker(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QJsonObject map = runToEnd(decodeJsonMapAsync(f.text));
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(f.bytes.size()));
}

void BM_EncodeWorker(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QString text = runToEnd(encodeJsonMapAsync(f.map));
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(f.bytes.size()));
}

#ifdef DORLEMIX_HAVE_SIMDJSON
void BM_SimdjsonParse(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    const simdjson::padded_string padded(f.bytes);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson parse failed");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(f.bytes.size()));
}
BENCHMARK(BM_SimdjsonParse)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_DecodeWorker)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeWorker)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the console output and remembers each run's time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs)
            if (!r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    // The list benchmarks paint widgets; no display is needed for that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef DORLEMIX_HAVE_SIMDJSON
    std::printf("\nWorker path against simdjson DOM parse of the same bytes (times slower):\n");
    for (int mb : {1, 10, 50}) {
        const std::string arg = std::string("/").append(std::to_string(mb)).append("/real_time");
        const auto ref = reporter.times.find(std::string("BM_SimdjsonParse").append(arg));
        if (ref == reporter.times.end() || ref->second <= 0)
            continue;
        for (const char *name : {"BM_DecodeWorker", "BM_EncodeWorker"}) {
            const auto it = reporter.times.find(std::string(name).append(arg));
            if (it != reporter.times.end())
                std::printf("  %-16s %2d MB: %6.1fx\n", name, mb, it->second / ref->second);
        }
    }
#else
    std::printf("\nsimdjson not found: no reference ratios.\n");
#endif
    benchmark::Shutdown();
    return 0;
}

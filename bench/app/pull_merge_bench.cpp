// A pull of 50,000 rows into a snapshot of the same size with 500 queued
// operations: the merge, the longest stretch the event loop stood still,
// the records-index write, beside decoding the same reply alone. The ratios
// to the decode are printed as counters.

#include "data/local/local_database.h"
#include "data/local/pull_merge.h"
#include "data/models/local_record.h"
#include "utils/json_worker.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

using namespace dorlemix;

namespace {

template <typename T>
QCoro::Task<void> driveTo(QCoro::Task<T> task, std::optional<T> *out, QEventLoop *loop, bool *done)
{
    out->emplace(co_await task);
    *done = true;
    loop->quit();
}

QCoro::Task<void> driveVoid(QCoro::Task<void> task, QEventLoop *loop, bool *done)
{
    co_await task;
    *done = true;
    loop->quit();
}

template <typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    bool done = false;
    auto driver = driveTo<T>(std::move(task), &out, &loop, &done);
    if (!done)
        loop.exec();
    return std::move(*out);
}

void finishVoid(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    auto driver = driveVoid(std::move(task), &loop, &done);
    if (!done)
        loop.exec();
}

QString stamp(int day, int second)
{
    return QStringLiteral("2026-01-%1T10:%2:%3.250")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject productRow(int i, int day)
{
    return {{"id", i}, {"name", QStringLiteral("Ковёр шерстяной №%1").arg(i)}, {"sku", QStringLiteral("KV-%1").arg(i)},
            {"price", 1990.5 + i % 500}, {"quantity", i % 37}, {"image_url", QStringLiteral("/img/%1.jpg").arg(i)},
            {"updated_at", stamp(day, i % 3600)}};
}

QJsonObject clientRow(int i, int day)
{
    return {{"id", 200000 + i}, {"name", QStringLiteral("Иванова Мария %1").arg(i)},
            {"phone", QStringLiteral("7912%1").arg(i, 7, 10, QLatin1Char('0'))}, {"card_number", QString::number(4000000 + i)},
            {"bonus_balance", (i % 50) * 10.5}, {"updated_at", stamp(day, i % 3600)}};
}

QJsonObject orderRow(int i, int day, const char *status)
{
    return {{"id", 100000 + i}, {"display_no", QStringLiteral("К-%1").arg(i)}, {"status", status},
            {"phone", QStringLiteral("+7 912 555-%1").arg(i % 10000)}, {"total", 1050.0 + i % 300},
            {"comment", QStringLiteral("Позвонить за час")}, {"updated_at", stamp(day, i % 3600)}};
}

struct Data {
    QJsonObject reply;
    QString replyText;
    QJsonObject base;
    QList<SyncOperation> ops;
};

// Server rows on day 2; the stored rows alternate between day 1 (older) and
// day 3 (newer), and a few exist only locally or are marked pending.
const Data &data()
{
    static const Data d = [] {
        Data out;
        QJsonArray products, clients, carpet, carpetDb, dry;
        QJsonArray lProducts, lClients, lCarpet, lCarpetDb, lDry;
        const auto localDay = [](int i) { return i % 2 ? 3 : 1; };
        for (int i = 0; i < 20000; ++i) {
            products.append(productRow(i, 2));
            QJsonObject l = productRow(i, localDay(i));
            if (i % 100 == 0)
                l.insert("pending_offline", true);
            lProducts.append(l);
        }
        for (int i = 0; i < 10000; ++i) {
            clients.append(clientRow(i, 2));
            lClients.append(clientRow(i, localDay(i)));
            carpet.append(orderRow(i, 2, "new"));
            lCarpet.append(orderRow(i, localDay(i), "new"));
        }
        for (int i = 0; i < 5000; ++i) {
            carpetDb.append(orderRow(i, 2, i % 10 ? "new" : "measured"));
            lCarpetDb.append(orderRow(i, localDay(i), "new"));
            dry.append(orderRow(50000 + i, 2, "accepted"));
            lDry.append(orderRow(50000 + i, localDay(i), "accepted"));
        }
        for (int i = 0; i < 400; ++i)
            lProducts.append(QJsonObject{{"id", QStringLiteral("local:%1").arg(i)}, {"name", "offline"}});
        out.reply = {{"ok", true}, {"server_time", "2026-01-02T12:00:00"},
                     {"modules", QJsonObject{{"core", QJsonObject{{"products", products}, {"clients", clients}}},
                                             {"crm_carpet", QJsonObject{{"orders", carpet}, {"database_orders", carpetDb}}},
                                             {"crm_dry_cleaning", QJsonObject{{"orders", dry}}}}}};
        out.replyText = encodeJsonMapToString(out.reply);
        out.base = {{"ok", true}, {"server_time", "2026-01-01T12:00:00"},
                    {"modules", QJsonObject{{"core", QJsonObject{{"products", lProducts}, {"clients", lClients}}},
                                            {"crm_carpet", QJsonObject{{"orders", lCarpet}, {"database_orders", lCarpetDb}}},
                                            {"crm_dry_cleaning", QJsonObject{{"orders", lDry}}}}}};
        for (int i = 0; i < 500; ++i) {
            SyncOperation op;
            op.id = QString::number(1700000000000000LL + i);
            op.module = i % 3 == 0 ? "crm_carpet" : i % 3 == 1 ? "crm_dry_cleaning" : "core";
            op.type = i % 10 == 1 ? "pay_order" : "update";
            op.payload = i % 3 == 2 ? QJsonObject{{"id", i * 7}}
                                    : QJsonObject{{"order_id", 100000 + i * 7}, {"client_id", 200000 + i}};
            op.queuedAt = Clock::TimePoint(std::chrono::seconds(1767225600 + i));
            out.ops.append(op);
        }
        return out;
    }();
    return d;
}

// Records the longest time between two turns of the event loop.
class StallProbe {
public:
    StallProbe()
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        longest = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    double stopMs()
    {
        tick();
        timer.stop();
        return double(longest) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

void BM_Pull50kRows500PendingOps(benchmark::State &state)
{
    const Data &d = data();
    QTemporaryDir home;
    LocalDatabaseOptions options;
    options.storageHome = home.path();
    options.appDataPath = home.filePath("appdata");
    auto db = std::make_unique<LocalDatabase>(options);
    finishVoid(db->init());
    for (const SyncOperation &op : d.ops)
        finishVoid(db->enqueueSync(op));

    double recordsTextMs = 0, saveSyncMs = 0;
    double decodeMs = 0, mergeMs = 0, stallMs = 0, recordsMs = 0, pullMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QJsonObject decoded = finish(decodeJsonMapAsync(d.replyText));
        const double decode = msSince(t);
        benchmark::DoNotOptimize(decoded);

        // The rules alone, as the merge runs them between its read and its save.
        finishVoid(db->saveLastSyncSnapshot(d.base));
        t.restart();
        const auto protection = [&] {
            QList<pullmerge::PendingOp> pending;
            for (const SyncOperation &op : db->getPendingSyncOps())
                pending.append({op.id, op.module, op.type, op.payload});
            return pullmerge::Protection::fromPendingOps(pending);
        }();
        const auto merged = pullmerge::mergePull(db->getLastSyncSnapshot(), decoded, protection);
        const double merge = msSince(t);

        t.restart();
        const auto entries = recordIndexEntries(merged.snapshot, RowInstant::localFromUtcMicros(0));
        const double recordsText = msSince(t);
        benchmark::DoNotOptimize(entries);
        t.restart();
        finishVoid(db->indexPullIntoRecords(merged.snapshot));
        const double records = msSince(t);

        // The snapshot save's own share of the stall: its part before the first wait.
        t.restart();
        {
            auto save = db->saveLastSyncSnapshot(merged.snapshot);
            saveSyncMs += msSince(t);
            finishVoid(std::move(save));
        }

        // The whole step as a pull runs it, watched from the event loop.
        finishVoid(db->saveLastSyncSnapshot(d.base));
        StallProbe probe;
        t.restart();
        probe.start();
        finishVoid(db->mergeServerPull(decoded));
        const double pull = msSince(t);
        const double stall = probe.stopMs();

        state.SetIterationTime(pull / 1000.0);
        decodeMs += decode;
        mergeMs += merge;
        recordsMs += records;
        recordsTextMs += recordsText;
        stallMs = std::max(stallMs, stall);
        pullMs += pull;
    }
    const double n = double(state.iterations());
    decodeMs /= n;
    mergeMs /= n;
    recordsMs /= n;
    pullMs /= n;
    state.counters["decode_ms"] = decodeMs;
    state.counters["merge_ms"] = mergeMs;
    state.counters["records_ms"] = recordsMs;
    state.counters["records_text_ms"] = recordsTextMs / n;
    state.counters["save_sync_ms"] = saveSyncMs / n;
    state.counters["pull_ms"] = pullMs;
    state.counters["max_stall_ms"] = stallMs;
    state.counters["merge/decode"] = mergeMs / decodeMs;
    state.counters["records/decode"] = recordsMs / decodeMs;
    state.counters["stall/decode"] = stallMs / decodeMs;
    state.counters["pull/decode"] = pullMs / decodeMs;
}

BENCHMARK(BM_Pull50kRows500PendingOps)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

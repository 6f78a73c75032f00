// A pull of 50,000 rows into a snapshot of the same size with 500 queued
// operations, as the synchronisation runs it: the reply decoded, merged,
// the snapshot saved and the rows indexed. Measured: the whole pull against
// decoding the same reply alone, and the longest stretch the event loop
// stood still, also with an offline edit and a queued operation made while
// the merge computes.

#include "bench_support.h"
#include "core/json_worker.h"
#include "data/local/local_database.h"
#include "data/local/pull_merge.h"
#include "data/models/local_record.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <optional>

using namespace dorlemix;
using dorlemix::bench::runToEnd;

namespace {

// Builds one fixed server reply and one fixed stored snapshot from row numbers, then runs pulls
// against a database in a temporary directory. An iteration times the decode alone, the merge
// rules and record texts called directly, a full pull, and a second pull during which the
// mergeComputing hook makes an edit. The base snapshot is saved again between pulls, since a pull
// would otherwise start from the result of the one before. A probe on the event loop watches both
// full pulls, and the sums and maxima end up in the counters and two goal lines.
QString stamp(int day, int second)
{
    return QStringLiteral("2026-01-%1T10:%2:%3.250")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'));
}

// Apart from updated_at the values depend on i alone, so a server row and the stored row of the
// same i differ only in their time. For i = 42 on day 2: price 2032.5, quantity 5, updated_at
// 2026-01-02T10:00:42.250.
QJsonObject productRow(int i, int day)
{
    return {{"id", i}, {"name", QStringLiteral("Ковёр шерстяной №%1").arg(i)}, {"sku", QStringLiteral("KV-%1").arg(i)},
            {"price", 1990.5 + i % 500}, {"quantity", i % 37}, {"image_url", QStringLiteral("/img/%1.jpg").arg(i)},
            {"updated_at", stamp(day, i % 3600)}};
}

// The id offset keeps clients apart from products (0 to 19999) and orders (from 100000). i = 42
// gives id 200042 and phone 79120000042; the padding to seven digits keeps the phones equally
// long.
QJsonObject clientRow(int i, int day)
{
    return {{"id", 200000 + i}, {"name", QStringLiteral("Иванова Мария %1").arg(i)},
            {"phone", QStringLiteral("7912%1").arg(i, 7, 10, QLatin1Char('0'))}, {"card_number", QString::number(4000000 + i)},
            {"bonus_balance", (i % 50) * 10.5}, {"updated_at", stamp(day, i % 3600)}};
}

// The status comes from the caller, which lets a stored order differ from the server's in more
// than its time.
QJsonObject orderRow(int i, int day, const char *status)
{
    return {{"id", 100000 + i}, {"display_no", QStringLiteral("К-%1").arg(i)}, {"status", status},
            {"phone", QStringLiteral("+7 912 555-%1").arg(i % 10000)}, {"total", 1050.0 + i % 300},
            {"comment", QStringLiteral("Позвонить за час")}, {"updated_at", stamp(day, i % 3600)}};
}

// Filled once by data() and only read afterwards: the pulls decode replyUtf8, base is the stored
// snapshot they start from, and ops is queued before the loop.
struct Data {
    QJsonObject reply;
    QByteArray replyUtf8;
    QJsonObject base;
    QList<SyncOperation> ops;
};

// Server rows on day 2; the stored rows alternate between day 1 (older) and
// day 3 (newer), and a few exist only locally or are marked pending.
const Data &data()
{
    // The lambda runs on the first call alone. The benchmark makes that call ahead of its loop, so
    // building the rows is not timed.
    static const Data d = [] {
        Data out;
        QJsonArray products, clients, carpet, carpetDb, dry;
        QJsonArray lProducts, lClients, lCarpet, lCarpetDb, lDry;
        const auto localDay = [](int i) { return i % 2 ? 3 : 1; };
        for (int i = 0; i < 20000; ++i) {
            products.append(productRow(i, 2));
            QJsonObject l = productRow(i, localDay(i));
            // Marks 200 of the 20,000 rows. Multiples of 100 are even, so each marked row is also
            // older than the server's: row 100 is stored with day 1 against day 2.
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
            // Every tenth server row has another status than the stored one. Those rows have an
            // even i, so the stored copy is the older of the two.
            carpetDb.append(orderRow(i, 2, i % 10 ? "new" : "measured"));
            lCarpetDb.append(orderRow(i, localDay(i), "new"));
            // Starting at 50000 gives ids 150000 to 154999, clear of the carpet orders' 100000 to
            // 109999.
            dry.append(orderRow(50000 + i, 2, "accepted"));
            lDry.append(orderRow(50000 + i, localDay(i), "accepted"));
        }
        // These have text ids and no updated_at, and no row of the reply matches them. They bring
        // the stored snapshot to 50,400 rows.
        for (int i = 0; i < 400; ++i)
            lProducts.append(QJsonObject{{"id", QStringLiteral("local:%1").arg(i)}, {"name", "offline"}});
        out.reply = {{"ok", true}, {"server_time", "2026-01-02T12:00:00"},
                     {"modules", QJsonObject{{"core", QJsonObject{{"products", products}, {"clients", clients}}},
                                             {"crm_carpet", QJsonObject{{"orders", carpet}, {"database_orders", carpetDb}}},
                                             {"crm_dry_cleaning", QJsonObject{{"orders", dry}}}}}};
        out.replyUtf8 = encodeJsonMapToUtf8(out.reply);
        out.base = {{"ok", true}, {"server_time", "2026-01-01T12:00:00"},
                    {"modules", QJsonObject{{"core", QJsonObject{{"products", lProducts}, {"clients", lClients}}},
                                            {"crm_carpet", QJsonObject{{"orders", lCarpet}, {"database_orders", lCarpetDb}}},
                                            {"crm_dry_cleaning", QJsonObject{{"orders", lDry}}}}}};
        // The modules take turns by i % 3, and every i that ends in 1 is a payment, 50 in all. i =
        // 1 is a dry-cleaning pay_order for order 100007 and client 200001; i = 2 is a core update
        // of product 14.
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

// Records the longest time between two turns of the event loop, as the
// clock on the wall sees it and as the loop thread's own processor time
// (what it spent working, whatever else the machine was running).
class StallProbe {
public:
    // With an interval of 0 the timer fires once per turn of the loop, so the gap between two
    // ticks is how long the loop was held. The lambda keeps this, so the probe must stay at its
    // address while the timer lives.
    StallProbe()
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    // Clears the maxima, so one probe can serve both pulls of an iteration. Wall times count from
    // clock.start(), which is why lastWall begins at 0.
    void start()
    {
        longestWall = longestCpu = 0;
        clock.start();
        lastWall = 0;
        lastCpu = threadCpuNs();
        timer.start();
    }
    // {wall ms, processor ms}
    std::pair<double, double> stop()
    {
        // Counts the stretch since the last timer tick too; a block that ends just before stop()
        // would otherwise be missed.
        tick();
        timer.stop();
        return {double(longestWall) / 1e6, double(longestCpu) / 1e6};
    }

private:
    // Reads the clock of the calling thread, so it must be called on the loop thread, as the
    // timer's ticks are.
    static qint64 threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
    // Each maximum is kept on its own. A gap of 12 ms with 3 ms of work and one of 8 ms with 7 ms
    // of work give 12 and 7.
    void tick()
    {
        const qint64 wall = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        longestWall = std::max(longestWall, wall - lastWall);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        lastWall = wall;
        lastCpu = cpu;
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastWall = 0, lastCpu = 0;
    qint64 longestWall = 0, longestCpu = 0;
};

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Takes the bytes by value, so the coroutine owns them while it is suspended and the caller's copy
// stays intact for the next pull. db must outlive the task.
QCoro::Task<void> decodeAndMerge(LocalDatabase *db, QByteArray utf8)
{
    auto decoding = decodeJsonUtf8Async(std::move(utf8));
    QJsonObject reply = co_await decoding;
    auto merging = db->mergeServerPull(std::move(reply));
    co_await merging;
}

// Holds iterators into the vector across suspensions, so nothing may be added to it meanwhile. It
// is run after the merge has ended, when the hook no longer fires.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> *tasks)
{
    for (auto &task : *tasks)
        co_await task;
}

void BM_Pull50kRows500PendingOps(benchmark::State &state)
{
    const Data &d = data();
    // Declared before db and therefore destroyed after it: the directory is removed once the
    // database is gone.
    QTemporaryDir home;
    LocalDatabaseOptions options;
    options.storageHome = home.path();
    options.appDataPath = home.filePath("appdata");
    bool editDuringMerge = false;
    int edits = 0;
    std::vector<QCoro::Task<void>> issued;
    LocalDatabase *dbp = nullptr;
    // The hook holds references to the locals above, and db is declared after them so that it goes
    // first. dbp is filled in once the database exists, because the options are needed to
    // construct it.
    options.mergeComputing = [&](int attempt) {
        // Acts on the first attempt of a merge only, so a repeated attempt is not met by yet
        // another edit.
        if (!editDuringMerge || attempt != 1)
            return;
        // An offline change of a carpet order and its queued operation.
        std::function<void(RowList &)> edit = [](RowList &rows) {
            if (!rows.isEmpty())
                rows[0].insert("comment", QStringLiteral("Перезвонить"));
        };
        issued.push_back(dbp->patchModuleCollection("crm_carpet", "orders", edit));
        SyncOperation op;
        // edits is not reset between iterations, so the ids stay unique, and they lie above those
        // of the 500 operations queued at the start.
        op.id = QString::number(1800000000000000LL + ++edits);
        op.module = "crm_carpet";
        op.type = "update_order";
        op.payload = QJsonObject{{"order_id", 100000}};
        op.queuedAt = Clock::system().now();
        issued.push_back(dbp->enqueueSync(op));
    };
    auto db = std::make_unique<LocalDatabase>(options);
    dbp = db.get();
    runToEnd(db->init());
    for (const SyncOperation &op : d.ops)
        runToEnd(db->enqueueSync(op));

    double decodeMs = 0, wholeMs = 0, mergeMs = 0, recordsTextMs = 0;
    // Each iteration's whole pull against its own decode: the spread.
    double lowestRatio = 0, highestRatio = 0;
    std::pair<double, double> stall{0, 0}, editStall{0, 0};
    const auto longest = [](std::pair<double, double> a, std::pair<double, double> b) {
        return std::pair{std::max(a.first, b.first), std::max(a.second, b.second)};
    };
    for (auto _ : state) {
        // Decoding the reply alone, on the worker as the API client does.
        QElapsedTimer t;
        t.start();
        std::optional<QJsonObject> decoded = runToEnd(decodeJsonUtf8Async(d.replyUtf8));
        const double decode = msSince(t);
        decodeMs += decode;

        // For reference: the merge rules and the record texts on one thread.
        runToEnd(db->saveLastSyncSnapshot(d.base));
        // Restarted after the base is saved, so the save does not count as merge time.
        t.restart();
        {
            QList<pullmerge::PendingOp> pending;
            for (const SyncOperation &op : db->getPendingSyncOps())
                pending.append({op.id, op.module, op.type, op.payload});
            const auto merged = pullmerge::mergePull(db->getLastSyncSnapshot(), *decoded,
                                                     pullmerge::Protection::fromPendingOps(pending));
            mergeMs += msSince(t);
            t.restart();
            const auto entries = recordIndexEntries(merged.snapshot, RowInstant::localFromUtcMicros(0));
            recordsTextMs += msSince(t);
            benchmark::DoNotOptimize(entries);
        }
        // Frees the decoded reply before the pull, which decodes its own; the block above has
        // already released the merged snapshot and the texts.
        decoded.reset();

        // The whole pull, watched from the event loop.
        StallProbe probe;
        probe.start();
        t.restart();
        runToEnd(decodeAndMerge(db.get(), d.replyUtf8));
        const double whole = msSince(t);
        stall = longest(stall, probe.stop());
        wholeMs += whole;
        const double ratio = whole / decode;
        // 0 stands for no ratio yet, as a measured one is above 0. Without this case the minimum
        // would stay at 0.
        lowestRatio = lowestRatio == 0 ? ratio : std::min(lowestRatio, ratio);
        highestRatio = std::max(highestRatio, ratio);
        // Manual time is given in seconds. The second pull, with the edit, is left out of it.
        state.SetIterationTime(whole / 1000.0);

        // Again, with an offline edit and a queued operation while it merges.
        runToEnd(db->saveLastSyncSnapshot(d.base));
        editDuringMerge = true;
        probe.start();
        runToEnd(decodeAndMerge(db.get(), d.replyUtf8));
        // The edit's tasks are finished while the probe still runs, so a stall they cause counts,
        // and before issued is cleared.
        runToEnd(awaitAll(&issued));
        editStall = longest(editStall, probe.stop());
        editDuringMerge = false;
        issued.clear();
        runToEnd(db->saveLastSyncSnapshot(d.base));
    }
    const double n = double(state.iterations());
    state.counters["decode_ms"] = decodeMs / n;
    state.counters["pull_ms"] = wholeMs / n;
    state.counters["merge_one_thread_ms"] = mergeMs / n;
    state.counters["records_text_ms"] = recordsTextMs / n;
    // The stalls are the worst over all iterations and so are not divided by n, unlike the sums
    // above.
    state.counters["stall_ms"] = stall.first;
    state.counters["stall_cpu_ms"] = stall.second;
    char line[300];
    std::snprintf(line, sizeof line,
                  "Pull of 50,000 rows: longest event-loop stall %.1f ms (loop thread busy %.1f ms of it); with an offline "
                  "edit and a queued operation during the merge %.1f ms (busy %.1f ms) (goal <= 30 ms)",
                  stall.first, stall.second, editStall.first, editStall.second);
    bench::noteGoal(line);
    // Divides the sums, so slower iterations weigh more. Decodes of 100 and 200 ms with pulls of
    // 300 and 400 ms give 2.33, with a spread of 2.00-3.00.
    std::snprintf(line, sizeof line,
                  "Pull of 50,000 rows: whole pull %.0f ms / decode alone %.0f ms = %.2f, each iteration %.2f-%.2f (goal <= 4)",
                  wholeMs / n, decodeMs / n, wholeMs / decodeMs, lowestRatio, highestRatio);
    bench::noteGoal(line);
}

BENCHMARK(BM_Pull50kRows500PendingOps)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

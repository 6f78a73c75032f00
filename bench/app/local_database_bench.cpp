// The outbox list and the module lists are read by the shell and the
// screens over and over; both must cost a lookup, not a decode.

#include "bench_support.h"
#include "data/local/local_database.h"
#include "data/local/sodium_data_protector.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>

using namespace dorlemix;

namespace {

class NoLegacyPreferences final : public LegacyPreferences {
public:
    std::optional<QString> getString(const QString &) override { return std::nullopt; }
    std::optional<bool> getBool(const QString &) override { return std::nullopt; }
    void remove(const QString &) override {}
};

template <typename T>
void finish(QCoro::Task<T> task)
{
    bench::runToEnd(std::move(task));
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> db;

    explicit Fixture(int operations)
    {
        LocalDatabaseOptions o;
        o.storageHome = dir.filePath("home");
        o.appDataPath = dir.filePath("appdata");
        o.legacyPreferences = std::make_shared<NoLegacyPreferences>();
        db = std::make_unique<LocalDatabase>(o);
        finish(db->init());
        for (int i = 0; i < operations; ++i) {
            SyncOperation op{QString::number(1'700'000'000'000'000LL + i), "crm_carpet", "update_order",
                             QJsonObject{{"order_id", QString::number(i)}, {"status", "done"}, {"comment", "Позвонить заранее"}},
                             false, Clock::system().now(), std::nullopt};
            finish(db->enqueueSync(op));
        }
        QJsonArray orders;
        for (int i = 0; i < 200; ++i)
            orders.append(QJsonObject{{"id", QString::number(i)}, {"status", "new"}, {"updated_at", "2026-01-01T10:00:00"}});
        finish(db->saveLastSyncSnapshot(
            QJsonObject{{"ok", true}, {"modules", QJsonObject{{"crm_carpet", QJsonObject{{"orders", orders}}}}}}));
    }
};

void BM_PendingSyncOpsRepeated(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.db->getPendingSyncOps());
}
BENCHMARK(BM_PendingSyncOpsRepeated)->Arg(50)->Arg(500);

// Queuing an operation and listing the outbox again, as a screen does: the
// write itself goes to the storage thread, the loop waits for nothing.
void BM_PendingSyncOpsAfterAWrite(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    const SyncOperation op = f.db->getPendingSyncOps().first();
    std::vector<QCoro::Task<void>> writes;
    for (auto _ : state) {
        writes.push_back(f.db->enqueueSync(op));
        benchmark::DoNotOptimize(f.db->getPendingSyncOps());
    }
    // After the timed loop: every write lands before the next run.
    for (auto &write : writes)
        finish(std::move(write));
}
BENCHMARK(BM_PendingSyncOpsAfterAWrite)->Arg(50)->Arg(500)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ModuleListHit(benchmark::State &state)
{
    Fixture f(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.db->getModuleList("crm_carpet", "orders"));
}
BENCHMARK(BM_ModuleListHit);

} // namespace

/*
 * Starts many overlapping saves of the local database and checks that the texts reach storage in
 * call order, even when their JSON encodings finish in another order. The fixture swaps in a slow
 * encoder through the options and wraps the box "meta", so a list shared with the test collects
 * the "seq" of the snapshot texts on their way to the box. A test starts its saves without
 * awaiting them, reads the newest value back at once from memory, then awaits the tasks and
 * compares the list and a reopened database with the last call. The flag `slow` is read when the
 * options are made, so it has to be set before the database is opened.
 */
#include "core/json_worker.h"
#include "data/local/local_database.h"
#include "data/local/orlet_json.h"

#include "local_database_fixture.h"

#include <orlet/orlet.h>

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QJsonDocument>
#include <QTimer>

#include <random>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Stands between the database and its box "meta" and notes the "seq" of
// every snapshot text that reaches the box, in order.
class RecordingBox final : public orlet::Box {
public:
    RecordingBox(std::shared_ptr<orlet::Box> inner, std::shared_ptr<std::vector<int>> seqs)
        : inner(std::move(inner)), seqs(std::move(seqs)) {}

    const std::string &name() const override { return inner->name(); }
    orlet::Value get(const orlet::Key &key) const override { return inner->get(key); }
    void put(const orlet::Key &key, orlet::Value value) override
    {
        if (key == orlet::Key(std::string("last_sync"))) {
            // The stored value is turned back into its JSON text and parsed. It is noted before
            // the inner box writes it, and a text without "seq" would be noted as 0.
            const QJsonValue text = dorlemix::detail::fromStoredValue(value);
            seqs->push_back(QJsonDocument::fromJson(text.toString().toUtf8()).object().value("seq").toInt());
        }
        inner->put(key, std::move(value));
    }
    void putAll(std::vector<std::pair<orlet::Key, orlet::Value>> entries) override { inner->putAll(std::move(entries)); }
    void remove(const orlet::Key &key) override { inner->remove(key); }
    void removeAll(const std::vector<orlet::Key> &keys) override { inner->removeAll(keys); }
    std::size_t clear() override { return inner->clear(); }
    std::vector<orlet::Key> keys() const override { return inner->keys(); }

private:
    std::shared_ptr<orlet::Box> inner;
    std::shared_ptr<std::vector<int>> seqs;
};

// An encoding that takes as long as the map says, so encodings finish out
// of call order.
QCoro::Task<QString> slowEncode(QJsonObject map)
{
    const int delay = map.value("delay_ms").toInt();
    if (delay > 0) {
        // The timer lives in the coroutine's frame, so it survives the suspension. With no delay
        // the coroutine runs to its end inside the call.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        co_await timer;
    }
    co_return encodeJsonMapToString(map);
}

// Takes the tasks by value, so they live in this coroutine's frame while it waits. The awaiting
// order does not order the work, as the tasks were started when they were made.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks)
{
    for (auto &task : tasks)
        co_await task;
}

// The client's id carries the number, so 3 gives "c3" and the list reader can be checked against
// the same save. The padding letter takes two bytes in UTF-8: 60'000 of them make 120'000 bytes.
QJsonObject snapshotNumber(int seq, int delayMs, int padding)
{
    return QJsonObject{{"ok", true},
                       {"seq", seq},
                       {"delay_ms", delayMs},
                       {"modules", QJsonObject{{"core", QJsonObject{{"clients", QJsonArray{row("c" + QString::number(seq), {{"pad", QString(padding, u'я')}})}}}}}}};
}

class SaveOrder : public LocalDatabaseTest {
protected:
    LocalDatabaseOptions makeOptions() override
    {
        LocalDatabaseOptions o = LocalDatabaseTest::makeOptions();
        if (slow)
            o.encodeJson = &slowEncode;
        o.wrapBox = [seqs = seqs](std::shared_ptr<orlet::Box> box) -> std::shared_ptr<orlet::Box> {
            if (box->name() == "meta")
                return std::make_shared<RecordingBox>(std::move(box), seqs);
            return box;
        };
        return o;
    }

    void runOverlappingSaves(int count, const std::function<QJsonObject(int)> &make)
    {
        LocalDatabase &d = open();
        std::vector<QCoro::Task<void>> saves;
        for (int i = 1; i <= count; ++i) {
            saves.push_back(d.saveLastSyncSnapshot(make(i)));
            // Every reader sees the newest snapshot at once.
            ASSERT_EQ(d.getLastSyncSnapshot()->value("seq").toInt(), i);
            ASSERT_EQ(d.getModuleList("core", "clients").at(0)["id"], "c" + QString::number(i));
        }
        syncWait(awaitAll(std::move(saves)));

        // Fewer texts than saves are accepted, so the numbers need only rise and end at the count:
        // 1, 4, 40 passes, 1, 4, 3, 40 fails. The assertion also keeps back() off an empty list.
        ASSERT_FALSE(seqs->empty());
        EXPECT_EQ(seqs->back(), count);
        for (size_t i = 1; i < seqs->size(); ++i)
            EXPECT_LT((*seqs)[i - 1], (*seqs)[i]) << "an older text landed after a newer one";
        EXPECT_EQ(reopen().getLastSyncSnapshot()->value("seq").toInt(), count);
    }

    bool slow = true;
    std::shared_ptr<std::vector<int>> seqs = std::make_shared<std::vector<int>>();
};

} // namespace

TEST_F(SaveOrder, EncodingsFinishingOutOfOrderNeverPutAnOlderTextAfterANewerOne)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 40);
    runOverlappingSaves(40, [&](int seq) {
        // The last save is encoded slowest, so every other text is ready first.
        return snapshotNumber(seq, seq == 40 ? 80 : delay(random), 10);
    });
}

TEST_F(SaveOrder, LargeAndSmallSnapshotsOnTheRealWorker)
{
    // Must come before the helper opens the database; the options then keep the encoder they came
    // with.
    slow = false;
    // Every other snapshot is long enough to be encoded on a worker.
    runOverlappingSaves(12, [](int seq) { return snapshotNumber(seq, 0, seq % 2 ? 60'000 : 10); });
}

TEST_F(SaveOrder, ProfileSavesKeepCallOrderToo)
{
    LocalDatabase &d = open();
    std::vector<QCoro::Task<void>> saves;
    // The delays fall from 50 ms for the first save to 5 ms for the tenth, so encodings running
    // side by side would finish in reverse.
    for (int i = 1; i <= 10; ++i)
        saves.push_back(d.saveBootstrap(QJsonObject{{"seq", i}, {"delay_ms", (11 - i) * 5}}));
    EXPECT_EQ(d.getBootstrap()->value("seq").toInt(), 10);
    syncWait(awaitAll(std::move(saves)));
    EXPECT_EQ(reopen().getBootstrap()->value("seq").toInt(), 10);
}

TEST_F(SaveOrder, ASaveStillEncodingWhenTheDataIsPurgedNeverLands)
{
    LocalDatabase &d = open();
    auto save = d.saveLastSyncSnapshot(snapshotNumber(1, 30, 10));
    // The purge completes while the 30 ms encoding is still under way. The save must then finish
    // without an exception, which syncWait would rethrow, and the empty list shows that its text
    // did not reach the box even for a moment.
    syncWait(d.clearAll());
    syncWait(std::move(save));
    EXPECT_TRUE(seqs->empty());
    EXPECT_FALSE(d.isOfflineReady());
    EXPECT_FALSE(reopen().getLastSyncSnapshot());
}

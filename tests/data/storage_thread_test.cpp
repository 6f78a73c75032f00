// The local database with its engine on the storage thread: the event loop
// reads memory only, writes land in call order, a merge computed off the
// loop never loses a change made meanwhile, and a sign-out leaves nothing.

#include "data/local/local_database.h"
#include "data/local/orlet_json.h"
#include "data/local/pull_merge.h"

#include "local_database_fixture.h"
#include "support/json_text.h"

#include <orlet/orlet.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace dorlemix;
using namespace dorlemix::test;
using namespace std::chrono_literals;

namespace {

// Controls shared by the test (event loop) and the wrapped boxes (storage
// thread).
struct BoxControl {
    // Guards the fields below, which the event loop and the storage thread both use.
    std::mutex mutex;
    // Serves both directions: the storage thread waits on it for the gate to open, the test for a
    // write to arrive. Hence notify_all, since waking one waiter could wake the wrong one.
    std::condition_variable changed;
    bool held = false;      // writes wait while held
    bool writing = false;   // a write is waiting at the gate
    int failures = 0;       // writes still to fail
    std::vector<std::string> lastSyncTexts; // "last_sync" texts as they reached the box

    void hold()
    {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        // Notified after the lock is gone, so the woken thread does not run straight into a locked
        // mutex.
        changed.notify_all();
    }
    // Waits (on the storage thread) while the gate is held; a failure armed
    // by the test is raised after the gate.
    void pass()
    {
        std::unique_lock lock(mutex);
        // With the gate open, the wait returns without giving up the lock, so `writing` goes up
        // and down unseen. The test can observe it as true only while a write is stopped here.
        writing = true;
        changed.notify_all();
        // The limit keeps a test that forgets to release the gate from hanging; after 20 s the
        // write goes on as if released.
        changed.wait_for(lock, 20s, [this] { return !held; });
        writing = false;
        if (failures > 0) {
            --failures;
            // Thrown before the inner box is called, so a failed write leaves the box as it was.
            // With `failures` at 1, the next write fails and the one after it goes through.
            throw std::runtime_error("disk full");
        }
    }
    // Blocks the calling thread, which works on the event loop only because the write arrives from
    // another thread. Returns false if none came within 20 s.
    bool waitUntilWriting()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return writing; });
    }
};

class ControlledBox final : public orlet::Box {
public:
    ControlledBox(std::shared_ptr<orlet::Box> inner, std::shared_ptr<BoxControl> control)
        : inner(std::move(inner)), control(std::move(control)) {}

    const std::string &name() const override { return inner->name(); }
    orlet::Value get(const orlet::Key &key) const override { return inner->get(key); }
    void put(const orlet::Key &key, orlet::Value value) override
    {
        // The gate comes first and gives up the mutex on return; taking the lock before it would
        // deadlock, as the mutex is not recursive. A write that fails at the gate is not noted.
        control->pass();
        if (key == orlet::Key(std::string("last_sync"))) {
            std::lock_guard lock(control->mutex);
            control->lastSyncTexts.push_back(value.as<std::string>());
        }
        inner->put(key, std::move(value));
    }
    void putAll(std::vector<std::pair<orlet::Key, orlet::Value>> entries) override
    {
        control->pass();
        inner->putAll(std::move(entries));
    }
    void remove(const orlet::Key &key) override
    {
        control->pass();
        inner->remove(key);
    }
    void removeAll(const std::vector<orlet::Key> &keys) override
    {
        control->pass();
        inner->removeAll(keys);
    }
    // Does not pass the gate, so clearing is neither held up nor made to fail.
    std::size_t clear() override { return inner->clear(); }
    std::vector<orlet::Key> keys() const override { return inner->keys(); }

private:
    std::shared_ptr<orlet::Box> inner;
    std::shared_ptr<BoxControl> control;
};

SyncOperation pendingOp(const QString &id, const QString &type, const QJsonObject &payload)
{
    return SyncOperation{id, "crm_dry_cleaning", type, payload, false, std::nullopt, std::nullopt};
}

// Joins id and note, so order 1 with the note "server" becomes "1/server". Sorting makes the
// comparison independent of the order in the list.
QStringList rowsOf(LocalDatabase &d, const QString &module, const QString &collection)
{
    QStringList rows;
    for (const QJsonObject &r : d.getModuleList(module, collection))
        rows << pullmerge::rowId(r) + u'/' + r.value("note").toString();
    rows.sort();
    return rows;
}

// Works on the caller's vector, which must outlive the coroutine and must not grow while it is
// awaited, since growth would invalidate the loop's iterators.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> *tasks)
{
    for (auto &task : *tasks)
        co_await task;
}

class StorageThreadTest : public LocalDatabaseTest {
protected:
    LocalDatabaseOptions makeOptions() override
    {
        LocalDatabaseOptions o = LocalDatabaseTest::makeOptions();
        o.wrapBox = [this, meta = meta, records = records](std::shared_ptr<orlet::Box> box) -> std::shared_ptr<orlet::Box> {
            if (box->name() == "meta")
                return std::make_shared<ControlledBox>(std::move(box), meta);
            if (box->name() == "records") {
                // Keeps the unwrapped box, so indexed() reads past the gate. It is replaced
                // whenever the box is wrapped again, as after a reopen.
                recordsBox = box;
                return std::make_shared<ControlledBox>(std::move(box), records);
            }
            return box;
        };
        o.mergeComputing = [this](int attempt) {
            // Remembers the highest attempt of the merges so far. The test's changes are made on
            // the first attempt alone; repeated on each one, they would make every new computation
            // stale again.
            attempts = std::max(attempts, attempt);
            if (duringMerge && attempt == 1)
                duringMerge();
        };
        return o;
    }

    QJsonObject firstPull() const
    {
        return obj(R"({"ok":true,"modules":{"crm_dry_cleaning":{"orders":[
            {"id":1,"note":"before","updated_at":"2024-05-01T10:00:00"}]}}})");
    }
    // Order 1 comes with a later "updated_at" than in the first pull, 11:00 against 10:00, so its
    // note becomes "server" unless a queued operation protects the row. Order 2 is new.
    QJsonObject secondPull() const
    {
        return obj(R"({"ok":true,"modules":{"crm_dry_cleaning":{"orders":[
            {"id":1,"note":"server","updated_at":"2024-05-01T11:00:00"},{"id":2,"note":"server"}]}}})");
    }

    // "records" key -> the row's "note", as the index holds them (read on the
    // loop while the storage thread is idle).
    QMap<QString, QString> indexed() const
    {
        QMap<QString, QString> out;
        for (const orlet::Key &key : recordsBox->keys()) {
            // The box holds a record as JSON text, with the row itself under "data".
            const QJsonObject record =
                QJsonDocument::fromJson(QByteArray::fromStdString(recordsBox->get(key).as<std::string>())).object();
            out.insert(dorlemix::detail::keyText(key), record.value("data").toObject().value("note").toString());
        }
        return out;
    }

    // Each box has its own gate, so a test can stop or fail writes to one while the other goes on.
    std::shared_ptr<BoxControl> meta = std::make_shared<BoxControl>();
    std::shared_ptr<BoxControl> records = std::make_shared<BoxControl>();
    std::shared_ptr<orlet::Box> recordsBox;
    std::function<void()> duringMerge;
    int attempts = 0;
    // Tasks started inside the merge callback, which cannot await them. They are kept here until
    // the test does, so that their failures are seen.
    std::vector<QCoro::Task<void>> issued;
};

} // namespace

TEST_F(StorageThreadTest, AnOfflineEditAndAQueuedOperationMadeWhileTheMergeComputesSurviveIt)
{
    LocalDatabase &d = open();
    // No callback is set yet, so this pull merges undisturbed and leaves order 1 with the note
    // "before".
    syncWait(d.mergeServerPull(firstPull()));
    duringMerge = [&] {
        // The merge has read the snapshot and the outbox; these change both.
        issued.push_back(d.enqueueSync(pendingOp("778", "update_status", QJsonObject{{"order_id", 1}})));
        std::function<void(RowList &)> edit = [](RowList &rows) {
            for (QJsonObject &r : rows)
                if (pullmerge::rowId(r) == "1")
                    r.insert("note", "offline");
            rows.prepend(QJsonObject{{"id", "local:777"}, {"note", "offline"}, {"pending_offline", true}});
        };
        // Operation "778" names order 1 and "777" belongs to the row "local:777", so both edited
        // rows have something queued that protects them from the server's data.
        issued.push_back(d.patchModuleCollection("crm_dry_cleaning", "orders", edit));
        issued.push_back(d.enqueueSync(pendingOp("777", "create_order", {})));
    };
    syncWait(d.mergeServerPull(secondPull()));
    syncWait(awaitAll(&issued));

    EXPECT_EQ(attempts, 2) << "the merge was not computed again from the changed snapshot";
    // Order 1 keeps its offline note because of operation "778", order 2 comes from the server,
    // and the local row survives although the server does not know it.
    const QStringList expected{"1/offline", "2/server", "local:777/offline"};
    EXPECT_EQ(rowsOf(d, "crm_dry_cleaning", "orders"), expected);
    EXPECT_EQ(d.getPendingSyncOps().size(), 2);
    // The index holds the rows of the merge kept, not those of the first,
    // which went to the box while it computed.
    const QMap<QString, QString> index{{"crm_dry_cleaning:orders:1", "offline"},
                                       {"crm_dry_cleaning:orders:2", "server"},
                                       {"crm_dry_cleaning:orders:local:777", "offline"}};
    EXPECT_EQ(indexed(), index);
    // Reopening also replaces the box that indexed() reads, so the last check covers what the
    // files hold.
    EXPECT_EQ(rowsOf(reopen(), "crm_dry_cleaning", "orders"), expected);
    EXPECT_EQ(indexed(), index);
}

TEST_F(StorageThreadTest, AnOperationQueuedAloneWhileTheMergeComputesStillProtectsItsRow)
{
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(firstPull()));
    std::function<void(RowList &)> edit = [](RowList &rows) { rows[0].insert("note", "offline"); };
    // The edit is finished before the merge starts and is part of the snapshot the merge reads.
    // Without the operation queued later, "server" would rightly replace this note.
    syncWait(d.patchModuleCollection("crm_dry_cleaning", "orders", edit));
    // Only the outbox changes while the merge computes.
    duringMerge = [&] { issued.push_back(d.enqueueSync(pendingOp("778", "update_status", QJsonObject{{"order_id", 1}}))); };
    syncWait(d.mergeServerPull(secondPull()));
    syncWait(awaitAll(&issued));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(rowsOf(d, "crm_dry_cleaning", "orders"), (QStringList{"1/offline", "2/server"}));
}

TEST_F(StorageThreadTest, SavesIssuedDuringAPullLandInCallOrder)
{
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(firstPull()));
    // The text of the first pull has already reached the box, so it has to head the list of calls.
    std::vector<QJsonObject> called{*d.getLastSyncSnapshot()};
    duringMerge = [&] {
        for (int i = 0; i < 3; ++i) {
            std::function<void(RowList &)> edit = [i](RowList &rows) {
                rows.append(QJsonObject{{"id", QStringLiteral("local:%1").arg(i)}, {"note", "offline"}});
            };
            issued.push_back(d.patchModuleCollection("crm_dry_cleaning", "orders", edit));
            // Memory changes as soon as the patch is called, so this is the snapshot the patch
            // will write.
            called.push_back(*d.getLastSyncSnapshot());
        }
    };
    syncWait(d.mergeServerPull(secondPull()));
    // The list now holds five snapshots: the first pull, three patches and the final merge.
    called.push_back(*d.getLastSyncSnapshot());
    syncWait(awaitAll(&issued));

    // Every text that reached the box is one of the saves, in call order,
    // and the last one is what the loop holds.
    std::vector<std::string> written;
    {
        std::lock_guard lock(meta->mutex);
        written = meta->lastSyncTexts;
    }
    ASSERT_FALSE(written.empty());
    std::size_t next = 0;
    for (const std::string &text : written) {
        const QJsonObject stored = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        // Does not step past a match, so a repeated text is accepted, and so are skipped ones:
        // texts 0, 2 and 4 end with `next` at 4. A text older than the current one is not found
        // ahead, runs `next` to 5 and fails.
        while (next < called.size() && called[next] != stored)
            ++next;
        ASSERT_LT(next, called.size()) << "a text landed out of call order: " << text;
    }
    EXPECT_EQ(next, called.size() - 1);
    EXPECT_EQ(reopen().getLastSyncSnapshot(), called.back());
}

TEST_F(StorageThreadTest, ASignOutDuringTheOffLoopMergeLeavesNothingOfTheSession)
{
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(firstPull()));
    duringMerge = [&] { issued.push_back(d.clearAll()); };
    // The purge has been started in the middle of this merge. The pull must still finish without
    // throwing, yet store nothing.
    syncWait(d.mergeServerPull(secondPull()));
    syncWait(awaitAll(&issued));

    EXPECT_FALSE(d.getLastSyncSnapshot());
    EXPECT_FALSE(d.isOfflineReady());
    db.reset();
    // The note "before" had been stored by the first pull, so its absence shows that the purge
    // removed the old bytes as well as stopping new ones.
    const QByteArray bytes = storedBytes();
    EXPECT_FALSE(bytes.contains("before"));
    EXPECT_FALSE(bytes.contains("server"));
    EXPECT_FALSE(open().getLastSyncSnapshot());
}

TEST_F(StorageThreadTest, ASignOutWhileThePullsRowsAreBeingIndexedLeavesNothingOfTheSession)
{
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(firstPull()));
    // The index's first write of the next pull stands at the gate when the
    // session ends; what is still to come is refused.
    records->hold();
    duringMerge = [&] {
        // The loop stands still until the storage thread reaches the gate. The purge is then
        // issued before the release, so the waiting write resumes in a session that has already
        // ended.
        ASSERT_TRUE(records->waitUntilWriting());
        issued.push_back(d.clearAll());
        records->release();
    };
    syncWait(d.mergeServerPull(secondPull()));
    syncWait(awaitAll(&issued));

    EXPECT_FALSE(d.getLastSyncSnapshot());
    EXPECT_TRUE(indexed().isEmpty());
    db.reset();
    const QByteArray bytes = storedBytes();
    EXPECT_FALSE(bytes.contains("before"));
    EXPECT_FALSE(bytes.contains("server"));
}

TEST_F(StorageThreadTest, AFailedIndexWriteIsReportedAndTheIndexKeepsWhatItHeld)
{
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(firstPull()));
    const QMap<QString, QString> before = indexed();
    ASSERT_EQ(before, (QMap<QString, QString>{{"crm_dry_cleaning:orders:1", "before"}}));
    {
        std::lock_guard lock(records->mutex);
        // One failure is armed, so the next write to "records" fails; the pull has to pass that
        // error on to its caller.
        records->failures = 1;
    }
    EXPECT_THROW(syncWait(d.mergeServerPull(secondPull())), std::runtime_error);
    EXPECT_EQ(indexed(), before);
    // The snapshot is saved all the same, as before.
    EXPECT_EQ(rowsOf(d, "crm_dry_cleaning", "orders"), (QStringList{"1/server", "2/server"}));
}

TEST_F(StorageThreadTest, ReadersAnswerAtOnceWhileTheStorageThreadWritesAndASignOutThenLeavesNothing)
{
    LocalDatabase &d = open();
    syncWait(d.saveOfflineEmail("anna@example.com"));
    // Closed once the first address is stored, so that the two saves below stay pending.
    meta->hold();
    auto saving = d.saveLastSyncSnapshot(snapshotWith("core", "clients", QJsonArray{row("c1", {{"note", "Клиентка-Анна"}})}));
    auto email = d.saveOfflineEmail("maria@example.com");
    ASSERT_TRUE(meta->waitUntilWriting());

    // The storage thread stands inside the snapshot's write: the loop still
    // answers from memory, with what was saved last.
    EXPECT_EQ(d.getModuleList("core", "clients").size(), 1);
    EXPECT_EQ(d.offlineEmail(), "maria@example.com");
    EXPECT_FALSE(saving.isReady());

    auto purge = d.clearAll();
    // The purge empties memory at once, although its work on the storage thread still waits behind
    // the held write.
    EXPECT_FALSE(d.getLastSyncSnapshot());
    EXPECT_FALSE(d.offlineEmail());
    // The gate must open before the tasks are awaited, or the waits would last until its time
    // limit.
    meta->release();
    syncWait(std::move(saving));
    syncWait(std::move(email));
    syncWait(std::move(purge));

    db.reset();
    // The address saved before the gate closed must be gone too, along with both writes that were
    // under way.
    const QByteArray bytes = storedBytes();
    EXPECT_FALSE(bytes.contains(QStringLiteral("Клиентка-Анна").toUtf8()));
    EXPECT_FALSE(bytes.contains("maria@example.com"));
    EXPECT_FALSE(bytes.contains("anna@example.com"));
    EXPECT_FALSE(open().isOfflineReady());
}

TEST_F(StorageThreadTest, AFailedWriteIsTakenBackInMemoryUnlessALaterWriteOfTheKeyIsOnItsWay)
{
    LocalDatabase &d = open();
    syncWait(d.saveOfflineEmail("anna@example.com"));
    {
        std::lock_guard lock(meta->mutex);
        meta->failures = 1;
    }
    EXPECT_THROW(syncWait(d.saveOfflineEmail("maria@example.com")), std::runtime_error);
    // Memory had already taken the new address and goes back to the one the box still holds.
    EXPECT_EQ(d.offlineEmail(), "anna@example.com");

    // The first write fails after the second was issued: the second decides.
    {
        std::lock_guard lock(meta->mutex);
        meta->failures = 1;
    }
    // The closed gate keeps the first write from failing before the second is issued. After the
    // release the first takes the single armed failure and the second passes.
    meta->hold();
    auto failing = d.saveOfflineEmail("olga@example.com");
    auto later = d.saveOfflineEmail("irina@example.com");
    meta->release();
    EXPECT_THROW(syncWait(std::move(failing)), std::runtime_error);
    syncWait(std::move(later));
    // Taking back the failed write must not restore the stored address over the newer value.
    EXPECT_EQ(d.offlineEmail(), "irina@example.com");
    EXPECT_EQ(reopen().offlineEmail(), "irina@example.com");
}

/*
 * Tests the queue of operations waiting to be sent: the JSON form of one operation, then the
 * order, caching and cleaning of the list, and what happens when a write fails. The database keeps
 * a decoded copy that changes at the call, before the box is written, so a task that is started
 * but not yet waited for shows the state in between. A box wrapper reads a shared flag and makes
 * writes fail on demand; a separate engine plants or lists raw entries while the database is
 * closed.
 */
#include "data/local/local_database.h"
#include "data/local/orlet_json.h"
#include "data/models/sync_operation.h"

#include "local_database_fixture.h"
#include "support/failing_box.h"

#include <orlet/orlet.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class Outbox : public LocalDatabaseTest {
protected:
    // `minute` is an offset from the fixed clock and may be negative; without it the operation has
    // no queue time.
    SyncOperation op(const QString &id, std::optional<int> minute)
    {
        std::optional<Clock::TimePoint> at;
        if (minute)
            at = clock.now() + std::chrono::minutes(*minute);
        return SyncOperation{id, "sales", "create_sale", QJsonObject{{"n", id}}, false, at, std::nullopt};
    }

    QStringList ids()
    {
        QStringList out;
        for (const SyncOperation &o : db->getPendingSyncOps())
            out.append(o.id);
        return out;
    }

    // Shared with the wrapper that makeOptions() installs, so a test can switch failures on and
    // off while the database is open.
    std::shared_ptr<bool> outboxFails = std::make_shared<bool>(false);

    LocalDatabaseOptions makeOptions() override
    {
        LocalDatabaseOptions o = LocalDatabaseTest::makeOptions();
        o.wrapBox = failingOutbox(outboxFails);
        return o;
    }

    // Box access behind the database's back, with its files let go.
    template <typename F>
    void withQueueBox(F f)
    {
        // References to the old database are dead after this, so a test has to call open() before
        // it goes on. The box handed to `f` lasts no longer than that call.
        db.reset();
        orlet::OrletImpl engine;
        engine.init(std::filesystem::path(homePath().toStdU16String()));
        f(*engine.openBox("sync_queue"));
    }
};

} // namespace

TEST(SyncOperation, JsonFormAndLenientReading)
{
    SyncOperation plain{"1", "sales", "create_sale", {}, false, std::nullopt, std::nullopt};
    // An absent error is left out of the JSON, while an absent queue time is written as null.
    const QJsonObject json = plain.toJson();
    EXPECT_FALSE(json.contains("last_error"));
    EXPECT_TRUE(json.contains("queued_at"));
    EXPECT_TRUE(json["queued_at"].isNull());
    EXPECT_EQ(SyncOperation::fromJson(json), plain);

    SyncOperation full{"2", "shift", "open", QJsonObject{{"a", 1}}, true,
                       Clock::TimePoint(std::chrono::microseconds(1'767'225'600'123'456)), QString("boom")};
    EXPECT_EQ(SyncOperation::fromJson(full.toJson()), full);
    EXPECT_EQ(full.toApiPayload(),
              (QJsonObject{{"id", "2"}, {"module", "shift"}, {"type", "open"}, {"payload", QJsonObject{{"a", 1}}}}));

    // The number 15 becomes the id `15`, while the text `true` is no boolean and leaves the
    // operation pending, and `soon` gives no time. A payload of the wrong type is the exception:
    // it throws and is not read as empty.
    const SyncOperation lenient = SyncOperation::fromJson(
        QJsonObject{{"id", 15}, {"module", QJsonValue::Null}, {"is_synced", "true"}, {"queued_at", "soon"}, {"last_error", QJsonValue::Null}});
    EXPECT_EQ(lenient.id, "15");
    EXPECT_EQ(lenient.module, "");
    EXPECT_TRUE(lenient.payload.isEmpty());
    EXPECT_FALSE(lenient.isSynced);
    EXPECT_FALSE(lenient.queuedAt);
    EXPECT_FALSE(lenient.lastError);
    EXPECT_THROW(SyncOperation::fromJson(QJsonObject{{"id", "1"}, {"payload", "x"}}), std::invalid_argument);
    EXPECT_EQ(SyncOperation::fromJson(QJsonObject{{"queued_at", "2026-01-01T00:00:00Z"}}).queuedAt,
              Clock::TimePoint(std::chrono::seconds(1'767'225'600)));
}

TEST_F(Outbox, ListsPendingOperationsOldestFirstWithUntimedOnesFirstAndTiesInKeyOrder)
{
    LocalDatabase &d = open();
    syncWait(d.enqueueSync(op("b", 5)));
    syncWait(d.enqueueSync(op("c", 1)));
    syncWait(d.enqueueSync(op("a", 1)));
    syncWait(d.enqueueSync(op("z", std::nullopt)));
    SyncOperation synced = op("s", 0);
    synced.isSynced = true;
    syncWait(d.enqueueSync(synced));
    // z has no time and comes first. a and c share minute 1, so their keys decide although c was
    // queued earlier, and b at minute 5 is last. s is already synced and not listed, which leaves
    // four.
    EXPECT_EQ(ids(), (QStringList{"z", "a", "c", "b"}));
    EXPECT_EQ(d.pendingSyncCount(), 4);

    // The same id again replaces the entry.
    syncWait(d.enqueueSync(op("b", -10)));
    EXPECT_EQ(ids(), (QStringList{"z", "b", "a", "c"}));
}

TEST_F(Outbox, TheDecodedListIsKeptUntilTheOutboxIsWritten)
{
    LocalDatabase &d = open();
    syncWait(d.enqueueSync(op("1", 1)));
    const auto first = d.getPendingSyncOps();
    EXPECT_EQ(d.getPendingSyncOps().constData(), first.constData());

    struct Write { const char *name; std::function<void()> run; QStringList after; };
    // The steps build on each other, so their order matters: marking 1 leaves just 2, and a
    // conflict without a server_version keeps 2 pending with an error text.
    const std::vector<Write> writes = {
        {"enqueue", [&] { syncWait(d.enqueueSync(op("2", 2))); }, {"1", "2"}},
        {"markSynced", [&] { syncWait(d.markSynced("1")); }, {"2"}},
        {"removeSyncedOps", [&] { syncWait(d.removeSyncedOps()); }, {"2"}},
        {"conflict error", [&] { syncWait(d.applyPushConflicts(QJsonArray{QJsonObject{{"operation_id", "2"}}})); }, {"2"}},
        {"clearAll", [&] { syncWait(d.clearAll()); }, {}},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.name);
        // Fills the cache before the write, so a list that was not dropped would show up as a
        // wrong result.
        const auto cached = d.getPendingSyncOps();
        w.run();
        EXPECT_EQ(ids(), w.after);
        if (std::string(w.name) == "conflict error") {
            EXPECT_EQ(d.getPendingSyncOps()[0].lastError, "conflict: нет server_version с сервера");
        }
    }
}

TEST_F(Outbox, UndecodableEntriesAreNeverListedAndMarkingDeletesThem)
{
    open();
    syncWait(db->enqueueSync(op("good", 1)));
    withQueueBox([](orlet::Box &box) {
        box.put(dorlemix::detail::storedKey("text"), orlet::Value("not json"));
        box.put(dorlemix::detail::storedKey("list"), orlet::Value("[1,2]"));
        box.put(dorlemix::detail::storedKey("payload"), orlet::Value(R"({"id":"payload","payload":"x"})"));
        box.put(dorlemix::detail::storedKey("number"), orlet::Value(std::int64_t(5)));
        // A stored map is read like its text.
        box.put(dorlemix::detail::storedKey("map"), dorlemix::detail::toStoredValue(QJsonObject{{"id", "map"}, {"module", "sales"}, {"queued_at", QJsonValue::Null}}));
    });
    LocalDatabase &d = open();
    EXPECT_EQ(ids(), (QStringList{"map", "good"}));

    // Marking deletes `text`, which cannot be decoded; `map` is readable and is gone once
    // removeSyncedOps() has run, and an unknown id changes nothing. The three other damaged
    // entries stay in the box.
    syncWait(d.markSynced("text"));
    syncWait(d.markSynced("map"));
    syncWait(d.markSynced("absent"));
    syncWait(d.removeSyncedOps());
    EXPECT_EQ(ids(), (QStringList{"good"}));
    withQueueBox([](orlet::Box &box) {
        QStringList keys;
        for (const auto &key : box.keys())
            keys.append(dorlemix::detail::keyText(key));
        EXPECT_EQ(keys, (QStringList{"good", "list", "number", "payload"}));
    });
}

// A screen reads the count as soon as it hears of a change, before the write
// lands; when the write fails, what it read then must not stand.
TEST_F(Outbox, AFailedWriteReadMeanwhileIsCountedNoMore)
{
    open();
    syncWait(db->enqueueSync(op("kept", 1)));
    *outboxFails = true;
    auto write = db->enqueueSync(op("lost", 2));
    EXPECT_EQ(ids(), (QStringList{"kept", "lost"})) << "the copy changes at the call";
    // The flag stays up until this wait ends, so the write meets it and its error comes out here;
    // the entry is then taken out of the copy again.
    EXPECT_THROW(syncWait(std::move(write)), orlet::OrletError);
    *outboxFails = false;
    EXPECT_EQ(ids(), (QStringList{"kept"}));
    EXPECT_EQ(db->pendingSyncCount(), 1);
}

// Whoever shows a count of the outbox hears of every change once it reads
// as changed, a write that failed and was taken back included.
TEST_F(Outbox, CountersHearOfEveryChangeAndOfAFailedOneTakenBack)
{
    LocalDatabase &d = open();
    int signals = 0;
    std::vector<int> countsSeen;
    // The lambda refers to locals of this test, so posted signals have to be delivered before the
    // body ends.
    QObject::connect(&d.outboxNotifier(), &OutboxNotifier::changed, [&] {
        ++signals;
        countsSeen.push_back(d.pendingSyncCount());
    });

    // Two changes in one pass: one signal, after both.
    auto first = d.enqueueSync(op("1", 1));
    auto second = d.enqueueSync(op("2", 2));
    syncWait(std::move(first));
    syncWait(std::move(second));
    QCoreApplication::sendPostedEvents(); // the signal is posted for the next pass
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(countsSeen, std::vector<int>{2});

    // Read while the write is on its way, then taken back.
    *outboxFails = true;
    auto failing = d.enqueueSync(op("3", 3));
    EXPECT_EQ(d.pendingSyncCount(), 3);
    EXPECT_ANY_THROW(syncWait(std::move(failing)));
    *outboxFails = false;
    EXPECT_EQ(d.pendingSyncCount(), 2);
    EXPECT_EQ(ids(), (QStringList{"1", "2"}));
    QCoreApplication::sendPostedEvents(); // the signal is posted for the next pass
    ASSERT_FALSE(countsSeen.empty());
    // Just the last count is compared, because a signal may also have been delivered while the
    // count still read 3.
    EXPECT_EQ(countsSeen.back(), 2);

    syncWait(d.markSynced("1"));
    syncWait(d.removeSyncedOps());
    QCoreApplication::sendPostedEvents(); // the signal is posted for the next pass
    EXPECT_EQ(countsSeen.back(), 1);
}

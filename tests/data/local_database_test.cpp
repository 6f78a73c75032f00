/*
 * Exercises the local database against real box files: values go in through its save methods, and
 * the tests look at them through its readers, its in-memory caches, a reopened database and the
 * raw files. Raw access uses a separate engine and needs the database closed first; the helpers do
 * that themselves, so a reference taken earlier from open() or reopen() is dead afterwards and a
 * new one must be taken. Save calls return tasks that syncWait runs to completion, and the fixed
 * clock makes generated device ids and queue times predictable. The last test needs no files and
 * feeds rows straight to the collection index.
 */
#include "core/json_values.h"
#include "core/json_worker.h"
#include "data/local/local_database.h"
#include "data/local/orlet_json.h"
#include "data/local/protected_text.h"

#include "local_database_fixture.h"

#include <orlet/orlet.h>

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class LocalDatabaseStore : public LocalDatabaseTest {
protected:
    // The value under a key of a box as the file holds it, read by an engine
    // of its own after the database has let go of the files.
    QJsonValue storedValue(const char *box, const QString &key)
    {
        db.reset();
        orlet::OrletImpl engine;
        engine.init(std::filesystem::path(homePath().toStdU16String()));
        return dorlemix::detail::fromStoredValue(engine.openBox(box)->get(dorlemix::detail::storedKey(key)));
    }

    // Writes a value past the database's own checks and encoding, so a test can plant forms its
    // save methods do not produce, such as an empty device id. An object is stored as a map, not
    // as JSON text, unless the caller passes a text.
    void putRaw(const char *box, const QString &key, const QJsonValue &value)
    {
        db.reset();
        orlet::OrletImpl engine;
        engine.init(std::filesystem::path(homePath().toStdU16String()));
        engine.openBox(box)->put(dorlemix::detail::storedKey(key), dorlemix::detail::toStoredValue(value));
    }

    // A value that is not text turns into an empty string here and then into an empty object.
    // Comparing the result with a filled object therefore also proves that the entry was stored as
    // JSON text and not as a map.
    static QJsonObject decoded(const QJsonValue &text)
    {
        return QJsonDocument::fromJson(text.toString().toUtf8()).object();
    }
};

const QJsonObject Profile{{"user", QJsonObject{{"email", "anna@example.com"}}},
                          {"company", QJsonObject{{"id", 42}, {"name", "Чистый дом"}}},
                          {"sync_modules", QJsonArray{"core", "crm_carpet"}}};

// Mixes good data with shapes a reader must step over: two non-map entries among the orders, a
// boolean and an object where a collection could be a list, and a module that is a plain number.
// Only core:clients and crm_carpet:orders are lists, each with two usable rows, and counts in the
// tests rest on that.
QJsonObject sampleSnapshot()
{
    return QJsonObject{
        {"ok", true},
        {"server_time", "2026-01-01 10:00:00"},
        {"modules",
         QJsonObject{
             {"core", QJsonObject{{"clients", QJsonArray{row("c1", {{"name", "Анна"}}), row("c2")}},
                                  {"bonus_settings", QJsonObject{{"enabled", true}}}}},
             {"crm_carpet", QJsonObject{{"orders", QJsonArray{row("o1", {{"status", "new"}}), 7, "x",
                                                              row("o2", {{"status", "done"}})}},
                                        {"can_salaries", true}}},
             {"reports", 5},
         }},
    };
}

} // namespace

TEST_F(LocalDatabaseStore, EachMetaKeyIsStoredInItsFormAndReadBackAfterReopening)
{
    // One round trip per meta key: `write` runs on an open database, `checkStored` sees the raw
    // value once that database is closed, and `checkReader` gets a newly opened one, so nothing
    // the first held in memory can help it.
    struct Case {
        const char *key;
        std::function<void(LocalDatabase &)> write;
        std::function<void(const QJsonValue &stored)> checkStored;
        std::function<void(LocalDatabase &)> checkReader;
    };
    // The profile and the snapshot are kept as JSON text, the crew as a map, the rest as plain
    // values. offline_ready has no save call of its own here: saving a snapshot sets it.
    const std::vector<Case> cases = {
        {"bootstrap", [](LocalDatabase &d) { syncWait(d.saveBootstrap(Profile)); },
         [](const QJsonValue &v) { EXPECT_EQ(decoded(v), Profile); },
         [](LocalDatabase &d) { EXPECT_EQ(d.getBootstrap(), Profile); }},
        {"last_sync", [](LocalDatabase &d) { syncWait(d.saveLastSyncSnapshot(sampleSnapshot())); },
         [](const QJsonValue &v) { EXPECT_EQ(decoded(v), sampleSnapshot()); },
         [](LocalDatabase &d) {
             EXPECT_EQ(d.getLastSyncSnapshot(), sampleSnapshot());
             EXPECT_TRUE(d.isOfflineReady());
         }},
        {"offline_ready", [](LocalDatabase &d) { syncWait(d.saveLastSyncSnapshot(sampleSnapshot())); },
         [](const QJsonValue &v) { EXPECT_EQ(v, QJsonValue(true)); },
         [](LocalDatabase &d) { EXPECT_TRUE(d.isOfflineReady()); }},
        {"offline_email", [](LocalDatabase &d) { syncWait(d.saveOfflineEmail("  Anna@Example.COM ")); },
         [](const QJsonValue &v) { EXPECT_EQ(v, QJsonValue("anna@example.com")); },
         [](LocalDatabase &d) { EXPECT_EQ(d.offlineEmail(), "anna@example.com"); }},
        {"app_device_id", [](LocalDatabase &d) { EXPECT_EQ(syncWait(d.getOrCreateDeviceId()), "win-app-1767225600000"); },
         [](const QJsonValue &v) { EXPECT_EQ(v, QJsonValue("win-app-1767225600000")); },
         [](LocalDatabase &d) { EXPECT_EQ(syncWait(d.getOrCreateDeviceId()), "win-app-1767225600000"); }},
        {"carpet_operator_crew_42", [](LocalDatabase &d) { syncWait(d.saveOperatorCrew("42", "d1", "")); },
         // A map value, not JSON text.
         [](const QJsonValue &v) { EXPECT_EQ(v, QJsonValue(QJsonObject{{"driver", "d1"}, {"partner", ""}})); },
         [](LocalDatabase &d) {
             EXPECT_EQ(d.getOperatorCrew("42"), (QJsonObject{{"driver", "d1"}, {"partner", ""}}));
             EXPECT_EQ(d.getOperatorCrew("43"), (QJsonObject{{"driver", ""}, {"partner", ""}}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Each case starts from cleared files; otherwise offline_ready could be left over from the
        // last_sync case before it and pass without its own write.
        syncWait(open().clearAll());
        c.write(*db);
        c.checkStored(storedValue("meta", c.key));
        c.checkReader(reopen());
    }
}

TEST_F(LocalDatabaseStore, ReopeningRestoresProfileSnapshotSettingsAndOutbox)
{
    LocalDatabase &d = open();
    syncWait(d.saveBootstrap(Profile));
    syncWait(d.saveLastSyncSnapshot(sampleSnapshot()));
    syncWait(d.saveOfflineEmail("anna@example.com"));
    syncWait(d.saveDeviceId("win-app-5"));
    syncWait(d.saveOperatorCrew("42", "d1", "p1"));
    // The fields are positional: id, module, type, payload, synced flag, queue time and last
    // error. The comparison after reopening covers the time as well, so it must survive storage
    // unchanged.
    SyncOperation op{"100", "crm_carpet", "create_order", QJsonObject{{"phone", "+7 900"}}, false,
                     clock.now(), std::nullopt};
    syncWait(d.enqueueSync(op));
    syncWait(d.tokenStore().saveTokens("access-1", QString("refresh-1")));

    LocalDatabase &again = reopen();
    // Loaded at start-up, before any read.
    EXPECT_EQ(again.bootstrapCache(), Profile);
    EXPECT_EQ(again.snapshotCache(), sampleSnapshot());
    EXPECT_EQ(again.getModuleList("core", "clients").size(), 2);
    EXPECT_EQ(again.offlineEmail(), "anna@example.com");
    EXPECT_TRUE(again.isOfflineReady());
    EXPECT_EQ(syncWait(again.getOrCreateDeviceId()), "win-app-5");
    EXPECT_EQ(again.getOperatorCrew("42"), (QJsonObject{{"driver", "d1"}, {"partner", "p1"}}));
    EXPECT_EQ(again.getPendingSyncOps(), QList<SyncOperation>{op});
    EXPECT_EQ(syncWait(again.tokenStore().readAccessToken()), "access-1");
    EXPECT_EQ(syncWait(again.tokenStore().readRefreshToken()), "refresh-1");
}

TEST_F(LocalDatabaseStore, ALargeSnapshotIsStoredFromItsPiecesAsTheWholeTextWouldBe)
{
    // Large enough to be encoded in pieces and kept on disk by the engine:
    // the box file holds the frame of the whole text, read back after
    // reopening by the database and by a plain engine alike.
    QJsonArray clients;
    // With a five-digit number a row takes 75 bytes of UTF-8, comma included, so 16000 rows come
    // to nearly 1.2 million bytes. Each name also contains two- and three-byte characters, which a
    // cut between pieces could split.
    for (int i = 0; i < 16000; ++i)
        clients.append(row(QString("c%1").arg(i), {{"name", QString("Клиент №%1 «Ёлка»").arg(i)}, {"sum", "125.50"}}));
    QJsonObject snapshot = sampleSnapshot();
    QJsonObject modules = snapshot["modules"].toObject();
    modules["core"] = QJsonObject{{"clients", clients}};
    snapshot["modules"] = modules;
    const QByteArray whole = encodeJsonMapToUtf8(snapshot);
    // Stops the test if the text falls to 1 MiB or less, since a smaller one might be stored whole
    // and the checks would then prove nothing about pieces.
    ASSERT_GT(whole.size(), 1 << 20);

    syncWait(open().saveLastSyncSnapshot(snapshot));
    const QJsonValue stored = storedValue("meta", "last_sync");
    EXPECT_EQ(stored.toString().toUtf8(), whole);
    LocalDatabase &again = reopen();
    EXPECT_EQ(again.snapshotCache(), snapshot);
    EXPECT_EQ(again.getModuleList("core", "clients").size(), 16000);
}

TEST_F(LocalDatabaseStore, ModuleListsAreSharedUntilTheNextSaveAndHoldOnlyMapRows)
{
    LocalDatabase &d = open();
    EXPECT_TRUE(d.getModuleList("core", "clients").isEmpty()); // no snapshot at all
    syncWait(d.saveLastSyncSnapshot(sampleSnapshot()));

    const RowList first = d.getModuleList("crm_carpet", "orders");
    const RowList second = d.getModuleList("crm_carpet", "orders");
    // Equal data pointers mean both lists share one buffer, so the second call did not build the
    // rows again. constData() fits here because it never detaches a shared list.
    EXPECT_EQ(first.constData(), second.constData());
    ASSERT_EQ(first.size(), 2); // 7 and "x" are left out
    EXPECT_EQ(first[1]["id"], "o2");

    // Every cached list and the index come from the snapshot save.
    EXPECT_EQ(d.moduleListCache().size(), 2);
    EXPECT_EQ(d.collectionIndex().byId["crm_carpet:orders"].size(), 2);
    EXPECT_EQ(d.collectionIndex().idsByStatus["crm_carpet:orders"]["done"], QStringList{"o2"});

    for (auto [module, collection] : {std::pair{"core", "missing"}, {"reports", "x"}, {"crm_carpet", "can_salaries"},
                                      {"nope", "orders"}}) {
        EXPECT_TRUE(d.getModuleList(module, collection).isEmpty()) << module << ":" << collection;
        EXPECT_FALSE(d.moduleListCache().contains(QString(module) + ":" + collection));
    }

    syncWait(d.saveLastSyncSnapshot(sampleSnapshot()));
    // Equal content still gives a new list. `first` is alive here and keeps its buffer, so a
    // rebuilt list cannot land at the same address by chance.
    EXPECT_NE(d.getModuleList("crm_carpet", "orders").constData(), first.constData());
}

TEST_F(LocalDatabaseStore, PatchingWithoutASnapshotCreatesOneAndLeavesThePreviousMapAlone)
{
    LocalDatabase &d = open();
    // The callback edits the collection's rows in place and starts from an empty list when there
    // is none. The snapshot made around it holds just `ok` and `modules`, without a server_time.
    syncWait(d.patchModuleCollection("sales", "orders", [](RowList &rows) { rows.append(row("local:1")); }));
    EXPECT_EQ(d.getLastSyncSnapshot(),
              (QJsonObject{{"ok", true}, {"modules", QJsonObject{{"sales", QJsonObject{{"orders", QJsonArray{row("local:1")}}}}}}}));
    EXPECT_TRUE(d.isOfflineReady());

    syncWait(d.saveLastSyncSnapshot(sampleSnapshot()));
    const QJsonObject before = *d.getLastSyncSnapshot();
    // The task is kept and not waited for yet, which separates the change in memory from the write
    // to disk. The callback renames c1 and drops c2, so one row of the two remains.
    auto patch = d.patchModuleCollection("core", "clients", [](RowList &rows) {
        rows[0]["name"] = "Мария";
        rows.removeLast();
    });
    // The new snapshot is in memory before the first wait.
    EXPECT_EQ(d.getModuleList("core", "clients"), (RowList{row("c1", {{"name", "Мария"}})}));
    syncWait(std::move(patch));
    // `before` shares its data with the snapshot the patch started from, so this fails if the
    // patch edits that data in place and does not copy it first.
    EXPECT_EQ(before, sampleSnapshot());
    const QJsonObject after = *d.getLastSyncSnapshot();
    EXPECT_EQ(after["server_time"], "2026-01-01 10:00:00");
    EXPECT_EQ(after["modules"].toObject()["core"].toObject()["bonus_settings"], before["modules"].toObject()["core"].toObject()["bonus_settings"]);
    EXPECT_EQ(after["modules"].toObject()["crm_carpet"], before["modules"].toObject()["crm_carpet"]);
    EXPECT_EQ(reopen().getLastSyncSnapshot(), after);
}

TEST_F(LocalDatabaseStore, DeviceIdAndCrewEdges)
{
    LocalDatabase &d = open();
    syncWait(d.saveDeviceId(""));
    syncWait(d.saveDeviceId("")); // stores nothing
    // An empty id in the file counts as none, so the next call builds one: `win-app-` followed by
    // the clock's time in milliseconds.
    putRaw("meta", "app_device_id", "");
    LocalDatabase &again = reopen();
    EXPECT_EQ(syncWait(again.getOrCreateDeviceId()), "win-app-1767225600000");

    syncWait(again.saveOperatorCrew("42", "d1", "p1"));
    // Two empty names delete the entry, as the undefined value below shows, whereas one filled
    // name, such as driver d1 with no partner, is enough to keep it. A crew for an empty id is not
    // written.
    syncWait(again.saveOperatorCrew("42", "", ""));
    EXPECT_EQ(again.getOperatorCrew("42"), (QJsonObject{{"driver", ""}, {"partner", ""}}));
    syncWait(again.saveOperatorCrew("", "d1", "p1"));
    EXPECT_EQ(again.getOperatorCrew(""), (QJsonObject{{"driver", ""}, {"partner", ""}}));
    EXPECT_TRUE(storedValue("meta", "carpet_operator_crew_42").isUndefined());
    EXPECT_TRUE(storedValue("meta", "carpet_operator_crew_").isUndefined());
}

TEST_F(LocalDatabaseStore, StoredMapsAreAcceptedInPlaceOfText)
{
    open();
    putRaw("meta", "bootstrap", Profile);
    putRaw("meta", "last_sync", sampleSnapshot());
    LocalDatabase &d = open();
    EXPECT_EQ(d.getBootstrap(), Profile);
    EXPECT_EQ(d.getModuleList("core", "clients").size(), 2);
}

TEST_F(LocalDatabaseStore, DamagedProfileOrSnapshotCountsAsNothingStored)
{
    // Text cut off midway, valid JSON that is not an object, empty text and a value that is not
    // text at all. Each is planted for both keys and must neither stop init() nor reach a reader.
    for (const QJsonValue &damaged : {QJsonValue("{\"ok\": tru"), QJsonValue("[1, 2]"), QJsonValue(""), QJsonValue(17)}) {
        SCOPED_TRACE(textForm(damaged).toStdString());
        open();
        putRaw("meta", "bootstrap", damaged);
        putRaw("meta", "last_sync", damaged);
        LocalDatabase &d = open(); // start-up goes through
        EXPECT_FALSE(d.getBootstrap());
        EXPECT_FALSE(d.getLastSyncSnapshot());
        EXPECT_TRUE(d.getModuleList("core", "clients").isEmpty());
        // The next save replaces the damaged text.
        syncWait(d.saveBootstrap(Profile));
        EXPECT_EQ(reopen().getBootstrap(), Profile);
    }
}

TEST_F(LocalDatabaseStore, ReadersBeforeInitAnswerAsForAnEmptyDatabase)
{
    LocalDatabase d(makeOptions());
    EXPECT_FALSE(d.getBootstrap());
    EXPECT_FALSE(d.getLastSyncSnapshot());
    EXPECT_TRUE(d.getModuleList("core", "clients").isEmpty());
    EXPECT_FALSE(d.offlineEmail());
    EXPECT_FALSE(d.isOfflineReady());
    EXPECT_TRUE(d.getPendingSyncOps().isEmpty());
    EXPECT_EQ(d.getOperatorCrew("42"), (QJsonObject{{"driver", ""}, {"partner", ""}}));
    // Reads fall back to empty answers, but a write before init() throws, so the caller learns
    // that the value was not kept.
    EXPECT_THROW(syncWait(d.saveOfflineEmail("a@b.c")), std::logic_error);
}

TEST_F(LocalDatabaseStore, ClearAllLeavesEveryReaderAnsweringAsForAnEmptyDatabase)
{
    LocalDatabase &d = open();
    syncWait(d.saveBootstrap(Profile));
    syncWait(d.saveLastSyncSnapshot(sampleSnapshot()));
    syncWait(d.saveOfflineEmail("anna@example.com"));
    syncWait(d.saveOperatorCrew("42", "d1", "p1"));
    const QString deviceId = syncWait(d.getOrCreateDeviceId());
    syncWait(d.tokenStore().saveTokens("a", QString("r")));
    syncWait(d.tokenStore().savePasswordHash("h"));
    syncWait(d.enqueueSync(SyncOperation{"1", "sales", "create_sale", {}, false, clock.now(), std::nullopt}));
    syncWait(d.enqueueSync(SyncOperation{"2", "sales", "create_sale", {}, true, clock.now(), std::nullopt}));

    syncWait(d.clearAll());
    // New ids come from the clock. Without these five seconds the id made after clearing would
    // again be win-app-1767225600000; now it is win-app-1767225605000.
    clock.advance(std::chrono::seconds(5));
    // Takes the database as a parameter since it runs on the live one and on a reopened one. The
    // device id is absent from the checks because asking for it creates and stores one.
    auto checkEmpty = [&](LocalDatabase &e) {
        EXPECT_FALSE(e.getBootstrap());
        EXPECT_FALSE(e.getLastSyncSnapshot());
        EXPECT_FALSE(e.bootstrapCache());
        EXPECT_TRUE(e.moduleListCache().isEmpty());
        EXPECT_TRUE(e.collectionIndex().byId.isEmpty());
        EXPECT_TRUE(e.getModuleList("core", "clients").isEmpty());
        EXPECT_FALSE(e.offlineEmail());
        EXPECT_FALSE(e.isOfflineReady());
        EXPECT_EQ(e.getOperatorCrew("42"), (QJsonObject{{"driver", ""}, {"partner", ""}}));
        EXPECT_TRUE(e.getPendingSyncOps().isEmpty());
        EXPECT_EQ(e.pendingSyncCount(), 0);
        EXPECT_FALSE(syncWait(e.tokenStore().readAccessToken()));
        EXPECT_FALSE(syncWait(e.tokenStore().readRefreshToken()));
        EXPECT_FALSE(syncWait(e.tokenStore().readPasswordHash()));
    };
    checkEmpty(d);
    const QString newId = syncWait(d.getOrCreateDeviceId());
    EXPECT_NE(newId, deviceId);
    syncWait(d.clearAll());
    checkEmpty(reopen());
}

TEST_F(LocalDatabaseStore, PurgeLeavesNoByteOfTheSessionInAnyFileOfTheDataFolder)
{
    const QString company = QStringLiteral("ООО Ковровый Двор 7701234567");
    const QString client = QStringLiteral("Кузнецова Ольга +79161234567");
    const QString queued = QStringLiteral("звонить-после-18-маркер");
    LocalDatabase &d = open();
    syncWait(d.saveBootstrap(QJsonObject{{"company", QJsonObject{{"name", company}}}}));
    for (int i = 0; i < 3; ++i) // several frames of the snapshot in the file
        syncWait(d.saveLastSyncSnapshot(snapshotWith("core", "clients", QJsonArray{row(QString::number(i), {{"name", client}})})));
    syncWait(d.saveOfflineEmail("olga@example.com"));
    syncWait(d.enqueueSync(SyncOperation{"1", "crm_carpet", "staff_save",
                                         QJsonObject{{"comment", queued}, {"password", "Секрет-123"}}, false, clock.now(),
                                         std::nullopt}));
    syncWait(d.tokenStore().saveTokens("access-token-value", QString("refresh-token-value")));
    syncWait(d.tokenStore().savePasswordHash("hash-value"));
    // What a compaction that failed leaves beside a box file.
    QFile stale(homePath() + "/meta.orletc");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(company.toUtf8());
    stale.close();
    // Without these two checks the later search could pass simply because the texts never reached
    // a file in searchable form.
    ASSERT_TRUE(storedBytes().contains(company.toUtf8()));
    ASSERT_TRUE(storedBytes().contains(ProtectedTextMarker.toUtf8()));

    syncWait(d.clearAll());
    // Runs while the engine still has the files open and again after closing, since closing may
    // write too. `win-app-` is in the list, so clearing must neither leave nor create a device id.
    const auto expectNothingLeft = [&](const char *when) {
        const QByteArray bytes = storedBytes();
        for (const QString &marker : {company, client, queued, QStringLiteral("olga@example.com"),
                                      ProtectedTextMarker.toString(), QStringLiteral("win-app-")})
            EXPECT_FALSE(bytes.contains(marker.toUtf8())) << when << ": " << marker.toStdString();
    };
    expectNothingLeft("while open");
    db.reset();
    expectNothingLeft("after closing");
    LocalDatabase &again = open();
    EXPECT_FALSE(again.getBootstrap());
    EXPECT_TRUE(again.getPendingSyncOps().isEmpty());
}

TEST(CollectionIndexRegistry, OrdersIdsNewestFirstAndGroupsThemByStatus)
{
    CollectionIndexRegistry index;
    const RowList rows = {
        row("a", {{"status", "new"}, {"updated_at", "2026-01-02T10:00:00"}}),
        row("b", {{"created_at", "2026-01-03 09:00:00"}}),
        row("", {{"status", "new"}}),
        row("c", {{"status", "new"}, {"date", "not a date"}}),
        row("d", {{"status", "done"}, {"updated_at", "2026-01-05T00:00:00.500"}, {"created_at", "2020-01-01"}}),
    };
    index.rebuild("crm_carpet", "orders", rows);
    // d leads by its updated_at of 5 January although its created_at is from 2020, b follows by
    // its created_at of 3 January as it has no updated_at, then a of 2 January. c has no readable
    // time and goes last; the row with an empty id is left out.
    EXPECT_EQ(index.idsNewestFirst["crm_carpet:orders"], (QStringList{"d", "b", "a", "c"}));
    EXPECT_EQ(index.idsByStatus["crm_carpet:orders"]["new"], (QStringList{"a", "c"}));
    EXPECT_EQ(index.idsByStatus["crm_carpet:orders"][""], QStringList{"b"});
    EXPECT_EQ(index.byId["crm_carpet:orders"].size(), 4);

    index.rebuild("crm_carpet", "drivers", rows); // not an indexed collection
    EXPECT_FALSE(index.byId.contains("crm_carpet:drivers"));
}

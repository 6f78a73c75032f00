/*
 * Merges server replies into a local database and compares three results: the stored snapshot, the
 * per-row entries of the "records" box, and the module lists that callers read. The fixture keeps
 * a handle on that box, so a test can look at index entries directly instead of through the
 * database. Operations are queued before the merge, deletion check or prune that must respect
 * them, because a row named by a queued operation keeps its local form. Several tests reopen the
 * database at the end to show that the result was stored and not just held in memory.
 */
#include "data/local/pull_merge.h"
#include "data/remote/api_client.h"
#include "local_database_fixture.h"

#include "data/local/orlet_json.h"
#include "support/fake_server.h"

#include <orlet/orlet.h>

#include <QDateTime>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "support/json_text.h"

using namespace dorlemix;
using namespace dorlemix::test;
using namespace std::chrono_literals;

namespace {

// A missing module or collection falls through as an empty object and ends as an undefined value,
// so callers can compare or convert the result without checking each level.
QJsonValue at(const std::optional<QJsonObject> &snapshot, const QString &module, const QString &collection)
{
    if (!snapshot)
        return QJsonValue();
    return snapshot->value("modules").toObject().value(module).toObject().value(collection);
}

// Sets just the four fields these tests depend on; the others keep the defaults of SyncOperation.
SyncOperation pendingOp(const QString &id, const QString &module, const QString &type, const QJsonObject &payload)
{
    SyncOperation op;
    op.id = id;
    op.module = module;
    op.type = type;
    op.payload = payload;
    return op;
}

// The database of the fixture, with a hand on its "records" box.
class PullStoreTest : public LocalDatabaseTest {
protected:
    LocalDatabaseOptions makeOptions() override
    {
        LocalDatabaseOptions o = LocalDatabaseTest::makeOptions();
        // The hook hands back the same box it was given, so the database and the test work on one
        // object and the test sees entries as soon as they are written.
        o.wrapBox = [this](std::shared_ptr<orlet::Box> box) {
            if (box->name() == "records")
                records = box;
            return box;
        };
        return o;
    }

    QStringList recordKeys() const
    {
        QStringList keys;
        for (const orlet::Key &k : records->keys())
            keys << dorlemix::detail::keyText(k);
        return keys;
    }
    // An entry is stored as a string holding JSON, so it is unwrapped first and parsed second. A
    // stored value that is no string gives an empty object, and the field checks then fail instead
    // of crashing.
    QJsonObject record(const QString &key) const
    {
        const QJsonValue stored = dorlemix::detail::fromStoredValue(records->get(dorlemix::detail::storedKey(key)));
        return QJsonDocument::fromJson(stored.toString().toUtf8()).object();
    }
    // Gives the test clock's time as local time with milliseconds and no zone suffix, the form in
    // which the index stamps a row at the time of the pull.
    QString nowText() const
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString("yyyy-MM-ddTHH:mm:ss.zzz");
    }

    std::shared_ptr<orlet::Box> records;
};

} // namespace

TEST_F(PullStoreTest, FirstPullIsStoredAsSentAndIndexed)
{
    LocalDatabase &d = open();
    // The reply mixes rows with an id, a row without one, the bare number 7 and values that are no
    // lists. All of it must come back in the snapshot, but just the four rows with an id get index
    // entries.
    const QJsonObject reply = obj(R"({"ok":true,"server_time":"t1","modules":{
        "core":{"products":[{"id":1,"updated_at":"2024-05-01T10:00:00"},{"id":2},{"name":"no id"},7],
                "categories":[{"id":"c1"}]},
        "crm_carpet":{"orders":[{"id":"local:9","status":"cancelled"}],"can_salaries":true},
        "reports":{"total":5}}})");
    syncWait(d.mergeServerPull(reply));
    EXPECT_EQ(*d.getLastSyncSnapshot(), reply);
    EXPECT_TRUE(d.isOfflineReady());

    // A key is module, collection and id joined by colons. The id may hold a colon itself, as
    // "local:9" does, so a key cannot be split at its last colon.
    EXPECT_EQ(recordKeys(), (QStringList{"core:categories:c1", "core:products:1", "core:products:2", "crm_carpet:orders:local:9"}));
    const QJsonObject first = record("core:products:1");
    EXPECT_EQ(first.value("key").toString(), "core:products:1");
    EXPECT_EQ(text(first.value("data")), R"({"id":1,"updated_at":"2024-05-01T10:00:00"})");
    // The row's time is rewritten with milliseconds: "10:00:00" becomes "10:00:00.000". The data
    // field checked above keeps the text as the server sent it.
    EXPECT_EQ(first.value("updated_at").toString(), "2024-05-01T10:00:00.000");
    EXPECT_EQ(first.value("is_synced"), QJsonValue(true));
    EXPECT_EQ(first.value("server_updated_at").toString(), nowText());
    // Product 2 came without updated_at, so the time of the pull stands in for it.
    EXPECT_EQ(record("core:products:2").value("updated_at").toString(), nowText());

    // The snapshot and the index survive a restart.
    LocalDatabase &again = reopen();
    EXPECT_EQ(*again.getLastSyncSnapshot(), reply);
    EXPECT_EQ(recordKeys().size(), 4);
}

TEST_F(PullStoreTest, SecondPullMergesAndRewritesTheIndex)
{
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(obj(R"({"ok":true,"old":1,"modules":{"core":{
        "products":[{"id":1,"name":"old","updated_at":"2024-05-01T10:00:00Z"},{"id":2}],
        "categories":[{"id":"c1"}]}}})")));
    // Moves the clock so that entries written by the second pull carry another stamp than those of
    // the first; without it the server_updated_at check below would prove nothing.
    clock.advance(1h);
    // The payload gives the id as the text "2" while the row has the number 2; the two must match
    // for the operation to hold the row.
    syncWait(d.enqueueSync(pendingOp("op1", "core", "edit_product", QJsonObject{{"id", "2"}})));
    syncWait(d.mergeServerPull(obj(R"({"ok":true,"modules":{"core":{
        "products":[{"id":1,"name":"new","updated_at":"2024-05-02T00:00:00Z"},{"id":2,"name":"server"}],
        "categories":[{"id":"c2"}]}}})")));

    const auto snapshot = d.getLastSyncSnapshot();
    // Top-level members come from the new reply alone, so "old" goes away.
    EXPECT_FALSE(snapshot->contains("old"));
    // Product 1 takes the server's newer row. Product 2 stays without the name "server", because
    // op1 is still queued for it.
    EXPECT_EQ(text(at(snapshot, "core", "products")),
              R"([{"id":1,"name":"new","updated_at":"2024-05-02T00:00:00Z"},{"id":2}])");
    EXPECT_EQ(text(at(snapshot, "core", "categories")), R"([{"id":"c2"}])");

    EXPECT_EQ(text(record("core:products:1").value("data")), R"({"id":1,"name":"new","updated_at":"2024-05-02T00:00:00Z"})");
    // A time that was sent with Z keeps it after the milliseconds are added, unlike the zoneless
    // time in the first test.
    EXPECT_EQ(record("core:products:1").value("updated_at").toString(), "2024-05-02T00:00:00.000Z");
    // Product 2 kept its local data, yet its entry was written again: the stamp is that of the
    // second pull, one hour on.
    EXPECT_EQ(record("core:products:2").value("server_updated_at").toString(), nowText());
    // Rows that left the snapshot keep their entries until the deletion check.
    EXPECT_EQ(recordKeys(), (QStringList{"core:categories:c1", "core:categories:c2", "core:products:1", "core:products:2"}));
}

TEST_F(PullStoreTest, ARowWhoseIndexKeyIsTooLongStaysInTheSnapshotUnindexed)
{
    LocalDatabase &d = open();
    // "core:products:" is 14 bytes: 241 more reach the engine's limit of 255.
    const QString longest(241, u'a');
    // The limit counts bytes, not characters: these 121 letters take two bytes each, so the key
    // has 14 + 242 = 256 bytes although it is far shorter than the longest one in characters.
    const QString tooLong = QString(121, QChar(0x0416)); // 242 bytes in UTF-8: one over
    // The row with id 3 comes after the one that is too long, which shows that skipping a row does
    // not end the indexing of the list.
    const QJsonArray products{QJsonObject{{"id", longest}}, QJsonObject{{"id", tooLong}}, QJsonObject{{"id", 3}}};
    syncWait(d.mergeServerPull(snapshotWith("core", "products", products)));

    EXPECT_EQ(text(at(d.getLastSyncSnapshot(), "core", "products")), text(products));
    EXPECT_EQ(recordKeys(), (QStringList{"core:products:3", "core:products:" + longest}));
}

TEST_F(PullStoreTest, LargeSnapshotIsIndexedInOneGo)
{
    LocalDatabase &d = open();
    QJsonArray products;
    for (int i = 0; i < 1500; ++i)
        products.append(QJsonObject{{"id", i}, {"updated_at", "2024-05-01T10:00:00Z"}});
    syncWait(d.mergeServerPull(snapshotWith("core", "products", products)));
    EXPECT_EQ(recordKeys().size(), 1500);
    EXPECT_EQ(record("core:products:1499").value("updated_at").toString(), "2024-05-01T10:00:00.000Z");

    // A sign-out while the texts are built leaves the index empty.
    auto pull = d.mergeServerPull(snapshotWith("core", "products", products));
    syncWait(d.clearAll());
    // The pull has to be waited for before the check; otherwise entries it wrote late would go
    // unseen.
    syncWait(std::move(pull));
    EXPECT_TRUE(recordKeys().isEmpty());
}

TEST_F(PullStoreTest, OfflineEditMadeWhilePullReplyIsHeldBackSurvives)
{
    FakeServer server;
    ASSERT_TRUE(server.listen());
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(obj(R"({"ok":true,"modules":{"crm_dry_cleaning":{"orders":[
        {"id":1,"note":"before","updated_at":"2024-05-01T10:00:00"}]}}})")));

    // The delay is the window in which the offline edits below are made. The held reply also
    // carries a newer updated_at for order 1, so the time alone would let the server's row win.
    server.onRoute("sync/pull", FakeReply::json(obj(R"({"ok":true,"modules":{"crm_dry_cleaning":{"orders":[
        {"id":1,"note":"server","updated_at":"2024-05-01T11:00:00"},{"id":2,"note":"server"}]}}})"))
                                    .delayed(600ms));
    ApiClient api(server.apiAddress());
    // The coroutine reaches api and d through the captures of this closure, so the closure must
    // stay alive until the task ends. A temporary lambda called on the spot would leave dangling
    // references.
    std::function<QCoro::Task<void>()> pull = [&]() -> QCoro::Task<void> {
        auto request = api.getJson("sync/pull", ApiClient::Query{{"module", "crm_dry_cleaning"}});
        const QJsonObject reply = co_await request;
        auto merge = d.mergeServerPull(reply);
        co_await merge;
    };
    QCoro::Task<void> running = pull();
    // Turns the event loop until the request arrives, for at least a second before giving up.
    // Editing before the request is out would test a different order of events.
    for (int i = 0; i < 100 && server.countRoute("sync/pull") == 0; ++i)
        spinFor(10ms);
    ASSERT_EQ(server.countRoute("sync/pull"), 1) << "the pull never reached the server";

    // While the reply is held back: a new order and a change of order 1, each queued.
    syncWait(d.enqueueSync(pendingOp("777", "crm_dry_cleaning", "create_order", {})));
    syncWait(d.enqueueSync(pendingOp("778", "crm_dry_cleaning", "update_status", QJsonObject{{"order_id", 1}})));
    std::function<void(RowList &)> edit = [](RowList &rows) {
        for (QJsonObject &r : rows)
            if (pullmerge::rowId(r) == "1")
                r.insert("note", "offline");
        rows.prepend(QJsonObject{{"id", "local:777"}, {"note", "offline"}, {"pending_offline", true}});
    };
    syncWait(d.patchModuleCollection("crm_dry_cleaning", "orders", edit));
    ASSERT_TRUE(server.requestsFor("sync/pull").size() == 1);

    syncWait(std::move(running));
    QStringList rows;
    for (const QJsonObject &r : d.getModuleList("crm_dry_cleaning", "orders"))
        rows << pullmerge::rowId(r) + u'/' + r.value("note").toString();
    // Sorted, so that the check is about which rows survive and not about their order.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"1/offline", "2/server", "local:777/offline"}));
}

TEST_F(PullStoreTest, FailedMergeLeavesTheSnapshotAsItWas)
{
    LocalDatabase &d = open();
    const QJsonObject first = obj(R"({"ok":true,"modules":{"core":{"products":[{"id":1}]}}})");
    syncWait(d.mergeServerPull(first));
    // The element 3 is no row. A first pull stores such an element as sent, but merging it into an
    // existing snapshot throws, and the valid row 2 beside it must not be applied either.
    EXPECT_THROW(syncWait(d.mergeServerPull(obj(R"({"ok":true,"modules":{"core":{"products":[{"id":2},3]}}})"))),
                 pullmerge::MergeError);
    EXPECT_EQ(*d.getLastSyncSnapshot(), first);
    EXPECT_EQ(*reopen().getLastSyncSnapshot(), first);
}

TEST_F(PullStoreTest, ServerNamedPicturePathsOutsideTheFolderAreDropped)
{
    LocalDatabase &d = open();
    ASSERT_TRUE(QDir().mkpath(d.pictureFolder()));
    const QString cached = d.pictureFolder() + "/1_aHR0cHM6Ly9zL2EuanBn.jpg";
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("jpeg");
    file.close();
    QFile secret(filePath("secret.jpg"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();

    // Path 1 is an existing file in the folder, path 2 starts in the folder but climbs out of it,
    // path 3 lies elsewhere, and path 4 is inside but has no file. Just the first may stay; a
    // dropped path reads as empty text below.
    const QJsonObject reply{{"ok", true},
                            {"modules", QJsonObject{{"core", QJsonObject{{"products", QJsonArray{
                                QJsonObject{{"id", 1}, {"image_local_path", cached}},
                                QJsonObject{{"id", 2}, {"image_local_path", d.pictureFolder() + "/../../secret.jpg"}},
                                QJsonObject{{"id", 3}, {"image_local_path", "/etc/passwd"}},
                                QJsonObject{{"id", 4}, {"image_local_path", d.pictureFolder() + "/4_missing.jpg"}}}}}}}}};
    for (int pass = 0; pass < 2; ++pass) { // the first pull and a merge
        syncWait(d.mergeServerPull(reply));
        QStringList paths;
        for (const QJsonObject &r : d.getModuleList("core", "products"))
            paths << pullmerge::rowId(r) + u'=' + r.value("image_local_path").toString();
        paths.sort();
        EXPECT_EQ(paths, (QStringList{"1=" + cached, "2=", "3=", "4="})) << "pass " << pass;
    }
}

TEST_F(PullStoreTest, DeletionCheckThroughTheDatabase)
{
    LocalDatabase &d = open();
    // Before any pull there is no snapshot: no ids are collected and a deletion removes nothing.
    EXPECT_TRUE(d.collectLocalEntityIds({"core"}).isEmpty());
    EXPECT_EQ(syncWait(d.applyDeletedIds(obj(R"({"core":{"products":[1]}})"))), 0);

    syncWait(d.mergeServerPull(obj(R"({"ok":true,"modules":{"core":{
        "products":[{"id":1},{"id":2},{"id":3},{"id":"local:4"}],"clients":[{"id":5,"pending_offline":true}]}}})")));
    syncWait(d.enqueueSync(pendingOp("op", "core", "edit_product", QJsonObject{{"entity_id", 3}})));
    // Ids are collected as texts, whatever their type in the row. "local:4" is left out, and so is
    // crm_carpet, which has no rows here.
    EXPECT_EQ(text(d.collectLocalEntityIds({"core", "crm_carpet"})),
              R"({"core":{"clients":["5"],"products":["1","2","3"]}})");

    // Client 5 is marked, but no queued operation keeps it.
    EXPECT_EQ(syncWait(d.applyDeletedIds(obj(R"({"core":{"products":[1,3,"local:4"],"clients":[5]}})"))), 2);
    QStringList left;
    for (const QJsonObject &r : d.getModuleList("core", "products"))
        left << pullmerge::rowId(r);
    EXPECT_EQ(left, (QStringList{"2", "3", "local:4"}));
    // A removed row loses its index entry too, while the row that was kept retains its own.
    EXPECT_FALSE(recordKeys().contains("core:products:1"));
    EXPECT_TRUE(recordKeys().contains("core:products:3"));
    EXPECT_EQ(syncWait(d.applyDeletedIds(obj(R"({"core":{"products":[]}})"))), 0);
    EXPECT_EQ(at(reopen().getLastSyncSnapshot(), "core", "products").toArray().size(), 3);
}

TEST_F(PullStoreTest, PruneOfStaleCarpetOrders)
{
    LocalDatabase &d = open();
    // Without a snapshot the prune makes one with both lists.
    EXPECT_EQ(syncWait(d.pruneStaleLocalCarpetOrders()), 0);
    EXPECT_EQ(text(d.getLastSyncSnapshot()->value("modules")), R"({"crm_carpet":{"database_orders":[],"orders":[]}})");
    EXPECT_TRUE(d.isOfflineReady());

    syncWait(d.mergeServerPull(obj(R"({"ok":true,"modules":{"crm_carpet":{
        "orders":[{"id":"local:X"},{"id":"local:Y"},{"id":"local:Z"},{"id":"local:W"},{"id":10}],
        "database_orders":[{"id":"local:X"},{"id":"local:W"},{"id":11}]}}})")));
    // "local:Y" is kept by the id of its create operation and "local:Z" by the order_id of another
    // operation. Rows 10 and 11 have no "local:" prefix, so the prune leaves them alone.
    syncWait(d.enqueueSync(pendingOp("Y", "crm_carpet", "create_order", {})));
    syncWait(d.enqueueSync(pendingOp("q", "crm_carpet", "assign", QJsonObject{{"order_id", "local:Z"}})));
    EXPECT_EQ(syncWait(d.pruneStaleLocalCarpetOrders()), 4); // X and W, once in each list
    QStringList orders, database;
    for (const QJsonObject &r : d.getModuleList("crm_carpet", "orders"))
        orders << pullmerge::rowId(r);
    for (const QJsonObject &r : d.getModuleList("crm_carpet", "database_orders"))
        database << pullmerge::rowId(r);
    EXPECT_EQ(orders, (QStringList{"local:Y", "local:Z", "10"}));
    EXPECT_EQ(database, QStringList{"11"});
}

TEST_F(PullStoreTest, TheModuleListsAfterAPullAreThoseOfTheSnapshot)
{
    LocalDatabase &d = open();
    syncWait(d.mergeServerPull(obj(R"({"ok":true,"modules":{
        "core":{"products":[{"id":1}],"categories":[{"id":"c1"}],"bonus":{"on":true}},
        "crm_carpet":{"orders":[{"id":7},{"id":8}],"database_orders":[{"id":7}],"staff":[{"id":"s"}]},
        "sales":{"orders":[{"id":"x"}]}}})")));
    // The cached lists are compared with lists worked out afresh from the snapshot, so a merge
    // that updates one but not the other fails here.
    EXPECT_EQ(d.moduleListCache(), LocalDatabase::moduleListsOf(*d.getLastSyncSnapshot()));

    // The reply carries some lists of some modules: the order database
    // closes an active order, a module becomes no map, a list becomes none.
    syncWait(d.mergeServerPull(obj(R"({"ok":true,"modules":{
        "core":{"products":[{"id":2}],"categories":{"id":"c2"}},
        "crm_carpet":{"database_orders":[{"id":7,"status":"measured"}]},
        "sales":5}})")));
    const QJsonObject snapshot = *d.getLastSyncSnapshot();
    EXPECT_EQ(d.moduleListCache(), LocalDatabase::moduleListsOf(snapshot));
    // Order 7 leaves the active orders because database_orders now gives it the status "measured".
    // Order 8 stays: the reply has no orders list, so nothing replaces the old one.
    EXPECT_EQ(text(at(snapshot, "crm_carpet", "orders")), R"([{"id":8}])");
    // A list the reply does not mention is kept, unlike a row missing from a list that was sent.
    EXPECT_EQ(d.getModuleList("crm_carpet", "staff").size(), 1);
    EXPECT_TRUE(d.getModuleList("sales", "orders").isEmpty());
    EXPECT_TRUE(d.getModuleList("core", "categories").isEmpty());
}

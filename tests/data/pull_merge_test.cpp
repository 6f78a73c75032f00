/*
 * Pins down the rules by which a server reply is merged into the stored snapshot, deleted rows are
 * taken out and picture paths are filtered. The tests feed small JSON snapshots and a queue of
 * waiting operations to the pullmerge functions and compare much of the result as text.
 * Protection::fromPendingOps turns that queue into the knowledge of which rows must outlast the
 * server's word, and mergePull, applyDeletedIds and pruneStaleLocalCarpetRows all take it as an
 * argument. Parallel merging is imitated by a loop that runs its items backwards, which must not
 * change any outcome.
 */
#include "data/local/pull_merge.h"

#include <QJsonDocument>
#include <QMap>
#include <gtest/gtest.h>

#include <mutex>

#include "support/json_text.h"

using namespace dorlemix;
using namespace dorlemix::pullmerge;
using dorlemix::test::obj;
using dorlemix::test::text;

namespace {

// "id/v" of each row, the form the rule table below expects.
QStringList tokens(const QJsonValue &list)
{
    // A value that is not an array yields no tokens. A row without v ends in a bare slash, as 4/,
    // and one without an id begins with it, as /noid, so both still show up in the comparison.
    QStringList out;
    for (const QJsonValue &v : list.toArray()) {
        const QJsonObject row = v.toObject();
        out << rowId(row) + u'/' + row.value(QStringLiteral("v")).toString();
    }
    return out;
}

QJsonValue at(const QJsonObject &snapshot, const QString &module, const QString &collection)
{
    return snapshot.value(QStringLiteral("modules")).toObject().value(module).toObject().value(collection);
}

// id is the operation's own id, not the row's: a creation queued as 77 stands for the row
// local:77, while other operations name their row inside the payload.
PendingOp op(const QString &id, const QString &module, const QString &type, const QByteArray &payload)
{
    return PendingOp{id, module, type, obj(payload)};
}

const QString T9 = QStringLiteral("2024-05-01T09:00:00");
const QString T10 = QStringLiteral("2024-05-01T10:00:00");

} // namespace

// Each row: the stored collection, what the server sends for it, the queued
// operations, and "id/v" of the rows that come out, in order.
TEST(PullMergeRules, CollectionRuleTable)
{
    struct Case {
        const char *name;
        QString module;
        // Module and collection together pick the rule: crm_carpet/roles and core/categories are
        // replaced outright, crm_carpet/orders drops unprotected local-only rows, and
        // core/products keeps local-only rows that have an id.
        QString collection;
        QByteArray local;
        // An empty list is an answer, not a missing one: in the two cases for it, local rows that
        // no queued operation needs leave, numeric ids included.
        QByteArray server;
        // Without a queued operation, neither a later time nor a pending_offline mark keeps a
        // local row that the server also sends, so many cases leave this empty.
        QList<PendingOp> ops;
        QStringList expected;
    };
    // Take the case of equal times in products. Local rows are 9 without a time and 3 of 2 May;
    // the server sends 1 and 4 without a time and 2 of 1 May. None of the ids meet, so all five
    // remain: 3 and 2 come first by time, then 1 and 4 in server order, then 9 from the local
    // list. In the case of the repeated id, 1 appears first as a and last as c; the later content
    // wins but stays in the first position.
    const QList<Case> cases = {
        {"a later local time does not keep a row that waits for nothing", "core", "products",
         R"([{"id":1,"v":"local","updated_at":"2024-05-01T10:00:00"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01T09:00:00"}])", {}, {"1/server"}},
        {"a local edit later within the server's second gives way", "crm_carpet", "database_orders",
         R"([{"id":1,"v":"local","pending_offline":true,"updated_at":"2024-05-01T10:00:00.700"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01 10:00:00"}])", {}, {"1/server"}},
        {"equal times keep the server row", "core", "products",
         R"([{"id":1,"v":"local","updated_at":"2024-05-01T10:00:00"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01T10:00:00"}])", {}, {"1/server"}},
        {"local without time loses", "core", "products",
         R"([{"id":1,"v":"local"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01T09:00:00"}])", {}, {"1/server"}},
        {"local with time gives way to server without", "core", "products",
         R"([{"id":1,"v":"local","created_at":"2024-05-01T09:00:00"}])",
         R"([{"id":1,"v":"server"}])", {}, {"1/server"}},
        {"a queued operation keeps the local row whatever the times", "crm_carpet", "database_orders",
         R"([{"id":1,"v":"local","updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01T09:00:00"}])",
         {op("1", "crm_carpet", "assign_crew", R"({"order_id":1})")}, {"1/local"}},
        {"same instant written in two zones counts as equal", "core", "products",
         R"([{"id":1,"v":"local","updated_at":"2024-05-01T13:00:00+03:00"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01T10:00:00Z"}])", {}, {"1/server"}},
        {"pending mark without a queued operation does not protect", "sales", "orders",
         R"([{"id":1,"v":"local","pending_offline":true,"updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01T09:00:00"}])", {}, {"1/server"}},
        {"pending mark as text does not protect", "sales", "orders",
         R"([{"id":1,"v":"local","pending_offline":"true","updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":1,"v":"server","updated_at":"2024-05-01T09:00:00"}])", {}, {"1/server"}},
        {"local id keeps an older local row while its creation waits", "crm_dry_cleaning", "orders",
         R"([{"id":"local:77","v":"local","updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":"local:77","v":"server","updated_at":"2024-05-01T09:00:00"}])",
         {op("77", "crm_dry_cleaning", "create_order", R"({})")}, {"local:77/local"}},
        {"local row gives way once its operation has left", "crm_carpet", "salary_entries",
         R"([{"id":"local:77","v":"local","pending_offline":true,"updated_at":"2030-01-01T00:00:00"}])",
         R"([{"id":900,"v":"server"}])", {}, {"900/server"}},
        {"local row stays beside the server's copy while its operation waits", "crm_carpet", "staff",
         R"([{"id":"local:77","v":"local","pending_offline":true}])", R"([{"id":900,"v":"server"}])",
         {op("77", "crm_carpet", "staff_save", R"({"login":"ivan"})")}, {"900/server", "local:77/local"}},
        {"local row named by a queued operation stays", "crm_carpet", "database_orders",
         R"([{"id":"local:77","v":"local"}])", R"([{"id":900,"v":"server"}])",
         {op("1", "crm_carpet", "pickup_order", R"({"order_id":"77"})")}, {"900/server", "local:77/local"}},
        {"local sale of a queued dry-cleaning payment stays", "sales", "orders",
         R"([{"id":"local:dry_100","v":"local"},{"id":"local:dry_local:5","dry_cleaning_order_id":"555","v":"local"}])",
         R"([{"id":900,"v":"server"}])",
         {op("1", "crm_dry_cleaning", "pay_order", R"({"order_id":"100"})"),
          op("2", "crm_dry_cleaning", "pay_order", R"({"order_id":555})")},
         {"900/server", "local:dry_100/local", "local:dry_local:5/local"}},
        {"local sale of a payment that left gives way", "sales", "orders",
         R"([{"id":"local:dry_100","dry_cleaning_order_id":"100","v":"local"}])", R"([{"id":900,"v":"server"}])",
         {op("1", "crm_dry_cleaning", "pay_order", R"({"order_id":"101"})")}, {"900/server"}},
        {"queued staff edit protects the account by its staff id", "crm_carpet", "staff",
         R"([{"id":5,"v":"local","updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":5,"v":"server","updated_at":"2024-05-01T09:00:00"}])",
         {op("1", "crm_carpet", "staff_save", R"({"staff_id":5,"login":"ivan"})")}, {"5/local"}},
        {"queued operation naming the id protects", "crm_dry_cleaning", "orders",
         R"([{"id":5,"v":"local","updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":5,"v":"server","updated_at":"2024-05-01T09:00:00"}])",
         {op("1", "crm_dry_cleaning", "update_status", R"({"order_id":5})")}, {"5/local"}},
        {"queued operation protects by payload id", "crm_carpet", "staff",
         R"([{"id":5,"v":"local","updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":5,"v":"server","updated_at":"2024-05-01T09:00:00"}])",
         {op("1", "crm_carpet", "staff_save", R"({"id":"5"})")}, {"5/local"}},
        {"queued operation of another module does not protect", "crm_dry_cleaning", "orders",
         R"([{"id":5,"v":"local","updated_at":"2024-05-01T08:00:00"}])",
         R"([{"id":5,"v":"server","updated_at":"2024-05-01T09:00:00"}])",
         {op("1", "crm_carpet", "update_order", R"({"order_id":5})")}, {"5/server"}},
        {"local-only rows stay, rows without id go", "core", "products",
         R"([{"id":2,"v":"local"},{"v":"noid"}])",
         R"([{"id":1,"v":"server"},{"v":"server-noid"}])", {}, {"1/server", "2/local"}},
        {"repeated server id keeps its first place", "core", "products",
         R"([])",
         R"([{"id":1,"v":"a"},{"id":2,"v":"b"},{"id":1,"v":"c"}])", {}, {"1/c", "2/b"}},
        {"newest first, equal times in server then local order", "core", "products",
         R"([{"id":9,"v":"l"},{"id":3,"v":"l","updated_at":"2024-05-02T00:00:00"}])",
         R"([{"id":1,"v":"s"},{"id":2,"v":"s","updated_at":"2024-05-01T00:00:00"},{"id":4,"v":"s"}])", {},
         {"3/l", "2/s", "1/s", "4/s", "9/l"}},
        {"replaced list takes the server rows only", "crm_carpet", "roles",
         R"([{"id":1,"v":"local","pending_offline":true,"updated_at":"2030-01-01T00:00:00"},{"id":"local:3","v":"l"}])",
         R"([{"id":1,"v":"server"},{"v":"noid"}])", {}, {"1/server", "/noid"}},
        {"categories are replaced too", "core", "categories",
         R"([{"id":7,"v":"local"}])", R"([{"id":1,"v":"server"}])", {}, {"1/server"}},
        {"report lists come as sent, rows without ids included", "reports", "categories",
         R"([{"v":"old"}])", R"([{"v":"Продукты"},{"v":"Инвентарь"}])", {}, {"/Продукты", "/Инвентарь"}},
        // A first sale made offline stays while it waits, the platform's list still empty.
        {"empty server list keeps only the rows the outbox needs", "crm_carpet", "orders",
         R"([{"id":"local:42","v":"local","pending_offline":true},{"id":7,"v":"local"},{"id":"local:9","v":"l"}])",
         R"([])", {op("42", "crm_carpet", "create_order", R"({})")}, {"local:42/local"}},
        {"empty server list of sales keeps a waiting sale", "sales", "orders",
         R"([{"id":"local:s1","v":"local","pending_offline":true},{"id":3,"v":"local"}])", R"([])",
         {op("s1", "sales", "create_sale", R"({})")}, {"local:s1/local"}},
        {"carpet orders: unprotected local-only rows leave", "crm_carpet", "orders",
         R"([{"id":8,"v":"local"}])", R"([{"id":1,"v":"server"}])", {}, {"1/server"}},
        {"carpet orders: protected rows replace in place or go in front", "crm_carpet", "orders",
         R"([{"id":"local:a","v":"l"},{"id":2,"v":"l","pending_offline":true},{"id":"local:b","v":"l"},{"id":3,"v":"l"}])",
         R"([{"id":1,"v":"s"},{"id":2,"v":"s"},{"id":3,"v":"s"},{"v":"noid"}])",
         {op("a", "crm_carpet", "create_order", R"({})"), op("b", "crm_carpet", "create_order", R"({})"),
          op("c", "crm_carpet", "assign_crew", R"({"order_id":2})")},
         {"local:b/l", "local:a/l", "1/s", "2/l", "3/s", "/noid"}},
        {"carpet orders: a pending mark alone keeps neither local nor server rows", "crm_carpet", "orders",
         R"([{"id":"local:a","v":"l","pending_offline":true},{"id":2,"v":"l","pending_offline":true}])",
         R"([{"id":1,"v":"s"},{"id":2,"v":"s"}])", {}, {"1/s", "2/s"}},
        {"carpet orders: no time comparison for protected rows", "crm_carpet", "orders",
         R"([{"id":2,"v":"l","updated_at":"2020-01-01T00:00:00"}])",
         R"([{"id":2,"v":"s","updated_at":"2024-01-01T00:00:00"}])",
         {op("x", "crm_carpet", "update_order", R"({"order_id":"2"})")}, {"2/l"}},
        {"carpet orders sorted newest first", "crm_carpet", "orders",
         R"([])",
         R"([{"id":1,"v":"s","updated_at":"2024-01-01T00:00:00"},{"id":2,"v":"s","updated_at":"2024-03-01T00:00:00"}])",
         {}, {"2/s", "1/s"}},
    };

    // Worked example for active carpet orders: the server sends 1, 2, 3 and a row without id;
    // queued operations cover local:a, 2 and local:b. The local 2 takes the server row's place.
    // local:a and local:b have no counterpart and are put in front one after the other, so the
    // later one ends up first: local:b, local:a, 1, 2, 3, /noid. Local row 3 is covered by nothing
    // and gives way.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case texts are arrays while obj returns an object, so each is wrapped under the key
        // x and taken out again.
        const QJsonObject stored{{"ok", true},
                                 {"modules", QJsonObject{{c.module, QJsonObject{{c.collection, obj("{\"x\":" + c.local + "}").value("x")}}}}}};
        const QJsonObject reply{{"ok", true},
                                {"modules", QJsonObject{{c.module, QJsonObject{{c.collection, obj("{\"x\":" + c.server + "}").value("x")}}}}}};
        const PullMergeResult result = mergePull(stored, reply, Protection::fromPendingOps(c.ops));
        EXPECT_FALSE(result.firstPull);
        EXPECT_EQ(tokens(at(result.snapshot, c.module, c.collection)), c.expected);
    }
}

TEST(PullMergeRules, ValuesThatAreNotListsOfRecordsAreTakenAsSent)
{
    const QJsonObject stored = obj(R"({"ok":true,"modules":{"crm_carpet":{"can_salaries":false,"orders":[],
        "tags":[{"id":1}]},"reports":{"total":1}}})");
    // tags mixes text with a record and starts with the text. It is taken as sent and the stored
    // row 1 is not kept, whereas core/products with a stray text after a record raises MergeError
    // in a test further down.
    const QJsonObject reply = obj(R"({"ok":true,"modules":{"crm_carpet":{"can_salaries":true,"tags":["a",{"id":2}],
        "database_orders_total":12},"reports":5}})");
    const QJsonObject merged = mergePull(stored, reply, {}).snapshot;
    // text shows a single value as an array of one, hence the brackets around true, 12 and 5.
    EXPECT_EQ(text(at(merged, "crm_carpet", "can_salaries")), "[true]");
    EXPECT_EQ(text(at(merged, "crm_carpet", "tags")), R"(["a",{"id":2}])");
    EXPECT_EQ(text(at(merged, "crm_carpet", "database_orders_total")), "[12]");
    EXPECT_EQ(text(merged.value("modules").toObject().value("reports")), "[5]");
}

TEST(PullMergeRules, FirstPullIsStoredExactlyAsReceived)
{
    // The reply holds things a merge would change or refuse: a row without id, a stray 7, a
    // balance that is no number and a cancelled carpet order. With no snapshot to merge into, none
    // of these rules run.
    const QJsonObject reply = obj(R"({"ok":true,"server_time":"x","modules":{"core":{"products":[{"v":"noid"},7,
        {"id":1}],"clients":[{"id":1,"bonus_balance":"abc"}]},"crm_carpet":{"orders":[{"id":2,"status":"cancelled"}]}}})");
    const PullMergeResult result = mergePull(std::nullopt, reply, {});
    EXPECT_TRUE(result.firstPull);
    EXPECT_EQ(result.snapshot, reply);
}

TEST(PullMergeRules, TopLevelKeysComeFromTheReplyAndUnnamedModulesStay)
{
    // Here are three levels of absence: old_key is missing from the reply's top level, sales from
    // its modules and units from its core module. Only the first loses its value; the other two
    // are kept.
    const QJsonObject stored = obj(R"({"ok":true,"old_key":1,"server_time":"a","modules":{"sales":{"orders":[{"id":1}]},
        "core":{"units":[{"id":"u"}],"products":[{"id":3}]}}})");
    const QJsonObject reply = obj(R"({"ok":true,"server_time":"b","page":2,"modules":{"core":{"products":[{"id":4}]}}})");
    const QJsonObject merged = mergePull(stored, reply, {}).snapshot;
    EXPECT_FALSE(merged.contains("old_key"));
    EXPECT_EQ(merged.value("server_time").toString(), "b");
    EXPECT_EQ(merged.value("page").toInt(), 2);
    EXPECT_EQ(text(at(merged, "sales", "orders")), R"([{"id":1}])");
    EXPECT_EQ(text(at(merged, "core", "units")), R"([{"id":"u"}])");
    EXPECT_EQ(tokens(at(merged, "core", "products")), (QStringList{"4/", "3/"}));
}

TEST(PullMergeRules, ClientRules)
{
    struct Case {
        const char *name;
        QByteArray local;
        QByteArray server;
        QList<PendingOp> ops;
        // Compared as text, so every field counts, including null ones. QJsonObject keeps its keys
        // sorted, which fixes their order in the output whatever the input's order was.
        QByteArray expected;
    };
    // Both bonus fields are set to one figure: the balance if it is a number or text that reads as
    // one, else the points, else 0. So n/a with points of 3 gives 3, and an object without points
    // gives 0. When a queued payment names a client stored on both sides, the local figure, card
    // and time win, while the name still comes from the server. Client 7 shows the gaps: its local
    // row has no card, so the server's S stays, and no time, so updated_at becomes null.
    const QList<Case> cases = {
        {"server bonus becomes both figures as a real number", R"([])",
         R"([{"id":1,"bonus_balance":120}])", {},
         R"([{"bonus_balance":120,"bonus_points":120,"id":1,"pending_offline":false}])"},
        {"no bonus at all reads as zero", R"([])", R"([{"id":1}])", {},
         R"([{"bonus_balance":0,"bonus_points":0,"id":1,"pending_offline":false}])"},
        {"points stand in for a missing balance", R"([])", R"([{"id":1,"bonus_balance":null,"bonus_points":7}])", {},
         R"([{"bonus_balance":7,"bonus_points":7,"id":1,"pending_offline":false}])"},
        {"a balance sent as text is read as a number", R"([])", R"([{"id":1,"bonus_balance":" 75.5 "}])", {},
         R"([{"bonus_balance":75.5,"bonus_points":75.5,"id":1,"pending_offline":false}])"},
        {"a balance that is no number falls back", R"([])",
         R"([{"id":1,"bonus_balance":"n/a","bonus_points":"3"},{"id":2,"bonus_balance":{"x":1}}])", {},
         R"([{"bonus_balance":3,"bonus_points":3,"id":1,"pending_offline":false},{"bonus_balance":0,"bonus_points":0,"id":2,"pending_offline":false}])"},
        {"a twin whose payment waits keeps its bonus, card and time",
         R"([{"id":1,"bonus_points":40,"card_number":"L","updated_at":"lt","pending_offline":true,"name":"old"}])",
         R"([{"id":1,"bonus_balance":100,"bonus_points":100,"card_number":"S","updated_at":"st","name":"new"}])",
         {op("p", "crm_dry_cleaning", "pay_order", R"({"order_id":3,"client_id":1})")},
         R"([{"bonus_balance":40,"bonus_points":40,"card_number":"L","id":1,"name":"new","pending_offline":true,"updated_at":"lt"}])"},
        {"a marked twin whose payment has left takes the server's bonus",
         R"([{"id":1,"bonus_points":40,"card_number":"L","updated_at":"lt","pending_offline":true,"name":"old"}])",
         R"([{"id":1,"bonus_balance":100,"card_number":"S","updated_at":"st","name":"new"}])", {},
         R"([{"bonus_balance":100,"bonus_points":100,"card_number":"S","id":1,"name":"new","pending_offline":false,"updated_at":"st"}])"},
        {"pay_order protects an unmarked twin", R"([{"id":7,"bonus_balance":10}])",
         R"([{"id":7,"bonus_balance":100,"card_number":"S"}])",
         {op("p", "crm_dry_cleaning", "pay_order", R"({"order_id":3,"client_id":7})")},
         R"([{"bonus_balance":10,"bonus_points":10,"card_number":"S","id":7,"pending_offline":true,"updated_at":null}])"},
        {"pay_order without a local twin takes the server's", R"([])",
         R"([{"id":7,"bonus_balance":100}])",
         {op("p", "crm_dry_cleaning", "pay_order", R"({"client_id":"7"})")},
         R"([{"bonus_balance":100,"bonus_points":100,"id":7,"pending_offline":false}])"},
        {"local-only clients stay only when created or changed offline",
         R"([{"id":"local:1"},{"id":2},{"id":3,"pending_offline":true},{"id":9}])", R"([{"id":5}])",
         {op("p", "crm_dry_cleaning", "pay_order", R"({"client_id":9})")},
         R"([{"bonus_balance":0,"bonus_points":0,"id":5,"pending_offline":false},{"id":"local:1"},{"id":3,"pending_offline":true}])"},
        {"clients keep server order, unsorted", R"([])",
         R"([{"id":1,"updated_at":"2020-01-01T00:00:00"},{"id":2,"updated_at":"2024-01-01T00:00:00"}])", {},
         R"([{"bonus_balance":0,"bonus_points":0,"id":1,"pending_offline":false,"updated_at":"2020-01-01T00:00:00"},{"bonus_balance":0,"bonus_points":0,"id":2,"pending_offline":false,"updated_at":"2024-01-01T00:00:00"}])"},
    };
    // A mark weighs differently with and without a twin. Client 1 is marked, but once its payment
    // has left the queue the server's figures win. Client 3 is marked and absent from the server's
    // list, and it stays. Client 9 is absent too and leaves, although a queued payment names it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject stored = obj("{\"modules\":{\"core\":{\"clients\":" + c.local + "}}}");
        const QJsonObject reply = obj("{\"ok\":true,\"modules\":{\"core\":{\"clients\":" + c.server + "}}}");
        const QJsonObject merged = mergePull(stored, reply, Protection::fromPendingOps(c.ops)).snapshot;
        EXPECT_EQ(text(at(merged, "core", "clients")), c.expected);
    }
}

TEST(PullMergeRules, CarpetReconcileRunsAfterEveryPull)
{
    // Pulling "core" alone still cleans the stored carpet orders.
    const QJsonObject stored = obj(R"({"modules":{"crm_carpet":{
        "orders":[{"id":1,"status":"cancelled","pending_offline":true},{"id":2,"status":"new"},
                  {"id":3,"status":"new"},{"id":4,"status":"new","pending_offline":true},{"v":"noid"},"junk"],
        "database_orders":[{"id":2,"status":"measured"},{"id":4,"status":"pickup_done"},{"id":3,"status":"new"}]}}})");
    // Order 1 leaves by its own status, cancelled; 2 and 4 leave because their twins in
    // database_orders are measured and pickup_done. Order 3 is new in both lists and stays, as
    // does the row without id, which has no twin to look up. The text junk is dropped as it is no
    // row.
    const QJsonObject reply = obj(R"({"ok":true,"modules":{"core":{"products":[{"id":1}]}}})");
    const QJsonObject merged = mergePull(stored, reply, {}).snapshot;
    // Order 4 is marked but nothing of it waits: its closed twin wins.
    EXPECT_EQ(text(at(merged, "crm_carpet", "orders")), R"([{"id":3,"status":"new"},{"v":"noid"}])");
    EXPECT_EQ(at(merged, "crm_carpet", "database_orders").toArray().size(), 3);

    // A closed twin in the order database keeps the order only while it is protected.
    const QJsonObject protectedByOp =
        mergePull(stored, reply, Protection::fromPendingOps({op("o", "crm_carpet", "update_order", R"({"order_id":2})")}))
            .snapshot;
    // The operation names order 2, which stays despite its measured twin. Nothing names order 4,
    // and order 1 is still cancelled, so both leave as before.
    EXPECT_EQ(tokens(at(protectedByOp, "crm_carpet", "orders")), (QStringList{"2/", "3/", "/noid"}));
}

TEST(PullMergeRules, StoredValuesOfTheWrongKindReadAsEmpty)
{
    // Each of these used to make every later merge fail until sign-out.
    const QJsonObject stored = obj(R"({"modules":{"crm_carpet":{"orders":{"broken":true},"database_orders":"x"},
        "core":{"products":"not a list"},"sales":42}})");
    const QJsonObject reply = obj(R"({"ok":true,"modules":{"core":{"products":[{"id":1,"v":"s"}]},
        "sales":{"orders":[{"id":2,"v":"s"}]}}})");
    // Declared outside because ASSERT_NO_THROW puts its statement in a block of its own, and the
    // result is needed afterwards.
    PullMergeResult result;
    ASSERT_NO_THROW(result = mergePull(stored, reply, {}));
    EXPECT_EQ(tokens(at(result.snapshot, "core", "products")), QStringList{"1/s"});
    EXPECT_EQ(tokens(at(result.snapshot, "sales", "orders")), QStringList{"2/s"});
    // The clean-up of carpet orders runs although the reply leaves that module out; it reads the
    // stored object as having no rows and writes an empty list.
    EXPECT_EQ(text(at(result.snapshot, "crm_carpet", "orders")), "[]");
    // This value is only read for statuses, so the stored text comes through unchanged; the
    // brackets come from text, not from the snapshot.
    EXPECT_EQ(text(at(result.snapshot, "crm_carpet", "database_orders")), R"(["x"])");
}

TEST(PullMergeRules, ServerListWithAStrayElementFailsWithoutTouchingTheInput)
{
    const QJsonObject stored = obj(R"({"modules":{"core":{"products":[{"id":1}]}}})");
    const QJsonObject before = stored;
    const QJsonObject reply = obj(R"({"ok":true,"modules":{"core":{"products":[{"id":2},"oops"]}}})");
    try {
        mergePull(stored, reply, {});
        // FAIL records the failure and returns from the test; it throws no MergeError, so the
        // handler below cannot swallow it.
        FAIL() << "the merge accepted a list mixing records and text";
    } catch (const MergeError &e) {
        EXPECT_NE(std::string(e.what()).find("core/products"), std::string::npos) << e.what();
    }
    EXPECT_EQ(stored, before);
}

TEST(PullMergeRules, CollectionsMergedSideBySideGiveTheSameSnapshotAndTheSameError)
{
    const QJsonObject stored = obj(R"({"ok":true,"modules":{
        "core":{"products":[{"id":1,"v":"l","updated_at":"2024-05-01T10:00:00"}],"clients":[{"id":5,"bonus_points":3,"pending_offline":true}]},
        "crm_carpet":{"orders":[{"id":"local:1","v":"l"}],"database_orders":[{"id":7,"status":"measured"}]}}})");
    const QJsonObject reply = obj(R"({"ok":true,"server_time":"t","modules":{
        "core":{"products":[{"id":1,"v":"s","updated_at":"2024-05-01T09:00:00"},{"id":2,"v":"s"}],"clients":[{"id":5}],"categories":[{"id":"c"}]},
        "crm_carpet":{"orders":[{"id":7,"v":"s"}],"roles":[{"id":"r"}]},"reports":{"total":1}}})");
    const Protection protection = Protection::fromPendingOps({op("9", "crm_carpet", "create_order", "{}")});
    // Items run in reverse, as another thread might take them.
    const ParallelFor reversed = [](std::size_t n, const std::function<void(std::size_t)> &body) {
        for (std::size_t i = n; i-- > 0;)
            body(i);
    };
    EXPECT_EQ(mergePull(stored, reply, protection, reversed).snapshot, mergePull(stored, reply, protection).snapshot);

    // Two collections fail: the one the reply names first is reported.
    const QJsonObject twoBad = obj(R"({"ok":true,"modules":{"core":{"clients":[{"id":1},2],"products":[{"id":1},"x"]}}})");
    // An empty ParallelFor leaves the merge to its own plain order. Run in reverse, core/products
    // is reached before core/clients, so the first error met is not the one to report; the
    // position in the reply has to decide.
    for (const bool side : {false, true}) {
        try {
            mergePull(stored, twoBad, protection, side ? reversed : ParallelFor());
            FAIL() << "no error";
        } catch (const MergeError &e) {
            EXPECT_NE(std::string(e.what()).find("core/clients"), std::string::npos) << e.what();
        }
    }
}

TEST(PullMergeRules, UntrustedPicturePathsAreDropped)
{
    const QJsonObject reply = obj(R"({"ok":true,"modules":{"core":{"products":[
        {"id":1,"image_local_path":"/etc/passwd"},{"id":2,"image_local_path":"/pics/2_x.jpg"},{"id":3},
        {"id":4,"image_local_path":null}]}}})");
    const auto check = [](const QString &p) { return p == u"/pics/2_x.jpg"; };
    // Only row 2 passes the check. Row 4 has a null where a path belongs, and the key is removed
    // there too instead of being kept as null.
    const QJsonObject cleaned = dropUntrustedImagePaths(reply, check);
    EXPECT_EQ(text(at(cleaned, "core", "products")),
              R"([{"id":1},{"id":2,"image_local_path":"/pics/2_x.jpg"},{"id":3},{"id":4}])");
    // An empty check accepts nothing, so every path is dropped; a caller who passes none loses
    // picture paths rather than letting unknown ones in.
    EXPECT_EQ(text(at(dropUntrustedImagePaths(reply, {}), "core", "products")), R"([{"id":1},{"id":2},{"id":3},{"id":4}])");
}

TEST(DeletionCheck, CollectsServerIdsOfTableCollectionsOnly)
{
    const QJsonObject snapshot = obj(R"({"modules":{
        "core":{"products":[{"id":1},{"id":"local:2"},{"id":3,"pending_offline":true},{"id":4},"x",{"v":0}],
                "clients":[],"categories":[{"id":9}]},
        "crm_carpet":{"orders":[{"id":5}],"delivery_types":[{"id":6}],"salary_entries":{"id":1}},
        "sales":"broken","reports":{"orders":[{"id":1}]}}})");
    // clients is empty, salary_entries is an object, sales is text and shipments is absent: none
    // of them may leave an empty entry behind. categories, delivery_types and reports hold rows
    // with ids but are not among the collections asked about. local:2 is a local id, which the
    // answer leaves out.
    const QJsonObject ids = collectLocalEntityIds(snapshot, {"core", "crm_carpet", "sales", "reports", "shipments"});
    // A marked row is asked about like any other: only a queued operation
    // keeps it when the server has deleted it.
    EXPECT_EQ(text(ids), R"({"core":{"products":["1","3","4"]},"crm_carpet":{"orders":["5"]}})");
    EXPECT_TRUE(collectLocalEntityIds(std::nullopt, {"core"}).isEmpty());
}

TEST(DeletionCheck, RemovesReportedRowsExceptProtectedOnes)
{
    const QJsonObject snapshot = obj(R"({"ok":true,"modules":{
        "core":{"products":[{"id":1},{"id":2},{"id":"local:3"},{"id":4,"pending_offline":true},{"id":5},7],
                "clients":[{"id":8,"pending_offline":true}]},
        "crm_carpet":{"orders":[{"id":1}],"database_orders":[{"id":1}]}}})");
    const QJsonObject deleted = obj(R"({"core":{"products":[1,"local:3",4,5,99],"clients":[8]},
        "crm_carpet":{"orders":[1],"database_orders":[]},"sales":{"orders":[1]},"x":[1]})");
    const auto protection = Protection::fromPendingOps({op("o", "core", "edit_product", R"({"id":5})"),
                                                        op("p", "crm_dry_cleaning", "pay_order", R"({"client_id":8})")});
    // Of the five products reported, 1 and 4 leave. local:3 stays as a local id, 5 is named by a
    // queued edit and 99 is not stored. Client 8 is reported as well, but a payment waiting in
    // another module names it. With carpet order 1 that makes three removals.
    const DeletionResult result = applyDeletedIds(snapshot, deleted, protection);
    EXPECT_EQ(result.removed, 3);
    EXPECT_EQ(result.removedRecordKeys, (QStringList{"core:products:1", "core:products:4", "crm_carpet:orders:1"}));
    // The stray 7 is gone as well, though it is neither counted nor given a key.
    EXPECT_EQ(text(at(result.snapshot, "core", "products")), R"([{"id":2},{"id":"local:3"},{"id":5}])");
    EXPECT_EQ(text(at(result.snapshot, "core", "clients")), R"([{"id":8,"pending_offline":true}])");
    EXPECT_EQ(text(at(result.snapshot, "crm_carpet", "orders")), "[]");
    EXPECT_EQ(text(at(result.snapshot, "crm_carpet", "database_orders")), R"([{"id":1}])");

    // Stored values of the wrong kind hold nothing to delete and fail nothing.
    const QJsonObject damaged = obj(R"({"modules":{"core":{"products":"broken"},"sales":7}})");
    EXPECT_EQ(applyDeletedIds(damaged, obj(R"({"core":{"products":[1]},"sales":{"orders":[1]}})"), {}).removed, 0);

    const DeletionResult none = applyDeletedIds(snapshot, obj(R"({"core":{"products":[]},"sales":{}})"), {});
    EXPECT_EQ(none.removed, 0);
    // Nothing was reported, so the snapshot is the same down to the stray 7, and unlike above no
    // list is tidied.
    EXPECT_EQ(none.snapshot, snapshot);
}

TEST(DeletionCheck, PruneKeepsLocalOrdersThatQueuedOperationsStillNeed)
{
    // Row and operation can meet in three ways: A is the creation's own id, B is named in the
    // payload without the local: prefix and C with it. D is created too, but in another module.
    const QList<PendingOp> ops = {
        op("A", "crm_carpet", "create_order", R"({})"),
        op("z", "crm_carpet", "assign_crew", R"({"order_id":"B"})"),
        op("y", "crm_carpet", "update_order", R"({"order_id":"local:C"})"),
        op("D", "crm_dry_cleaning", "create_order", R"({})"),
    };
    QList<QJsonObject> rows;
    for (const char *id : {"local:A", "local:B", "local:C", "local:D", "local:E", "17"})
        rows.append(QJsonObject{{"id", id}});
    // The rows are pruned in place and the count returned: local:D and local:E go. 17 is no local
    // id, so it stays although nothing protects it.
    EXPECT_EQ(pruneStaleLocalCarpetRows(rows, Protection::fromPendingOps(ops)), 2);
    QStringList left;
    for (const auto &r : rows)
        left << rowId(r);
    EXPECT_EQ(left, (QStringList{"local:A", "local:B", "local:C", "17"}));
}

TEST(PullMergeRules, EveryListIsHandedOnOnceAsItGoesIntoTheSnapshot)
{
    const QJsonObject stored = obj(R"({"ok":true,"modules":{
        "core":{"products":[{"id":1,"v":"l","updated_at":"2024-05-01T10:00:00"}],"clients":[{"id":5,"bonus_points":3}],
                "kept":[{"id":9}]},
        "crm_carpet":{"orders":[{"id":"local:1","v":"l"},{"id":7,"status":"new"}],"database_orders":[{"id":8}]}}})");
    const QJsonObject reply = obj(R"({"ok":true,"modules":{
        "core":{"products":[{"id":1,"v":"s","updated_at":"2024-05-01T09:00:00"},{"id":2,"v":"s"}],"clients":[{"id":5}],
                "categories":[{"id":"c"}],"numbers":[1,2],"empty":[],"settings":{"on":true}},
        "crm_carpet":{"orders":[{"id":7,"v":"s"},{"id":8,"v":"s"}],"database_orders":[{"id":7,"status":"measured"}]},
        "reports":{"total":1}}})");
    const Protection protection = Protection::fromPendingOps({op("1", "crm_carpet", "create_order", "{}")});
    const ParallelFor reversed = [](std::size_t n, const std::function<void(std::size_t)> &body) {
        for (std::size_t i = n; i-- > 0;)
            body(i);
    };
    const QJsonObject plain = mergePull(stored, reply, protection).snapshot;
    for (const bool side : {false, true}) {
        // A ParallelFor may run items on several threads, and the hook can then be called from any
        // of them, so the map is filled under a lock even though both ways used here need no
        // second thread.
        std::mutex mutex;
        QMap<QString, QList<QByteArray>> handed;
        const MergedListHook onList = [&](const QString &module, const QString &collection, const QJsonArray &list) {
            std::lock_guard lock(mutex);
            handed[module + '/' + collection].append(text(list));
        };
        const PullMergeResult result = mergePull(stored, reply, protection, side ? reversed : ParallelFor(), onList);
        EXPECT_EQ(result.snapshot, plain);
        // Each list of the reply's map modules, and the active carpet orders
        // once the order database closed order 7.
        const QStringList names{"core/categories", "core/clients", "core/empty", "core/numbers", "core/products",
                                "crm_carpet/database_orders", "crm_carpet/orders"};
        // QMap returns its keys sorted, so names must be in alphabetical order. kept is missing as
        // the reply does not send it, and settings and total as they are no lists; the empty list
        // and the list of numbers do count.
        EXPECT_EQ(handed.keys(), names);
        for (const QString &name : names) {
            // A second call would mean that a list was handed out before its final form:
            // crm_carpet/orders must wait for the clean-up, otherwise order 7 would still be in
            // it.
            ASSERT_EQ(handed[name].size(), 1) << name.toStdString();
            EXPECT_EQ(handed[name].first(), text(at(result.snapshot, name.section('/', 0, 0), name.section('/', 1))))
                << name.toStdString();
        }
        // local:1 is protected by its creation and goes in front; the server's 7 is dropped since
        // the same reply marks it measured in the order database.
        EXPECT_EQ(tokens(at(result.snapshot, "crm_carpet", "orders")), (QStringList{"local:1/l", "8/s"}));
        // The rows of every list made, as the snapshot holds them.
        for (auto it = result.lists.cbegin(); it != result.lists.cend(); ++it) {
            const QString module = it.key().section(':', 0, 0);
            const QString collection = it.key().section(':', 1);
            EXPECT_EQ(it.value(), mapRows(at(result.snapshot, module, collection))) << it.key().toStdString();
        }
        // The comparisons in the loop would pass on an empty map, so the count makes sure that no
        // list is left out.
        EXPECT_EQ(result.lists.size(), names.size());
    }
}

TEST(PullMergeRules, AReplyThatCannotBeMergedHandsOnNoList)
{
    const QJsonObject stored = obj(R"({"ok":true,"modules":{"core":{"products":[]}}})");
    // clients can be merged and comes first, but its list must not go out on its own: a receiver
    // would then hold rows of a pull that is thrown away as a whole.
    const QJsonObject reply = obj(R"({"ok":true,"modules":{"core":{"clients":[{"id":1}],"products":[{"id":1},"x"]}}})");
    int handed = 0;
    const MergedListHook onList = [&](const QString &, const QString &, const QJsonArray &) { ++handed; };
    EXPECT_THROW(mergePull(stored, reply, {}, {}, onList), MergeError);
    EXPECT_EQ(handed, 0);
}

TEST(PullMergeRules, PicturePathsAreLookedAtSideBySideWithTheSameAnswer)
{
    QJsonArray rows;
    // Every seventh row, beginning with 0, gets a path that the check refuses. 4998 is 7 times
    // 714, so it tests a refused row near the end, and 1 an accepted one.
    for (int i = 0; i < 5000; ++i)
        rows.append(QJsonObject{{"id", i}, {"image_local_path", i % 7 ? QStringLiteral("/pics/%1.jpg").arg(i) : QStringLiteral("/etc/x")}});
    const QJsonObject reply{{"ok", true}, {"modules", QJsonObject{{"core", QJsonObject{{"products", rows}, {"n", 3}}}, {"m", 1}}}};
    const auto check = [](const QString &p) { return p.startsWith(u"/pics/"); };
    const ParallelFor reversed = [](std::size_t n, const std::function<void(std::size_t)> &body) {
        for (std::size_t i = n; i-- > 0;)
            body(i);
    };
    const QJsonObject cleaned = dropUntrustedImagePaths(reply, check, reversed);
    // Order must not show in the result, since what happens to a row depends on its own path
    // alone.
    EXPECT_EQ(cleaned, dropUntrustedImagePaths(reply, check));
    const QJsonArray products = at(cleaned, "core", "products").toArray();
    EXPECT_FALSE(products.at(0).toObject().contains("image_local_path"));
    EXPECT_EQ(products.at(1).toObject().value("image_local_path").toString(), "/pics/1.jpg");
    EXPECT_FALSE(products.at(4998).toObject().contains("image_local_path"));
}

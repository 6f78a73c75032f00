/*
 * Plays replies to a push into a local database and checks what happens to the stored rows and to
 * the operations still queued. The fixture saves a snapshot whose offline rows carry
 * pending_offline; a test then queues operations, hands a batch of results or conflicts to the
 * database, and reads both sides back. A result is tied to its row through the operation id:
 * operation c1 made row local:c1. The last test leaves the database out and runs
 * settlement::renameRow on plain lists.
 */
#include "data/local/local_database.h"
#include "data/local/push_settlement.h"

#include "local_database_fixture.h"

#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Builds one successful result. A null entityId leaves the key out, while an empty one is written
// as an empty string, so tests can send both shapes. The fixed fields are inserted last and
// replace any of the same name in extra.
QJsonObject ok(const QString &module, const QString &type, const QString &opId, const QString &entityId,
               QJsonObject extra = {})
{
    extra.insert("status", "ok");
    extra.insert("module", module);
    extra.insert("type", type);
    extra.insert("operation_id", opId);
    if (!entityId.isNull())
        extra.insert("entity_id", entityId);
    return extra;
}

// A row as it looks while the server has not confirmed it. The mark goes through extra, so an
// expected row compares equal only if it still carries the mark.
QJsonObject pending(const QString &id, QJsonObject extra = {})
{
    extra.insert("pending_offline", true);
    return row(id, extra);
}

// Starts each test from the same snapshot. Order local:c1 stands in two carpet collections, so a
// change to it has to reach both, while local:c2 is only in database_orders. Rows 7, 8 and 9 carry
// no mark and serve as neighbours that must keep their place.
class PushResults : public LocalDatabaseTest {
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        open();
        const QJsonObject snapshot{
            {"ok", true},
            {"modules",
             QJsonObject{
                 {"crm_carpet", QJsonObject{{"orders", QJsonArray{pending("local:c1"), row("7")}},
                                            {"database_orders", QJsonArray{pending("local:c1"), pending("local:c2")}}}},
                 {"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray{pending("local:d1", {{"total", 100}}), row("8")}}}},
                 {"core", QJsonObject{{"clients", QJsonArray{pending("cl1"), pending("cl2")}}}},
                 {"sales", QJsonObject{{"orders", QJsonArray{pending("local:s1"), pending("local:s2"), row("9")}}}},
             }},
        };
        // The write has to finish before a test queues or applies anything, since the tests
        // compare against these rows.
        syncWait(db->saveLastSyncSnapshot(snapshot));
        before = snapshot;
    }

    // Queues through the same entry the application uses, so an order id renamed earlier in the
    // session is already replaced when the payload is stored. The minute offset gives operations
    // distinct, ordered queue times.
    void queue(const QString &id, const QString &module, const QString &type, QJsonObject payload, int minute = 0)
    {
        syncWait(db->enqueueSync(SyncOperation{id, module, type, payload, false,
                                               clock.now() + std::chrono::minutes(minute), std::nullopt}));
    }

    QJsonArray rows(const QString &module, const QString &collection)
    {
        QJsonArray out;
        for (const QJsonObject &r : db->getModuleList(module, collection))
            out.append(r);
        return out;
    }

    // Looks an operation up among those still pending. An empty answer means that it has left the
    // queue, which the conflict test relies on for u1.
    std::optional<SyncOperation> pendingOp(const QString &id)
    {
        for (const SyncOperation &op : db->getPendingSyncOps())
            if (op.id == id)
                return op;
        return std::nullopt;
    }

    QJsonObject before;
};

} // namespace

// Result c1 with entity id 501 turns local:c1 into 501 in both carpet collections, in place. The
// row stays marked as pending, unlike a confirmed sale. References in queued payloads change only
// within the same module: p1 follows, p2 has the same text under another module and keeps it, and
// p3 names another order.
TEST_F(PushResults, CreatedCarpetOrderTakesTheServerIdStaysMarkedAndQueuedOperationsFollow)
{
    queue("c1", "crm_carpet", "create_order", {});
    queue("p1", "crm_carpet", "pickup", {{"order_id", "local:c1"}}, 1);
    queue("p2", "crm_dry_cleaning", "pay_order", {{"order_id", "local:c1"}}, 2); // another module: untouched
    queue("p3", "crm_carpet", "pickup", {{"order_id", "local:c2"}}, 3);

    syncWait(db->applyPushResults(QJsonArray{ok("crm_carpet", "create_order", "c1", "501")}));

    EXPECT_EQ(rows("crm_carpet", "orders"), (QJsonArray{pending("501"), row("7")}));
    EXPECT_EQ(rows("crm_carpet", "database_orders"), (QJsonArray{pending("501"), pending("local:c2")}));
    EXPECT_EQ(pendingOp("p1")->payload["order_id"], "501");
    EXPECT_EQ(pendingOp("p2")->payload["order_id"], "local:c1");
    EXPECT_EQ(pendingOp("p3")->payload["order_id"], "local:c2");
    // The dry cleaning rows are compared whole with the starting snapshot, to show that a carpet
    // result does not touch them.
    EXPECT_EQ(rows("crm_dry_cleaning", "orders"), before["modules"].toObject()["crm_dry_cleaning"].toObject()["orders"].toArray());

    // A dialog opened before the push still names the local id: it is queued with the server's.
    queue("p4", "crm_carpet", "update_order", {{"order_id", "local:c1"}, {"status", "done"}}, 4);
    EXPECT_EQ(pendingOp("p4")->payload["order_id"], "501");
    EXPECT_EQ(db->resolveOrderId("crm_carpet", "local:c1"), "501");
    EXPECT_EQ(db->resolveOrderId("crm_dry_cleaning", "local:c1"), "local:c1");
    // The remap lasts for the session, not beyond a purge.
    syncWait(db->clearAll());
    EXPECT_EQ(db->resolveOrderId("crm_carpet", "local:c1"), "local:c1");
}

// The rename replaces the id alone: the total of 100 entered offline survives. The mapping also
// outlives the batch, so an operation queued afterwards under local:d1 is stored with 777.
TEST_F(PushResults, CreatedDryCleaningOrderTakesTheServerIdAndItsPaymentFollows)
{
    queue("d1", "crm_dry_cleaning", "create_order", {});
    queue("pay", "crm_dry_cleaning", "pay_order", {{"order_id", "local:d1"}, {"client_id", "cl1"}}, 1);
    syncWait(db->applyPushResults(QJsonArray{ok("crm_dry_cleaning", "create_order", "d1", "777")}));
    EXPECT_EQ(rows("crm_dry_cleaning", "orders"), (QJsonArray{pending("777", {{"total", 100}}), row("8")}));
    EXPECT_EQ(pendingOp("pay")->payload["order_id"], "777");
    queue("later", "crm_dry_cleaning", "set_status", {{"order_id", "local:d1"}}, 2);
    EXPECT_EQ(pendingOp("later")->payload["order_id"], "777");
}

// Three results that do more than rename an order. A cancel flagged local_only removes local:c1
// from both collections. A payment clears the mark of its client, and a confirmed sale takes id
// 9001, loses the mark and gains is_synced.
TEST_F(PushResults, ResultsThatChangeRowsOtherwise)
{
    // The payment result names only the order, 8. The client to clear, cl2, is known from this
    // queued payload, so the operation must still be in the queue when the result is applied.
    queue("pay", "crm_dry_cleaning", "pay_order", {{"order_id", "8"}, {"client_id", "cl2"}});
    syncWait(db->applyPushResults(QJsonArray{
        ok("crm_carpet", "cancel_order", "x1", "local:c1", {{"local_only", true}}),
        ok("crm_dry_cleaning", "pay_order", "pay", "8"),
        ok("sales", "create_sale", "s1", "9001"),
    }));
    EXPECT_EQ(rows("crm_carpet", "orders"), (QJsonArray{row("7")}));
    EXPECT_EQ(rows("crm_carpet", "database_orders"), (QJsonArray{pending("local:c2")}));
    EXPECT_EQ(rows("core", "clients"), (QJsonArray{pending("cl1"), row("cl2", {{"pending_offline", false}})}));
    EXPECT_EQ(rows("sales", "orders"),
              (QJsonArray{row("9001", {{"pending_offline", false}, {"is_synced", true}}), pending("local:s2"), row("9")}));
}

// With no id to rename to, local:s2 is removed from the list, and local:s1 and 9 stay as they
// were. Keeping it would show the sale twice once a pull brings the server's row.
TEST_F(PushResults, AConfirmedSaleWithoutServerIdLeavesItsLocalRowToThePull)
{
    syncWait(db->applyPushResults(QJsonArray{ok("sales", "create_sale", "s2", QString())}));
    EXPECT_EQ(rows("sales", "orders"), (QJsonArray{pending("local:s1"), row("9")}));
}

// Each entry misses one condition for a change: a status other than ok, a local_only that is not
// the boolean true, a cancel of an order with a server id, a missing or empty id, an operation
// that is not queued, an unknown type, or an element that is no object. A bad element must not
// stop the batch either.
TEST_F(PushResults, ResultsThatChangeNothing)
{
    // This payment stays out of the results, which name operation "missing" instead. Client cl1
    // therefore keeps its mark and the payload gains no order_id.
    queue("pay", "crm_dry_cleaning", "pay_order", {{"client_id", "cl1"}});
    const QJsonArray results{
        QJsonObject{{"status", "conflict"}, {"module", "sales"}, {"type", "create_sale"}, {"operation_id", "s1"}},
        ok("crm_carpet", "cancel_order", "x", "local:c1", {{"local_only", false}}),
        ok("crm_carpet", "cancel_order", "x", "local:c1", {{"local_only", "true"}}),
        ok("crm_carpet", "cancel_order", "x", "7", {{"local_only", true}}),
        ok("crm_carpet", "create_order", "c1", QString()),
        ok("crm_carpet", "create_order", "", "501"),
        ok("crm_dry_cleaning", "create_order", "d1", ""),
        ok("crm_dry_cleaning", "pay_order", "missing", "8"),
        ok("sales", "create_sale", "", "9001"),
        ok("crm_carpet", "unknown_type", "c1", "501"),
        QJsonValue("not a map"),
        QJsonValue(5),
    };
    syncWait(db->applyPushResults(results));
    // Comparing the whole snapshot also catches a change in a collection that no entry names.
    EXPECT_EQ(db->getLastSyncSnapshot(), before);
    EXPECT_EQ(pendingOp("pay")->payload, (QJsonObject{{"client_id", "cl1"}}));
}

// A conflict with a server_version settles the operation: the version is laid over the row and the
// mark is cleared. Without one there is nothing to lay over, so the row stays marked and the
// operation stays queued with an error text. Unknown operations and elements that are no object
// are passed over.
TEST_F(PushResults, ConflictsLayTheServerVersionOverTheRowOrRecordTheError)
{
    // The payload names order 7 while the conflict below names local:c1. Row 7 staying unchanged
    // shows that the row is chosen by the conflict's entity_id.
    queue("u1", "crm_carpet", "update_order", {{"order_id", "7"}});
    queue("u2", "crm_dry_cleaning", "update_order", {{"order_id", "8"}}, 1);
    syncWait(db->markSynced("u2")); // already settled: removed at the end
    queue("u3", "crm_carpet", "update_order", {{"order_id", "local:c2"}}, 2);
    syncWait(db->applyPushConflicts(QJsonArray{
        QJsonObject{{"operation_id", "u1"}, {"entity_id", "local:c1"}, {"server_version", QJsonObject{{"status", "done"}, {"id", "local:c1"}}}},
        QJsonObject{{"operation_id", "u3"}, {"entity_id", "local:c2"}},
        QJsonObject{{"operation_id", "u4-missing"}},
        QJsonValue(3),
    }));
    EXPECT_EQ(rows("crm_carpet", "orders"), (QJsonArray{row("local:c1", {{"status", "done"}, {"pending_offline", false}}), row("7")}));
    EXPECT_EQ(rows("crm_carpet", "database_orders"),
              (QJsonArray{row("local:c1", {{"status", "done"}, {"pending_offline", false}}), pending("local:c2")}));
    EXPECT_FALSE(pendingOp("u1"));
    ASSERT_TRUE(pendingOp("u3"));
    EXPECT_EQ(pendingOp("u3")->lastError, "conflict: нет server_version с сервера");
    // Only u3 is left: u1 was settled by its conflict and u2 before the call.
    EXPECT_EQ(db->getPendingSyncOps().size(), 1);
}

// Staff and salary rows are renamed like orders, but other operations refer to them under
// different keys: staff_id, driver_staff_id and, for a salary status, plain id. All three must
// follow, or a later push would send an id the server does not know.
TEST_F(PushResults, StaffAndSalaryRowsMadeOfflineTakeTheServerIdAndQueuedReferencesFollow)
{
    std::function<void(RowList &)> staff = [](RowList &rows) { rows = {pending("local:st"), row("9")}; };
    syncWait(db->patchModuleCollection("crm_carpet", "staff", staff));
    // The server's copy of the entry came with a pull while the push reply was lost.
    std::function<void(RowList &)> salary = [](RowList &rows) { rows = {pending("local:sa"), row("77")}; };
    syncWait(db->patchModuleCollection("crm_carpet", "salary_entries", salary));
    queue("st", "crm_carpet", "staff_save", {{"login", "ivan"}});
    // This operation has a result in the batch and also refers to the new staff member. It is
    // still pending after the call, so its payload has to be rewritten too.
    queue("sa", "crm_carpet", "salary_save_entry", {{"staff_id", "local:st"}}, 1);
    queue("as", "crm_carpet", "assign_crew", {{"order_id", "7"}, {"driver_staff_id", "local:st"}}, 2);
    queue("up", "crm_carpet", "salary_update_status", {{"id", "local:sa"}}, 3);
    // An edit of an existing person: its result repeats id 9, so neither the row nor the payload
    // changes.
    queue("ed", "crm_carpet", "staff_save", {{"staff_id", "9"}}, 4);

    syncWait(db->applyPushResults(QJsonArray{ok("crm_carpet", "staff_save", "st", "9001"),
                                             ok("crm_carpet", "salary_save_entry", "sa", "77"),
                                             ok("crm_carpet", "staff_save", "ed", "9")}));
    EXPECT_EQ(rows("crm_carpet", "staff"), (QJsonArray{pending("9001"), row("9")}));
    // The local row becomes 77 while a row 77 already exists. One row remains, and it is the local
    // one, as its mark shows.
    EXPECT_EQ(rows("crm_carpet", "salary_entries"), QJsonArray{pending("77")});
    EXPECT_EQ(pendingOp("sa")->payload["staff_id"], "9001");
    EXPECT_EQ(pendingOp("as")->payload["driver_staff_id"], "9001");
    EXPECT_EQ(pendingOp("up")->payload["id"], "77");
    EXPECT_EQ(pendingOp("ed")->payload["staff_id"], "9");
}

// The server never had this order, so what is queued for it has no target. The create c2 and the
// edits e1 and e2 go with the row. Operation o1 belongs to another order, and o2 has the same id
// under another module, so both stay.
TEST_F(PushResults, ALocalOnlyCancelTakesTheQueuedOperationsOfItsOrderAlong)
{
    queue("c2", "crm_carpet", "create_order", {});
    queue("e1", "crm_carpet", "db_edit_order", {{"order_id", "local:c2"}}, 1);
    // Names the order by the bare operation id, without the local: prefix. Both forms must be
    // recognised as the same order.
    queue("e2", "crm_carpet", "pickup_order", {{"order_id", "c2"}}, 2);
    queue("x1", "crm_carpet", "cancel_order", {{"order_id", "local:c2"}}, 3);
    queue("o1", "crm_carpet", "pickup_order", {{"order_id", "local:c1"}}, 4);
    queue("o2", "crm_dry_cleaning", "update_order", {{"order_id", "local:c2"}}, 5);
    syncWait(db->applyPushResults(
        QJsonArray{ok("crm_carpet", "cancel_order", "x1", "local:c2", {{"local_only", true}})}));
    EXPECT_EQ(rows("crm_carpet", "database_orders"), QJsonArray{pending("local:c1")});
    QStringList left;
    for (const SyncOperation &op : db->getPendingSyncOps())
        left << op.id;
    // The cancel itself is settled by the push as any applied operation.
    EXPECT_EQ(left, (QStringList{"x1", "o1", "o2"}));
}

// Here the reference sits in a stored row of another module, not in a queued payload. If it kept
// local:d1, the sale would point at an order that is now called 777.
TEST_F(PushResults, TheLocalSaleOfADryCleaningPaymentFollowsItsOrder)
{
    std::function<void(RowList &)> sales = [](RowList &rows) {
        rows.prepend(QJsonObject{{"id", "local:dry_local:d1"}, {"dry_cleaning_order_id", "local:d1"}, {"pending_offline", true}});
    };
    syncWait(db->patchModuleCollection("sales", "orders", sales));
    syncWait(db->applyPushResults(QJsonArray{ok("crm_dry_cleaning", "create_order", "d1", "777")}));
    EXPECT_EQ(rows("sales", "orders").first().toObject()["dry_cleaning_order_id"], "777");
}

// Checks the rename on bare lists. From 500/s, 9/s, local:1/l the result is 9/s, 500/l: the local
// row keeps its place and content, and the row that already had the new id is dropped. The return
// value tells whether a local row was found; when none was, the list stays as it is.
TEST(PushSettlement, RenameKeepsOneRowPerId)
{
    struct Case {
        const char *name;
        QList<QJsonObject> rows;
        QStringList expected; // "id/v"
        bool renamed;
    };
    const auto r = [](const QString &id, const QString &v) { return QJsonObject{{"id", id}, {"v", v}}; };
    const QList<Case> cases = {
        {"renamed in place", {r("9", "s"), r("local:1", "l")}, {"9/s", "500/l"}, true},
        {"the server's copy already there gives way", {r("500", "s"), r("9", "s"), r("local:1", "l")}, {"9/s", "500/l"}, true},
        {"a repeated local row goes too", {r("local:1", "a"), r("local:1", "b")}, {"500/a"}, true},
        {"no local row: nothing changes", {r("500", "s")}, {"500/s"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // renameRow edits the list it is given, so it gets a copy of the constant case.
        QList<QJsonObject> rows = c.rows;
        EXPECT_EQ(settlement::renameRow(rows, "local:1", "500"), c.renamed);
        QStringList got;
        for (const QJsonObject &row : rows)
            got << row["id"].toString() + "/" + row["v"].toString();
        EXPECT_EQ(got, c.expected);
    }
}

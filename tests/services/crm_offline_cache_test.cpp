/*
 * Checks rules that the offline cache keeps across the CRM operation types, not the details of one
 * type. A table of operations is run twice: against a snapshot that holds a matching row for each,
 * where the earlier snapshot must stay as it was and written rows must be marked, and without a
 * snapshot, where nothing may be created. A second table feeds malformed payloads or damaged
 * lists, which must raise an error and leave both the current and the stored snapshot unchanged.
 * Between them stand tests for operations the cache ignores and for an empty payload.
 */
#include "services/crm_offline_cache_fixture.h"

#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// One small snapshot that every operation type finds its rows in.
QJsonObject everyModule()
{
    // The ids here are the ones the operations in EveryType name: orders 5 and 17, client c1,
    // staff 3, role 1 and entry e1. If one is changed here alone, its operation finds no row and
    // the test fails with "the operation changed nothing".
    return QJsonObject{
        {"core", QJsonObject{{"bonus_settings", QJsonObject{{"enabled", true}, {"percent", 5}}},
                             {"clients", rows({row("c1", {{"bonus_balance", 100}})})}}},
        {"sales", QJsonObject{{"orders", rows({row("s1")})}}},
        {"crm_dry_cleaning",
         QJsonObject{{"orders", rows({row("5", {{"total_amount", 500},
                                                {"items", QJsonArray{QJsonObject{{"id", 1}, {"item_name", "Пальто"}}}}})})}}},
        {"crm_carpet",
         QJsonObject{{"orders", rows({row("17")})},
                     {"database_orders", rows({row("17"), row("16")})},
                     {"staff", rows({row("3", {{"name", "Иван"}, {"login", "ivan"}})})},
                     {"roles", rows({row("1", {{"name", "Водитель"}, {"slug", "driver"}})})},
                     {"delivery_types", rows({row("1", {{"name", "Самовывоз"}})})},
                     {"salary_entries", rows({row("e1", {{"amount", 10}})})}}},
    };
}

struct OpCase {
    // Becomes the suffix of the test's name in both suites, so it has to be unique and free of
    // blanks and hyphens.
    const char *name;
    const char *module;
    const char *type;
    QJsonObject payload;
};

// One row added here is run by both EveryTypeTest and NoSnapshotTest. staff_save stands twice,
// because a staff_id turns the creation of an account into an edit. Each payload must really
// change something in everyModule(): salary_save, for example, moves e1 from an amount of 10 to
// 20.
const OpCase EveryType[] = {
    {"dry_create", "crm_dry_cleaning", "create_order", {{"customer_name", "Анна"}}},
    {"dry_update", "crm_dry_cleaning", "update_order",
     {{"order_id", "5"}, {"customer_name", "Мария"}, {"items", QJsonArray{QJsonObject{{"item_name", "Шуба"}}}}}},
    {"dry_status", "crm_dry_cleaning", "update_order_status", {{"order_id", "5"}, {"status", "ready"}}},
    {"dry_ready", "crm_dry_cleaning", "toggle_item_ready", {{"order_id", "5"}, {"item_id", "1"}, {"is_ready", true}}},
    {"dry_pay", "crm_dry_cleaning", "pay_order", {{"order_id", "5"}, {"client_id", "c1"}, {"bonus_points_spend", 10}}},
    {"carpet_create", "crm_carpet", "create_order", {{"customer_name", "Анна"}}},
    {"carpet_crew", "crm_carpet", "assign_crew", {{"order_id", "17"}, {"driver_staff_id", "3"}}},
    {"carpet_edit", "crm_carpet", "db_edit_order", {{"order_id", "17"}, {"city", "Казань"}}},
    {"carpet_cancel", "crm_carpet", "cancel_order", {{"order_id", "17"}}},
    {"carpet_pickup", "crm_carpet", "pickup_order", {{"order_id", "17"}, {"pickup_carpet_count", 2}}},
    {"staff_new", "crm_carpet", "staff_save", {{"login", "op1"}, {"role_id", "1"}}},
    {"staff_edit", "crm_carpet", "staff_save", {{"staff_id", "3"}, {"login", "ivan2"}}},
    {"salary_save", "crm_carpet", "salary_save_entry", {{"id", "e1"}, {"amount", 20}}},
    {"salary_status", "crm_carpet", "salary_update_status", {{"id", "e1"}, {"status", "approved"}}},
    {"salary_delete", "crm_carpet", "salary_delete_entry", {{"id", "e1"}}},
};

// Runs each row of the table on a freshly seeded snapshot, so no case depends on what another one
// wrote.
class EveryTypeTest : public CrmOfflineCacheTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(EveryTypeTest, LeavesThePreviousSnapshotAsItWasAndMarksWhatItWrites)
{
    const auto c = GetParam();
    seed(everyModule());
    const QJsonObject previous = snapshot();
    // The text is taken before the operation. Comparing previous with itself later would show
    // nothing, while these bytes can't change along with it.
    const QByteArray previousText = QJsonDocument(previous).toJson(QJsonDocument::Compact);
    // Both lists are fetched before the operation and held across it, in the way a screen holds
    // what it shows.
    const RowList dryRows = db->getModuleList("crm_dry_cleaning", "orders");
    const RowList carpetRows = db->getModuleList("crm_carpet", "database_orders");
    const QByteArray dryText = text(dryRows.first());

    apply(op(c.module, c.type, c.payload));

    const QJsonObject current = snapshot();
    // Stops the test here if nothing changed, since an operation without effect would pass the
    // checks on the earlier snapshot for no good reason.
    ASSERT_NE(current, previous) << "the operation changed nothing";
    // A reader that still holds the earlier snapshot or its lists sees them unchanged.
    EXPECT_EQ(QJsonDocument(previous).toJson(QJsonDocument::Compact), previousText);
    EXPECT_EQ(text(dryRows.first()), dryText);
    // The fixture has orders 17 and 16 in this list. A created order goes into the snapshot's
    // list, so a held list that grew to 3 would mean that the two share their rows.
    EXPECT_EQ(carpetRows.size(), 2);

    // Every row that differs from the earlier snapshot carries the Pending mark.
    const QJsonObject before = previous.value("modules").toObject();
    const QJsonObject after = current.value("modules").toObject();
    int changed = 0;
    // Walks the new snapshot and looks back into the old one. Rows that were removed are therefore
    // not visited and need no mark.
    for (auto m = after.begin(); m != after.end(); ++m) {
        const QJsonObject lists = m.value().toObject();
        for (auto l = lists.begin(); l != lists.end(); ++l) {
            // A module can also hold a map, such as bonus_settings in core, which has no rows to
            // mark.
            if (!l.value().isArray())
                continue;
            // A module or list that did not exist before reads as an empty array, so its rows
            // count as changed and need the mark too.
            const QJsonArray old = before.value(m.key()).toObject().value(l.key()).toArray();
            for (const QJsonValue &r : l.value().toArray()) {
                // Rows are compared by value and not by position. Order 17, pushed from index 0 to
                // 1 by a new order, is still found and doesn't count as changed.
                if (old.contains(r))
                    continue;
                ++changed;
                // The mark must be the boolean true; a 1 or the text "true" would not compare
                // equal.
                EXPECT_EQ(r.toObject().value("pending_offline"), QJsonValue(true))
                    << m.key().toStdString() << "/" << l.key().toStdString() << ": " << text(r).constData();
            }
        }
    }
    // Deleting e1 leaves no row that differs, so 0 is right for it. The other types must leave at
    // least one marked row, or the loop above has checked nothing.
    if (QLatin1String(c.type) != QLatin1String("salary_delete_entry")) {
        EXPECT_GT(changed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryTypeTest, ::testing::ValuesIn(EveryType),
                         [](const auto &info) { return std::string(info.param.name); });

class NoSnapshotTest : public CrmOfflineCacheTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(NoSnapshotTest, ChangesNothingWithoutASnapshot)
{
    const auto c = GetParam();
    // Makes sure that the fixture starts without a snapshot. If it had one, the test would no
    // longer be about its absence.
    ASSERT_FALSE(db->getLastSyncSnapshot().has_value());

    apply(op(c.module, c.type, c.payload));

    // An operation must not make a snapshot out of its own row, since that would look like pulled
    // data while holding a single record.
    EXPECT_FALSE(db->getLastSyncSnapshot().has_value());
}

INSTANTIATE_TEST_SUITE_P(Types, NoSnapshotTest, ::testing::ValuesIn(EveryType),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CrmOfflineCacheTest, OtherModulesAndTypesHaveNoEffect)
{
    seed(everyModule());
    const QJsonObject before = snapshot();

    // Covers a module without rules here, types that belong to the other CRM module, an unknown
    // type, a missing module and an empty map. The text payload under the unknown type must not
    // raise: the type is looked at first, and the payload matters only once the type is known.
    for (const QJsonObject &other : {
             op("sales", "create_sale", QJsonObject{{"items", QJsonArray()}}),
             op("shift", "open_shift", QJsonObject{}),
             op("crm_dry_cleaning", "assign_crew", QJsonObject{{"order_id", "5"}}),
             op("crm_carpet", "toggle_item_ready", QJsonObject{{"order_id", "17"}}),
             op("crm_carpet", "delete_everything", "not even a map"),
             QJsonObject{{"type", "create_order"}, {"payload", QJsonObject()}},
             QJsonObject{},
         })
        apply(other);

    EXPECT_EQ(snapshot(), before);
}

TEST_F(CrmOfflineCacheTest, EmptyOrAbsentPayloadReadsAsAnEmptyMap)
{
    seed(everyModule());

    // An undefined payload and a null one both create an order with nothing filled in. They do not
    // count as malformed, unlike the text, list and number payloads below.
    apply(op("crm_dry_cleaning", "create_order", QJsonValue(QJsonValue::Undefined), "1"));
    apply(op("crm_dry_cleaning", "create_order", QJsonValue::Null, "2"));

    // New orders go to the front, so the second operation's row stands before the first's, and
    // both before the seeded order 5.
    EXPECT_EQ(ids("crm_dry_cleaning", "orders"), (QStringList{"local:2", "local:1", "5"}));
}

// ---------------------------------------------------------------------------
// malformed operations

struct MalformedCase {
    // Names the case in the test list and has to be unique there.
    const char *name;
    const char *module;
    const char *type;
    // A plain value and not an object, because some cases send text, a list or a number where a
    // map belongs.
    QJsonValue payload;
    // Laid over the fixture's modules: {module: {list: value}}.
    QJsonObject damage;
};

// Seeds the fixture's modules with the damage of the case laid over them, so each case differs
// from a working snapshot in one respect.
class MalformedTest : public CrmOfflineCacheTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTest, RaisesAndLeavesTheSnapshotAsItWas)
{
    const auto c = GetParam();
    QJsonObject modules = everyModule();
    for (auto m = c.damage.begin(); m != c.damage.end(); ++m) {
        // Works on a copy of the module, in which just the lists named by the damage are replaced.
        // With {"orders": "x"} for crm_carpet, its staff and roles would stay as they were.
        QJsonObject mod = modules.value(m.key()).toObject();
        const QJsonObject lists = m.value().toObject();
        for (auto l = lists.begin(); l != lists.end(); ++l)
            mod.insert(l.key(), l.value());
        // The changed copy has to be put back, since value() returned a separate object.
        modules.insert(m.key(), mod);
    }
    seed(modules);
    const QJsonObject before = snapshot();

    EXPECT_THROW(apply(op(c.module, c.type, c.payload)), MalformedOperationError);

    // Rows may already have been worked on when the error is raised, so this shows that none of
    // that reached the snapshot.
    EXPECT_EQ(snapshot(), before);
    auth.reset();
    // Opens the database again, so that the last check reads what was stored and not what was held
    // in memory.
    reopen();
    EXPECT_EQ(snapshot(), before) << "the stored snapshot changed";
}

// The first row matches order 17 and could be changed without trouble. The operation must still
// raise because of the second, so finding a match does not end the check of the list.
const QJsonArray BrokenList{QJsonObject{{"id", "17"}}, "not a row"};

// The first cases break the payload itself, where even the text "{}" is not parsed into a map.
// Others break a value inside it, or a stored row or list the operation has to read, such as the
// roles during staff_save. Order totals are strict: "пятьсот" or true raises an error, whereas an
// unreadable salary amount is stored as 0.
INSTANTIATE_TEST_SUITE_P(
    Payloads, MalformedTest,
    ::testing::Values(
        MalformedCase{"dry_payload_text", "crm_dry_cleaning", "create_order", "payload", {}},
        MalformedCase{"dry_payload_list", "crm_dry_cleaning", "pay_order", QJsonArray{1, 2}, {}},
        MalformedCase{"carpet_payload_number", "crm_carpet", "cancel_order", 17, {}},
        MalformedCase{"staff_payload_text", "crm_carpet", "staff_save", "{}", {}},
        MalformedCase{"dry_create_item_not_map", "crm_dry_cleaning", "create_order",
                      QJsonObject{{"items", QJsonArray{QJsonObject{{"item_name", "Пальто"}}, "Шуба"}}}, {}},
        MalformedCase{"dry_update_item_not_map", "crm_dry_cleaning", "update_order",
                      QJsonObject{{"order_id", "5"}, {"items", QJsonArray{7}}}, {}},
        MalformedCase{"dry_create_total_unreadable", "crm_dry_cleaning", "create_order",
                      QJsonObject{{"total_amount", "пятьсот"}}, {}},
        MalformedCase{"dry_update_total_unreadable", "crm_dry_cleaning", "update_order",
                      QJsonObject{{"order_id", "5"}, {"total_amount", true}}, {}},
        MalformedCase{"dry_pay_row_total_unreadable", "crm_dry_cleaning", "pay_order",
                      QJsonObject{{"order_id", "5"}, {"client_id", "c1"}, {"bonus_points_spend", 10}},
                      {{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", "abc"}})})}}}}},
        MalformedCase{"dry_toggle_row_line_not_map", "crm_dry_cleaning", "toggle_item_ready",
                      QJsonObject{{"order_id", "5"}, {"item_id", "1"}, {"is_ready", true}},
                      {{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"items", QJsonArray{"x"}}})})}}}}},
        MalformedCase{"dry_toggle_row_lines_text", "crm_dry_cleaning", "toggle_item_ready",
                      QJsonObject{{"order_id", "5"}, {"item_id", "1"}},
                      {{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"items", "Пальто"}})})}}}}},
        MalformedCase{"dry_orders_not_list", "crm_dry_cleaning", "create_order", QJsonObject{},
                      {{"crm_dry_cleaning", QJsonObject{{"orders", "x"}}}}},
        MalformedCase{"carpet_orders_row_not_map", "crm_carpet", "assign_crew",
                      QJsonObject{{"order_id", "17"}, {"driver_staff_id", "3"}},
                      {{"crm_carpet", QJsonObject{{"orders", BrokenList}}}}},
        MalformedCase{"carpet_database_row_not_map", "crm_carpet", "pickup_order", QJsonObject{{"order_id", "17"}},
                      {{"crm_carpet", QJsonObject{{"database_orders", BrokenList}}}}},
        MalformedCase{"carpet_cancel_list_not_list", "crm_carpet", "cancel_order", QJsonObject{{"order_id", "17"}},
                      {{"crm_carpet", QJsonObject{{"orders", QJsonObject{{"17", true}}}}}}},
        MalformedCase{"staff_list_not_maps", "crm_carpet", "staff_save", QJsonObject{{"login", "op1"}},
                      {{"crm_carpet", QJsonObject{{"staff", QJsonArray{1}}}}}},
        MalformedCase{"roles_list_not_maps", "crm_carpet", "staff_save", QJsonObject{{"login", "op1"}, {"role_id", "1"}},
                      {{"crm_carpet", QJsonObject{{"roles", QJsonArray{"Водитель"}}}}}},
        MalformedCase{"salary_list_not_maps", "crm_carpet", "salary_delete_entry", QJsonObject{{"id", "e1"}},
                      {{"crm_carpet", QJsonObject{{"salary_entries", QJsonArray{QJsonArray()}}}}}},
        MalformedCase{"salary_staff_not_maps", "crm_carpet", "salary_save_entry", QJsonObject{{"staff_id", "3"}},
                      {{"crm_carpet", QJsonObject{{"staff", "Иван"}}}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks how queued operations of the crm_carpet module change the two locally held order lists,
 * "orders" (active) and "database_orders". A test seeds the module, applies an operation and reads
 * the rows back by id. Crew and edit operations write the order in both lists, cancelling and
 * pickup take it out of the active list and keep it in the database list, and creation puts a
 * pending row at the head of both. An order may be stored under its plain id in one list and with
 * the "local:" prefix in the other, so many cases mix the two forms.
 */
#include "services/crm_offline_cache_fixture.h"

#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The third row has no id on purpose: a lookup with an empty id would wrongly return its name if a
// missing id counted as equal to empty text.
const QJsonArray Staff = rows({row("3", {{"name", "Иван"}, {"login", "ivan"}}),
                               row("4", {{"name", "Пётр"}, {"login", "petr"}}),
                               QJsonObject{{"name", "Без id"}}});

class CarpetApplierTest : public CrmOfflineCacheTest {
protected:
    // Seeds the staff along with the orders, so crew ids 3 and 4 can be turned into names.
    void seedOrders(const QJsonArray &active, const QJsonArray &database)
    {
        seed({{"crm_carpet", QJsonObject{{"orders", active}, {"database_orders", database}, {"staff", Staff}}}});
    }

    // The operation id matters to create_order, which builds the new row's id from it; the other
    // tests here can leave the default.
    QJsonObject carpetOp(const char *type, const QJsonValue &payload, const QString &id = "2002") const
    {
        return op("crm_carpet", type, payload, id);
    }

    QJsonObject active(const QString &id) const { return rowById("crm_carpet", "orders", id); }
    QJsonObject stored(const QString &id) const { return rowById("crm_carpet", "database_orders", id); }
};

// ---------------------------------------------------------------------------
// matching

struct MatchCase {
    QJsonValue rowId;
    const char *orderId;
    bool matches;
};

class CarpetMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CarpetMatchTest, FindsTheOrderByServerOrLocalId)
{
    const auto c = GetParam();
    QJsonObject r{{"customer_name", "Анна"}};
    // An undefined value leaves the key out, so that case tests a row with no id at all.
    if (!c.rowId.isUndefined())
        r.insert("id", c.rowId);
    EXPECT_EQ(CrmOfflineCache::orderIdMatches(r, QString::fromUtf8(c.orderId)), c.matches)
        << text(r).constData() << " / " << c.orderId;
}

// The prefix makes no difference on either side, but the rest must be equal as a whole: "17" is
// not found by "7", nor "local:7" by "17". The number 17 equals the text "17". An empty order id
// matches nothing, be the row's id missing, empty or a bare "local:", otherwise an operation
// without an id would hit such rows.
INSTANTIATE_TEST_SUITE_P(Ids, CarpetMatchTest,
                         ::testing::Values(MatchCase{"17", "17", true}, MatchCase{17, "17", true},
                                           MatchCase{"local:17", "17", true}, MatchCase{"local:17", "local:17", true},
                                           MatchCase{"17", "local:17", true}, MatchCase{"17", "7", false},
                                           MatchCase{"local:7", "17", false}, MatchCase{"7", "local:17", false},
                                           MatchCase{QJsonValue(QJsonValue::Undefined), "", false},
                                           MatchCase{"", "", false}, MatchCase{"local:", "", false}));

// ---------------------------------------------------------------------------
// assign_crew and db_edit_order

struct CrewCase {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores,
    // so no spaces here.
    const char *name;
    QJsonObject payload;
    const char *status;
    const char *label;
    const char *driverName;
    const char *partnerName;
};

// Gives the text expected in the row: the number 3 becomes "3" and a missing key becomes empty.
QString readFromPayload(const QJsonObject &payload, const char *key)
{
    return payload.value(key).toVariant().toString();
}

class CarpetCrewTest : public CarpetApplierTest, public ::testing::WithParamInterface<CrewCase> {};

TEST_P(CarpetCrewTest, WritesTheCrewInBothLists)
{
    const auto c = GetParam();
    // The same order is "17" in one list and "local:17" in the other, so a single order_id has to
    // reach both. Row 18 is the neighbour that must stay as it was.
    seedOrders(rows({row("17", {{"status", "new"}}), row("18")}), rows({row("local:17"), row("18")}));

    QJsonObject payload = c.payload;
    payload.insert("order_id", "17");
    apply(carpetOp("assign_crew", payload));

    for (const QJsonObject &r : {active("17"), stored("local:17")}) {
        // toString() gives empty text for a JSON number, so this also proves that the driver id
        // given as the number 3 is stored as text.
        EXPECT_EQ(r.value("driver_staff_id").toString(), readFromPayload(c.payload, "driver_staff_id"));
        EXPECT_EQ(r.value("partner_staff_id").toString(), readFromPayload(c.payload, "partner_staff_id"));
        EXPECT_EQ(r.value("driver_staff_name").toString(), QString::fromUtf8(c.driverName));
        EXPECT_EQ(r.value("partner_staff_name").toString(), QString::fromUtf8(c.partnerName));
        EXPECT_EQ(r.value("status").toString(), QString::fromUtf8(c.status));
        EXPECT_EQ(r.value("status_label").toString(), QString::fromUtf8(c.label));
        EXPECT_EQ(r.value("updated_at").toString(), now());
        EXPECT_TRUE(r.value("pending_offline").toBool());
    }
    // Whole rows are compared, so a stray updated_at or pending_offline on the neighbour would
    // fail too.
    EXPECT_EQ(active("18"), row("18"));
    EXPECT_EQ(stored("18"), row("18"));
}

// The driver alone decides the status: with only a partner the order stays "new", while driver 99,
// who is not in the staff list, still makes it "assigned" but leaves the name empty.
INSTANTIATE_TEST_SUITE_P(
    Crews, CarpetCrewTest,
    ::testing::Values(CrewCase{"driver_and_partner",
                               {{"driver_staff_id", 3}, {"partner_staff_id", "4"}},
                               "assigned", "назначен", "Иван", "Пётр"},
                      CrewCase{"partner_only", {{"partner_staff_id", "4"}}, "new", "новый", "", "Пётр"},
                      CrewCase{"unknown_driver", {{"driver_staff_id", "99"}}, "assigned", "назначен", "", ""},
                      CrewCase{"nobody", {}, "new", "новый", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CarpetApplierTest, StaffNamesOfAnUnknownOrEmptyIdAreEmpty)
{
    seedOrders({}, {});
    EXPECT_EQ(CrmOfflineCache::staffNames(*auth, "4"), (QJsonObject{{"name", "Пётр"}, {"login", "petr"}}));
    EXPECT_EQ(CrmOfflineCache::staffNames(*auth, "99"), (QJsonObject{{"name", ""}, {"login", ""}}));
    // A staff row without an id is nobody's name.
    EXPECT_EQ(CrmOfflineCache::staffNames(*auth, ""), (QJsonObject{{"name", ""}, {"login", ""}}));
}

TEST_F(CarpetApplierTest, CrewOfAnUnknownOrderChangesNothingButWritesBothLists)
{
    // The database list is left out here on purpose, for the last check of this test.
    seed({{"crm_carpet", QJsonObject{{"orders", rows({row("17")})}}}});

    apply(carpetOp("assign_crew", QJsonObject{{"order_id", "99"}, {"driver_staff_id", "3"}}));

    EXPECT_EQ(list("crm_carpet", "orders"), rows({row("17")}));
    EXPECT_EQ(list("crm_carpet", "database_orders"), QJsonArray());
    // The key was not seeded, so its presence shows that the list is written even when no row
    // matched.
    EXPECT_TRUE(module("crm_carpet").contains("database_orders"));
}

struct OrderNoCase {
    const char *name;
    QJsonValue orderNo;
    // Expected in both display_no and external_no, with its JSON type: a number stays a number.
    QJsonValue expected;
};

class CarpetDbEditTest : public CarpetApplierTest, public ::testing::WithParamInterface<OrderNoCase> {};

TEST_P(CarpetDbEditTest, EditsTheGivenFieldsAndTheNumberOnlyWhenGiven)
{
    const auto c = GetParam();
    const QJsonObject original{{"id", "17"},         {"customer_name", "Анна"}, {"phone", "1"},
                               {"city", "Казань"},   {"display_no", "7"},       {"external_no", "7"},
                               {"dtype_name", "Самовывоз"}, {"delivery_type_id", "1"}};
    seedOrders(rows({original}), rows({original}));

    // Covers each kind of field: a new value replaces the old one, a null phone keeps the old "1",
    // phone2 is added though the row lacked it, and city, not mentioned, must survive.
    QJsonObject payload{{"order_id", "17"},
                        {"customer_name", "Мария"},
                        {"phone", QJsonValue::Null},
                        {"phone2", "+79001112233"},
                        {"delivery_type_id", 2}};
    if (!c.orderNo.isUndefined())
        payload.insert("order_no", c.orderNo);
    apply(carpetOp("db_edit_order", payload));

    for (const QJsonObject &r : {active("17"), stored("17")}) {
        EXPECT_EQ(r.value("customer_name").toString(), "Мария");
        EXPECT_EQ(r.value("phone").toString(), "1");
        EXPECT_EQ(r.value("phone2").toString(), "+79001112233");
        EXPECT_EQ(r.value("city").toString(), "Казань");
        // The id is kept as the number the payload gave, unlike the crew ids, which become text.
        // The type's name stays as it was; this test seeds no delivery types.
        EXPECT_EQ(r.value("delivery_type_id"), QJsonValue(2));
        EXPECT_EQ(r.value("dtype_name").toString(), "Самовывоз");
        EXPECT_EQ(r.value("display_no"), c.expected);
        EXPECT_EQ(r.value("external_no"), c.expected);
        EXPECT_EQ(r.value("updated_at").toString(), now());
        EXPECT_TRUE(r.value("pending_offline").toBool());
    }
}

// Missing, null and empty numbers all keep the old "7". So does "оффлайн", the display number
// create_order gives a pending row: an edit form sending it back must not replace a real number
// with it.
INSTANTIATE_TEST_SUITE_P(Numbers, CarpetDbEditTest,
                         ::testing::Values(OrderNoCase{"absent", QJsonValue(QJsonValue::Undefined), "7"},
                                           OrderNoCase{"null", QJsonValue::Null, "7"},
                                           OrderNoCase{"empty", "", "7"},
                                           OrderNoCase{"offline_placeholder", "оффлайн", "7"},
                                           OrderNoCase{"number", 15, 15}, OrderNoCase{"text", "15", "15"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// cancel_order and pickup_order

enum class Where { Both, ActiveOnly, DatabaseOnly };

// Used by the cancel and the pickup tests, which both depend on which of the lists held the order
// beforehand.
struct MoveCase {
    const char *name;
    Where where;
};

class CarpetCancelTest : public CarpetApplierTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CarpetCancelTest, TakesTheOrderOutOfTheActiveListAndKeepsItInTheDatabase)
{
    const auto where = GetParam().where;
    const QJsonObject activeRow = row("17", {{"customer_name", "Анна"}, {"status", "assigned"}});
    // The db_only field marks this copy, so the result shows which of the two rows was kept.
    const QJsonObject dbRow = row("local:17", {{"customer_name", "Анна"}, {"status", "new"}, {"db_only", 1}});
    QJsonArray act = rows({row("18")});
    QJsonArray dbl = rows({row("19")});
    if (where != Where::DatabaseOnly)
        act.append(activeRow);
    if (where != Where::ActiveOnly)
        dbl.append(dbRow);
    seedOrders(act, dbl);

    apply(carpetOp("cancel_order", QJsonObject{{"order_id", "17"}, {"cancel_reason", "Клиент передумал"}}));

    EXPECT_EQ(ids("crm_carpet", "orders"), QStringList{"18"});
    // When both lists hold the order, the database row is the base and the active copy is dropped,
    // so the id stays "local:17" and db_only survives. Only an order missing from the database
    // list is carried over from the active one.
    QJsonObject expected = where == Where::ActiveOnly ? activeRow : dbRow;
    expected.insert("status", "cancelled");
    expected.insert("status_label", "Отменена");
    expected.insert("cancel_reason", "Клиент передумал");
    expected.insert("updated_at", now());
    expected.insert("pending_offline", true);
    const QJsonArray database = list("crm_carpet", "database_orders");
    // The neighbour and one copy of the order: a third row would mean that the order was added
    // again beside its existing database row.
    ASSERT_EQ(database.size(), 2);
    if (where == Where::ActiveOnly) {
        // Moved to the head of the database list.
        EXPECT_EQ(text(database.at(0)), text(expected));
        EXPECT_EQ(database.at(1), QJsonValue(row("19")));
    } else {
        // A row already in the database list is changed in place, so it stays behind row 19.
        EXPECT_EQ(database.at(0), QJsonValue(row("19")));
        EXPECT_EQ(text(database.at(1)), text(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, CarpetCancelTest,
                         ::testing::Values(MoveCase{"both", Where::Both}, MoveCase{"active_only", Where::ActiveOnly},
                                           MoveCase{"database_only", Where::DatabaseOnly}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CarpetApplierTest, CancelOfAnUnknownOrderLeavesBothLists)
{
    seedOrders(rows({row("17")}), rows({row("17")}));
    // The module is compared as a whole, so even a changed timestamp would show.
    const QJsonObject before = module("crm_carpet");

    // "7" is the end of "17" but a different order; the next operation has no order_id at all.
    // Neither may take a row out.
    apply(carpetOp("cancel_order", QJsonObject{{"order_id", "7"}}));
    apply(carpetOp("cancel_order", QJsonObject{{"cancel_reason", "нет id"}}));

    EXPECT_EQ(module("crm_carpet"), before);
}

class CarpetPickupTest : public CarpetApplierTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CarpetPickupTest, MovesThePickedUpOrderIntoTheDatabase)
{
    const auto where = GetParam().where;
    // The id forms are swapped compared with the cancel test: the active row is the local one and
    // the payload names it as "local:17", which must also find "17" in the database list.
    const QJsonObject activeRow =
        row("local:17", {{"customer_name", "Анна (свежее)"}, {"status", "assigned"}, {"carpet_count", 1}, {"active_only", 1}});
    const QJsonObject dbRow = row("17", {{"customer_name", "Анна"}, {"status", "assigned"}, {"db_only", 1}});
    QJsonArray act = rows({row("18")});
    QJsonArray dbl = rows({row("19")});
    if (where != Where::DatabaseOnly)
        act.append(activeRow);
    if (where != Where::ActiveOnly)
        dbl.append(dbRow);
    seedOrders(act, dbl);

    apply(carpetOp("pickup_order", QJsonObject{{"order_id", "local:17"},
                                               {"pickup_carpet_count", 4},
                                               {"pickup_clothing_count", 2},
                                               {"driver_staff_id", "3"},
                                               {"partner_staff_id", 4}}));

    EXPECT_EQ(ids("crm_carpet", "orders"), QStringList{"18"});
    // The clothing count arrives as pickup_clothing_count but is stored as clothing_count, while
    // the carpet count fills two fields. The partner id 4 becomes text, and both names come from
    // the seeded staff.
    const QJsonObject pickupFields{
        {"pickup_carpet_count", 4},    {"carpet_count", 4},         {"clothing_count", 2},
        {"driver_staff_id", "3"},      {"partner_staff_id", "4"},   {"driver_staff_name", "Иван"},
        {"partner_staff_name", "Пётр"}, {"status", "pickup_done"},  {"status_label", "Забрано"},
        {"pickup_at", now()},          {"updated_at", now()},       {"pending_offline", true},
    };
    QJsonObject expected;
    switch (where) {
    case Where::Both:
        // The database row overlaid with the picked-up active row.
        expected = dbRow;
        // The active row wins where both have a key: the id "17" becomes "local:17" and the name
        // becomes "Анна (свежее)". Keys found in one row only are kept, so db_only and active_only
        // both remain. Cancelling differs here, as it ignores the active copy.
        for (auto it = activeRow.begin(); it != activeRow.end(); ++it)
            expected.insert(it.key(), it.value());
        break;
    case Where::ActiveOnly: expected = activeRow; break;
    case Where::DatabaseOnly: expected = dbRow; break;
    }
    // Laid over last, because the pickup's values beat both rows: carpet_count goes from the
    // active row's 1 to 4.
    for (auto it = pickupFields.begin(); it != pickupFields.end(); ++it)
        expected.insert(it.key(), it.value());

    const QJsonArray database = list("crm_carpet", "database_orders");
    ASSERT_EQ(database.size(), 2);
    // An order new to the database list goes to its head; one already there keeps its place after
    // row 19.
    const QJsonValue picked = where == Where::ActiveOnly ? database.at(0) : database.at(1);
    EXPECT_EQ(text(picked), text(expected));
}

INSTANTIATE_TEST_SUITE_P(Lists, CarpetPickupTest,
                         ::testing::Values(MoveCase{"both", Where::Both}, MoveCase{"active_only", Where::ActiveOnly},
                                           MoveCase{"database_only", Where::DatabaseOnly}),
                         [](const auto &info) { return std::string(info.param.name); });

struct CountCase {
    const char *name;
    QJsonObject payload;
    qint64 carpets;
    qint64 clothing;
};

class CarpetPickupCountTest : public CarpetApplierTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CarpetPickupCountTest, ReadsWholeCounts)
{
    const auto c = GetParam();
    // The database list starts empty, so the row read back below is the one the pickup moved
    // there.
    seedOrders(rows({row("17")}), {});

    QJsonObject payload = c.payload;
    payload.insert("order_id", "17");
    apply(carpetOp("pickup_order", payload));

    const QJsonObject r = stored("17");
    EXPECT_EQ(r.value("pickup_carpet_count"), QJsonValue(c.carpets));
    EXPECT_EQ(r.value("carpet_count"), QJsonValue(c.carpets));
    EXPECT_EQ(r.value("clothing_count"), QJsonValue(c.clothing));
}

// Text is accepted with spaces around it, so " 2 " gives 2. A fraction is not rounded: 3.5 gives
// 0, and so does the text "3.0". A null clothing_count falls back to pickup_clothing_count, but
// when both hold a number clothing_count wins, 5 over 2. Nothing given means 0, not a missing
// field.
INSTANTIATE_TEST_SUITE_P(
    Counts, CarpetPickupCountTest,
    ::testing::Values(CountCase{"numbers", {{"pickup_carpet_count", 3}, {"clothing_count", 1}}, 3, 1},
                      CountCase{"texts", {{"pickup_carpet_count", "3"}, {"clothing_count", " 2 "}}, 3, 2},
                      CountCase{"fractions", {{"pickup_carpet_count", 3.5}, {"clothing_count", "3.0"}}, 0, 0},
                      CountCase{"clothing_falls_back",
                                {{"pickup_carpet_count", 4}, {"clothing_count", QJsonValue::Null}, {"pickup_clothing_count", 2}},
                                4, 2},
                      CountCase{"clothing_wins", {{"clothing_count", 5}, {"pickup_clothing_count", 2}}, 0, 5},
                      CountCase{"none", {}, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CarpetApplierTest, PickupOfTwoMatchingRowsKeepsTheLastOnesCopy)
{
    // Both "17" and "local:17" match the order, so both must leave the active list, yet the
    // database list gets one row, the later one.
    seedOrders(rows({row("17", {{"customer_name", "Первая"}}), row("18"), row("local:17", {{"customer_name", "Вторая"}})}),
               {});

    apply(carpetOp("pickup_order", QJsonObject{{"order_id", "17"}, {"pickup_carpet_count", 2}}));

    EXPECT_EQ(ids("crm_carpet", "orders"), QStringList{"18"});
    EXPECT_EQ(ids("crm_carpet", "database_orders"), QStringList{"local:17"});
    EXPECT_EQ(stored("local:17").value("customer_name").toString(), "Вторая");
}

TEST_F(CarpetApplierTest, PickupAppliedTwiceFindsTheDatabaseRowOnly)
{
    seedOrders(rows({row("17")}), rows({row("17", {{"db_only", 1}})}));
    const QJsonObject first{{"order_id", "17"}, {"pickup_carpet_count", 2}};
    apply(carpetOp("pickup_order", first));
    // Moves the time on, so the check of pickup_at can tell the second pickup's time from the
    // first's.
    clock.advance(std::chrono::minutes(1));

    // By now the order is in the database list only. The repeat must update it there, taking the
    // count from 2 to 3, without adding a second row.
    apply(carpetOp("pickup_order", QJsonObject{{"order_id", "17"}, {"pickup_carpet_count", 3}}));

    EXPECT_EQ(ids("crm_carpet", "orders"), QStringList());
    EXPECT_EQ(ids("crm_carpet", "database_orders"), QStringList{"17"});
    EXPECT_EQ(stored("17").value("carpet_count"), QJsonValue(3));
    EXPECT_EQ(stored("17").value("pickup_at").toString(), now());
    // Shows that the seeded database row itself lived through both pickups.
    EXPECT_EQ(stored("17").value("db_only"), QJsonValue(1));
}

// ---------------------------------------------------------------------------
// create_order

TEST_F(CarpetApplierTest, CreateOrderPutsThePendingRowFirstInBothLists)
{
    // The delivery types have text ids while the payload below sends the number 2, so the name is
    // found only if the two are compared as text.
    seed({{"crm_carpet",
           QJsonObject{{"orders", rows({row("17")})},
                       {"database_orders", rows({row("17"), row("16")})},
                       {"delivery_types", rows({row("1", {{"name", "Самовывоз"}}), row("2", {{"name", "Доставка"}})})}}}});

    apply(carpetOp("create_order", QJsonObject{{"customer_name", "Анна"},
                                               {"phone", 79001234567.0},
                                               {"city", "Казань"},
                                               {"street", "Ленина, 1"},
                                               {"district", "Центр"},
                                               {"delivery_type_id", 2},
                                               {"pickup_notes", "домофон 12"},
                                               {"carpet_count_planned", "3"}},
                          "1700000000000002"));

    // The row id is "local:" followed by the operation's id. delivery_type_id turns into text and
    // brings dtype_name with it, whereas carpet_count takes carpet_count_planned as given, here
    // the text "3".
    const QJsonObject expected{
        {"id", "local:1700000000000002"},
        {"seq", 0},
        {"display_no", "оффлайн"},
        {"status", "new"},
        {"status_label", "новый"},
        {"customer_name", "Анна"},
        {"phone", 79001234567.0}, // kept as the screen gave it
        {"city", "Казань"},
        {"street", "Ленина, 1"},
        {"district", "Центр"},
        {"delivery_type_id", "2"},
        {"dtype_name", "Доставка"},
        {"pickup_notes", "домофон 12"},
        {"carpet_count", "3"},
        {"created_at", now()},
        {"updated_at", now()},
        {"pending_offline", true},
        {"is_synced", false},
    };
    // A JSON object keeps one value per key, so a key typed twice in the list above would make it
    // smaller and be caught here.
    EXPECT_EQ(expected.size(), 18);
    EXPECT_EQ(ids("crm_carpet", "orders"), (QStringList{"local:1700000000000002", "17"}));
    EXPECT_EQ(ids("crm_carpet", "database_orders"), (QStringList{"local:1700000000000002", "17", "16"}));
    EXPECT_EQ(text(active("local:1700000000000002")), text(expected));
    EXPECT_EQ(text(stored("local:1700000000000002")), text(expected));
}

TEST_F(CarpetApplierTest, CreateOrderDefaults)
{
    // Neither order list is seeded, so the first creation has to make both. The second delivery
    // type has no id, to catch a lookup by empty text.
    seed({{"crm_carpet", QJsonObject{{"delivery_types", rows({row("1", {{"name", "Самовывоз"}}), QJsonObject{{"name", "Без id"}}})}}}});

    // Type 9 does not exist, so the name comes out empty; the missing count becomes 1, as does the
    // null count of the next operation.
    apply(carpetOp("create_order", QJsonObject{{"delivery_type_id", "9"}}, "1"));
    apply(carpetOp("create_order", QJsonObject{{"carpet_count_planned", QJsonValue::Null}}, "2"));

    // Each new row goes to the head, so the order created last stands first.
    EXPECT_EQ(ids("crm_carpet", "orders"), (QStringList{"local:2", "local:1"}));
    EXPECT_EQ(ids("crm_carpet", "database_orders"), (QStringList{"local:2", "local:1"}));
    const QJsonObject first = active("local:1");
    EXPECT_EQ(first.value("carpet_count"), QJsonValue(1));
    EXPECT_EQ(first.value("dtype_name").toString(), "");
    EXPECT_EQ(first.value("customer_name").toString(), "");
    EXPECT_EQ(first.value("phone").toString(), "");
    // No delivery type chosen: not the name of a type without an id.
    EXPECT_EQ(active("local:2").value("delivery_type_id").toString(), "");
    EXPECT_EQ(active("local:2").value("dtype_name").toString(), "");
    EXPECT_EQ(active("local:2").value("carpet_count"), QJsonValue(1));
}

TEST_F(CarpetApplierTest, CreateOrderWithoutAnIdTakesANewOne)
{
    seed({{"crm_carpet", QJsonObject{}}});
    QJsonObject create = carpetOp("create_order", QJsonObject{{"customer_name", "Анна"}});
    // Without the operation's id there is nothing to build the row id from, so a fresh one has to
    // be made.
    create.remove("id");

    apply(create);

    const QStringList made = ids("crm_carpet", "orders");
    // Stops the test when no row was made, since first() must not be called on an empty list.
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made.first().startsWith("local:"));
    // The prefix alone would pass the check above, but a bare "local:" is an id that matches no
    // order.
    EXPECT_GT(made.first().size(), QString("local:").size());
}

} // namespace

/*
 * Replays queued dry-cleaning operations against a stored snapshot and checks the rows they leave
 * behind. Each test seeds the snapshot first, applies operations one at a time and blocks until
 * each finishes, then reads the result back from the database rather than from the service.
 * Creating and editing touch the orders of one module, while paying runs on through three lists:
 * the order, a sale row derived from it, and the client's bonus balance. The clock moves only when
 * a test advances it, so timestamps can be compared exactly with now(). Tables of cases drive the
 * parameterised tests, and single scenarios cover defaults, persistence and failure.
 */
#include "services/crm_offline_cache_fixture.h"

#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class DryCleaningApplierTest : public CrmOfflineCacheTest {
protected:
    // Finds the row by comparing ids as text, so a numeric and a textual id are equal here. A
    // missing order comes back as an empty object, whose fields read as empty, zero or false
    // instead of failing.
    QJsonObject order(const QString &id) const { return rowById("crm_dry_cleaning", "orders", id); }

    // The id is that of the operation, not of an order. Only create_order turns it into a row id
    // ("555" becomes "local:555"); the edits and the payment name their order by "order_id" in the
    // payload.
    QJsonObject dryOp(const char *type, const QJsonValue &payload, const QString &id = "1001") const
    {
        return op("crm_dry_cleaning", type, payload, id);
    }
};

// ---------------------------------------------------------------------------
// create_order

struct DisplayNumberCase {
    // Rows seeded before the operation; the list must hold one more afterwards.
    int present;
    int seq;
    // UTF-8 text with a Cyrillic first letter, not a Latin X, hence the fromUtf8 when it is
    // compared.
    const char *displayNo;
};

// The order number is the row count plus one, padded to at least two digits: 8 rows give 9 and
// "Х09", 9 give "Х10", and 99 give "Х100", so the padding does not cut longer numbers.
class DryCreateNumberTest : public DryCleaningApplierTest, public ::testing::WithParamInterface<DisplayNumberCase> {};

TEST_P(DryCreateNumberTest, NumbersTheNewOrderByTheRowCount)
{
    const auto c = GetParam();
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", numberedRows(c.present)}}}});

    apply(dryOp("create_order", QJsonObject{{"customer_name", "Анна"}}, "555"));

    const QJsonArray orders = list("crm_dry_cleaning", "orders");
    // Must be an ASSERT: first() needs a non-empty array, so the test has to stop here if nothing
    // was added.
    ASSERT_EQ(orders.size(), c.present + 1);
    // The new order goes to the front of the list, ahead of the seeded rows.
    const QJsonObject row = orders.first().toObject();
    EXPECT_EQ(row.value("id").toString(), "local:555");
    EXPECT_EQ(row.value("seq").toInteger(), c.seq);
    EXPECT_EQ(row.value("display_no").toString(), QString::fromUtf8(c.displayNo));
}

// The row count, not the highest number: "seq" 1..n of n rows, so the cases
// also hold where the numbers have gaps.
INSTANTIATE_TEST_SUITE_P(Counts, DryCreateNumberTest,
                         ::testing::Values(DisplayNumberCase{0, 1, "Х01"}, DisplayNumberCase{8, 9, "Х09"},
                                           DisplayNumberCase{9, 10, "Х10"}, DisplayNumberCase{99, 100, "Х100"}),
                         [](const auto &info) { return "rows_" + std::to_string(info.param.present); });

// Two rows are present, one numbered 40 and one with no number at all. Counting gives 2 + 1 = 3,
// "Х03"; going by the highest number would give 41.
TEST_F(DryCleaningApplierTest, CreateOrderCountsRowsNotTheHighestNumber)
{
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("9", {{"seq", 40}}), row("local:1")})}}}});

    apply(dryOp("create_order", QJsonObject{}));

    EXPECT_EQ(list("crm_dry_cleaning", "orders").first().toObject().value("display_no").toString(), "Х03");
}

TEST_F(DryCleaningApplierTest, CreateOrderFillsDefaultsAndMarksThePendingRow)
{
    // Only the core module is seeded, so the operation has to create both its own module and the
    // list in it.
    seed({{"core", QJsonObject{{"clients", QJsonArray()}}}});
    // Gives the time a six-digit fraction, so that a timestamp cut to milliseconds would show.
    clock.advance(std::chrono::microseconds(589'793));

    apply(dryOp("create_order", QJsonObject{{"items_text", "Пальто"}}, "1700000000000001"));

    // The module did not exist: it now holds the new order only.
    const QJsonObject dry = module("crm_dry_cleaning");
    EXPECT_EQ(dry.keys(), QStringList{"orders"});
    const QJsonObject row = dry.value("orders").toArray().first().toObject();
    // The whole row is compared, so a field added to or dropped from a new order has to be
    // reflected here. The order of the entries does not matter, as QJsonObject sorts its keys.
    const QJsonObject expected{
        {"id", "local:1700000000000001"},
        {"seq", 1},
        {"display_no", "Х01"},
        {"client_id", ""},
        {"customer_name", ""},
        {"phone", ""},
        {"items_text", "Пальто"},
        {"status", "new"},
        {"total_amount", 0},
        {"items", QJsonArray()},
        {"staff_filled", false},
        {"pending_offline", true},
        {"created_at", now()},
        {"updated_at", now()},
    };
    EXPECT_EQ(text(row), text(expected));
    // The row is compared with now() on the expected side, which alone says nothing about
    // precision; this pins the digits themselves.
    EXPECT_TRUE(now().endsWith(".589793")) << now().toStdString();
    EXPECT_TRUE(row.value("total_amount").isDouble());
}

TEST_F(DryCleaningApplierTest, CreateOrderCopiesLinesAndTellsAnItemisedOrder)
{
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("1")})}}}});
    // Neither line has a price, so it is having two named lines that makes the order count as
    // itemised. A single line with a price also does, as the update test shows.
    const QJsonArray items{QJsonObject{{"item_name", "Пальто"}, {"quantity", 1}},
                           QJsonObject{{"item_name", "Шуба"}, {"quantity", 1}}};

    apply(dryOp("create_order", QJsonObject{{"client_id", 77},
                                            {"customer_name", "Анна"},
                                            {"phone", "+79001234567"},
                                            {"status", "in_work"},
                                            {"total_amount", "1500"},
                                            {"items", items}}));

    const QJsonObject row = list("crm_dry_cleaning", "orders").first().toObject();
    EXPECT_EQ(row.value("client_id"), QJsonValue(77)); // unchanged, not turned into text
    EXPECT_EQ(row.value("status").toString(), "in_work");
    EXPECT_EQ(row.value("items"), QJsonValue(items));
    EXPECT_TRUE(row.value("staff_filled").toBool()); // two named lines
    // Sent as text, stored as the number it holds.
    EXPECT_EQ(row.value("total_amount"), QJsonValue(1500));
    // Newest first: the created row stands before the one that was already there.
    EXPECT_EQ(ids("crm_dry_cleaning", "orders"), (QStringList{"local:1001", "1"}));
}

// Reads through a reopened database, so a row held only in memory would not be found.
TEST_F(DryCleaningApplierTest, CreatedOrderIsOnDiskWhenTheApplyReturns)
{
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray()}}}});

    apply(dryOp("create_order", QJsonObject{{"customer_name", "Анна"}}));

    auth.reset(); // it holds the database about to be closed
    // From here on there is no service, so the test can read the snapshot but not apply another
    // operation.
    reopen();
    const QJsonArray orders = list("crm_dry_cleaning", "orders");
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders.first().toObject().value("customer_name").toString(), "Анна");
}

// ---------------------------------------------------------------------------
// matching and the order edits

struct DryMatchCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    const char *orderId;
    // Ids expected to change, in list order, since the comparison is between ordered lists.
    QStringList edited;
};

class DryMatchTest : public DryCleaningApplierTest, public ::testing::WithParamInterface<DryMatchCase> {};

TEST_P(DryMatchTest, EditsEveryRowNamedByTheIdOrItsLocalForm)
{
    const auto c = GetParam();
    // Besides the two forms of 42, the rows include ids that contain it or are part of it, and one
    // row with no id, which an empty order id must not match.
    seed({{"crm_dry_cleaning",
           QJsonObject{{"orders", rows({row("42"), row("local:42"), row("142"), row("4"), QJsonObject{{"seq", 3}}})}}}});

    apply(dryOp("update_order_status", QJsonObject{{"order_id", c.orderId}, {"status", "ready"}}));

    // Edited rows are recognised by their new status. A row without an id would add an empty
    // string, so editing it by mistake still fails against an empty expected list.
    QStringList edited;
    for (const QJsonValue &v : list("crm_dry_cleaning", "orders"))
        if (v.toObject().value("status").toString() == "ready")
            edited << v.toObject().value("id").toString();
    EXPECT_EQ(edited, c.edited);
}

// "42" reaches both 42 and local:42, because an order created offline may be named without its
// prefix. "local:42" reaches only itself, and "2", though part of 42 and 142, equals no id and
// changes nothing.
INSTANTIATE_TEST_SUITE_P(Ids, DryMatchTest,
                         ::testing::Values(DryMatchCase{"server_id", "42", {"42", "local:42"}},
                                           DryMatchCase{"local_id", "local:42", {"local:42"}}, // not the row 42
                                           DryMatchCase{"part_of_an_id", "2", {}}, DryMatchCase{"empty", "", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DryCleaningApplierTest, StatusUpdateKeepsTheStatusWhenNoneIsGiven)
{
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"status", "new"}}), row("6")})}}}});
    // Kept to prove that a row the operation does not name gains neither a timestamp nor a pending
    // mark.
    const QJsonObject untouched = order("6");

    // The order id is sent as a number and still finds its row. A null status counts as not given,
    // yet the row is stamped and marked pending all the same.
    apply(dryOp("update_order_status", QJsonObject{{"order_id", 5}, {"status", QJsonValue::Null}}));

    EXPECT_EQ(order("5").value("status").toString(), "new");
    EXPECT_EQ(order("5").value("updated_at").toString(), now());
    EXPECT_TRUE(order("5").value("pending_offline").toBool());
    EXPECT_EQ(order("6"), untouched);
}

TEST_F(DryCleaningApplierTest, UpdateOrderWithoutLinesKeepsLinesAndMark)
{
    const QJsonArray lines{QJsonObject{{"id", 1}, {"item_name", "Пальто"}}};
    seed({{"crm_dry_cleaning",
           QJsonObject{{"orders", rows({row("5", {{"customer_name", "Анна"},
                                                  {"phone", "1"},
                                                  {"items", lines},
                                                  {"staff_filled", true}})})}}}});

    // Covers three kinds of input at once: null leaves the stored name alone, text with a decimal
    // comma becomes the number 12.5, and a value of "items" that is not an array is ignored, which
    // also leaves the itemised mark as it was.
    apply(dryOp("update_order", QJsonObject{{"order_id", "5"},
                                            {"customer_name", QJsonValue::Null},
                                            {"phone", "+79005554433"},
                                            {"total_amount", "12,5"},
                                            {"items", "not a list"}}));

    const QJsonObject row = order("5");
    EXPECT_EQ(row.value("customer_name").toString(), "Анна");
    EXPECT_EQ(row.value("phone").toString(), "+79005554433");
    EXPECT_EQ(row.value("total_amount"), QJsonValue(12.5));
    EXPECT_EQ(row.value("items"), QJsonValue(lines));
    EXPECT_EQ(row.value("staff_filled"), QJsonValue(true));
    EXPECT_EQ(row.value("updated_at").toString(), now());
    EXPECT_TRUE(row.value("pending_offline").toBool());
}

TEST_F(DryCleaningApplierTest, UpdateOrderWithLinesRecomputesTheItemisedMark)
{
    // Row 5 starts unmarked and row 6 marked, so the two updates show the mark being gained and
    // being kept.
    seed({{"crm_dry_cleaning",
           QJsonObject{{"orders", rows({row("5", {{"items_text", "Пальто"}, {"staff_filled", false}}),
                                        row("6", {{"staff_filled", true}})})}}}});
    // The single line has the same name as the order's own text; the price is what makes it count
    // as itemised.
    const QJsonArray priced{QJsonObject{{"item_name", "Пальто"}, {"price", 900}}};
    const QJsonArray bare{QJsonObject{{"item_name", "Пальто"}}};

    apply(dryOp("update_order", QJsonObject{{"order_id", "5"}, {"items", priced}}));
    apply(dryOp("update_order", QJsonObject{{"order_id", "6"}, {"items", bare}}));

    EXPECT_EQ(order("5").value("items"), QJsonValue(priced));
    EXPECT_EQ(order("5").value("staff_filled"), QJsonValue(true));
    // Once marked, a row stays marked.
    EXPECT_EQ(order("6").value("staff_filled"), QJsonValue(true));
}

struct ReadyCase {
    const char *name;
    // Undefined stands for a payload without the key.
    QJsonValue isReady;
    // Stored as the number 1 or 0, not as a boolean, and QJsonValue tells the two apart.
    int expected;
};

class DryToggleTest : public DryCleaningApplierTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(DryToggleTest, OnlyTheBooleanTrueSetsTheMark)
{
    const auto c = GetParam();
    // 7 is neither 0 nor 1, so a line set to 0 can be told from one left untouched.
    const QJsonArray lines{QJsonObject{{"id", 11}, {"is_ready", 7}}, QJsonObject{{"id", 12}, {"is_ready", 7}},
                           QJsonObject{{"item_name", "без id"}}};
    // The old timestamp is there to be kept: toggling a line marks the order pending but does not
    // change its "updated_at", unlike the other edits.
    seed({{"crm_dry_cleaning",
           QJsonObject{{"orders", rows({row("5", {{"items", lines}, {"updated_at", "2025-01-01T10:00:00.000"}})})}}}});

    // The item id is sent as text although the line holds the number 11; the two must match.
    QJsonObject payload{{"order_id", "5"}, {"item_id", "11"}};
    if (!c.isReady.isUndefined())
        payload.insert("is_ready", c.isReady);
    apply(dryOp("toggle_item_ready", payload));

    const QJsonObject row = order("5");
    const QJsonArray after = row.value("items").toArray();
    EXPECT_EQ(after.at(0).toObject().value("is_ready"), QJsonValue(c.expected));
    EXPECT_EQ(after.at(1).toObject().value("is_ready"), QJsonValue(7));
    EXPECT_FALSE(after.at(2).toObject().contains("is_ready"));
    EXPECT_EQ(row.value("updated_at").toString(), "2025-01-01T10:00:00.000");
    EXPECT_TRUE(row.value("pending_offline").toBool());
}

// Truthy values are not enough: the text "true" and the number 1 both store 0, as does a missing
// value.
INSTANTIATE_TEST_SUITE_P(Values, DryToggleTest,
                         ::testing::Values(ReadyCase{"true", true, 1}, ReadyCase{"false", false, 0},
                                           ReadyCase{"text", "true", 0}, ReadyCase{"one", 1, 0},
                                           ReadyCase{"absent", QJsonValue(QJsonValue::Undefined), 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The payload has no item id, while one line lacks an id and another has an empty one. Comparing
// the missing id as empty text would mark them, so such a toggle must leave the lines alone.
TEST_F(DryCleaningApplierTest, ToggleWithAnEmptyItemIdMarksNoLine)
{
    const QJsonArray lines{QJsonObject{{"item_name", "без id"}}, QJsonObject{{"id", ""}, {"item_name", "пустой id"}}};
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"items", lines}})})}}}});

    apply(dryOp("toggle_item_ready", QJsonObject{{"order_id", "5"}, {"is_ready", true}}));

    EXPECT_EQ(order("5").value("items"), QJsonValue(lines));
}

// ---------------------------------------------------------------------------
// pay_order

QJsonObject bonusOn(double percent, double pointsToRuble)
{
    // Settings with accrual switched on. The percent applies to the amount paid, not to the
    // order's total; the tests here pass 1 as the point rate, so one point takes one unit off the
    // price.
    return QJsonObject{{"enabled", true}, {"percent", percent}, {"points_to_ruble", pointsToRuble}};
}

struct PayCase {
    const char *name;
    // Undefined stands for an order without a total, which is paid as 0.
    QJsonValue total;
    QJsonValue spend;
    double amountPaid;
    // Points as requested, not limited by the total.
    double spent;
    double accrued;
    double balanceAfter; // from 1000 points
};

class DryPayAmountTest : public DryCleaningApplierTest, public ::testing::WithParamInterface<PayCase> {};

TEST_P(DryPayAmountTest, PaysTheTotalLessThePointsAndAccruesOnThePaidAmount)
{
    const auto c = GetParam();
    seed({{"core", QJsonObject{{"bonus_settings", bonusOn(5, 1)},
                               {"clients", rows({row("c1", {{"bonus_balance", 1000}})})}}},
          {"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", c.total}})})}}}});

    QJsonObject payload{{"order_id", "5"}, {"client_id", "c1"}};
    if (!c.spend.isUndefined())
        payload.insert("bonus_points_spend", c.spend);
    apply(dryOp("pay_order", payload));

    const QJsonObject row = order("5");
    EXPECT_DOUBLE_EQ(row.value("amount_paid").toDouble(), c.amountPaid);
    EXPECT_DOUBLE_EQ(row.value("bonus_points_spend").toDouble(), c.spent);
    EXPECT_DOUBLE_EQ(row.value("bonus_accrued").toDouble(), c.accrued);
    const QJsonObject client = rowById("core", "clients", "c1");
    EXPECT_DOUBLE_EQ(client.value("bonus_balance").toDouble(), c.balanceAfter);
    // The balance is stored under two keys that must stay equal, even though only one was seeded.
    EXPECT_DOUBLE_EQ(client.value("bonus_points").toDouble(), c.balanceAfter);
    // The sale records what was paid, so points spent lower its total too.
    EXPECT_DOUBLE_EQ(list("sales", "orders").first().toObject().value("total").toDouble(), c.amountPaid);
}

// In the second case 600 points against a total of 500 bring the payment to 0, yet all 600 leave
// the balance: 1000 - 600 = 400. Points that cannot be read count as none, and a total may be text
// with a space between its digits.
INSTANTIATE_TEST_SUITE_P(
    Amounts, DryPayAmountTest,
    ::testing::Values(PayCase{"part_in_points", 500, 200, 300, 200, 15, 815},
                      PayCase{"points_beyond_total", 500, 600, 0, 600, 0, 400},
                      PayCase{"no_points", 500, QJsonValue(QJsonValue::Undefined), 500, 0, 25, 1025},
                      PayCase{"points_as_text", 500, "150", 350, 150, 17.5, 867.5},
                      PayCase{"points_with_comma", 500, "12,5", 487.5, 12.5, 24.38, 1011.88},
                      PayCase{"unreadable_points", 500, "много", 500, 0, 25, 1025},
                      PayCase{"total_as_text", "1 500", 0, 1500, 0, 75, 1075},
                      PayCase{"no_total", QJsonValue(QJsonValue::Undefined), 0, 0, 0, 0, 1000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DryCleaningApplierTest, PayOrderSetsThePaymentFieldsOnTheOrder)
{
    // The seeded 9s and "old" tell a field that was kept from one that was reset.
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 500},
                                                                      {"client_id", "old"},
                                                                      {"payment_cash", 9},
                                                                      {"payment_card", 9}})})}}}});

    apply(dryOp("pay_order", QJsonObject{{"order_id", "5"}, {"payment_method", "MIXED"}, {"payment_card", 300}}));

    const QJsonObject row = order("5");
    EXPECT_EQ(row.value("paid_at").toString(), now());
    EXPECT_EQ(row.value("updated_at").toString(), now());
    // The payload names no mode; the payment itself writes this value.
    EXPECT_EQ(row.value("payment_mode").toString(), "prepayment");
    EXPECT_EQ(row.value("payment_method").toString(), "MIXED");
    EXPECT_EQ(row.value("payment_cash"), QJsonValue(9)); // not given: the row's stays
    EXPECT_EQ(row.value("payment_card"), QJsonValue(300));
    EXPECT_EQ(row.value("client_id").toString(), "old"); // no client id given
    EXPECT_TRUE(row.value("pending_offline").toBool());
}

struct SplitCase {
    const char *name;
    QJsonObject payload;
    // Compared with its JSON type, so the number 250 and the text "250" differ.
    QJsonValue cash;
    QJsonValue card;
};

class DrySaleSplitTest : public DryCleaningApplierTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(DrySaleSplitTest, SaleRowSplitsThePaymentByMethod)
{
    const auto c = GetParam();
    seed({{"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 400}})})}}}});

    QJsonObject payload = c.payload;
    // Added here so that the cases list only the payment fields.
    payload.insert("order_id", "5");
    apply(dryOp("pay_order", payload));

    const QJsonObject sale = list("sales", "orders").first().toObject();
    EXPECT_EQ(sale.value("payment_cash"), c.cash);
    EXPECT_EQ(sale.value("payment_card"), c.card);
}

// A single method, or none, puts the whole 400 on one side. A mixed payment takes both parts from
// the payload as sent, so "250" stays text, and without them both sides are 0 rather than a share
// of the total.
INSTANTIATE_TEST_SUITE_P(
    Methods, DrySaleSplitTest,
    ::testing::Values(SplitCase{"no_method_is_cash", {}, 400, 0},
                      SplitCase{"cash", {{"payment_method", "CASH"}}, 400, 0},
                      SplitCase{"card", {{"payment_method", "CARD"}}, 0, 400},
                      SplitCase{"mixed_without_split", {{"payment_method", "MIXED"}}, 0, 0},
                      SplitCase{"mixed_with_split",
                                {{"payment_method", "MIXED"}, {"payment_cash", 150}, {"payment_card", "250"}},
                                150,
                                "250"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DryCleaningApplierTest, PayOrderWritesTheLocalSaleRow)
{
    // Each line tests a fallback: the name comes from either key, numbers may be text with a comma
    // or a point, an unreadable quantity becomes 1 and a missing price 0. The last entry is not an
    // object and is left out of the sale.
    const QJsonArray lines{QJsonObject{{"item_name", "Пальто"}, {"quantity", 2}, {"price", 150}},
                           QJsonObject{{"product_name", "Шуба"}, {"quantity", "1,5"}, {"price", "99.5"}},
                           QJsonObject{{"quantity", "много"}}, QJsonValue("не строка")};
    seed({{"sales", QJsonObject{{"orders", rows({row("s1")})}}},
          {"crm_dry_cleaning",
           QJsonObject{{"orders", rows({row("local:7", {{"total_amount", 400},
                                                        {"customer_name", "Анна"},
                                                        {"display_no", "Х07"},
                                                        {"items", lines}})})}}}});

    apply(dryOp("pay_order", QJsonObject{{"order_id", "local:7"}, {"client_id", 31}, {"payment_method", "CARD"}}));

    EXPECT_EQ(ids("sales", "orders"), (QStringList{"local:dry_local:7", "s1"}));
    const QJsonObject sale = list("sales", "orders").first().toObject();
    // The sale's id is "local:dry_" followed by the order's full id, hence the second "local:" for
    // an order that is itself local. The client id 31 becomes text here, whereas create_order
    // stores it unchanged.
    const QJsonObject expected{
        {"id", "local:dry_local:7"},
        {"total", 400},
        {"payment_method", "CARD"},
        {"payment_cash", 0},
        {"payment_card", 400},
        {"client_name", "Анна"},
        {"client_id", "31"},
        {"created_at", now()},
        {"items",
         QJsonArray{QJsonObject{{"product_name", "Пальто"}, {"quantity", 2}, {"price", 150}},
                    QJsonObject{{"product_name", "Шуба"}, {"quantity", 1.5}, {"price", 99.5}},
                    QJsonObject{{"product_name", ""}, {"quantity", 1}, {"price", 0}}}},
        {"dry_cleaning_order_id", "local:7"},
        {"source", "dry_cleaning"},
        {"note", "Химчистка Х07"},
        {"pending_offline", true},
        {"is_synced", false},
    };
    EXPECT_EQ(text(sale), text(expected));
}

// The sale id depends only on the order, so a second payment replaces the first sale instead of
// adding one. The client's balance has no such protection: 500 - 100 - 100 = 300, with no accrual
// since no bonus settings are seeded.
TEST_F(DryCleaningApplierTest, PayingTwiceReplacesTheSaleAndTakesThePointsAgain)
{
    // The existing sale belongs to order 8 and must survive both payments to order 5.
    seed({{"core", QJsonObject{{"clients", rows({row("c1", {{"bonus_balance", 500}})})}}},
          {"sales", QJsonObject{{"orders", rows({row("s1", {{"dry_cleaning_order_id", 8}})})}}},
          {"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 1000}})})}}}});
    const QJsonObject payment{{"order_id", "5"}, {"client_id", "c1"}, {"bonus_points_spend", 100}};

    apply(dryOp("pay_order", payment));
    // Separates the two payments in time, so the sale's creation time shows that the second one
    // wrote it.
    clock.advance(std::chrono::seconds(5));
    apply(dryOp("pay_order", payment));

    EXPECT_EQ(ids("sales", "orders"), (QStringList{"local:dry_5", "s1"}));
    EXPECT_EQ(list("sales", "orders").first().toObject().value("created_at").toString(), now());
    EXPECT_DOUBLE_EQ(rowById("core", "clients", "c1").value("bonus_balance").toDouble(), 300);
}

struct BalanceCase {
    const char *name;
    QJsonValue balance;
    double expected;
};

class DryBalanceRoundingTest : public DryCleaningApplierTest, public ::testing::WithParamInterface<BalanceCase> {};

TEST_P(DryBalanceRoundingTest, StoresTheBalanceRoundedHalfAwayFromZero)
{
    const auto c = GetParam();
    // The first client has only "bonus_points", so the balance must be read from that key when
    // "bonus_balance" is absent. The second client is there to stay unmarked.
    seed({{"core", QJsonObject{{"clients", rows({row("c1", {{"bonus_points", c.balance}, {"name", "Анна"}}),
                                                 row("c2", {{"bonus_balance", 5}})})}}},
          {"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 100}})})}}}});

    // No points are spent and none accrue, so any change in the balance comes from rounding alone.
    apply(dryOp("pay_order", QJsonObject{{"order_id", "5"}, {"client_id", "c1"}}));

    const QJsonObject client = rowById("core", "clients", "c1");
    EXPECT_DOUBLE_EQ(client.value("bonus_balance").toDouble(), c.expected);
    EXPECT_DOUBLE_EQ(client.value("bonus_points").toDouble(), c.expected);
    EXPECT_EQ(client.value("name").toString(), "Анна");
    EXPECT_EQ(client.value("updated_at").toString(), now());
    EXPECT_TRUE(client.value("pending_offline").toBool());
    EXPECT_FALSE(rowById("core", "clients", "c2").contains("pending_offline"));
}

// 12.125 is exact in binary, so it is a true half: rounding away from zero gives 12.13, where
// rounding to even would give 12.12.
INSTANTIATE_TEST_SUITE_P(Balances, DryBalanceRoundingTest,
                         ::testing::Values(BalanceCase{"four_decimals", 12.3456, 12.35},
                                           BalanceCase{"exact_half", 12.125, 12.13},
                                           BalanceCase{"text_with_comma", "12,125", 12.13}),
                         [](const auto &info) { return std::string(info.param.name); });

// The order matters: taking the points first gives max(0, 100 - 150) + 35 = 35, while adding the
// accrual first would give 100 + 35 - 150, which is below zero. The payment is still lowered by
// all 150 points, not just the 100 held.
TEST_F(DryCleaningApplierTest, PointsBeyondTheBalanceBringItToZeroBeforeTheAccrual)
{
    seed({{"core", QJsonObject{{"bonus_settings", bonusOn(10, 1)},
                               {"clients", rows({row("c1", {{"bonus_balance", 100}})})}}},
          {"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 500}})})}}}});

    apply(dryOp("pay_order", QJsonObject{{"order_id", "5"}, {"client_id", "c1"}, {"bonus_points_spend", 150}}));

    // 350 paid, 35 earned; the 150 spent take the 100 held down to 0 first.
    EXPECT_DOUBLE_EQ(rowById("core", "clients", "c1").value("bonus_balance").toDouble(), 35);
}

// No order has id 6, so nothing is paid and no bonus accrues even with accrual on; the client
// still loses the points, 100 - 30 = 70.
TEST_F(DryCleaningApplierTest, PayingAnUnknownOrderStillTakesThePointsFromTheClient)
{
    seed({{"core", QJsonObject{{"bonus_settings", bonusOn(10, 1)},
                               {"clients", rows({row("c1", {{"bonus_balance", 100}})})}}},
          {"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 500}})})}}}});
    const QJsonObject order5 = order("5");

    apply(dryOp("pay_order", QJsonObject{{"order_id", "6"}, {"client_id", "c1"}, {"bonus_points_spend", 30}}));

    EXPECT_EQ(order("5"), order5);
    // The sales list is not even created empty.
    EXPECT_FALSE(module("sales").contains("orders"));
    EXPECT_DOUBLE_EQ(rowById("core", "clients", "c1").value("bonus_balance").toDouble(), 70);
}

TEST_F(DryCleaningApplierTest, PayOrderWithoutAnOrderIdDoesNothing)
{
    seed({{"core", QJsonObject{{"clients", rows({row("c1", {{"bonus_balance", 100}})})}}},
          {"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 500}})})}}}});
    // The whole snapshot is compared, so without an order id the client is left alone too, unlike
    // with an id that matches no order.
    const QJsonObject before = snapshot();

    apply(dryOp("pay_order", QJsonObject{{"client_id", "c1"}, {"bonus_points_spend", 30}}));

    EXPECT_EQ(snapshot(), before);
}

// Payment runs as order, sale, client, and the order's change is kept when a later step throws. A
// text entry in the sales list breaks the second step, so the order shows 500 - 30 = 470 paid
// while the client keeps all 100 points.
TEST_F(DryCleaningApplierTest, FailedSaleStepKeepsTheOrderChangeAndSkipsTheClient)
{
    seed({{"core", QJsonObject{{"clients", rows({row("c1", {{"bonus_balance", 100}})})}}},
          {"sales", QJsonObject{{"orders", QJsonArray{"broken"}}}},
          {"crm_dry_cleaning", QJsonObject{{"orders", rows({row("5", {{"total_amount", 500}})})}}}});

    EXPECT_THROW(apply(dryOp("pay_order", QJsonObject{{"order_id", "5"}, {"client_id", "c1"}, {"bonus_points_spend", 30}})),
                 MalformedOperationError);

    EXPECT_DOUBLE_EQ(order("5").value("amount_paid").toDouble(), 470);
    // The list that caused the failure is left as it was, with no sale added.
    EXPECT_EQ(list("sales", "orders"), (QJsonArray{"broken"}));
    EXPECT_DOUBLE_EQ(rowById("core", "clients", "c1").value("bonus_balance").toDouble(), 100);
}

} // namespace

// The demo platform applies what the client pushes as the platform does:
// what a pull shows afterwards is what a platform would show.
#include "support/demo_seed.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"

#include "core/json_values.h"
#include "core/network/reply_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The HTTP status and the outcome of the wait are not kept. A body that does not parse, such as an
// incomplete one after five seconds, becomes an empty object, so a transport failure shows up in a
// test as missing keys rather than as an error.
QCoro::Task<QJsonObject> call(QNetworkAccessManager *nam, QUrl url, QString token, QByteArray postBody)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = nullptr;
    if (postBody.isNull()) {
        reply = nam->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        reply = nam->post(request, postBody);
    }
    auto wait = waitForReply(reply, 5s);
    co_await wait;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    co_return json;
}

// Each test talks to the platform the way the client does, through post, get and push over HTTP,
// and reads platform directly where the protocol does not show a figure. State builds up within a
// test, so later expectations include the effects of earlier steps.
class PlatformOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        seedDemoPlatform(platform, server);
        // post and get send this token with every request, so the session has to be opened before
        // the first of them. The account comes from the seed, hence the order of the steps.
        token = platform.openSession(demoAccount().email).accessToken;
    }

    QJsonObject post(const QString &route, const QJsonObject &body)
    {
        return syncWait(call(&nam, QUrl(server.apiAddress() + "?route=" + route), token,
                             QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    // The text is appended to the address as it stands, which lets callers add parameters after
    // the route, as in "sync/pull&modules=core". The null body turns the request into a GET.
    QJsonObject get(const QString &routeAndQuery)
    {
        return syncWait(call(&nam, QUrl(server.apiAddress() + "?route=" + routeAndQuery), token, QByteArray()));
    }
    // The reply of one push of the operations.
    QJsonObject push(const QList<QJsonObject> &ops)
    {
        QJsonArray list;
        // The order of the operations is kept. It matters when one operation refers to another in
        // the same push by "local:" and its id.
        for (const QJsonObject &o : ops)
            list.append(o);
        return post("sync/push", {{"operations", list}});
    }
    // The id is the client's own. Tests later turn it into the platform's id with serverIdFor, or
    // name the created row as "local:" plus this id.
    static QJsonObject op(const QString &id, const QString &module, const QString &type, const QJsonObject &payload)
    {
        return QJsonObject{{"id", id}, {"module", module}, {"type", type}, {"payload", payload}};
    }
    // A collection as the next pull brings it.
    QJsonArray pulled(const QString &module, const QString &collection)
    {
        // A missing module, a missing collection and a value of the wrong type all read as an
        // empty array, so tests check sizes or known rows before trusting that something is
        // absent.
        return get("sync/pull&modules=" + module).value("modules").toObject().value(module).toObject().value(collection).toArray();
    }
    // Ids are compared in text form, so the number 701 finds a row whether it stores 701 or "701".
    // The first match wins, and no match gives an empty object.
    static QJsonObject byId(const QJsonArray &rows, const QJsonValue &id)
    {
        for (const QJsonValue &row : rows)
            if (textForm(row.toObject().value("id")) == textForm(id))
                return row.toObject();
        return {};
    }
    // An unknown client reads as 0, the same as a client without points, so expected balances here
    // are non-zero.
    double clientBalance(int id) { return byId(pulled("core", "clients"), id).value("bonus_balance").toDouble(); }
    // Messages keep the order of the reply's errors, and a push without refusals gives an empty
    // list. Comparing with a one-element list therefore also proves that nothing else was refused.
    static QStringList errorsOf(const QJsonObject &reply)
    {
        QStringList out;
        for (const QJsonValue &e : reply.value("errors").toArray())
            out << e.toObject().value("error").toString();
        return out;
    }

    FakeClock clock;
    FakeServer server;
    // The platform is built from the server and the clock, so both have to be declared above it.
    // That order also destroys the platform before them.
    FakePlatform platform{server, clock};
    QNetworkAccessManager nam;
    QString token;
};

// Product ids follow the position, starting at 101: {{2, 489}, {0.5, 180.25}} gives product 101
// with quantity 2 and product 102 with quantity 0.5. Line discounts are zero, so a line is worth
// quantity times price.
QJsonArray lines(std::initializer_list<std::pair<double, double>> quantityAndPrice)
{
    QJsonArray out;
    int n = 0;
    for (const auto &[quantity, price] : quantityAndPrice)
        out.append(QJsonObject{{"product_id", QString::number(101 + n++)}, {"product_name", "Товар"},
                               {"quantity", quantity}, {"price", price}, {"line_discount_percent", 0}});
    return out;
}

} // namespace

TEST_F(PlatformOperationsTest, SalesAreBookedIntoTheOpenShiftWithTheirMoney)
{
    // Set before the shift opens, because opened_at is checked in local time further down as well
    // as the sale's created_at.
    platform.setTimeZone(QTimeZone("Asia/Yekaterinburg"));
    ASSERT_TRUE(post("shift/open", {{"point_id", "1"}, {"opening_cash", 1000}}).value("ok").toBool());
    const QString shiftId = platform.openShiftOf(demoAccount().email)->id;

    // Иванова Мария holds 340 points; the company accrues 5 %.
    const QJsonObject cash = op("a1", "sales", "create_sale",
                                {{"items", lines({{2, 489}, {0.5, 180.25}})},
                                 {"payment_method", "CASH"},
                                 {"offline_sync_id", "a1"},
                                 {"client_id", "201"},
                                 {"bonus_discount_rub", "100.00"},
                                 {"point_id", "1"}});
    // The parts add up to the check, 500 + 300 = 800, which a mixed payment needs to be accepted.
    const QJsonObject mixed = op("a2", "sales", "create_sale",
                                 {{"items", lines({{1, 800}})},
                                  {"payment_method", "MIXED"},
                                  {"offline_sync_id", "a2"},
                                  {"payment_cash", 500},
                                  {"payment_card", 300}});
    // The deposit travels in the push queue while the payout below uses its own route. Both have
    // to end up among the same shift's movements.
    const QJsonObject deposit = op("m1", "shift", "cash_in", {{"amount", 200}, {"comment", "Размен"}});
    const QJsonObject reply = push({cash, mixed, deposit});
    EXPECT_EQ(reply.value("applied").toArray(), (QJsonArray{"a1", "a2", "m1"}));
    ASSERT_TRUE(post("shift/cash-out", {{"amount", 50}, {"comment", "Курьер"}}).value("ok").toBool());

    const QJsonArray sales = pulled("sales", "orders");
    // Four sales come from the seed and two from this push. The deposit adds no sale.
    ASSERT_EQ(sales.size(), 6);
    const QJsonObject first = byId(sales, platform.serverIdFor("a1"));
    // The second operation was booked after the first and takes index 0, which leaves the first at
    // index 1.
    EXPECT_EQ(sales.at(1).toObject(), first) << "the newest sale is listed first";
    // The second line is 0.5 × 180.25 = 90.125 and rounds up to 90.13. Points are taken from the
    // rounded sum, leaving 968.13 to pay.
    EXPECT_DOUBLE_EQ(first.value("total").toDouble(), 1068.13 - 100); // 978 + 90.13 less the points
    EXPECT_EQ(first.value("client_name").toString(), QStringLiteral("Иванова Мария"));
    EXPECT_EQ(first.value("payment_method").toString(), "CASH");
    // No payment parts were sent with this sale. A CASH sale puts the whole amount due, after the
    // points, into payment_cash and leaves the card part at 0.
    EXPECT_DOUBLE_EQ(first.value("payment_cash").toDouble(), 968.13);
    EXPECT_DOUBLE_EQ(first.value("payment_card").toDouble(), 0);
    EXPECT_EQ(first.value("offline_sync_id").toString(), "a1");
    EXPECT_EQ(first.value("shift_id").toString(), shiftId);
    EXPECT_EQ(first.value("point_name").toString(), QStringLiteral("Магазин на Ленина, 12"));
    // The platform's local time, written without a zone: 2026-01-01 00:00 UTC in Yekaterinburg.
    EXPECT_EQ(first.value("created_at").toString(), "2026-01-01 05:00:00");
    EXPECT_EQ(platform.serverTime(), "2026-01-01T05:00:00.000+05:00");
    const QJsonObject second = byId(sales, platform.serverIdFor("a2"));
    EXPECT_EQ(second.value("client_name").toString(), QString());
    EXPECT_DOUBLE_EQ(second.value("payment_cash").toDouble(), 500);
    // 340 − 100 points spent + 5 % of 968.13 paid.
    EXPECT_DOUBLE_EQ(clientBalance(201), 288.41);

    // The mixed sale is split by money but counted once: its 500 joins 968.13 in cash to make
    // 1468.13, its 300 is the card figure, and the count stays under MIXED.
    const auto figures = platform.shiftFigures(shiftId);
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(figures->salesCount, 2);
    EXPECT_DOUBLE_EQ(figures->salesCash, 1468.13);
    EXPECT_DOUBLE_EQ(figures->salesCard, 300);
    EXPECT_EQ(figures->salesCountByMethod.value("MIXED"), 1);
    EXPECT_EQ(figures->depositsCount, 1);
    EXPECT_DOUBLE_EQ(figures->payouts, 50);
    // Movements hold deposits and payouts together in booking order, so the queued deposit is at
    // index 0 and the later payout follows it. Sales are not movements.
    ASSERT_EQ(figures->movements.size(), 2);
    EXPECT_EQ(figures->movements[0].comment, QStringLiteral("Размен"));
    // Only cash moves the drawer: the 300 paid by card is left out, and the result is 2618.13.
    EXPECT_DOUBLE_EQ(figures->expectedCash, 1000 + 1468.13 + 200 - 50);

    // The client sees the shift through this route, so it has to agree with the figures read from
    // the platform directly: the same sums, the same two movements and the opening time in local
    // form.
    const QJsonObject state = get("shift/state").value("shift_info").toObject();
    EXPECT_DOUBLE_EQ(state.value("expected_cash").toDouble(), 2618.13);
    EXPECT_DOUBLE_EQ(state.value("sales_cash").toDouble(), 1468.13);
    EXPECT_EQ(state.value("movements").toArray().size(), 2);
    EXPECT_EQ(state.value("opened_at").toString(), "2026-01-01 05:00:00");

    // Sent again (its reply lost), or under another operation with the same
    // sale id: booked once.
    push({cash});
    // Here the operation id is new but the sale id is known, and the lines even differ. The
    // operation is reported as applied so that a queue can drop it, while the sale count stays at
    // 6 and the stored sale is kept.
    const QJsonObject again = push({op("a3", "sales", "create_sale",
                                       {{"items", lines({{2, 489}})}, {"offline_sync_id", "a1"}})});
    EXPECT_EQ(again.value("applied").toArray(), QJsonArray{"a3"});
    EXPECT_EQ(pulled("sales", "orders").size(), 6);
    EXPECT_EQ(platform.applyCount("a1"), 1);
    EXPECT_EQ(platform.shiftFigures(shiftId)->salesCount, 2);

    // A mixed payment whose parts miss the total is refused; after the close
    // a sale belongs to no shift.
    const QStringList refused = errorsOf(push({op("a4", "sales", "create_sale",
                                                  {{"items", lines({{1, 100}})}, {"payment_method", "MIXED"},
                                                   {"payment_cash", 10}, {"payment_card", 10}})}));
    // The parts give 10 + 10 = 20 against a check of 100. The message is compared in full because
    // it is what the reply hands back to the client.
    EXPECT_EQ(refused, QStringList{QStringLiteral("Сумма частей оплаты не равна сумме чека")});
    ASSERT_TRUE(post("shift/close", {{"closing_cash", 2618.13}}).value("ok").toBool());
    push({op("a5", "sales", "create_sale", {{"items", lines({{1, 100}})}, {"payment_method", "CARD"}})});
    // isNull is true for an explicit JSON null but false for a missing key, so the row has to
    // carry shift_id even when it belongs to no shift.
    EXPECT_TRUE(platform.rowCreatedBy("sales", "orders", "a5")->value("shift_id").isNull());
    EXPECT_EQ(platform.shiftFigures(shiftId)->salesCount, 2);
}

TEST_F(PlatformOperationsTest, AMovementNamingItsShiftIsBookedIntoThatShiftOnly)
{
    // Opened offline, then a deposit naming the queued opening: both land.
    const QJsonObject open = op("o1", "shift", "open", {{"point_id", "1"}, {"opening_cash", 100}});
    // The opening has no platform id yet when the deposit is queued, so it is named by its
    // operation id. It has to stand earlier in the push for the reference to resolve; the drawer
    // then holds 100 + 50 = 150.
    const QJsonObject in = op("o2", "shift", "cash_in", {{"amount", 50}, {"shift_id", "local:o1"}});
    EXPECT_EQ(push({open, in}).value("applied").toArray(), (QJsonArray{"o1", "o2"}));
    const QString first = platform.serverIdFor("o1");
    EXPECT_DOUBLE_EQ(platform.shiftFigures(first)->expectedCash, 150);
    const QJsonArray movements = get("shift/state").value("shift_info").toObject().value("movements").toArray();
    ASSERT_EQ(movements.size(), 1);
    // A movement keeps the id of the operation that made it, which lets a client match a pulled
    // movement with its own queued one.
    EXPECT_EQ(movements[0].toObject().value("operation_id").toString(), "o2");

    // That shift closed and another opened: a late payout naming the first
    // is refused, and the new shift stays untouched.
    ASSERT_TRUE(post("shift/close", {{"closing_cash", 150}}).value("ok").toBool());
    ASSERT_TRUE(post("shift/open", {{"point_id", "1"}, {"opening_cash", 150}}).value("ok").toBool());
    // The second shift opens with the same 150 the first one closed with. A payout booked into the
    // wrong shift would show as 130 instead.
    const QString second = platform.openShiftOf(demoAccount().email)->id;
    const QStringList refused =
        errorsOf(push({op("o3", "shift", "cash_out", {{"amount", 20}, {"comment", "Такси"}, {"shift_id", first}})}));
    EXPECT_EQ(refused, QStringList{QStringLiteral("Смена %1 уже закрыта").arg(first)});
    EXPECT_DOUBLE_EQ(platform.shiftFigures(second)->expectedCash, 150);
    // The refusal must leave no trace in the closed shift either, so its payout counter is checked
    // as well as the new shift's cash.
    EXPECT_EQ(platform.shiftFigures(first)->payoutsCount, 0);
    // Without a shift named it goes to the open one, as before.
    push({op("o4", "shift", "cash_out", {{"amount", 20}, {"comment", "Такси"}})});
    // 150 − 20 = 130: the same payout that was refused above succeeds once it no longer names the
    // closed shift.
    EXPECT_DOUBLE_EQ(platform.shiftFigures(second)->expectedCash, 130);
}

TEST_F(PlatformOperationsTest, DryCleaningOrdersGetNumbersLinesAndPayments)
{
    // The total matches the lines, 1 × 1200 + 2 × 450 = 2100. The lines carry no ids, since the
    // platform assigns those.
    const QJsonObject create =
        op("d1", "crm_dry_cleaning", "create_order",
           {{"client_id", "201"},
            {"customer_name", "Иванова Мария"},
            {"phone", "79161234567"},
            {"items_text", "Пальто; Брюки x2"},
            {"total_amount", 2100},
            {"items", QJsonArray{QJsonObject{{"item_name", "Пальто"}, {"quantity", 1}, {"price", 1200}, {"is_ready", 0}},
                                 QJsonObject{{"item_name", "Брюки"}, {"quantity", 2}, {"price", 450}, {"is_ready", 0}}}}});
    ASSERT_EQ(push({create}).value("applied").toArray(), QJsonArray{"d1"});
    QJsonObject order = pulled("crm_dry_cleaning", "orders").first().toObject();
    EXPECT_EQ(textForm(order.value("id")), platform.serverIdFor("d1"));
    EXPECT_EQ(order.value("display_no").toString(), QStringLiteral("Х15"));
    EXPECT_EQ(order.value("status").toString(), "new");
    const QJsonArray items = order.value("items").toArray();
    ASSERT_EQ(items.size(), 2);
    // The platform gives each line an id of its own, and the next push needs it to mark this one
    // line ready. Equal ids would make the two lines impossible to tell apart.
    const QString lineId = textForm(items[1].toObject().value("id"));
    EXPECT_FALSE(lineId.isEmpty());
    EXPECT_NE(lineId, textForm(items[0].toObject().value("id")));

    // Later operations name the order by its local id, as a queue does.
    const QString orderRef = "local:d1";
    push({op("d2", "crm_dry_cleaning", "toggle_item_ready", {{"order_id", orderRef}, {"item_id", lineId}, {"is_ready", true}}),
          op("d3", "crm_dry_cleaning", "update_order_status", {{"order_id", orderRef}, {"status", "ready"}}),
          op("d4", "crm_dry_cleaning", "pay_order",
             {{"order_id", orderRef}, {"client_id", "201"}, {"payment_method", "CARD"}, {"bonus_points_spend", 100}})});
    order = byId(pulled("crm_dry_cleaning", "orders"), platform.serverIdFor("d1"));
    // The flag was sent as true and comes back as the number 1, the form in which the lines were
    // created.
    EXPECT_EQ(order.value("items").toArray()[1].toObject().value("is_ready"), 1);
    EXPECT_EQ(order.value("status").toString(), "ready");
    EXPECT_FALSE(order.value("paid_at").toString().isEmpty());
    EXPECT_EQ(order.value("payment_method").toString(), "CARD");
    // Spending 100 points on 2100 leaves 2000 to pay, all of it by card.
    EXPECT_DOUBLE_EQ(order.value("amount_paid").toDouble(), 2000);
    EXPECT_DOUBLE_EQ(order.value("payment_card").toDouble(), 2000);
    EXPECT_DOUBLE_EQ(order.value("bonus_points_spend").toDouble(), 100);
    EXPECT_DOUBLE_EQ(order.value("bonus_accrued").toDouble(), 100);
    // The balance ends where it began because two changes cancel out: 340 − 100 spent + 100
    // accrued, which is 5 % of the 2000 paid. The two fields above prove that both took place.
    EXPECT_DOUBLE_EQ(clientBalance(201), 340);

    // Paying an order also books a sale, which is how the money reaches the sales list. It stands
    // first as the newest, carries the amount after points, and links back through
    // dry_cleaning_order_id.
    const QJsonObject sale = pulled("sales", "orders").first().toObject();
    EXPECT_EQ(sale.value("source").toString(), "dry_cleaning");
    EXPECT_EQ(sale.value("note").toString(), QStringLiteral("Химчистка Х15"));
    EXPECT_EQ(sale.value("client_name").toString(), QStringLiteral("Иванова Мария"));
    EXPECT_DOUBLE_EQ(sale.value("total").toDouble(), 2000);
    EXPECT_EQ(textForm(sale.value("dry_cleaning_order_id")), platform.serverIdFor("d1"));
    EXPECT_FALSE(sale.value("created_at").toString().isEmpty());

    // A second payment is refused by the order's own state, not as a repeat: the operation id is
    // new. The message uses the display number rather than the id.
    const QStringList paidTwice = errorsOf(push({op("d5", "crm_dry_cleaning", "pay_order", {{"order_id", orderRef}})}));
    EXPECT_EQ(paidTwice, QStringList{QStringLiteral("Заказ Х15 уже оплачен")});
    const QStringList unknown =
        errorsOf(push({op("d6", "crm_dry_cleaning", "update_order_status", {{"order_id", 951}, {"status", "lost"}})}));
    EXPECT_EQ(unknown, QStringList{QStringLiteral("Неизвестный статус lost")});
}

TEST_F(PlatformOperationsTest, CarpetOrdersMoveBetweenTheActiveListAndTheDatabase)
{
    // Each operation takes a different order, so one push covers five kinds of change without one
    // result hiding another. Ids and numbers are mixed on purpose in type: the delivery type is 2
    // in one payload and "1" in another.
    push({op("c1", "crm_carpet", "assign_crew", {{"order_id", 701}, {"driver_staff_id", "21"}, {"partner_staff_id", "22"}}),
          op("c2", "crm_carpet", "pickup_order",
             {{"order_id", 702}, {"pickup_carpet_count", 4}, {"pickup_clothing_count", 2}, {"driver_staff_id", "21"},
              {"partner_staff_id", "23"}}),
          op("c3", "crm_carpet", "cancel_order", {{"order_id", 703}, {"cancel_reason", "Передумали"}}),
          op("c4", "crm_carpet", "db_edit_order", {{"order_id", 704}, {"order_no", "Л-900"}, {"delivery_type_id", 2}}),
          op("c5", "crm_carpet", "create_order",
             {{"customer_name", "Орлов Пётр"}, {"phone", "79990001122"}, {"city", "Москва"}, {"street", "ул. Новая, 1"},
              {"delivery_type_id", "1"}, {"carpet_count_planned", 2}})});
    EXPECT_EQ(platform.appliedIds(), (QStringList{"c1", "c2", "c3", "c4", "c5"}));

    const QJsonArray active = pulled("crm_carpet", "orders");
    QStringList activeIds;
    for (const QJsonValue &row : active)
        activeIds << textForm(row.toObject().value("id"));
    // The picked-up order 702 and the cancelled 703 have left the active list. The edited 704
    // stays, and the new order comes first.
    EXPECT_EQ(activeIds, (QStringList{platform.serverIdFor("c5"), "701", "704"}));
    const QJsonObject assigned = byId(active, 701);
    EXPECT_EQ(assigned.value("status").toString(), "assigned");
    // The payload carries staff ids alone; the names are looked up by the platform and stored in
    // the row, so a client can show them without the staff list.
    EXPECT_EQ(assigned.value("driver_staff_name").toString(), QStringLiteral("Сергей Волков"));
    EXPECT_EQ(assigned.value("partner_staff_name").toString(), QStringLiteral("Артём Белов"));
    const QJsonObject created = active.first().toObject();
    EXPECT_EQ(created.value("display_no").toString(), QStringLiteral("Л-042"));
    EXPECT_EQ(created.value("dtype_name").toString(), QStringLiteral("Забор и доставка"));
    EXPECT_EQ(byId(active, 704).value("display_no").toString(), QStringLiteral("Л-900"));
    // Editing delivery_type_id has to refresh the stored type name too, or the row would show the
    // old name beside the new id.
    EXPECT_EQ(byId(active, 704).value("dtype_name").toString(), QStringLiteral("Самовывоз"));

    const QJsonArray database = pulled("crm_carpet", "database_orders");
    const QJsonObject picked = byId(database, 702);
    EXPECT_EQ(picked.value("status").toString(), "pickup_done");
    EXPECT_EQ(picked.value("status_label").toString(), QStringLiteral("Забрано"));
    EXPECT_EQ(picked.value("pickup_carpet_count").toInt(), 4);
    // The clothing count is sent as pickup_clothing_count but read back as clothing_count, whereas
    // the carpet count keeps its key. Both names are part of the exchange with the client.
    EXPECT_EQ(picked.value("clothing_count").toInt(), 2);
    EXPECT_EQ(picked.value("partner_staff_name").toString(), QStringLiteral("Наталья Орлова"));
    EXPECT_FALSE(picked.value("pickup_at").toString().isEmpty());
    EXPECT_EQ(byId(database, 703).value("status").toString(), "cancelled");
    EXPECT_EQ(byId(database, 703).value("cancel_reason").toString(), QStringLiteral("Передумали"));
    // The new order is in the database list as well as the active one, so the two lists overlap
    // rather than divide the orders.
    EXPECT_EQ(textForm(database.first().toObject().value("id")), platform.serverIdFor("c5"));
    EXPECT_EQ(get("sync/pull&modules=crm_carpet").value("modules").toObject().value("crm_carpet").toObject()
                  .value("database_orders_total").toInt(),
              9);

    // A pickup closes an order to crew changes, although the same kind of operation worked on 701
    // above. The text names the order by its display number, not by 702.
    const QStringList closed =
        errorsOf(push({op("c6", "crm_carpet", "assign_crew", {{"order_id", 702}, {"driver_staff_id", "21"}})}));
    EXPECT_EQ(closed, QStringList{QStringLiteral("Заявка Л-040 уже закрыта")});
}

TEST_F(PlatformOperationsTest, StaffAndSalaryEntriesReadAsTheJournalShowsThem)
{
    // The empty staff_id asks for a new person, whom the salary entry then names as "local:s1".
    // Amounts arrive as typed by hand: "1 50,5" has a blank inside and a decimal comma and must
    // read as 150.5, and "12,5" as 12.5.
    push({op("s1", "crm_carpet", "staff_save",
             {{"staff_id", ""}, {"login", "ivanov"}, {"name", "Иван Иванов"}, {"role_id", "3"}, {"password", "pw-1"}}),
          op("s2", "crm_carpet", "salary_save_entry",
             {{"staff_id", "local:s1"}, {"entry_type", "penalty"}, {"amount", "1 50,5"}, {"date", "2026-01-02"},
              {"sqm", "12,5"}, {"comment", "Брак"}}),
          op("s3", "crm_carpet", "salary_update_status", {{"id", 801}, {"status", "new"}}),
          op("s4", "crm_carpet", "salary_delete_entry", {{"id", 802}})});
    EXPECT_EQ(platform.appliedIds(), (QStringList{"s1", "s2", "s3", "s4"}));

    const QJsonObject person = byId(pulled("crm_carpet", "staff"), platform.serverIdFor("s1"));
    EXPECT_EQ(person.value("role_name").toString(), QStringLiteral("Мойщик"));
    EXPECT_EQ(person.value("active").toInt(), 1);
    // The whole row is searched as text, so the password would be found under any key it might be
    // stored in.
    EXPECT_FALSE(QJsonDocument(person).toJson().contains("pw-1"));

    const QJsonArray entries = pulled("crm_carpet", "salary_entries");
    // What remains is the new penalty and entry 801; entry 802 was deleted by the last operation.
    ASSERT_EQ(entries.size(), 2);
    const QJsonObject penalty = entries.first().toObject();
    // The penalty was entered as a positive amount, and the platform turns the sign so that it
    // lowers the salary: 150.5 becomes −150.5.
    EXPECT_DOUBLE_EQ(penalty.value("amount").toDouble(), -150.5);
    EXPECT_EQ(penalty.value("emp_name").toString(), QStringLiteral("Иван Иванов"));
    EXPECT_EQ(penalty.value("entry_type_label").toString(), QStringLiteral("Штраф"));
    EXPECT_DOUBLE_EQ(penalty.value("sqm").toDouble(), 12.5);
    EXPECT_EQ(byId(entries, 801).value("status_label").toString(), QStringLiteral("новый"));

    // Logins are compared without regard to case, so "IVANOV" collides with the stored "ivanov".
    // The message repeats the login as it was sent.
    const QStringList taken = errorsOf(push({op("s5", "crm_carpet", "staff_save", {{"login", "IVANOV"}, {"name", "Другой"}})}));
    EXPECT_EQ(taken, QStringList{QStringLiteral("Логин IVANOV уже занят")});
}

TEST_F(PlatformOperationsTest, TheStateOutlivesARestartOfThePlatform)
{
    ASSERT_TRUE(post("shift/open", {{"point_id", "2"}, {"opening_cash", 500}}).value("ok").toBool());
    // No payment method is given. The shift's expected cash further down shows that such a sale
    // counts as cash.
    const QJsonObject sale = op("r1", "sales", "create_sale", {{"items", lines({{1, 489}})}, {"offline_sync_id", "r1"}});
    push({sale});
    const QJsonObject saved = platform.saveState();

    // The restarted platform gets its own server, so requests sent to its address cannot be
    // answered by the first one. The clock is shared, and time does not jump between the two.
    FakeServer restartedServer;
    ASSERT_TRUE(restartedServer.listen());
    FakePlatform restarted(restartedServer, clock);
    seedDemoPlatform(restarted, restartedServer);
    // The saved state is restored over a freshly seeded platform and has to replace the seed, not
    // add to it; otherwise the seeded sales would appear twice.
    ASSERT_TRUE(restarted.restoreState(saved));
    // An unknown format is refused. The checks that follow run after this failed attempt, so they
    // also show that it left the restored state in place.
    EXPECT_FALSE(restarted.restoreState(QJsonObject{{"format", 99}}));

    // The same session, the same shift and sale; a repeat is still a repeat.
    EXPECT_EQ(restarted.rows("sales", "orders"), platform.rows("sales", "orders"));
    ASSERT_TRUE(restarted.openShiftOf(demoAccount().email).has_value());
    // The opening 500 and the sale of 489 give 989, so the shift's money survives along with its
    // rows.
    EXPECT_EQ(restarted.shiftFigures(restarted.openShiftOf(demoAccount().email)->id)->expectedCash, 989);
    // The token was issued by the first platform and is accepted by the second, which means that
    // sessions belong to the saved state.
    const QJsonObject state = syncWait(call(&nam, QUrl(restartedServer.apiAddress() + "?route=shift/state"), token, QByteArray()));
    EXPECT_EQ(state.value("shift_info").toObject().value("point_id").toString(), "2");
    syncWait(call(&nam, QUrl(restartedServer.apiAddress() + "?route=sync/push"), token,
                  QJsonDocument(QJsonObject{{"operations", QJsonArray{sale}}}).toJson()));
    // The list of applied operations is saved too. Resending the sale raises the repeat counter to
    // 1 but not the apply count, and the sales stay at 5: four seeded and this one.
    EXPECT_EQ(restarted.applyCount("r1"), 1);
    EXPECT_EQ(restarted.repeatedOperations(), 1);
    EXPECT_EQ(restarted.rows("sales", "orders").size(), 5);
}

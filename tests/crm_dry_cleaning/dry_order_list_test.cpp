#include "screens/crm_dry_cleaning/dry_order_list.h"

#include "support/ui_helpers.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace dorlemix;

namespace {

QJsonObject order(const char *id, QJsonObject fields)
{
    fields.insert("id", QString::fromUtf8(id));
    return fields;
}

const RowList orders = {
    order("a", {{"seq", 5}, {"display_no", "Х05"}, {"customer_name", "Анна"}, {"phone", "79997770055"},
                {"items_text", "Пальто"}, {"status", "new"}}),
    order("b", {{"seq", 123}, {"display_no", "Х123"}, {"customer_name", "Борис"}, {"phone", "+7 (903) 555-77-88"},
                {"status", "in_progress"}}),
    order("c", {{"seq", 7}, {"customer_name", "Клиент 123"}, {"phone", "79000000001"}, {"status", "ready"}}),
    order("d", {{"seq", 40}, {"display_no", "Х40"}, {"customer_name", "Дина"}, {"phone", "79050000002"},
                {"items_text", "Пакет x05"}, {"status", "ready"}}),
    order("e", {{"seq", 30}, {"client_id", 201}, {"customer_name", "Елена"}, {"status", "delivered"}}),
    order("f", {{"seq", 31}, {"customer_name", "Фёдор"}, {"phone", "8 916 123-45-67"}, {"status", "archived"}}),
    order("g", {{"seq", "12"}, {"customer_name", "Галина"}, {"phone", "79040000003"}}),
};

const RowList clients = {
    QJsonObject{{"id", 200}, {"name", "Без карты"}, {"card_number", ""}},
    QJsonObject{{"id", 201}, {"name", "Елена"}, {"phone", "79161234567"}, {"card_number", "CARD-777"}},
};

QStringList ids(const QList<DryOrderCard> &cards)
{
    QStringList out;
    for (const DryOrderCard &c : cards)
        out.append(c.order.value("id").toString());
    return out;
}

} // namespace

TEST(DryOrderSearch, SelectsByNumberCardPhoneAndText)
{
    struct Case {
        const char *query;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {"a", "b", "c", "d", "e", "f", "g"}},
        // The counter's form of the number: Cyrillic х or Latin h, any case, blanks ignored.
        {"Х05", {"a"}},
        {"х05", {"a"}},
        {"H05", {"a"}},
        {"х 05", {"a"}},
        {"h5", {"a"}},
        // A Latin x is no number: only texts that hold it.
        {"x05", {"d"}},
        // Two digits select no number ("g" has seq 12 but no text with 12)...
        {"12", {"b", "c", "f"}},
        // ...three digits do, besides the texts that hold them.
        {"123", {"b", "c", "f"}},
        {"012", {"g"}},
        // A card number the query is part of lists that client's orders, by
        // client id and by phone, though their texts do not hold the query.
        {"card-7", {"e", "f"}},
        // Eleven digits typed with blanks and hyphens: the last ten decide.
        {"8 (903) 555-77-88", {"b"}},
        {"  АННА ", {"a"}},
    };
    for (const Case &c : cases) {
        const QList<DryOrderCard> got = filterDryCleaningOrders(orders, clients, {{}, {}, QString::fromUtf8(c.query)});
        EXPECT_EQ(ids(got), c.expected) << c.query;
    }
}

TEST(DryOrderSearch, StatusAndPickupFiltersComeBeforeTheSearch)
{
    const RowList rows = {
        order("plain", {{"status", "ready"}, {"customer_name", "Вера"}}),
        order("numbered", {{"status", "ready"}, {"carpet_pickup_no", "К-17"}, {"source", "site"}}),
        order("sourced", {{"status", "new"}, {"source", "carpet_pickup"}}),
        // Recognised as a pickup by its words only: not what the chip lists.
        order("worded", {{"status", "ready"}, {"items_text", "Вещи с забора"}}),
    };
    struct Case {
        const char *status;
        const char *source;
        const char *query;
        QStringList expected;
    };
    const Case cases[] = {
        {"", "", "", {"plain", "numbered", "sourced", "worded"}},
        {"ready", "", "", {"plain", "numbered", "worded"}},
        {"", "carpet_pickup", "", {"numbered", "sourced"}},
        {"ready", "carpet_pickup", "", {"numbered"}},
        {"ready", "", "вера", {"plain"}},
        {"cancelled", "", "", {}},
    };
    for (const Case &c : cases) {
        const DryOrderFilter filter{QString::fromUtf8(c.status), QString::fromUtf8(c.source), QString::fromUtf8(c.query)};
        EXPECT_EQ(ids(filterDryCleaningOrders(rows, {}, filter)), c.expected) << c.status << "/" << c.source;
    }
}

TEST(DryOrderSearch, AnExactCardWinsAndAChangedListIsReadAnew)
{
    const RowList people = {
        QJsonObject{{"id", 1}, {"name", "Анна"}, {"card_number", " AB-12 "}},
        QJsonObject{{"id", 2}, {"name", "Борис"}, {"phone", "79161112233"}, {"card_number", "ab-1"}},
    };
    RowList rows = {
        order("x", {{"seq", 1}, {"client_id", 1}}),
        order("y", {{"seq", 2}, {"client_id", 2}}),
        order("z", {{"seq", 3}, {"phone", "+7 916 111-22-33"}}),
        order("w", {{"seq", 4}, {"customer_name", "Вера"}, {"items_text", "Плед"}}),
    };
    struct Case {
        const char *query;
        QStringList expected;
    };
    const Case cases[] = {
        // Both cards hold "ab-1"; the one that is exactly it names the client.
        {"AB-1", {"y", "z"}},
        {" ab-12", {"x"}},
        {"плед", {"w"}},
        // A hit never runs from one order's text into the next one's.
        {"22-33   \nвера", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ids(filterDryCleaningOrders(rows, people, {{}, {}, QString::fromUtf8(c.query)})), c.expected) << c.query;

    // The same list handed out again answers from what was read of it; a
    // changed one, of the same length, is read anew.
    const RowList same = rows;
    EXPECT_EQ(ids(filterDryCleaningOrders(same, people, {{}, {}, "плед"})), QStringList{"w"});
    rows[3] = order("w", {{"seq", 4}, {"customer_name", "Вера"}, {"items_text", "Шуба"}});
    EXPECT_TRUE(filterDryCleaningOrders(rows, people, {{}, {}, "плед"}).isEmpty());
    EXPECT_EQ(ids(filterDryCleaningOrders(rows, people, {{}, {}, "шуба"})), QStringList{"w"});
}

TEST(DryOrderSearch, ALongListReadInPartsFindsEachOrder)
{
    // Long enough to be read in several parts by the worker pool; the
    // parts' texts and fields must line up with their orders.
    const QStringList statuses = {"new", "in_progress", "ready", "delivered", "cancelled"};
    RowList rows;
    for (int i = 0; i < 5000; ++i)
        rows.append(order(QByteArray::number(i).constData(),
                          {{"seq", i}, {"customer_name", QStringLiteral("Клиент %1").arg(i)},
                           {"status", statuses.at(i % statuses.size())}}));
    const auto expected = [&](const QString &status, const QString &needle) {
        QStringList out;
        for (int i = 0; i < rows.size(); ++i)
            if ((status.isEmpty() || i % 5 == statuses.indexOf(status))
                && QStringLiteral("клиент %1").arg(i).contains(needle))
                out.append(QString::number(i));
        return out;
    };
    for (const char *status : {"", "ready"}) {
        for (const char *query : {"Клиент 12", "клиент 4999", "ент 7"}) {
            const DryOrderFilter filter{QString::fromUtf8(status), {}, QString::fromUtf8(query)};
            EXPECT_EQ(ids(filterDryCleaningOrders(rows, {}, filter)),
                      expected(filter.statusFilter, filter.searchText.toLower()))
                << status << " / " << query;
        }
    }
    // Three digits and more also name an order by its number.
    EXPECT_EQ(ids(filterDryCleaningOrders(rows, {}, {{}, {}, "4321"})), QStringList{"4321"});
}

TEST(DryOrderList, CountersCountOnlyTheKnownStatuses)
{
    const QHash<QString, int> kpi = dryCleaningKpi(orders);
    EXPECT_EQ(kpi.value("new"), 1);
    EXPECT_EQ(kpi.value("in_progress"), 1);
    EXPECT_EQ(kpi.value("ready"), 2);
    EXPECT_EQ(kpi.value("delivered"), 1);
    EXPECT_EQ(kpi.value("cancelled"), 0);
    EXPECT_EQ(kpi.size(), 5);
    EXPECT_EQ(dryCleaningStatusLabel("archived"), "archived");
    EXPECT_EQ(dryCleaningStatusLabel("cancelled"), "Отменён");
}

TEST(DryOrderList, CardsShowWhatTheOrderHolds)
{
    struct Case {
        const char *name;
        QJsonObject order;
        QString title;
        QString badge;
        QStringList lines;
        bool paid;
        QString total;
        DryOrderCard::Tint tint;
    };
    using Tint = DryOrderCard::Tint;
    const Case cases[] = {
        {"plain, no total, no number",
         {{"customer_name", "Анна"}, {"phone", "89997770055"}},
         "Анна · #", "", {"7 999 777 00 55", "Без описания"}, false, "—", Tint::Plain},
        {"paid with a total, waiting for synchronisation",
         {{"display_no", "Х03"}, {"total_amount", "1499.5"}, {"paid_at", " 2026-01-02 "}, {"items_text", "Шуба"},
          {"pending_offline", true}, {"status", "ready"}},
         "— · Х03", "", {"Шуба", "⏳ ожидает синхронизации"}, true, "1499.50 ₽", Tint::Plain},
        {"pickup not itemised: at most three lines",
         {{"seq", 4}, {"customer_name", "Борис"}, {"phone", "79035557788"}, {"source", "carpet_pickup"},
          {"carpet_pickup_no", "К-9"}, {"pending_offline", true}, {"total_amount", 0}},
         "Борис · #4", "С забора", {"7 903 555 77 88", "Без описания", "Ландерин: К-9"}, false, "—", Tint::PickupWaiting},
        {"pickup itemised",
         {{"seq", 5}, {"customer_name", "Вера"}, {"items_text", "С забора ковров"}, {"total_amount", 300}},
         "Вера · #5", "Позиции", {"С забора ковров"}, false, "300.00 ₽", Tint::PickupItemised},
        {"pickup whose lines cannot be read",
         {{"seq", 6}, {"customer_name", "Гена"}, {"source", "carpet_pickup"}, {"items", "not a list"}},
         "Гена · #6", "С забора", {"Без описания"}, false, "—", Tint::PickupWaiting},
    };
    for (const Case &c : cases) {
        const DryOrderCard card = DryOrderCard::of(c.order);
        EXPECT_EQ(card.title, c.title) << c.name;
        EXPECT_EQ(card.badge, c.badge) << c.name;
        EXPECT_EQ(card.lines, c.lines) << c.name;
        EXPECT_EQ(card.paid, c.paid) << c.name;
        EXPECT_EQ(card.totalText, c.total) << c.name;
        EXPECT_EQ(card.tint, c.tint) << c.name;
    }
}

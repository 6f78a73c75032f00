/*
 * Pins how dry-cleaning order lines are read, written and priced, using plain tables of input and
 * expected output. Lines come either from a free text such as "Пальто x2; Шуба" or from JSON maps,
 * and go back out as a push payload or as text again. The last two tests cover predicates that
 * judge a whole order by its JSON. Nothing is shared between tests except the small helpers at the
 * top, which cut a line down to name and quantity so that failures stay readable.
 */
#include "models/dry_cleaning_line_item.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace dorlemix;

// Kept outside the unnamed namespace on purpose: googletest finds PrintTo through the namespace of
// its argument, and QString lives in the global one. Moved below, it would no longer be picked up
// and failures would lose the readable text.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// The part of a line that the text form can carry. Equality is exact on the double, which holds
// here because quantities such as 1.5 and 2.25 have exact binary values.
struct NameQty {
    QString name;
    double quantity;
    bool operator==(const NameQty &) const = default;
    friend void PrintTo(const NameQty &n, std::ostream *os) { *os << n.name.toStdString() << " x" << n.quantity; }
};

std::vector<NameQty> namesOf(const QList<DryCleaningLineItem> &lines)
{
    std::vector<NameQty> out;
    for (const auto &l : lines)
        out.push_back({l.itemName, l.quantity});
    return out;
}

// Fields not passed in keep the defaults of a new line, so a test names only what its expectation
// depends on.
DryCleaningLineItem named(const char *name, double quantity, double price = 0)
{
    DryCleaningLineItem l;
    l.itemName = q(name);
    l.quantity = quantity;
    l.price = price;
    return l;
}

} // namespace

TEST(DryCleaningLineItem, ReadsPlainText)
{
    struct Case {
        const char *text;
        std::vector<NameQty> lines;
    };
    // Latin x, Cyrillic х and × all separate name from quantity, in either case, and the decimal
    // mark may be a comma. A piece whose tail is not a number stays whole as a name with quantity
    // 1, as "x2.5.1" shows, while an explicit 0 is kept. Blank pieces between semicolons give no
    // line.
    const Case cases[] = {
        {"Пальто x2;\nБрюки × 1,5; Шуба", {{q("Пальто"), 2}, {q("Брюки"), 1.5}, {q("Шуба"), 1}}},
        {"Пальто X3; Шуба Х4; Куртка х5", {{q("Пальто"), 3}, {q("Шуба"), 4}, {q("Куртка"), 5}}},
        {"x2", {{q("x2"), 1}}},              // no name before the separator
        {"Мех 2", {{q("Ме"), 2}}},           // the shortest name wins: "Ме" + "х" + 2
        {"Пальто x2.5.1", {{q("Пальто x2.5.1"), 1}}},
        {"Пальто x0", {{q("Пальто"), 0}}},
        {" ;;\n ; ", {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(namesOf(DryCleaningLineItem::fromItemsText(q(c.text))), c.lines) << c.text;

    // Text knows only name and quantity, so everything else must be left at its default, with both
    // ids unset.
    const auto line = DryCleaningLineItem::fromItemsText(q("Пальто x2")).value(0);
    EXPECT_FALSE(line.id);
    EXPECT_FALSE(line.productId);
    EXPECT_EQ(line.price, 0);
    EXPECT_FALSE(line.isReady);
    EXPECT_FALSE(line.fromPickup);
}

TEST(DryCleaningLineItem, ReadsLineMaps)
{
    const auto blank = DryCleaningLineItem::fromMap({});
    EXPECT_EQ(blank.quantity, 1);
    EXPECT_FALSE(blank.isEmpty()) << "quantity 1 makes a line not empty";
    EXPECT_FALSE(blank.id);
    // QString compares null and empty as equal, so this accepts either form.
    EXPECT_EQ(blank.categoryId, QString());

    // Ids sent as numbers come out as text: 15 becomes "15". The map carries both "notes" and
    // "description_text" to show which of them wins.
    const auto line = DryCleaningLineItem::fromMap(QJsonObject{
        {"id", 15}, {"product_id", "p7"}, {"category_id", 3}, {"item_name", "Пальто"}, {"quantity", 2},
        {"price", 350.5}, {"line_discount_percent", 10}, {"bonus_points_used", 4}, {"is_ready", "1"},
        {"notes", ""}, {"description_text", "пятно"}, {"from_pickup", true}});
    EXPECT_EQ(line.id, q("15"));
    EXPECT_EQ(line.productId, q("p7"));
    EXPECT_EQ(line.categoryId, q("3"));
    EXPECT_EQ(line.quantity, 2);
    EXPECT_EQ(line.price, 350.5);
    EXPECT_EQ(line.lineDiscountPercent, 10);
    EXPECT_EQ(line.bonusPointsUsed, 4);
    EXPECT_TRUE(line.isReady);
    EXPECT_EQ(line.notes, QString()) << "\"notes\" holds a value, even empty";
    EXPECT_TRUE(line.fromPickup);

    // The second key is used only when "notes" is missing or null; an empty string, as above,
    // already counts as an answer.
    EXPECT_EQ(DryCleaningLineItem::fromMap({{"description_text", "пятно"}}).notes, q("пятно"));
    EXPECT_EQ(DryCleaningLineItem::fromMap({{"notes", QJsonValue::Null}, {"description_text", "a"}}).notes, q("a"));

    struct Ready {
        QJsonValue value;
        bool ready;
    };
    // Readiness is the number 1 or the text "1". A JSON true does not count, the reverse of
    // from_pickup below, where true counts and 1 does not.
    const Ready readiness[] = {{1, true}, {"1", true}, {1.0, true}, {true, false}, {0, false},
                               {"yes", false}, {QJsonValue::Null, false}};
    for (const auto &r : readiness)
        EXPECT_EQ(DryCleaningLineItem::fromMap({{"is_ready", r.value}}).isReady, r.ready) << r.value.toVariant().toString().toStdString();

    // Numbers sent as text are read as those numbers; unreadable text gives
    // the value of a new blank line instead of failing the whole order.
    const auto texts = DryCleaningLineItem::fromMap(
        {{"quantity", "2"}, {"price", " 99.5 "}, {"line_discount_percent", "5"}, {"bonus_points_used", "3"}});
    EXPECT_EQ(texts.quantity, 2);
    EXPECT_EQ(texts.price, 99.5);
    EXPECT_EQ(texts.lineDiscountPercent, 5);
    EXPECT_EQ(texts.bonusPointsUsed, 3);
    // A value of the wrong type is treated like unreadable text: the array given as price ends as
    // 0, and "abc" as quantity ends as 1.
    const auto junk = DryCleaningLineItem::fromMap({{"quantity", "abc"}, {"price", QJsonArray{}}});
    EXPECT_EQ(junk.quantity, 1);
    EXPECT_EQ(junk.price, 0);
    EXPECT_EQ(DryCleaningLineItem::fromMap({{"from_pickup", 1}}).fromPickup, false);
}

TEST(DryCleaningLineItem, LinesOfAnOrder)
{
    // Quantity has to be given as 0 here: left out, it would be read as 1 and the line would no
    // longer be empty.
    const QJsonObject emptyLine{{"item_name", " "}, {"quantity", 0}, {"price", 0}};
    // Just as bare as the line above, but the pickup flag alone keeps it in the order.
    const QJsonObject pickupLine{{"item_name", ""}, {"quantity", 0}, {"from_pickup", true}};
    struct Case {
        QJsonObject order;
        std::vector<NameQty> lines;
        const char *why;
    };
    // Maps are tried first and empty ones dropped; the text is read only if none remain. In the
    // second case one bare pickup line survives, so "Шуба" is ignored.
    const Case cases[] = {
        {{{"items", QJsonArray{emptyLine}}, {"items_text", "Шуба x2"}}, {{q("Шуба"), 2}}, "empty lines fall back to the text"},
        {{{"items", QJsonArray{emptyLine, pickupLine}}, {"items_text", "Шуба"}}, {{QString(), 0}}, "a pickup line stays"},
        {{{"items", QJsonArray{QJsonObject{{"item_name", "Плед"}}}}, {"items_text", "Шуба"}}, {{q("Плед"), 1}}, "maps win"},
        {{{"items", QJsonValue::Null}, {"items_text", "Шуба"}}, {{q("Шуба"), 1}}, "null items"},
        {{}, {}, "neither"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(namesOf(DryCleaningLineItem::initialForOrder(c.order)), c.lines) << c.why;

    EXPECT_TRUE(DryCleaningLineItem::fromOrderMaps({}).isEmpty());
    // Null items fall back to the text, but items of another type, or an array holding something
    // that is not an object, throw instead of losing lines silently.
    EXPECT_THROW(DryCleaningLineItem::initialForOrder({{"items", "Шуба"}}), OrderItemsFormatError);
    EXPECT_THROW(DryCleaningLineItem::initialForOrder({{"items", QJsonArray{1}}}), OrderItemsFormatError);
}

TEST(DryCleaningLineItem, Payload)
{
    const QJsonObject blank = DryCleaningLineItem().toPayload();
    // Flags travel as the numbers 0 and 1, not as booleans, and unset ids, category and notes
    // leave no key at all.
    EXPECT_EQ(blank, (QJsonObject{{"item_name", ""}, {"quantity", 1}, {"price", 0}, {"line_discount_percent", 0},
                                  {"bonus_points_used", 0}, {"is_ready", 0}}));
    EXPECT_TRUE(blank.value("bonus_points_used").isDouble());

    DryCleaningLineItem line;
    // Set but empty, so checking only that the id is present would not be enough to keep it out of
    // the payload.
    line.id = q("");
    line.productId = q("p1");
    line.itemName = q("  Пальто ");
    // Less than half a hundredth, so it is sent as 0; 2.5 further down passes unchanged.
    line.bonusPointsUsed = 0.004;
    line.isReady = true;
    line.notes = q("  пятно ");
    line.categoryId = q("c2");
    line.fromPickup = true;
    const QJsonObject p = line.toPayload();
    EXPECT_FALSE(p.contains("id")) << "an empty id is not sent";
    EXPECT_EQ(p.value("product_id"), QJsonValue("p1"));
    EXPECT_EQ(p.value("item_name"), QJsonValue("Пальто"));
    EXPECT_EQ(p.value("bonus_points_used"), QJsonValue(0));
    EXPECT_EQ(p.value("is_ready"), QJsonValue(1));
    // Notes go out trimmed under "description_text", the key that fromMap falls back to when
    // "notes" is absent.
    EXPECT_EQ(p.value("description_text"), QJsonValue("пятно"));
    EXPECT_EQ(p.value("category_id"), QJsonValue("c2"));
    EXPECT_FALSE(p.contains("from_pickup"));
    line.bonusPointsUsed = 2.5;
    EXPECT_EQ(line.toPayload().value("bonus_points_used"), QJsonValue(2.5));
}

// The round trip loses detail by design of the format: a nameless line is dropped, and a quantity
// is written only above 1. So "Плед" with 0.5 is written bare and comes back as 1.
TEST(DryCleaningLineItem, ItemsTextRoundTrip)
{
    const QList<DryCleaningLineItem> lines{named("Пальто", 2), named("Шуба", 1), named("  ", 3), named("Брюки", 1.5),
                                           named("Плед", 0.5)};
    const QString text = DryCleaningLineItem::buildItemsText(lines);
    EXPECT_EQ(text, q("Пальто x2; Шуба; Брюки x1.5; Плед"));
    EXPECT_EQ(namesOf(DryCleaningLineItem::fromItemsText(text)),
              (std::vector<NameQty>{{q("Пальто"), 2}, {q("Шуба"), 1}, {q("Брюки"), 1.5}, {q("Плед"), 1}}));
    EXPECT_EQ(DryCleaningLineItem::buildItemsText({named("Ковёр", 2.25)}), q("Ковёр x2.25"));
}

TEST(DryCleaningLineItem, OrderTotal)
{
    auto withBonus = [](DryCleaningLineItem l, double points) {
        l.bonusPointsUsed = points;
        return l;
    };
    // Worked through: 3 × 33.335 = 100.005, which counts as 100.01; the nameless line of 1000 is
    // left out; the coat adds 100, giving 200.01. With bonuses on, 10 points at 2 roubles each
    // take off 20, leaving 180.01.
    const QList<DryCleaningLineItem> lines{named("Пальто", 3, 33.335), named(" ", 1, 1000),
                                           withBonus(named("Шуба", 1, 100), 10)};
    const QJsonObject settings{{"points_to_ruble", 2}};
    EXPECT_DOUBLE_EQ(DryCleaningLineItem::orderTotal(lines, false, settings), 200.01);
    EXPECT_DOUBLE_EQ(DryCleaningLineItem::orderTotal(lines, true, settings), 180.01);
    EXPECT_DOUBLE_EQ(DryCleaningLineItem::orderTotal({}, true, {}), 0);
}

TEST(DryCleaningOrderPredicates, CarpetPickup)
{
    struct Case {
        QJsonObject order;
        bool pickup;
    };
    // Any one sign is enough: the exact, case-sensitive source, a pickup number that is not blank
    // (0 counts), or the wording in the text, where letter case does not matter.
    const Case cases[] = {
        {{{"source", "carpet_pickup"}}, true},
        {{{"source", "Carpet_pickup"}}, false},
        {{{"carpet_pickup_no", 0}}, true},
        {{{"carpet_pickup_no", "  "}}, false},
        {{{"items_text", "Ковры С ЗАБОРА"}}, true},
        {{{"items_text", "после забора ковров"}}, true},
        {{{"items_text", "Пальто"}}, false},
        {{}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isCarpetPickupOrder(c.order), c.pickup) << QJsonDocument(c.order).toJson().toStdString();
}

TEST(DryCleaningOrderPredicates, PickupItemisedByStaff)
{
    const QJsonObject one{{"item_name", "Ковёр"}};
    struct Case {
        QJsonObject order;
        bool filled;
    };
    // One bare named line is what a pickup starts with, so it does not count as filled. A second
    // named line, a price or total of at least 0.01, a product id, a true staff_filled or a second
    // piece of text each suffice. Nameless lines add nothing, even priced at 500, and the stray 5
    // is skipped rather than thrown on.
    const Case cases[] = {
        {{{"items", QJsonArray{one}}, {"items_text", "Ковёр"}}, false},
        {{{"items", QJsonArray{one, QJsonObject{{"item_name", "Плед"}}}}}, true},
        {{{"items", QJsonArray{one, QJsonObject{{"item_name", " "}}, 5}}}, false},
        {{{"items", QJsonArray{QJsonObject{{"item_name", "Ковёр"}, {"price", 0.01}}}}}, true},
        {{{"items", QJsonArray{QJsonObject{{"item_name", "Ковёр"}, {"price", 0.009}}}}}, false},
        {{{"items", QJsonArray{QJsonObject{{"item_name", "Ковёр"}, {"product_id", 4}}}}}, true},
        {{{"items", QJsonArray{QJsonObject{{"item_name", ""}, {"price", 500}}}}}, false},
        {{{"staff_filled", true}}, true},
        {{{"staff_filled", 1}}, false},
        {{{"total_amount", 0.01}}, true},
        // Amounts sent as text are read as numbers.
        {{{"total_amount", "150"}}, true},
        {{{"total_amount", "abc"}}, false},
        {{{"items", QJsonArray{QJsonObject{{"item_name", "Ковёр"}, {"price", "200"}}}}}, true},
        {{{"items_text", "Ковёр; Плед"}}, true},
        {{}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orderPickupStaffFilled(c.order), c.filled) << QJsonDocument(c.order).toJson().toStdString();
    // Only a wrong type for the items as a whole throws here, unlike initialForOrder, which also
    // refuses a wrong element.
    EXPECT_THROW(orderPickupStaffFilled({{"items", QJsonObject{}}}), OrderItemsFormatError);
}

/*
 * Pins down the money rules for dry cleaning orders and the client bonus programme, mostly through
 * tables of inputs and expected results. The tests follow an amount from rounding through line
 * totals, bonus settings, discount limits and accrual, and end with reading a client's balance and
 * finding the client. Settings, carts and clients are passed as JSON, so many cases probe absent,
 * null, textual or out-of-range values. DryCleaningOrderCalc and ClientBonusHelper read the same
 * settings but treat some odd values differently, which the tables record.
 */
#include "models/dry_cleaning_order_calc.h"
#include "services/client_bonus_helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>

using namespace dorlemix;

// Lets GoogleTest show a QString as readable text when a comparison fails. It is found by
// argument-dependent lookup in the namespace of QString, so it must stay at global scope: inside
// the unnamed namespace below, the lookup would miss it.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

std::string jsonText(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject settings(std::initializer_list<std::pair<QString, QJsonValue>> entries)
{
    QJsonObject o;
    for (const auto &[k, v] : entries)
        o.insert(k, v);
    return o;
}

// Takes JSON values so that a test can pass numbers as text. An empty category leaves the key out,
// which gives an uncategorised line.
QJsonObject cartLine(QJsonValue quantity, QJsonValue price, QString category = {})
{
    QJsonObject line{{"quantity", quantity}, {"price", price}};
    if (!category.isEmpty())
        line.insert("category_id", category);
    return line;
}

} // namespace

TEST(MoneyRounding, HalvesAwayFromZeroDiffersFromFixedPointText)
{
    // Pricing and bonus rules scale by 100 and round halves away from zero;
    // the shift summary writes two-decimal fixed-point text instead. The two
    // differ where the binary value lies just below a half.
    struct Case {
        double value;
        double rounded;
        const char *fixedPointText;
    };
    // 2.675 is stored slightly below that value, so fixed-point text gives 2.67. Multiplying by
    // 100 rounds the product to exactly 267.5, which then goes up to 268 and gives 2.68.
    const Case cases[] = {
        {2.675, 2.68, "2.67"},
        {1.115, 1.12, "1.11"},
        {0.125, 0.13, "0.13"},  // an exact half: both round it away from zero
        {-0.125, -0.13, "-0.13"},
        {100.005, 100.01, "100.00"},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(roundMoney(c.value), c.rounded) << c.value;
        EXPECT_EQ(QString::number(c.value, 'f', 2), QString::fromLatin1(c.fixedPointText)) << c.value;
    }
    // 33.335 × 3 with 10 %: gross 100.01, net 90.01.
    EXPECT_DOUBLE_EQ(roundMoney(3 * 33.335), 100.01);
    // The gross must be rounded before the discount. 100.005 becomes 100.01, and 90 % of that is
    // 90.009, so 90.01; discounting the unrounded gross would give 90.0045 and print as 90.00. The
    // next check expects lineTotal to reach the same result from the unit price.
    EXPECT_DOUBLE_EQ(DryCleaningOrderCalc::lineAfterDiscount(100.01, 10), 90.01);
    EXPECT_DOUBLE_EQ(DryCleaningOrderCalc::lineTotal({.quantity = 3, .price = 33.335, .discountPercent = 10}), 90.01);
}

TEST(DryCleaningOrderCalc, LineTotals)
{
    struct Case {
        DryCleaningOrderCalc::Line line;
        double total;
        const char *why;
    };
    // The last case shows the order of steps: 2 × 50 = 100, less 10 % is 90, less 5.555 points at
    // the default rate of 1 is 84.445, rounded to 84.45. Taking the points off before the discount
    // would give 85.00 instead.
    const Case cases[] = {
        {{.quantity = 0, .price = 100}, 100, "quantity 0 counts as 1"},
        {{.quantity = -3, .price = 100}, 100, "negative quantity counts as 1"},
        {{.quantity = 2, .price = -5}, 0, "negative price counts as 0"},
        {{.quantity = 1, .price = 0.125}, 0.13, "gross rounds half away from zero"},
        {{.quantity = 1, .price = 100, .bonusPointsUsed = 500}, 0, "points never make a line negative"},
        {{.quantity = 1, .price = 100, .pointsToRuble = 2, .bonusPointsUsed = 10}, 80, "points at 2 roubles"},
        {{.quantity = 1, .price = 100, .bonusPointsUsed = -10}, 100, "negative points count as 0"},
        {{.quantity = 1, .price = 100, .discountPercent = 120}, 0, "discount clamped to 100"},
        {{.quantity = 1, .price = 100, .discountPercent = -10}, 100, "negative discount ignored"},
        {{.quantity = 2, .price = 50, .discountPercent = 10, .bonusPointsUsed = 5.555}, 84.45, "net less points, rounded"},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(DryCleaningOrderCalc::lineTotal(c.line), c.total) << c.why;
    EXPECT_DOUBLE_EQ(DryCleaningOrderCalc::lineAfterDiscount(-50, 10), 0);
}

TEST(BonusSettings, DefaultsWithoutSettings)
{
    const QJsonObject none;
    // An absent switch means the programme is off, so nothing accrues and a cart gets no bonus
    // discount even with 1000 points. The exchange rate and the percentage caps still have usable
    // defaults, because they are read independently of the switch.
    EXPECT_FALSE(ClientBonusHelper::bonusEnabled(none));
    EXPECT_EQ(ClientBonusHelper::accrualPercent(none), 0);
    EXPECT_EQ(ClientBonusHelper::accrualPoints(none, 1000), 0);
    EXPECT_EQ(ClientBonusHelper::pointsToRuble(none), 1);
    EXPECT_EQ(DryCleaningOrderCalc::pointsToRuble(none), 1);
    EXPECT_EQ(ClientBonusHelper::maxPaymentPercent(none), 100);
    EXPECT_EQ(DryCleaningOrderCalc::maxLineDiscountPercent(none, q("c1")), 100);
    EXPECT_FALSE(DryCleaningOrderCalc::shouldEnforceLineDiscount(none));
    EXPECT_EQ(ClientBonusHelper::maxBonusDiscountForCart({cartLine(1, 100)}, none, 1000), 0);
}

TEST(BonusSettings, BoundsAndLenientNumbers)
{
    struct Case {
        QJsonObject settings;
        double pointsToRuble;
        double accrualPercent;
        double maxPaymentPercent;
    };
    // The rate has a floor of 0.01, and both percentages are held within 0 to 100. With the
    // programme on, a missing, null or unreadable accrual percent means 5. With it off, accrual is
    // 0 whatever the percent says, while the other two values are unaffected.
    const Case cases[] = {
        {settings({{"enabled", true}, {"points_to_ruble", 0}}), 0.01, 5, 100},
        {settings({{"enabled", true}, {"percent", 150}}), 1, 100, 100},
        {settings({{"enabled", true}, {"percent", -5}}), 1, 0, 100},
        {settings({{"enabled", true}, {"max_bonus_payment_percent", 250}}), 1, 5, 100},
        {settings({{"enabled", true}, {"max_bonus_payment_percent", -1}}), 1, 5, 0},
        {settings({{"enabled", true}, {"percent", QJsonValue::Null}}), 1, 5, 100},
        // Only the boolean true switches the programme on.
        {settings({{"enabled", 1}, {"percent", 7}}), 1, 0, 100},
        {settings({{"enabled", "true"}, {"percent", 7}}), 1, 0, 100},
        // Numbers sent as text are read as those numbers; unreadable text
        // falls back to the default instead of failing the caller.
        {settings({{"enabled", true}, {"percent", "7.5"}, {"points_to_ruble", " 2 "}, {"max_bonus_payment_percent", "40"}}),
         2, 7.5, 40},
        {settings({{"enabled", true}, {"percent", "abc"}, {"points_to_ruble", "x"}, {"max_bonus_payment_percent", "?"}}),
         1, 5, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(jsonText(c.settings));
        EXPECT_DOUBLE_EQ(ClientBonusHelper::pointsToRuble(c.settings), c.pointsToRuble);
        EXPECT_DOUBLE_EQ(ClientBonusHelper::accrualPercent(c.settings), c.accrualPercent);
        EXPECT_DOUBLE_EQ(ClientBonusHelper::maxPaymentPercent(c.settings), c.maxPaymentPercent);
    }
}

TEST(BonusSettings, EnforcingLineDiscounts)
{
    struct Case {
        QJsonObject settings;
        bool enforce;
    };
    // Any one of three things is enough to enforce limits: the programme being on, a payment share
    // below 99.999, or a non-empty map of category limits. The pair around 99.999 fixes the
    // boundary, so a share that close to 100 counts as no restriction. An array is not accepted as
    // a map.
    const Case cases[] = {
        {settings({{"enabled", true}}), true},
        {settings({{"max_bonus_payment_percent", 99.9989}}), true},
        {settings({{"max_bonus_payment_percent", 99.999}}), false},
        {settings({{"category_bonus_limits", QJsonObject{{"c1", 30}}}}), true},
        {settings({{"category_bonus_limits", QJsonObject{}}}), false},
        {settings({{"category_bonus_limits", QJsonArray{30}}}), false},
        {settings({{"enabled", false}}), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DryCleaningOrderCalc::shouldEnforceLineDiscount(c.settings), c.enforce) << jsonText(c.settings);
}

TEST(BonusSettings, LineDiscountLimitPerCategory)
{
    // The result is the smaller of the category's limit and the general share, never below 0: with
    // a share of 50, a limit of 30 gives 30 but 80 gives 50. The switch is absent here, so these
    // limits hold without the programme being on.
    const QJsonObject s = settings({{"max_bonus_payment_percent", 50},
                                    {"category_bonus_limits",
                                     QJsonObject{{"low", 30}, {"high", 80}, {"neg", -10}, {"text", "20"},
                                                 {"junk", "abc"}, {"null", QJsonValue::Null}}}});
    struct Case {
        const char *category;
        double limit;
    };
    const Case cases[] = {
        {"low", 30}, {"high", 50}, {"neg", 0}, {"other", 50}, {"", 50},
        {"text", 20},  // a limit sent as text is read as its number
        {"junk", 50},  // unreadable counts as no limit for the category
        {"null", 50},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(DryCleaningOrderCalc::maxLineDiscountPercent(s, q(c.category)), c.limit) << c.category;
    // Limits that are not a map are no limits.
    EXPECT_DOUBLE_EQ(DryCleaningOrderCalc::maxLineDiscountPercent(
                         settings({{"max_bonus_payment_percent", 50}, {"category_bonus_limits", "x"}}), q("low")),
                     50);
}

TEST(ClientBonusHelper, AccrualPoints)
{
    const QJsonObject on = settings({{"enabled", true}});
    // 5 % of 199.99 is 9.9995, which rounds to 10 points, and 5 % of 0.1 is 0.005, which rounds up
    // to 0.01. A negative amount yields negative points instead of being floored at 0. An explicit
    // percent of 0 is kept and not replaced by the default 5.
    EXPECT_DOUBLE_EQ(ClientBonusHelper::accrualPoints(on, 199.99), 10);
    EXPECT_DOUBLE_EQ(ClientBonusHelper::accrualPoints(on, 0.1), 0.01);
    EXPECT_DOUBLE_EQ(ClientBonusHelper::accrualPoints(on, -100), -5);
    EXPECT_DOUBLE_EQ(ClientBonusHelper::accrualPoints(settings({{"enabled", true}, {"percent", 0}}), 100), 0);
    EXPECT_DOUBLE_EQ(ClientBonusHelper::accrualPoints(settings({{"enabled", false}}), 100), 0);
}

TEST(ClientBonusHelper, CartLimit)
{
    const QJsonObject on = settings({{"enabled", true}, {"points_to_ruble", 2}});
    const QJsonArray twoLines{cartLine(1, 100), cartLine(2, 25)};
    // At 2 roubles a point, 30 points are worth 60. The cart costs 100 + 2 × 25 = 150, so 200
    // points, worth 400, are capped at 150.
    EXPECT_DOUBLE_EQ(ClientBonusHelper::maxBonusDiscountForCart(twoLines, on, 30), 60);
    EXPECT_DOUBLE_EQ(ClientBonusHelper::maxBonusDiscountForCart(twoLines, on, 200), 150);

    const QJsonObject limited = settings({{"enabled", true},
                                          {"max_bonus_payment_percent", 50},
                                          {"category_bonus_limits", QJsonObject{{"a", 30}, {"b", 80}, {"neg", -10}}}});
    struct Case {
        QJsonArray cart;
        double limit;
        const char *why;
    };
    // Each line adds its amount times the smaller of its category limit and the share of 50, so
    // categories a and none give 30 + 50 = 80. Unlike the per-line limit, a negative category
    // limit is not raised to 0 first: -10 + 50 gives 40. A missing quantity counts as 0 here,
    // whereas lineTotal treats 0 as 1. The balance of 1000 points is large enough not to limit any
    // case.
    const Case cases[] = {
        {{cartLine(1, 100, "a")}, 30, "category limit below the share"},
        {{cartLine(1, 100, "b")}, 50, "category limit above the share"},
        {{cartLine(1, 100, "a"), cartLine(1, 100)}, 80, "uncategorised line at the share"},
        {{cartLine(1, 100, "neg"), cartLine(1, 100)}, 40, "a negative limit lowers the cart's limit"},
        // Alone, the negative limit would make the limit -10 roubles, a
        // surcharge; the limit never goes below 0.
        {{cartLine(1, 100, "neg")}, 0, "never below 0"},
        {{cartLine(1, -100), cartLine(1, 50)}, 0, "the cart sum (here -50) caps it, floored at 0"},
        {{cartLine(1, 100), cartLine(1, -20)}, 50, "negative line skipped, counted in the cart sum"},
        {{QJsonObject{{"price", 100}}}, 0, "missing quantity counts as 0"},
        // Numbers sent as text are read; unreadable ones count as 0.
        {{cartLine("2", "50")}, 50, "quantity and price as text"},
        {{cartLine("abc", 100), cartLine(1, 10)}, 5, "unreadable quantity counts as 0"},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ClientBonusHelper::maxBonusDiscountForCart(c.cart, limited, 1000), c.limit) << c.why;

    EXPECT_DOUBLE_EQ(ClientBonusHelper::maxBonusDiscountForCart(twoLines, on, -5), 0) << "negative balance";
    // Category keys are compared as text, so a numeric category id matches.
    const QJsonArray numericCategory{QJsonObject{{"quantity", 1}, {"price", 100}, {"category_id", 7}}};
    EXPECT_DOUBLE_EQ(ClientBonusHelper::maxBonusDiscountForCart(
                         numericCategory, settings({{"enabled", true}, {"category_bonus_limits", QJsonObject{{"7", 10}}}}),
                         1000),
                     10);
}

TEST(ClientBonusHelper, Balance)
{
    struct Case {
        QJsonObject client;
        double balance;
    };
    // bonus_balance takes precedence whenever it holds a value, even 0; bonus_points is used when
    // it is null or absent. Text may have surrounding spaces and a decimal comma, and a boolean is
    // not read as a number.
    const Case cases[] = {
        {{{"bonus_balance", 12.5}}, 12.5},
        {{{"bonus_balance", "12,5"}}, 12.5},
        {{{"bonus_balance", " 7 "}}, 7},
        {{{"bonus_balance", "abc"}}, 0},
        {{{"bonus_balance", 0}, {"bonus_points", 40}}, 0},
        {{{"bonus_balance", QJsonValue::Null}, {"bonus_points", 40}}, 40},
        {{{"bonus_points", "3,25"}}, 3.25},
        {{}, 0},
        {{{"bonus_balance", true}}, 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ClientBonusHelper::bonusBalance(c.client), c.balance) << jsonText(c.client);
}

TEST(ClientBonusHelper, FindingClients)
{
    const QJsonArray clients{
        QJsonObject{{"id", "1"}, {"card_number", "A123"}, {"phone", "+7 999 111-22-33"}},
        QJsonObject{{"id", "2"}, {"card_number", " 12 "}, {"phone", "8 (999) 222-33-44"}},
        QJsonObject{{"id", 3}, {"phone", "9995556677"}},
        QJsonObject{{"id", "4"}, {"card_number", "B-77"}},
    };
    // Ids occur both as text and as numbers, and going through QVariant turns either into text, so
    // client 3 compares as "3".
    auto idOf = [](const std::optional<QJsonObject> &c) {
        return c ? c->value("id").toVariant().toString() : QStringLiteral("none");
    };

    // An exact card wins over an earlier card that merely contains the
    // query: 12 is client 2's card, not a piece of client 1's A123.
    EXPECT_EQ(idOf(ClientBonusHelper::findByCard(clients, q("12"))), q("2"));
    EXPECT_EQ(idOf(ClientBonusHelper::findByCard(clients, q(" a123 "))), q("1"));
    EXPECT_EQ(idOf(ClientBonusHelper::findByCard(clients, q("23"))), q("1")) << "no exact card: first containing";
    EXPECT_EQ(idOf(ClientBonusHelper::findByCard(clients, q("b-7"))), q("4"));
    // A blank query has to be refused before the containing search, since an empty text is
    // contained in every card.
    EXPECT_EQ(idOf(ClientBonusHelper::findByCard(clients, q("   "))), q("none"));
    EXPECT_EQ(idOf(ClientBonusHelper::findByCard(clients, q("zz"))), q("none"));
    EXPECT_EQ(ClientBonusHelper::cardNumber(clients[1].toObject()), q("12"));
    EXPECT_EQ(ClientBonusHelper::cardNumber(clients[2].toObject()), QString());

    // Phones are compared by digits without the leading 7 or 8: this query and client 1's +7 999
    // 111-22-33 both come down to 9991112233. Fewer than ten digits find nobody, although the
    // nine-digit query below is the start of client 3's number.
    EXPECT_EQ(idOf(ClientBonusHelper::findByPhone(clients, q("89991112233"))), q("1"));
    EXPECT_EQ(idOf(ClientBonusHelper::findByPhone(clients, q("+7 999 222 33 44"))), q("2"));
    EXPECT_EQ(idOf(ClientBonusHelper::findByPhone(clients, q("999555667"))), q("none")) << "nine digits";
    EXPECT_EQ(idOf(ClientBonusHelper::findByPhone(clients, q("7 999 555 66 77"))), q("3"));

    struct Resolve {
        const char *card;
        const char *id;
        const char *phone;
        const char *found;
    };
    // The arguments are card, id and phone, but the id is tried first, then the card, then the
    // phone. The last case matters because client 3 has no card and client 4 has no phone: blank
    // input must not match a missing field.
    const Resolve cases[] = {
        {"A123", "2", "", "2"},          // the id wins
        {"A123", "99", "", "1"},         // an unknown id falls through to the card
        {"", "3", "", "3"},              // numeric ids compare as text
        {"zz", "", "89992223344", "2"},  // a card that finds nobody falls through to the phone
        {" ", "", " ", "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(idOf(ClientBonusHelper::resolveClient(clients, q(c.card), q(c.id), q(c.phone))), q(c.found))
            << c.card << "/" << c.id << "/" << c.phone;
}

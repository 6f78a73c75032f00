/*
 * Pins how amounts, counts and received JSON values turn into display text, and how received or
 * typed text turns back into numbers. The two directions treat bad input differently: received
 * figures fall back to 0, while typed text gives an empty optional so that a mistake can be told
 * from a real zero. Each test is a table of inputs and exact results, and a failing row doesn't
 * stop the rows after it.
 */
#include "utils/display_format.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace dorlemix;

namespace {
// The no-break space between digit groups, spelled by code because it looks like an ordinary blank
// in the source.
const QString Nbsp = QString(QChar(0x00A0));
}

TEST(DisplayFormat, GroupedRoublesUseTheRussianSeparatorAndRoundHalvesAway)
{
    struct Case {
        double amount;
        QString text;
    };
    // 999.5 rounds before it is grouped, so it gains a separator: 1000 becomes "1 000". 1e20 lies
    // beyond the 64-bit integer range (about 9.2e18), so its row fails if the amount is squeezed
    // through a qint64.
    const Case cases[] = {
        {1234567.6, "1" + Nbsp + "234" + Nbsp + "568 ₽"},
        {0, "0 ₽"},
        {999.5, "1" + Nbsp + "000 ₽"},
        {2.5, "3 ₽"},
        {-2.5, "-3 ₽"},
        {-1234.4, "-1" + Nbsp + "234 ₽"},
        // Nothing left after rounding carries no minus sign.
        {-0.4, "0 ₽"},
        {std::numeric_limits<double>::quiet_NaN(), "0 ₽"},
        {1e20, "100" + Nbsp + "000" + Nbsp + "000" + Nbsp + "000" + Nbsp + "000" + Nbsp + "000" + Nbsp + "000 ₽"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatGroupedRoubles(c.amount), c.text) << c.amount;
    EXPECT_EQ(formatGroupedWhole(1500), "1" + Nbsp + "500");
}

TEST(DisplayFormat, ReceivedFiguresAreReadLeniently)
{
    struct Case {
        QJsonValue value;
        double number;
    };
    // A comma or a dot is accepted as the decimal mark, and blanks around the number are ignored.
    // true and [5] give 0, not 1 or 5: only numbers and numeric text count.
    const Case cases[] = {
        {QJsonValue(1234567.6), 1234567.6},
        {QJsonValue(QStringLiteral("1234567,6")), 1234567.6},
        {QJsonValue(QStringLiteral(" 12.5 ")), 12.5},
        {QJsonValue(QStringLiteral("-3")), -3},
        {QJsonValue(QStringLiteral("много")), 0},
        {QJsonValue(QStringLiteral("")), 0},
        {QJsonValue(true), 0},
        {QJsonValue(QJsonValue::Null), 0},
        {QJsonValue(QJsonValue::Undefined), 0},
        {QJsonValue(QJsonArray{5}), 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(readLenientNumber(c.value), c.number) << c.value.toVariant().toString().toStdString();
}

TEST(DisplayFormat, ValuesAsReceived)
{
    struct Case {
        QJsonValue value;
        QString text;
    };
    // Text passes through untouched, outer blanks included, and numbers take their short form
    // without grouping: 1500 stays "1500".
    const Case cases[] = {
        {QJsonValue(QStringLiteral(" 1 500,00 ")), " 1 500,00 "},
        {QJsonValue(1500), "1500"},
        // JSON keeps no difference between 1500.0 and 1500.
        {QJsonValue(1500.0), "1500"},
        {QJsonValue(12.5), "12.5"},
        {QJsonValue(0.1), "0.1"},
        {QJsonValue(-7), "-7"},
        {QJsonValue(true), "true"},
        {QJsonValue(QJsonValue::Null), ""},
        {QJsonValue(QJsonValue::Undefined), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatAsReceived(c.value), c.text);
}

TEST(DisplayFormat, RoundingHalvesAwayFromZero)
{
    EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(2.5), 3);
    EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(-2.5), -3);
    EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(1.256, 2), 1.26);
    // The double nearest to 2.675 lies slightly below it, so rounding its exact binary value would
    // give 2.67. The expected 2.68 follows the decimal figure as written.
    EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(2.675, 2), 2.68);
    EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(0.1234, 3), 0.123);
    EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(std::numeric_limits<double>::infinity(), 2), 0);
}

// Amounts typed into the desk's, the shift's and the salary dialogs' fields.
TEST(DisplayFormat, TypedAmountsReadAsAPersonWritesThem)
{
    struct Case {
        QString typed;
        std::optional<double> read;
    };
    // Inner blanks are dropped, no-break ones included, so a grouped figure such as "1 000" reads
    // back as 1000. Only one decimal mark may appear: "1.500,50" has two and is refused, not taken
    // for 1500.5.
    const Case cases[] = {
        {"1 500,50", 1500.5},
        {" 1 500,5 ", 1500.5},
        {"1500,50", 1500.5},
        {"1500.5", 1500.5},
        {"1.5", 1.5},
        {"1 500", 1500},
        {"1" + Nbsp + "000", 1000},
        {",5", 0.5},
        {"12.", 12},
        {"0", 0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1,2,3", std::nullopt},
        {"1.500,50", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readTypedAmount(c.typed), c.read) << c.typed.toStdString();
}

// Points, quantities and line prices: only the blanks around the number go.
TEST(DisplayFormat, TypedNumbersKeepTheirInnerBlanks)
{
    struct Case {
        QString typed;
        std::optional<double> read;
    };
    // "1 500" is refused here although readTypedAmount reads it as 1500. "1e999" is well formed
    // but too large for a double, so it gives no value instead of infinity.
    const Case cases[] = {
        {" 12,5 ", 12.5}, {"0.25", 0.25}, {"-3", -3},         {"1 500", std::nullopt},
        {"", std::nullopt}, {"  ", std::nullopt}, {"abc", std::nullopt}, {"1e999", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readTypedNumber(c.typed), c.read) << c.typed.toStdString();
}

TEST(DisplayFormat, CountsTakeTheRussianPluralForm)
{
    // The last two digits are decisive first: 11 to 14 take "операций", so 111 does too. Otherwise
    // the last digit chooses: 101 ends in 1 and takes "операция", 1004 ends in 4 and takes
    // "операции".
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 операций"},   {1, "1 операция"},    {2, "2 операции"},   {4, "4 операции"},   {5, "5 операций"},
        {11, "11 операций"}, {12, "12 операций"},  {14, "14 операций"}, {21, "21 операция"}, {22, "22 операции"},
        {25, "25 операций"}, {101, "101 операция"}, {111, "111 операций"}, {1004, "1004 операции"},
    };
    for (const auto &[n, text] : cases)
        EXPECT_EQ(operationsCount(n), QString::fromUtf8(text)) << n;
}

TEST(DisplayFormat, AmountsToTheKopeck)
{
    // Whole amounts show no fraction, others exactly two digits. 0.37 has no exact binary form,
    // yet its product with 1450 must still read "536.50". -0.001 rounds to nothing and loses its
    // minus sign.
    const std::pair<double, const char *> cases[] = {
        {537, "537"},        {536.5, "536.50"}, {0.37 * 1450, "536.50"}, {299.97, "299.97"},
        {0.375 * 1450, "543.75"}, {0.005, "0.01"}, {-0.001, "0"},         
    };
    for (const auto &[v, text] : cases)
        EXPECT_EQ(kopeckAmountText(v), QString::fromUtf8(text)) << v;
}

/*
 * Checks how loosely typed JSON values are turned into text, numbers, flags and containers. The
 * tryRead functions answer nullopt for a value they cannot read, while the read functions fall
 * back to a default. The last test holds the overloads that take a record and a field name against
 * those that take the value itself.
 */
#include "core/json_values.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace dorlemix;

TEST(JsonValues, TextForm)
{
    struct Case {
        QJsonValue value;
        const char *text;
    };
    // Text keeps its outer spaces, a whole double prints without a fraction, and null and
    // undefined look alike.
    const Case cases[] = {
        {QJsonValue(QStringLiteral(" a ")), " a "},
        {QJsonValue(5), "5"},
        {QJsonValue(5.0), "5"},
        {QJsonValue(-7), "-7"},
        {QJsonValue(2.5), "2.5"},
        {QJsonValue(0.1), "0.1"},
        {QJsonValue(1e300), "1e+300"},
        {QJsonValue(true), "true"},
        {QJsonValue(QJsonValue::Null), "null"},
        {QJsonValue(QJsonValue::Undefined), "null"},
        {QJsonValue(QJsonArray{1, "x"}), R"([1,"x"])"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textForm(c.value), QString::fromUtf8(c.text)) << c.text;
}

TEST(JsonValues, NumbersAreReadLeniently)
{
    struct Case {
        QJsonValue value;
        std::optional<double> number;
        std::optional<qint64> integer;
    };
    // Fractions are cut towards zero, so -12.75 gives -12. The text 9007199254740993 is 2^53 + 1,
    // which a double rounds to ...992, so the integer has to come from the text and not from the
    // double. 1e30 is a fine double but too large for qint64, so just its integer is missing. A
    // boolean is not read as 1 or 0.
    const Case cases[] = {
        {QJsonValue(12.75), 12.75, 12},
        {QJsonValue(-12.75), -12.75, -12},
        {QJsonValue(QStringLiteral(" 12.5 ")), 12.5, 12},
        {QJsonValue(QStringLiteral("42")), 42.0, 42},
        {QJsonValue(QStringLiteral("9007199254740993")), 9007199254740992.0, 9007199254740993LL},
        {QJsonValue(QStringLiteral("1e3")), 1000.0, 1000},
        {QJsonValue(QStringLiteral("12,5")), std::nullopt, std::nullopt},
        {QJsonValue(QStringLiteral("abc")), std::nullopt, std::nullopt},
        {QJsonValue(QStringLiteral("")), std::nullopt, std::nullopt},
        {QJsonValue(QStringLiteral("nan")), std::nullopt, std::nullopt},
        {QJsonValue(QStringLiteral("inf")), std::nullopt, std::nullopt},
        {QJsonValue(1e30), 1e30, std::nullopt},
        {QJsonValue(true), std::nullopt, std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt, std::nullopt},
        {QJsonValue(QJsonArray{1}), std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(textForm(c.value).toStdString());
        EXPECT_EQ(tryReadDouble(c.value), c.number);
        EXPECT_EQ(tryReadInt(c.value), c.integer);
    }
    EXPECT_EQ(readDouble(QJsonValue(QStringLiteral("x")), 3.5), 3.5);
    EXPECT_EQ(readInt(QJsonValue(), 9), 9);
}

TEST(JsonValues, FlagsStringsAndContainers)
{
    EXPECT_TRUE(readBool(QJsonValue(1)));
    EXPECT_FALSE(readBool(QJsonValue(0), true));
    EXPECT_TRUE(readBool(QJsonValue(QStringLiteral(" TRUE "))));
    // The default is true here, so the false can come from nowhere but the text "0".
    EXPECT_FALSE(readBool(QJsonValue(QStringLiteral("0")), true));
    // Unknown words leave the decision to the default.
    EXPECT_TRUE(readBool(QJsonValue(QStringLiteral("yes?")), true));
    EXPECT_FALSE(readBool(QJsonValue()));

    EXPECT_EQ(readString(QJsonValue(15)), "15");
    // Numbers and flags become their text; null and containers, even an empty array, give the
    // default.
    EXPECT_EQ(readString(QJsonValue(false)), "false");
    EXPECT_EQ(readString(QJsonValue(), "d"), "d");
    EXPECT_EQ(readString(QJsonValue(QJsonArray{}), "d"), "d");

    EXPECT_TRUE(readObject(QJsonValue(QJsonArray{1})).isEmpty());
    EXPECT_EQ(readArray(QJsonValue(QJsonArray{1, 2})).size(), 2);
    // A string is not parsed, even when it spells an array.
    EXPECT_TRUE(readArray(QJsonValue(QStringLiteral("[]"))).isEmpty());
}

// A field read in place answers as readString of the value copied out.
TEST(JsonValues, FieldsReadInPlaceAnswerAsTheirValues)
{
    const QJsonObject record{{"text", "Ковёр"}, {"whole", 15},        {"fraction", 2.5}, {"flag", true},
                             {"null", QJsonValue()}, {"list", QJsonArray{1}}, {"map", QJsonObject{{"a", 1}}}};
    // "null" is stored as a null value while "missing" is absent and yields undefined, so both
    // kinds of nothing are compared.
    for (const char *key : {"text", "whole", "fraction", "flag", "null", "list", "map", "missing"}) {
        SCOPED_TRACE(key);
        const QLatin1StringView name(key);
        EXPECT_EQ(readString(record, name), readString(record.value(name)));
        EXPECT_EQ(readString(record, name, "d"), readString(record.value(name), "d"));
    }
    // Fixed answers catch the case where both overloads agree on a wrong one.
    EXPECT_EQ(readString(record, QLatin1StringView("whole")), "15");
    EXPECT_EQ(readString(record, QLatin1StringView("missing"), "d"), "d");
}

/*
 * Compares CompactJsonWriter and compactJson() byte for byte with Qt's own compact output, so no
 * expected text is spelled out by hand. Tables of named values for escaping, numbers and nesting
 * go through one small helper for each writer, and the two results must match. The last test keeps
 * a single writer going over several elements and takes its text at the end.
 */
#include "data/local/compact_json.h"

#include "support/json_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace dorlemix;
using dorlemix::test::obj;

namespace {

// What the JSON writer makes of the value inside a list, without the list.
QByteArray writersText(const QJsonValue &value)
{
    // A QJsonDocument has only a map or a list at its top, so a lone text or number is wrapped
    // first: 5 becomes [5], and dropping the outer bytes leaves 5.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray ourText(const QJsonValue &value)
{
    CompactJsonWriter writer;
    writer.write(value);
    return writer.take();
}

// Takes raw UTF-16 units, so a text can hold an unpaired surrogate.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

} // namespace

TEST(CompactJson, TextsAreEscapedAsTheJsonWriterEscapesThem)
{
    QString controls;
    for (char16_t u = 0; u < 0x20; ++u)
        controls.append(QChar(u));
    // The edges are where the encoded length changes: 0x7F takes one byte, 0x80 and 0x7FF two,
    // 0x800 and 0xFFFF three. An unpaired surrogate has no valid UTF-8 form, so the test asks only
    // for agreement with Qt.
    const std::vector<std::pair<const char *, QString>> cases = {
        {"empty", QString()},
        {"plain", QStringLiteral("Ковёр шерстяной №5")},
        {"every control character", controls},
        {"quote, backslash, slash", QStringLiteral("a\"b\\c/d")},
        {"delete and the edges of the UTF-8 lengths", units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF})},
        {"line separators", units({0x2028, 0x2029})},
        {"private use above the surrogates", units({0xE000, 0xF8FF})},
        {"a surrogate pair", QString::fromUtf8("😀")},
        {"a high surrogate at the end", units({u'a', 0xD83D})},
        {"a high surrogate before a letter", units({0xD83D, u'x'})},
        {"a low surrogate alone", units({0xDE00, u'x'})},
        {"two high surrogates then a low one", units({0xD83D, 0xD83D, 0xDE00})},
        {"a long text", QString(5000, QChar(0x0416)) + QStringLiteral("\n\t")},
    };
    for (const auto &[name, text] : cases) {
        EXPECT_EQ(ourText(text), writersText(text)) << name;
        // The same as a key.
        const QJsonObject keyed{{text, 1}};
        EXPECT_EQ(ourText(keyed), writersText(keyed)) << name << " (as a key)";
    }
}

TEST(CompactJson, NumbersAreWrittenAsTheJsonWriterWritesThem)
{
    // Beyond 2^53 a double no longer holds every whole number. JSON has no infinity or NaN; Qt
    // writes null for them.
    std::vector<QJsonValue> numbers = {
        0, -0.0, 1, -1, 0.5, 0.1, 1.0 / 3, -2.5e-5, 1e-7, 123456.789, 1990.5, 1e15, 9e15, 9.1e15, 1e16, 1e21,
        std::pow(2.0, 53), std::pow(2.0, 53) + 2, std::pow(2.0, 63), 1e300, 5e-324, std::numeric_limits<double>::max(),
        qint64(1'700'000'000'000'000), std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
        std::numeric_limits<double>::infinity(), std::nan(""),
    };
    for (int e = -30; e <= 30; ++e) {
        numbers.push_back(std::pow(10.0, e));
        numbers.push_back(-3.0 * std::pow(10.0, e));
        numbers.push_back(1.25 * std::pow(2.0, e * 2));
    }
    for (const QJsonValue &n : numbers)
        EXPECT_EQ(ourText(n), writersText(n)) << n.toDouble();

    // Numbers as the JSON reader keeps them (whole ones as integers).
    const QByteArray read = "[1e16,10000000000000000,1.5e300,-0.0,0.1,123456789012345678,9223372036854775807,"
                            "-9223372036854775808,12345678901234567890,1e-7,2.5E-5,1E21,3.0,-0]";
    const QJsonArray parsed = QJsonDocument::fromJson(read).array();
    // Without this check a typing error in the text above would go unnoticed: a failed parse gives
    // an empty list, and both writers would agree on [].
    ASSERT_EQ(parsed.size(), 14);
    EXPECT_EQ(ourText(parsed), writersText(parsed));
}

TEST(CompactJson, MapsAndListsAreWrittenAsTheJsonWriterWritesThem)
{
    // QJsonObject keeps its keys sorted, so the nested map comes out with the empty key first and
    // "a" before "b", whatever the order in the source text.
    const std::vector<std::pair<const char *, QJsonValue>> cases = {
        {"empty map", QJsonObject()},
        {"empty list", QJsonArray()},
        {"other values", QJsonArray{true, false, QJsonValue(), QJsonValue(QJsonValue::Undefined)}},
        {"nested", obj(R"({"b":[1,{"x":[],"y":{}},"z"],"a":{"k":null},"":"empty key","\u0001":true})")},
        {"a row", obj(R"({"id":100007,"display_no":"К-7","status":"new","total":1057.0,"price":1990.5,
                           "comment":"Позвонить за час","updated_at":"2026-01-02T10:00:07.250","flags":[1,"2",null]})")},
    };
    for (const auto &[name, value] : cases)
        EXPECT_EQ(ourText(value), writersText(value)) << name;

    const QJsonObject snapshot = obj(R"({"ok":true,"modules":{"core":{"products":[{"id":1},{"id":"a"}]},"x":5}})");
    EXPECT_EQ(compactJson(snapshot), QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
}

TEST(CompactJson, ElementsWrittenOneAfterAnotherCanBeToldApart)
{
    // A list written element by element: each element's text is where the
    // writer stood before and after it.
    const QJsonArray rows{obj(R"({"id":1,"s":"a,b"})"), obj(R"({"id":2,"s":"}"})"), 3};
    CompactJsonWriter writer(1); // grows as it goes
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            writer.put(',');
        // Taken after the comma, so separators stay outside the spans. The three elements are 18,
        // 16 and 1 bytes long and start at 0, 19 and 36.
        const qsizetype start = writer.size();
        writer.write(rows.at(i));
        spans.emplace_back(start, writer.size() - start);
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Spans are offsets, not pointers, because the buffer may move while later elements make
        // it grow.
        const auto [from, length] = spans[static_cast<std::size_t>(i)];
        EXPECT_EQ(QByteArray(writer.view(from, length).data(), length), writersText(rows.at(i)));
    }
    EXPECT_EQ('[' + writer.take() + ']', QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

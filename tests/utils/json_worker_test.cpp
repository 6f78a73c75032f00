/*
 * Checks that JSON encoding, decoding and order filtering finish within the call for small input
 * and move to a worker from a size threshold, with the same result either way. The thresholds are
 * 49,152 UTF-16 units of text and 150 orders. Tests that use HeldWorkers share one sequence: hold
 * the workers, start the task, read isReady(), release the workers, then wait. Releasing must come
 * before waiting, because a held task can't finish.
 */
#include "core/errors.h"
#include "utils/json_worker.h"

#include "support/held_workers.h"
#include "support/sync_wait.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <optional>

using namespace dorlemix;
using dorlemix::test::HeldWorkers;
using dorlemix::test::syncWait;

namespace {

// {"k":"xxx..."} with exactly `length` characters of compact JSON.
QJsonObject mapOfEncodedLength(qsizetype length)
{
    // The frame {"k":""} takes 8 characters and x needs no escaping, so 49,152 leaves 49,144
    // letters. The length must be at least 8.
    return QJsonObject{{"k", QString(length - 8, u'x')}};
}

// Builds the text by hand, so the decoding test doesn't depend on the encoder.
QString objectTextOfLength(qsizetype length)
{
    return QStringLiteral("{\"k\":\"") + QString(length - 8, u'x') + QStringLiteral("\"}");
}

} // namespace

TEST(JsonWorker, EncodesShortTextOnTheLoopAndLongTextOnAWorker)
{
    struct Case { qsizetype length; bool onWorker; };
    for (const Case c : {Case{49'151, false}, Case{49'152, true}, Case{10, false}}) {
        const QJsonObject map = mapOfEncodedLength(c.length);
        // Taken before the task starts: otherwise a quick worker could finish first and isReady()
        // would be true on the worker path as well. The optional lets the hold end in the middle
        // of the loop body.
        std::optional<HeldWorkers> held(std::in_place);
        auto task = encodeJsonMapAsync(map);
        // The direct path finishes before the call returns; the worker path waits.
        EXPECT_EQ(task.isReady(), !c.onWorker) << c.length;
        held.reset();
        const QString text = syncWait(std::move(task));
        EXPECT_EQ(text.size(), c.length);
        // Equal length alone wouldn't show equal content, so the text is also compared with the
        // synchronous encoder's.
        EXPECT_EQ(text, encodeJsonMapToString(map));
    }
}

TEST(JsonWorker, DecodesFromTheThresholdOnAWorker)
{
    struct Case { qsizetype length; bool onWorker; };
    for (const Case c : {Case{49'151, false}, Case{49'152, true}}) {
        const QString text = objectTextOfLength(c.length);
        std::optional<HeldWorkers> held(std::in_place);
        auto task = decodeJsonMapAsync(text);
        EXPECT_EQ(task.isReady(), !c.onWorker) << c.length;
        held.reset();
        const QJsonObject map = syncWait(std::move(task));
        // The value's length shows that nothing was cut on the way: 49,152 characters of text give
        // back 49,144 letters.
        EXPECT_EQ(map.value("k").toString().size(), c.length - 8);
    }
}

TEST(JsonWorker, ThresholdCountsUtf16UnitsNotBytes)
{
    // 30,000 Cyrillic letters are 60,000 UTF-8 bytes but 30,008 UTF-16 units.
    const QJsonObject map{{"k", QString(30'000, QChar(0x0416))}};
    // Counted in bytes, this map would pass the 49,152 threshold and go to a worker.
    auto task = encodeJsonMapAsync(map);
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(syncWait(std::move(task)).size(), 30'008);
}

TEST(JsonWorker, DecodeFailuresKeepTheirTypeOnBothPaths)
{
    // Both long texts exceed 49,152 characters (49,204 and 49,207), so their errors arise on a
    // worker and must reach the waiting caller with their type intact. Valid JSON that isn't an
    // object is a TypeError; text that doesn't parse, empty text included, is a FormatError.
    const QString longArray = QStringLiteral("[\"") + QString(49'200, u'a') + QStringLiteral("\"]");
    const QString longBroken = QStringLiteral("{\"k\": \"") + QString(49'200, u'a');
    EXPECT_THROW(syncWait(decodeJsonMapAsync(QStringLiteral("[1,2]"))), TypeError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(longArray)), TypeError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(QString())), FormatError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(QStringLiteral("{\"a\":"))), FormatError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(longBroken)), FormatError);
}

TEST(JsonWorker, DecodeKeepsNestedValuesAndCyrillicText)
{
    const QJsonObject map = decodeJsonMapFromString(
        QStringLiteral("{\"ok\":true,\"modules\":{\"core\":{\"products\":[{\"id\":1,\"name\":\"Ковёр\"}]}}}"));
    // A missing level yields an empty object or array instead of an error, so a lost value shows
    // up as zero rows. The size assertion then stops the test before rows[0] is read.
    const QJsonArray rows = map.value("modules").toObject().value("core").toObject().value("products").toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value("name").toString(), QStringLiteral("Ковёр"));
}

namespace {

// Gives each brace list an explicit QJsonObject type inside the list of rows.
QJsonObject order(QJsonObject fields) { return fields; }

QList<QString> ids(const QList<QJsonObject> &rows)
{
    QList<QString> out;
    for (const auto &r : rows)
        out.append(r.value("id").toString());
    return out;
}

} // namespace

TEST(CarpetOrderFilter, Table)
{
    const QList<QJsonObject> orders = {
        order({{"id", "a"}, {"display_no", "К-12"}, {"external_no", "77"}, {"seq", 5}, {"street", "Ленина"},
               {"phone", "+7 (912) 345-67-89"}, {"delivery_type_id", 2}}),
        order({{"id", "b"}, {"display_no", "К-13"}, {"external_no", "78"}, {"seq", 6}, {"street", "Мира"},
               {"phone", ""}, {"phone2", "8 (900) 111-22-33"}, {"delivery_type_id", "3"}}),
        order({{"id", "c"}, {"seq", 7}}),
    };
    struct Case {
        const char *name;
        QString query, street, phone, delivery;
        QList<QString> expected;
    };
    // In the last row each search is met by b: "к-1" fits both К-12 and К-13, but "мир" fits only
    // Мира. The delivery type is compared as exact text, so the number 2 matches "2" while " 2"
    // matches nothing.
    const QList<Case> cases = {
        {"no search keeps all", "", "", "", "", {"a", "b", "c"}},
        {"blank search keeps all", "  ", " ", "", "", {"a", "b", "c"}},
        {"delivery type exact, number as text", "", "", "", "2", {"a"}},
        {"delivery type is not trimmed", "", "", "", " 2", {}},
        {"number across joined fields", "12 77", "", "", "", {"a"}},
        {"number search trimmed and case-blind", "  к-13 ", "", "", "", {"b"}},
        {"seq as decimal text", "6", "", "", "", {"b"}},
        {"street case-blind Cyrillic", "", "ЛЕН", "", "", {"a"}},
        {"missing street never matches a street search", "", "и", "", "", {"a", "b"}},
        {"nine digits filter nothing", "", "", "123456789", "", {"a", "b", "c"}},
        {"ten digits match phone2 among punctuation", "", "", "9001112233", "", {"b"}},
        {"ten digits match phone", "", "", "9123456789", "", {"a"}},
        {"all tests at once", "к-1", "мир", "9001112233", "3", {"b"}},
    };
    for (const auto &c : cases) {
        const FilterCarpetOrdersArgs args{orders, c.query, c.street, c.phone, c.delivery};
        EXPECT_EQ(ids(filterCarpetOrders(args)), c.expected) << c.name;
    }
}

TEST(CarpetOrderFilter, PhoneLast10)
{
    EXPECT_EQ(detail::phoneLast10(QString()), QString());
    // Eleven digits remain once the punctuation is gone, and the leading 7 falls away. With fewer
    // than ten, as in "12-34", all of them are kept.
    EXPECT_EQ(detail::phoneLast10(QStringLiteral("+7 (912) 345-67-89")), QStringLiteral("9123456789"));
    EXPECT_EQ(detail::phoneLast10(QStringLiteral("12-34")), QStringLiteral("1234"));
}

TEST(CarpetOrderFilter, WorkerFromThresholdGivesTheSameRows)
{
    // Zero covers the empty list, and 149 and 150 lie on either side of the threshold. Every third
    // street is Лесная, so "садов" keeps 99 of 149 rows and 100 of 150.
    for (const qsizetype count : {qsizetype(0), qsizetype(149), qsizetype(150)}) {
        QList<QJsonObject> orders;
        for (qsizetype i = 0; i < count; ++i)
            orders.append(QJsonObject{{"id", QString::number(i)}, {"street", i % 3 ? "Садовая" : "Лесная"}});
        const FilterCarpetOrdersArgs args{orders, "", "садов", "", ""};
        // With the workers held, readiness is certain on both sides of the threshold and can be
        // compared for each count.
        std::optional<HeldWorkers> held(std::in_place);
        auto task = filterCarpetOrdersAsync(args);
        EXPECT_EQ(task.isReady(), count < 150) << count;
        held.reset();
        const auto rows = syncWait(std::move(task));
        EXPECT_EQ(ids(rows), ids(filterCarpetOrders(args))) << count;
    }
}

TEST(CarpetOrderFilter, ReturnedRowsAreCopies)
{
    const QList<QJsonObject> orders = {QJsonObject{{"id", "a"}, {"street", "x"}}};
    auto rows = filterCarpetOrders({orders, "", "", "", ""});
    ASSERT_EQ(rows.size(), 1);
    // QJsonObject shares its data until written to; this insert must detach the returned row and
    // leave the source order unchanged.
    rows[0].insert("street", "changed");
    EXPECT_EQ(orders[0].value("street").toString(), QStringLiteral("x"));
}

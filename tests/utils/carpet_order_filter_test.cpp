/*
 * Pins how carpet orders are narrowed by number, street, phone and delivery type, and when the
 * asynchronous form hands the work to a worker. Orders are plain JSON objects, and results are
 * compared as lists of ids, so a wrong sequence fails as well as a wrong selection. The direct
 * filter serves as the reference for the asynchronous one, which must give the same rows.
 */
#include "core/json_worker.h"
#include "utils/carpet_order_filter.h"
#include "utils/phone_format.h"

#include "support/sync_wait.h"

#include <gtest/gtest.h>

using namespace dorlemix;
using dorlemix::test::syncWait;

namespace {

QJsonObject order(QJsonObject fields) { return fields; }

// QJsonValue::toString() gives empty text for a number, so test rows must store their ids as
// strings.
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
    // Row b has an empty phone with its number in phone2, and its delivery type is text where a's
    // is a number. Row c lacks every searched field except seq.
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
    // "12 77" finds a because display_no and external_no are joined with a space into "К-12 77". A
    // phone query filters only from ten digits: 9001112233 equals the last ten digits of b's
    // phone2, whose leading 8 is dropped.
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
        // The four searches are all QString and are passed by position, so a swapped pair would
        // still compile.
        const FilterCarpetOrdersArgs args{orders, c.query, c.street, c.phone, c.delivery};
        EXPECT_EQ(ids(filterCarpetOrders(args)), c.expected) << c.name;
    }
}

TEST(CarpetOrderFilter, PhoneLast10)
{
    EXPECT_EQ(PhoneFormat::last10(QString()), QString());
    EXPECT_EQ(PhoneFormat::last10(QStringLiteral("+7 (912) 345-67-89")), QStringLiteral("9123456789"));
    EXPECT_EQ(PhoneFormat::last10(QStringLiteral("12-34")), QStringLiteral("1234"));
}

TEST(CarpetOrderFilter, WorkerFromThresholdGivesTheSameRows)
{
    for (const qsizetype count : {qsizetype(0), qsizetype(149), qsizetype(150)}) {
        QList<QJsonObject> orders;
        for (qsizetype i = 0; i < count; ++i)
            orders.append(QJsonObject{{"id", QString::number(i)}, {"street", i % 3 ? "Садовая" : "Лесная"}});
        const FilterCarpetOrdersArgs args{orders, "", "садов", "", ""};
        // The counter keeps running across tests, so only the difference from this reading counts.
        const int jobsBefore = json_worker::workerJobsRun();
        auto task = filterCarpetOrdersAsync(args);
        // From 150 orders readiness isn't checked, since the worker may or may not have finished
        // by now.
        if (count < 150) {
            EXPECT_TRUE(task.isReady()) << count;
        }
        const auto rows = syncWait(std::move(task));
        EXPECT_EQ(json_worker::workerJobsRun() - jobsBefore, count < 150 ? 0 : 1) << count;
        EXPECT_EQ(ids(rows), ids(filterCarpetOrders(args))) << count;
    }
}

TEST(CarpetOrderFilter, ReturnedRowsAreCopies)
{
    const QList<QJsonObject> orders = {QJsonObject{{"id", "a"}, {"street", "x"}}};
    auto rows = filterCarpetOrders({orders, "", "", "", ""});
    ASSERT_EQ(rows.size(), 1);
    rows[0].insert("street", "changed");
    EXPECT_EQ(orders[0].value("street").toString(), QStringLiteral("x"));
}

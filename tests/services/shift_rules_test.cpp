/*
 * Pins down the arithmetic and the small decisions behind a shift kept on the device, by feeding
 * JSON text to the ShiftOfflineHelper functions and the timestamp functions and comparing what
 * comes back. No server or database takes part. The summary tests filter rows by time, point and
 * shift, then add up sales, returns and movements into the cash in the register. The later tests
 * cover what that sum rests on: zones, rounding and lenient numbers, and then the shape of a shift
 * as it is opened, changed, shown and closed.
 */
#include "services/auth_service.h"
#include "services/shift_offline_helper.h"

#include "core/errors.h"
#include "core/timestamps.h"
#include "support/json_text.h"
#include "support/pinned_zone.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>

using namespace dorlemix;
using dorlemix::test::obj;
using dorlemix::test::text;

namespace {

// The array is wrapped in an object because obj parses objects. An entry that is not an object
// would become an empty row.
QList<QJsonObject> rowsOf(const QByteArray &jsonArray)
{
    QList<QJsonObject> rows;
    for (const QJsonValue &v : obj("{\"rows\":" + jsonArray + "}").value("rows").toArray())
        rows.append(v.toObject());
    return rows;
}

// The comparison loops visit only these 20 keys, so a new summary key has to be added here to be
// checked.
const QStringList SummaryKeys{"salesCount", "salesCashCount", "salesCardCount", "salesTotal", "salesCash",
                              "salesCard", "returnsCount", "returnsCashCount", "returnsCardCount",
                              "returnsTotal", "returnsCash", "returnsCard", "depositsCount", "depositsTotal",
                              "payoutsCount", "payoutsTotal", "revenueTotal", "revenueCash", "revenueCard",
                              "cashInRegister"};

} // namespace

TEST(ShiftSummary, Cases)
{
    struct Case {
        const char *why;
        // Sets the time window and the opening cash. The window includes its first instant, and
        // zoned times are compared as instants: with an opening at 09:00Z, a row at 12:00+03:00
        // counts and one at 11:59:59+03:00 does not. Without a readable opened_at there is no
        // lower limit, but undated rows still stay out.
        const char *shift;
        // The total and the cash and card parts are separate sums. TRANSFER 1000, an empty method
        // 50, card 20, null 30 and an absent method 40 give salesTotal 1140, yet salesCash 70 and
        // salesCard 20, because TRANSFER and the empty method count as card sales without adding
        // to the card sum. A MIXED row is counted under its larger part, and under cash when both
        // are 0; its 700 without parts puts nothing in the register.
        const char *rows;
        const char *expected; // the keys that matter for the case; every other key must be zero
    };
    // Rounding is done once, on the finished sum. Card 2.675 and cash 1.115 show as 2.67 and 1.11,
    // but their total is 3.79 and not the 3.78 of the rounded parts; likewise 1.005 twice gives
    // 2.01, not 2.00. A movement with an unreadable amount is still counted, with amount 0. The
    // register may go negative: 0 + 100.25 - 200 = -99.75.
    const Case cases[] = {
        {"MIXED with parts: a cash sale split by its parts", R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":500,"payment_method":"MIXED","payment_cash":300,"payment_card":200}])",
         R"({"salesCount":1,"salesCashCount":1,"salesTotal":500,"salesCash":300,"salesCard":200,
             "revenueTotal":500,"revenueCash":300,"revenueCard":200,"cashInRegister":300})"},
        {"MIXED with more card than cash counts as card", R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":"500","payment_method":"mixed","payment_cash":"100,5","payment_card":"399.5"}])",
         R"({"salesCount":1,"salesCardCount":1,"salesTotal":500,"salesCash":100.5,"salesCard":399.5,
             "revenueTotal":500,"revenueCash":100.5,"revenueCard":399.5,"cashInRegister":100.5})"},
        {"MIXED without parts: parts 0, counted as cash", R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":700,"payment_method":"MIXED"}])",
         R"({"salesCount":1,"salesCashCount":1,"salesTotal":700,"revenueTotal":700})"},
        {"other and empty methods count as card with parts 0; absent is cash; case ignored",
         R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":1000,"payment_method":"TRANSFER"},
             {"created_at":"2026-03-01T10:00:00","total":50,"payment_method":""},
             {"created_at":"2026-03-01T10:00:00","total":20,"payment_method":"card"},
             {"created_at":"2026-03-01T10:00:00","total":30,"payment_method":null},
             {"created_at":"2026-03-01T10:00:00","total":40}])",
         R"({"salesCount":5,"salesCashCount":2,"salesCardCount":3,"salesTotal":1140,"salesCash":70,"salesCard":20,
             "revenueTotal":1140,"revenueCash":70,"revenueCard":20,"cashInRegister":70})"},
        {"a cash return lowers revenue and the register", R"({"opened_at":"2026-03-01T09:00:00","opening_cash":1000})",
         R"([{"created_at":"2026-03-01T10:00:00","total":-500,"payment_method":"CASH"},
             {"created_at":"2026-03-01T10:00:00","total":-100,"payment_method":"CARD"}])",
         R"({"returnsCount":2,"returnsCashCount":1,"returnsCardCount":1,"returnsTotal":-600,"returnsCash":-500,
             "returnsCard":-100,"revenueTotal":-600,"revenueCash":-500,"revenueCard":-100,"cashInRegister":500})"},
        {"a total of 0 is a sale", R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":0,"payment_method":"CARD"}])",
         R"({"salesCount":1,"salesCardCount":1})"},
        {"the opening instant counts, a microsecond earlier does not, undated rows never",
         R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T09:00:00","total":10},
             {"created_at":"2026-03-01 08:59:59.999999","total":1000},
             {"created_at":"2026-03-01T09:00:00.000001","total":5},
             {"total":2000},{"created_at":"вчера","total":3000},{"created_at":null,"total":4000}])",
         R"({"salesCount":2,"salesCashCount":2,"salesTotal":15,"salesCash":15,"revenueTotal":15,"revenueCash":15,
             "cashInRegister":15})"},
        {"a zoned opening time is compared as an instant",
         R"({"opened_at":"2026-03-01T09:00:00Z"})",
         R"([{"created_at":"2026-03-01T11:59:59+03:00","total":1000},{"created_at":"2026-03-01T12:00:00+03:00","total":7}])",
         R"({"salesCount":1,"salesCashCount":1,"salesTotal":7,"salesCash":7,"revenueTotal":7,"revenueCash":7,
             "cashInRegister":7})"},
        {"without opened_at every dated row counts", R"({"opening_cash":"100"})",
         R"([{"created_at":"1999-12-31T23:59:59","total":10},{"created_at":"2026-03-01","total":20},{"total":5}])",
         R"({"salesCount":2,"salesCashCount":2,"salesTotal":30,"salesCash":30,"revenueTotal":30,"revenueCash":30,
             "cashInRegister":130})"},
        {"an unreadable opened_at counts every dated row", R"({"opened_at":"когда-то"})",
         R"([{"created_at":"2001-01-01T00:00:00","total":10}])",
         R"({"salesCount":1,"salesCashCount":1,"salesTotal":10,"salesCash":10,"revenueTotal":10,"revenueCash":10,
             "cashInRegister":10})"},
        {"the register: 1000 + 2500 - 300 + 500 - 200 = 3500",
         R"({"opened_at":"2026-03-01T09:00:00","opening_cash":1000,"local_expenses":[
             {"expense_type":"cash_in","amount":500},{"expense_type":"cash_out","amount":200}]})",
         R"([{"created_at":"2026-03-01T10:00:00","total":1500,"payment_method":"CASH"},
             {"created_at":"2026-03-01T11:00:00","total":1000,"payment_method":"CASH"},
             {"created_at":"2026-03-01T12:00:00","total":-300,"payment_method":"CASH"}])",
         R"({"salesCount":2,"salesCashCount":2,"salesTotal":2500,"salesCash":2500,"returnsCount":1,
             "returnsCashCount":1,"returnsTotal":-300,"returnsCash":-300,"depositsCount":1,"depositsTotal":500,
             "payoutsCount":1,"payoutsTotal":200,"revenueTotal":2200,"revenueCash":2200,"cashInRegister":3500})"},
        {"movements: amounts without sign, other types and non-maps ignored",
         R"({"opening_cash":0,"local_expenses":[{"expense_type":"cash_out","amount":-200},
             {"expense_type":"cash_in","amount":"100,25"},{"expense_type":"refund","amount":999},"x",7,
             {"expense_type":"cash_in","amount":"много"}]})",
         "[]",
         R"({"depositsCount":2,"depositsTotal":100.25,"payoutsCount":1,"payoutsTotal":200,"cashInRegister":-99.75})"},
        {"local_expenses that is not a list counts as none", R"({"opening_cash":5,"local_expenses":"?"})", "[]",
         R"({"cashInRegister":5})"},
        {"each amount is rounded by its fixed-point text", R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":2.675,"payment_method":"CARD"},
             {"created_at":"2026-03-01T10:00:00","total":1.115,"payment_method":"CASH"},
             {"created_at":"2026-03-01T10:00:00","total":-0.125,"payment_method":"CASH"}])",
         R"({"salesCount":2,"salesCashCount":1,"salesCardCount":1,"salesTotal":3.79,"salesCash":1.11,"salesCard":2.67,
             "returnsCount":1,"returnsCashCount":1,"returnsTotal":-0.13,"returnsCash":-0.13,
             "revenueTotal":3.67,"revenueCash":0.99,"revenueCard":2.67,"cashInRegister":0.99})"},
        {"sums are formed unrounded and rounded once", R"({"opened_at":"2026-03-01T09:00:00"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":1.005},{"created_at":"2026-03-01T10:00:00","total":1.005}])",
         R"({"salesCount":2,"salesCashCount":2,"salesTotal":2.01,"salesCash":2.01,"revenueTotal":2.01,
             "revenueCash":2.01,"cashInRegister":2.01})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const QJsonObject summary = ShiftOfflineHelper::computeSummary(rowsOf(c.rows), obj(c.shift));
        const QJsonObject expected = obj(c.expected);
        // With the loop below, which needs each listed key to be present, an equal size means that
        // the summary has no further keys.
        EXPECT_EQ(summary.keys().size(), SummaryKeys.size()) << text(summary).constData();
        for (const QString &key : SummaryKeys) {
            // Without this a missing or non-numeric value would read as 0 and pass wherever 0 is
            // expected.
            ASSERT_TRUE(summary.value(key).isDouble()) << key.toStdString();
            EXPECT_DOUBLE_EQ(summary.value(key).toDouble(), expected.value(key).toDouble(0))
                << key.toStdString() << " in " << text(summary).constData();
        }
    }
}

// The money of this shift only, whichever way its figures reached the device.
TEST(ShiftSummary, TheMoneyOfThisShift)
{
    struct Case {
        const char *why;
        // Ids match across number and text, so point 1 equals "1" and shift 501 equals "501". A
        // row without a point is kept: at point 1 the rows 300 and 20 count, the 500 of point 2
        // does not, and with 100 at opening the register holds 420. A shift whose id starts with
        // local: skips the comparison of shift ids, since the platform's rows carry another id;
        // time and point decide alone.
        const char *shift;
        // A device row local:abc and a platform row with offline_sync_id abc are one sale, counted
        // once although their times differ by a second: 1170.45 + 10 = 1180.45.
        const char *rows;
        const char *expected; // the keys that matter; every other key must be zero
    };
    // Platform totals and local_expenses are added together: deposits 200 + 100 = 300, payouts 50
    // + 30 = 80, register 1000 + 300 - 80 = 1220. A total without a count stands for one movement
    // if it is not 0, and for none if it is 0.
    const Case cases[] = {
        {"another point's sales are not this shift's",
         R"({"opened_at":"2026-03-01T09:00:00","point_id":"1","shift_id":"501","opening_cash":100})",
         R"([{"created_at":"2026-03-01T10:00:00","total":500,"payment_method":"CASH","point_id":2},
             {"created_at":"2026-03-01T10:00:00","total":300,"payment_method":"CASH","point_id":1},
             {"created_at":"2026-03-01T10:00:00","total":20,"payment_method":"CASH"}])",
         R"({"salesCount":2,"salesCashCount":2,"salesTotal":320,"salesCash":320,"revenueTotal":320,"revenueCash":320,
             "cashInRegister":420})"},
        {"a row naming another shift is not this shift's",
         R"({"opened_at":"2026-03-01T09:00:00","point_id":"1","shift_id":"501"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":500,"point_id":"1","shift_id":"500"},
             {"created_at":"2026-03-01T10:00:00","total":70,"point_id":"1","shift_id":501}])",
         R"({"salesCount":1,"salesCashCount":1,"salesTotal":70,"salesCash":70,"revenueTotal":70,"revenueCash":70,
             "cashInRegister":70})"},
        {"a shift opened on the device goes by time and point",
         R"({"opened_at":"2026-03-01T09:00:00","point_id":"1","shift_id":"local:77"})",
         R"([{"created_at":"2026-03-01T10:00:00","total":40,"point_id":"1","shift_id":"501"},
             {"created_at":"2026-03-01T08:00:00","total":900,"point_id":"1","shift_id":"501"}])",
         R"({"salesCount":1,"salesCashCount":1,"salesTotal":40,"salesCash":40,"revenueTotal":40,"revenueCash":40,
             "cashInRegister":40})"},
        {"the platform's deposits and payouts count with the ones still on the device",
         R"({"opening_cash":1000,"cash_in_total":200,"cash_in_count":2,"cash_out_total":"50","cash_out_count":1,
             "local_expenses":[{"expense_type":"cash_in","amount":100},{"expense_type":"cash_out","amount":30}]})",
         "[]",
         R"({"depositsCount":3,"depositsTotal":300,"payoutsCount":2,"payoutsTotal":80,"cashInRegister":1220})"},
        {"sums reported without counts still count as movements",
         R"({"opening_cash":0,"cash_in_total":150,"cash_out_total":0})", "[]",
         R"({"depositsCount":1,"depositsTotal":150,"cashInRegister":150})"},
        {"a sale the platform already lists is not counted again from the device",
         R"({"opened_at":"2026-03-01T09:00:00","point_id":"1"})",
         R"([{"id":"local:abc","created_at":"2026-03-01T10:00:00","total":1170.45,"payment_method":"CASH","pending_offline":true},
             {"id":1001,"offline_sync_id":"abc","created_at":"2026-03-01T10:00:01","total":1170.45,"payment_method":"CASH","point_id":"1"},
             {"id":"local:def","created_at":"2026-03-01T10:05:00","total":10,"payment_method":"CASH","pending_offline":true}])",
         R"({"salesCount":2,"salesCashCount":2,"salesTotal":1180.45,"salesCash":1180.45,"revenueTotal":1180.45,
             "revenueCash":1180.45,"cashInRegister":1180.45})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const QJsonObject summary = ShiftOfflineHelper::computeSummary(rowsOf(c.rows), obj(c.shift));
        const QJsonObject expected = obj(c.expected);
        for (const QString &key : SummaryKeys)
            EXPECT_DOUBLE_EQ(summary.value(key).toDouble(), expected.value(key).toDouble(0))
                << key.toStdString() << " in " << text(summary).constData();
    }
}

// The device keeps Moscow time; the platform writes its times without a zone
// at UTC+7. Read as the device's local time its opening would lie three
// hours after the sales made in it.
class ShiftSummaryZone : public dorlemix::test::PinnedMoscowZone {};

TEST_F(ShiftSummaryZone, TimesWithoutAZoneAreThePlatforms)
{
    // Offsets are in microseconds. Seven hours are 25,200,000,000, beyond 32 bits, hence the LL.
    const qint64 plus7 = 7LL * 3600 * 1'000'000;
    const QJsonObject shift = obj(R"({"opened_at":"2026-03-01T16:00:00","point_id":"1"})"); // 09:00Z
    // In UTC the rows lie at 09:30, 09:30, 09:10 and 08:59. The offset applies only to the last
    // two, which have no zone; the last falls a minute before the opening, so 100 + 20 + 3 = 123.
    const QList<QJsonObject> rows = rowsOf(R"([
        {"created_at":"2026-03-01T09:30:00Z","total":100},
        {"created_at":"2026-03-01T12:30:00+03:00","total":20},
        {"created_at":"2026-03-01T16:10:00","total":3},
        {"created_at":"2026-03-01T15:59:00","total":1000}])");
    const QJsonObject summary = ShiftOfflineHelper::computeSummary(rows, shift, plus7);
    EXPECT_EQ(summary.value("salesCount").toInt(), 3);
    EXPECT_DOUBLE_EQ(summary.value("cashInRegister").toDouble(), 123);

    // What the device writes for its own rows reads back at the same instant.
    const Clock::TimePoint at = *parseTimestamp("2026-03-01T09:45:00.250017Z");
    // The text carries no zone, so it reads back correctly only with the same offset. The
    // microseconds must survive, as the window compares down to them.
    EXPECT_EQ(formatTimestampIn(at, plus7), "2026-03-01T16:45:00.250017");
    EXPECT_EQ(parseTimestampIn(formatTimestampIn(at, plus7), plus7), at);
    // With no offset known the device's own zone is used, here the pinned Moscow time: 09:45Z
    // becomes 12:45.
    EXPECT_EQ(formatTimestampIn(at, std::nullopt), "2026-03-01T12:45:00.250017");
}

TEST(PlatformZone, LearntFromTheClockText)
{
    const Clock::TimePoint now = *parseTimestamp("2026-03-01T09:00:00Z");
    const struct {
        const char *serverTime;
        // Empty when no zone can be learnt. For a time without a zone, the difference from now is
        // rounded to a plausible zone step, which absorbs delay and clock drift: 16:00:03 against
        // 09:00 gives 420, 4 h 29 min 10.5 s gives 270, and -181 minutes gives -180.
        std::optional<qint64> minutes;
    } cases[] = {
        {"2026-03-01T12:00:00+03:00", 180},
        {"2026-03-01T09:00:00Z", 0},
        {"2026-03-01T16:00:03", 420},         // no zone: against the moment of receipt
        {"2026-03-01 13:29:10.5", 270},      // a half-hour zone, a reply on its way for a while
        {"2026-03-01T05:59:00", -180},
        {"2026-03-03T09:00:00", std::nullopt}, // two days off is no zone
        {"вчера", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<qint64> offset = platformOffsetFrom(QString::fromUtf8(c.serverTime), now);
        // Minutes become microseconds, so 180 is 10,800,000,000. An empty expectation stays empty
        // and does not turn into offset 0, which is a real zone.
        EXPECT_EQ(offset, c.minutes ? std::optional<qint64>(*c.minutes * 60'000'000) : std::nullopt) << c.serverTime;
    }
}

TEST(ShiftSummary, CountsAreWholeNumbers)
{
    // The empty shift has no opened_at, so the dated row counts.
    const QJsonObject summary = ShiftOfflineHelper::computeSummary(
        rowsOf(R"([{"created_at":"2026-03-01T10:00:00","total":1}])"), QJsonObject{});
    // The brackets come from text, which shows a bare value inside a list. Comparing text catches
    // a count written with a fraction, which a numeric comparison would let pass.
    EXPECT_EQ(text(summary.value("salesCount")), "[1]");
    EXPECT_EQ(text(summary.value("salesTotal")), "[1]");
}

TEST(ShiftRules, RoundByFixedPointText)
{
    // The exact binary value decides. 2.675 is stored slightly below itself and gives 2.67;
    // multiplying by 100 first would yield 267.5 and then 2.68. 0.005 is stored slightly above and
    // gives 0.01. 0.125 is exact, and such a tie goes away from zero on both sides: 0.13 and
    // -0.13.
    const struct {
        double value;
        double rounded;
    } cases[] = {
        {2.675, 2.67}, {1.115, 1.11}, {0.125, 0.13}, {-0.125, -0.13}, {-2.675, -2.67},
        {100.005, 100.0}, {0.005, 0.01}, {1234567.891, 1234567.89}, {3, 3}, {0, 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ShiftOfflineHelper::round(c.value), c.rounded) << c.value;
}

TEST(ShiftRules, LenientNumber)
{
    // A comma or a point may mark the decimals, and outer spaces are dropped, but a space inside
    // makes the text unreadable. Whatever cannot be read gives 0, the text NaN included, since a
    // real NaN would spoil each sum it entered.
    const struct {
        QJsonValue value;
        double number;
    } cases[] = {
        {QJsonValue(12.5), 12.5},
        {QJsonValue("12,5"), 12.5},
        {QJsonValue(" 7.25 "), 7.25},
        {QJsonValue("-3"), -3},
        {QJsonValue("1e3"), 1000},
        {QJsonValue("1 000"), 0},
        {QJsonValue("abc"), 0},
        {QJsonValue(""), 0},
        {QJsonValue(true), 0},
        {QJsonValue(QJsonValue::Null), 0},
        {QJsonValue(QJsonValue::Undefined), 0},
        {QJsonValue(QJsonArray{1}), 0},
        {QJsonValue("NaN"), 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ShiftOfflineHelper::num(c.value), c.number) << text(c.value).constData();
}

TEST(ShiftRules, ShiftAsShown)
{
    // The shown shift has a fixed set of six keys; the stored open flag is dropped. Ids become
    // text, so 42 is "42", and a missing one becomes empty text, while a missing point_name stays
    // null. Only the boolean true counts as pending_offline.
    const struct {
        const char *stored;
        const char *shown;
    } cases[] = {
        {R"({"shift_id":42,"opened_at":"2026-03-01T09:00:00","opening_cash":"1000,5","point_id":3,
             "point_name":"Касса 1","pending_offline":true,"open":true})",
         R"({"id":"42","opened_at":"2026-03-01T09:00:00","opening_cash":1000.5,"point_id":"3",
             "point_name":"Касса 1","pending_offline":true})"},
        {R"({"open":true})",
         R"({"id":"","opened_at":"","opening_cash":0,"point_id":"","point_name":null,"pending_offline":false})"},
        {R"({"shift_id":null,"point_name":null,"pending_offline":"true"})",
         R"({"id":"","opened_at":"","opening_cash":0,"point_id":"","point_name":null,"pending_offline":false})"},
    };
    // Comparing the whole text also catches an extra key. The order in the literals does not
    // matter, as QJsonObject keeps its keys sorted.
    for (const auto &c : cases)
        EXPECT_EQ(text(ShiftOfflineHelper::shiftOut(obj(c.stored))), text(obj(c.shown)));
}

TEST(ShiftRules, OpenFlag)
{
    // Either sign is enough: the boolean true in open, or the exact lower-case status "open", even
    // next to open false. The number 1, the text "true" and "OPEN" do not count.
    const struct {
        QJsonValue shift;
        bool open;
    } cases[] = {
        {QJsonValue(QJsonValue::Undefined), false},
        {QJsonValue(QJsonValue::Null), false},
        {obj(R"({})"), false},
        {obj(R"({"open":true})"), true},
        {obj(R"({"open":"true"})"), false},
        {obj(R"({"open":1})"), false},
        {obj(R"({"open":false,"status":"open"})"), true},
        {obj(R"({"status":"closed","open":false})"), false},
        {obj(R"({"status":"OPEN"})"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShiftOfflineHelper::isOpen(c.shift), c.open) << text(c.shift).constData();
    // Stray values read as no shift: an empty list is what a back end sends
    // for an empty map.
    EXPECT_FALSE(ShiftOfflineHelper::isOpen(QJsonValue("open")));
    EXPECT_FALSE(ShiftOfflineHelper::isOpen(QJsonValue(QJsonArray{})));
    // A list is not searched, even when it holds an open shift.
    EXPECT_FALSE(ShiftOfflineHelper::isOpen(QJsonValue(QJsonArray{QJsonObject{{"open", true}}})));
}

TEST(ShiftRules, LocalOpeningAndClosing)
{
    // Point 1 is listed twice, as a number without a name and as text with one. The lookup matches
    // both and passes over the empty name, so it finds Склад.
    const QList<QJsonObject> points = rowsOf(R"([{"id":1,"name":""},{"id":"1","name":"Склад"},{"id":2,"name":"Зал"}])");
    EXPECT_EQ(text(ShiftOfflineHelper::localOpening(points, "1700", "1", 500, "2026-03-01T09:00:00.000")),
              text(obj(R"({"open":true,"status":"open","point_id":"1","point_name":"Склад",
                          "opened_at":"2026-03-01T09:00:00.000","opening_cash":500,"shift_id":"local:1700",
                          "pending_offline":true,"local_expenses":[]})")));
    // A point whose entries have no name leaves the name empty.
    const QJsonObject unnamed =
        ShiftOfflineHelper::localOpening(rowsOf(R"([{"id":9,"name":""}])"), "1", "9", 0, "t");
    // A known point without a name gives null in the shift, not empty text; the next check covers
    // an id that is not listed at all.
    EXPECT_TRUE(unnamed.value("point_name").isNull());
    EXPECT_FALSE(ShiftOfflineHelper::pointName(points, "7").has_value());

    // A closed shift keeps each key of an open one, with the opening's values set to null and the
    // movements emptied, and adds the counted cash as last_closing_cash.
    EXPECT_EQ(text(ShiftOfflineHelper::localClosing(1234.5)),
              text(obj(R"({"open":false,"status":"closed","point_id":null,"point_name":null,"opened_at":null,
                          "opening_cash":null,"shift_id":null,"pending_offline":false,"local_expenses":[],
                          "last_closing_cash":1234.5})")));
}

TEST(ShiftRules, LocalMovement)
{
    const QJsonObject shift = obj(R"({"open":true,"shift_id":"9","pending_offline":false})");
    // Returns a changed copy and leaves its argument alone, as the check on shift further down
    // shows. Both the entry and the shift are marked pending, the missing list is created, and the
    // comment keeps its spaces.
    const QJsonObject once = ShiftOfflineHelper::withExpense(shift, "cash_in", 100, "  сдача ", "t1");
    EXPECT_EQ(text(once), text(obj(R"({"open":true,"shift_id":"9","pending_offline":true,"local_expenses":[
        {"expense_type":"cash_in","amount":100,"comment":"  сдача ","created_at":"t1","pending_offline":true}]})")));
    const QJsonObject twice = ShiftOfflineHelper::withExpense(once, "cash_out", 40, "", "t2");
    EXPECT_EQ(twice.value("local_expenses").toArray().size(), 2);
    EXPECT_TRUE(ShiftOfflineHelper::hasPendingExpense(twice));
    EXPECT_FALSE(ShiftOfflineHelper::hasPendingExpense(shift));
    // Only the boolean true marks an entry as pending; entries that are not maps are passed over.
    EXPECT_FALSE(ShiftOfflineHelper::hasPendingExpense(
        obj(R"({"local_expenses":[{"pending_offline":"true"},"x",{"pending_offline":false}]})")));

    // Adding is stricter than summing: computeSummary ignores a damaged list, but here it throws,
    // so a movement is not appended to data that cannot be read.
    EXPECT_THROW(ShiftOfflineHelper::withExpense(obj(R"({"local_expenses":"x"})"), "cash_in", 1, "", "t"), TypeError);
    EXPECT_THROW(ShiftOfflineHelper::withExpense(obj(R"({"local_expenses":[1]})"), "cash_in", 1, "", "t"), TypeError);
}

TEST(ShiftRules, ConflictCarriesTheServersMessage)
{
    const ShiftConflictException conflict(QString::fromUtf8("Смена открыта пользователем Борис"));
    EXPECT_EQ(conflict.message(), QString::fromUtf8("Смена открыта пользователем Борис"));
    EXPECT_EQ(errorText(conflict), conflict.message());
    // The distinction matters because a network failure lets an opening go on locally, whereas a
    // conflict has to reach the cashier.
    EXPECT_FALSE(isNetworkError(conflict));
}

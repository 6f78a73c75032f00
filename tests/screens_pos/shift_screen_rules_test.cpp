/*
 * Checks the shift screen's pure rules, the static functions that turn service values and typed
 * text into what is shown or sent, without building a window or a server. Most tests walk a table
 * of inputs and expected results and print the input on a mismatch, so a failing row names itself.
 * The point tests chain two steps: accessiblePoints filters the profile's list, and its result
 * feeds initialPoint.
 */
#include "core/settings.h"
#include "screens/point_choice.h"
#include "screens/shift_screen.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace dorlemix::test {

namespace {

// Qt parses a JSON document only from an array or object at the top, so the bare value is wrapped
// in brackets and taken out again: 3.5 is parsed as [3.5]. Malformed text gives an empty array,
// and at(0) then returns Undefined.
QJsonValue fromJson(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

} // namespace

TEST(ShiftScreenRules, OpeningTime)
{
    // The same instant as 09:30 at +03:00. The expected text is built through local time, so the
    // two rows with a zone hold in whatever time zone the tests run.
    const QDateTime utc(QDate(2025, 3, 5), QTime(6, 30), Qt::UTC);
    const QString fromUtc = utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy 'в' HH:mm"));
    // A time without a zone is shown as written, with seconds dropped. Null, undefined and empty
    // values become a dash, while text that is no date, 30 February included, comes back
    // unchanged.
    const struct {
        QJsonValue value;
        QString shown;
    } cases[] = {
        {QJsonValue(QStringLiteral("2025-03-05T09:30:00")), QStringLiteral("05.03.2025 в 09:30")},
        {QJsonValue(QStringLiteral("2025-03-05 09:30:41.123456")), QStringLiteral("05.03.2025 в 09:30")},
        {QJsonValue(QStringLiteral("2025-03-05T06:30:00Z")), fromUtc},
        {QJsonValue(QStringLiteral("2025-03-05T09:30:00+03:00")), fromUtc},
        {QJsonValue(), QStringLiteral("—")},
        {QJsonValue(QJsonValue::Undefined), QStringLiteral("—")},
        {QJsonValue(QString()), QStringLiteral("—")},
        {QJsonValue(QStringLiteral("вчера утром")), QStringLiteral("вчера утром")},
        {QJsonValue(QStringLiteral("2025-02-30T09:30:00")), QStringLiteral("2025-02-30T09:30:00")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShiftScreen::fmtOpened(c.value), c.shown) << c.value.toString().toStdString();
}

TEST(ShiftScreenRules, LoadFailureTexts)
{
    // Read from the settings so that the expected certificate text follows the configured address.
    const QString host = QUrl(settings::siteAddress()).host();
    // Similar failures part ways here: "Ошибка 404" is replaced only when not_found follows it,
    // and of the two FormatException rows only the one carrying HTML becomes the server message.
    const struct {
        QString failure;
        QString shown;
    } cases[] = {
        {QStringLiteral("FormatException: Unexpected character <html><body>"),
         QStringLiteral("Сервер вернул неверный ответ. Обновите приложение или обратитесь к администратору.")},
        // Only the first "Exception: " goes, wherever it stands.
        {QStringLiteral("FormatException: Unexpected end of input"), QStringLiteral("FormatUnexpected end of input")},
        {QStringLiteral("HandshakeException: CERTIFICATE_VERIFY_FAILED: unable to get local issuer"),
         QStringLiteral("Ошибка защищённого соединения с сервером (SSL). Проверьте, что на сервере настроен сертификат "
                        "для домена ")
             + host + QLatin1Char('.')},
        {QStringLiteral("Hostname mismatch"),
         QStringLiteral("Ошибка защищённого соединения с сервером (SSL). Проверьте, что на сервере настроен сертификат "
                        "для домена ")
             + host + QLatin1Char('.')},
        {QStringLiteral("Ошибка 404: not_found"),
         QStringLiteral("На сервере нет API смены. Загрузите обновлённые файлы app_api на хостинг.")},
        {QStringLiteral("Ошибка 404"), QStringLiteral("Ошибка 404")},
        {QStringLiteral("Exception: Ошибка загрузки смены"), QStringLiteral("Ошибка загрузки смены")},
        {QStringLiteral("Exception: Exception: два раза"), QStringLiteral("Exception: два раза")},
        {QStringLiteral("Ошибка 500"), QStringLiteral("Ошибка 500")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShiftScreen::formatError(c.failure), c.shown) << c.failure.toStdString();
}

TEST(ShiftScreenRules, SummaryFiguresAreReadLeniently)
{
    // num accepts a number or numeric text with either decimal mark, and gives 0 for anything
    // else. integer gives 0 for a fraction instead of rounding it, so 3.5 is not read as 3 or 4.
    const struct {
        const char *json;
        double num;
        qint64 integer;
    } cases[] = {
        // JSON keeps no "3.0" apart from "3": both are the integer 3.
        {"12.5", 12.5, 0},       {"\"12,5\"", 12.5, 0}, {"3", 3, 3},       {"3.0", 3, 3},  {"3.5", 3.5, 0},
        {"\"7\"", 7, 7},         {"\"abc\"", 0, 0},     {"null", 0, 0},    {"true", 0, 0},
        {"\"-1500.25\"", -1500.25, 0},
    };
    for (const auto &c : cases) {
        const QJsonValue v = fromJson(c.json);
        EXPECT_DOUBLE_EQ(ShiftScreen::num(v), c.num) << c.json;
        EXPECT_EQ(ShiftScreen::integer(v), c.integer) << c.json;
    }
    // Undefined is what a missing key yields, so an absent figure counts as zero.
    EXPECT_EQ(ShiftScreen::num(QJsonValue(QJsonValue::Undefined)), 0);
    // The service's own counts are integers; a real is not a count.
    EXPECT_EQ(ShiftScreen::integer(QJsonObject{{"n", 4}}.value("n")), 4);
    EXPECT_EQ(ShiftScreen::integer(QJsonValue(2.5)), 0);
}

TEST(ShiftScreenRules, MoneyIsWholeAndGrouped)
{
    // Groups are parted by a no-break space. 1234567.5 rounds up to 1 234 568, and 0.4 rounds down
    // to 0.
    const QChar group(0x00A0);
    EXPECT_EQ(ShiftScreen::money(1234567.5), QStringLiteral("1") + group + QStringLiteral("234") + group + QStringLiteral("568"));
    EXPECT_EQ(ShiftScreen::money(0.4), QStringLiteral("0"));
    EXPECT_EQ(ShiftScreen::money(-50), QStringLiteral("-50"));
}

TEST(ShiftScreenRules, CashLeftIsHeldWithinTheRegister)
{
    // The typed amount is held between 0 and the cash, and the cash wins when it is negative: 1500
    // of 1000 gives 1000, but 5 of -50 gives -50. Empty or unreadable text counts as 0.
    const struct {
        QString typed;
        double cash;
        double left;
    } cases[] = {
        {QStringLiteral("250"), 1000, 250}, {QStringLiteral("1500"), 1000, 1000}, {QString(), 1000, 0},
        {QStringLiteral("abc"), 1000, 0},   {QStringLiteral("5"), -50, -50},     {QStringLiteral("0"), -50, -50},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ShiftScreen::boundedLeft(c.typed, c.cash), c.left) << c.typed.toStdString() << " of " << c.cash;
}

// The point an opening starts with is always one the dialog can show.
TEST(ShiftScreenRules, InitialPoint)
{
    // No can_access key here: a point is barred by a value that denies access, not by the key's
    // absence.
    const QJsonObject shop{{"id", 1}, {"name", "Магазин"}};
    const QJsonObject store{{"id", 2}, {"name", "Склад"}, {"can_access", true}};
    const QJsonObject closed{{"id", 3}, {"name", "ТЦ"}, {"can_access", false}};
    const QJsonObject nameless{{"id", 4}};
    // A single accessible point is taken whatever was selected. With several, the selection counts
    // only if it is among them; otherwise the start is empty and the user has to choose.
    const struct {
        const char *name;
        QList<QJsonObject> points;
        std::optional<QString> selected;
        QString start;
    } cases[] = {
        {"none accessible", {closed}, QStringLiteral("3"), QString()},
        {"one, none selected", {shop, closed}, std::nullopt, QStringLiteral("1")},
        {"one, selected outside", {shop, closed}, QStringLiteral("3"), QStringLiteral("1")},
        {"two, none selected", {shop, store}, std::nullopt, QString()},
        {"two, selected among them", {shop, store}, QStringLiteral("2"), QStringLiteral("2")},
        {"two, selected outside", {shop, store, closed}, QStringLiteral("3"), QString()},
        {"two, selected unknown", {shop, store}, QStringLiteral("99"), QString()},
        {"one without a name", {nameless}, std::nullopt, QStringLiteral("4")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShiftScreen::initialPoint(accessiblePoints(c.points), c.selected), c.start) << c.name;
}

TEST(ShiftScreenRules, AccessiblePoints)
{
    // The text "0" denies access just as false does. The entry without an id still passes the
    // filter and yields an empty id text.
    const QList<QJsonObject> points{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}, {"can_access", false}},
                                    QJsonObject{{"id", 3}, {"can_access", true}}, QJsonObject{{"id", 4}, {"can_access", "0"}},
                                    QJsonObject{{"name", "без номера"}}};
    QStringList ids;
    for (const QJsonObject &p : accessiblePoints(points))
        ids << pointIdText(p);
    EXPECT_EQ(ids, (QStringList{"1", "3", ""}));
}

} // namespace dorlemix::test

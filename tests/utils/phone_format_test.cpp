#include "utils/phone_format.h"

#include <QJsonValue>
#include <gtest/gtest.h>

using namespace dorlemix;

static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(PhoneFormat, NormalizeAndDisplay)
{
    struct Case {
        const char *input;
        const char *normalized;
        const char *display;
    };
    const Case cases[] = {
        {"+7 (999) 111-22-33", "79991112233", "7 999 111 22 33"},
        {"8 999 111 22 33", "79991112233", "7 999 111 22 33"},
        {"89991112233", "79991112233", "7 999 111 22 33"},
        {"9991112233", "79991112233", "7 999 111 22 33"},
        // Ten digits that already begin with 7 are left alone.
        {"7999111223", "7999111223", "7 999 111 22 3"},
        {"99991112233", "99991112233", "9 999 111 22 33"},
        {"123", "123", "1 23"},
        {"12345", "12345", "1 234 5"},
        {"abc", "", ""},
        {"", "", ""},
        {"+-", "", ""},
        // The 8-to-7 rewrite applies to exactly eleven digits; longer input
        // is only cut.
        {"799911122334", "79991112233", "7 999 111 22 33"},
        {"899911122334", "89991112233", "8 999 111 22 33"},
        // Only ASCII digits count.
        {"٣٣ 12", "12", "1 2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PhoneFormat::normalize(q(c.input)), q(c.normalized)) << c.input;
        EXPECT_EQ(PhoneFormat::formatDisplay(q(c.input)), q(c.display)) << c.input;
    }
}

TEST(PhoneFormat, DisplayOfAnyValue)
{
    EXPECT_EQ(formatPhoneDisplay(QJsonValue()), QString());
    EXPECT_EQ(formatPhoneDisplay(QJsonValue(QJsonValue::Undefined)), QString());
    EXPECT_EQ(formatPhoneDisplay(QJsonValue(QString())), QString());
    EXPECT_EQ(formatPhoneDisplay(QJsonValue(q("   "))), QString());
    EXPECT_EQ(formatPhoneDisplay(QJsonValue(q(" 8 999 111 22 33 "))), q("7 999 111 22 33"));
    EXPECT_EQ(formatPhoneDisplay(QJsonValue(79991112233.0)), q("7 999 111 22 33"));
}

TEST(PhoneFormat, LastTenAndMatching)
{
    EXPECT_EQ(PhoneFormat::last10(q("8 (999) 111-22-33")), q("9991112233"));
    EXPECT_EQ(PhoneFormat::last10(q("12-34")), q("1234"));
    EXPECT_TRUE(PhoneFormat::phonesMatch(q("8 999 111 22 33"), q("+7 999 111 22 33")));
    EXPECT_FALSE(PhoneFormat::phonesMatch(q("999111223"), q("999111223")));
    EXPECT_FALSE(PhoneFormat::phonesMatch(q("89991112233"), q("89991112234")));
}

namespace {

using Edit = RuPhoneInputFormatter::EditValue;

// Types the digits one by one into a masked field, the caret at the end,
// and records what the field shows after each keystroke.
QStringList typeDigits(const QString &digits)
{
    Edit shown;
    QStringList seen;
    for (const QChar d : digits) {
        const Edit typed{shown.text + d, static_cast<int>(shown.text.size()) + 1};
        shown = RuPhoneInputFormatter::format(shown, typed);
        EXPECT_EQ(shown.caret, shown.text.size());
        seen.append(shown.text);
    }
    return seen;
}

} // namespace

TEST(RuPhoneInputFormatter, TypingRegroupsAndKeepsCaretAtEnd)
{
    EXPECT_EQ(typeDigits(q("99911")), (QStringList{q("9"), q("9 9"), q("9 99"), q("9 991"), q("9 991 1")}));
    const QStringList tenth = typeDigits(q("9991112233"));
    EXPECT_EQ(tenth.last(), q("7 999 111 22 33"));
    // A further digit makes twelve, cut back to the same eleven.
    EXPECT_EQ(RuPhoneInputFormatter::format({}, {tenth.last() + q("4"), 16}).text, q("7 999 111 22 33"));
}

TEST(RuPhoneInputFormatter, NumberTypedWithLeadingEightStaysThatNumber)
{
    // Ten digits beginning with 8 are an eleven-digit number still being
    // typed: prefixing 7 at this point would give 7 899 911 12 23, a different
    // number the eleventh digit could no longer repair.
    const QStringList seen = typeDigits(q("89991112233"));
    EXPECT_EQ(seen.at(9), q("8 999 111 22 3"));
    EXPECT_EQ(seen.at(10), q("7 999 111 22 33"));

    // Pasting the whole number at once.
    const Edit pasted = RuPhoneInputFormatter::format({}, {q("89991112233"), 11});
    EXPECT_EQ(pasted, (Edit{q("7 999 111 22 33"), 15}));
    // Ten digits beginning with another digit still gain the leading 7.
    EXPECT_EQ(RuPhoneInputFormatter::format({}, {q("9991112233"), 10}).text, q("7 999 111 22 33"));
}

TEST(RuPhoneInputFormatter, DeletingAndMovingTheCaret)
{
    const Edit shown{q("7 999 111 22 33"), 15};
    // Deleting the blank after the first group leaves the digits as they were.
    EXPECT_EQ(RuPhoneInputFormatter::format(shown, {q("7999 111 22 33"), 1}), shown);
    // Deleting the only digit empties the field.
    EXPECT_EQ(RuPhoneInputFormatter::format({q("7"), 1}, {QString(), 0}), (Edit{QString(), 0}));
    // Typing with the caret in the middle: the caret jumps to the end.
    const Edit middle = RuPhoneInputFormatter::format({q("9 99"), 2}, {q("9 599"), 3});
    EXPECT_EQ(middle, (Edit{q("9 599"), 5}));
    // Letters typed into the field are dropped.
    EXPECT_EQ(RuPhoneInputFormatter::format({q("9 99"), 4}, {q("9 99a"), 5}), (Edit{q("9 99"), 4}));
}

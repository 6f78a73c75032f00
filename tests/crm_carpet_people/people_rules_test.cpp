/*
 * Checks the plain functions behind the salary, counterparty and employee views: formatting,
 * totals, filters, copies of entries and the contents of cards. No window or server is involved.
 * The tests mainly walk a table of inputs and expected results, and a failure message names the
 * case or prints its value. Where a rule depends on the current day, a fixed date is passed in, so
 * the results are the same on any day.
 */
#include "core/json_values.h"
#include "screens/crm_carpet/counterparties_tab.h"
#include "screens/crm_carpet/employees_tab.h"
#include "screens/crm_carpet/salary_rules.h"

#include "support/ui_helpers.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// Ids are compared as text because a row may carry them as a number or a string; the order of the
// rows is kept, so the tests check it too.
QStringList idsOf(const QList<QJsonObject> &rows)
{
    QStringList ids;
    for (const QJsonObject &row : rows)
        ids.append(textForm(row.value("id")));
    return ids;
}

} // namespace

TEST(SalaryFormats, DisplayDates)
{
    struct Case {
        QJsonValue value;
        QString shown;
    };
    // Three pieces between hyphens are turned round and joined with points. Four pieces, or none,
    // leave the text as it is, and an empty, null or missing value shows a dash.
    const QList<Case> cases = {
        {"2025-03-07", "07.03.2025"},
        {"2025-3-7", "7.3.2025"},        // pieces are not padded again
        {"07.03.2025", "07.03.2025"},    // no hyphens: unchanged
        {"2025-03-07-01", "2025-03-07-01"},
        {"", "—"},
        {QJsonValue(), "—"},
        {QJsonValue(QJsonValue::Undefined), "—"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fmtDisplayDate(c.value), c.shown) << textForm(c.value).toStdString();
    EXPECT_EQ(fmtDate(QDate(2025, 3, 7)), "2025-03-07");
    // The year is not padded to four digits, while month and day are always written with two here.
    EXPECT_EQ(fmtDate(QDate(987, 11, 20)), "987-11-20");
    EXPECT_EQ(fmtButtonDate(QDate(2025, 3, 7)), "07.03.2025");
}

TEST(SalaryFormats, Numbers)
{
    struct Case {
        QJsonValue value;
        int decimals;
        QString shown;
    };
    // Rounding comes before grouping: 999.999 with two decimals becomes 1000.00 and only then "1
    // 000.00". A value that rounds to zero loses its sign, so -0.4 shows "0". Text that is not a
    // number shows a dash, but a real zero shows as a number.
    const QList<Case> cases = {
        {1200.5, 2, "1 200.50"},
        {-1000000, 0, "-1 000 000"},
        {1500.5, 0, "1 501"},   // whole roubles: halves away from zero
        {-300.5, 0, "-301"},
        {2.5, 0, "3"},
        {1500.4, 0, "1 500"},
        {-0.4, 0, "0"},
        {0, 2, "0.00"},
        {999.999, 2, "1 000.00"},
        {123456789.125, 2, "123 456 789.13"},
        {18.5, 2, "18.50"},
        {"12.5", 2, "12.50"},   // a number sent as text
        {"много", 2, "—"},
        {QJsonValue(), 2, "—"},
        {QJsonValue(QJsonValue::Undefined), 0, "—"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fmtNum(c.value, c.decimals), c.shown) << textForm(c.value).toStdString() << " / " << c.decimals;
}

TEST(SalaryFormats, StaffLabels)
{
    struct Case {
        QJsonObject staff;
        QString label;
    };
    // The name is trimmed, the login takes over when it is empty, and a blank role is left out.
    // The dash appears only when the whole label would be empty, so a role alone gives a label
    // starting with a blank.
    const QList<Case> cases = {
        {{{"name", " Иванов "}, {"role_name", "Водитель"}, {"active", 0}}, "Иванов (Водитель) (неактивен)"},
        {{{"name", "Иванов"}, {"active", "0"}}, "Иванов (неактивен)"},
        {{{"name", ""}, {"login", " ivanov "}, {"role_name", " "}}, "ivanov"},
        {{{"name", "Петров"}, {"active", 1}}, "Петров"},
        {{{"name", "Петров"}, {"active", false}}, "Петров"},   // only the text "0" is inactive here
        {{{"role_name", "Мойщик"}}, " (Мойщик)"},
        {{}, "—"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(staffLabel(c.staff), c.label);
}

TEST(SalaryRules, TotalsCountOnlyApprovedEntries)
{
    // Accrued is 1500 + 0, and expenses are 300 with the minus sign dropped. The 700 is left out
    // as "new", and so is the -50 because it has no status.
    const QList<QJsonObject> rows = {
        {{"amount", 1500}, {"status", "approved"}},
        {{"amount", -300}, {"status", "approved"}},
        {{"amount", 0}, {"status", "approved"}},
        {{"amount", 700}, {"status", "new"}},
        {{"amount", -50}},  // no status reads "new"
        {{"status", "approved"}},  // no amount reads 0
    };
    const SalaryTotals totals = salaryTotals(rows);
    EXPECT_EQ(fmtNum(totals.accrued) + " ₽", "1 500.00 ₽");
    EXPECT_EQ(fmtNum(totals.expenses) + " ₽", "300.00 ₽");
}

TEST(SalaryRules, PeriodFilterOfCachedRows)
{
    // Both ends of the period count: the 1st and the 31st of March pass, while 28 February and 1
    // April do not. Rows 4 and 5 have no date and fall in no period.
    const QList<QJsonObject> rows = {
        {{"id", 1}, {"date", "2025-03-01"}, {"staff_id", 7}},
        {{"id", 2}, {"date", "2025-03-31"}, {"staff_id", "8"}},
        {{"id", 3}, {"date", "2025-04-01"}, {"staff_id", 7}},
        {{"id", 4}, {"staff_id", 7}},
        {{"id", 5}, {"date", ""}, {"staff_id", 7}},
        {{"id", 6}, {"date", "2025-02-28"}, {"staff_id", 7}},
    };
    EXPECT_EQ(idsOf(filterByPeriod(rows, QDate(2025, 3, 1), QDate(2025, 3, 31), std::nullopt)), (QStringList{"1", "2"}));
    // The wanted id is text and row 1 holds the number 7, so the two must be compared in text
    // form.
    EXPECT_EQ(idsOf(filterByPeriod(rows, QDate(2025, 3, 1), QDate(2025, 3, 31), QString("7"))), QStringList{"1"});
    // An empty id means the same as none: no filter by staff member.
    EXPECT_EQ(idsOf(filterByPeriod(rows, QDate(2025, 3, 1), QDate(2025, 3, 31), QString())), (QStringList{"1", "2"}));
    // A start after the end is taken as it is: nothing passes.
    EXPECT_TRUE(filterByPeriod(rows, QDate(2025, 4, 1), QDate(2025, 3, 1), std::nullopt).isEmpty());
}

TEST(SalaryRules, StaffIdAskedOfTheServer)
{
    // The order matters, since the first matching label wins. "Иван Петров" stands before "Иван"
    // so that an exact match can be told from a partial one.
    const QList<QJsonObject> staff = {
        {{"id", 21}, {"name", "Иван Петров"}, {"role_name", "Водитель"}},
        {{"id", 22}, {"name", "Иван"}},
        {{"id", 23}, {"name", "Мария"}, {"active", 0}},
        {{"name", "Без номера"}},
    };
    struct Case {
        const char *name;
        std::optional<QString> picked;
        QString typed;
        QString asked;
    };
    // The exact label is tried before a partial one: "иван" is also part of the first label, yet
    // it gives 22, the member whose whole label it is. "ива" equals no label, so the first one
    // containing it gives 21. A match without an id gives an empty string, just like no match.
    const QList<Case> cases = {
        {"a pick wins over the text", QString("23"), "иван", "23"},
        {"an empty pick reads the text", QString(), "ИВАН", "22"},
        {"the exact label, case ignored", std::nullopt, "  иван  ", "22"},
        {"the first label containing it", std::nullopt, "петров", "21"},
        {"the first of several containing it", std::nullopt, "ива", "21"},
        {"the label's status part counts", std::nullopt, "мария (неактивен)", "23"},
        {"a member without an id", std::nullopt, "без номера", ""},
        {"nobody", std::nullopt, "сидоров", ""},
        {"no text", std::nullopt, "   ", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolveStaffFilterId(c.picked, c.typed, staff), c.asked) << c.name;
}

TEST(SalaryRules, CopiesAndAmounts)
{
    const QDate today(2026, 2, 3);
    const QJsonObject expense{{"id", 9},      {"staff_id", 21},   {"entry_type", "expense"}, {"amount", -300},
                              {"sqm", 12.5},  {"comment", "Аванс"}, {"date", "2026-01-15"}, {"status", "approved"}};
    // The copy leaves out the id and the status, keeps the row's own date and turns -300 into
    // 300.0; the type alone now says it is an expense.
    EXPECT_EQ(copyPayload(expense, today),
              (QJsonObject{{"staff_id", 21}, {"entry_type", "expense"}, {"amount", 300.0}, {"sqm", 12.5},
                           {"comment", "Аванс"}, {"date", "2026-01-15"}}));
    // Missing fields get defaults: a bonus, amount 0, an empty comment and today's date. A missing
    // sqm adds no key, and the staff id keeps its form, text here and a number above.
    EXPECT_EQ(copyPayload(QJsonObject{{"staff_id", "5"}}, today),
              (QJsonObject{{"staff_id", "5"}, {"entry_type", "bonus"}, {"amount", 0.0}, {"comment", ""},
                           {"date", "2026-02-03"}}));

    struct Edit {
        QJsonValue amount;
        QString shown;
    };
    // The edit text has no sign and no grouping, and it keeps at least one decimal: -300 becomes
    // "300.0" and a missing amount "0.0".
    for (const Edit &e : QList<Edit>{{-300, "300.0"}, {1500.5, "1500.5"}, {QJsonValue(), "0.0"}, {1000000, "1000000.0"},
                                     {0.1, "0.1"}})
        EXPECT_EQ(amountEditText(e.amount), e.shown) << textForm(e.amount).toStdString();
}

TEST(CounterpartySearch, MatchesTextAndNumbers)
{
    // The second row's phone is a JSON number, so the search must read it as digits without an
    // exponent or a decimal part.
    const QList<QJsonObject> rows = {
        {{"id", 1}, {"name", "Морозова Анна"}, {"phone", "89161112233"}, {"city", "Москва"}, {"street", "ул. Лесная, 5"},
         {"district", "Северный"}},
        {{"id", 2}, {"name", "Григорьев Павел"}, {"phone", 79037778899.0}, {"phone2", "74957001020"}, {"city", "Тверь"},
         {"street", "Варшавское ш., 88"}},
        {{"id", 3}, {"phone", "79260000000"}},
    };
    struct Case {
        const char *name;
        QString query;
        QStringList ids;
    };
    // "+7 (916) 111-22-33" reduces to 79161112233, which agrees with the stored 89161112233 in all
    // but the first digit. With fewer than ten digits the query is matched as typed: "9161112" is
    // part of the stored number, "916 111" is not because of the blank. The second number is
    // matched only as typed text.
    const QList<Case> cases = {
        {"empty: everyone", "  ", {"1", "2", "3"}},
        {"capitals like lower case", "МОРОЗОВА", {"1"}},
        {"a street", "лесная", {"1"}},
        {"city and street side by side", "москва ул. лесная", {"1"}},
        {"district after the street", "лесная, 5 северный", {"1"}},
        {"formatted +7 against a stored 8", "+7 (916) 111-22-33", {"1"}},
        {"a stored number as a number", "+7 903 777-88-99", {"2"}},
        {"the second number only as text", "74957001020", {"2"}},
        {"the second number formatted is not matched", "+7 495 700-10-20", {}},
        {"under ten digits with a blank", "916 111", {}},
        {"under ten digits as typed", "9161112", {"1"}},
        {"nobody", "сидоров", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idsOf(filterCounterparties(rows, c.query)), c.ids) << c.name;
}

TEST(CounterpartyCards, WhatACardShows)
{
    // The badge is the first letter in upper case while the title stays as written. The blank
    // district is dropped from the address, so no stray comma is left, and the leading 8 of the
    // phone is shown as 7.
    const CounterpartyCard full = CounterpartyCard::of(
        {{"name", "морозова Анна"}, {"phone", "89161112233"}, {"city", "Москва"}, {"district", " "}, {"street", "ул. Лесная"}});
    EXPECT_EQ(full.badge, "М");
    EXPECT_EQ(full.title, "морозова Анна");
    EXPECT_EQ(full.phone, "7 916 111 22 33");
    EXPECT_EQ(full.phone2, "");
    EXPECT_EQ(full.address, "Москва, ул. Лесная");
    const CounterpartyCard nameless = CounterpartyCard::of({{"phone2", "79037778899"}});
    EXPECT_EQ(nameless.badge, "?");
    EXPECT_EQ(nameless.title, "—");
    EXPECT_EQ(nameless.phone, "");
    EXPECT_EQ(nameless.phone2, "7 903 777 88 99");
    EXPECT_EQ(nameless.address, "");
}

TEST(EmployeeActivity, OnlyZeroIsInactive)
{
    struct Case {
        QJsonValue active;
        bool isActive;
    };
    // Zero counts as inactive as 0, 0.0 or "0". The boolean false, an empty text, null and a
    // missing value count as active.
    const QList<Case> cases = {
        {0, false}, {"0", false}, {1, true}, {"1", true}, {true, true}, {false, true},
        {"yes", true}, {"", true}, {QJsonValue(), true}, {QJsonValue(QJsonValue::Undefined), true}, {0.0, false},
    };
    for (const Case &c : cases) {
        QJsonObject row{{"login", "ivanov"}};
        // An undefined value stands for a row without the key, so nothing is inserted for it.
        if (!c.active.isUndefined())
            row.insert("active", c.active);
        EXPECT_EQ(isEmployeeActive(row), c.isActive) << textForm(c.active).toStdString();
        // The card must agree with the function for every value in the table.
        EXPECT_EQ(StaffCard::of(row).inactive, !c.isActive);
    }
    EXPECT_EQ(StaffCard::of({}).login, "—");
}

/*
 * Checks how operations on staff accounts and salary entries change the cached crm_carpet lists
 * while they wait to be sent. Each test seeds a snapshot with the two roles below, applies one or
 * more operations to it, and reads the lists back to compare whole rows or chosen fields. The
 * payloads mix numbers and text on purpose, because ids, amounts and measures arrive in both forms
 * and have to match or be stored the same way. Duplicate ids are seeded too, since some operations
 * change all rows of an id and one rewrites just the first.
 */
#include "services/crm_offline_cache_fixture.h"

#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The ids are text here, while payloads below send role_id as 3 or "4", so a lookup has to compare
// the two forms as equal.
const QJsonArray Roles = rows({row("3", {{"name", "Водитель"}, {"slug", "driver"}}),
                               row("4", {{"name", "Помощник"}, {"slug", "partner"}})});

class StaffApplierTest : public CrmOfflineCacheTest {
protected:
    // Puts the roles in beside the staff, because staff_save takes role_name and role_slug from
    // that list. Without a second argument salary_entries is an empty list, not an absent one.
    void seedCarpet(const QJsonArray &staff, const QJsonArray &salaries = {})
    {
        seed({{"crm_carpet", QJsonObject{{"roles", Roles}, {"staff", staff}, {"salary_entries", salaries}}}});
    }

    // The id becomes part of a new row's local id and is stored as a salary entry's outbox_id.
    // Tests that check either one pass an id of their own.
    QJsonObject carpetOp(const char *type, const QJsonValue &payload, const QString &id = "3003") const
    {
        return op("crm_carpet", type, payload, id);
    }

    // Reads the snapshot again on each call, so a list that a test must compare with a later state
    // has to be copied before apply().
    QJsonArray staff() const { return list("crm_carpet", "staff"); }
    QJsonArray salaries() const { return list("crm_carpet", "salary_entries"); }
};

// ---------------------------------------------------------------------------
// staff_save

TEST_F(StaffApplierTest, NewAccountIsAppendedWithItsRoleAndNoPassword)
{
    // One account is already there, so the test can tell that a new one goes to the end, at index
    // 1. New salary entries go to the front instead.
    seedCarpet(rows({row("1", {{"login", "first"}})}));

    // An empty staff_id means a new account. The last argument is the operation's id, from which
    // the row gets "local:1700000000000003".
    apply(carpetOp("staff_save",
                   QJsonObject{{"staff_id", ""}, {"login", "op1"}, {"name", "Олег"}, {"role_id", 3}, {"password", "s3cret-пароль"}},
                   "1700000000000003"));

    ASSERT_EQ(staff().size(), 2);
    // The whole row is compared as text, so an extra key such as a password, or role_id left as
    // the number 3, fails the test. The payload has no active flag, and the new row gets 1.
    const QJsonObject expected{
        {"id", "local:1700000000000003"},
        {"login", "op1"},
        {"name", "Олег"},
        {"active", 1},
        {"role_id", "3"},
        {"role_name", "Водитель"},
        {"role_slug", "driver"},
        {"pending_offline", true},
    };
    EXPECT_EQ(text(staff().at(1)), text(expected));
    // Searches the entire snapshot and not just the row, so a password copied to some other place
    // is found as well.
    EXPECT_FALSE(QJsonDocument(snapshot()).toJson().contains("s3cret"));
}

TEST_F(StaffApplierTest, EditChangesEveryRowOfTheIdAndKeepsTheRest)
{
    // Two rows share id 12 around an unrelated one. They differ in active, and the last still
    // holds a password, so the test shows what an edit overwrites, keeps and removes.
    seedCarpet(rows({row("12", {{"login", "old"}, {"name", "Старое"}, {"active", 0}, {"phone", "1"}}),
                     row("13", {{"login", "other"}}),
                     row("12", {{"login", "dup"}, {"active", 1}, {"password", "leftover"}})}));

    apply(carpetOp("staff_save",
                   QJsonObject{{"staff_id", 12}, {"login", "new"}, {"name", "Новое"}, {"role_id", "4"}, {"password", "s3cret"}}));

    const QJsonArray after = staff();
    ASSERT_EQ(after.size(), 3);
    for (int i : {0, 2}) {
        const QJsonObject r = after.at(i).toObject();
        EXPECT_EQ(r.value("login").toString(), "new");
        EXPECT_EQ(r.value("name").toString(), "Новое");
        EXPECT_EQ(r.value("role_id").toString(), "4");
        EXPECT_EQ(r.value("role_name").toString(), "Помощник");
        EXPECT_EQ(r.value("role_slug").toString(), "partner");
        EXPECT_TRUE(r.value("pending_offline").toBool());
        // Row 2 had this key before the edit. Skipping the payload's password is therefore not
        // enough: the edit also has to drop the stored one.
        EXPECT_FALSE(r.contains("password"));
    }
    // The payload gives no active flag, so each row keeps its own, 0 in the first and 1 in the
    // last. The phone, which the payload also lacks, stays too.
    EXPECT_EQ(after.at(0).toObject().value("active"), QJsonValue(0));
    EXPECT_EQ(after.at(0).toObject().value("phone").toString(), "1");
    EXPECT_EQ(after.at(2).toObject().value("active"), QJsonValue(1));
    // The row between the two is compared whole, which also shows that it got no pending mark.
    EXPECT_EQ(after.at(1), QJsonValue(row("13", {{"login", "other"}})));
    EXPECT_FALSE(QJsonDocument(snapshot()).toJson().contains("s3cret"));
}

TEST_F(StaffApplierTest, UnknownRoleGivesEmptyNamesAndUnknownStaffAddsNothing)
{
    seedCarpet(rows({row("12")}));

    // An absent staff_id counts as a new account, just like an empty one. Role 99 is in neither of
    // the seeded rows, and the account is saved all the same.
    apply(carpetOp("staff_save", QJsonObject{{"login", "op2"}, {"role_id", "99"}}));
    // A staff_id that is given but not found is neither edited nor appended. The list ends with
    // two rows: 12 and op2.
    apply(carpetOp("staff_save", QJsonObject{{"staff_id", "77"}, {"login", "ghost"}}));

    ASSERT_EQ(staff().size(), 2);
    const QJsonObject added = staff().at(1).toObject();
    EXPECT_EQ(added.value("login").toString(), "op2");
    EXPECT_EQ(added.value("role_name").toString(), "");
    EXPECT_EQ(added.value("role_slug").toString(), "");
    EXPECT_EQ(staff().at(0), QJsonValue(row("12")));
}

// ---------------------------------------------------------------------------
// salary_save_entry

struct AmountCase {
    // Used as the suffix of the test's name, so it must be unique within the table and hold just
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // An Undefined value here or in amount means that the key is left out of the payload, which is
    // not the same as sending null.
    QJsonValue entryType;
    QJsonValue amount;
    const char *storedType;
    const char *label;
    double expected;
};

// Joins the staff fixture with GoogleTest's parameter interface, so that the TEST_P body can use
// both seedCarpet() and GetParam().
class SalaryAmountTest : public StaffApplierTest, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(SalaryAmountTest, SignFollowsTheEntryType)
{
    const auto c = GetParam();
    seedCarpet({});

    // No staff row is seeded, so this also shows that an entry for an unknown staff member is
    // still stored.
    QJsonObject payload{{"staff_id", "3"}};
    if (!c.entryType.isUndefined())
        payload.insert("entry_type", c.entryType);
    if (!c.amount.isUndefined())
        payload.insert("amount", c.amount);
    apply(carpetOp("salary_save_entry", payload));

    const QJsonObject entry = salaries().first().toObject();
    EXPECT_EQ(entry.value("entry_type").toString(), QString::fromUtf8(c.storedType));
    EXPECT_EQ(entry.value("entry_type_label").toString(), QString::fromUtf8(c.label));
    EXPECT_DOUBLE_EQ(entry.value("amount").toDouble(), c.expected);
    // Negating an amount of 0 for a penalty could give a negative zero. That compares equal to 0
    // in the check above, so it is looked for in the text.
    EXPECT_FALSE(text(entry).contains("-0,")) << text(entry).constData();
}

// The type decides the sign, whatever sign was sent: a penalty of "1 50,5" loses its blank, reads
// as 150.5 and is stored as -150.5, while a bonus of -200 becomes 200. A type without a rule of
// its own keeps the sign it was given, so "-25" stays -25. Unreadable or absent amounts become 0.
INSTANTIATE_TEST_SUITE_P(
    Entries, SalaryAmountTest,
    ::testing::Values(AmountCase{"penalty_text_with_blank_and_comma", "penalty", "1 50,5", "penalty", "Штраф", -150.5},
                      AmountCase{"bonus_negative", "bonus", -200, "bonus", "Бонус", 200},
                      AmountCase{"no_type_is_bonus", QJsonValue(QJsonValue::Undefined), "300", "bonus", "Бонус", 300},
                      AmountCase{"expense", "expense", 40, "expense", "Расход", -40},
                      AmountCase{"other_type", "advance", "-25", "advance", "Запись", -25},
                      AmountCase{"unreadable", "penalty", "сто", "penalty", "Штраф", 0},
                      AmountCase{"absent", "penalty", QJsonValue(QJsonValue::Undefined), "penalty", "Штраф", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StaffApplierTest, NewSalaryEntryGoesFirstWithStaffNamesAndTodaysDate)
{
    // The seeded e1 shows the order: the new entry has to stand before it.
    seedCarpet(rows({row("3", {{"name", "Иван"}, {"login", "ivan"}})}), rows({row("e1")}));

    apply(carpetOp("salary_save_entry",
                   QJsonObject{{"staff_id", 3}, {"amount", 500}, {"sqm", "12,5"}, {"rate_per_sqm", 40}, {"comment", "за субботу"}},
                   "1700000000000004"));

    EXPECT_EQ(ids("crm_carpet", "salary_entries"), (QStringList{"local:1700000000000004", "e1"}));
    // The payload has neither a type nor a date, so the entry becomes a bonus dated with the first
    // ten characters of now(). The names come from staff row "3", found by the number 3, and
    // "12,5" is stored as the number 12.5.
    const QJsonObject expected{
        {"id", "local:1700000000000004"},
        {"date", now().left(10)},
        {"staff_id", "3"},
        {"emp_name", "Иван"},
        {"emp_login", "ivan"},
        {"entry_type", "bonus"},
        {"entry_type_label", "Бонус"},
        {"amount", 500},
        {"sqm", 12.5},
        {"rate_per_sqm", 40},
        {"comment", "за субботу"},
        {"status", "new"},
        {"status_label", "новый"},
        {"pending_offline", true},
        {"outbox_id", "1700000000000004"},
    };
    EXPECT_EQ(text(salaries().first()), text(expected));
}

struct MeasureCase {
    const char *name;
    // Undefined leaves both measures out of the payload, while Null sends them as null. Both must
    // end as a stored null.
    QJsonValue given;
    QJsonValue stored;
};

class SalaryMeasureTest : public StaffApplierTest, public ::testing::WithParamInterface<MeasureCase> {};

TEST_P(SalaryMeasureTest, ReadsADecimalCommaAndStoresNoneForNothing)
{
    const auto c = GetParam();
    seedCarpet({});

    QJsonObject payload{{"amount", 1}};
    if (!c.given.isUndefined()) {
        // Both fields get the same value, because they must follow the same reading rules.
        payload.insert("sqm", c.given);
        payload.insert("rate_per_sqm", c.given);
    }
    apply(carpetOp("salary_save_entry", payload));

    const QJsonObject entry = salaries().first().toObject();
    // A measure that was not given is kept as a key with null, not left out of the row.
    ASSERT_TRUE(entry.contains("sqm"));
    EXPECT_EQ(entry.value("sqm"), c.stored);
    EXPECT_EQ(entry.value("rate_per_sqm"), c.stored);
}

// Unlike an amount, a measure that can't be read becomes null and not 0, so "abc" ends the same
// way as an empty text.
INSTANTIATE_TEST_SUITE_P(Values, SalaryMeasureTest,
                         ::testing::Values(MeasureCase{"comma", "12,5", 12.5}, MeasureCase{"point", "7.25", 7.25},
                                           MeasureCase{"number", 3, 3},
                                           MeasureCase{"absent", QJsonValue(QJsonValue::Undefined), QJsonValue::Null},
                                           MeasureCase{"null", QJsonValue::Null, QJsonValue::Null},
                                           MeasureCase{"empty", "", QJsonValue::Null},
                                           MeasureCase{"unreadable", "abc", QJsonValue::Null}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StaffApplierTest, SavingAnApprovedEntryRewritesItAsNew)
{
    // The first e1 row carries an approval, an older outbox_id and date, and a key that no payload
    // sends. The second shares its id to show how far the rewrite reaches.
    seedCarpet({}, rows({row("e0"),
                         row("e1", {{"status", "approved"}, {"status_label", "проведено"}, {"outbox_id", "1"},
                                    {"server_only", "x"}, {"date", "2025-03-01"}}),
                         row("e1", {{"status", "approved"}})}));

    apply(carpetOp("salary_save_entry",
                   QJsonObject{{"id", "e1"}, {"entry_type", "penalty"}, {"amount", 100}, {"date", "2025-03-14"}}, "3004"));

    const QJsonArray after = salaries();
    ASSERT_EQ(after.size(), 3);
    const QJsonObject e1 = after.at(1).toObject();
    EXPECT_EQ(e1.value("status").toString(), "new");
    EXPECT_EQ(e1.value("status_label").toString(), "новый");
    EXPECT_EQ(e1.value("outbox_id").toString(), "3004");
    EXPECT_EQ(e1.value("date").toString(), "2025-03-14");
    EXPECT_DOUBLE_EQ(e1.value("amount").toDouble(), -100);
    // The entry is written over the stored row, not put in its place, so a key the payload doesn't
    // know survives.
    EXPECT_EQ(e1.value("server_only").toString(), "x");
    // Only the first row of the id is rewritten.
    EXPECT_EQ(after.at(2).toObject().value("status").toString(), "approved");
}

// ---------------------------------------------------------------------------
// salary_update_status and salary_delete_entry

struct StatusCase {
    // Undefined means that the operation names no status, which is then stored as "new".
    QJsonValue status;
    const char *stored;
    const char *label;
};

class SalaryStatusTest : public StaffApplierTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SalaryStatusTest, LabelsTheStatus)
{
    const auto c = GetParam();
    // The id stands on two rows with another between them. Here both are updated, unlike
    // salary_save_entry, which rewrites the first.
    seedCarpet({}, rows({row("e1", {{"status", "new"}}), row("e2"), row("e1")}));

    QJsonObject payload{{"id", "e1"}};
    if (!c.status.isUndefined())
        payload.insert("status", c.status);
    apply(carpetOp("salary_update_status", payload));

    for (int i : {0, 2}) {
        const QJsonObject r = salaries().at(i).toObject();
        EXPECT_EQ(r.value("status").toString(), QString::fromUtf8(c.stored));
        EXPECT_EQ(r.value("status_label").toString(), QString::fromUtf8(c.label));
        EXPECT_TRUE(r.value("pending_offline").toBool());
        // A status change adds the pending mark but no time of change.
        EXPECT_FALSE(r.contains("updated_at"));
    }
    EXPECT_EQ(salaries().at(1), QJsonValue(row("e2")));
}

// A status is stored as sent even when it has no label of its own: "paid" stays "paid" and is
// labelled like "new".
INSTANTIATE_TEST_SUITE_P(Statuses, SalaryStatusTest,
                         ::testing::Values(StatusCase{"approved", "approved", "проведено"},
                                           StatusCase{"new", "new", "новый"},
                                           StatusCase{"paid", "paid", "новый"},
                                           StatusCase{QJsonValue(QJsonValue::Undefined), "new", "новый"}));

TEST_F(StaffApplierTest, StatusOrDeleteWithoutAMatchingIdChangesNothing)
{
    // The second row has no id. An operation without an id must not match it, although both would
    // read as empty text.
    seedCarpet({}, rows({row("e1", {{"status", "new"}}), QJsonObject{{"amount", 5}}}));
    const QJsonArray before = salaries();

    apply(carpetOp("salary_update_status", QJsonObject{{"id", "e9"}, {"status", "approved"}}));
    apply(carpetOp("salary_update_status", QJsonObject{{"status", "approved"}}));
    apply(carpetOp("salary_delete_entry", QJsonObject{{"id", "e9"}}));
    apply(carpetOp("salary_delete_entry", QJsonObject{}));

    EXPECT_EQ(salaries(), before);
}

TEST_F(StaffApplierTest, DeleteRemovesEveryRowOfTheIdAndKeepsRowsWithoutOne)
{
    seedCarpet({}, rows({row("e1"), QJsonObject{{"amount", 5}}, row("e2"), row("e1")}));

    apply(carpetOp("salary_delete_entry", QJsonObject{{"id", "e1"}}));

    // Both e1 rows are gone, and what remains keeps its order, including the row without an id.
    EXPECT_EQ(salaries(), (QJsonArray{QJsonObject{{"amount", 5}}, row("e2")}));
}

} // namespace

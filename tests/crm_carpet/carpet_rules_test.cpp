/*
 * Checks the rules behind the carpet screens by calling them directly: which staff are active and
 * who drives, how a phone finds a known client, what an order card shows, and how the tab titles
 * count. The first three groups pass in JSON rows and need no window, database or platform. The
 * title tests use the shared fixture because titles are computed from a stored snapshot. Many
 * cases turn on JSON types, since the same value may arrive as a number, a text or not at all.
 */
#include "crm_carpet/carpet_fixture.h"

#include "screens/crm_carpet/order_cards.h"
#include "screens/crm_carpet/staff_rules.h"

using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// Two entries are uneven on purpose: the second has an empty slug, and the third holds its id as
// text while staff rows refer to it by number.
const QList<QJsonObject> Roles = {
    QJsonObject{{"id", 1}, {"name", "Водитель"}, {"slug", "driver"}},
    QJsonObject{{"id", 2}, {"name", "Помощник"}, {"slug", ""}},
    QJsonObject{{"id", "3"}, {"name", "Мойщик"}, {"slug", "washer"}},
};

} // namespace

// Active means the number 1 or exactly the text "1". Other values that look like yes, such as
// true, "yes", "1.0" or 2, count as inactive, and so does a missing field.
TEST(CarpetStaffRules, OnlyTheWholeNumberOneIsActive)
{
    struct Case {
        QJsonValue active;
        bool expected;
    };
    const QList<Case> cases = {
        {1, true},          {"1", true},
        {0, false},         {"0", false},          {QJsonValue::Undefined, false},
        {QJsonValue(), false}, {true, false},      {"true", false},
        {"1.0", false},     {"yes", false},        {2, false},
    };
    for (const Case &c : cases) {
        QJsonObject staff{{"id", 5}};
        // An undefined value means the field is left out of the row, which is a different case
        // from the null that is inserted as it stands.
        if (!c.active.isUndefined())
            staff.insert("active", c.active);
        EXPECT_EQ(isStaffActive(staff), c.expected) << textForm(c.active).toStdString();
    }
}

// The three rules build on each other: the slug is resolved from the role list and the member,
// drivers are active staff with the slug "driver", and labels take the role's name where the
// member has none.
TEST(CarpetStaffRules, RoleSlugDriversAndLabels)
{
    // A role with the right id and an empty slug is passed over for the member's own slug.
    EXPECT_EQ(roleSlug(QJsonObject{{"role_id", 2}, {"role_slug", "driver"}}, Roles), "driver");
    // When the role in the list has a slug of its own, it wins over the one stored with the
    // member.
    EXPECT_EQ(roleSlug(QJsonObject{{"role_id", 1}, {"role_slug", "partner"}}, Roles), "driver");
    EXPECT_EQ(roleSlug(QJsonObject{{"role_id", 3}}, Roles), "washer"); // id as text on one side, number on the other
    // An unknown role and no own slug give an empty text, which matches no role.
    EXPECT_EQ(roleSlug(QJsonObject{{"role_id", 9}}, Roles), "");

    // Members 1 to 4 share the driver role and differ in the active mark. Member 5 is a driver
    // through the own slug, as role 2 has none, and member 6 is active but not a driver.
    const QList<QJsonObject> staff = {
        QJsonObject{{"id", 1}, {"name", "Водитель активный"}, {"role_id", 1}, {"active", 1}},
        QJsonObject{{"id", 2}, {"name", "Водитель true"}, {"role_id", 1}, {"active", true}},
        QJsonObject{{"id", 3}, {"name", "Водитель yes"}, {"role_id", 1}, {"active", "yes"}},
        QJsonObject{{"id", 4}, {"name", "Без отметки"}, {"role_id", 1}},
        QJsonObject{{"id", 5}, {"login", "helper"}, {"role_id", 2}, {"role_slug", "driver"}, {"active", "1"}},
        QJsonObject{{"id", 6}, {"name", "Мойщица"}, {"role_id", 3}, {"active", 1}},
    };
    const auto ids = [](const QList<QJsonObject> &list) {
        QStringList out;
        for (const QJsonObject &s : list)
            out.append(textForm(s.value("id")));
        return out;
    };
    // Members 2 and 3 fail on the active mark, 4 has none, and 6 has the slug "washer".
    EXPECT_EQ(ids(drivers(staff, Roles)), (QStringList{"1", "5"}));
    EXPECT_EQ(ids(activeStaff(staff)), (QStringList{"1", "5", "6"}));

    struct Label {
        QJsonObject staff;
        QString expected;
    };
    // The name comes before the login, and the member's own role name before that of the list.
    // Without either name the label is a dash, even if a role is known, and an unknown role adds
    // no separator.
    const QList<Label> labels = {
        {QJsonObject{{"name", "Сергей"}, {"role_name", "Старший водитель"}, {"role_id", 1}}, "Сергей · Старший водитель"},
        {QJsonObject{{"name", "Сергей"}, {"role_id", 1}}, "Сергей · Водитель"},
        {QJsonObject{{"name", ""}, {"login", "volkov"}, {"role_id", 3}}, "volkov · Мойщик"},
        {QJsonObject{{"login", "volkov"}, {"role_id", 9}}, "volkov"},
        {QJsonObject{{"role_name", "Водитель"}}, "—"},
        {QJsonObject{}, "—"},
    };
    for (const Label &l : labels)
        EXPECT_EQ(staffOptionLabel(l.staff, Roles), l.expected);
}

// Stored and typed phones are reduced to their digits and compared by the last ten, so the country
// prefix and the punctuation do not matter. Counterparties are searched before orders.
TEST(CarpetBookingLookup, LocalMatchesByTheLastTenDigits)
{
    const QList<QJsonObject> counterparties = {
        QJsonObject{{"id", 31}, {"name", "Морозова Анна"}, {"phone", "8 (916) 111-22-33"}},
        QJsonObject{{"id", 32}, {"name", "Григорьев Павел"}, {"phone", "79037778899"}, {"phone2", "+7 495 700-10-20"}},
    };
    // The first order shares its number with the second counterparty's second phone, which sets up
    // the question of which source wins.
    const QList<QJsonObject> orders = {
        QJsonObject{{"id", 1}, {"customer_name", "Заказчица"}, {"phone", "74957001020"}, {"city", "Москва"}},
        QJsonObject{{"id", 2}, {"customer_name", "Лебедев Роман"}, {"phone", "7 915 333 22 11"}, {"phone2", ""},
                    {"city", "Москва"}, {"district", "Северный"}, {"street", "ул. Гагарина, 7"}},
    };
    struct Case {
        const char *typed;
        const char *expectedName; // empty: nothing found
    };
    // In the first case "8 (916) 111-22-33" and "7 916 111 22 33" both end in 9161112233, so they
    // match despite the different first digit.
    const QList<Case> cases = {
        {"7 916 111 22 33", "Морозова Анна"},     // stored with 8, brackets and hyphens
        {"+79161112233", "Морозова Анна"},
        {"7 495 700 10 20", "Григорьев Павел"},   // only the second phone matches; the counterparty beats the order
        {"9153332211", "Лебедев Роман"},          // an order of the database
        {"7 999 000 00 00", ""},
        {"916 111 22 3", ""},                     // nine digits never match
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const auto found = BookingTab::findLocally(QString::fromUtf8(c.typed), counterparties, orders);
        if (QByteArray(c.expectedName).isEmpty()) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->value("name").toString(), QString::fromUtf8(c.expectedName));
    }
    // An order gives a new map of the client's fields, values as they are.
    const auto fromOrder = BookingTab::findLocally("9153332211", {}, orders);
    // The order's "customer_name" becomes "name", and its id is not carried over. The phone keeps
    // its spaces and the empty second phone stays in the map.
    ASSERT_TRUE(fromOrder);
    EXPECT_EQ(*fromOrder, (QJsonObject{{"name", "Лебедев Роман"}, {"city", "Москва"}, {"district", "Северный"},
                                       {"street", "ул. Гагарина, 7"}, {"phone", "7 915 333 22 11"}, {"phone2", ""}}));
}

// The same row can look different in the two lists: flags decide which actions and hints are
// possible, and the order's status then narrows them.
TEST(CarpetOrderCard, ContentFollowsTheRowAndTheListFlags)
{
    CardFlags active;
    active.pickupMode = true;
    active.selectable = true;
    CardFlags database;
    database.editable = true;
    database.showDetails = true;

    // A row with gaps: no display number, no customer and a city of one blank. The number falls
    // back to the sequence as "#17", and a dash stands for the name.
    const QJsonObject bare{{"id", 9}, {"seq", 17}, {"status", "measured"}, {"street", "ул. Лесная"}, {"city", " "}};
    const CardContent a = CardContent::of(bare, active);
    EXPECT_EQ(a.number, "#17");
    EXPECT_EQ(a.title, "— · #17");
    // The empty phone keeps its place as the first line, and the blank city adds no comma before
    // the street.
    EXPECT_EQ(a.lines, (QStringList{"", "ул. Лесная", ""}));
    EXPECT_TRUE(a.hints.isEmpty()) << "a measured order is no longer picked up";
    // The crew can still be changed and the order cancelled, though the tap hint for a pickup is
    // gone.
    EXPECT_EQ(a.buttons, (QList<CardAction>{CardAction::Crew, CardAction::Cancel}));

    const QJsonObject cancelled{{"id", 10},          {"display_no", "Л-029"},   {"customer_name", "Попов Игорь"},
                                {"status", "cancelled"}, {"cancel_reason", "Передумал"}, {"phone", "79167654321"},
                                {"city", "Москва"},   {"district", "Северный"}, {"street", "ул. Новая, 15"},
                                {"driver_staff_name", "Сергей Волков"}};
    const CardContent d = CardContent::of(cancelled, database);
    EXPECT_EQ(d.title, "Попов Игорь · Л-029");
    // The phone is regrouped from bare digits, the address parts are joined with commas, and the
    // driver's line is added because the row names one; the card above has no such line.
    EXPECT_EQ(d.lines, (QStringList{"7 916 765 43 21", "Москва, Северный, ул. Новая, 15", "", "Водитель: Сергей Волков"}));
    EXPECT_EQ(d.reason, "Причина: Передумал");
    EXPECT_EQ(d.hints, QStringList{"Нажмите для редактирования"});
    EXPECT_EQ(d.buttons, QList<CardAction>{CardAction::Details});

    // The same flags as for the measured order, but the status "new" still allows a pickup, so the
    // hint appears.
    const CardContent open = CardContent::of(QJsonObject{{"id", 11}, {"status", "new"}}, active);
    EXPECT_EQ(open.hints, QStringList{"Нажмите для приёмки"});
}

// Gives the title tests the fixture's service and database under a name of their own, with nothing
// added.
class CarpetTabTitles : public CarpetScreenTest {};

// The list may hold fewer rows than the server has, and then the title shows both numbers. A total
// that is missing, sent as text, not whole or not larger than the list is ignored.
TEST_F(CarpetTabTitles, DatabaseCountShowsTheTotalOnlyWhenItIsALargerInteger)
{
    struct Case {
        const char *name;
        QJsonValue total;
        const char *expected;
    };
    const QList<Case> cases = {
        {"larger integer", 120, "База данных (100/120)"},
        {"equal", 100, "База данных (100)"},
        {"missing", QJsonValue::Undefined, "База данных (100)"},
        {"sent as text", "120", "База данных (100)"},
        {"not whole", 120.5, "База данных (100)"},
        {"smaller", 80, "База данных (100)"},
    };
    // With 100 stored rows, a total of 120 gives "(100/120)", while 100 and 80 leave the plain
    // "(100)".
    QJsonArray hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(QJsonObject{{"id", 1000 + i}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject carpet{{"database_orders", hundred}, {"orders", QJsonArray{QJsonObject{{"id", 1}}}}};
        if (!c.total.isUndefined())
            carpet.insert("database_orders_total", c.total);
        storeSnapshot(QJsonObject{{"crm_carpet", carpet}});
        // The titles are computed from the service alone, so no screen has to be built for each
        // case.
        const QStringList titles = CrmCarpetScreen::tabTitles(*service);
        // The snapshot says nothing about salaries, so there are five titles and the database
        // stays at index 2.
        ASSERT_EQ(titles.size(), 5);
        EXPECT_EQ(titles.at(2), QString::fromUtf8(c.expected));
    }
}

TEST_F(CarpetTabTitles, TheSalaryPermissionAddsTheSalariesTab)
{
    storeSnapshot(QJsonObject{{"crm_carpet", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}}}},
                                                         {"counterparties", QJsonArray{QJsonObject{{"id", 3}}}},
                                                         {"staff", QJsonArray{QJsonObject{{"id", 4}}}},
                                                         {"salary_entries", QJsonArray{QJsonObject{{"id", 5}}}},
                                                         {"can_salaries", false}}}});
    // The salary entry is stored but its tab stays away: the permission decides, not the data.
    EXPECT_EQ(CrmCarpetScreen::tabTitles(*service),
              (QStringList{"Запись", "Заявки (2)", "База данных (0)", "Контрагенты (1)", "Сотрудники (1)"}));
    // Takes the stored module back from the snapshot and changes the permission alone, so the
    // extra tab can have no other cause.
    QJsonObject carpet = db->getLastSyncSnapshot()->value("modules").toObject().value("crm_carpet").toObject();
    carpet.insert("can_salaries", true);
    storeSnapshot(QJsonObject{{"crm_carpet", carpet}});
    // The new title goes in before the staff tab, which moves from index 4 to 5, and the other
    // titles and counts stay as they were.
    EXPECT_EQ(CrmCarpetScreen::tabTitles(*service),
              (QStringList{"Запись", "Заявки (2)", "База данных (0)", "Контрагенты (1)", "Зарплаты (1)", "Сотрудники (1)"}));
}

/*
 * Tests how AuthService issues ids, queues operations, edits the stored snapshot and answers
 * questions about the profile and cached rows. Most tests place a profile or snapshot through the
 * SessionTest helpers, then compare what the service returns. The profile is held in memory as
 * well as in the database, so some tests change just one of them, and restart shows what was
 * really stored. The last two tests need no session and check the reference list clean-up and the
 * rule for network errors directly.
 */
#include "services/session_fixture.h"

#include "utils/reference_list_utils.h"

#include <QRegularExpression>
#include <QSet>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class AuthServiceDataTest : public SessionTest {
protected:
    // Operation ids are built from this same count, so tests can predict them exactly from the
    // fake clock.
    qint64 clockMicros() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch()).count();
    }
};

// A row without a name is shown as "#" and its id, which lets the expected lists say which
// nameless row survived.
QStringList namesOf(const QList<QJsonObject> &rows)
{
    QStringList names;
    for (const QJsonObject &row : rows)
        names.append(row.contains("name") ? textForm(row.value("name")) : "#" + textForm(row.value("id")));
    return names;
}

} // namespace

// --- ids

TEST_F(AuthServiceDataTest, OperationIdsGrowWithinOneClockTickAndFollowTheClock)
{
    const qint64 now = clockMicros();
    // The first id is the clock value itself. While the clock stands still the next ones are the
    // last id plus one, giving now, now + 1 and now + 2.
    EXPECT_EQ(service->newOpId(), QString::number(now));
    EXPECT_EQ(service->newOpId(), QString::number(now + 1)) << "the clock stood still";
    EXPECT_EQ(service->newOpId(), QString::number(now + 2));
    clock.advance(1s);
    // One second is a million microseconds, far beyond the two steps added above, so the id
    // follows the clock again instead of counting on.
    EXPECT_EQ(service->newOpId(), QString::number(clockMicros()));
    clock.advance(-1h);
    // The last id equals the clock before it was set back an hour. The new one is that id plus
    // one, which is the current clock plus 3,600,000,000 microseconds plus one.
    const qint64 after = service->newOpId().toLongLong();
    EXPECT_EQ(after, clockMicros() + 3600'000'000LL + 1) << "a clock set back never repeats an id";
    EXPECT_TRUE(QRegularExpression("^[1-9][0-9]*$").match(service->newOpId()).hasMatch());

    // Two operations queued in the same tick keep their own places in the outbox.
    syncWait(service->enqueueOutbox(QJsonObject{{"module", "crm_dry_cleaning"}, {"type", "update_order"}}));
    // Neither map has an id, so the service assigns one to each. If both took the bare clock
    // value, the second would replace the first and the count would be 1.
    syncWait(service->enqueueOutbox(QJsonObject{{"module", "crm_dry_cleaning"}, {"type", "update_order"}}));
    EXPECT_EQ(service->outboxCount(), 2);
}

TEST_F(AuthServiceDataTest, SaleIdsAreRandomEvenWhenTheClockStandsStill)
{
    // The form is 24 lowercase hexadecimal digits, unlike the decimal operation ids.
    const QRegularExpression form("^[0-9a-f]{24}$");
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = service->newSaleSyncId();
        ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // The clock is not advanced during the loop, so 2000 different ids cannot come from time
    // alone.
    EXPECT_EQ(seen.size(), 2000);
}

TEST_F(AuthServiceDataTest, EnqueueStoresUnderTheIdAndASecondOperationWithItReplacesTheFirst)
{
    syncWait(service->enqueueOutbox(QJsonObject{{"module", "core"}, {"type", "client_save"}, {"payload", QJsonObject{{"a", 1}}}}));
    const QList<SyncOperation> first = db->getPendingSyncOps();
    ASSERT_EQ(first.size(), 1);
    // The map had no id, and this is the first one the service issues here, so it equals the clock
    // exactly.
    EXPECT_EQ(first.first().id, QString::number(clockMicros()));
    EXPECT_EQ(first.first().queuedAt, clock.now());

    queue("x", "crm_dry_cleaning", "update_order", {{"status", "new"}});
    // Marking "x" as synced takes it out of the count and leaves the client operation alone.
    // Queueing "x" again must make it pending once more with the new payload, not be ignored as
    // already sent.
    syncWait(db->markSynced("x"));
    ASSERT_EQ(service->outboxCount(), 1);
    queue("x", "crm_dry_cleaning", "update_order", {{"status", "ready"}});
    const QList<SyncOperation> pending = db->getPendingSyncOps();
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending.last().id, "x");
    EXPECT_EQ(pending.last().payload.value("status").toString(), "ready");

    // A payload that is not a map is stored as an empty one.
    syncWait(service->enqueueOutbox(QJsonObject{{"id", "y"}, {"module", "m"}, {"type", "t"}, {"payload", "text"}}));
    EXPECT_TRUE(db->getPendingSyncOps().last().payload.isEmpty());
}

// --- snapshot edits

TEST_F(AuthServiceDataTest, ModuleEditsNeedASnapshotCreateMissingModulesAndKeepNothingOfAFailedEdit)
{
    // The flag shows that the edit function is not even called when there is no snapshot, so an
    // edit cannot invent a module the server has not delivered.
    bool called = false;
    syncWait(service->updateModuleCache("sales", [&called](QJsonObject &) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(service->hasSyncData()) << "no snapshot is created";

    holdSnapshot(QJsonObject{{"core", QJsonObject{{"products", QJsonArray{QJsonObject{{"id", 1}}}}}}});
    // The snapshot holds just "core", so this edit has to create the dry cleaning module before
    // the function can fill it.
    syncWait(service->updateDryCleaningCache([](QJsonObject &m) { m.insert("orders", QJsonArray{QJsonObject{{"id", 7}}}); }));
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")), QStringList{"7"});
    EXPECT_EQ(service->cachedProductCount(), 1) << "other modules are carried over";

    // A copy taken before the failing edit. The function changes its module first and throws
    // afterwards, so an edit made directly on the stored data would show up as a difference.
    const QJsonObject before = *db->getLastSyncSnapshot();
    EXPECT_THROW(syncWait(service->updateCrmCache([](QJsonObject &m) {
                     m.insert("orders", QJsonArray{});
                     throw PlainException("applier failed");
                 })),
                 PlainException);
    EXPECT_EQ(*db->getLastSyncSnapshot(), before);
    // The failed edit was also the first for this module, so not even an empty module may be left
    // behind.
    EXPECT_FALSE(service->hasCrmCarpetSnapshot());

    // Two edits started one after the other without waiting: neither is lost.
    auto first = service->updateCrmCache([](QJsonObject &m) { m.insert("staff", QJsonArray{QJsonObject{{"id", "s1"}}}); });
    // Each edit reads the snapshot, changes it and writes it back. If this one started from the
    // state before the first was written, its result would erase the staff list.
    auto second = service->updateCrmCache([](QJsonObject &m) { m.insert("roles", QJsonArray{QJsonObject{{"id", "r1"}}}); });
    syncWait(std::move(first));
    syncWait(std::move(second));
    EXPECT_EQ(service->cachedCarpetStaff().size(), 1);
    EXPECT_EQ(service->cachedCarpetRoles().size(), 1);

    // After a restart the lists can come only from storage, which separates a saved edit from one
    // that lived in memory.
    restart();
    EXPECT_EQ(service->cachedCarpetStaff().size(), 1) << "the edit reached the box";
    EXPECT_EQ(service->cachedCarpetRoles().size(), 1);
}

TEST_F(AuthServiceDataTest, PatchClientEditsOnlyTheFirstRowWithTheId)
{
    // The number 5 and the text "5" count as the same id, so two rows match and the order decides.
    // The text entry between them checks that the search gets past something that is not a row.
    holdSnapshot(QJsonObject{{"core", QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", 5}, {"n", 1}}, "junk",
                                                                          QJsonObject{{"id", "5"}, {"n", 2}},
                                                                          QJsonObject{{"id", 6}, {"n", 3}}}}}}});
    const QJsonObject before = *db->getLastSyncSnapshot();
    // An empty id has to match nothing and leave the snapshot as it was, including the "junk"
    // entry, which a real edit drops.
    syncWait(service->patchClient(QString(), [](QJsonObject &row) { row.insert("touched", true); }));
    EXPECT_EQ(*db->getLastSyncSnapshot(), before);

    syncWait(service->patchClient("5", [](QJsonObject &row) { row.insert("touched", true); }));
    const QJsonArray rows = localRows("core", "clients");
    // Four entries went in and three remain, so the second client moved up to index 1.
    ASSERT_EQ(rows.size(), 3) << "entries that are not maps are dropped";
    EXPECT_TRUE(rows.at(0).toObject().value("touched").toBool());
    EXPECT_FALSE(rows.at(1).toObject().contains("touched"));
    EXPECT_FALSE(rows.at(2).toObject().contains("touched"));
}

// --- profile

TEST_F(AuthServiceDataTest, SiteBaseUrl)
{
    struct Case {
        const char *name;
        // nullopt leaves the key out of the profile, which is a different case from a key holding
        // JSON null.
        std::optional<QJsonValue> value;
        QString expected;
    };
    const QString apiOrigin = "http://127.0.0.1";
    // Missing, null and empty values fall back to the origin of the API address. "/" is not empty
    // when that choice is made and loses its slash afterwards, so the result is empty instead of
    // the fallback.
    const std::vector<Case> cases = {
        {"blanks and trailing slashes", QJsonValue("  https://shop.example.ru///  "), "https://shop.example.ru"},
        {"a single slash", QJsonValue("/"), ""},
        {"empty", QJsonValue(""), apiOrigin},
        {"missing", std::nullopt, apiOrigin},
        {"null", QJsonValue(QJsonValue::Null), apiOrigin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject profile{{"company", QJsonObject{{"id", 7}}}};
        if (c.value)
            profile.insert("site_base_url", *c.value);
        holdProfile(profile);
        EXPECT_EQ(service->siteBaseUrl(), c.expected);
    }

    // Without a usable API address the configured site stands in.
    AuthService::Options o;
    o.db = db.get();
    o.connectivity = &connectivity;
    o.siteAddress = "https://site.example.ru";
    // A bare file name has no scheme or host, so no origin can be taken from it.
    o.apiAddress = "index.php";
    AuthService other(std::move(o));
    EXPECT_EQ(other.siteBaseUrl(), "https://site.example.ru");
}

TEST_F(AuthServiceDataTest, EffectiveSyncModules)
{
    // A case holds a whole profile, because the result depends on two of its lists together:
    // sync_modules and menu_sections.
    struct Case {
        const char *name;
        QJsonObject profile;
        QStringList expected;
    };
    // The carpet section's menu key differs from its module name: "crm_carpet_cleaning" switches
    // on "crm_carpet". For dry cleaning the two are the same.
    const QJsonArray bothCrms{QJsonObject{{"key", "crm_carpet_cleaning"}}, QJsonObject{{"key", "crm_dry_cleaning"}}};
    // The listed modules come first in their own order, without blanks or repeats, and "core"
    // stands in when there is no usable list. CRMs found in the menu are then added if absent:
    // "crm_dry_cleaning", "core" gains just "crm_carpet" at the end. A list that names "sales"
    // alone does not gain "core".
    const std::vector<Case> cases = {
        {"no list, both CRMs in the menu", {{"menu_sections", bothCrms}}, {"core", "crm_carpet", "crm_dry_cleaning"}},
        {"duplicates and an empty entry", {{"sync_modules", QJsonArray{"sales", "", "sales"}}}, {"sales"}},
        {"menu key that names a module", {{"menu_sections", QJsonArray{QJsonObject{{"key", "crm_carpet"}}}}}, {"core"}},
        {"empty list", {{"sync_modules", QJsonArray{}}}, {"core"}},
        {"not a list", {{"sync_modules", "core"}}, {"core"}},
        {"listed CRM not repeated", {{"sync_modules", QJsonArray{"crm_dry_cleaning", "core"}}, {"menu_sections", bothCrms}},
         {"crm_dry_cleaning", "core", "crm_carpet"}},
        {"menu entries that are not maps", {{"menu_sections", QJsonArray{"crm_dry_cleaning", 5}}}, {"core"}},
        {"untrimmed entries stay", {{"sync_modules", QJsonArray{" sales"}}}, {" sales"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        holdProfile(c.profile);
        EXPECT_EQ(service->effectiveSyncModules(), c.expected);
    }
    syncWait(db->clearAll());
    // Clearing the database does not by itself remove the profile held in memory, so the
    // repository is told to load again.
    syncWait(service->authRepository().loadFromLocal());
    EXPECT_EQ(service->effectiveSyncModules(), QStringList{"core"}) << "no profile at all";
}

TEST_F(AuthServiceDataTest, ProfileGettersFallBackAndSkipWhatTheyCannotRead)
{
    // Before any profile is loaded, a missing id is an empty optional while a missing name is an
    // empty text, and callers have to handle the two differently.
    EXPECT_FALSE(service->bootstrap().has_value());
    EXPECT_FALSE(service->companyId().has_value());
    EXPECT_EQ(service->companyDisplayName(), "");
    EXPECT_TRUE(service->pointsOfSale().isEmpty());
    EXPECT_FALSE(service->selectedPointId().has_value());
    EXPECT_FALSE(service->canCarpetSalaries());

    // The profile in memory has a blank id and name; the stored one has both.
    holdProfile({{"company", QJsonObject{{"id", "  "}, {"name", ""}}},
                 {"company_name", "  Чистый дом  "},
                 {"points_of_sale", QJsonArray{QJsonObject{{"id", 1}, {"name", "Склад"}}, "junk", QJsonObject{{"id", 2}}}},
                 {"selected_point_id", 2},
                 {"permissions", QJsonArray{"sales", "salaries"}}});
    // This writes to the database alone and leaves the profile in memory as it was, so the two now
    // differ.
    syncWait(db->saveBootstrap({{"company", QJsonObject{{"id", " 42 "}, {"name", "Другая"}}}}));
    // The blank id in memory is passed over for the stored one, which is trimmed from " 42 " to
    // "42".
    EXPECT_EQ(service->companyId(), std::optional<QString>("42"));
    // The name takes another path: company_name in memory comes before the stored company's name.
    // It is trimmed as well.
    EXPECT_EQ(service->companyDisplayName(), "Чистый дом");
    EXPECT_EQ(service->pointsOfSale().size(), 2);
    EXPECT_EQ(service->pointsOfSale().at(1).value("id").toInt(), 2);
    // The profile holds the number 2, and the getter returns it as text.
    EXPECT_EQ(service->selectedPointId(), std::optional<QString>("2"));
    EXPECT_TRUE(service->canCarpetSalaries()) << "from the permissions";
}

TEST_F(AuthServiceDataTest, CarpetSalariesRightTakesOnlyTheValueTrueFromTheSnapshot)
{
    struct Case {
        QJsonValue flag;
        QJsonArray permissions;
        bool expected;
    };
    // The snapshot flag counts only as the boolean true; "true" and 1 do not. The permission is a
    // separate way to the same right: "salaries" grants it even when the flag is false, but
    // "Salaries" does not match.
    const std::vector<Case> cases = {
        {true, {}, true},          {"true", {}, false},        {1, {}, false},
        {"true", {"salaries"}, true}, {false, {"salaries"}, true}, {QJsonValue(), {"Salaries"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(text(c.flag).toStdString() + " " + text(c.permissions).toStdString());
        holdProfile({{"permissions", c.permissions}});
        QJsonObject carpet;
        // A null flag in the table means that the key is left out, so the module is then present
        // but empty.
        if (!c.flag.isNull())
            carpet.insert("can_salaries", c.flag);
        holdSnapshot({{"crm_carpet", carpet}});
        EXPECT_EQ(service->canCarpetSalaries(), c.expected);
    }
}

TEST_F(AuthServiceDataTest, OperatorCrewIsKeptPerCompany)
{
    const QJsonObject none{{"driver", ""}, {"partner", ""}};
    // With no company there is nothing to file the crew under. The check repeated after the
    // company appears shows that this crew was not kept for later either.
    syncWait(service->saveCarpetOperatorCrew("d1", "p1"));
    EXPECT_EQ(service->carpetOperatorCrew(), none) << "no company: nothing stored";

    holdProfile({{"company", QJsonObject{{"id", 7}}}});
    EXPECT_EQ(service->carpetOperatorCrew(), none);
    syncWait(service->saveCarpetOperatorCrew("d1", "p1"));
    EXPECT_EQ(service->carpetOperatorCrew(), (QJsonObject{{"driver", "d1"}, {"partner", "p1"}}));
    // The restart forces the next reads to come from storage. Company 8 has to see nothing while
    // company 7 gets its crew back, which shows that the entries are kept apart by company id.
    restart();
    holdProfile({{"company", QJsonObject{{"id", 8}}}});
    EXPECT_EQ(service->carpetOperatorCrew(), none) << "another company";
    holdProfile({{"company", QJsonObject{{"id", 7}}}});
    EXPECT_EQ(service->carpetOperatorCrew(), (QJsonObject{{"driver", "d1"}, {"partner", "p1"}}));
    // Saving two empty ids clears the crew, and the getter returns the same empty pair as for a
    // company that never had one.
    syncWait(service->saveCarpetOperatorCrew("", ""));
    EXPECT_EQ(service->carpetOperatorCrew(), none);
}

// --- cached data

TEST_F(AuthServiceDataTest, CachedGettersOnMissingOrWronglyTypedModules)
{
    struct Case {
        const char *name;
        std::optional<QJsonObject> snapshot;
    };
    // The damage moves one level deeper with each case: no snapshot, then the module map, then the
    // modules, then the collections inside them.
    const std::vector<Case> cases = {
        {"no snapshot", std::nullopt},
        {"modules is a list", QJsonObject{{"ok", true}, {"modules", QJsonArray{1}}}},
        {"modules are lists", QJsonObject{{"modules", QJsonObject{{"core", QJsonArray{}}, {"reports", QJsonArray{}},
                                                                  {"crm_carpet", "x"}, {"crm_dry_cleaning", 3}}}}},
        {"collections are maps",
         QJsonObject{{"modules", QJsonObject{{"core", QJsonObject{{"products", QJsonObject{{"id", 1}}},
                                                                  {"bonus_settings", QJsonArray{}}}},
                                             {"sales", QJsonObject{{"orders", "none"}}}}}}},
    };
    // The cases share one database that is not cleared between them, so the case without a
    // snapshot has to run first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.snapshot)
            syncWait(db->saveLastSyncSnapshot(*c.snapshot));
        // This tells whether a snapshot is stored, not whether it can be read: it is true even
        // when the modules are a list.
        EXPECT_EQ(service->hasSyncData(), c.snapshot.has_value());
        EXPECT_FALSE(service->cachedReports().has_value());
        EXPECT_FALSE(service->bonusSettings().has_value());
        EXPECT_FALSE(service->hasCrmCarpetSnapshot());
        EXPECT_FALSE(service->hasCrmDryCleaningSnapshot());
        EXPECT_EQ(service->cachedProductCount(), 0);
        using Getter = RowList (AuthService::*)();
        // The getters have one signature, so they can be called through member pointers, and a new
        // getter needs just one more entry here. Each has to return an empty list instead of
        // failing.
        for (Getter g : {&AuthService::cachedProducts, &AuthService::cachedClients, &AuthService::cachedCategories,
                         &AuthService::cachedSalesOrders, &AuthService::cachedShipments, &AuthService::cachedReceivingOrders,
                         &AuthService::cachedOnlineCatalogOrders, &AuthService::cachedDryCleaningOrders,
                         &AuthService::cachedCarpetOrders, &AuthService::cachedCarpetDatabaseOrders,
                         &AuthService::cachedCarpetCounterparties, &AuthService::cachedCarpetSalaries,
                         &AuthService::cachedCarpetStaff, &AuthService::cachedCarpetRoles,
                         &AuthService::cachedCarpetDeliveryTypes})
            EXPECT_TRUE((service.get()->*g)().isEmpty());
    }
}

TEST_F(AuthServiceDataTest, CachedGettersReadTheirCollectionsAndShareTheDatabasesLists)
{
    const QJsonObject bonus{{"enabled", true}, {"percent", 5}};
    // Every collection has a row id of its own, so a getter that read the wrong module or key
    // would return a visibly different id. The number 7 among the products checks that entries
    // which are not maps are skipped.
    holdSnapshot({{"core", QJsonObject{{"products", QJsonArray{QJsonObject{{"id", 1}}, 7, QJsonObject{{"id", 2}}}},
                                       {"clients", QJsonArray{QJsonObject{{"id", 5}}}},
                                       {"categories", QJsonArray{QJsonObject{{"id", 9}}}},
                                       {"bonus_settings", bonus}}},
                  {"sales", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", "s"}}}}}},
                  {"shipments", QJsonObject{{"shipments", QJsonArray{QJsonObject{{"id", "sh"}}}}}},
                  {"receiving", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", "r"}}}}}},
                  {"online_catalog", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", "oc"}}}}}},
                  {"reports", QJsonObject{{"total", 3}}},
                  {"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", "d"}}}}}},
                  {"crm_carpet", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", "c"}}}},
                                             {"database_orders", QJsonArray{QJsonObject{{"id", "db"}}}},
                                             {"counterparties", QJsonArray{QJsonObject{{"id", "cp"}}}},
                                             {"salary_entries", QJsonArray{QJsonObject{{"id", "se"}}}},
                                             {"staff", QJsonArray{QJsonObject{{"id", "st"}}}},
                                             {"roles", QJsonArray{QJsonObject{{"id", "ro"}}}},
                                             {"delivery_types", QJsonArray{QJsonObject{{"id", 1}, {"name", "Курьер"}},
                                                                            QJsonObject{{"id", 2}, {"name", " курьер "}}}}}}});
    // Three entries are stored, but the count agrees with the rows the getter returns and leaves
    // out the number.
    EXPECT_EQ(service->cachedProductCount(), 2);
    auto ids = [](const RowList &rows) {
        QStringList out;
        for (const QJsonObject &r : rows)
            out.append(textForm(r.value("id")));
        return out.join(',');
    };
    EXPECT_EQ(ids(service->cachedProducts()), "1,2");
    EXPECT_EQ(ids(service->cachedClients()), "5");
    EXPECT_EQ(ids(service->cachedCategories()), "9");
    EXPECT_EQ(ids(service->cachedSalesOrders()), "s");
    EXPECT_EQ(ids(service->cachedShipments()), "sh");
    EXPECT_EQ(ids(service->cachedReceivingOrders()), "r");
    EXPECT_EQ(ids(service->cachedOnlineCatalogOrders()), "oc");
    EXPECT_EQ(ids(service->cachedDryCleaningOrders()), "d");
    EXPECT_EQ(ids(service->cachedCarpetOrders()), "c");
    EXPECT_EQ(ids(service->cachedCarpetDatabaseOrders()), "db");
    EXPECT_EQ(ids(service->cachedCarpetCounterparties()), "cp");
    EXPECT_EQ(ids(service->cachedCarpetSalaries()), "se");
    EXPECT_EQ(ids(service->cachedCarpetStaff()), "st");
    EXPECT_EQ(ids(service->cachedCarpetRoles()), "ro");
    // The two delivery types differ just in case and blanks, so they count as one and the first is
    // kept.
    EXPECT_EQ(ids(service->cachedCarpetDeliveryTypes()), "1");
    EXPECT_EQ(service->bonusSettings(), std::optional<QJsonObject>(bonus));
    EXPECT_EQ(service->cachedReports(), std::optional<QJsonObject>(QJsonObject{{"total", 3}}));
    EXPECT_TRUE(service->hasCrmCarpetSnapshot());
    EXPECT_TRUE(service->hasCrmDryCleaningSnapshot());
    // The getter has to hand out the list the database already holds instead of building another,
    // because these lists can be long and are read often.
    EXPECT_TRUE(service->cachedProducts().isSharedWith(db->getModuleList("core", "products")));
    EXPECT_TRUE(service->cachedCarpetOrders().isSharedWith(service->cachedCarpetOrders()));
}

TEST(ReferenceListDedupe, KeepsTheFirstOfEachNameAndSortsByOrderThenRawName)
{
    struct Case {
        const char *name;
        QList<QJsonObject> rows;
        QStringList expected;
    };
    // Names are compared trimmed and without case, but kept and sorted as written. An order of 2.9
    // is cut to 2 and ties with 2, so "A" comes before "B". With equal orders "C" precedes "b",
    // since capitals sort first in raw text. Rows with no name are told apart by id, where 5 and
    // "5" are the same.
    const std::vector<Case> cases = {
        {"same name in other case and blanks",
         {QJsonObject{{"id", 1}, {"name", "Курьер"}}, QJsonObject{{"id", 2}, {"name", "  курьер "}},
          QJsonObject{{"id", 3}, {"name", "Самовывоз"}}},
         {"Курьер", "Самовывоз"}},
        {"keyed by id without a name, dropped without both",
         {QJsonObject{{"id", 5}}, QJsonObject{{"id", "5"}, {"name", ""}}, QJsonObject{{"sort_order", 1}},
          QJsonObject{{"id", ""}, {"name", "   "}}},
         {"#5"}},
        {"sort order cut to its integer part",
         {QJsonObject{{"id", 1}, {"name", "B"}, {"sort_order", 2.9}}, QJsonObject{{"id", 2}, {"name", "A"}, {"sort_order", 2}},
          QJsonObject{{"id", 3}, {"name", "C"}, {"sort_order", 1}}, QJsonObject{{"id", 4}, {"name", "D"}, {"sort_order", 0}}},
         {"D", "C", "A", "B"}},
        {"missing or unreadable order counts as 0; ties by raw name",
         {QJsonObject{{"id", 1}, {"name", "b"}}, QJsonObject{{"id", 2}, {"name", "C"}, {"sort_order", "x"}},
          QJsonObject{{"id", 3}, {"name", " a"}, {"sort_order", -1}}},
         {" a", "C", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesOf(dedupeReferenceByName(c.rows)), c.expected);
    }
}

TEST(SessionNetworkErrors, OneRuleForTheWholeProgram)
{
    struct Case {
        std::exception_ptr error;
        bool expected;
    };
    // The type can outweigh the text: an ApiException saying the network is down is not a network
    // error, since a server did answer. Plain exceptions are judged by their words, with
    // "connection" found in any case, while advice to check the internet is not enough. A
    // ReauthRequiredException is still judged by its text, and a timeout does not count.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(ApiException("Нет сети", 500)), false},
        {std::make_exception_ptr(PlainException("Нет сети")), true},
        {std::make_exception_ptr(PlainException("Lost CONNECTION to host")), true},
        {std::make_exception_ptr(PlainException("Сервер недоступен. Проверьте интернет и повторите синхронизацию.")), false},
        {std::make_exception_ptr(TimeoutException(30)), false},
        {std::make_exception_ptr(ReauthRequiredException("connection needed")), true},
        {std::make_exception_ptr(ShiftConflictException("Смена открыта")), false},
        {std::make_exception_ptr(NetworkException("SocketException: Connection refused")), true},
    };
    // Errors are passed as exception_ptr, so the rule sees the real type and not just a message.
    // The text is printed on failure to show which case broke.
    for (const Case &c : cases)
        EXPECT_EQ(AuthService::isNetworkError(c.error), c.expected) << errorText(c.error).toStdString();
}

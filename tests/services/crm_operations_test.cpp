/*
 * Runs the service's CRM calls against a fake platform and server, together with the local outbox
 * and snapshot. An operation is first put in the outbox, then applied to the snapshot so that the
 * screen shows it, and then pushed if the API can be reached. The tests follow this order through
 * success, lost network, malformed operations and a sign-out. The remaining ones cover calls that
 * ask the server directly: the counterparty lookup, and the salary journal, which also rewrites or
 * falls back to the cached entries. Most tests need signInAndPull() first, because signIn() alone
 * leaves the device without a snapshot.
 */
#include "services/crm_fixture.h"

#include "core/timestamps.h"
#include "services/crm_offline_cache.h"

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Gives these tests a suite name of their own on top of the shared CRM fixture.
class CrmOperations : public CrmTest {};

// Builds a cart from pairs of quantity and price. The product id is the same on each line, because
// the sums checked here depend on the pairs alone.
QJsonArray lines(std::initializer_list<std::pair<double, double>> quantityAndPrice)
{
    QJsonArray out;
    for (const auto &[quantity, price] : quantityAndPrice)
        out.append(QJsonObject{{"quantity", quantity}, {"price", price}, {"product_id", 9}});
    return out;
}

// Sorted, so that a row's keys can be compared with an expected list whatever order they were
// written in.
QStringList keysOf(const QJsonObject &row)
{
    QStringList keys = row.keys();
    keys.sort();
    return keys;
}

} // namespace

TEST_F(CrmOperations, EmptyListPushesWhatAlreadyWaits)
{
    signInAndPull();
    queue("11", "crm_dry_cleaning", "update_order_status", {{"order_id", 100}, {"status", "ready"}});

    // An empty list is not a call without effect: it still sends what the outbox already holds and
    // answers true once that is delivered.
    EXPECT_TRUE(syncWait(service->pushCrmOrQueue({})));
    EXPECT_EQ(platform.applyCount("11"), 1);
    EXPECT_EQ(service->outboxCount(), 0);
}

TEST_F(CrmOperations, UnreachableApiQueuesAppliesAndAnswersFalse)
{
    signInAndPull();
    goOffline();
    const QJsonObject sale = op("sales", "create_sale", {{"items", lines({{1, 50}})}, {"payment_method", "CASH"}});
    const QJsonObject order = op("crm_carpet", "create_order", {{"customer_name", "Вера"}});

    // False means that the changes are kept and wait, not that they are lost, which is why no
    // exception is raised here.
    EXPECT_FALSE(syncWait(service->pushCrmOrQueue({sale, order})));
    EXPECT_EQ(server.countRoute("sync/push"), 0);
    EXPECT_EQ(service->outboxCount(), 2);
    // Both rows are shown at once under their local ids, ahead of what the server sent.
    EXPECT_EQ(idsOf(rows("sales", "orders")).first(), "local:" + sale["id"].toString());
    EXPECT_EQ(idsOf(rows("crm_carpet", "orders")).first(), "local:" + order["id"].toString());
}

TEST_F(CrmOperations, LocalSalesRow)
{
    signInAndPull();
    goOffline();
    struct Case {
        const char *name;
        QJsonObject payload;
        QJsonValue method;
        double cash;
        double card;
        // The cart below comes to 2 × 150 + 1 × 99.5 = 399.5. Just the case with a bonus sets
        // another total.
        double total = 399.5;
    };
    const QJsonArray cart = lines({{2, 150}, {1, 99.5}});
    // A split in the payload is stored as given. Without one the whole sum goes to the payment
    // method, and no method means cash. In the last case the discount arrives as the text
    // "100.00", so both total and cash become 399.5 - 100 = 299.5.
    const QList<Case> cases = {
        {"mixed keeps the split it was given",
         {{"items", cart}, {"payment_method", "MIXED"}, {"payment_cash", 200}, {"payment_card", 199.5}}, "MIXED", 200, 199.5},
        {"card without a split", {{"items", cart}, {"payment_method", "CARD"}}, "CARD", 0, 399.5},
        {"no method is cash", {{"items", cart}}, "CASH", 399.5, 0},
        // What the customer pays: the platform takes the bonus off the total as well.
        {"a bonus discount comes off the total and the cash",
         {{"items", cart}, {"payment_method", "CASH"}, {"bonus_discount_rub", "100.00"}, {"client_id", 5},
          {"point_id", "1"}},
         "CASH", 299.5, 0, 299.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject sale = op("sales", "create_sale", c.payload);
        syncWait(service->queueCrmOps({sale}));
        // The sales of earlier cases stay in the list, so the newest has to be read from the
        // front.
        const QJsonObject row = rows("sales", "orders").first().toObject();
        EXPECT_EQ(row["id"], "local:" + sale["id"].toString());
        EXPECT_EQ(row["total"].toDouble(), c.total);
        EXPECT_EQ(row["payment_method"], c.method);
        EXPECT_EQ(row["payment_cash"].toDouble(), c.cash);
        EXPECT_EQ(row["payment_card"].toDouble(), c.card);
        // Empty even for the case that has a client_id, since the payload carries no name.
        EXPECT_EQ(row["client_name"], "");
        // The fixture's clock supplies the time, so it can be compared exactly.
        EXPECT_EQ(row["created_at"], formatLocalTimestamp(clock.now()));
        EXPECT_EQ(row["items"], cart);
        EXPECT_EQ(row["pending_offline"], true);
        EXPECT_EQ(row["is_synced"], false);
        QStringList keys{"client_name", "created_at", "id", "is_synced", "items", "payment_card",
                         "payment_cash", "payment_method", "pending_offline", "total"};
        // A sale gets point_id just when its payload has one. The client_id and the discount sent
        // with it do not become keys of the row, which the exact key list below would show.
        if (c.payload.contains("point_id")) {
            EXPECT_EQ(row["point_id"], "1") << "the shift's summary counts the sales of its point";
            keys.append("point_id");
            // Appending puts point_id after total, so the list has to be sorted again to match
            // keysOf().
            keys.sort();
        }
        EXPECT_EQ(keysOf(row), keys);
    }
    // Only sales rows are made here; the server's row stays last.
    syncWait(service->queueCrmOps({op("crm_dry_cleaning", "update_order_status", {{"order_id", 100}})}));
    // Four sales from the cases and one row from the server make five; the dry cleaning operation
    // added none.
    EXPECT_EQ(rows("sales", "orders").size(), 5);
}

TEST_F(CrmOperations, WithoutSnapshotOperationsAreQueuedButNoRowIsMade)
{
    // Signs in without a pull, so there is no snapshot to put rows into.
    signIn();
    goOffline();
    syncWait(service->queueCrmOps({op("sales", "create_sale", {{"items", lines({{1, 10}})}}),
                                   op("crm_carpet", "create_order", {{"customer_name", "Вера"}})}));
    // Missing local data must not cost the user a change: both operations still wait for the push.
    EXPECT_EQ(service->outboxCount(), 2);
    EXPECT_FALSE(db->getLastSyncSnapshot());
}

TEST_F(CrmOperations, PendingCarpetOrdersStandFirstNewestFirstInBothLists)
{
    signInAndPull();
    goOffline();
    // The phone is given as a number that doesn't fit in 32 bits, and the delivery type as the
    // number 2, to show which types are kept and which are turned into text.
    const QJsonObject first = op("crm_carpet", "create_order",
                                 {{"customer_name", "Вера"}, {"phone", 79161234567.0}, {"delivery_type_id", 2},
                                  {"carpet_count_planned", 3}, {"city", "Тверь"}});
    const QJsonObject second = op("crm_carpet", "create_order", {{"customer_name", "Глеб"}, {"delivery_type_id", "99"}});
    syncWait(service->queueCrmOps({first, second}));

    const QString a = "local:" + first["id"].toString();
    const QString b = "local:" + second["id"].toString();
    for (const char *collection : {"orders", "database_orders"}) {
        SCOPED_TRACE(collection);
        const QJsonArray list = rows("crm_carpet", collection);
        // The operation queued last stands first, and both stand before the server's order 300.
        EXPECT_EQ(idsOf(list).mid(0, 3), (QStringList{b, a, "300"}));
        const QJsonObject older = list.at(1).toObject();
        EXPECT_EQ(older["seq"], 0);
        EXPECT_EQ(older["display_no"], "оффлайн");
        EXPECT_EQ(older["status"], "new");
        EXPECT_EQ(older["status_label"], "новый");
        EXPECT_EQ(older["phone"], 79161234567.0); // the screen's type is kept
        EXPECT_EQ(older["city"], "Тверь");
        // A field that was not sent is stored as empty text, so the row still has the key.
        EXPECT_EQ(older["street"], "");
        // The id becomes text, while the phone above keeps its type. The name on the next line is
        // looked up by this id in the cached delivery types.
        EXPECT_EQ(older["delivery_type_id"], "2");
        EXPECT_EQ(older["dtype_name"], "Самовывоз");
        EXPECT_EQ(older["carpet_count"], 3);
        EXPECT_EQ(older["created_at"], older["updated_at"]);
        // The exact number of keys, so a field that is added to or dropped from the row shows up
        // here.
        EXPECT_EQ(older.size(), 18);
        const QJsonObject newer = list.at(0).toObject();
        // Without a planned count an order has one carpet. Delivery type 99 is not in the cache,
        // so its name is empty and the order is made all the same.
        EXPECT_EQ(newer["carpet_count"], 1);
        EXPECT_EQ(newer["dtype_name"], "");
    }
}

TEST_F(CrmOperations, AFailureToQueueOrApplyStopsTheListAndReachesTheCaller)
{
    signInAndPull();
    const QJsonObject good = op("crm_carpet", "create_order", {{"customer_name", "Вера"}});
    QJsonObject malformed = op("crm_dry_cleaning", "update_order_status");
    // insert() replaces the map that op() made. The type stays valid, so the operation gets as far
    // as being applied and fails there.
    malformed.insert("payload", "not a map");
    const QJsonObject never = op("crm_carpet", "create_order", {{"customer_name", "Глеб"}});

    // Raised as a kept change: operations of the list are in the outbox.
    try {
        // Operations are handled one after another, each queued and then applied. The first passes
        // both steps, the second is queued and fails when applied, and the third is not reached.
        syncWait(service->pushCrmOrQueue({good, malformed, never}));
        ADD_FAILURE() << "no failure";
    } catch (const ChangeKeptError &e) {
        EXPECT_EQ(e.textForm(), "Exception: Данные операции не являются объектом");
    }
    // What was done before the failure stays; nothing after it happened.
    QStringList queued;
    for (const SyncOperation &o : db->getPendingSyncOps())
        queued << o.id;
    // The malformed operation is in the outbox too, because queueing comes before applying. The
    // third is missing, so the list is not queued as a whole beforehand.
    EXPECT_EQ(queued, (QStringList{good["id"].toString(), malformed["id"].toString()}));
    EXPECT_EQ(countId(rows("crm_carpet", "orders"), "local:" + good["id"].toString()), 1);
    EXPECT_EQ(countId(rows("crm_carpet", "orders"), "local:" + never["id"].toString()), 0);
    // The API can be reached here, but the push comes after the list and the failure ended the
    // call before it.
    EXPECT_EQ(server.countRoute("sync/push"), 0);
}

TEST_F(CrmOperations, AnOperationNamingAPushedOrdersLocalIdFindsItsRow)
{
    signInAndPull();
    goOffline();
    const QJsonObject create = op("crm_dry_cleaning", "create_order", {{"customer_name", "Нина"}});
    syncWait(service->queueCrmOps({create}));
    goOnline();
    // The push gives the order its server id, which replaces the local one in the cached row.
    EXPECT_TRUE(syncWait(service->pushCrmOrQueue({})));
    const QString serverId = platform.serverIdFor(create["id"].toString());

    // A dialog opened before the push still names the local id.
    goOffline();
    syncWait(service->queueCrmOps(
        {op("crm_dry_cleaning", "update_order_status", {{"order_id", "local:" + create["id"].toString()}, {"status", "ready"}})}));
    // The operation names the local id, yet the row is found under the id the server gave it.
    EXPECT_EQ(rowWithId(rows("crm_dry_cleaning", "orders"), serverId)["status"], "ready");
    // The waiting operation holds the server's id as well, so the change names the same order on
    // both sides.
    EXPECT_EQ(db->getPendingSyncOps().first().payload["order_id"], serverId);
}

TEST_F(CrmOperations, CounterpartyLookup)
{
    signInAndPull();
    const QJsonObject counterparty{{"id", 12}, {"name", "ООО Ромашка"}};
    struct Case {
        const char *name;
        FakeReply reply;
        std::optional<QJsonObject> expected;
    };
    // A counterparty is returned when ok and found are both the boolean true and the value is a
    // map. The text "true", a list, a refusal, an HTTP error, a page that isn't JSON and a cut
    // connection all give an empty result instead of an exception.
    const QList<Case> cases = {
        {"found", FakeReply::json({{"ok", true}, {"found", true}, {"counterparty", counterparty}}), counterparty},
        {"not found", FakeReply::json({{"ok", true}, {"found", false}, {"counterparty", counterparty}}), std::nullopt},
        {"found as text", FakeReply::json({{"ok", true}, {"found", "true"}, {"counterparty", counterparty}}), std::nullopt},
        {"counterparty that is a list", FakeReply::json({{"ok", true}, {"found", true}, {"counterparty", QJsonArray{1}}}),
         std::nullopt},
        {"refused", FakeReply::json({{"ok", false}, {"found", true}, {"counterparty", counterparty}}), std::nullopt},
        {"HTTP 500", FakeReply::json({{"ok", false}}, 500), std::nullopt},
        {"not JSON", FakeReply::html("<html>oops</html>"), std::nullopt},
        {"cut", FakeReply::drop(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        counterpartyReply = c.reply;
        // Forgets the earlier cases, so the count below is for this one alone. It must be 1 even
        // for a failed reply, which means no second attempt.
        server.clearRequests();
        EXPECT_EQ(syncWait(service->lookupCounterpartyByPhone("+7 (916) 111-22-33")), c.expected);
        ASSERT_EQ(server.countRoute("crm/counterparty_lookup"), 1);
        const RecordedRequest request = server.requestsFor("crm/counterparty_lookup").first();
        // The number goes out as typed, with its blanks, brackets and hyphens.
        EXPECT_EQ(request.query.queryItemValue("phone", QUrl::FullyDecoded), "+7 (916) 111-22-33");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + service->authRepository().accessToken()->toUtf8());
    }
}

TEST_F(CrmOperations, SalaryJournalFromTheServerReplacesTheCachedOne)
{
    signInAndPull();
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{QJsonObject{{"id", 701}, {"date", "2026-02-03"}, {"staff_id", 5}, {"amount", 100}},
                                QJsonObject{{"id", 702}, {"date", "2026-02-04"}, {"staff_id", 6}, {"amount", 200}}});
    // An empty staff id asks for everybody, and the request then has no staff_id at all instead of
    // an empty one.
    const QList<QJsonObject> all = syncWait(service->fetchCarpetSalaries("2026-02-01", "2026-02-28", ""));
    EXPECT_EQ(all.size(), 2);
    EXPECT_EQ(idsOf(rows("crm_carpet", "salary_entries")), (QStringList{"701", "702"}));
    RecordedRequest request = server.requestsFor("crm/salaries").last();
    EXPECT_EQ(request.query.queryItemValue("date_from"), "2026-02-01");
    EXPECT_EQ(request.query.queryItemValue("date_to"), "2026-02-28");
    EXPECT_FALSE(request.query.hasQueryItem("staff_id"));

    // The whole cache becomes the entries of this request.
    const QList<QJsonObject> one = syncWait(service->fetchCarpetSalaries("2026-02-01", "2026-02-28", "6"));
    EXPECT_EQ(one.size(), 1);
    EXPECT_EQ(server.requestsFor("crm/salaries").last().query.queryItemValue("staff_id"), "6");
    // Entry 701 is still on the server but not in this answer, so it leaves the cache too. The
    // cached journal is the last answer, not a collection of past ones.
    EXPECT_EQ(idsOf(rows("crm_carpet", "salary_entries")), QStringList{"702"});

    // An empty list is a valid answer and clears the cache, unlike the failures tested further
    // down.
    salariesReply = FakeReply::json({{"ok", true}, {"entries", QJsonArray{}}});
    EXPECT_TRUE(syncWait(service->fetchCarpetSalaries("2026-02-01", "2026-02-28", "")).isEmpty());
    EXPECT_TRUE(rows("crm_carpet", "salary_entries").isEmpty());
}

TEST_F(CrmOperations, SalaryJournalOnADeviceWithoutSnapshotCreatesOne)
{
    signIn();
    EXPECT_EQ(syncWait(service->fetchCarpetSalaries("2026-01-01", "2026-01-31", "")).size(), 1);
    ASSERT_TRUE(db->getLastSyncSnapshot());
    // The snapshot that is created holds nothing but the journal, with no other module or list
    // filled in.
    EXPECT_EQ(text(db->getLastSyncSnapshot()->value("modules").toObject()),
              R"({"crm_carpet":{"salary_entries":[{"amount":1000,"date":"2026-01-10","id":700,"staff_id":5}]}})");
}

TEST_F(CrmOperations, SalaryJournalFailures)
{
    signInAndPull();
    const QJsonArray cached = rows("crm_carpet", "salary_entries");
    struct Case {
        const char *name;
        FakeReply reply;
        QString text;
    };
    // Just the server's "error" text is passed on; a "message" is ignored and the general wording
    // used. An answer that arrived but can't be used is raised, and does not fall back to the
    // cache as a lost connection does.
    const QList<Case> cases = {
        {"refusal with the server's error", FakeReply::json({{"ok", false}, {"error", "Нет доступа к зарплатам"}}),
         "Exception: Нет доступа к зарплатам"},
        {"refusal without one", FakeReply::json({{"ok", false}, {"message", "не то поле"}}), "Exception: Ошибка"},
        {"entries of another shape", FakeReply::json({{"ok", true}, {"entries", QJsonObject{{"id", 1}}}}),
         "Exception: Сервер вернул журнал зарплат в неверном виде"},
        {"HTTP 401 is not refreshed here", FakeReply::unauthorized(), "Требуется авторизация"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        salariesReply = c.reply;
        try {
            syncWait(service->fetchCarpetSalaries("2026-01-01", "2026-01-31", ""));
            ADD_FAILURE() << "no failure";
        } catch (const std::exception &error) {
            EXPECT_EQ(errorText(error), c.text);
        }
        // Entries must be checked before they are stored, or a refusal would wipe the journal the
        // user can still read.
        EXPECT_EQ(rows("crm_carpet", "salary_entries"), cached);
    }
    EXPECT_EQ(server.countRoute("auth/refresh"), 0);
}

TEST_F(CrmOperations, SalaryJournalFallsBackToTheCachedPeriodWhenTheNetworkFails)
{
    signIn();
    // Entries 1 and 3 lie on the ends of the period, 4 and 5 one day outside it, and 6 and 7 have
    // no usable date. Staff ids are mixed between 7 and "7".
    holdSnapshot(QJsonObject{{"crm_carpet", QJsonObject{{"salary_entries", QJsonArray{
        QJsonObject{{"id", 1}, {"date", "2026-03-01"}, {"staff_id", 7}},
        QJsonObject{{"id", 2}, {"date", "2026-03-15"}, {"staff_id", "7"}},
        QJsonObject{{"id", 3}, {"date", "2026-03-31"}, {"staff_id", 8}},
        QJsonObject{{"id", 4}, {"date", "2026-04-01"}, {"staff_id", 7}},
        QJsonObject{{"id", 5}, {"date", "2026-02-28"}, {"staff_id", 7}},
        QJsonObject{{"id", 6}, {"staff_id", 7}},
        QJsonObject{{"id", 7}, {"date", ""}, {"staff_id", 7}},
    }}}}});
    struct Case {
        const char *name;
        QString staff;
        QStringList ids;
    };
    // Entries without a date belong to no period and are left out even when all staff are asked
    // for. With staff "7", entry 3 goes as well, because it belongs to 8.
    const QList<Case> cases = {
        {"the whole period, both ends included", "", {"1", "2", "3"}},
        {"one staff member, a number matching its text", "7", {"1", "2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set again for each case, so that each request is cut.
        platform.injectFault("crm/salaries", FakePlatform::Fault::Drop);
        QJsonArray answer;
        for (const QJsonObject &row : syncWait(service->fetchCarpetSalaries("2026-03-01", "2026-03-31", c.staff)))
            answer.append(row);
        EXPECT_EQ(idsOf(answer), c.ids);
    }
    // The period and the staff member filter the answer, not the cache, which keeps its seven
    // entries.
    EXPECT_EQ(rows("crm_carpet", "salary_entries").size(), 7);
}

TEST_F(CrmOperations, DryCleaningOrdersOfACarpetOrder)
{
    signIn();
    // Row 3 differs from the wanted phone in the last digit alone. Row 5 has an empty number and
    // row 6 a phone of nine digits, to catch matches that are too loose.
    holdSnapshot(QJsonObject{{"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray{
        QJsonObject{{"id", 1}, {"phone", "89161112233"}},
        QJsonObject{{"id", 2}, {"carpet_pickup_no", "К-300"}, {"phone", "123"}},
        QJsonObject{{"id", 3}, {"phone", "+7 916 111 22 34"}},
        QJsonObject{{"id", 4}, {"phone", 79161112233.0}},
        QJsonObject{{"id", 5}, {"carpet_pickup_no", ""}},
        QJsonObject{{"id", 6}, {"phone", "916111223"}},
    }}}}});
    struct Case {
        const char *name;
        QJsonObject carpet;
        QStringList ids;
    };
    // The phones 89161112233, 79161112233 and "+7 (916) 111-22-33" share their last ten digits,
    // 9161112233, so rows 1 and 4 match, and row 2 matches by its number. Nine digits are too few
    // even for row 6, which has exactly the same ones. An empty number must not match row 5.
    const QList<Case> cases = {
        {"phone typed with plus, brackets and hyphens; number",
         {{"display_no", "К-300"}, {"phone", "+7 (916) 111-22-33"}}, {"1", "2", "4"}},
        {"nine digits match by number only", {{"display_no", "К-300"}, {"phone", "916111223"}}, {"2"}},
        {"an empty number never matches by number", {{"display_no", ""}, {"phone", ""}}, {}},
        {"nothing given", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray found;
        // Answered directly from the cached orders, so there is nothing to wait for.
        for (const QJsonObject &row : service->findDryCleaningForCarpetOrder(c.carpet))
            found.append(row);
        EXPECT_EQ(idsOf(found), c.ids);
    }
}

TEST_F(CrmOperations, AnOfflineSalaryEntrySurvivesAJournalFetchWhileItWaits)
{
    signInAndPull();
    const QJsonObject entry = op("crm_carpet", "salary_save_entry",
                                 {{"date", "2026-01-12"}, {"staff_id", 5}, {"amount", "1 500"}, {"entry_type", "bonus"}});
    // The refusal keeps the entry in the outbox while the device is online, so the fetch below
    // reaches the server with a change still waiting.
    platform.rejectOperation(entry["id"].toString(), "Период закрыт");
    EXPECT_FALSE(syncWait(service->pushCrmOrQueue({entry})));
    const QString local = "local:" + entry["id"].toString();

    QJsonArray answer;
    for (const QJsonObject &row : syncWait(service->fetchCarpetSalaries("2026-01-01", "2026-01-31", "")))
        answer.append(row);
    // The journal shows the waiting entry beside the server's.
    EXPECT_EQ(idsOf(answer), (QStringList{local, "700"}));
    EXPECT_EQ(idsOf(rows("crm_carpet", "salary_entries")), (QStringList{local, "700"}));
    // Outside the period asked for, or of another staff member, it is not shown.
    answer = {};
    for (const QJsonObject &row : syncWait(service->fetchCarpetSalaries("2026-01-01", "2026-01-31", "6")))
        answer.append(row);
    // The server's entry 700 belongs to staff member 5 as well, so nothing at all is left for 6.
    EXPECT_TRUE(idsOf(answer).isEmpty());
    answer = {};
    // The waiting entry is dated the 12th, one day before this period begins.
    for (const QJsonObject &row : syncWait(service->fetchCarpetSalaries("2026-01-13", "2026-01-31", "")))
        answer.append(row);
    EXPECT_FALSE(idsOf(answer).contains(local));
    // An entry that is not shown is still kept in the cache, although a fetch replaces the
    // journal. Otherwise a later change to it would find no row.
    EXPECT_EQ(idsOf(rows("crm_carpet", "salary_entries")).first(), local);

    // A later offline change still finds its row.
    goOffline();
    // Names the entry by its local id, since the server has not accepted it and given it one.
    syncWait(service->queueCrmOps({op("crm_carpet", "salary_update_status", {{"id", local}, {"status", "approved"}})}));
    EXPECT_EQ(rowWithId(rows("crm_carpet", "salary_entries"), local)["status_label"], "проведено");
}

TEST_F(CrmOperations, TheCrmRoutesCarryTheTokenASynchronisationRefreshed)
{
    signInAndPull();
    platform.expireAccessTokens();
    // The pull gets the new token. The calls below must use that one and not a copy taken at
    // sign-in.
    syncWait(service->syncPull({"core"})); // refreshes the token on its 401
    ASSERT_EQ(server.countRoute("auth/refresh"), 1);

    // One entry is the proof that the new token was sent: a 401 would be raised here as an error.
    EXPECT_EQ(syncWait(service->fetchCarpetSalaries("2026-01-01", "2026-01-31", "")).size(), 1);
    counterpartyReply = FakeReply::json({{"ok", true}, {"found", true}, {"counterparty", QJsonObject{{"id", 1}}}});
    EXPECT_TRUE(syncWait(service->lookupCounterpartyByPhone("79161112233")));
    EXPECT_EQ(server.countRoute("auth/refresh"), 1); // these routes never refresh themselves
}

// A change saved while the sign-out runs, or after it, belongs to the
// session that ended: it goes with the purge or is refused, and the next
// user never sends it.
TEST_F(CrmOperations, AChangeSavedDuringOrAfterSignOutNeverReachesTheNextUser)
{
    signInAndPull();
    // Keeps the sign-out open long enough for an operation to be queued while it runs.
    platform.setRouteDelay("auth/logout", 100ms);
    auto signingOut = service->logout();
    // Goes on once the server has the logout request, so the next change surely falls within the
    // sign-out.
    while (server.countRoute("auth/logout") == 0)
        spinFor(2ms);
    auto during = service->queueCrmOps({op("crm_dry_cleaning", "pay_order", {{"order_id", 100}, {"payment_method", "CASH"}})});
    syncWait(std::move(signingOut));
    // Either outcome is accepted here: the change is refused, or it is saved and then removed by
    // the purge. What counts is the empty outbox checked next.
    try {
        syncWait(std::move(during));
    } catch (const SessionEndedException &) {
    }
    EXPECT_EQ(db->pendingSyncCount(), 0);

    // Once the sign-out is over there is a single right outcome, the refusal, so a call that
    // returns normally fails the test.
    auto after = service->queueCrmOps({op("crm_dry_cleaning", "pay_order", {{"order_id", 100}, {"payment_method", "CARD"}})});
    try {
        syncWait(std::move(after));
        ADD_FAILURE() << "a change after the sign-out was kept";
    } catch (const SessionEndedException &) {
    }
    // The call that pushes must refuse as well, not just the one that queues.
    bool refused = false;
    try {
        syncWait(service->pushCrmOrQueue({op("crm_carpet", "cancel_order", {{"order_id", 300}})}));
    } catch (const SessionEndedException &) {
        refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(db->pendingSyncCount(), 0);

    platform.addAccount("boris@firm.ru", "pw 2", "Борис");
    syncWait(service->login("dev-1", "boris@firm.ru", "pw 2"));
    EXPECT_EQ(db->pendingSyncCount(), 0);
    // Remembers the pushes made so far, so the flush of the next user can be seen to send none.
    const int pushes = server.countRoute("sync/push");
    syncWait(service->flushOutbox());
    EXPECT_EQ(server.countRoute("sync/push"), pushes);
}

/*
 * Starts a fake server, fills it with the demo seed and reads the seed back over HTTP, checking
 * that each area holds the rows, flags and states the tests expect. SetUp() listens, seeds and
 * signs in, in that order, and keeps the access token and the profile from the login reply. Tests
 * then look either at that profile or at fresh replies fetched through api() and path(). Both
 * helpers run the call() coroutine to its end with syncWait(), so each test body reads as plain
 * blocking code.
 */
#include "support/demo_seed.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"

#include "core/json_values.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QSet>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace dorlemix::test;

namespace {

// A copy of what the test needs from a reply, so it outlives the QNetworkReply. json() parses the
// body anew on each call and gives an empty object when the body is not a JSON object; fields then
// read as false, zero or empty.
struct Answer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// The URL, token and body are taken by value because the coroutine suspends and its frame must own
// them; nam is only borrowed and must outlive the wait.
QCoro::Task<Answer> call(QNetworkAccessManager *nam, QUrl url, QString token, QByteArray postBody)
{
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = nullptr;
    // Null, not empty, selects GET: QByteArray() is null, while QByteArray("") would be sent as a
    // POST with no content.
    if (postBody.isNull()) {
        reply = nam->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        reply = nam->post(request, postBody);
    }
    auto wait = qCoro(reply).waitForFinished(5s);
    co_await wait;
    Answer a;
    // If no response headers came within the five seconds, the attribute is invalid and toInt()
    // gives 0, so a status check fails instead of hanging.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    // Deletion is left to the event loop, since the coroutine may have been resumed from a signal
    // of this very reply.
    reply->deleteLater();
    co_return a;
}

class DemoSeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs without a
        // server, token or profile.
        ASSERT_TRUE(server.listen());
        seedDemoPlatform(platform, server);
        const DemoAccount account = demoAccount();
        const Answer login = api("auth/login", QString(),
                                 QJsonDocument(QJsonObject{{"email", account.email}, {"password", account.password}})
                                     .toJson(QJsonDocument::Compact));
        ASSERT_EQ(login.status, 200);
        token = login.json().value("access_token").toString();
        profile = login.json().value("bootstrap").toObject();
    }

    // The text is pasted after "?route=", so extra parameters follow with "&":
    // "sync/pull&modules=core" becomes "?route=sync/pull&modules=core". Leaving out post gives a
    // null array and so a GET.
    Answer api(const QString &routeAndQuery, const QString &bearer, const QByteArray &post = QByteArray())
    {
        return syncWait(call(&nam, QUrl(server.apiAddress() + "?route=" + routeAndQuery), bearer, post));
    }
    Answer path(const QString &p) { return syncWait(call(&nam, QUrl(server.siteAddress() + p), QString(), QByteArray())); }

    FakeServer server;
    // Must stay below server: members are built in declaration order, and platform takes a
    // reference to server.
    FakePlatform platform{server};
    QNetworkAccessManager nam;
    QString token;
    QJsonObject profile;
};

} // namespace

TEST_F(DemoSeedTest, ProfileCarriesEveryMenuSectionPointsNoticeAndExpiredAddon)
{
    QStringList keys;
    bool expiredMarked = false;
    for (const QJsonValue &v : profile.value("menu_sections").toArray()) {
        keys.append(v.toObject().value("key").toString());
        expiredMarked |= v.toObject().value("addon_expired").toBool();
    }
    for (const char *key : {"home", "sales", "shift", "receiving", "shipments", "clients", "products", "online_catalog",
                            "money", "warehouse", "reports", "crm_dry_cleaning", "crm_carpet_cleaning", "restaurant_pos",
                            "client_booking", "used_purchase", "settings"})
        EXPECT_TRUE(keys.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(expiredMarked);
    int accessible = 0, refused = 0;
    // The conditional yields the counter itself, which is then raised by one. A point without
    // can_access counts as refused.
    for (const QJsonValue &v : profile.value("points_of_sale").toArray())
        (v.toObject().value("can_access").toBool() ? accessible : refused) += 1;
    EXPECT_EQ(accessible, 2);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(profile.value("subscription").toObject().value("show_notice").toBool());
}

TEST_F(DemoSeedTest, EveryModulePullsRowsAndModuleValues)
{
    for (const char *module : {"core", "sales", "receiving", "shipments", "online_catalog", "crm_carpet", "crm_dry_cleaning"}) {
        const QJsonObject reply = api(QStringLiteral("sync/pull&modules=") + module, token).json();
        ASSERT_TRUE(reply.value("ok").toBool()) << module;
        const QJsonObject collections = reply.value("modules").toObject().value(module).toObject();
        bool someRows = false;
        // One non-empty array is enough; plain values and nested objects in the module do not
        // count as rows.
        for (auto it = collections.begin(); it != collections.end(); ++it)
            someRows |= it.value().isArray() && !it.value().toArray().isEmpty();
        EXPECT_TRUE(someRows) << module;
    }
    // This module is checked by exact values, not by the loop above, which only asks for some
    // array with rows.
    const QJsonObject reports = api("sync/pull&modules=reports", token).json().value("modules").toObject().value("reports").toObject();
    EXPECT_DOUBLE_EQ(reports.value("sales_total").toDouble(), 1234567.6);
    EXPECT_EQ(reports.value("categories").toArray().size(), 4);
    const QJsonObject core = api("sync/pull&modules=core", token).json().value("modules").toObject().value("core").toObject();
    EXPECT_TRUE(core.value("bonus_settings").toObject().value("enabled").toBool());
    bool negativeStock = false;
    for (const QJsonValue &v : core.value("products").toArray())
        negativeStock |= v.toObject().value("stock").toDouble() < 0;
    EXPECT_TRUE(negativeStock);
}

TEST_F(DemoSeedTest, CrmRoutesNeedTheTokenAndPicturesAreServed)
{
    // The same lookup is made with and without the token, so only the missing token can explain
    // the 401.
    EXPECT_EQ(api("crm/counterparty_lookup&phone=89161112233", QString()).status, 401);
    const QJsonObject found = api("crm/counterparty_lookup&phone=89161112233", token).json();
    EXPECT_TRUE(found.value("found").toBool());
    EXPECT_EQ(found.value("counterparty").toObject().value("name").toString(), QStringLiteral("Морозова Анна"));
    EXPECT_FALSE(api("crm/counterparty_lookup&phone=123", token).json().value("found").toBool());
    // The date range is very wide, which leaves staff_id as the filter that narrows the answer to
    // one entry.
    const QJsonObject salaries = api("crm/salaries&date_from=2000-01-01&date_to=2999-01-01&staff_id=23", token).json();
    ASSERT_EQ(salaries.value("entries").toArray().size(), 1);

    const Answer picture = path("/demo/pictures/101.png");
    EXPECT_EQ(picture.status, 200);
    EXPECT_TRUE(picture.body.startsWith("\x89PNG"));
    EXPECT_EQ(path("/updates/version.json").json().value("version").toString(), QStringLiteral("0.1.0"));
}

// The seed as the client reads it: the price list where the dry-cleaning
// dialog looks, add-ons marked alike in the menu and in Настройки, a
// carpet pickup whose clothes went on to dry cleaning with lines to mark
// ready, and every status of each CRM.
TEST_F(DemoSeedTest, SeedMatchesWhatTheClientReadsAndCoversEachState)
{
    const QJsonObject core = api("sync/pull&modules=core", token).json().value("modules").toObject().value("core").toObject();
    QStringList services;
    for (const QJsonValue &v : core.value("products").toArray())
        if (v.toObject().value("category_name").toString() == QStringLiteral("Химчистка"))
            services << v.toObject().value("name").toString();
    EXPECT_TRUE(services.contains(QStringLiteral("Пальто"))) << services.join(", ").toStdString();
    const QJsonObject dry =
        api("sync/pull&modules=crm_dry_cleaning", token).json().value("modules").toObject().value("crm_dry_cleaning").toObject();
    EXPECT_FALSE(dry.contains("products")) << "a price list the client never reads";

    QSet<QString> expiredInMenu;
    for (const QJsonValue &v : profile.value("menu_sections").toArray())
        if (v.toObject().value("addon_expired").toBool())
            expiredInMenu.insert(v.toObject().value("key").toString());
    QSet<QString> expiredInSettings;
    for (const QJsonValue &v : profile.value("company_addons").toArray()) {
        // Only an explicit false counts as expired. Plain toBool() would also turn a missing or
        // non-boolean value into false.
        const QJsonValue active = v.toObject().value("active");
        if (active.isBool() && !active.toBool())
            expiredInSettings.insert(v.toObject().value("key").toString());
    }
    EXPECT_EQ(expiredInMenu, QSet<QString>{"used_purchase"});
    EXPECT_EQ(expiredInSettings, expiredInMenu);

    QSet<QString> dryStatuses;
    QJsonObject pickup;
    for (const QJsonValue &v : dry.value("orders").toArray()) {
        const QJsonObject order = v.toObject();
        dryStatuses.insert(order.value("status").toString());
        // The order must have lines, as the checks below walk them; if several match, the last one
        // is kept.
        if (order.value("source").toString() == "carpet_pickup" && !order.value("items").toArray().isEmpty())
            pickup = order;
    }
    EXPECT_EQ(dryStatuses, (QSet<QString>{"new", "in_progress", "ready", "delivered", "cancelled"}));
    ASSERT_FALSE(pickup.isEmpty());
    int notReady = 0;
    for (const QJsonValue &line : pickup.value("items").toArray()) {
        EXPECT_FALSE(dorlemix::textForm(line.toObject().value("id")).isEmpty());
        // The flag is read as a number: a missing value or a JSON boolean, even true, gives 0 and
        // counts as not ready.
        notReady += line.toObject().value("is_ready").toInt() == 0 ? 1 : 0;
    }
    EXPECT_GT(notReady, 0);

    const QJsonObject carpet =
        api("sync/pull&modules=crm_carpet", token).json().value("modules").toObject().value("crm_carpet").toObject();
    QSet<QString> carpetStatuses;
    bool pickupFound = false;
    for (const QJsonValue &v : carpet.value("database_orders").toArray()) {
        const QJsonObject order = v.toObject();
        carpetStatuses.insert(order.value("status").toString());
        // QJsonValue compares type as well as value, so both numbers must be stored alike; the
        // string "5" does not equal the number 5.
        pickupFound |= order.value("display_no") == pickup.value("carpet_pickup_no");
    }
    // Sets are compared whole, so a status outside this list fails the test just as a missing one
    // does.
    EXPECT_EQ(carpetStatuses, (QSet<QString>{"new", "assigned", "in_progress", "pickup_done", "measured", "delivered",
                                             "cancelled"}));
    EXPECT_TRUE(pickupFound) << "the pickup the dry-cleaning order came from";
    EXPECT_EQ(carpet.value("database_orders_total").toInt(), carpet.value("database_orders").toArray().size());
}

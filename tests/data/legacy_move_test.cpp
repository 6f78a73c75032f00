/*
 * Checks how opening a LocalDatabase takes over the session and unsent operations that an older
 * version kept as plain keys and values. A test fills the legacy store, opens the database, then
 * looks both at what arrived and at which keys were removed from the store. The last test leaves
 * the database out and exercises the QSettings-backed store on its own.
 */
#include "data/local/local_database.h"

#include "local_database_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Compared with the recorded removals as a list, so the order counts: it must be the order in
// which the move removes the keys.
const QStringList LegacyKeys = {"bootstrap",    "last_sync",     "offline_auth_email", "offline_auth_hash",
                                "access_token", "refresh_token", "offline_outbox",     "offline_session_ready"};

QString outboxText(const QJsonArray &elements)
{
    return QString::fromUtf8(QJsonDocument(elements).toJson(QJsonDocument::Compact));
}

// A payload passed in extra is kept, which lets a test supply a malformed one. The default payload
// repeats the id as the phone, so a payload can be traced to its operation.
QJsonObject legacyOp(const QString &id, QJsonObject extra = {})
{
    extra.insert("id", id);
    extra.insert("module", "crm_carpet");
    extra.insert("type", "create_order");
    if (!extra.contains("payload"))
        extra.insert("payload", QJsonObject{{"phone", id}});
    return extra;
}

QStringList pendingIds(LocalDatabase &d)
{
    QStringList ids;
    for (const SyncOperation &op : d.getPendingSyncOps())
        ids.append(op.id);
    return ids;
}

using LegacyMove = LocalDatabaseTest;

} // namespace

TEST_F(LegacyMove, MovesTheOlderVersionsSessionOnceAndEmptiesItsStore)
{
    legacy->values = {
        {"offline_auth_email", " Anna@Example.com"},
        {"offline_auth_hash", "hash-1"},
        {"access_token", "access-1"},
        {"refresh_token", "refresh-1"},
        {"offline_session_ready", true},
        {"bootstrap", "{}"},
        {"unrelated", "stays"},
        {"offline_outbox",
         outboxText({legacyOp("10", {{"queued_at", "2025-12-01T08:00:00.000"}}),
                     legacyOp("11"), // no time: the time of the move
                     legacyOp("12", {{"queued_at", "yesterday"}}), // unreadable: no time
                     legacyOp("")})},
    };
    LocalDatabase &d = open();
    EXPECT_EQ(d.offlineEmail(), " Anna@Example.com"); // as it was stored
    EXPECT_TRUE(d.isOfflineReady());
    EXPECT_EQ(syncWait(d.tokenStore().readAccessToken()), "access-1");
    EXPECT_EQ(syncWait(d.tokenStore().readRefreshToken()), "refresh-1");
    EXPECT_EQ(syncWait(d.tokenStore().readPasswordHash()), "hash-1");

    const QList<SyncOperation> ops = d.getPendingSyncOps();
    // The order follows the queue time, not the place in the stored list: 12 has no time and comes
    // first, 10 keeps its own, and 11 got the time of the move. The element with an empty id is
    // dropped. The indexes into ops below rely on this order.
    ASSERT_EQ(pendingIds(d), (QStringList{"12", "10", "11"}));
    EXPECT_FALSE(ops[0].queuedAt);
    EXPECT_EQ(ops[2].queuedAt, clock.now());
    EXPECT_EQ(ops[1].payload, (QJsonObject{{"phone", "10"}}));
    EXPECT_FALSE(ops[1].isSynced);

    EXPECT_EQ(legacy->removed, LegacyKeys);
    EXPECT_EQ(legacy->values.keys(), QStringList{"unrelated"});

    // Never again, even when the store fills up.
    legacy->removed.clear();
    legacy->values.insert("access_token", "access-2");
    LocalDatabase &again = reopen();
    EXPECT_EQ(syncWait(again.tokenStore().readAccessToken()), "access-1");
    EXPECT_TRUE(legacy->removed.isEmpty());
}

TEST_F(LegacyMove, PartialSessionsAndFlagsOfTheWrongKind)
{
    // The flag is a text here, not a boolean, and does not count as set. The refresh token is not
    // taken over either when the access token beside it is empty.
    legacy->values = {{"offline_session_ready", "true"}, {"access_token", ""}, {"refresh_token", "r"}};
    LocalDatabase &d = open();
    EXPECT_FALSE(d.isOfflineReady());
    EXPECT_FALSE(d.offlineEmail());
    EXPECT_FALSE(syncWait(d.tokenStore().readAccessToken()));
    EXPECT_FALSE(syncWait(d.tokenStore().readRefreshToken()));
    EXPECT_TRUE(d.getPendingSyncOps().isEmpty());
    // Keys that were never in the store are removed as well, and so are those whose values were
    // turned down.
    EXPECT_EQ(legacy->removed, LegacyKeys);
}

TEST_F(LegacyMove, ABadElementOfTheOutboxCostsOnlyItself)
{
    legacy->values = {{"offline_outbox", outboxText({legacyOp("1"), legacyOp("2", {{"payload", "not a map"}}), 42,
                                                     legacyOp("3", {{"queued_at", QJsonValue::Null}}), legacyOp("4")})}};
    LocalDatabase &d = open();
    // 2 fails on its payload and 42 is no map. A null time counts as missing, not as unreadable;
    // otherwise 3 would come before 1, as 12 does in the first test.
    EXPECT_EQ(pendingIds(d), (QStringList{"1", "3", "4"}));
    EXPECT_EQ(legacy->removed, LegacyKeys);
}

TEST_F(LegacyMove, AnOutboxThatIsNotAJsonListMovesNothingButTheRestGoesOn)
{
    // The first text does not parse at all; the second is valid JSON, but a map instead of a list.
    for (const QString &outbox : {QString("{not json"), QString("{\"id\": \"1\"}")}) {
        SCOPED_TRACE(outbox.toStdString());
        legacy->values = {{"offline_outbox", outbox}, {"offline_auth_email", "a@b.c"}};
        // The removals add up across openings, so the second round would otherwise see the keys of
        // both.
        legacy->removed.clear();
        LocalDatabase &d = open();
        EXPECT_TRUE(d.getPendingSyncOps().isEmpty());
        EXPECT_EQ(d.offlineEmail(), "a@b.c");
        EXPECT_EQ(legacy->removed, LegacyKeys);
        syncWait(d.clearAll()); // the move runs again at the next start
    }
}

TEST(SettingsLegacyPreferences, ReadsTextsAndFlagsAndRemovesKeys)
{
    QStandardPaths::setTestModeEnabled(true); // keeps the user's own settings out of it
    SettingsLegacyPreferences prefs("Dorlemix-tests", "legacy-store-test");
    {
        // Written through a separate QSettings object with the same two names, so prefs has to
        // find the values in the shared store.
        QSettings settings("Dorlemix-tests", "legacy-store-test");
        settings.clear();
        settings.setValue("access_token", "abc");
        settings.setValue("offline_session_ready", true);
        settings.sync();
    }
    EXPECT_EQ(prefs.getString("access_token"), "abc");
    EXPECT_EQ(prefs.getBool("offline_session_ready"), true);
    EXPECT_FALSE(prefs.getString("refresh_token"));
    EXPECT_FALSE(prefs.getBool("missing"));
    prefs.remove("access_token");
    EXPECT_FALSE(prefs.getString("access_token"));
    // These settings outlast the process, so they are emptied here as well as at the start.
    QSettings("Dorlemix-tests", "legacy-store-test").clear();
}

#include "screens/shell_fixture.h"

#include "data/local/local_database.h"

#include <QLabel>
#include <QPushButton>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class OutboxFollowTest : public ShellTest {
protected:
    // Queued as a service would queue it: nobody tells the window.
    void queueQuietly(const QString &id) { syncWait(ui.auth().enqueueOutbox(order(id))); }

    QString syncButtonText() const { return ui.text(QStringLiteral("syncButton")); }

    // The carpet header's queue chip, or "-" while it is hidden.
    QString carpetChip() const
    {
        auto *chip = ui.find<QLabel>(QStringLiteral("carpetQueueChip"));
        return chip ? chip->text() : QStringLiteral("-");
    }
};

} // namespace

// Every count of the outbox on screen changes with the outbox, whoever
// changed it and whether or not the section was refreshed.
TEST_F(OutboxFollowTest, EveryCountOnScreenFollowsTheOutbox)
{
    ui.goOffline();
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isOnline(); }, 15s));
    ASSERT_TRUE(ui.waitForBackgroundIdle());
    shell()->selectSection(QStringLiteral("crm_carpet_cleaning"));
    ASSERT_TRUE(ui.waitFor(QStringLiteral("carpetStatusLine"), 5s));
    EXPECT_EQ(carpetChip(), "-");

    for (const QString &id : {QStringLiteral("9701"), QStringLiteral("9702"), QStringLiteral("9703")})
        queueQuietly(id);
    EXPECT_TRUE(ui.waitUntil([&] { return syncButtonText() == "Синхронизация (3)"; }, 5s)) << syncButtonText().toStdString();
    EXPECT_TRUE(ui.waitUntil([&] { return carpetChip() == "Очередь: 3"; }, 5s)) << carpetChip().toStdString();
    ui.screenshot("outbox_counts_three_waiting");

    shell()->selectSection(QStringLiteral("crm_dry_cleaning"));
    ASSERT_TRUE(ui.waitFor(QStringLiteral("dryQueueText"), 5s));
    queueQuietly("9704");
    const QString dryBanner = QStringLiteral("Оффлайн · данные из кэша, изменения в очереди (4)");
    EXPECT_TRUE(ui.waitUntil([&] { return ui.text(QStringLiteral("dryQueueText")) == dryBanner; }, 5s))
        << ui.text(QStringLiteral("dryQueueText")).toStdString();
    EXPECT_TRUE(ui.waitUntil([&] { return syncButtonText() == "Синхронизация (4)"; }, 5s)) << syncButtonText().toStdString();
    ui.screenshot("outbox_counts_dry_cleaning_four_waiting");
    shell()->selectSection(QStringLiteral("crm_carpet_cleaning"));
    ASSERT_TRUE(ui.waitFor(QStringLiteral("carpetStatusLine"), 5s));

    ui.goOnline();
    syncWait(ui.auth().flushOutbox());
    EXPECT_TRUE(ui.waitUntil([&] { return syncButtonText() == "Синхронизация"; }, 5s)) << syncButtonText().toStdString();
    EXPECT_TRUE(ui.waitUntil([&] { return carpetChip() == "-"; }, 5s)) << carpetChip().toStdString();
    ui.screenshot("outbox_counts_sent");
}

// The platform comes back without the device's connection list changing
// (nothing tells the background service): the window sees it at its next
// check and the queue leaves without a press of "Синхронизация".
TEST_F(OutboxFollowTest, TheQueueLeavesByItselfWhenTheWindowSeesTheConnectionBack)
{
    ui.goOffline();
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isOnline(); }, 15s));
    ASSERT_TRUE(ui.waitForBackgroundIdle());
    queueQuietly("9801");
    ASSERT_TRUE(ui.waitUntil([&] { return syncButtonText() == "Синхронизация (1)"; }, 5s));

    // The probes answer again; the connection list still names nothing.
    ui.server.onRoute(QStringLiteral("health"), FakeReply::json(QJsonObject{{"ok", true}}));
    ui.server.onPath(QStringLiteral("/ping.php"), FakeReply::bytes("pong", "text/plain"));
    ui.server.onPath(QString::fromLatin1(FakeServer::ApiPath), FakeReply::json(QJsonObject{{"ok", true}}));
    EXPECT_TRUE(ui.waitUntil([&] { return shell()->isOnline(); }, 15s));
    EXPECT_TRUE(ui.waitUntil([&] { return ui.auth().outboxCount() == 0; }, 15s));
    EXPECT_EQ(ui.platform.applyCount("9801"), 1);
    EXPECT_TRUE(ui.waitUntil([&] { return syncButtonText() == "Синхронизация"; }, 5s)) << syncButtonText().toStdString();
    EXPECT_FALSE(shell()->isSyncing());
}

#pragma once

#include "support/demo_seed.h"
#include "support/sync_wait.h"
#include "support/ui_harness.h"

#include "screens/section_screen.h"
#include "screens/shell_screen.h"
#include "services/auth_service.h"

#include <gtest/gtest.h>

namespace dorlemix::test {

// The window over the demo platform, signed in, the subscription notice
// answered and the first background synchronisation done.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepare();
        ui.start();
        const DemoAccount account = demoAccount();
        ui.signInThroughForm(account.email, account.password);
        ui.answer(QStringLiteral("subscriptionDialog"), QStringLiteral("subscriptionOkButton"));
        ui.waitForBackgroundIdle();
        ui.notices()->clearLog();
    }

    // Changes to the platform before the window starts.
    virtual void prepare() {}

    ShellScreen *shell() const { return ui.shell(); }

    // The notices asked for from now on, as texts.
    QStringList newNotices(qsizetype from) const { return ui.noticeTexts().mid(from); }

    QJsonObject order(const QString &id) const
    {
        return QJsonObject{{"id", id}, {"module", "crm_dry_cleaning"}, {"type", "create_order"},
                           {"payload", QJsonObject{{"customer_name", "Новый клиент"}, {"items_text", "Пальто"}}}};
    }

    void queue(const QStringList &ids)
    {
        for (const QString &id : ids)
            syncWait(ui.auth().enqueueOutbox(order(id)));
        shell()->rebuild();
    }

    // Presses the sidebar's synchronisation button and waits for the end.
    void syncByButton()
    {
        ui.click(QStringLiteral("syncButton"));
        ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSyncing(); }));
    }

    UiHarness ui;
};

} // namespace dorlemix::test

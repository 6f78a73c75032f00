/*
 * Checks the settings section: the profile fields with their fallbacks, the add-on and permission
 * lists, and the update check. Profile tests store a profile before placing the screen and read
 * the labels back by name. Update tests give the screen an environment aimed at the fake server or
 * a dead port, press the button and wait for notices or the dialog.
 */
#include "screen_fixture.h"

#include "core/settings.h"
#include "screens/settings_screen.h"
#include "widgets/notice_host.h"
#include "widgets/update_dialog.h"

#include <QLabel>

using namespace dorlemix;
using namespace dorlemix::test;
using namespace std::chrono_literals;

namespace {

class SettingsScreenTest : public ScreenTest {
protected:
    // List rows share one object name, so the texts come back as a list in child order. Hidden
    // labels are skipped, which means the window must be shown first.
    QStringList texts(const QString &name)
    {
        QStringList out;
        for (QLabel *label : window->findChildren<QLabel *>(name))
            if (label->isVisible())
                out << label->text();
        return out;
    }

    // Built from the current value of site and the fake server's address, with the manifest kept
    // below the same address as the rest.
    UpdateEnvironment updateEnvironment()
    {
        UpdateEnvironment env;
        env.siteAddress = site.isEmpty() ? server.siteAddress() : site;
        env.manifestAddress = env.siteAddress + "/updates/version.json";
        env.installedVersion = SettingsScreen::applicationVersion();
        env.downloadRoot = filePath("downloads");
        // Both actions are replaced so that a test can neither start an installer nor end the test
        // program.
        env.openFile = [](const QString &) { return 0; };
        env.quit = [] {};
        env.manifestTimeout = 3s;
        return env;
    }

    SettingsScreen *placeWithUpdates()
    {
        auto *screen = place(new SettingsScreen());
        // Handed over as a function, so site is read when the screen asks for the environment and
        // not at this point.
        screen->setUpdateEnvironment([this] { return updateEnvironment(); });
        return screen;
    }

    // The log keeps the order of showing: entry 0 is the start of the check and entry 1 its
    // result.
    QList<Notice> notices() { return NoticeHost::of(window.get())->log(); }

    // Empty: the fake server.
    QString site;
};

} // namespace

// Missing names become empty texts, but a missing end date reads as no limit and a missing add-on
// list as a sentence of its own.
TEST_F(SettingsScreenTest, WithoutAProfile)
{
    place(new SettingsScreen());
    for (const char *name : {"settingsUser", "settingsEmail", "settingsCompany", "settingsPlan"})
        EXPECT_EQ(textOf(window.get(), name), "") << name;
    EXPECT_EQ(textOf(window.get(), "settingsEndsAt"), "без ограничения");
    EXPECT_EQ(textOf(window.get(), "settingsNoAddons"), "Нет подключённых решений");
    EXPECT_EQ(textOf(window.get(), "settingsPermissionsTitle"), "Доступные разделы (0)");
    EXPECT_EQ(textOf(window.get(), "settingsVersion"), "Версия: " + settings::appVersion());
    // With an empty version the comparison above would still pass, since both sides would be the
    // bare label.
    EXPECT_FALSE(settings::appVersion().isEmpty());
    screenshot(window.get(), "settings_without_profile");
}

TEST_F(SettingsScreenTest, ProfileAddonsAndPermissions)
{
    // The last two add-ons are the edge cases: one has no "active" at all, the other has no title
    // and the string "false" in place of the boolean.
    holdProfile(QJsonObject{
        {"user", QJsonObject{{"name", "Анна Петрова"}, {"email", "anna@firm.ru"}}},
        {"company", QJsonObject{{"id", 7}, {"name", "Чистый дом"}}},
        {"subscription", QJsonObject{{"plan_label", "Бизнес"}, {"ends_at", "2026-12-31"}}},
        {"company_addons", QJsonArray{QJsonObject{{"title", "CRM: Химчистка"}, {"active", true}},
                                      QJsonObject{{"title", "CRM: Ландерин"}, {"active", false}},
                                      QJsonObject{{"title", "Запись клиента"}},
                                      QJsonObject{{"active", "false"}}}},
        {"permissions", QJsonArray{"products", "sales", "reports"}},
    });
    place(new SettingsScreen());
    EXPECT_EQ(textOf(window.get(), "settingsUser"), "Анна Петрова");
    EXPECT_EQ(textOf(window.get(), "settingsEmail"), "anna@firm.ru");
    EXPECT_EQ(textOf(window.get(), "settingsCompany"), "Чистый дом");
    EXPECT_EQ(textOf(window.get(), "settingsPlan"), "Бизнес");
    EXPECT_EQ(textOf(window.get(), "settingsEndsAt"), "2026-12-31");
    // The add-on without a title still gets its row, with an empty text.
    EXPECT_EQ(texts("settingsAddonTitle"), (QStringList{"CRM: Химчистка", "CRM: Ландерин", "Запись клиента", ""}));
    // Only the value false is expired.
    EXPECT_EQ(texts("settingsAddonState"), (QStringList{"активно", "истекло", "активно", "активно"}));
    const auto states = window->findChildren<QLabel *>("settingsAddonState");
    // Asserted before indexing: with fewer labels states[1] would read past the end of the list.
    ASSERT_EQ(states.size(), 4);
    EXPECT_EQ(states[1]->palette().color(QPalette::WindowText), theme::red);
    EXPECT_EQ(states[0]->palette().color(QPalette::WindowText), theme::green);
    EXPECT_EQ(findVisible(window.get(), "settingsNoAddons"), nullptr);
    EXPECT_EQ(textOf(window.get(), "settingsPermissionsTitle"), "Доступные разделы (3)");
    EXPECT_EQ(texts("settingsPermission"), (QStringList{"products", "sales", "reports"}));
    screenshot(window.get(), "settings_profile");
}

TEST_F(SettingsScreenTest, UpdateCheckWithTheSameVersion)
{
    // The manifest names the installed version itself, so the check has to end in a notice and not
    // in an offer.
    server.onPath("/updates/version.json",
                  FakeReply::json({{"version", SettingsScreen::applicationVersion()}, {"url", server.siteAddress() + "/Setup.exe"}}));
    placeWithUpdates();
    click(findVisible<QPushButton>(window.get(), "settingsCheckUpdates"));
    // The first notice appears when the check starts, so waiting for the second means waiting for
    // the answer.
    ASSERT_TRUE(dorlemix::test::waitUntil([&] { return notices().size() == 2; }));
    EXPECT_EQ(notices()[0].text, "Проверка обновлений…");
    EXPECT_EQ(notices()[1].text, "Установлена последняя версия (" + SettingsScreen::applicationVersion() + ").");
    EXPECT_EQ(notices()[1].tone, NoticeTone::Default);
    EXPECT_EQ(notices()[1].duration, 3s);
    EXPECT_FALSE(notices()[1].floating);
    screenshot(window.get(), "settings_update_latest");
}

TEST_F(SettingsScreenTest, UpdateCheckOffersANewerVersion)
{
    // High enough to count as newer than the installed version, which is what brings up the
    // dialog.
    server.onPath("/updates/version.json", FakeReply::json({{"version", "99.0.0"},
                                                             {"url", server.siteAddress() + "/Setup.exe"},
                                                             {"description", "Новые отчёты."}}));
    placeWithUpdates();
    click(findVisible<QPushButton>(window.get(), "settingsCheckUpdates"));
    UpdateDialog *dialog = nullptr;
    // The dialog appears only after the manifest has arrived. It may exist before it is shown, so
    // the wait asks for both, and it leaves the pointer set for the lines below.
    ASSERT_TRUE(dorlemix::test::waitUntil([&] {
        dialog = window->findChild<UpdateDialog *>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_TRUE(dialog->isModal());
    screenshot(dialog, "settings_update_dialog");
    dialog->reject();
    // A rejected dialog must also be deleted, or each check would leave one more under the window.
    // The dialog pointer must not be used from here on.
    EXPECT_TRUE(dorlemix::test::waitUntil([&] { return window->findChild<UpdateDialog *>() == nullptr; }));
}

TEST_F(SettingsScreenTest, UpdateCheckWithTheServerUnreachable)
{
    // Nothing listens on port 1 of this machine.
    site = "http://127.0.0.1:1";
    placeWithUpdates();
    click(findVisible<QPushButton>(window.get(), "settingsCheckUpdates"));
    ASSERT_TRUE(dorlemix::test::waitUntil([&] { return notices().size() == 2; }));
    // A failed connection gets a red notice that stays 5 seconds, against 3 seconds in the default
    // tone for an up-to-date version.
    EXPECT_EQ(notices()[1].text, "Нет подключения к интернету или сервер недоступен.");
    EXPECT_EQ(notices()[1].tone, NoticeTone::Red);
    EXPECT_EQ(notices()[1].duration, 5s);
    screenshot(window.get(), "settings_update_unreachable");
}

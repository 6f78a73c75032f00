/*
 * Checks what the shell shows for menu sections that have no screen of their own but a notice, and
 * which addresses such a notice may open in the browser. Clicks on menu entries and home chips run
 * through the whole shell, and the fixtures vary the profile in prepare(). UrlRecorder takes the
 * place of the system browser, so it must exist before the open button is clicked.
 */
#include "shell_fixture.h"

#include "core/settings.h"

#include <QJsonArray>
#include <QUrl>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Records the addresses handed to the system browser.
class UrlRecorder {
public:
    // The answer is what the opener reports back: false plays a browser that failed to start. The
    // opener keeps a pointer to this object, which therefore must stay where it is until its
    // destructor removes the opener.
    explicit UrlRecorder(bool answer = true)
    {
        WebSectionNotice::setUrlOpener([this, answer](const QUrl &url) {
            opened.append(url.toString());
            return answer;
        });
    }
    // The opener is shared by the whole process, so leaving it would let a later test write into a
    // destroyed recorder.
    ~UrlRecorder() { WebSectionNotice::setUrlOpener({}); }
    QStringList opened;
};

// Taken from the settings, so the expected texts follow the configured site address.
QString siteHost()
{
    return QUrl(settings::siteAddress()).host();
}

class RouterTest : public ShellTest {
protected:
    void prepare() override
    {
        // A null siteBase leaves the profile field alone; an empty but non-null string would be
        // written to it.
        if (!siteBase.isNull())
            ui.platform.setProfileField("site_base_url", siteBase);
    }
    QString siteBase;
};

class RestaurantWithSlashes : public RouterTest {
protected:
    void prepare() override
    {
        // Has to be set before the base prepare(), which copies it into the profile.
        siteBase = ui.server.siteAddress() + "///";
        RouterTest::prepare();
    }
};

class RestaurantNotAWebAddress : public RouterTest {
protected:
    void prepare() override
    {
        siteBase = "file:///etc";
        RouterTest::prepare();
    }
};

class HomeWithoutSolutions : public ShellTest {
protected:
    void prepare() override
    {
        // Neither section is an add-on solution, so the home page has nothing to list under that
        // heading.
        ui.platform.setProfileField("menu_sections", QJsonArray{QJsonObject{{"key", "sales"}, {"title", "Продажа"}},
                                                                QJsonObject{{"key", "reports"}, {"title", "Отчёты"}}});
    }
};

} // namespace

TEST_F(RouterTest, GeneralNoticesNameTheSection)
{
    struct Case {
        const char *key;
        QString title;
        QString message;
    };
    const Case cases[] = {
        {"warehouse", "Склад",
         "Раздел «Склад» доступен в меню.\nРабочий интерфейс подключается поэтапно — как на сайте " + siteHost() + "."},
        {"loyalty", "Программа лояльности",
         "Раздел «Программа лояльности» доступен в меню.\nРабочий интерфейс подключается поэтапно — как на сайте " + siteHost() + "."},
        {"client_booking", "Запись клиента",
         "Запись клиента: заявки, статусы, поля.\nОффлайн-режим подключается в следующем обновлении."},
    };
    // Each click replaces the notice of the round before. These sections have no page to open, so
    // the open button must be missing.
    for (const Case &c : cases) {
        ui.click(QStringLiteral("menu_") + c.key);
        EXPECT_EQ(ui.text("noticeTitle"), c.title) << c.key;
        EXPECT_EQ(ui.text("noticeMessage"), c.message) << c.key;
        EXPECT_EQ(ui.text("noticeFootnote"),
                  "Полный функционал (создание, редактирование) — в следующем обновлении приложения.\nПока используйте " + siteHost())
            << c.key;
        EXPECT_EQ(ui.find("noticeOpenButton"), nullptr) << c.key;
    }
    // The loop ended on another section, so the one for the picture is opened again.
    ui.click("menu_warehouse");
    ui.screenshot("section_warehouse_notice");
}

TEST_F(RestaurantWithSlashes, OpensTheSiteWithoutTrailingSlashes)
{
    UrlRecorder recorder;
    ui.click("menu_restaurant_pos");
    EXPECT_EQ(ui.text("noticeTitle"), "Restaurant POS");
    EXPECT_EQ(ui.text("noticeMessage"), "Касса для ресторана: столы, заказы, кухня.\nОткроется в браузере — как на сайте "
                                            + siteHost() + ".");
    EXPECT_EQ(ui.text("noticeOpenButton"), "Открыть Restaurant POS");
    ui.screenshot("section_restaurant_notice");
    ui.click("noticeOpenButton");
    // The three slashes at the end of the base shrink to the single one before the page name.
    EXPECT_EQ(recorder.opened, QStringList{ui.server.siteAddress() + "/restaurant_pos_login.php"});
    EXPECT_FALSE(ui.noticeTexts().contains("Не удалось открыть ссылку"));
}

TEST_F(RestaurantNotAWebAddress, IsNeverHandedToTheSystem)
{
    UrlRecorder recorder;
    ui.click("menu_restaurant_pos");
    ui.click("noticeOpenButton");
    // The recorder would have answered true, so an empty list shows that the address was turned
    // down before the opener was called.
    EXPECT_TRUE(recorder.opened.isEmpty());
    const auto notice = ui.noticeWithText("Не удалось открыть ссылку");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->duration, 4000ms);
}

TEST_F(RouterTest, BrowserThatFailsGivesTheNotice)
{
    UrlRecorder recorder(false);
    ui.click("menu_restaurant_pos");
    ui.click("noticeOpenButton");
    // One call, so the address passed the check and the notice comes from the opener's false
    // answer.
    EXPECT_EQ(recorder.opened.size(), 1);
    EXPECT_TRUE(ui.noticeTexts().contains("Не удалось открыть ссылку"));
}

TEST_F(RouterTest, OpenableAddresses)
{
    struct Case {
        const char *address;
        bool openable;
    };
    const Case cases[] = {
        {"https://site.test/restaurant_pos_login.php", true},
        {"http://127.0.0.1:8080/restaurant_pos_login.php", true},
        {"HTTPS://SITE.TEST/x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:///no-host", false},
        {"/restaurant_pos_login.php", false},
        {"mailto:a@b.test", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WebSectionNotice::isOpenableAddress(QUrl(QString::fromUtf8(c.address))), c.openable) << c.address;
}

TEST_F(RouterTest, HomeChipsPointToTheMenu)
{
    ui.click("solution_crm_carpet_cleaning");
    EXPECT_TRUE(ui.noticeTexts().contains("Откройте «CRM: Ландерин» в меню слева"));
    // The chip of the restaurant must add no notice, so the count is compared before and after;
    // the texts alone could not tell a repeated notice from an old one.
    const qsizetype before = ui.noticeTexts().size();
    ui.click("solution_restaurant_pos");
    EXPECT_EQ(ui.noticeTexts().size(), before);
    EXPECT_EQ(ui.text("solution_used_purchase"), "Закуп Б/У");
}

TEST_F(HomeWithoutSolutions, HasNoSolutionsHeading)
{
    EXPECT_EQ(ui.find("homeSolutionsHeading"), nullptr);
    // Shows that the home page was built, so the missing heading is not just a missing page.
    EXPECT_NE(ui.find("homeGreeting"), nullptr);
}

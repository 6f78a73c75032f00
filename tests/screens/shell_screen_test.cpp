/*
 * Checks the shell in two ways: static functions of ShellScreen are called directly with JSON, and
 * a signed-in window over the demo platform is driven by clicks, keys and callbacks. The window
 * tests read back notices, labels, focus and the server's request counts. Where notices are
 * compared as a list, a test takes the log's length before acting and looks at what was added
 * after it. Faults, delays and profile changes are set before the press that is to meet them, and
 * the end of a synchronisation is awaited through isSyncing(). Notices about the queue come before
 * the summary of the pull.
 */
#include "shell_fixture.h"

#include "core/network/network_info.h"
#include "data/repositories/sync_repository.h"
#include "core/errors.h"
#include "services/sync_service.h"

#include <QJsonArray>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Reduces a menu to its titles in order, so one list comparison checks choice, order and wording
// together. An entry without a title gives an empty string instead of being dropped, so it still
// shows up as a difference.
QStringList titles(const QList<QJsonObject> &menu)
{
    QStringList out;
    for (const QJsonObject &e : menu)
        out.append(e.value("title").toString());
    return out;
}

QJsonObject entry(const char *key, const char *title)
{
    return QJsonObject{{"key", key}, {"title", QString::fromUtf8(title)}};
}

// Core and sales have fixed counts (2 products, 1 client, 1 sale); the two carpet lists get the
// lengths asked for. Receiving, shipments and the online catalogue are absent, and the dry
// cleaning orders are text, so the summary has to count both missing and malformed lists as 0.
QJsonObject snapshotWith(int carpetOrders, int carpetDatabase)
{
    QJsonArray a, b;
    for (int i = 0; i < carpetOrders; ++i)
        a.append(QJsonObject{{"id", i}});
    for (int i = 0; i < carpetDatabase; ++i)
        b.append(QJsonObject{{"id", i}});
    return QJsonObject{
        {"modules",
         QJsonObject{{"core", QJsonObject{{"products", QJsonArray{QJsonObject{}, QJsonObject{}}},
                                          {"clients", QJsonArray{QJsonObject{}}}}},
                     {"sales", QJsonObject{{"orders", QJsonArray{QJsonObject{}}}}},
                     {"crm_carpet", QJsonObject{{"orders", a}, {"database_orders", b}}},
                     {"crm_dry_cleaning", QJsonObject{{"orders", "not a list"}}}}}};
}

} // namespace

// The home entry comes first in each case, even without a profile. When the server sends no
// sections, the "sales" permission alone decides whether the shift entry follows.
TEST(ShellMenu, EntriesFromTheProfile)
{
    struct Case {
        const char *name;
        std::optional<QJsonObject> profile;
        QStringList titles;
    };
    // In the sorting case settings, sales, zeta, alpha become home, sales, settings, alpha, zeta:
    // known keys by rank, then the unknown ones by key. «Касса» and «Опции» give way to the
    // built-in «Продажа» and «Настройки», while «Зета» stays because its key has no built-in
    // title. A "home" sent by the server does not make a second home entry.
    const Case cases[] = {
        {"no profile", std::nullopt, {"Главная"}},
        {"no menu, no sales permission", QJsonObject{{"permissions", QJsonArray{"clients"}}}, {"Главная"}},
        {"no menu, sales permission", QJsonObject{{"permissions", QJsonArray{"sales"}}}, {"Главная", "Смена"}},
        {"permissions that are not a list", QJsonObject{{"permissions", QJsonObject{{"sales", true}}}}, {"Главная"}},
        {"server keys sorted by rank, unknown ones by key",
         QJsonObject{{"menu_sections", QJsonArray{entry("settings", "Опции"), entry("sales", "Касса"),
                                                  entry("zeta", "Зета"), entry("alpha", "Альфа")}},
                     {"permissions", QJsonArray{"clients"}}},
         {"Главная", "Продажа", "Настройки", "Альфа", "Зета"}},
        {"built-in titles win", QJsonObject{{"menu_sections", QJsonArray{entry("clients", "Клиенты"), entry("home", "Дом")}}},
         {"Главная", "Клиент"}},
        {"shift present, no second one",
         QJsonObject{{"menu_sections", QJsonArray{entry("shift", "Касса")}}, {"permissions", QJsonArray{"sales"}}},
         {"Главная", "Смена"}},
        {"entries that are not maps are skipped",
         QJsonObject{{"menu_sections", QJsonArray{"reports", 5, entry("reports", "Отчёт")}}}, {"Главная", "Отчёты"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(titles(ShellScreen::menuFor(c.profile)), c.titles) << c.name;

    // A server entry keeps its other keys (the expired add-on mark).
    const auto menu = ShellScreen::menuFor(QJsonObject{
        {"menu_sections", QJsonArray{QJsonObject{{"key", "used_purchase"}, {"title", "x"}, {"addon_expired", true}}}}});
    // An ASSERT, because at(1) below needs the second entry: home is put before the one that was
    // sent.
    ASSERT_EQ(menu.size(), 2);
    EXPECT_TRUE(menu.at(1).value("addon_expired").toBool());
    EXPECT_EQ(ShellScreen::iconFor("crm_carpet_cleaning"), "cleaning");
    // A key without an icon of its own falls back to the folder.
    EXPECT_EQ(ShellScreen::iconFor("something_new"), "folder");
}

TEST(ShellSummary, CountsFromTheSnapshot)
{
    const QString base = "Загружено: товаров 2, клиентов 1, продаж 1, приёмок 0, отгрузок 0, каталог 0, ";
    // The database count is added only when it is larger than the order count: 3 against 5 gives
    // «3 (в базе 5)», while 5 against 5 and 6 against 2 show the first number alone.
    EXPECT_EQ(ShellScreen::syncSummary(snapshotWith(3, 5), 0, 0, {}), base + "ландерин 3 (в базе 5), химчистка 0.");
    EXPECT_EQ(ShellScreen::syncSummary(snapshotWith(5, 5), 0, 0, {}), base + "ландерин 5, химчистка 0.");
    EXPECT_EQ(ShellScreen::syncSummary(snapshotWith(6, 2), 0, 0, {}), base + "ландерин 6, химчистка 0.");
    // The two numbers after the snapshot are added into one figure, 2 + 1 = 3. With 0 and 0, as in
    // the calls above, the sentence is left out.
    EXPECT_EQ(ShellScreen::syncSummary(snapshotWith(1, 1), 2, 1, {}),
              base + "ландерин 1, химчистка 0. Удалено устаревших: 3.");
    // Warnings are joined with "; " after the counts, and no full stop follows the last one.
    EXPECT_EQ(ShellScreen::syncSummary(snapshotWith(1, 1), 0, 0, {"reports: нет доступа", "money: Модуль money не подключён"}),
              base + "ландерин 1, химчистка 0. Частично: reports: нет доступа; money: Модуль money не подключён");
    // An object without "modules" still gives the full sentence, with 0 for each count.
    EXPECT_EQ(ShellScreen::syncSummary(QJsonObject{}, 0, 0, {}),
              "Загружено: товаров 0, клиентов 0, продаж 0, приёмок 0, отгрузок 0, каталог 0, ландерин 0, химчистка 0.");
}

TEST(ShellPushStyle, Wording)
{
    const CrmPushRefreshStyle &style = ShellScreen::pushStyle();
    EXPECT_EQ(style.offlineText(3), "Сохранено оффлайн (3 в очереди).");
    // The flag selects the wording: true points the user to the synchronisation button, false
    // blames the connection with the same words as networkText. The number is the length of the
    // queue.
    EXPECT_EQ(style.pushFailedText(2, true), "Продажа сохранена локально (2 в очереди). Нажмите «Синхронизация».");
    EXPECT_EQ(style.pushFailedText(2, false), "Нет связи. Сохранено локально (2 в очереди).");
    EXPECT_EQ(style.networkText(1), "Нет связи. Сохранено локально (1 в очереди).");
    EXPECT_EQ(style.savedText, "Сохранено");
    EXPECT_TRUE(style.floating);
    // One check covers three fields: the expression is false only if none of the durations is set.
    EXPECT_FALSE(style.offlineDuration || style.pushFailedDuration || style.networkDuration);
}

TEST_F(ShellTest, OfflineSynchronisationOnlySaysSo)
{
    struct Case {
        QStringList queued;
        QString notice;
    };
    // The order matters because both cases run in one window: the empty queue has to come first,
    // as the two operations of the second case stay queued while offline.
    const Case cases[] = {
        {{}, "Нет сети. Показаны сохранённые данные."},
        {{"9201", "9202"}, "Нет сети. В очереди 2 операции — отправятся при подключении."},
    };
    ui.goOffline();
    for (const Case &c : cases) {
        queue(c.queued);
        const qsizetype before = ui.noticeTexts().size();
        // Counted anew for each case, since pulls made before the press must not enter the
        // comparison. An equal count afterwards shows that the offline press asked the server for
        // nothing.
        const int pulls = ui.server.countRoute("sync/pull");
        syncByButton();
        EXPECT_EQ(newNotices(before), QStringList{c.notice});
        EXPECT_EQ(ui.server.countRoute("sync/pull"), pulls);
    }
    ui.screenshot("sync_offline_notice");
}

// One push carries an accepted and a refused operation. The accepted one leaves the queue and the
// refused one stays, so the button's number goes from 2 to 1 and both outcomes are reported.
TEST_F(ShellTest, SentOperationsAndPushErrorsAreReported)
{
    ui.platform.rejectOperation("9302", "Нет прав на операцию");
    queue({"9301", "9302"});
    EXPECT_EQ(ui.text("syncButton"), "Синхронизация (2)");
    const qsizetype before = ui.noticeTexts().size();
    syncByButton();
    const QStringList shown = newNotices(before);
    // At least three, because the first three are read by index below; more may follow. The texts
    // are joined into the message so that a failure shows what really appeared.
    ASSERT_GE(shown.size(), 3) << shown.join(" | ").toStdString();
    EXPECT_EQ(shown.at(0), "Отправлено из очереди: 1");
    EXPECT_EQ(shown.at(1), "Часть операций не отправлена (1 в очереди): 9302: Нет прав на операцию");
    const auto partial = ui.noticeWithText(shown.at(1));
    EXPECT_EQ(partial->tone, NoticeTone::Orange);
    EXPECT_EQ(partial->duration, 8000ms);
    // Only the start of the summary is compared, so the other counts of the demo data do not
    // matter here.
    EXPECT_TRUE(shown.at(2).startsWith("Загружено: товаров 19,")) << shown.at(2).toStdString();
    EXPECT_EQ(ui.text("syncButton"), "Синхронизация (1)");
    ui.screenshot("sync_push_errors");
}

TEST_F(ShellTest, FailedPushStillPulls)
{
    // The hook is asked with the route and fails the push alone. The pull of the same press goes
    // through, which is what lets the summary appear.
    ui.platform.setFaultHook([](const QString &route) {
        return route == QLatin1String("sync/push") ? FakePlatform::Fault::Http500 : FakePlatform::Fault::None;
    });
    queue({"9401"});
    const qsizetype before = ui.noticeTexts().size();
    syncByButton();
    const QStringList shown = newNotices(before);
    // Exactly two: the failure of the push as a whole, then the summary. Unlike with a single
    // refused operation, no «Отправлено из очереди» line comes first.
    ASSERT_EQ(shown.size(), 2) << shown.join(" | ").toStdString();
    EXPECT_EQ(shown.at(0), "Очередь не отправлена: Internal Server Error");
    EXPECT_EQ(ui.noticeWithText(shown.at(0))->tone, NoticeTone::Orange);
    EXPECT_TRUE(shown.at(1).startsWith("Загружено: товаров 19,"));
}

TEST_F(ShellTest, PullWarningsCloseTheSummary)
{
    // Set after the fixture has signed in, so the press itself has to work with the changed module
    // list. "money" is the module the pull then warns about.
    ui.platform.setProfileField("sync_modules", QJsonArray{"core", "money"});
    const qsizetype before = ui.noticeTexts().size();
    syncByButton();
    const QStringList shown = newNotices(before);
    ASSERT_EQ(shown.size(), 1) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.at(0).endsWith(" Частично: money: Модуль money не подключён")) << shown.at(0).toStdString();
}

TEST_F(ShellTest, BackgroundWarningIsShownOnceOrange)
{
    // The warning is planted directly in the repository instead of provoking a failed background
    // run. The first refreshOnline() shows it and empties the field; the second must find nothing
    // left to show.
    ui.auth().syncRepository().backgroundSyncWarning = QStringLiteral("Фоновая синхронизация не удалась: нет ответа");
    syncWait(shell()->refreshOnline());
    syncWait(shell()->refreshOnline());
    const auto warning = ui.noticeWithText("Фоновая синхронизация не удалась: нет ответа");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->tone, NoticeTone::Orange);
    EXPECT_EQ(warning->duration, 8000ms);
    EXPECT_TRUE(warning->floating);
    EXPECT_EQ(ui.noticeTexts().count("Фоновая синхронизация не удалась: нет ответа"), 1);
    EXPECT_FALSE(ui.auth().syncRepository().backgroundSyncWarning);
}

// The fixture has already answered the dialog once. Neither a synchronisation nor a rebuild of the
// same shell may bring it back.
TEST_F(ShellTest, SubscriptionNoticeIsOfferedOncePerShell)
{
    syncByButton();
    ui.shell()->rebuild();
    // Gives a dialog that opens from the event loop time to appear; checking at once could pass
    // too early.
    QTest::qWait(50);
    EXPECT_EQ(ui.find("subscriptionDialog"), nullptr);
}

TEST_F(ShellTest, SignOutIsIgnoredWhileSynchronising)
{
    // The delay holds the synchronisation open: the click on sign-out and the 30 ms wait after it
    // fall within the 150 ms, so the click really meets a running pull.
    ui.platform.setRouteDelay("sync/pull", 150ms);
    ui.click("syncButton");
    ASSERT_TRUE(shell()->isSyncing());
    ui.click("logoutButton");
    QTest::qWait(30);
    EXPECT_EQ(ui.find("logoutDialog"), nullptr);
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSyncing(); }));
    EXPECT_NE(ui.shell(), nullptr);
    // Checked after the synchronisation has ended, so a click that was merely postponed would be
    // noticed too.
    EXPECT_EQ(ui.server.countRoute("auth/logout"), 0);
}

TEST_F(ShellTest, LaterConnectionCheckWins)
{
    // No connection kind reported: the checks probe the site. The first
    // check's probe answers late ("online"), the second's at once (refused).
    ui.connectivity.setKinds({ConnectionKind::None});
    // The scripted reply goes to the first probe and the standing 503 to those after it. The first
    // check starts at 0 ms and hears "pong" after about 700 ms; the second starts at about 50 ms
    // and is refused at once, so the older check ends last.
    ui.server.scriptPath("/ping.php", FakeReply::bytes("pong", "text/plain").delayed(700ms));
    ui.server.onPath("/ping.php", FakeReply::empty(503));
    // The other addresses are refused as well, so that none of them can make the second check come
    // out online.
    ui.server.onRoute("health", FakeReply::empty(503));
    ui.server.onPath(FakeServer::ApiPath, FakeReply::empty(503));
    auto first = shell()->refreshOnline();
    // Lets the first check send its probe and take the delayed reply. Without the pause the second
    // check could take it and the two would change roles.
    QTest::qWait(50);
    syncWait(shell()->refreshOnline());
    EXPECT_FALSE(shell()->isOnline());
    // Waiting for the first check makes sure its late answer has arrived before the state is read
    // again; otherwise the test could end before the stale answer had a chance to be applied.
    syncWait(std::move(first));
    EXPECT_FALSE(shell()->isOnline()) << "an answer older than the one taken was applied";
    EXPECT_EQ(ui.text("onlineStatus"), "Оффлайн");
}

TEST_F(ShellTest, RebuildKeepsTheSectionAndANewKeyReplacesIt)
{
    ui.click("menu_warehouse");
    SectionView *view = shell()->sectionScreen()->view();
    ASSERT_NE(view, nullptr);
    // A QPointer turns null when its object is destroyed, which the raw pointer cannot tell. The
    // raw one serves for the comparison of identity below.
    QPointer<SectionView> guard(view);
    shell()->rebuild();
    syncByButton();
    EXPECT_EQ(shell()->sectionScreen()->view(), view);
    ui.click("menu_home");
    // The old view need not be gone when the click returns, so its destruction is awaited.
    ASSERT_TRUE(ui.waitUntil([&] { return guard.isNull(); }, 2s));
    EXPECT_EQ(shell()->selectedKey(), "home");
    // A key outside the menu leaves the selection as it was.
    shell()->selectSection("no_such_key");
    EXPECT_EQ(shell()->selectedKey(), "home");
}

TEST_F(ShellTest, CallbacksAfterTheShellIsGoneDoNothing)
{
    // A copy, so the callbacks can still be called after the section screen and its shell have
    // been destroyed.
    const SectionContext context = shell()->sectionScreen()->context();
    ui.click("logoutButton");
    ASSERT_NE(ui.waitFor("loginScreen"), nullptr);
    // The login screen may show before the old shell is destroyed. The callbacks have to run after
    // that, or the test would exercise a living shell.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.root()->findChild<ShellScreen *>() == nullptr; }, 5s));
    const int pulls = ui.server.countRoute("sync/pull");
    context.onChanged();
    syncWait(context.onSync());
    // False tells the section that its change was not kept. The empty outbox and the unchanged
    // pull count confirm that the late calls stored and fetched nothing.
    const bool kept = syncWait(context.onPushAndRefresh({order("9501")}));
    EXPECT_FALSE(kept);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    EXPECT_EQ(ui.server.countRoute("sync/pull"), pulls);
}

TEST_F(ShellTest, PushAndRefreshKeepsTheOperation)
{
    const SectionContext context = shell()->sectionScreen()->context();
    const qsizetype before = ui.noticeTexts().size();
    // True means stored, not sent. That is why the platform is asked about the operation only
    // after isSending() has ended.
    const bool kept = syncWait(context.onPushAndRefresh({order("9601")}));
    EXPECT_TRUE(kept);
    // Kept once stored; the push goes on in the background.
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSending(); }));
    // Exactly one application: the operation reached the platform and was not sent twice.
    EXPECT_EQ(ui.platform.applyCount("9601"), 1);
    EXPECT_EQ(newNotices(before), QStringList{"Сохранено"});
    EXPECT_TRUE(ui.noticeWithText("Сохранено")->floating);
    EXPECT_FALSE(shell()->isBusy());

    ui.goOffline();
    // Lets the shell learn that the connection is gone before the next push, which must then end
    // in the offline text with one operation queued.
    syncWait(shell()->refreshOnline());
    EXPECT_TRUE(syncWait(shell()->sectionScreen()->context().onPushAndRefresh({order("9602")})));
    EXPECT_EQ(ui.noticeTexts().last(), "Сохранено оффлайн (1 в очереди).");
    EXPECT_EQ(ui.text("syncButton"), "Синхронизация (1)");
}

// At the window's usual size every menu entry, "Настройки" included,
// stands in the sidebar without scrolling.
TEST_F(ShellTest, EveryMenuEntryIsReachableWithoutScrollingAt1280x800)
{
    ui.root()->resize(1280, 800);
    // Lets the layout take the new size before anything is measured.
    QApplication::processEvents();
    QWidget *settings = ui.find("menu_settings");
    ASSERT_NE(settings, nullptr);
    // QScrollArea keeps its widget inside a viewport, so the area is two parents above the menu.
    // Any other nesting makes the cast null and stops the test at the next line.
    auto *scroll = qobject_cast<QScrollArea *>(ui.find("menu")->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    // A maximum of 0 means there is nothing to scroll. The message lists the heights and the
    // number of entries, to show what outgrew the viewport.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0)
        << "viewport " << scroll->viewport()->height() << ", menu " << ui.find("menu")->height() << ", entries "
        << ui.find("menu")->findChildren<QAbstractButton *>().size() << ", entry " << settings->height();
    const QRect shown = scroll->viewport()->rect();
    // The entry's position is relative to its own parent; mapTo() brings it into the viewport's
    // coordinates so that the two rectangles can be compared. contains() demands the whole entry,
    // not a part of it.
    const QRect entry(settings->mapTo(scroll->viewport(), QPoint(0, 0)), settings->size());
    EXPECT_TRUE(shown.contains(entry)) << entry.y() << "+" << entry.height() << " in " << shown.height();
    ui.screenshot("shell_sidebar_1280x800");
}

// The keyboard focus after the shell's actions never rests on sign-out:
// one Space there would sign out and wipe the device's data.
TEST_F(ShellTest, FocusAfterEachShellActionIsNeverOnSignOut)
{
    auto *sync = ui.find<QPushButton>("syncButton");
    auto *logout = ui.find<QPushButton>("logoutButton");
    ASSERT_NE(sync, nullptr);
    ASSERT_NE(logout, nullptr);
    // A manual synchronisation started from the keyboard.
    sync->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sync, Qt::Key_Space);
    // Waits for the start before waiting for the end; otherwise the second wait could be satisfied
    // before the synchronisation had begun.
    ASSERT_TRUE(ui.waitUntil([&] { return shell()->isSyncing(); }));
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSyncing(); }));
    EXPECT_NE(QApplication::focusWidget(), logout);
    EXPECT_EQ(QApplication::focusWidget(), sync);
    // A second Space synchronises again; it never signs out.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSyncing(); }));
    // The shell still exists, so the second Space did not lead to the login screen.
    EXPECT_NE(ui.root()->findChild<ShellScreen *>(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), sync);

    // A change pushed in the background leaves the focus where it was.
    sync->setFocus(Qt::TabFocusReason);
    const SectionContext context = shell()->sectionScreen()->context();
    EXPECT_TRUE(syncWait(context.onPushAndRefresh({order("9611")})));
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSending(); }));
    EXPECT_NE(QApplication::focusWidget(), logout);
}

TEST_F(ShellTest, SidebarShowsTheProfile)
{
    EXPECT_EQ(ui.text("productName"), "Дорлемикс");
    // The sign-out button carries the user's name as its text.
    EXPECT_EQ(ui.text("logoutButton"), "Анна Смирнова");
    EXPECT_EQ(ui.text("onlineStatus"), "Онлайн");
    auto *expired = ui.find("menu_used_purchase");
    ASSERT_NE(expired, nullptr);
    // The server's mark arrives at the menu button as a Qt property. A property that was never set
    // reads as false, which is enough for the ordinary entry below.
    EXPECT_TRUE(expired->property("addonExpired").toBool());
    EXPECT_FALSE(ui.find("menu_sales")->property("addonExpired").toBool());
    EXPECT_EQ(ui.find("openShiftPoint"), nullptr) << "no shift is open";
    // The expired mark does not block the entry: it can still be selected.
    ui.click("menu_used_purchase");
    EXPECT_EQ(shell()->selectedKey(), "used_purchase");
}

namespace {

// Opens the shift through prepare(), which the fixture calls before it starts the window, so the
// shift is already there at sign-in.
class ShellWithOpenShift : public ShellTest {
protected:
    void prepare() override { ui.platform.openShiftFor(demoAccount().email, "2", 1500); }
};

} // namespace

TEST_F(ShellWithOpenShift, SidebarShowsThePointOfTheOpenShift)
{
    ASSERT_NE(ui.find("openShiftPoint"), nullptr);
    EXPECT_EQ(ui.text("openShiftPoint"), "Склад на Заводской");
    ui.screenshot("shell_open_shift_point");
}

TEST_F(ShellTest, PasswordDeclinedForTheQueueIsNotAskedAgainInTheSamePress)
{
    queue({"9701"});
    // Done after the queue has been filled, so the push of this press is the request that meets
    // the revoked session.
    ui.platform.revokeSessions();
    ui.click("syncButton");
    ASSERT_NE(ui.dialog("syncPasswordDialog"), nullptr) << "the push demanded the password";
    ui.answer("syncPasswordDialog", "syncPasswordCancel");
    bool askedAgain = false;
    // The condition also watches: on each poll it notes whether the dialog is back. A look after
    // the end alone would miss one that had come and gone.
    ASSERT_TRUE(ui.waitUntil([&] {
        askedAgain |= ui.find("syncPasswordDialog") != nullptr;
        return !shell()->isSyncing();
    }));
    EXPECT_FALSE(askedAgain);
    const auto failure = ui.noticeWithText("Ошибка синхронизации: Требуется пароль для синхронизации с сервером");
    ASSERT_TRUE(failure) << ui.noticeTexts().join(" | ").toStdString();
    EXPECT_EQ(failure->tone, NoticeTone::Red);
    // Cancelling the password costs no data: the operation is still in the outbox.
    EXPECT_EQ(ui.auth().outboxCount(), 1) << "nothing was sent";
}

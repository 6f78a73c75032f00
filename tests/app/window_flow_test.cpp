/*
 * Drives the application's window through sign-in, synchronisation, an offline restart, sign-out
 * and failed start-ups, finding widgets by object name and checking the texts they show. The
 * fixture tests start the harness before the test body, while the start-up tests build their own,
 * because a fault or a locked store must be in place before the application starts.
 * Synchronisation runs in the background, so a step acts first, then waits for a screen, dialog or
 * notice, and only then reads values. The expected texts and counts belong to the demo data and
 * have to change together with it.
 */
#include "app/dorlemix_app.h"
#include "support/demo_seed.h"
#include "support/sync_wait.h"
#include "support/ui_harness.h"

#include "data/local/local_database.h"

#include <orlet/orlet.h>
#include "screens/login_screen.h"
#include "screens/section_screen.h"
#include "screens/shell_screen.h"
#include "services/auth_service.h"
#include "services/sync_service.h"
#include "widgets/crm_theme.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The revoked-session test looks for this string in the notice list, so wording, punctuation and
// counts must match exactly. The dashboard checks repeat some of its figures, such as 19 products
// and 7 dry-cleaning orders.
const QString DemoSummary = QStringLiteral(
    "Загружено: товаров 19, клиентов 5, продаж 4, приёмок 3, отгрузок 3, каталог 2, ландерин 4 (в базе 8), химчистка 7.");

// GoogleTest builds a new fixture object for each test, so one test's harness is never handed to
// the next.
class WindowFlowTest : public ::testing::Test {
protected:
    void SetUp() override { ui.start(); }

    // Signs in with the demo account and closes the subscription notice.
    void signIn()
    {
        // Closing the notice matters for the steps that follow, because an open dialog disables
        // the widgets under it. The helper does not wait for the synchronisation that sign-in
        // starts; tests that need a quiet state call waitForBackgroundIdle afterwards.
        const DemoAccount account = demoAccount();
        ui.signInThroughForm(account.email, account.password);
        ui.answer(QStringLiteral("subscriptionDialog"), QStringLiteral("subscriptionOkButton"));
    }

    // A failed ASSERT here leaves only this helper, not the calling test, which goes on with its
    // own checks.
    void syncAndWaitForSummary()
    {
        ui.click(QStringLiteral("syncButton"));
        ASSERT_TRUE(ui.waitForNotice(DemoSummary)) << ui.noticeTexts().join(" | ").toStdString();
        // The notice alone does not prove that the run is over, so the syncing flag is awaited as
        // well. The shell pointer is tested first, so a window without a shell counts as not ready
        // instead of being read through null.
        ASSERT_TRUE(ui.waitUntil([&] { return ui.shell() && !ui.shell()->isSyncing(); }));
    }

    // The id tells queued operations apart; the rest of the content is the same for each call.
    QJsonObject op(const QString &id)
    {
        return QJsonObject{{"id", id}, {"module", "crm_dry_cleaning"}, {"type", "create_order"},
                           {"payload", QJsonObject{{"customer_name", "Новый клиент"}}}};
    }

    UiHarness ui;
};

} // namespace

TEST_F(WindowFlowTest, SignInReachesHomeAndSynchronisationFillsIt)
{
    ASSERT_NE(ui.waitFor(QStringLiteral("loginScreen")), nullptr);
    EXPECT_EQ(ui.find(QStringLiteral("offlineButton")), nullptr) << "a fresh device has no offline entry";
    EXPECT_EQ(ui.find<QLineEdit>(QStringLiteral("emailField"))->text(), QString());
    ui.screenshot(QStringLiteral("login_fresh"));

    // The form is filled step by step instead of through signIn(), so that the states in between
    // can be checked and captured.
    const DemoAccount account = demoAccount();
    ui.type(QStringLiteral("emailField"), account.email);
    ui.type(QStringLiteral("passwordField"), account.password);
    ui.screenshot(QStringLiteral("login_typed"));
    ui.click(QStringLiteral("loginButton"));
    ASSERT_NE(ui.waitFor(QStringLiteral("homeContent")), nullptr);
    ASSERT_NE(ui.dialog(QStringLiteral("subscriptionDialog")), nullptr);
    ui.screenshot(QStringLiteral("shell_subscription_notice"));
    ui.answer(QStringLiteral("subscriptionDialog"), QStringLiteral("subscriptionOkButton"));
    EXPECT_EQ(ui.text(QStringLiteral("homeGreeting")), QStringLiteral("Добро пожаловать, Анна Смирнова"));
    EXPECT_EQ(ui.text(QStringLiteral("companyName")), QStringLiteral("ООО «Чистый дом»"));

    // The background synchronisation started at sign-in fills the dashboard.
    ASSERT_TRUE(ui.waitUntil([&] {
        // Both widgets are looked up again on each poll and tested for null before their text is
        // read. A dashboard that is not complete yet therefore means another round, not a crash.
        auto *products = ui.find(QStringLiteral("statProducts"));
        auto *carpet = ui.find(QStringLiteral("statCarpet"));
        return products && carpet && textOf(products, QStringLiteral("statValue")) == QStringLiteral("19")
            && textOf(carpet, QStringLiteral("statValue")) == QStringLiteral("4");
    })) << "the dashboard was not filled by the background synchronisation";
    // Lets the background run end first, so that the manual synchronisation below does not meet
    // one still in progress.
    ui.waitForBackgroundIdle();
    ui.screenshot(QStringLiteral("home_filled"));

    syncAndWaitForSummary();
    ui.screenshot(QStringLiteral("home_after_manual_sync"));
    auto *home = ui.find(QStringLiteral("homeContent"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statStatus")), QStringLiteral("statValue")), QStringLiteral("Онлайн"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statPoints")), QStringLiteral("statValue")), QStringLiteral("3"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statCarpet")), QStringLiteral("statValue")), QStringLiteral("4"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statDryCleaning")), QStringLiteral("statValue")), QStringLiteral("7"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statSales")), QStringLiteral("statValue")), QStringLiteral("4"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statShipments")), QStringLiteral("statValue")), QStringLiteral("3"));
    // Only the beginning is compared, which leaves the exact time open.
    EXPECT_TRUE(ui.text(QStringLiteral("homeLastSync")).startsWith(QStringLiteral("Последняя синхронизация: 20")));
    EXPECT_NE(findVisible(home, QStringLiteral("solution_crm_carpet_cleaning")), nullptr);
    EXPECT_EQ(findVisible(home, QStringLiteral("homeOfflineCard")), nullptr);
}

TEST_F(WindowFlowTest, RestartFromTheBoxFilesOfflineOpensTheShellAtOnce)
{
    signIn();
    // The data must be stored before the connection goes: after the restart the 19 products can
    // only come from the local files.
    syncAndWaitForSummary();
    ui.goOffline();
    ui.restart();
    ASSERT_NE(ui.waitFor(QStringLiteral("homeContent")), nullptr);
    EXPECT_EQ(ui.find(QStringLiteral("loginScreen")), nullptr);
    ASSERT_NE(activeSyncService(), nullptr);
    EXPECT_TRUE(activeSyncService()->isSubscribed()) << "background synchronisation runs after a restored session";
    // The home screen can appear before the connection state is known, so the label is awaited.
    // The card and the status value are read only after that.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.text(QStringLiteral("onlineStatus")) == QStringLiteral("Оффлайн"); }));
    EXPECT_NE(ui.find(QStringLiteral("homeOfflineCard")), nullptr);
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statStatus")), QStringLiteral("statValue")), QStringLiteral("Оффлайн"));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("statProducts")), QStringLiteral("statValue")), QStringLiteral("19"));
    ui.screenshot(QStringLiteral("home_offline_after_restart"));
}

TEST_F(WindowFlowTest, SignOutAndInAgainStartsTheSameBackgroundService)
{
    signIn();
    // The pointer is kept to show that signing out stops the service without replacing it: the
    // subscription goes off and on again while the address stays the same.
    SyncService *first = activeSyncService();
    ASSERT_NE(first, nullptr);
    ui.waitForBackgroundIdle();
    ui.click(QStringLiteral("logoutButton"));
    ASSERT_NE(ui.waitFor(QStringLiteral("loginScreen")), nullptr);
    EXPECT_FALSE(first->isSubscribed());
    EXPECT_EQ(activeSyncService(), first);
    signIn();
    EXPECT_EQ(activeSyncService(), first);
    EXPECT_TRUE(first->isSubscribed());
}

TEST_F(WindowFlowTest, ExpiredTokenAsksForThePasswordThenSynchronises)
{
    signIn();
    ui.waitForBackgroundIdle();
    // The stored token runs out and the server ends the session: no silent refresh.
    ui.clock.advance(2h);
    // Both steps are needed for this case: the clock makes the token expired on the device, and
    // the revocation closes the way to a new one. The next test leaves the clock alone, so there
    // the refusal has to come from the server.
    ui.platform.revokeSessions();
    ui.click(QStringLiteral("syncButton"));
    ASSERT_NE(ui.dialog(QStringLiteral("syncPasswordDialog")), nullptr);
    EXPECT_EQ(ui.text(QStringLiteral("syncPasswordEmail")), demoAccount().email);
    ui.screenshot(QStringLiteral("sync_password_prompt"));
    ui.type(QStringLiteral("syncPasswordField"), demoAccount().password);
    ui.answer(QStringLiteral("syncPasswordDialog"), QStringLiteral("syncPasswordConfirm"));
    ASSERT_TRUE(ui.waitForNotice(DemoSummary)) << ui.noticeTexts().join(" | ").toStdString();
}

TEST_F(WindowFlowTest, RevokedSessionWithAnUnexpiredTokenAsksOnceAndDoesNotLoop)
{
    signIn();
    ui.waitForBackgroundIdle();
    ui.platform.revokeSessions();
    ui.click(QStringLiteral("syncButton"));
    ASSERT_NE(ui.dialog(QStringLiteral("syncPasswordDialog")), nullptr)
        << "the server's refusal opens the prompt although the token has not expired";
    // Cancelling must end the run. If the refusal simply led to another attempt, the prompt would
    // come back and isSyncing would not fall.
    ui.answer(QStringLiteral("syncPasswordDialog"), QStringLiteral("syncPasswordCancel"));
    // Cancelled: one red notice, no second prompt, synchronisation over.
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.shell()->isSyncing(); }));
    EXPECT_EQ(ui.find(QStringLiteral("syncPasswordDialog")), nullptr);
    const auto failure = ui.noticeWithText(QStringLiteral("Ошибка синхронизации: Требуется пароль для синхронизации с сервером"));
    // Must stay fatal, because the next line reads through the result and an absent notice would
    // leave nothing to read.
    ASSERT_TRUE(failure) << ui.noticeTexts().join(" | ").toStdString();
    EXPECT_EQ(failure->tone, NoticeTone::Red);

    // Again, with the password: one prompt, then the synchronisation runs through.
    ui.click(QStringLiteral("syncButton"));
    ASSERT_NE(ui.dialog(QStringLiteral("syncPasswordDialog")), nullptr);
    ui.type(QStringLiteral("syncPasswordField"), demoAccount().password);
    ui.answer(QStringLiteral("syncPasswordDialog"), QStringLiteral("syncPasswordConfirm"));
    // Collected over all polls, because a look at the end alone would miss a second prompt that
    // had opened and closed while the run was going on.
    bool promptedAgain = false;
    ASSERT_TRUE(ui.waitUntil([&] {
        promptedAgain |= ui.find(QStringLiteral("syncPasswordDialog")) != nullptr;
        return !ui.shell()->isSyncing();
    }));
    EXPECT_FALSE(promptedAgain);
    // The run is over by now, so the summary must already be in the list and no further wait is
    // needed.
    EXPECT_TRUE(ui.noticeTexts().contains(DemoSummary)) << ui.noticeTexts().join(" | ").toStdString();
}

TEST_F(WindowFlowTest, SignOutWithPendingOperationsAsksFirstAndCancelKeepsThem)
{
    signIn();
    ui.waitForBackgroundIdle();
    // The operations are queued without a connection, so that a synchronisation cannot send them
    // before the counts are checked.
    ui.goOffline();
    syncWait(ui.auth().enqueueOutbox(op(QStringLiteral("9001"))));
    syncWait(ui.auth().enqueueOutbox(op(QStringLiteral("9002"))));
    // The entries were put into the queue behind the window's back; the rebuild makes the button
    // show the new count, 2.
    ui.shell()->rebuild();
    EXPECT_EQ(ui.text(QStringLiteral("syncButton")), QStringLiteral("Синхронизация (2)"));

    ui.click(QStringLiteral("logoutButton"));
    QDialog *question = ui.dialog(QStringLiteral("logoutDialog"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(textOf(question, QStringLiteral("dialogTitle")), QStringLiteral("Выход"));
    // The Russian noun follows the number: 2 takes "операции", while 5 would take "операций".
    EXPECT_EQ(textOf(question, QStringLiteral("dialogText")),
              QStringLiteral("В очереди 2 операции. При выходе они будут удалены без отправки на сервер."));
    ui.screenshot(QStringLiteral("logout_question"));
    // The connection dot tells, it takes no input: under the dialog it is
    // disabled with the rest but keeps its colour.
    QWidget *dot = ui.find(QStringLiteral("onlineDot"));
    ASSERT_NE(dot, nullptr);
    EXPECT_FALSE(dot->isEnabled());
    // The middle pixel is taken, away from the smoothed edge of the dot. Green and orange are both
    // accepted, since the test does not wait for the window to notice the lost connection.
    const QColor dotColour = dot->grab().toImage().pixelColor(dot->width() / 2, dot->height() / 2);
    EXPECT_TRUE(dotColour == theme::green || dotColour == theme::orange) << dotColour.name().toStdString();
    ui.answer(QStringLiteral("logoutDialog"), QStringLiteral("logoutCancelButton"));
    EXPECT_NE(ui.shell(), nullptr);
    // Cancelling leaves both operations queued and the shell open. The second round confirms
    // instead and expects the login screen and an empty queue.
    EXPECT_EQ(ui.auth().outboxCount(), 2);

    ui.click(QStringLiteral("logoutButton"));
    ui.answer(QStringLiteral("logoutDialog"), QStringLiteral("logoutConfirmButton"));
    ASSERT_NE(ui.waitFor(QStringLiteral("loginScreen")), nullptr);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
}

TEST_F(WindowFlowTest, WindowFontCarriesCyrillic)
{
    const QFont font = ui.root()->font();
    const QFontMetrics metrics(font);
    // The sample goes beyond the basic alphabet: Ё lies outside the А to я range, and the
    // quotation marks, dash and number sign outside the Cyrillic block. Each character fits one
    // UTF-16 unit, so the loop sees whole characters.
    for (const QChar c : QStringLiteral("ДорлемиксЁё«»—№"))
        EXPECT_TRUE(metrics.inFont(c)) << int(c.unicode());
    EXPECT_TRUE(font.families().contains(QStringLiteral("DejaVu Sans")));
    EXPECT_EQ(ui.root()->windowTitle(), QStringLiteral("Дорлемикс"));
}

TEST(WindowStartUp, RestoreThatRaisesShowsItsTextAndRetries)
{
    UiHarness ui;
    // The flag is shared by pointer: the hook holds its own reference, and the test can still
    // switch the fault off between the first attempt and the retry.
    auto failing = std::make_shared<bool>(true);
    // Has to be set before start(), or the first restore would run without the fault.
    ui.startUpFault = [failing] {
        if (*failing)
            throw orlet::OrletError("Box file could not be read.");
    };
    ui.start();
    ASSERT_NE(ui.waitFor(QStringLiteral("restoreFailure")), nullptr) << "the window shows " << ui.root()->currentScreen()->objectName().toStdString();
    EXPECT_EQ(ui.text(QStringLiteral("restoreFailureText")), QStringLiteral("Box file could not be read."));
    EXPECT_EQ(ui.text(QStringLiteral("restoreRetryButton")), QStringLiteral("Повторить"));
    ui.screenshot(QStringLiteral("startup_restore_failure"));
    *failing = false;
    ui.click(QStringLiteral("restoreRetryButton"));
    // With the flag cleared the same hook lets the retry pass, and with nobody signed in the
    // restore ends at the login screen.
    ASSERT_NE(ui.waitFor(QStringLiteral("loginScreen")), nullptr);
}

TEST(WindowStartUp, LockedBoxesShowTheFailureAndEndTheProcess)
{
    UiHarness ui;
    ui.openDatabase(); // a running copy holds the boxes
    LocalDatabaseOptions options;
    // These are the harness's own folders, so the second database meets the files that the first
    // one already holds open.
    options.storageHome = ui.folder.filePath(QStringLiteral("documents"));
    options.appDataPath = ui.folder.filePath(QStringLiteral("appdata"));
    options.legacyPreferences = ui.preferences;
    LocalDatabase second(std::move(options));

    std::unique_ptr<RootView> window;
    std::optional<int> exitCode;
    StartUp startUp;
    startUp.db = &second;
    startUp.services = ui.services();
    // Records the code instead of ending the process, which would take the test run down with it.
    // An empty exitCode means that exit has not been asked for.
    startUp.exit = [&](int code) { exitCode = code; };
    syncWait(startApplication(window, startUp));
    EXPECT_EQ(window, nullptr) << "no window without the local data";
    QMessageBox *box = nullptr;
    // No window exists at this point, so the message box is searched for among the application's
    // top-level widgets.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("startupFailure") && w->isVisible())
            box = qobject_cast<QMessageBox *>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Не удалось открыть локальные данные:\n"))) << box->text().toStdString();
    // The fixed opening has 37 characters with its line break, so a size above 40 proves that at
    // least four characters of detail follow.
    EXPECT_GT(box->text().size(), 40);
    // The start-up call has returned while the box is still open, and exit must wait until the
    // user has closed it.
    EXPECT_FALSE(exitCode);
    box->grab().save(screenshotPath(QStringLiteral("startup_locked_boxes")));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 5s));
    EXPECT_EQ(*exitCode, 1);
}

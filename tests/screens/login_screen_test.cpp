/*
 * Drives the sign-in form through its own fields and buttons and checks what comes out: the error
 * text, the busy state and how often the screen called its success callback. SetUp() gives each
 * test a device with nothing stored; a test then prepares the stored session, the network faults
 * or the server's replies, and calls showScreen() after that, because the form reads the stored
 * state as it opens. typeAndSubmit() fills in the form and waits until the screen is idle, after
 * which signedIn and errorLine() hold the outcome. The callback adds to signedIn and can be made
 * to throw through shellFailure.
 */
#include "support/demo_seed.h"
#include "support/sync_wait.h"
#include "support/ui_harness.h"

#include "core/errors.h"
#include "data/repositories/auth_repository.h"
#include "screens/login_screen.h"
#include "services/auth_service.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The sign-in screen alone, over a session service of its own, in a window.
class LoginScreenTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }

    void TearDown() override
    {
        // The window goes first because its screen works on *auth, and auth goes before the
        // harness whose services made it. Resetting an empty pointer does nothing, so a second
        // call is harmless.
        host.reset();
        auth.reset();
        ui.reset();
    }

    // A new device over a new platform.
    void fresh()
    {
        // Assigning ui straight away would destroy the old harness while the old window and auth
        // still stood on it. In the first SetUp() there is nothing to tear down yet.
        TearDown();
        ui = std::make_unique<UiHarness>();
        ui->openDatabase();
        auth = ui->services().makeAuth();
        // A table test calls fresh() once a round, so the count has to start at zero again.
        // shellFailure keeps its value.
        signedIn = 0;
    }

    // A device that signed in and synchronised once, whose token is gone:
    // the form shows, with the offline entry.
    void synchronisedDevice()
    {
        const DemoAccount account = demoAccount();
        syncWait(auth->login(QStringLiteral("dev-1"), account.email, account.password));
        syncWait(auth->syncPull({}));
        // Dropping the access token alone is what brings up the form: with the token still there,
        // the screen enters the stored session by itself, as StoredSessionIsEnteredWithoutTheUser
        // shows.
        syncWait(auth->authRepository().clearAccessTokenOnly());
        ASSERT_TRUE(auth->canLoginOffline());
    }

    // The screen is a child of host and is deleted with it, so the raw pointer needs no deletion
    // of its own. Calling this again needs a host.reset() first if the old window must be gone
    // before the new screen starts.
    void showScreen()
    {
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        auto *layout = new QVBoxLayout(host.get());
        screen = new LoginScreen(*auth, [this] {
            // Counted before the throw, so a shell that fails to build still adds one to signedIn.
            ++signedIn;
            if (!shellFailure.isEmpty())
                throw PlainException(shellFailure);
        }, host.get());
        layout->addWidget(screen);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // _init has read the stored state.
        QTest::qWait(50);
    }

    void typeAndSubmit(const QString &email, const QString &password)
    {
        auto *emailField = findVisible<QLineEdit>(host.get(), QStringLiteral("emailField"));
        ASSERT_NE(emailField, nullptr);
        // On a device that has synchronised, the form opens with the stored email filled in, and
        // typing would add to it.
        emailField->clear();
        typeInto(emailField, email);
        typeInto(findVisible<QLineEdit>(host.get(), QStringLiteral("passwordField")), password);
        click(findVisible<QPushButton>(host.get(), QStringLiteral("loginButton")));
        // The busy state ends after a failure as well as after a success, so one wait serves both;
        // the caller tells them apart afterwards.
        ASSERT_TRUE(waitUntil([&] { return !screen->isBusy(); }, 20s));
    }

    // The marker lets a table compare "no error" as plain text and keeps it apart from an error
    // that is an empty string.
    QString errorLine() const { return screen->errorText().value_or(QStringLiteral("<none>")); }

    // Members are destroyed in reverse order of declaration, so ui, auth, host gives the same
    // order as TearDown() even without it.
    std::unique_ptr<UiHarness> ui;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<QWidget> host;
    // Valid from showScreen() until host is reset.
    LoginScreen *screen = nullptr;
    int signedIn = 0;
    // When set, building the shell fails with this message.
    QString shellFailure;
};

} // namespace

// The offline button must be absent because nothing was ever stored here; the empty email field
// has the same cause.
TEST_F(LoginScreenTest, FreshDeviceShowsAnEmptyFormWithoutOfflineEntry)
{
    showScreen();
    EXPECT_EQ(findVisible(host.get(), QStringLiteral("offlineButton")), nullptr);
    EXPECT_EQ(findVisible<QLineEdit>(host.get(), QStringLiteral("emailField"))->text(), QString());
    EXPECT_EQ(findVisible<QLineEdit>(host.get(), QStringLiteral("passwordField"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(signedIn, 0);
}

// Runs one sign-in a round, each on a device of its own, and compares both the callback count and
// the error text. The same wrong password gives two different texts, depending on whether the
// server is out of reach or only the login request failed.
TEST_F(LoginScreenTest, SignInOutcomes)
{
    const DemoAccount account = demoAccount();
    struct Case {
        const char *name;
        bool synchronised;
        // Applied after the device has synchronised, so the preparing login still succeeds, and
        // before the form opens.
        std::function<void(UiHarness &)> situation;
        QString password;
        // Expected calls of the success callback: 0 or 1.
        int signedIn;
        QString error;
    };
    const Case cases[] = {
        {"server unreachable, wrong password, synchronised before", true, [](UiHarness &ui) { ui.goOffline(); },
         QStringLiteral("wrong"), 0, QStringLiteral("Неверный email или пароль")},
        {"server unreachable, first sign-in", false, [](UiHarness &ui) { ui.goOffline(); }, account.password, 0,
         QStringLiteral("Первый вход возможен только при наличии интернета. После синхронизации оффлайн-вход будет доступен.")},
        {"transport failure of a reachable server, wrong password", true,
         [](UiHarness &ui) {
             // Only the login route is dropped and the others still answer, so the login fails in
             // transit while the server counts as reachable. The stored hash then decides: "wrong"
             // is refused, the right password enters.
             ui.platform.setFaultHook([](const QString &route) {
                 return route == QLatin1String("auth/login") ? FakePlatform::Fault::Drop : FakePlatform::Fault::None;
             });
         },
         QStringLiteral("wrong"), 0, QStringLiteral("Неверный пароль")},
        {"transport failure of a reachable server, right password", true,
         [](UiHarness &ui) {
             ui.platform.setFaultHook([](const QString &route) {
                 return route == QLatin1String("auth/login") ? FakePlatform::Fault::Drop : FakePlatform::Fault::None;
             });
         },
         account.password, 1, QStringLiteral("<none>")},
        {"refusal by the server shows its message", false,
         [](UiHarness &ui) {
             // The text inside the 403 reply must reach the form unchanged, with no wording of the
             // form's own.
             ui.server.scriptRoute(QStringLiteral("auth/login"),
                                   FakeReply::json(QJsonObject{{"ok", false}, {"message", "Учётная запись заблокирована"}}, 403));
         },
         account.password, 0, QStringLiteral("Учётная запись заблокирована")},
        // The password changed on the server: the old one still matches the
        // stored hash, but a refusal never falls back to it.
        {"revoked password", true,
         [account](UiHarness &ui) { ui.platform.setPassword(account.email, QStringLiteral("новый пароль")); },
         account.password, 0, QStringLiteral("Неверный email или пароль")},
        {"online sign-in", false, [](UiHarness &) {}, account.password, 1, QStringLiteral("<none>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes the fault hook and scripted replies of the round before, which lived in the
        // old harness.
        fresh();
        if (c.synchronised)
            synchronisedDevice();
        c.situation(*ui);
        showScreen();
        typeAndSubmit(account.email, c.password);
        EXPECT_EQ(signedIn, c.signedIn);
        EXPECT_EQ(errorLine(), c.error);
        // errorText() is the screen's state; the label is what the user reads. The label is
        // compared only where an error is expected.
        if (c.error != QStringLiteral("<none>")) {
            EXPECT_EQ(textOf(host.get(), QStringLiteral("loginError")), c.error);
        }
        // The names are char pointers, so they are wrapped to compare the characters and not the
        // addresses.
        if (QLatin1String(c.name) == QLatin1String("revoked password"))
            screenshot(host.get(), QStringLiteral("login_error_revoked_password"));
    }
}

// The prefix "Exception: " is cut only at the very start: "Exception: вложено" becomes "вложено",
// while "SocketException: Connection refused" and "boom Exception: x" stay whole.
TEST_F(LoginScreenTest, FriendlyErrorDropsOnlyALeadingException)
{
    struct Case {
        // Holds exceptions of unrelated types in one table without throwing them.
        std::exception_ptr failure;
        QString shown;
    };
    const Case cases[] = {
        {std::make_exception_ptr(PlainException(QStringLiteral("Сервер недоступен"))), QStringLiteral("Сервер недоступен")},
        {std::make_exception_ptr(ApiException(QStringLiteral("Ошибка 500"), 500)), QStringLiteral("Ошибка 500")},
        {std::make_exception_ptr(ApiException(QStringLiteral("Exception: вложено"), 400)), QStringLiteral("вложено")},
        {std::make_exception_ptr(NetworkException(QStringLiteral("SocketException: Connection refused"))),
         QStringLiteral("SocketException: Connection refused")},
        {std::make_exception_ptr(std::runtime_error("boom Exception: x")), QStringLiteral("boom Exception: x")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoginScreen::friendlyError(c.failure), c.shown);
    EXPECT_TRUE(LoginScreen::serverUnreachable(std::make_exception_ptr(TimeoutException(30))));
    EXPECT_TRUE(LoginScreen::serverUnreachable(std::make_exception_ptr(NetworkException(QStringLiteral("SocketException: Connection refused")))));
    // The words of a refused connection are not enough: an ApiException with status 502 is an
    // answer, so the server was reached.
    EXPECT_FALSE(LoginScreen::serverUnreachable(std::make_exception_ptr(ApiException(QStringLiteral("Connection refused"), 502))));
    EXPECT_FALSE(LoginScreen::serverUnreachable(std::make_exception_ptr(PlainException(QStringLiteral("Неверный email или пароль")))));
}

TEST_F(LoginScreenTest, EnterDoesNothingWhileASignInRuns)
{
    // Keeps the login request open long enough to look at the busy form and press the keys again.
    ui->platform.setRouteDelay(QStringLiteral("auth/login"), 600ms);
    showScreen();
    const DemoAccount account = demoAccount();
    auto *password = findVisible<QLineEdit>(host.get(), QStringLiteral("passwordField"));
    typeInto(findVisible<QLineEdit>(host.get(), QStringLiteral("emailField")), account.email);
    typeInto(password, account.password);
    QTest::keyClick(password, Qt::Key_Return);
    // Checked without waiting, so the screen has to turn busy within the key press itself;
    // otherwise a quick second press could start another sign-in.
    ASSERT_TRUE(screen->isBusy());
    EXPECT_FALSE(findVisible<QPushButton>(host.get(), QStringLiteral("loginButton"))->isEnabled());
    screenshot(host.get(), QStringLiteral("login_busy"));
    QTest::keyClick(password, Qt::Key_Return);
    // Qt reports the main Enter key and the keypad's as different keys, so both are tried.
    QTest::keyClick(password, Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return !screen->isBusy(); }, 20s));
    EXPECT_EQ(signedIn, 1);
    // One request at the server proves that the extra presses were ignored and not merely queued.
    EXPECT_EQ(ui->server.countRoute(QStringLiteral("auth/login")), 1);
}

TEST_F(LoginScreenTest, OfflineEntryWithoutPassword)
{
    synchronisedDevice();
    ui->goOffline();
    showScreen();
    // The stored email survives the loss of the token and is offered again, while the offline
    // button needs no password.
    EXPECT_EQ(findVisible<QLineEdit>(host.get(), QStringLiteral("emailField"))->text(), demoAccount().email);
    ASSERT_NE(findVisible(host.get(), QStringLiteral("offlineButton")), nullptr);
    screenshot(host.get(), QStringLiteral("login_offline_available"));
    click(findVisible(host.get(), QStringLiteral("offlineButton")));
    ASSERT_TRUE(waitUntil([&] { return signedIn == 1; }, 10s));
    EXPECT_FALSE(screen->errorText());
}

TEST_F(LoginScreenTest, OfflineEntryWithoutAStoredSessionSaysSo)
{
    synchronisedDevice();
    ui->goOffline();
    showScreen();
    ASSERT_NE(findVisible(host.get(), QStringLiteral("offlineButton")), nullptr);
    // The stored session goes after the form was shown.
    syncWait(auth->authRepository().purgeLocalDeviceData());
    // The button was offered while the session existed, so the press has to check the store again
    // and report that nothing is left.
    click(findVisible(host.get(), QStringLiteral("offlineButton")));
    ASSERT_TRUE(waitUntil([&] { return !screen->isBusy(); }, 10s));
    EXPECT_EQ(signedIn, 0);
    EXPECT_EQ(errorLine(), QStringLiteral("Нет сохранённых данных. Сначала войдите онлайн и нажмите «Синхронизация»."));
}

// Unlike synchronisedDevice(), the token is kept, so opening the form is enough and no field or
// button is touched.
TEST_F(LoginScreenTest, StoredSessionIsEnteredWithoutTheUser)
{
    const DemoAccount account = demoAccount();
    syncWait(auth->login(QStringLiteral("dev-1"), account.email, account.password));
    syncWait(auth->syncPull({}));
    showScreen();
    ASSERT_TRUE(waitUntil([&] { return signedIn == 1; }, 10s));
    EXPECT_FALSE(screen->isBusy());
}

// The shell that fails to build, after a sign-in through the form or the
// automatic entry of a stored session, leaves the form with the failure
// instead of a spinning button.
TEST_F(LoginScreenTest, AFailureWhileTheShellIsBuiltIsShownOnTheForm)
{
    const DemoAccount account = demoAccount();
    shellFailure = QStringLiteral("профиль не читается");
    const QString shown = QStringLiteral("Ошибка: Exception: профиль не читается");

    showScreen();
    typeAndSubmit(account.email, account.password);
    EXPECT_EQ(signedIn, 1);
    EXPECT_FALSE(screen->isBusy());
    EXPECT_EQ(errorLine(), shown);
    EXPECT_EQ(textOf(host.get(), QStringLiteral("loginError")), shown);

    // Only the window goes; auth keeps the session of the first sign-in. The next screen therefore
    // enters by itself, and since fresh() is not called the count goes from 1 to 2.
    host.reset();
    showScreen();
    ASSERT_TRUE(waitUntil([&] { return signedIn == 2; }, 10s));
    // The count rises before the callback throws, so the error text may arrive a little later and
    // needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return screen->errorText().has_value(); }, 10s));
    EXPECT_EQ(errorLine(), shown);
    EXPECT_EQ(textOf(host.get(), QStringLiteral("loginError")), shown);
}

/*
 * Runs the application's window inside a test, over a fake server, a settable clock and a
 * temporary folder, and drives it by widget name. start() opens the database and then the window,
 * whose services come from the factories in services(); stop() takes them down in the reverse
 * order, and restart() does both over the same folder. The session service gets plain pointers to
 * the database, clock and connectivity source, so it must not outlive them. The interaction
 * helpers wait for a condition up to a time limit and report trouble as test failures.
 */
#include "support/ui_harness.h"

#include "app/dorlemix_app.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/local/product_image_cache.h"
#include "screens/login_screen.h"
#include "screens/shell_screen.h"
#include "services/auth_service.h"
#include "services/sync_service.h"
#include "support/demo_seed.h"
#include "support/sync_wait.h"
#include "widgets/product_image_widget.h"

#include <QApplication>
#include <QDateTime>
#include <QPushButton>

using namespace std::chrono_literals;

namespace dorlemix::test {

namespace {

constexpr std::chrono::milliseconds ProbeTimeout{400};

} // namespace

UiHarness::UiHarness(bool seedDemo)
{
    // The clock stands at the real time, so the demo data's dates and the
    // tokens' expiry read naturally; tests move it to let tokens expire.
    clock.set(std::chrono::system_clock::now());
    EXPECT_TRUE(folder.isValid());
    EXPECT_TRUE(server.listen());
    if (seedDemo)
        seedDemoPlatform(platform, server);
    DorlemixApp::prepare(*qApp);
    // The image cache and loader are shared by the whole process, so each harness points the cache
    // at its own folder and clears the loader of what an earlier test left.
    ProductImageCache::instance().setDocumentsDirectory(folder.filePath(QStringLiteral("documents")));
    ProductImageLoader::instance().clear();
}

UiHarness::~UiHarness()
{
    // The window and the database go first, while the image cache still points at the folder.
    stop();
    ProductImageCache::instance().setDocumentsDirectory(QString());
    ProductImageLoader::instance().clear();
    // Replies still on their way when the window went.
    spinFor(5ms);
}

AppServices UiHarness::services()
{
    AppServices s;
    s.makeAuth = [this] {
        AuthService::Options o;
        // Read when the factory is called, not when it is made, so the factory must run while the
        // database is open.
        o.db = db.get();
        o.clock = &clock;
        o.connectivity = &connectivity;
        o.siteAddress = server.siteAddress();
        o.apiAddress = server.apiAddress();
        o.probeTimeout = ProbeTimeout;
        o.legacyPreferences = preferences;
        return std::make_unique<AuthService>(std::move(o));
    };
    s.makeSync = [this](AuthService &auth) {
        // An optional hook of the test; if it throws, no sync service is made and the exception
        // reaches whoever called the factory.
        if (startUpFault)
            startUpFault();
        return std::make_unique<SyncService>(
            auth.authRepository(), auth.syncRepository(),
            std::make_unique<NetworkInfo>(connectivity, server.siteAddress(), server.apiAddress(), ProbeTimeout));
    };
    s.makeNetwork = [this] {
        return std::make_unique<NetworkInfo>(connectivity, server.siteAddress(), server.apiAddress(), ProbeTimeout);
    };
    return s;
}

void UiHarness::start()
{
    openDatabase();
    openWindow();
}

// Builds a new database object over the same folder and preferences, so reopening finds the files
// the last one left there. Call it with no window open, since the assignment destroys the earlier
// database. With `init` false the database is left uninitialised for the test; otherwise
// syncWait() throws if init() fails or overruns its time.
void UiHarness::openDatabase(bool init)
{
    LocalDatabaseOptions options;
    options.storageHome = folder.filePath(QStringLiteral("documents"));
    options.appDataPath = folder.filePath(QStringLiteral("appdata"));
    options.legacyPreferences = preferences;
    options.clock = &clock;
    options.wrapBox = wrapBox;
    db = std::make_unique<LocalDatabase>(std::move(options));
    if (init)
        syncWait(db->init());
}

// Needs openDatabase() first, as the session service takes its database pointer from `db`.
void UiHarness::openWindow()
{
    window = DorlemixApp::createWindow(services());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void UiHarness::stop()
{
    if (window) {
        // Gives a running sync time to finish before the window and database it works with are
        // destroyed.
        waitForBackgroundIdle();
        // The session service made for the window points at the database, so the window goes
        // first; the short spin lets events it left behind run before the database follows.
        window.reset();
        spinFor(5ms);
    }
    db.reset();
}

void UiHarness::restart()
{
    stop();
    start();
}

bool UiHarness::waitForBackgroundIdle() const
{
    return waitUntil([] {
        // Asked afresh at each check, so no pointer is kept to a service that may be destroyed
        // meanwhile; having none counts as idle.
        SyncService *background = activeSyncService();
        return !background || !background->isRunning();
    });
}

LoginScreen *UiHarness::login() const
{
    return window ? window->login() : nullptr;
}

ShellScreen *UiHarness::shell() const
{
    return window ? window->shell() : nullptr;
}

// Needs an open window, unlike login() and shell(), which answer null without one.
AuthService &UiHarness::auth() const
{
    return window->auth();
}

// Other API routes keep their handlers, and replies already scripted for these three addresses are
// still used up first.
void UiHarness::goOffline()
{
    connectivity.setKinds({ConnectionKind::None});
    server.onRoute(QStringLiteral("health"), FakeReply::empty(503));
    server.onPath(QStringLiteral("/ping.php"), FakeReply::empty(503));
    server.onPath(QString::fromLatin1(FakeServer::ApiPath), FakeReply::empty(503));
}

void UiHarness::goOnline()
{
    // The server recovers before the connection kind changes, so whatever reacts to the change
    // finds it already answering.
    server.onRoute(QStringLiteral("health"), FakeReply::json(QJsonObject{{"ok", true}}));
    server.onPath(QStringLiteral("/ping.php"), FakeReply::bytes("pong", "text/plain"));
    server.onPath(QString::fromLatin1(FakeServer::ApiPath), FakeReply::json(QJsonObject{{"ok", true}}));
    connectivity.setKinds({ConnectionKind::Wifi});
}

bool UiHarness::waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) const
{
    return dorlemix::test::waitUntil(condition, timeout);
}

void UiHarness::click(const QString &name)
{
    // Allows 5 seconds for the control to appear and 5 more for it to become enabled. A failed
    // assertion leaves only this method; the caller's next step still runs.
    QWidget *w = waitFor<QWidget>(name, 5s);
    ASSERT_NE(w, nullptr) << "no visible control " << name.toStdString();
    ASSERT_TRUE(waitUntil([w] { return w->isEnabled(); }, 5s)) << name.toStdString() << " stays disabled";
    dorlemix::test::click(w);
}

void UiHarness::type(const QString &name, const QString &text)
{
    QWidget *w = waitFor<QWidget>(name, 5s);
    ASSERT_NE(w, nullptr) << "no visible field " << name.toStdString();
    typeInto(w, text);
}

QDialog *UiHarness::dialog(const QString &name, std::chrono::milliseconds timeout) const
{
    return waitFor<QDialog>(name, timeout);
}

void UiHarness::answer(const QString &dialogName, const QString &buttonName)
{
    QDialog *d = dialog(dialogName);
    ASSERT_NE(d, nullptr) << "no open dialog " << dialogName.toStdString();
    // Closing may delete the dialog, so the wait watches it through a guarded pointer that turns
    // null; gone and hidden both count as answered.
    QPointer<QDialog> open(d);
    auto *button = findVisible<QPushButton>(d, buttonName);
    ASSERT_NE(button, nullptr) << "no button " << buttonName.toStdString() << " in " << dialogName.toStdString();
    dorlemix::test::click(button);
    ASSERT_TRUE(waitUntil([open] { return !open || !open->isVisible(); }, 5s));
}

NoticeHost *UiHarness::notices() const
{
    return NoticeHost::of(window.get());
}

QStringList UiHarness::noticeTexts() const
{
    QStringList texts;
    for (const Notice &n : notices()->log())
        texts.append(n.text);
    return texts;
}

// Looks through the log for the exact text, so a notice logged before the call satisfies it at
// once, and "Saved" does not match "Saved 3".
bool UiHarness::waitForNotice(const QString &text, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return noticeTexts().contains(text); }, timeout);
}

std::optional<Notice> UiHarness::noticeWithText(const QString &text) const
{
    for (const Notice &n : notices()->log())
        if (n.text == text)
            return n;
    return std::nullopt;
}

void UiHarness::screenshot(const QString &name) const
{
    settleLayouts();
    EXPECT_TRUE(window->grab().save(screenshotPath(name))) << name.toStdString();
}

void UiHarness::signInThroughForm(const QString &email, const QString &password)
{
    ASSERT_NE(waitFor(QStringLiteral("loginScreen")), nullptr);
    auto *emailField = find<QLineEdit>(QStringLiteral("emailField"));
    ASSERT_NE(emailField, nullptr);
    // Emptied first, so the typing starts from a blank field whatever it held.
    emailField->clear();
    type(QStringLiteral("emailField"), email);
    type(QStringLiteral("passwordField"), password);
    click(QStringLiteral("loginButton"));
    // This wait is what proves the sign-in: type() and click() return after their own failures
    // without stopping this method.
    ASSERT_NE(waitFor(QStringLiteral("homeContent"), 20s), nullptr) << "no home dashboard after sign-in";
}

} // namespace dorlemix::test

#pragma once

#include "app/app_services.h"
#include "app/root_view.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_legacy_preferences.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/ui_helpers.h"
#include "widgets/notice_host.h"

#include <QDialog>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

namespace orlet {
class Box;
} // namespace orlet

namespace dorlemix {
class LocalDatabase;
class LoginScreen;
class ShellScreen;
} // namespace dorlemix

namespace dorlemix::test {

// The real window over a fake platform: the root view with its session
// service on real box files in a temporary folder, a fake connectivity
// source, offscreen. Tests drive it as a user would: controls found by
// object name, clicks, typing key by key, answering dialogs, reading the
// notices; every screen state can be saved as a screenshot.
class UiHarness {
public:
    // `seedDemo`: the platform holds the demo company (demoAccount() signs in).
    explicit UiHarness(bool seedDemo = true);
    ~UiHarness();
    UiHarness(const UiHarness &) = delete;
    UiHarness &operator=(const UiHarness &) = delete;

    // Opens the box files and shows the window; start-up runs from here.
    void start();
    // The parts of start(): the database over the box files, then the window.
    // `init` false leaves the database unopened (start-up failures).
    void openDatabase(bool init = true);
    void openWindow();
    // The services as the window makes them (tests of one screen use them
    // without the window).
    AppServices services();
    // A process restart: window and database closed, the box files kept.
    void restart();
    // Closes the window and the database (waits for background work).
    void stop();

    RootView *root() const { return window.get(); }
    LoginScreen *login() const;
    ShellScreen *shell() const;
    AuthService &auth() const;
    LocalDatabase &database() const { return *db; }

    // The device loses or regains its network: no connection kinds and every
    // probe refused, or a connection and the probes answered.
    void goOffline();
    void goOnline();

    // --- controls
    template <typename T = QWidget>
    T *find(const QString &name) const { return findVisible<T>(window.get(), name); }
    template <typename T = QWidget>
    T *waitFor(const QString &name, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const
    {
        return waitForVisible<T>(window.get(), name, timeout);
    }
    bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Clicks the visible control of that name; fails the test when there is none.
    void click(const QString &name);
    // Types into the visible field of that name, key by key.
    void type(const QString &name, const QString &text);
    QString text(const QString &name) const { return textOf(window.get(), name); }
    // The open dialog of that name, waited for.
    QDialog *dialog(const QString &name, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    // Clicks a button of the open dialog and waits until it has closed.
    void answer(const QString &dialogName, const QString &buttonName);

    // --- notices
    NoticeHost *notices() const;
    QStringList noticeTexts() const;
    bool waitForNotice(const QString &text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    std::optional<Notice> noticeWithText(const QString &text) const;

    // Saves what the window shows to build/screenshots/<name>.png.
    void screenshot(const QString &name) const;

    // Signs in through the form and waits for the home dashboard.
    void signInThroughForm(const QString &email, const QString &password);
    // Waits until the background service has finished its attempt.
    bool waitForBackgroundIdle() const;

    FakeClock clock;
    FakeServer server;
    FakePlatform platform{server, clock};
    FakeConnectivity connectivity{{ConnectionKind::Wifi}};
    std::shared_ptr<FakeLegacyPreferences> preferences = std::make_shared<FakeLegacyPreferences>();
    QTemporaryDir folder;
    // Stands between the database and the boxes it opens (storage faults).
    std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox;

private:
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<RootView> window;
};

} // namespace dorlemix::test

/*
 * Builds the stage the carpet section's tests run on: a fake server and platform with demo data, a
 * real database and service over them, and the section in a window. A test signs in and pulls,
 * shows the screen, then works through the helpers that find widgets, click cards and read
 * notices. SetUp builds from the data upwards, and TearDown takes it apart from the window down.
 */
#pragma once

#include "core/json_values.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/local/product_image_cache.h"
#include "screens/crm_carpet/booking_tab.h"
#include "screens/crm_carpet/carpet_printing.h"
#include "screens/crm_carpet/crm_carpet_screen.h"
#include "screens/crm_carpet/orders_tab.h"
#include "services/auth_service.h"
#include "widgets/crm_theme.h"
#include "widgets/document_opener.h"
#include "widgets/notice_host.h"

#include "support/failing_box.h"
#include "services/network_fixture.h"
#include "support/demo_seed.h"
#include "support/recording_opener.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_legacy_preferences.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"
#include "support/test_device.h"
#include "support/ui_helpers.h"

#include <QComboBox>
#include <QJsonArray>
#include <QListView>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace dorlemix::test {

// The carpet section alone in a window, over one device (real box files in
// a temporary folder) signed in to the demo company of a fake platform.
class CarpetScreenTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        clock.set(std::chrono::system_clock::now());
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(server.listen());
        seedDemoPlatform(platform, server);
        // The image cache and the document opener set below belong to the whole process, so
        // TearDown resets both.
        ProductImageCache::instance().setDocumentsDirectory(filePath("documents"));
        CrmTheme::applyApplicationLook(*qApp);
        setDocumentOpener(opener);

        // The flag is shared, so a test can make the outbox fail after the database is open.
        db = openTestDatabase(path(), clock, preferences, failingOutbox(outboxFails));
        service = std::make_unique<AuthService>(
            testServiceOptions(*db, clock, connectivity, server, preferences, std::chrono::milliseconds(400)));
    }

    void TearDown() override
    {
        // The window goes first, as its screen was handed a plain pointer to the service; the loop
        // then runs briefly while the service still exists. The service was built over the
        // database and goes before it.
        window.reset();
        spinFor(std::chrono::milliseconds(5));
        service.reset();
        db.reset();
        setDocumentOpener(nullptr);
        ProductImageCache::instance().setDocumentsDirectory(QString());
    }

    // Signs in with the demo account and pulls every module once.
    void signInAndPull()
    {
        const DemoAccount account = demoAccount();
        syncWait(service->login(QStringLiteral("win-app-1"), account.email, account.password));
        syncWait(service->syncPull({}));
    }

    // The section in a window, handed the shell's values as the router does.
    void showScreen()
    {
        window = std::make_unique<QWidget>();
        window->resize(1180, 860);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding it to the layout gives it to the window, which deletes it; the member is just a
        // pointer to it.
        screen = new CrmCarpetScreen();
        layout->addWidget(screen);
        context.auth = service.get();
        context.sectionKey = QStringLiteral("crm_carpet_cleaning");
        context.title = QStringLiteral("CRM: Ландерин");
        // Counts the request and does no pull, so the stored data stay as the test left them.
        context.onSync = [this]() -> QCoro::Task<void> {
            ++syncRequests;
            co_return;
        };
        screen->refresh(context);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void rebuild() { screen->refresh(context); }

    // The device loses or regains its network; the shell's flag follows.
    void setOnline(bool online)
    {
        // Before showScreen() there is no screen to rebuild; the flag stays in the context and is
        // handed over when the screen is made.
        if (online)
            restoreNetwork(connectivity, server);
        else
            cutNetwork(connectivity, server);
        context.online = online;
        if (screen)
            rebuild();
    }

    // A snapshot made here instead of pulled ("modules" -> module -> values).
    void storeSnapshot(const QJsonObject &modules)
    {
        syncWait(db->saveLastSyncSnapshot(QJsonObject{{"ok", true}, {"modules", modules}, {"server_time", "2026-01-01 10:00:00"}}));
    }

    // The carpet module of the demo company's snapshot with one collection replaced.
    QJsonObject carpetModule() const
    {
        // Needs a stored snapshot, from signInAndPull() or storeSnapshot().
        return db->getLastSyncSnapshot()->value("modules").toObject().value("crm_carpet").toObject();
    }

    // Rows of a collection as they are stored now.
    QList<QJsonObject> rows(const QString &collection, const QString &module = QStringLiteral("crm_carpet")) const
    {
        return db->getModuleList(module, collection);
    }

    static QJsonObject rowWithId(const QList<QJsonObject> &list, const QString &id)
    {
        // Ids are compared as text, so callers pass "701". No match gives an empty object, whose
        // values read as undefined.
        for (const QJsonObject &row : list)
            if (textForm(row.value("id")) == id)
                return row;
        return {};
    }

    NoticeHost *notices() const { return NoticeHost::of(window.get()); }
    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const Notice &n : notices()->log())
            texts.append(n.text);
        return texts;
    }
    // Searches the log, not what is on screen: a text from an earlier step matches until
    // clearLog(), and the first match is returned.
    std::optional<Notice> notice(const QString &text) const
    {
        for (const Notice &n : notices()->log())
            if (n.text == text)
                return n;
        return std::nullopt;
    }
    bool waitForNotice(const QString &text) const
    {
        return waitUntil([&] { return notice(text).has_value(); }, std::chrono::seconds(20));
    }

    // Looks among visible widgets, so tests take a null result as the sign that a dialog did not
    // open.
    template <typename T = QWidget>
    T *find(const QString &name) const { return findVisible<T>(window.get(), name); }
    QString text(const QString &name) const { return textOf(window.get(), name); }
    void selectTab(int index) { screen->tabBar()->setCurrentIndex(index); }

    // The open in-window dialog (or sheet) of that name.
    QDialog *dialog(const QString &name) const
    {
        return waitForVisible<QDialog>(window.get(), name, std::chrono::seconds(10));
    }
    // A failed ASSERT leaves just this helper; the test goes on, so its later checks have to
    // notice.
    void press(QWidget *root, const QString &buttonName)
    {
        auto *button = findVisible<QPushButton>(root, buttonName);
        ASSERT_NE(button, nullptr) << buttonName.toStdString();
        ASSERT_TRUE(button->isEnabled()) << buttonName.toStdString();
        click(button);
    }
    // Clicks a card's control in an orders list.
    void clickCard(carpet::OrdersTab *tab, int row, carpet::CardAction action)
    {
        // An empty rectangle means the card offers no such action; the click is then skipped with
        // a failure.
        const QRect r = tab->cardActionRect(row, action);
        ASSERT_FALSE(r.isEmpty()) << "card " << row << " has no such control";
        QTest::mouseClick(tab->listView()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    // Chooses the entry of a drop-down by its value.
    static void choose(QComboBox *choice, const QString &value)
    {
        ASSERT_NE(choice, nullptr);
        const int index = choice->findData(value);
        ASSERT_GE(index, 0) << value.toStdString();
        choice->setCurrentIndex(index);
        // Setting the index from code does not emit activated, which Qt keeps for choices by the
        // user, so it is sent by hand.
        Q_EMIT choice->activated(index);
    }

    // Declaration order matters: platform is built from server and clock, so both stand above it.
    FakeClock clock;
    FakeServer server;
    FakePlatform platform{server, clock};
    FakeConnectivity connectivity{{ConnectionKind::Wifi}};
    std::shared_ptr<FakeLegacyPreferences> preferences = std::make_shared<FakeLegacyPreferences>();
    std::shared_ptr<bool> outboxFails = std::make_shared<bool>(false);
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<AuthService> service;
    std::unique_ptr<QWidget> window;
    CrmCarpetScreen *screen = nullptr;
    SectionContext context;
    int syncRequests = 0;
};

} // namespace dorlemix::test

/*
 * Puts the dry-cleaning screen alone in a plain window and feeds it a SectionContext by hand, with
 * no shell around it. Tests store a snapshot in the local database, call refresh() and then read
 * the widgets by object name, so the store has to come before the refresh that is meant to show
 * it. What the screen does outwards ends in two recorders: the context's onSync raises a counter,
 * and the document opener keeps a list that a test can check for being empty.
 */
#include "dry_section_fixture.h"

#include "support/screenshots.h"
#include "widgets/crm_theme.h"
#include "widgets/notice_host.h"

#include <QVBoxLayout>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The section on its own over a fresh local database: no profile, no
// snapshot, as before the first synchronisation.
class DryAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The look goes onto the application before any widget is made, so the card rectangles and
        // screenshots come from themed widgets.
        CrmTheme::applyApplicationLook(*qApp);
        ui.openDatabase();
        auth = ui.services().makeAuth();
        window = std::make_unique<QWidget>();
        window->resize(1100, 720);
        auto *layout = new QVBoxLayout(window.get());
        // Owned by the window through its Qt parent: the bare pointer holds until TearDown resets
        // the window, and nothing else may delete it.
        screen = new CrmDryCleaningScreen(window.get());
        layout->addWidget(screen);
        window->show();
        // Clicks and visualRect() need a window that is really laid out. A failed assertion here
        // makes gtest skip the test body, while TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        setDocumentOpener(opener);
    }

    void TearDown() override
    {
        // The window goes before the auth service, because the context given to the screen carries
        // a bare pointer to that service.
        setDocumentOpener(nullptr);
        window.reset();
        auth.reset();
        spinFor(5ms);
    }

    SectionContext context()
    {
        SectionContext c;
        c.sectionKey = "crm_dry_cleaning";
        c.auth = auth.get();
        c.online = true;
        // The outer lambda is no coroutine, so the counter rises at the moment of the call. The
        // task comes from an inner lambda without captures, whose coroutine therefore needs
        // nothing from a closure that is already gone.
        c.onSync = [this]() -> QCoro::Task<void> {
            ++syncs;
            return []() -> QCoro::Task<void> { co_return; }();
        };
        return c;
    }

    QStringList notices() const
    {
        QStringList out;
        for (const Notice &n : NoticeHost::of(window.get())->log())
            out.append(n.text);
        return out;
    }

    // Declared first and so destroyed last, after the auth service and the window that were set up
    // on top of it.
    UiHarness ui{false};
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<QWidget> window;
    CrmDryCleaningScreen *screen = nullptr;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    int syncs = 0;
};

} // namespace

TEST_F(DryAlone, PlaceholderUntilTheModuleIsThereThenAnEmptyList)
{
    SectionContext c = context();
    // A sync that is running does not replace the placeholder: with nothing stored yet, title and
    // hint show in both states, and the button is pressed once syncing is off.
    c.syncing = true;
    screen->refresh(c);
    EXPECT_EQ(textOf(window.get(), "emptySyncTitle"), "CRM: Химчистка");
    EXPECT_EQ(textOf(window.get(), "emptySyncMessage"), "Нажмите «Синхронизировать», чтобы загрузить заказы химчистки.");
    EXPECT_EQ(findVisible(window.get(), "dryContent"), nullptr);
    c.syncing = false;
    screen->refresh(c);
    saveScreenshot(*window, "dry_placeholder");
    click(findVisible<QPushButton>(window.get(), "emptySyncButton"));
    EXPECT_EQ(syncs, 1);

    // A snapshot without the module, and no orders: still the placeholder.
    syncWait(ui.database().saveLastSyncSnapshot(QJsonObject{{"ok", true}, {"modules", QJsonObject{{"core", QJsonObject{}}}}}));
    screen->refresh(c);
    EXPECT_NE(findVisible(window.get(), "dryPlaceholder"), nullptr);

    // The module with no orders: the list, empty, counters at 0; offline banner.
    syncWait(ui.database().saveLastSyncSnapshot(
        QJsonObject{{"ok", true}, {"modules", QJsonObject{{"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray{}}}}}}}));
    // The banner hangs on being offline, not on the queue holding something: it shows with a count
    // of 0 and is gone after the next online refresh.
    c.online = false;
    screen->refresh(c);
    EXPECT_EQ(findVisible(window.get(), "dryPlaceholder"), nullptr);
    EXPECT_EQ(textOf(window.get(), "dryOrdersEmpty"), "Нет заказов");
    EXPECT_EQ(textOf(window.get(), "dryKpiAll"), "Все (0)");
    EXPECT_EQ(textOf(window.get(), "dryKpi_in_progress"), "В работе (0)");
    EXPECT_EQ(textOf(window.get(), "dryQueueText"), "Оффлайн · данные из кэша, изменения в очереди (0)");
    c.online = true;
    screen->refresh(c);
    EXPECT_EQ(findVisible(window.get(), "dryQueueBanner"), nullptr);

    // Cards of every look: a pickup waiting for its items, an itemised and
    // paid pickup, a plain order with a status outside the table.
    const QJsonArray rows{
        QJsonObject{{"id", 1}, {"seq", 31}, {"display_no", "Х31"}, {"customer_name", "Борисова Вера"},
                    {"phone", "79035557788"}, {"source", "carpet_pickup"}, {"carpet_pickup_no", "Л-204"},
                    {"status", "new"}},
        QJsonObject{{"id", 2}, {"seq", 30}, {"display_no", "Х30"}, {"customer_name", "Громов Илья"},
                    {"phone", "79161230000"}, {"source", "carpet_pickup"}, {"carpet_pickup_no", "Л-198"},
                    {"items_text", "Ковёр 2×3; Плед"}, {"total_amount", 3450}, {"paid_at", "2026-01-05"},
                    {"status", "ready"}},
        QJsonObject{{"id", 3}, {"seq", 29}, {"display_no", "Х29"}, {"customer_name", "Дмитриева Анна"},
                    {"phone", "89267770011"}, {"items_text", "Пальто; Платье x2"}, {"total_amount", 2600},
                    {"status", "archived"}, {"pending_offline", true}},
    };
    syncWait(ui.database().saveLastSyncSnapshot(
        QJsonObject{{"ok", true}, {"modules", QJsonObject{{"crm_dry_cleaning", QJsonObject{{"orders", rows}}}}}}));
    screen->refresh(c);
    // Stops here if a card is missing, since card(0) and card(1) below need their rows to exist.
    ASSERT_EQ(screen->listModel()->rowCount(), 3);
    EXPECT_EQ(screen->listModel()->card(0).badge, "С забора");
    EXPECT_EQ(screen->listModel()->card(1).badge, "Позиции");
    EXPECT_EQ(textOf(window.get(), "dryKpi_new"), "Новый (1)");
    // The archived order has no counter of its own but belongs to the total: one new, one ready
    // and one archived make 3.
    EXPECT_EQ(textOf(window.get(), "dryKpiAll"), "Все (3)");
    saveScreenshot(*window, "dry_list_cards");
}

TEST_F(DryAlone, PrintingWithoutACompanyNameIsReportedAndPrintingComesBack)
{
    // One order that could be printed, but nothing in the snapshot that names a company.
    syncWait(ui.database().saveLastSyncSnapshot(QJsonObject{
        {"ok", true},
        {"modules", QJsonObject{{"crm_dry_cleaning",
                                 QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", 1}, {"seq", 1}, {"customer_name", "Анна"},
                                                                               {"total_amount", 100}}}}}}}}}));
    screen->refresh(context());
    QListView *list = screen->listView();
    ASSERT_EQ(screen->listModel()->rowCount(), 1);
    // The print button is painted by the delegate and is no widget, so its place is worked out
    // from the row's rectangle and the click goes to the viewport.
    const QRect button = DryOrderCardDelegate::printButton(list->visualRect(screen->listModel()->index(0)));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    ASSERT_TRUE(waitUntil([&] { return !notices().isEmpty(); }, 5s));
    EXPECT_EQ(notices().last(), "Ошибка печати: Exception: Не удалось определить название компании");
    EXPECT_EQ(NoticeHost::of(window.get())->log().last().duration, 4000ms);
    // Screen and model each keep a printing flag, and both must drop after the failure or the next
    // print would stay barred.
    EXPECT_FALSE(screen->isPrinting());
    EXPECT_FALSE(screen->listModel()->isPrinting());
    EXPECT_TRUE(opener->documents.isEmpty());
}

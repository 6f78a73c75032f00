/*
 * Checks the carpet screen as a whole: the placeholder before data arrives, the tab titles and the
 * selected index, and the booking form's path to the outbox or the server. The tests either store
 * a snapshot directly or sign in and pull from the fake platform, then build the screen and act on
 * its widgets by object name. Results are read from several sides at once: the notices, the
 * pending operations, the platform's applied ids and the texts left in the form. Changes to the
 * stored data or the context reach the widgets after a rebuild or reload.
 */
#include "crm_carpet/carpet_fixture.h"

#include "widgets/empty_sync_state.h"

#include <QLineEdit>
#include <QPlainTextEdit>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// Adds helpers for the booking form to the shared screen fixture. They work on the live form, so
// the screen must be shown and the booking tab built before they are called.
class CarpetHostTest : public CarpetScreenTest {
protected:
    // Fills the booking form as a user types it.
    void fillBooking(const QString &name, const QString &phone)
    {
        // The second phone is left alone here, which is why the queued payload below carries an
        // empty "phone2".
        typeInto(find<QLineEdit>("bookingName"), name);
        typeInto(find<QLineEdit>("bookingCity"), "Москва");
        typeInto(find<QLineEdit>("bookingDistrict"), "Северный");
        typeInto(find<QLineEdit>("bookingStreet"), "ул. Новая, 3");
        typeInto(find<QLineEdit>("bookingPhone"), phone);
        typeInto(find<QPlainTextEdit>("bookingNote"), "Позвонить за час");
    }

    // Returns seven texts in a fixed order, with the city second and the note last. The tests
    // compare the whole list, so a new field changes the expected lists too.
    QStringList formTexts() const
    {
        QStringList out;
        for (const char *name : {"bookingName", "bookingCity", "bookingDistrict", "bookingStreet", "bookingPhone", "bookingPhone2"})
            out.append(find<QLineEdit>(name)->text());
        out.append(find<QPlainTextEdit>("bookingNote")->toPlainText());
        return out;
    }

    // Takes just the payloads of bookings, so another kind of operation in the outbox does not
    // disturb the count.
    QList<QJsonObject> pendingCreates()
    {
        QList<QJsonObject> out;
        for (const SyncOperation &op : db->getPendingSyncOps())
            if (op.type == QLatin1String("create_order"))
                out.append(op.payload);
        return out;
    }
};

} // namespace

// Walks through the states that decide between placeholder and tabs: no snapshot, a
// synchronisation under way, a snapshot of other modules, and finally a snapshot that has the
// carpet module.
TEST_F(CarpetHostTest, WithoutCarpetDataThePlaceholderOffersTheSynchronisation)
{
    showScreen();
    EXPECT_TRUE(screen->showsPlaceholder()) << "no snapshot stored";
    EXPECT_EQ(text("emptySyncTitle"), "CRM: Ландерин");
    EXPECT_EQ(text("emptySyncMessage"), "Нажмите «Синхронизировать», чтобы загрузить заявки, сотрудников и справочники.");
    EXPECT_EQ(text("emptySyncButton"), "Синхронизировать");
    screenshot(window.get(), "carpet_placeholder");
    click(find("emptySyncButton"));
    EXPECT_EQ(syncRequests, 1);
    // The context is changed directly, without a real synchronisation, and takes effect in the
    // button's text through the rebuild.
    context.syncing = true;
    rebuild();
    EXPECT_EQ(text("emptySyncButton"), "Загрузка...");
    context.syncing = false;

    // A snapshot without the carpet module and with empty carpet lists still shows it.
    storeSnapshot(QJsonObject{{"core", QJsonObject{{"products", QJsonArray{}}}},
                              {"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray{}}}}});
    rebuild();
    EXPECT_TRUE(screen->showsPlaceholder());
    // The presence of the module's key is what counts, not whether it holds rows: an empty object
    // is enough to leave the placeholder.
    storeSnapshot(QJsonObject{{"crm_carpet", QJsonObject{}}});
    rebuild();
    EXPECT_FALSE(screen->showsPlaceholder()) << "a carpet module, even empty, is data to show";
}

// The salaries tab sits before the staff tab, so granting or withdrawing the permission shifts the
// last tab. The selected index is kept as a number, not as a tab, and is lowered when it would
// point past the end.
TEST_F(CarpetHostTest, TheTabCountFollowsTheSalaryPermissionWithTheIndexClamped)
{
    platform.setProfileField("permissions", QJsonArray{"sales", "products"});
    // Both platform values are set before the first pull, so the screen is built without the
    // salaries tab from the start.
    platform.setModuleValue("crm_carpet", "can_salaries", false);
    signInAndPull();
    showScreen();
    ASSERT_FALSE(screen->showsPlaceholder());
    QStringList shown;
    for (int i = 0; i < screen->tabCount(); ++i)
        shown.append(screen->tabBar()->tabText(i));
    EXPECT_EQ(shown, (QStringList{"Запись", "Заявки (4)", "База данных (8)", "Контрагенты (2)", "Сотрудники (4)"}));

    // With five tabs, index 4 is the staff tab. After the permission arrives index 4 is still
    // selected, but it now shows the salaries, as staff has moved to 5.
    selectTab(4);
    platform.setModuleValue("crm_carpet", "can_salaries", true);
    syncWait(service->syncPull({}));
    rebuild();
    ASSERT_EQ(screen->tabCount(), 6);
    EXPECT_EQ(screen->tabBar()->currentIndex(), 4);
    EXPECT_EQ(screen->tabBar()->tabText(4), "Зарплаты (2)");
    EXPECT_EQ(screen->tabBar()->tabText(5), "Сотрудники (4)");

    // Index 5 is the last of six tabs. When the pull leaves five, the highest index is 4, so the
    // selection drops by one and lands on the staff tab again.
    selectTab(5);
    platform.setModuleValue("crm_carpet", "can_salaries", false);
    syncWait(service->syncPull({}));
    screen->reload(); // a reload of the section alone, as after its own push
    ASSERT_EQ(screen->tabCount(), 5);
    EXPECT_EQ(screen->tabBar()->currentIndex(), 4);
    EXPECT_EQ(screen->tabBar()->tabText(4), "Сотрудники (4)");
    EXPECT_NE(find("employeesTab"), nullptr);
}

// Follows an offline booking into each place where it must appear: the outbox, the local order
// list, the tab title, the queue texts and the emptied form.
TEST_F(CarpetHostTest, AnOfflineBookingIsQueuedShownAndTheFormCleared)
{
    signInAndPull();
    showScreen();
    setOnline(false);
    EXPECT_EQ(text("bookingOfflineBanner"), "Оффлайн · заявка сохранится на устройстве и отправится при синхронизации.");
    EXPECT_EQ(text("carpetStatusLine"), "Оффлайн · данные из кэша");
    EXPECT_NE(find("carpetOfflineChip"), nullptr);
    screenshot(window.get(), "carpet_booking_empty_offline");

    fillBooking("Кузнецова Ольга", "9261234567");
    // The ten typed digits get a leading 7 and are grouped for display. The payload below carries
    // the same number without spaces, as 79261234567.
    EXPECT_EQ(find<QLineEdit>("bookingPhone")->text(), "7 926 123 45 67");
    click(find("deliveryType_2"));
    click(find("bookingSubmitButton"));
    ASSERT_TRUE(waitForNotice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации."))
        << noticeTexts().join(" | ").toStdString();
    const Notice shown = *notice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации.");
    EXPECT_EQ(shown.duration, 5000ms);
    EXPECT_FALSE(shown.floating);

    const QList<QJsonObject> queued = pendingCreates();
    ASSERT_EQ(queued.size(), 1);
    // The whole object is compared, so an extra or missing field fails as well. Note that the
    // delivery type goes out as text and an empty second phone is sent, not left out.
    EXPECT_EQ(queued.first(), (QJsonObject{{"customer_name", "Кузнецова Ольга"}, {"city", "Москва"}, {"district", "Северный"},
                                           {"street", "ул. Новая, 3"}, {"phone", "79261234567"}, {"phone2", ""},
                                           {"delivery_type_id", "2"}, {"pickup_notes", "Позвонить за час"},
                                           {"carpet_count_planned", 1}}));
    // The planned count must be a JSON number, unlike the delivery type id beside it.
    EXPECT_TRUE(queued.first().value("carpet_count_planned").isDouble());
    const QString opId = db->getPendingSyncOps().first().id;
    // The order list shows the booking at once, at its head, with an id built from the operation's
    // id, so the later server answer can be matched to it.
    const QJsonObject row = rows("orders").first();
    EXPECT_EQ(textForm(row.value("id")), "local:" + opId);
    EXPECT_TRUE(row.value("pending_offline").toBool());
    EXPECT_EQ(screen->tabBar()->tabText(1), "Заявки (5)");
    EXPECT_EQ(text("carpetQueueChip"), "Очередь: 1");
    EXPECT_EQ(text("carpetQueueLine"), "В очереди на отправку: 1");
    EXPECT_EQ(text("bookingOfflineBanner"), "Оффлайн · в очереди 1 операция. Нажмите «Синхронизация» при появлении сети.");
    // Everything but the city and the delivery type is cleared.
    EXPECT_EQ(formTexts(), (QStringList{"", "Москва", "", "", "", "", ""}));
    EXPECT_EQ(screen->bookingTab()->deliveryTypeId(), "2");
    screenshot(window.get(), "carpet_booking_offline_queued");
}

// An error appears on submitting and not while the form is first shown or filled, and a refused
// form must leave nothing behind, neither in the outbox nor on the platform.
TEST_F(CarpetHostTest, ABookingIsValidatedOnlyWhenSubmitted)
{
    signInAndPull();
    showScreen();
    EXPECT_EQ(find("bookingNameError"), nullptr);
    // A name of blanks counts as missing, so the check cannot be a plain test for an empty text.
    typeInto(find<QLineEdit>("bookingName"), "   ");
    typeInto(find<QLineEdit>("bookingCity"), "Москва");
    click(find("bookingSubmitButton"));
    EXPECT_EQ(text("bookingNameError"), "Укажите имя");
    // A wrongly started save would run asynchronously, so the event loop gets a moment before the
    // test asserts that nothing was stored or sent.
    spinFor(50ms);
    EXPECT_EQ(db->pendingSyncCount(), 0);
    EXPECT_EQ(platform.appliedIds().size(), 0);
    // The note takes at most 500 characters.
    typeInto(find<QPlainTextEdit>("bookingNote"), QString(510, QLatin1Char('a')));
    EXPECT_EQ(find<QPlainTextEdit>("bookingNote")->toPlainText().size(), 500);
    screenshot(window.get(), "carpet_booking_name_missing");
}

// The push succeeds and the pull after it fails. The booking is then already on the server, so the
// form must be cleared and the outbox left empty although the user sees an error; keeping the
// texts would invite a second order.
TEST_F(CarpetHostTest, AnOnlineBookingWhosePullFailsIsKeptOnceAndTheFormCleared)
{
    signInAndPull();
    showScreen();
    // The delay holds the save open long enough for the busy state to be observed below.
    platform.setRouteDelay("sync/push", 300ms);
    platform.setFaultHook([](const QString &route) {
        return route == "sync/pull" ? FakePlatform::Fault::Http500 : FakePlatform::Fault::None;
    });
    fillBooking("Орлов Дмитрий", "9037770011");
    click(find("bookingSubmitButton"));
    // While the section saves, every tab's actions wait.
    ASSERT_TRUE(waitUntil([&] { return screen->isSaving(); }));
    EXPECT_FALSE(find("bookingSubmitButton")->isEnabled());
    EXPECT_EQ(text("bookingSubmitButton"), "Сохранение...");
    EXPECT_TRUE(screen->ordersTab()->isBusy());
    EXPECT_TRUE(screen->databaseTab()->isBusy());
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
    // The fault is removed after the save has ended, so the failed pull belongs to this booking.
    platform.setFaultHook({});

    EXPECT_EQ(platform.appliedIds().size(), 1);
    EXPECT_EQ(db->pendingSyncCount(), 0);
    EXPECT_EQ(formTexts(), (QStringList{"", "Москва", "", "", "", "", ""})) << "a change on the server must not be sent again";
    // The error's wording after the prefix is not fixed here, so the log is searched for a red,
    // non-floating notice with that beginning.
    bool redError = false;
    for (const Notice &n : notices()->log())
        redError |= n.text.startsWith("Ошибка: ") && n.tone == NoticeTone::Red && !n.floating;
    EXPECT_TRUE(redError) << noticeTexts().join(" | ").toStdString();
    EXPECT_TRUE(find("bookingSubmitButton")->isEnabled());
}

// The opposite of the failed pull: here the booking reached neither the outbox nor the server, so
// the typed texts are the user's sole copy and must stay. Online and offline are both tried, as
// the outbox write has to succeed in either case.
TEST_F(CarpetHostTest, ABookingThatCouldNotBeStoredKeepsEveryText)
{
    signInAndPull();
    showScreen();
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        setOnline(online);
        // Without this the second round would find the first round's error notice and pass its
        // wait too early.
        notices()->clearLog();
        fillBooking("Белова Нина", "9161230000");
        // Taken after typing, so it holds the texts as the fields formatted them, the phone
        // included.
        const QStringList before = formTexts();
        *outboxFails = true;
        click(find("bookingSubmitButton"));
        ASSERT_TRUE(waitForNotice("Ошибка: No space left on device.")) << noticeTexts().join(" | ").toStdString();
        ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
        *outboxFails = false;
        EXPECT_EQ(notice("Ошибка: No space left on device.")->tone, NoticeTone::Red);
        EXPECT_EQ(formTexts(), before);
        EXPECT_EQ(db->pendingSyncCount(), 0);
        EXPECT_EQ(platform.appliedIds().size(), 0);
        // A failed store must not leave a local row either, so the count stays at the four pulled
        // orders.
        EXPECT_EQ(screen->tabBar()->tabText(1), "Заявки (4)");
        // Empties the fields for the next round, since this form keeps its texts after a failure.
        // The second phone is not in the list because fillBooking does not touch it.
        for (const char *name : {"bookingName", "bookingCity", "bookingDistrict", "bookingStreet", "bookingPhone"})
            find<QLineEdit>(name)->clear();
        find<QPlainTextEdit>("bookingNote")->clear();
    }
}

TEST_F(CarpetHostTest, WithoutDeliveryTypesTheFormGivesWayToAWarning)
{
    // One order is stored so that the module has data and the warning is caused by the empty list
    // of delivery types alone.
    storeSnapshot(QJsonObject{{"crm_carpet", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", 1}, {"status", "new"}}}},
                                                         {"delivery_types", QJsonArray{}}}}});
    showScreen();
    EXPECT_EQ(text("noDeliveryTypesTitle"), "Нет типов доставки");
    EXPECT_EQ(text("noDeliveryTypesText"), "Синхронизируйте данные или настройте типы на сайте.");
    // The form is gone, not merely disabled, so a booking without a delivery type cannot be
    // submitted.
    EXPECT_EQ(find("bookingForm"), nullptr);
    screenshot(window.get(), "carpet_booking_no_delivery_types");
}

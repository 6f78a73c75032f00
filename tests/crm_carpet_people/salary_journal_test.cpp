/*
 * Drives the salary journal tab of the people screen through its real widgets, against a fake
 * platform that can refuse, delay or drop requests. A typical test seeds the platform's
 * salary_entries, signs in and pulls, opens the journal, acts on it and then compares four places:
 * the rows shown, the local cache, the outbox and the platform's own rows. The seeding has to come
 * before the sign-in, because the pull and the first load read it. Entries and status changes are
 * shown before the server knows of them, so many checks look at the state between a local write
 * and its push.
 */
#include "people_fixture.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionViewItem>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// Adds nothing to PeopleTest; it gives these tests a suite name of their own, while the window,
// the fake platform and the helpers come from the fixture.
class SalaryJournalTest : public PeopleTest {};

} // namespace

TEST_F(SalaryJournalTest, AnEntryAddedOfflineSurvivesAJournalReloadUntilItIsSent)
{
    // The platform starts with no entries, so a row seen later can only come from the outbox.
    platform.setRows("crm_carpet", "salary_entries", QJsonArray{});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    EXPECT_TRUE(shownIds().isEmpty());

    // Offline: a new accrual for the first staff member.
    setOnline(false);
    // The add button opens the entry dialog with a staff member already chosen, so the test fills
    // in just the amount and the comment.
    press(window.get(), "salaryAddBonus");
    SalaryEntryDialog *dialog = entryDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->staffField()->lineEdit()->text(), "Сергей Волков (Водитель)");
    typeInto(find<QLineEdit>("salaryEntryAmount"), "700");
    typeInto(find<QPlainTextEdit>("salaryEntryComment"), "Заказ Л-041");
    press(dialog, "salaryEntrySave");
    ASSERT_TRUE(waitForNotice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации."));
    // Two things must settle: the dialog closes and the journal redraws with the queued row.
    // Checking the ids straight after the notice could come too early.
    ASSERT_TRUE(waitUntil([&] { return !tab->entryDialog() && shownIds().size() == 1; }));
    // value(0) yields a default operation if nothing was queued; the id comparison below then
    // fails instead of the test crashing.
    const SyncOperation save = pendingOfType("salary_save_entry").value(0);
    // Until the server gives an id, the row goes by "local:" followed by the id of the queued
    // operation.
    const QString local = "local:" + save.id;
    EXPECT_EQ(shownIds(), QStringList{local});
    const QJsonObject row = tab->shownEntries().first();
    EXPECT_EQ(row["pending_offline"], true);
    EXPECT_EQ(row["status"], "new");
    EXPECT_EQ(row["emp_name"], "Сергей Волков");
    EXPECT_EQ(text("salaryAccrued"), "0.00 ₽") << "a new entry is not in the totals";
    EXPECT_EQ(screen->tabBar()->tabText(SalariesIndex), "Зарплаты (1)");

    // Online, but the push does not go through: the server's journal has
    // nothing, the waiting entry is still shown.
    setOnline(true);
    // The journal request itself still succeeds; only the push is refused. The load therefore
    // brings an empty list, and the row must be added back from the outbox.
    platform.injectFault("sync/push", FakePlatform::Fault::Http500);
    EXPECT_FALSE(syncWait(service->pushCrmOrQueue({})));
    show();
    EXPECT_EQ(shownIds(), QStringList{local});
    // A failed push is not a failed load, so the journal's notice box stays away.
    EXPECT_FALSE(tab->noticeText()) << tab->noticeText().value_or("").toStdString();

    // A status change made offline survives the same way.
    setOnline(false);
    // The status change is aimed at an entry the server has never seen, so it queues as a second
    // operation beside the save.
    chooseStatus(0, "approved");
    ASSERT_TRUE(waitUntil([&] { return pendingOfType("salary_update_status").size() == 1; }));
    EXPECT_EQ(tab->shownEntries().first()["status_label"], "проведено");
    // Approval is what brings the amount into the total: 0.00 while the entry was new, 700.00 now.
    EXPECT_EQ(text("salaryAccrued"), "700.00 ₽");
    setOnline(true);
    show();
    EXPECT_EQ(shownIds(), QStringList{local});
    EXPECT_EQ(tab->shownEntries().first()["status"], "approved");
    EXPECT_EQ(text("salaryAccrued"), "700.00 ₽");

    // Synchronised: one entry on the server, the journal shows it by the
    // server's id, nothing waits.
    syncWait(service->flushOutbox());
    // The pull comes after the flush, so that it fetches the entry the flush has just created. The
    // other way round it would bring back the journal without it.
    syncWait(service->syncPull({}));
    rebuild();
    show();
    const QJsonArray onServer = platform.rows("crm_carpet", "salary_entries");
    ASSERT_EQ(onServer.size(), 1);
    // The platform remembers which id it gave to the operation; the shown row must have moved from
    // the local id to this one.
    const QString serverId = platform.serverIdFor(save.id);
    EXPECT_EQ(textForm(onServer.first()["id"]), serverId);
    // Both queued operations arrived: the save made the row and the status change then found it,
    // although it was queued against a local id.
    EXPECT_EQ(onServer.first()["status"], "approved");
    EXPECT_EQ(shownIds(), QStringList{serverId});
    EXPECT_EQ(service->outboxCount(), 0);
    EXPECT_EQ(text("salaryAccrued"), "700.00 ₽");
}

TEST_F(SalaryJournalTest, OnlineLoadsAndTheirFailures)
{
    // Three entries fall in the current month; 790 is dated 2020 and lies outside the period the
    // journal opens with.
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(801, 21, "Сергей Волков", 1500, "approved"),
                                entry(802, 23, "Наталья Орлова", -300, "approved"),
                                entry(803, 22, "Артём Белов", 700, "new"),
                                entry(790, 21, "Сергей Волков", 900, "approved", "2020-01-05")});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    // The server's rows of the period replace the cache.
    EXPECT_EQ(shownIds(), (QStringList{"801", "802", "803"}));
    EXPECT_EQ(rows("salary_entries").size(), 3);
    EXPECT_EQ(screen->tabBar()->tabText(SalariesIndex), "Зарплаты (3)");
    // Only 801 counts: 803 is still new and 790 is outside the period. Expenses are shown without
    // their sign, so -300 reads 300.00.
    EXPECT_EQ(text("salaryAccrued"), "1 500.00 ₽");
    EXPECT_EQ(text("salaryExpenses"), "300.00 ₽");
    EXPECT_EQ(text("salaryJournalTitle"), "Журнал операций (3)");
    EXPECT_FALSE(find("salaryNoticeBox"));
    const RecordedRequest asked = server.requestsFor("crm/salaries").last();
    // The first day of the month: on the 17th this adds 1 - 17 = -16 days, on the 1st it adds 0.
    EXPECT_EQ(asked.query.queryItemValue("date_from"), fmtDate(QDate::currentDate().addDays(1 - QDate::currentDate().day())));
    EXPECT_EQ(asked.query.queryItemValue("date_to"), today());
    // With no staff member chosen the parameter is left out altogether, not sent empty.
    EXPECT_FALSE(asked.query.hasQueryItem("staff_id"));
    screenshot(window.get(), "carpet_salaries_table");
    // The columns keep their widths but the last, which takes the rest: the
    // header and the stripes reach the table's right edge.
    auto *table = find<QTableView>("salaryTable");
    ASSERT_TRUE(table);
    // The header's length is the sum of the column widths; equal to the viewport's width, it
    // leaves neither a gap nor a horizontal scroll.
    EXPECT_EQ(table->horizontalHeader()->length(), table->viewport()->width());
    EXPECT_EQ(table->columnWidth(SalaryEntriesModel::Date), 88);
    EXPECT_GT(table->columnWidth(SalaryEntriesModel::Actions), 130);

    // One way a load can end: arrange prepares the server's answer, the other fields say what the
    // tab must show after it. An empty optional means that the box or the notice must be absent.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QStringList ids;
        std::optional<QString> box;
        std::optional<QString> footNotice;
    };
    // The order matters, since the cases share one tab and one cache. The first two expect the
    // cached 801 to 803 to be still there; the last empties the cache and so must stay last.
    const QList<Case> cases = {
        {"a network failure shows the cached rows and no box",
         [&] { platform.injectFault("crm/salaries", FakePlatform::Fault::Drop); }, {"801", "802", "803"}, std::nullopt,
         std::nullopt},
        {"a refusal shows the red box and a notice",
         [&] {
             platform.onAuthorizedRoute("crm/salaries", [](const QString &, const RecordedRequest &) {
                 // The refusal is carried in the body as ok: false. The cached rows stay, and the
                 // server's text appears in the box and, with the tab's name before it, in a
                 // notice.
                 return FakeReply::json(QJsonObject{{"ok", false}, {"error", "Нет доступа к зарплатам"}});
             });
         },
         {"801", "802", "803"}, "Exception: Нет доступа к зарплатам", "Зарплаты: Exception: Нет доступа к зарплатам"},
        {"an empty journal empties the cache",
         [&] {
             platform.onAuthorizedRoute("crm/salaries", [](const QString &, const RecordedRequest &) {
                 // An empty list with ok: true is a valid answer and not a failure, so it replaces
                 // the cache instead of falling back to it.
                 return FakeReply::json(QJsonObject{{"ok", true}, {"entries", QJsonArray{}}});
             });
         },
         {}, "Нет записей за период. Если на сайте данные есть — залейте на сервер обновлённые файлы API.", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Notices of the previous case would otherwise break the check for an empty log.
        notices()->clearLog();
        c.arrange();
        show();
        EXPECT_EQ(shownIds(), c.ids);
        EXPECT_EQ(tab->noticeText(), c.box);
        // The box widget must exist exactly when a text is expected, so a hidden text or an empty
        // box both fail.
        EXPECT_EQ(bool(find("salaryNoticeBox")), c.box.has_value());
        if (c.box) {
            EXPECT_EQ(text("salaryNotice"), *c.box);
        }
        if (c.footNotice) {
            // Asserted first, because the next lines dereference the result.
            ASSERT_TRUE(notice(*c.footNotice));
            EXPECT_EQ(notice(*c.footNotice)->duration, 6s);
            EXPECT_EQ(notice(*c.footNotice)->tone, NoticeTone::Red);
            screenshot(window.get(), "carpet_salaries_refused");
        } else {
            EXPECT_TRUE(notices()->log().isEmpty()) << noticeTexts().join(" | ").toStdString();
        }
    }
    // Left by the last case: the cache itself is empty, not just the table.
    EXPECT_TRUE(rows("salary_entries").isEmpty());
    EXPECT_EQ(text("salaryEmpty"), "Нет записей за период");
}

TEST_F(SalaryJournalTest, OfflineTheJournalIsTheCachedPeriod)
{
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(801, 21, "Сергей Волков", 1500, "approved"),
                                entry(802, 23, "Наталья Орлова", -300, "new")});
    signInAndPull();
    setOnline(false);
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    // Opening the tab offline does not even try the server.
    EXPECT_EQ(server.countRoute("crm/salaries"), 0);
    EXPECT_EQ(shownIds(), (QStringList{"801", "802"}));
    // Being offline is no reason for a box while cached rows can be shown; it appears further
    // down, when the period has none.
    EXPECT_FALSE(find("salaryNoticeBox"));

    // A typed staff name without a pick does not filter offline; a pick does.
    typeInto(tab->staffField()->lineEdit(), "Орлова");
    show();
    EXPECT_EQ(shownIds(), (QStringList{"801", "802"}));
    ASSERT_EQ(tab->staffField()->filtered().size(), 1);
    // The index counts within the filtered list, not the whole staff. The typed name has narrowed
    // that list to one, so 0 is Орлова, id 23.
    tab->staffField()->pick(0);
    EXPECT_EQ(tab->staffFilter(), QString("23"));
    show();
    EXPECT_EQ(shownIds(), QStringList{"802"});

    // A period without cached rows.
    tab->setPeriod(QDate(2021, 1, 1), QDate(2021, 1, 31));
    show();
    EXPECT_TRUE(shownIds().isEmpty());
    // Offline and with nothing cached, the box says why the list is empty, and the table keeps its
    // own text for an empty period.
    EXPECT_EQ(text("salaryNotice"), "Нет сети. Показаны кэшированные данные.");
    EXPECT_EQ(text("salaryEmpty"), "Нет записей за период");
    EXPECT_EQ(text("salaryFrom"), "С 01.01.2021");
    EXPECT_EQ(text("salaryTo"), "По 31.01.2021");
    screenshot(window.get(), "carpet_salaries_offline_empty");

    // Reset: the current month, no staff member, the box gone.
    press(window.get(), "salaryReset");
    // Reset loads by itself: there is no show() here, and both rows come back once the period and
    // the staff filter are cleared.
    ASSERT_TRUE(waitUntil([&] { return shownIds().size() == 2; }));
    EXPECT_FALSE(tab->staffFilter());
    EXPECT_EQ(tab->staffField()->lineEdit()->text(), "");
    EXPECT_EQ(tab->periodEnd(), QDate::currentDate());
    EXPECT_EQ(tab->periodStart().day(), 1);
    EXPECT_FALSE(find("salaryNoticeBox"));
}

TEST_F(SalaryJournalTest, ATypedStaffNameAsksTheServerForThatMember)
{
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(801, 21, "Сергей Волков", 1500, "approved"),
                                entry(802, 23, "Наталья Орлова", -300, "new")});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    typeInto(tab->staffField()->lineEdit(), "орлова");
    // Typing alone sets no filter; the name is matched to a member when the journal loads.
    EXPECT_FALSE(tab->staffFilter());
    show();
    // "орлова" in lower case still finds Наталья Орлова, so the request carries her id 23. Offline
    // the same typed text filters nothing.
    EXPECT_EQ(server.requestsFor("crm/salaries").last().query.queryItemValue("staff_id"), "23");
    EXPECT_EQ(shownIds(), QStringList{"802"});
}

TEST_F(SalaryJournalTest, TheNewestOfTwoOverlappingLoadsStands)
{
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(801, 21, "Сергей Волков", 1500, "approved"),
                                entry(802, 23, "Наталья Орлова", -300, "new")});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);

    // The first load is held back by the server; the second asks for one
    // staff member and comes back first.
    platform.faultDelay = 1500ms;
    // The fault has to be set before the first load starts and holds back just that one request;
    // the second gets through at once.
    platform.injectFault("crm/salaries", FakePlatform::Fault::Delay);
    // The result is kept and not waited for, so that both loads are under way together. The checks
    // below show that the loading state is set as soon as the call is made.
    auto first = tab->loadSalaries();
    EXPECT_TRUE(tab->isLoading());
    EXPECT_TRUE(find("salaryLoading"));
    EXPECT_EQ(text("salaryShow"), "...");
    // The button is disabled during a load, so the test calls loadSalaries() directly for the
    // second one. The staff field stays usable, which is how the request can change meanwhile.
    EXPECT_FALSE(find<QPushButton>("salaryShow")->isEnabled());
    EXPECT_TRUE(tab->staffField()->lineEdit()->isEnabled());
    screenshot(window.get(), "carpet_salaries_loading");
    tab->staffField()->lineEdit()->setText("Наталья");
    auto second = tab->loadSalaries();
    // The newer load is waited for first; its answer must be on screen before the older one
    // arrives.
    syncWait(std::move(second));
    EXPECT_EQ(shownIds(), QStringList{"802"});
    // The newest load ends the loading state, whether or not an older one is still out.
    EXPECT_FALSE(tab->isLoading());
    syncWait(std::move(first));
    EXPECT_EQ(shownIds(), QStringList{"802"}) << "the late answer of the older load is dropped";
    EXPECT_FALSE(tab->isLoading());
    // Three requests: the one made on opening the journal and the two overlapping ones. The older
    // answer was received and ignored.
    EXPECT_EQ(server.countRoute("crm/salaries"), 3);
}

TEST_F(SalaryJournalTest, StatusChanges)
{
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(801, 21, "Сергей Волков", 1500, "new"),
                                entry(802, 23, "Наталья Орлова", -300, "approved")});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    // The status a row already has: nothing happens.
    chooseStatus(0, "new");
    // There is no event to wait for when nothing should happen, so the event loop runs for a while
    // to let a wrong operation show itself.
    spinFor(50ms);
    EXPECT_EQ(db->getPendingSyncOps().size(), 0);
    EXPECT_TRUE(platform.appliedIds().isEmpty());

    // Online: the row changes at once and the push goes through.
    platform.faultDelay = 600ms;
    // With the push held back for 600 ms, there is time to see the row already changed while its
    // operation is still in the outbox.
    platform.injectFault("sync/push", FakePlatform::Fault::Delay);
    chooseStatus(0, "approved");
    ASSERT_TRUE(waitUntil([&] { return tab->shownEntries().first()["status_label"] == "проведено"; }));
    EXPECT_EQ(service->outboxCount(), 1) << "shown before the push has come back";
    // Both conditions are needed: the platform applies the operation before the client has heard
    // of it and cleared its outbox.
    ASSERT_TRUE(waitUntil([&] { return platform.appliedIds().size() == 1 && service->outboxCount() == 0; }));
    EXPECT_EQ(text("salaryAccrued"), "1 500.00 ₽");
    EXPECT_EQ(textForm(platform.rows("crm_carpet", "salary_entries").first()["status"]), "approved");
    EXPECT_EQ(statusBox(0)->currentText(), "проведено");
    // The next row action waits until this one has ended.
    ASSERT_TRUE(waitUntil([&] { return statusBox(1)->isEnabled(); }));

    // A box write that fails puts the row back, online and offline.
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        setOnline(online);
        // Both passes wait for the same text, so the online notice must be gone or it would
        // satisfy the offline wait.
        notices()->clearLog();
        *outboxFails = true;
        // Row 1 is entry 802, approved with -300. The change is refused at the outbox, so the row,
        // its status box and the total of 300.00 must all end as they began.
        chooseStatus(1, "new");
        ASSERT_TRUE(waitForNotice("Ошибка статуса: No space left on device."));
        *outboxFails = false;
        EXPECT_EQ(notice("Ошибка статуса: No space left on device.")->tone, NoticeTone::Red);
        EXPECT_EQ(tab->shownEntries().at(1)["status"], "approved");
        EXPECT_EQ(tab->shownEntries().at(1)["status_label"], "проведено");
        EXPECT_EQ(statusBox(1)->currentText(), "проведено");
        EXPECT_EQ(text("salaryExpenses"), "300.00 ₽");
        // The failed write leaves no operation behind that a later sync could send.
        EXPECT_EQ(db->getPendingSyncOps().size(), 0);
    }
}

TEST_F(SalaryJournalTest, CopyAndDeleteGoThroughTheHostAndReload)
{
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(802, 23, "Наталья Орлова", -300, "approved")});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);

    // The copy's push is held back: every action of the journal waits.
    platform.faultDelay = 600ms;
    platform.injectFault("sync/push", FakePlatform::Fault::Delay);
    click(rowButton(0, "salaryCopy"));
    // Waits until the action is really running; the disabled buttons are checked while its push is
    // held back.
    ASSERT_TRUE(waitUntil([&] { return screen->isSaving(); }));
    for (const char *name : {"salaryEdit", "salaryCopy", "salaryDelete"})
        EXPECT_FALSE(rowButton(0, name)->isEnabled()) << name;
    EXPECT_FALSE(statusBox(0)->isEnabled());
    EXPECT_FALSE(find<QPushButton>("salaryAddBonus")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("salaryAddExpense")->isEnabled());
    // Reloading is not a row action, so the show button stays usable during one.
    EXPECT_TRUE(find<QPushButton>("salaryShow")->isEnabled());

    // The second row alone is not enough, as the buttons come back only when saving has ended.
    ASSERT_TRUE(waitUntil([&] { return shownIds().size() == 2 && !screen->isSaving(); }));
    const QJsonArray onServer = platform.rows("crm_carpet", "salary_entries");
    ASSERT_EQ(onServer.size(), 2);
    // The platform lists the copy first; an expense is booked as a negative amount.
    const QJsonObject copy = onServer.first().toObject();
    EXPECT_EQ(copy["entry_type"], "expense");
    EXPECT_EQ(copy["entry_type_label"], "Расход");
    // The amount keeps its sign when copied: -300 stays -300 and is not negated a second time.
    EXPECT_DOUBLE_EQ(copy["amount"].toDouble(), -300);
    EXPECT_EQ(copy["date"], today());
    EXPECT_EQ(textForm(copy["staff_id"]), "23");
    EXPECT_TRUE(rowButton(0, "salaryCopy")->isEnabled());

    // Taken before the click, so that a reload which finishes quickly is still counted.
    const int before = loads;
    click(rowButton(0, "salaryDelete"));
    ASSERT_TRUE(waitForLoads(before + 1));
    EXPECT_EQ(platform.rows("crm_carpet", "salary_entries").size(), 1);
    EXPECT_EQ(shownIds().size(), 1);
    EXPECT_EQ(service->outboxCount(), 0);
}

// Two clicks delivered together reach the row action twice: the second
// finds the first running and does nothing.
TEST_F(SalaryJournalTest, TwoCopyClicksDeliveredTogetherMakeOneCopy)
{
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(802, 23, "Наталья Орлова", -300, "approved")});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    QToolButton *copy = rowButton(0, "salaryCopy");
    ASSERT_NE(copy, nullptr);
    // Both clicks reach the button before the first action has started.
    copy->click();
    // No events are processed between the two clicks, so the button has had no chance to be
    // disabled and the second click does reach the action.
    copy->click();
    ASSERT_TRUE(waitUntil([&] { return shownIds().size() == 2 && !screen->isSaving(); }));
    // A second copy would arrive after the first, so the test gives it time to appear before
    // counting.
    spinFor(200ms);
    // One original and one copy; three would mean that the second click also ran.
    EXPECT_EQ(platform.rows("crm_carpet", "salary_entries").size(), 2);
    EXPECT_EQ(shownIds().size(), 2);
}

// The comment column draws each comment once: the cell under it is empty
// of any other text.
TEST_F(SalaryJournalTest, EachCommentIsDrawnOnce)
{
    QJsonObject commented = entry(802, 23, "Наталья Орлова", -300, "approved");
    commented.insert("comment", "ЖЖЖЖ");
    platform.setRows("crm_carpet", "salary_entries", QJsonArray{commented});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    QTableView *table = tab->table();
    const QModelIndex cell = tab->tableModel()->index(0, SalaryEntriesModel::Comment);
    // The model must hand out the comment as display text, since this is what a default cell would
    // draw under the delegate's own drawing.
    ASSERT_EQ(cell.data().toString(), "ЖЖЖЖ");
    const QRect rect = table->visualRect(cell);
    QImage image(rect.size(), QImage::Format_ARGB32);
    // A new QImage has undefined contents; without the fill, leftover pixels would count as ink.
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    // The image is only as large as the cell, so the cell's rectangle is moved to the origin. At
    // its place in the table the drawing could fall outside the image.
    option.rect = QRect(QPoint(0, 0), rect.size());
    option.widget = table;
    {
        // The braces end the painter before the image is read.
        QPainter painter(&image);
        table->itemDelegateForColumn(SalaryEntriesModel::Comment)->paint(&painter, option, cell);
    }
    // As much ink as the comment written once in the cell's font.
    const auto ink = [](const QImage &img) {
        // Counts the pixels darker than mid grey, so the pale edges of smoothed letters and a
        // light background do not count.
        int dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                dark += qGray(img.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    };
    QImage once(rect.size(), QImage::Format_ARGB32);
    once.fill(Qt::white);
    {
        QPainter painter(&once);
        painter.setPen(theme::textPrimary);
        painter.setFont(CrmTheme::font(12));
        // The reference text sits in the cell less 8 pixels at each side and 4 above and below: a
        // cell of 200 by 40 leaves 184 by 32.
        painter.drawText(QRect(QPoint(0, 0), rect.size()).adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignVCenter,
                         "ЖЖЖЖ");
    }
    // A cell with nothing drawn would pass the upper limit, so some ink is required first.
    EXPECT_GT(ink(image), 0);
    // The limit is half as much again as the reference. If the comment alone gives 400 dark
    // pixels, up to 599 pass, which leaves room for small differences in rendering, while a
    // second, shifted copy would come near 800.
    EXPECT_LT(ink(image), ink(once) * 3 / 2) << "drawn twice, one over the other";
}

TEST_F(SalaryJournalTest, PeriodPickersChangeThePeriodWithoutLoading)
{
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    // Opening the journal has already loaded once; later counts are compared with this number.
    const int asked = server.countRoute("crm/salaries");
    const QDate start = tab->periodStart();

    press(window.get(), "salaryFrom");
    QDialog *picker = dialog("salaryPeriodPicker");
    ASSERT_TRUE(picker);
    auto *calendar = picker->findChild<QCalendarWidget *>("datePickerCalendar");
    EXPECT_EQ(calendar->selectedDate(), start);
    EXPECT_EQ(calendar->minimumDate(), QDate(2020, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
    calendar->setSelectedDate(QDate(2019, 5, 1)); // held within the offered dates
    EXPECT_EQ(calendar->selectedDate(), QDate(2020, 1, 1));
    calendar->setSelectedDate(QDate(2025, 3, 7));
    press(picker, "datePickerOk");
    // The period follows the calendar only after OK is pressed.
    ASSERT_TRUE(waitUntil([&] { return tab->periodStart() == QDate(2025, 3, 7); }));
    EXPECT_EQ(text("salaryFrom"), "С 07.03.2025");

    // Closed without a date: nothing changes. A start after the end is kept.
    press(window.get(), "salaryTo");
    picker = dialog("salaryPeriodPicker");
    ASSERT_TRUE(picker);
    picker->findChild<QCalendarWidget *>("datePickerCalendar")->setSelectedDate(QDate(2021, 1, 1));
    press(picker, "datePickerCancel");
    // Both pickers share one object name, so the closed one must be gone before the next is looked
    // up.
    ASSERT_TRUE(waitUntil([&] { return !find("salaryPeriodPicker"); }));
    EXPECT_EQ(tab->periodEnd(), QDate::currentDate());
    press(window.get(), "salaryTo");
    picker = dialog("salaryPeriodPicker");
    picker->findChild<QCalendarWidget *>("datePickerCalendar")->setSelectedDate(QDate(2021, 1, 1));
    press(picker, "datePickerOk");
    ASSERT_TRUE(waitUntil([&] { return tab->periodEnd() == QDate(2021, 1, 1); }));
    EXPECT_EQ(server.countRoute("crm/salaries"), asked) << "picking does not load";

    show();
    // The period goes out as picked, from 2025-03-07 to 2021-01-01: the dates are neither swapped
    // nor corrected.
    const RecordedRequest request = server.requestsFor("crm/salaries").last();
    EXPECT_EQ(request.query.queryItemValue("date_from"), "2025-03-07");
    EXPECT_EQ(request.query.queryItemValue("date_to"), "2021-01-01");
}

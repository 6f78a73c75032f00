/*
 * Exercises the orders tab: filtering at once or on a worker, paging of the cards, selection and
 * printing. Most tests build numbered orders and store them as a snapshot, while the printing
 * tests pull the demo orders from the fake platform. Filters change the filtered rows, which feed
 * the cards page by page, but the selection is kept apart and outlives a filter. Signal spies
 * count the applied results, which shows debouncing and dropped results that the final rows alone
 * would not reveal.
 */
#include "crm_carpet/carpet_fixture.h"

#include "core/json_worker.h"
#include "utils/carpet_order_filter.h"
#include "utils/phone_format.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// Orders made here: ids 1..n, numbers "К-1".., every third of type 2.
QJsonArray makeOrders(int n)
{
    // The fields follow from the number, so expected results can be worked out by hand. Order 30,
    // for example, is "К-30" with phone 79160000030, the even street "ул. Садовая" and delivery
    // type 2.
    QJsonArray out;
    for (int i = 1; i <= n; ++i)
        out.append(QJsonObject{{"id", i},
                               {"seq", i},
                               {"display_no", QStringLiteral("К-%1").arg(i)},
                               {"customer_name", QStringLiteral("Клиент %1").arg(i)},
                               {"status", "new"},
                               {"status_label", "Новая"},
                               {"phone", QStringLiteral("7916%1").arg(i, 7, 10, QLatin1Char('0'))},
                               {"street", i % 2 ? "ул. Лесная" : "ул. Садовая"},
                               {"delivery_type_id", i % 3 == 0 ? 2 : 1},
                               {"updated_at", "2026-01-01 10:00:00"}});
    return out;
}

class CarpetOrdersTest : public CarpetScreenTest {
protected:
    // Stores the rows directly, so no sign-in or pull is needed. The snapshot must be in place
    // before the screen is built, and index 1 is the orders tab.
    void showOrders(int n)
    {
        storeSnapshot(QJsonObject{{"crm_carpet", QJsonObject{{"orders", makeOrders(n)},
                                                             {"delivery_types", QJsonArray{QJsonObject{{"id", 1}, {"name", "Забор"}},
                                                                                           QJsonObject{{"id", 2}, {"name", "Самовывоз"}}}}}}});
        showScreen();
        selectTab(1);
    }
    // Asks the current screen each time, because a test may build a second screen and a kept
    // pointer would then be stale.
    OrdersTab *tab() const { return screen->ordersTab(); }
};

} // namespace

// Short lists are filtered inside the call that changes the filter, long ones on a worker with a
// shimmer page in between. Two neighbouring sizes are run, and the threshold constant itself
// decides which behaviour is expected.
TEST_F(CarpetOrdersTest, ShortListsFilterAtOnceLongOnesShowThePlaceholderUntilTheirResult)
{
    for (const int n : {149, 150}) {
        SCOPED_TRACE(n);
        showOrders(n);
        EXPECT_EQ(tab()->filteredRows().size(), n) << "no filter runs at start-up";
        QSignalSpy applied(tab(), &OrdersTab::filterApplied);
        // The shimmer's parent is the stack that switches between placeholder and list, so its
        // page changes can be watched.
        auto *area = qobject_cast<QStackedWidget *>(tab()->findChild<QWidget *>("ordersShimmer")->parentWidget());
        ASSERT_NE(area, nullptr);
        // The page changes are recorded, not looked at afterwards, because a fast worker may
        // already have put the list back by the time the test checks.
        QSignalSpy pages(area, &QStackedWidget::currentChanged);
        choose(find<QComboBox>("deliveryTypeFilter"), "2");
        // Page 0 is the shimmer, and it must be the first page the filter turned to.
        const bool shimmered = pages.count() > 0 && pages.first().first().toInt() == 0;
        if (n < CarpetFilterIsolateThreshold) {
            EXPECT_EQ(applied.count(), 1) << "filtered at once";
            EXPECT_FALSE(shimmered);
        } else {
            // The placeholder stands in until the worker's result is taken.
            EXPECT_TRUE(shimmered);
            // The picture is optional: the worker may have finished already, and the test must not
            // fail for that.
            if (tab()->isFiltering())
                screenshot(window.get(), "carpet_orders_shimmer");
            ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
            EXPECT_EQ(find("ordersShimmer"), nullptr);
        }
        // Every third order has type 2, and the integer division gives 49 of 149 and 50 of 150.
        EXPECT_EQ(tab()->filteredRows().size(), n / 3);
        // The window is dropped so that the next round builds its own screen on the new snapshot.
        window.reset();
    }
}

// Two filters overlap on a list long enough for the worker. The result of the first must be
// discarded when it arrives, or the rows would no longer match the chosen filters.
TEST_F(CarpetOrdersTest, TheNewestFilterWinsOverAnOlderOneStillRunning)
{
    showOrders(300);
    QSignalSpy applied(tab(), &OrdersTab::filterApplied);
    typeInto(find<QLineEdit>("orderNumberFilter"), "1");
    // Passing true skips the typing delay, which the check on the next line relies on.
    tab()->scheduleFilter(true); // the number filter starts on its worker...
    ASSERT_TRUE(tab()->isFiltering());
    choose(find<QComboBox>("deliveryTypeFilter"), "2"); // ...and a type is chosen before it ends
    ASSERT_TRUE(waitUntil([&] { return !tab()->isFiltering(); }));
    // Leaves time for the older result to arrive late; had it been applied, the spy would count
    // two.
    spinFor(100ms);
    // The expected rows come from calling the filter function directly with both criteria, so the
    // test compares the tab's asynchronous path with the plain one.
    FilterCarpetOrdersArgs newest;
    newest.orders = tab()->orders();
    newest.query = "1";
    newest.deliveryTypeId = "2";
    EXPECT_EQ(tab()->filteredRows(), filterCarpetOrders(newest));
    EXPECT_EQ(applied.count(), 1) << "the older result is dropped, never shown";
}

TEST_F(CarpetOrdersTest, TypingIsDebouncedAndMatchesTheNumbersInAnyCase)
{
    showOrders(40);
    QSignalSpy applied(tab(), &OrdersTab::filterApplied);
    typeInto(find<QLineEdit>("orderNumberFilter"), "к-3");
    // Nothing is applied right after typing, even though the list is short: the wait for further
    // keys comes before the filter.
    EXPECT_EQ(applied.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    // Waits on after the first result so that a second filter, one per typed key, would show up in
    // the count.
    spinFor(400ms);
    EXPECT_EQ(applied.count(), 1) << "one filter for the whole word";
    QStringList ids;
    for (const QJsonObject &row : tab()->filteredRows())
        ids.append(textForm(row.value("id")));
    // The number is matched as a substring without regard to case: "к-3" is found in "К-3" and
    // "К-30" to "К-39", but not in "К-13", where a 1 follows the hyphen.
    EXPECT_EQ(ids, (QStringList{"3", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39"}));
}

TEST_F(CarpetOrdersTest, CardsComeInPagesOfThirtyWithASpinnerRow)
{
    // Thirty-one rows are one more than a page, the smallest list that still needs a spinner row.
    showOrders(31);
    EXPECT_EQ(tab()->cardsModel()->cardCount(), 30);
    EXPECT_TRUE(tab()->cardsModel()->hasSpinnerRow());
    screenshot(window.get(), "carpet_orders_cards");
    QScrollBar *bar = tab()->listView()->verticalScrollBar();
    // Without a scroll range, setting the bar to its maximum would change nothing and the next
    // page would not be asked for.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return tab()->cardsModel()->cardCount() == 31; }));
    EXPECT_FALSE(tab()->cardsModel()->hasSpinnerRow());
    // A new filter result starts at thirty again.
    choose(find<QComboBox>("deliveryTypeFilter"), "");
    // The empty type filters nothing out, so the same 31 rows come back, yet the paging starts
    // over.
    EXPECT_EQ(tab()->cardsModel()->cardCount(), 30);
    EXPECT_TRUE(tab()->cardsModel()->hasSpinnerRow());
}

// The label counts the whole selection, also rows the filter hides, against the filtered rows. The
// box, in contrast, tells whether the filtered rows themselves are selected.
TEST_F(CarpetOrdersTest, SelectAllCountsTheSelectionAgainstTheFilteredRows)
{
    showOrders(12);
    auto *print = find<QPushButton>("printButton");
    EXPECT_FALSE(print->isEnabled()) << "nothing selected";
    for (int row = 0; row < 5; ++row)
        clickCard(tab(), row, CardAction::Toggle);
    EXPECT_EQ(tab()->selectedIds(), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(print->isEnabled());
    typeInto(find<QLineEdit>("streetFilter"), "садовая");
    typeInto(find<QLineEdit>("orderNumberFilter"), "1");
    tab()->scheduleFilter(true);
    // "садовая" leaves the even numbers, and of 2 to 12 just 10 and 12 contain a 1.
    ASSERT_EQ(tab()->filteredRows().size(), 2); // К-10 and К-12
    EXPECT_EQ(text("selectAllLabel"), "Выбрать все (5/2)");
    // Five orders are selected but neither 10 nor 12 is among them, so comparing the two counts
    // would give the wrong state.
    EXPECT_EQ(find<QCheckBox>("selectAllBox")->checkState(), Qt::Unchecked);
    screenshot(window.get(), "carpet_orders_selection");

    click(find("selectAllBox"));
    // Selecting all replaces the earlier selection: orders 1 to 5 are dropped, not kept beside the
    // filtered ones.
    EXPECT_EQ(tab()->selectedIds(), (QStringList{"10", "12"}));
    EXPECT_EQ(text("selectAllLabel"), "Выбрать все (2/2)");
    EXPECT_EQ(find<QCheckBox>("selectAllBox")->checkState(), Qt::Checked);
    click(find("selectAllBox"));
    EXPECT_TRUE(tab()->selectedIds().isEmpty());
    EXPECT_FALSE(print->isEnabled());
    // Called directly because the disabled button takes no click; the method has its own check for
    // an empty selection.
    tab()->printSelected();
    EXPECT_TRUE(waitForNotice("Выберите заказы для печати"));
}

TEST_F(CarpetOrdersTest, PrintingTakesTheSelectedRowsInListOrderAlsoWhenFiltered)
{
    signInAndPull();
    showScreen();
    selectTab(1);
    // The later row is chosen first, so the order of clicks differs from the order of the list and
    // the test can tell which one printing follows.
    clickCard(tab(), 2, CardAction::Toggle); // Л-039
    clickCard(tab(), 0, CardAction::Toggle); // Л-041
    // This filter hides the other selected order, which must still be printed.
    typeInto(find<QLineEdit>("orderNumberFilter"), "039");
    tab()->scheduleFilter(true);
    ASSERT_EQ(tab()->filteredRows().size(), 1);
    click(find("printButton"));
    // Printing is asynchronous, so both the opened path and the end of the busy state are awaited
    // before the file is read.
    ASSERT_TRUE(waitUntil([&] { return opener->paths.size() == 1 && !tab()->isPrinting(); }));
    QFile file(opener->paths.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(QFileInfo(file.fileName()).fileName().startsWith("crm_invoices_"));
    // indexOf gives -1 for a missing name, so the first position is checked on its own; a position
    // after it then proves that the second name is present too.
    const qsizetype first = html.indexOf("Морозова Анна"), second = html.indexOf("Ткачёва Ирина");
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first) << "in the order of the tab's rows";
    EXPECT_EQ(tab()->selectedIds().size(), 2) << "the selection stays";
    file.remove();
}

TEST_F(CarpetOrdersTest, PrintFailuresAreToldAndTheButtonComesBack)
{
    signInAndPull();
    showScreen();
    selectTab(1);
    clickCard(tab(), 0, CardAction::Toggle);

    // The document is written but cannot be opened. The notice must therefore say where it was
    // saved, as the user has no other way to it.
    opener->succeed = false;
    click(find("printButton"));
    ASSERT_TRUE(waitUntil([&] { return !tab()->isPrinting() && !opener->paths.isEmpty(); }));
    // The path is shown with the platform's own separators, and value(0) yields an empty text
    // instead of failing when nothing was recorded.
    const QString told = "Ошибка печати: Не удалось открыть документ: в системе нет программы для файлов HTML. "
                         "Документ сохранён: " + QDir::toNativeSeparators(opener->paths.value(0));
    ASSERT_TRUE(waitForNotice(told)) << noticeTexts().join(" | ").toStdString();
    EXPECT_EQ(notice(told)->tone, NoticeTone::Red);
    EXPECT_TRUE(find("printButton")->isEnabled());
    QFile::remove(opener->paths.value(0));
    opener->succeed = true;

}

TEST_F(CarpetOrdersTest, PrintingWithoutACompanyNameFails)
{
    // The name is emptied before signing in, so the service has no company name from the start;
    // the check after the pull confirms this premise.
    platform.setCompany(7, QString());
    signInAndPull();
    ASSERT_TRUE(service->companyDisplayName().isEmpty());
    showScreen();
    selectTab(1);
    clickCard(tab(), 0, CardAction::Toggle);
    click(find("printButton"));
    ASSERT_TRUE(waitForNotice("Ошибка печати: Exception: Не удалось определить название компании"));
    ASSERT_TRUE(waitUntil([&] { return !tab()->isPrinting(); }));
    EXPECT_TRUE(find("printButton")->isEnabled());
    // Printing stops before a document is handed to the opener, unlike the failure above, where a
    // saved file remains.
    EXPECT_TRUE(opener->paths.isEmpty());
}

/*
 * Drives the four warehouse screens in a test window, from the placeholder before any data to
 * filtered lists and report figures. A test puts a hand-written snapshot in place with
 * holdSnapshot(), places the screen, works its chips, search field or tree, and reads back what is
 * visible. When the snapshot is replaced later, rebuild() makes the screen read it again. The rows
 * deliberately include wrong types, missing fields and unknown statuses.
 */
#include "screen_fixture.h"

#include "screens/warehouse/online_catalog_screen.h"
#include "screens/warehouse/receiving_screen.h"
#include "screens/warehouse/reports_screen.h"
#include "screens/warehouse/shipments_screen.h"
#include "screens/warehouse/warehouse_rows.h"
#include "widgets/record_card_list.h"

#include <QLabel>
#include <QLineEdit>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Digit groups are separated by a no-break space, which looks like an ordinary one in the source;
// naming it keeps the expected strings readable.
const QString Nbsp = QString(QChar(0x00A0));

class WarehouseScreensTest : public ScreenTest {
protected:
    // Reads the list's records and names each by its card title, so the tests compare what the
    // user reads and not row ids.
    QStringList shownTitles(RecordListView *list, RecordCard (*cardOf)(const QJsonObject &))
    {
        return titles(list->records(), cardOf, RecordListModel::RecordRole);
    }

    void choose(const QString &chipName)
    {
        click(findVisible<QAbstractButton>(window.get(), chipName));
    }

    // Hidden labels of the same name are skipped, as findChildren() returns them too.
    QStringList labelTexts(const QString &name)
    {
        QStringList out;
        for (QLabel *label : window->findChildren<QLabel *>(name))
            if (label->isVisible())
                out << label->text();
        return out;
    }
};

} // namespace

TEST_F(WarehouseScreensTest, PlaceholdersBeforeTheFirstSynchronisation)
{
    struct Case {
        SectionView *view;
        const char *title;
        const char *message;
        const char *shot;
    };
    // All four screens are created here but placed one at a time in the loop. Each is deleted
    // before the next is placed, so a lookup by name in the window cannot find the previous one's
    // texts or button.
    const Case cases[] = {
        {new ReceivingScreen(), "Приёмка", "Синхронизируйте данные для загрузки приёмок.", "receiving_placeholder"},
        {new ShipmentsScreen(), "Отгрузки", "Синхронизируйте данные для загрузки отгрузок.", "shipments_placeholder"},
        {new OnlineCatalogScreen(), "Онлайн-каталог", "Синхронизируйте данные для загрузки заказов каталога.",
         "online_catalog_placeholder"},
        {new ReportsScreen(), "Отчёты", "Синхронизируйте данные для загрузки отчётов за период.", "reports_placeholder"},
    };
    for (const auto &c : cases) {
        place(c.view);
        EXPECT_EQ(textOf(window.get(), "emptySyncTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(textOf(window.get(), "emptySyncMessage"), QString::fromUtf8(c.message));
        screenshot(window.get(), QString::fromUtf8(c.shot));
        click(findVisible<QPushButton>(window.get(), "emptySyncButton"));
        delete c.view;
    }
    // One request from each of the four buttons pressed in the loop.
    EXPECT_EQ(syncRequests, 4);
}

TEST_F(WarehouseScreensTest, ReceivingByPaidMark)
{
    // Three forms of the paid mark: true, the text "true" and none at all. Only the first counts
    // as paid.
    holdSnapshot(QJsonObject{{"receiving", QJsonObject{{"orders", QJsonArray{
        QJsonObject{{"id", 1}, {"supplier_name", "ООО Ромашка"}, {"type_label", "Закупка"}, {"total", 15000},
                    {"created_at", "2026-03-01 09:30"}, {"paid", true}},
        QJsonObject{{"id", 2}, {"supplier_name", ""}, {"type_label", "Закупка б/у"}, {"total", 700.5},
                    {"created_at", "2026-03-02 12:00"}, {"paid", "true"}},
        QJsonObject{{"id", 3}, {"supplier_name", "ИП Петров"}, {"type_label", "Закупка"}, {"total", "3200"},
                    {"created_at", "2026-03-03 17:45"}},
    }}}}});
    auto *screen = place(new ReceivingScreen());
    const auto shown = [&] { return shownTitles(screen->list(), &warehouse::receivingCard); };
    // The second order has an empty supplier, so its title begins with the type instead.
    EXPECT_EQ(shown(), (QStringList{"ООО Ромашка · 15000 ₽", "Закупка б/у · 700.5 ₽", "ИП Петров · 3200 ₽"}));
    screenshot(window.get(), "receiving_list");

    choose("paidChip_paid");
    EXPECT_EQ(screen->paidFilter(), "paid");
    EXPECT_EQ(shown(), QStringList{"ООО Ромашка · 15000 ₽"});
    // Choosing the chosen chip again keeps it.
    choose("paidChip_paid");
    EXPECT_EQ(screen->paidFilter(), "paid");
    // "paid" as the text "true" is unpaid.
    choose("paidChip_unpaid");
    EXPECT_EQ(shown(), (QStringList{"Закупка б/у · 700.5 ₽", "ИП Петров · 3200 ₽"}));

    // A snapshot without the collection: the empty text.
    holdSnapshot(QJsonObject{{"core", QJsonObject{}}});
    rebuild(screen);
    // The chosen filter survives the rebuild even though there is nothing left to filter.
    EXPECT_EQ(screen->paidFilter(), "unpaid");
    EXPECT_EQ(textOf(window.get(), "warehouseEmptyText"),
              "Нет приёмок. Выберите точку продаж на сайте и синхронизируйте.");
    screenshot(window.get(), "receiving_empty");
}

TEST_F(WarehouseScreensTest, ShipmentsByStatusChipAndSearch)
{
    // Rows 1, 3 and 4 match «строй» in different letter cases, row 2 does not. Row 4 has a status
    // outside the table.
    holdSnapshot(QJsonObject{{"shipments", QJsonObject{{"shipments", QJsonArray{
        QJsonObject{{"id", 1}, {"doc_no", "ОТ-001"}, {"client_name", "Стройторг"}, {"status", "assembly"},
                    {"items_qty", 4}, {"created_at", "2026-03-01"}, {"paid", true}, {"amount", 12500}},
        QJsonObject{{"id", 2}, {"doc_no", "ОТ-002"}, {"client_name", "Домовой"}, {"status", "assembly"},
                    {"created_at", "2026-03-02"}},
        QJsonObject{{"id", 3}, {"doc_no", "ОТ-003"}, {"client_name", "СТРОЙмаркет"}, {"status", "shipped"},
                    {"items_qty", 1}, {"amount", "990.50"}},
        QJsonObject{{"id", 4}, {"doc_no", "ОТ-004"}, {"client_name", "Стройка"}, {"status", "lost"}},
    }}}}});
    auto *screen = place(new ShipmentsScreen());
    const auto shown = [&] { return shownTitles(screen->list(), &warehouse::shipmentCard); };
    EXPECT_EQ(shown().size(), 4);
    EXPECT_EQ(findVisible<QLineEdit>(window.get(), "shipmentsSearchField")->placeholderText(), "№ документа, клиент...");
    screenshot(window.get(), "shipments_list");

    choose("statusChip_assembly");
    // The leading space and the capitals are part of the test: the search ignores both and still
    // finds «Стройторг». «Домовой» passes the chip but not the text.
    typeInto(screen->searchField(), " СТРОЙ");
    EXPECT_EQ(shown(), QStringList{"ОТ-001 · Стройторг"});
    screenshot(window.get(), "shipments_filtered");

    // The unknown status is listed only under "Все".
    choose("statusChip_all");
    // The search text is still in force, which is why ОТ-002 is missing although every status is
    // allowed.
    EXPECT_EQ(shown(), (QStringList{"ОТ-001 · Стройторг", "ОТ-003 · СТРОЙмаркет", "ОТ-004 · Стройка"}));
    // Goes through the status table itself, so a status added there is covered without a change
    // here.
    for (const auto &[key, label] : warehouse::shipmentStatuses()) {
        choose("statusChip_" + key);
        EXPECT_FALSE(shown().contains("ОТ-004 · Стройка")) << key.toStdString();
    }

    // No row is cancelled, so the list is empty and its text appears in place of rows.
    choose("statusChip_cancelled");
    EXPECT_EQ(textOf(window.get(), "warehouseEmptyText"), "Нет отгрузок");
    screenshot(window.get(), "shipments_nothing_found");
}

TEST_F(WarehouseScreensTest, OnlineCatalogSearchAndItems)
{
    holdSnapshot(QJsonObject{{"online_catalog", QJsonObject{{"orders", QJsonArray{
        QJsonObject{{"id", 1}, {"customer_name", "Мария"}, {"phone", "+7 912 345-67-89"}, {"display_no", "К-101"},
                    {"status", "new"}, {"total_amount", 2300},
                    {"items", QJsonArray{QJsonObject{{"product_name", "Клей"}, {"quantity", 2}, {"picked_qty", 1}},
                                         QJsonObject{{"product_name", "Лента"}, {"quantity", 1.5}}}}},
        QJsonObject{{"id", 2}, {"customer_name", "Олег"}, {"phone", "89001112233"}, {"display_no", "К-102"},
                    {"status", "processing"}, {"total_amount", "980"}},
    }}}}});
    auto *screen = place(new OnlineCatalogScreen());
    CatalogOrderTreeModel *model = screen->model();
    // An ASSERT, because the rows are addressed by index from here on.
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 2);
    // An order without "items" opens to nothing.
    EXPECT_EQ(model->rowCount(model->index(1, 0)), 0);

    // A click opens an order; its items are child rows.
    QTreeView *tree = screen->tree();
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // tree widget.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(model->index(0, 0)).center());
    EXPECT_TRUE(tree->isExpanded(model->index(0, 0)));
    // A non-empty rectangle means that the child row is laid out in the open tree, not merely
    // present in the model.
    EXPECT_FALSE(tree->visualRect(model->index(1, 0, model->index(0, 0))).isEmpty());
    screenshot(window.get(), "online_catalog_expanded");

    // The phone is searched although the row does not show it.
    typeInto(screen->searchField(), "1112233");
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(warehouse::catalogOrderCard(model->index(0, 0).data(CatalogOrderTreeModel::RecordRole).value<QJsonObject>()).title,
              "Олег · К-102");
    // Emptied first, so that the field holds «к-999» alone. No order has that number.
    screen->searchField()->clear();
    typeInto(screen->searchField(), "к-999");
    EXPECT_EQ(textOf(window.get(), "warehouseEmptyText"), "Нет заказов каталога");
    screenshot(window.get(), "online_catalog_nothing_found");
}

TEST_F(WarehouseScreensTest, ReportsFiguresAndCategories)
{
    // The figures come as numbers, as text with a decimal comma, as a word and as a negative half.
    // Several of the keys looked up below are left out on purpose.
    holdSnapshot(QJsonObject{{"reports", QJsonObject{
        {"period_from", "2026-03-01"}, {"period_to", "2026-03-31"},
        {"sales_total", 1234567.6}, {"profit", "1234567,6"}, {"sales_count", 42}, {"purchases", "много"},
        {"expenses", -2.5}, {"sales_cash", 1500.0},
        {"categories", QJsonArray{QJsonObject{{"name", "Клей"}, {"amount", 250000}}, QJsonObject{{"amount", "99,5"}},
                                  QJsonObject{{"name", "Лента"}}}},
    }}});
    auto *screen = place(new ReportsScreen());
    EXPECT_FALSE(screen->showsPlaceholder());
    EXPECT_EQ(textOf(window.get(), "sectionHeaderSubtitle"), "Период: 2026-03-01 — 2026-03-31");
    struct Case {
        const char *key;
        QString value;
    };
    // Amounts are rounded to whole roubles: 1234567.6 and "1234567,6" both give 1 234 568, and
    // -2.5 gives -3, a half going away from zero. Missing figures read 0 ₽, and the count of sales
    // has no currency sign.
    const Case cases[] = {
        {"sales_total", "1" + Nbsp + "234" + Nbsp + "568 ₽"},
        // Figures that arrive as text are read leniently; unreadable is 0.
        {"profit", "1" + Nbsp + "234" + Nbsp + "568 ₽"},
        {"sales_count", "42"},
        {"purchases", "0 ₽"},
        {"expenses", "-3 ₽"},
        {"sales_cash", "1" + Nbsp + "500 ₽"},
        {"sales_card", "0 ₽"},
        {"written_off_sum", "0 ₽"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textOf(window.get(), QStringLiteral("reportValue_") + c.key), c.value) << c.key;
    EXPECT_EQ(textOf(window.get(), "reportCategoriesHeading"), "Продажи по категориям");
    // A category without a name shows a dash and one without an amount shows 0 ₽; neither is
    // dropped. "99,5" is rounded to 100.
    EXPECT_EQ(labelTexts("reportCategoryName"), (QStringList{"Клей", "—", "Лента"}));
    EXPECT_EQ(labelTexts("reportCategoryAmount"),
              (QStringList{"250" + Nbsp + "000 ₽", "100 ₽", "0 ₽"}));
    // The eight cards wrap into rows of the page's width.
    const auto cards = window->findChildren<QWidget *>(QRegularExpression("^reportCard_"));
    // An ASSERT, because the last card is read by index below.
    ASSERT_EQ(cards.size(), 8);
    EXPECT_EQ(cards[0]->width(), 180);
    // The last card stands lower than the first, so the row did wrap.
    EXPECT_GT(cards[7]->y(), cards[0]->y());
    screenshot(window.get(), "reports");

    // Without categories: no heading. The rebuild reads the snapshot again.
    holdSnapshot(QJsonObject{{"reports", QJsonObject{{"sales_total", 10}, {"categories", QJsonArray{}}}}});
    rebuild(screen);
    // The heading of the earlier snapshot must be gone, not just left without rows under it.
    EXPECT_EQ(findVisible(window.get(), "reportCategoriesHeading"), nullptr);
    EXPECT_EQ(textOf(window.get(), "reportValue_sales_total"), "10 ₽");
    // Without dates the subtitle keeps its frame with both ends empty.
    EXPECT_EQ(textOf(window.get(), "sectionHeaderSubtitle"), "Период:  — ");

    // A snapshot without reports: the placeholder.
    holdSnapshot(QJsonObject{{"core", QJsonObject{}}});
    rebuild(screen);
    // The placeholder depends on the "reports" object being there: the nearly empty one above
    // still counted as data.
    EXPECT_TRUE(screen->showsPlaceholder());
}

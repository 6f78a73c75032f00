/*
 * Drives sections of the whole window the way a user does, by clicking named buttons and typing
 * into named fields, then compares what the widgets hold. The shipments test changes the demo
 * platform's rows behind the open screen and synchronises, so the new rows can reach the list no
 * other way than by that reload. The products and reports tests open their section from the menu
 * and wait for its view before reading anything from it.
 */
#include "shell_fixture.h"

#include "screens/products_content.h"
#include "screens/warehouse/shipments_screen.h"
#include "screens/warehouse/warehouse_rows.h"
#include "widgets/product_image_widget.h"
#include "widgets/product_list_view.h"
#include "widgets/record_card_list.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

using WarehouseWindowTest = ShellTest;

// Builds the titles from the model's records in row order, so a comparison covers which records
// passed the filters and their order, not how they are painted.
QStringList shipmentTitles(ShipmentsScreen *screen)
{
    QStringList out;
    RecordListModel *model = screen->list()->records();
    for (int i = 0; i < model->rowCount(); ++i)
        out << warehouse::shipmentCard(model->recordAt(i)).title;
    return out;
}

} // namespace

TEST_F(WarehouseWindowTest, ManualSynchronisationKeepsTheFilteredShipments)
{
    ui.click("menu_shipments");
    auto *screen = ui.waitFor<ShipmentsScreen>("shipmentsScreen");
    ASSERT_NE(screen, nullptr);
    ui.click("statusChip_assembly");
    // Typed in capitals while the client is stored as "Уют": the search has to ignore case for
    // Cyrillic too.
    ui.type("shipmentsSearchField", "УЮТ");
    EXPECT_EQ(shipmentTitles(screen), QStringList{"ОТ-0012 · ООО «Уют»"});

    QJsonArray rows = ui.platform.rows("shipments", "shipments");
    rows.append(QJsonObject{{"id", 504}, {"doc_no", "ОТ-0013"}, {"client_name", "ООО «Уют»"}, {"status", "assembly"},
                            {"items_qty", 1}, {"amount", 990}});
    // Matches the search but not the chip: its status is "shipped", so it must stay out of the
    // final list, while ОТ-0013 passes both filters.
    rows.append(QJsonObject{{"id", 505}, {"doc_no", "ОТ-0014"}, {"client_name", "ООО «Уют»"}, {"status", "shipped"}});
    ui.platform.setRows("shipments", "shipments", rows);
    syncByButton();

    // The same view, its chip and search kept, the new rows read.
    EXPECT_EQ(ui.find<ShipmentsScreen>("shipmentsScreen"), screen);
    EXPECT_EQ(screen->statusFilter(), "assembly");
    EXPECT_EQ(ui.find<QLineEdit>("shipmentsSearchField")->text(), "УЮТ");
    EXPECT_EQ(shipmentTitles(screen), (QStringList{"ОТ-0012 · ООО «Уют»", "ОТ-0013 · ООО «Уют»"}));
    ui.screenshot("window_shipments_after_sync");
}

TEST_F(WarehouseWindowTest, ProductsInTheWindow)
{
    ui.click("menu_products");
    auto *view = ui.waitFor<ProductsContent>("productsContent");
    ASSERT_NE(view, nullptr);
    const int total = view->list()->productModel()->totalCount();
    // productAt(0) is read below, so an empty catalog has to stop the test here.
    ASSERT_GT(total, 0);
    EXPECT_EQ(ui.text("productsHeading"), ProductsContent::headingText(total, total));
    // The thumbnails come from the shared loader as they arrive.
    const auto source = productImageSource(view->list()->productModel()->productAt(0), ui.auth().siteBaseUrl());
    ASSERT_TRUE(source.hasPicture());
    EXPECT_TRUE(ui.waitUntil(
        [&] { return ProductImageLoader::instance().state(source) == ProductImageLoader::State::Ready; }));
    ui.screenshot("window_products");
    ui.type("productSearchField", "zzz-нет");
    EXPECT_EQ(ui.text("productsNothingFound"), "Ничего не найдено");
    ui.screenshot("window_products_nothing_found");
}

// The platform's report lists carry no ids; they show after every
// synchronisation, not only after the first one.
TEST_F(WarehouseWindowTest, ReportCategoriesShowAfterEverySynchronisation)
{
    syncByButton();
    ui.click("menu_reports");
    ASSERT_NE(ui.waitFor("reportsScreen"), nullptr);
    // findChildren also returns hidden labels, so the visibility check keeps leftovers out of the
    // list.
    const auto names = [&] {
        QStringList out;
        for (QLabel *label : ui.root()->findChildren<QLabel *>("reportCategoryName"))
            if (label->isVisible())
                out << label->text();
        return out;
    };
    EXPECT_EQ(ui.text("reportCategoriesHeading"), "Продажи по категориям");
    EXPECT_EQ(names(), (QStringList{"Бытовая химия", "Продукты", "Ткани и ковры", "Инвентарь"}));
    ui.screenshot("window_reports_after_sync");
}

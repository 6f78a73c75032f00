/*
 * Checks that an open list takes in newly pulled rows and keeps the user's filter. Each test sets
 * rows on the fake platform, pulls them into the snapshot with syncPull(), and calls rebuild() on
 * the placed view, in that order. The filter is typed before the second pull, so both the text in
 * the field and the rows it selects can be compared afterwards.
 */
#include "screen_fixture.h"

#include "screens/clients_screen.h"
#include "screens/products_content.h"
#include "screens/warehouse/shipments_screen.h"
#include "screens/warehouse/warehouse_rows.h"
#include "widgets/product_catalog_filter_bar.h"
#include "widgets/product_list_view.h"

#include <QLineEdit>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// All rows carry the same updated_at, so a row that changes between two pulls differs in its
// status and not in its time.
QJsonObject shipment(int id, const char *docNo, const char *client, const char *status)
{
    return QJsonObject{{"id", id}, {"doc_no", docNo}, {"client_name", QString::fromUtf8(client)}, {"status", status},
                       {"updated_at", "2026-03-01T10:00:00Z"}};
}

class SyncRefreshTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The module list and the rows are set before sign-in, and the first pull follows it, so
        // the tests start with a snapshot in place.
        platform.setProfileField("sync_modules", QJsonArray{"core", "shipments"});
        platform.setRows("shipments", "shipments",
                         QJsonArray{shipment(1, "ОТ-1", "Стройторг", "assembly"), shipment(2, "ОТ-2", "Стройка", "ready"),
                                    shipment(3, "ОТ-3", "Домовой", "assembly")});
        signIn();
        syncWait(service->syncPull({}));
    }
};

} // namespace

TEST_F(SyncRefreshTest, ASynchronisationBringsNewRowsAndKeepsTheFilter)
{
    auto *screen = place(new ShipmentsScreen());
    click(findVisible<QAbstractButton>(window.get(), "statusChip_assembly"));
    typeInto(screen->searchField(), "строй");
    const auto shown = [&] { return titles(screen->list()->records(), &warehouse::shipmentCard, RecordListModel::RecordRole); };
    // The chip leaves rows 1 and 3, and «строй» then leaves row 1, whatever the case of its
    // letters. Row 2 matches the text but is still "ready".
    EXPECT_EQ(shown(), QStringList{"ОТ-1 · Стройторг"});

    // Row 2 moves to "assembly" and row 4 is new, so both now pass the chip and the search. Row 3
    // still fails the search.
    platform.setRows("shipments", "shipments",
                     QJsonArray{shipment(1, "ОТ-1", "Стройторг", "assembly"), shipment(2, "ОТ-2", "Стройка", "assembly"),
                                shipment(3, "ОТ-3", "Домовой", "assembly"), shipment(4, "ОТ-4", "Стройбаза", "assembly")});
    syncWait(service->syncPull({}));
    rebuild(screen);

    EXPECT_EQ(screen->statusFilter(), "assembly");
    EXPECT_EQ(screen->searchField()->text(), "строй");
    EXPECT_EQ(shown(), (QStringList{"ОТ-1 · Стройторг", "ОТ-2 · Стройка", "ОТ-4 · Стройбаза"}));
    screenshot(window.get(), "shipments_after_sync");
}

TEST_F(SyncRefreshTest, TheProductListFollowsTheSnapshot)
{
    platform.setRows("core", "products",
                     QJsonArray{QJsonObject{{"id", 1}, {"name", "Клей плиточный"}, {"category_id", "1"}, {"stock", 3}, {"updated_at", "2026-03-01T10:00:00Z"}},
                                QJsonObject{{"id", 2}, {"name", "Лента"}, {"category_id", "1"}, {"stock", 1}, {"updated_at", "2026-03-01T10:00:00Z"}}});
    platform.setRows("core", "categories", QJsonArray{QJsonObject{{"id", "1"}, {"name", "Клеи"}}});
    syncWait(service->syncPull({}));
    auto *view = place(new ProductsContent());
    typeInto(view->filterBar()->searchField(), "клей");
    // The heading gives the rows shown and the total: «клей» matches one name of two.
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (1 из 2)");

    // The new product also matches «клей», so the heading must go to 2 of 3. Its negative stock
    // does not keep it out of the list.
    platform.setRows("core", "products",
                     QJsonArray{QJsonObject{{"id", 1}, {"name", "Клей плиточный"}, {"category_id", "1"}, {"stock", 3}, {"updated_at", "2026-03-01T10:00:00Z"}},
                                QJsonObject{{"id", 2}, {"name", "Лента"}, {"category_id", "1"}, {"stock", 1}, {"updated_at", "2026-03-01T10:00:00Z"}},
                                QJsonObject{{"id", 3}, {"name", "Клей ПВА"}, {"category_id", "2"}, {"stock", -1}, {"updated_at", "2026-03-01T10:00:00Z"}}});
    platform.setRows("core", "categories",
                     QJsonArray{QJsonObject{{"id", "1"}, {"name", "Клеи"}}, QJsonObject{{"id", "2"}, {"name", "Бытовое"}}});
    syncWait(service->syncPull({}));
    rebuild(view);

    EXPECT_EQ(view->filterBar()->searchText(), "клей");
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (2 из 3)");
    // Two categories give three entries: the box holds one more than the snapshot has.
    EXPECT_EQ(view->filterBar()->categoryBox()->count(), 3);
    screenshot(window.get(), "products_after_sync");
}

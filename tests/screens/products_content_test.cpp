/*
 * Checks the product list section: its placeholder, its heading with counts, and how the search
 * and the category filter work together. The tests put products into the stored snapshot, place
 * the view or rebuild it so that it reads them, and then act on the filter bar and read the
 * heading. The expected counts follow from the names and categories in tenProducts(), so changing
 * that data changes them.
 */
#include "screen_fixture.h"

#include "screens/products_content.h"
#include "widgets/product_catalog_filter_bar.h"
#include "widgets/product_list_view.h"

#include <QComboBox>
#include <QLineEdit>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class ProductsContentTest : public ScreenTest {
protected:
    // The view picks up the new snapshot at its next refresh: call this before place(), or follow
    // it with rebuild().
    void holdProducts(const QJsonArray &products, const QJsonArray &categories = {})
    {
        holdSnapshot(QJsonObject{{"core", QJsonObject{{"products", products}, {"categories", categories}}}});
    }

    static QJsonArray tenProducts()
    {
        QJsonArray products;
        const char *names[] = {"Клей плиточный", "Клей ПВА", "Лента малярная", "Грунтовка", "Шпатлёвка",
                               "Краска белая", "Валик", "Кисть", "Клей монтажный", "Перчатки"};
        // Products 1 to 3 get category "1", 4 to 6 get "2" and the last four have none. Stock runs
        // from -2 to 7, so negative and zero amounts are in the list too.
        for (int i = 0; i < 10; ++i) {
            QJsonObject p{{"id", i + 1}, {"name", QString::fromUtf8(names[i])}, {"sku", QStringLiteral("A-%1").arg(i)},
                          {"stock", i - 2}, {"unit", i % 2 ? "шт" : "кг"}, {"sell_price", 100 * (i + 1)}};
            if (i < 6)
                p.insert("category_id", i < 3 ? "1" : "2");
            products.append(p);
        }
        return products;
    }
};

} // namespace

// The total is left out only when all products are shown: 10 of 10 gives one number, 0 of 10 gives
// both.
TEST(ProductsHeading, CountsShownAndAll)
{
    EXPECT_EQ(ProductsContent::headingText(10, 10), "Товары (10)");
    EXPECT_EQ(ProductsContent::headingText(3, 10), "Товары (3 из 10)");
    EXPECT_EQ(ProductsContent::headingText(0, 10), "Товары (0 из 10)");
}

TEST_F(ProductsContentTest, PlaceholderUntilThereAreProducts)
{
    // The second argument says that a synchronisation is running, which disables the button;
    // rebuild() below leaves it false.
    auto *view = place(new ProductsContent(), true);
    ASSERT_NE(placeholder(), nullptr);
    EXPECT_EQ(textOf(window.get(), "emptySyncTitle"), "Товары");
    EXPECT_EQ(textOf(window.get(), "emptySyncMessage"), "Синхронизируйте данные, чтобы загрузить товары и остатки.");
    // While the shell synchronises the button cannot be pressed.
    EXPECT_FALSE(findVisible<QPushButton>(window.get(), "emptySyncButton")->isEnabled());
    screenshot(window.get(), "products_placeholder");

    holdProducts(tenProducts());
    rebuild(view);
    EXPECT_EQ(placeholder(), nullptr);
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (10)");
}

TEST_F(ProductsContentTest, SearchAndCategoryNarrowTheList)
{
    holdProducts(tenProducts(), QJsonArray{QJsonObject{{"id", "1"}, {"name", "Клеи и ленты"}},
                                           QJsonObject{{"id", "2"}, {"name", "Отделка"}}});
    auto *view = place(new ProductsContent());
    ProductListModel &model = *view->list()->productModel();
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (10)");
    screenshot(window.get(), "products_list");

    // Capitals must match "Клей плиточный", "Клей ПВА" and "Клей монтажный", hence 3.
    typeInto(view->filterBar()->searchField(), "КЛЕЙ");
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (3 из 10)");
    EXPECT_EQ(model.rowCount(), 3);

    // The drop-down lists "— Без категории" first, then the names in order.
    QComboBox *box = view->filterBar()->categoryBox();
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(1), "— Без категории");
    EXPECT_EQ(box->itemText(2), "Клеи и ленты");
    EXPECT_EQ(box->itemText(3), "Отделка");
    box->setCurrentIndex(2);
    // Qt emits activated only for a choice made by the user, so setting the index in code needs
    // the signal sent by hand. Of the three matches two are in category "1"; "Клей монтажный" has
    // none, which leaves 2.
    Q_EMIT box->activated(2);
    EXPECT_EQ(view->categoryId(), "1");
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (2 из 10)");
    screenshot(window.get(), "products_filtered");

    // Typed after the existing text, making "КЛЕЙ монтажный". Its one match lies outside the
    // chosen category, so nothing is left, yet the filter bar must stay visible to allow a reset.
    typeInto(view->filterBar()->searchField(), " монтажный");
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (0 из 10)");
    EXPECT_EQ(textOf(window.get(), "productsNothingFound"), "Ничего не найдено");
    EXPECT_NE(findVisible(window.get(), "productCatalogFilterBar"), nullptr);
    screenshot(window.get(), "products_nothing_found");

    // A rebuild keeps the search and the category.
    rebuild(view);
    EXPECT_EQ(view->filterBar()->searchText(), "КЛЕЙ монтажный");
    EXPECT_EQ(view->categoryId(), "1");
    // The box was fetched before the rebuild, so the rebuild has to keep the same widget.
    EXPECT_EQ(box->currentIndex(), 2);

    click(view->filterBar()->resetButton());
    EXPECT_EQ(textOf(window.get(), "productsHeading"), "Товары (10)");
    EXPECT_EQ(view->categoryId(), "");
}

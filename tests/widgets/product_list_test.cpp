/*
 * Exercises the product list from three sides: the delegate's text functions, the model's
 * filtering and category list, and the painted rows with their hover zoom and picture viewer. The
 * row-text test calls the delegate's functions directly, while the fixture tests put a
 * ProductListView into the test window and reach model and delegate through it. All of them draw
 * on the same four sample products, so the row numbers and counts they assert depend on the order
 * of that list. Picture states live in a shared loader, which the fixture empties before it builds
 * a view.
 */
#include "widget_fixture.h"

#include "support/json_text.h"
#include "widgets/product_image_widget.h"
#include "widgets/product_list_view.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The rows differ on purpose: stock and price come as numbers and as strings, one category id has
// a leading blank, and the last row has neither category, article nor price. Changing a row or the
// order shifts the indexes used below.
QList<QJsonObject> sampleProducts(const QString &picture = QString())
{
    QJsonObject first = obj(R"({"name": "Клей плиточный ЕК-3000", "category_id": "1", "category_name": "Клей",
                                "sku": "EK-3000", "stock": 12, "unit": "шт", "sell_price": 450})");
    // With no path the key stays absent, so row 0 is then as pictureless as the others.
    if (!picture.isEmpty())
        first.insert("image_local_path", picture);
    return {
        first,
        obj(R"({"name": "Лента малярная 48 мм × 50 м, очень длинное название товара для проверки обрезки",
               "category_id": "2", "sku": "LM-48", "stock": -0.3, "unit": "шт", "sell_price": "129.90"})"),
        obj(R"({"name": "Грунтовка глубокого проникновения", "category_id": " 1", "stock": "2,50", "unit": "л",
               "sell_price": 1500.0})"),
        obj(R"({"name": "Кабель ВВГ 3×2,5", "stock": 1.256, "unit": "м"})"),
    };
}

class ProductListTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // The loader is reached through instance() and outlives a single test; without this a
        // picture state left by one test could answer for the next.
        ProductImageLoader::instance().clear();
        // The window is the Qt parent and deletes the view, so the fixture keeps a plain pointer.
        view = new ProductListView(window.get());
        layout->addWidget(view);
    }

    QString writePicture()
    {
        QImage image(80, 60, QImage::Format_RGB32);
        image.fill(theme::seed);
        // The temporary painter is gone at the end of this statement, before the image is saved.
        // The white block is centred: 20 + 40 + 20 = 80 wide and 15 + 30 + 15 = 60 high.
        QPainter(&image).fillRect(20, 15, 40, 30, Qt::white);
        const QString path = folder.filePath("1_picture.png");
        EXPECT_TRUE(image.save(path));
        return path;
    }

    QTemporaryDir folder;
    ProductListView *view = nullptr;
};

} // namespace

TEST(ProductRowTexts, ArticleAndPrice)
{
    const auto products = sampleProducts();
    EXPECT_EQ(ProductRowDelegate::articleText(products[0]), "Артикул: EK-3000");
    EXPECT_EQ(ProductRowDelegate::articleText(products[2]), "Артикул: —");
    EXPECT_EQ(ProductRowDelegate::articleText(obj(R"({"sku": 1200})")), "Артикул: 1200");
    EXPECT_EQ(ProductRowDelegate::priceText(products[0]), "450 ₽");
    // A price given as a string keeps its two decimals, while the number 1500.0 is written without
    // any; a missing price and a null one both read as 0.
    EXPECT_EQ(ProductRowDelegate::priceText(products[1]), "129.90 ₽");
    EXPECT_EQ(ProductRowDelegate::priceText(products[2]), "1500 ₽");
    EXPECT_EQ(ProductRowDelegate::priceText(products[3]), "0 ₽");
    EXPECT_EQ(ProductRowDelegate::priceText(obj(R"({"sell_price": null})")), "0 ₽");
}

TEST_F(ProductListTest, AFilterResetsTheRowsNotTheView)
{
    ProductListModel &model = *view->productModel();
    model.setProducts(sampleProducts());
    EXPECT_EQ(model.rowCount(), 4);
    // Attached after the first setProducts, so only resets caused by the filter are counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    model.setFilter("", "КЛЕЙ");
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.productAt(0).value("sku").toString(), "EK-3000");
    EXPECT_EQ(view->model(), &model);

    // The same filter again, or the same list again, does nothing.
    model.setFilter("", "КЛЕЙ");
    model.setProducts(model.products());
    EXPECT_EQ(resets.count(), 1);

    // Category " 1" is listed as "1" and found under it.
    model.setFilter("1", "");
    EXPECT_EQ(model.rowCount(), 2);
    // "__none__" selects products without a category id, here only the cable; totalCount still
    // reports all four.
    model.setFilter("__none__", "");
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.totalCount(), 4);

    // A new list keeps the filter.
    auto more = sampleProducts();
    // This product has no category id either, so under the filter still in force it joins the
    // cable: 2 rows out of 5.
    more.append(obj(R"({"name": "Без категории 2"})"));
    model.setProducts(more);
    EXPECT_EQ(model.rowCount(), 2);

    // The last product of an id names it: " 1" comes without a name.
    const QList<ProductCategory> expected = {{"__none__", "— Без категории"}, {"1", "—"}, {"2", "—"}};
    EXPECT_EQ(model.categories({}), expected);
}

TEST_F(ProductListTest, PaintsRowsAndZoomsThePictureUnderThePointer)
{
    ProductListModel &model = *view->productModel();
    ProductRowDelegate &delegate = *view->rowDelegate();
    model.setProducts(sampleProducts(writePicture()));
    window->resize(640, 470);
    showWindow();
    const QModelIndex first = model.index(0, 0);
    const auto source = productImageSource(model.productAt(0), QString());
    // The picture is loaded asynchronously; hovering and clicking make sense only once it is
    // ready.
    ASSERT_TRUE(waitUntil([&] { return ProductImageLoader::instance().state(source) == ProductImageLoader::State::Ready; }));
    screenshot(view, "product_list_rows");

    QSignalSpy clicked(&delegate, &ProductRowDelegate::pictureClicked);
    // visualRect gives viewport coordinates, so the mouse events below go to the viewport and not
    // to the view itself.
    const QPoint onPicture = delegate.thumbnailRect(view->visualRect(first)).center();
    QTest::mouseMove(view->viewport(), onPicture);
    EXPECT_EQ(delegate.hoveredIndex(), first);
    // The scale grows over time, and exact equality makes the wait last until it has reached its
    // end value.
    ASSERT_TRUE(waitUntil([&] { return delegate.hoverScale() == ProductRowDelegate::HoverScale; }));
    screenshot(view, "product_list_hover");

    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, onPicture);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<QJsonObject>().value("sku").toString(), "EK-3000");
    QWidget *viewer = waitForVisible(window.get(), "productImageViewer");
    EXPECT_NE(viewer, nullptr);
    screenshot(view, "product_list_viewer");
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return findVisible(window.get(), "productImageViewer") == nullptr; }));

    // A row without a picture neither grows nor opens anything.
    const QPoint noPicture = delegate.thumbnailRect(view->visualRect(model.index(1, 0))).center();
    QTest::mouseMove(view->viewport(), noPicture);
    EXPECT_FALSE(delegate.hoveredIndex().isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, noPicture);
    // Still the one click made on row 0.
    EXPECT_EQ(clicked.count(), 1);
}

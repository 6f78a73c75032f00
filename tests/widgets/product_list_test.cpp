#include "widgets/product_list_model.h"
#include "widgets/product_row_delegate.h"

#include "support/json_text.h"
#include "support/sync_wait.h"
#include "ui_helpers.h"

#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace dorlemix;
using dorlemix::test::obj;

namespace {

QList<QJsonObject> sampleProducts()
{
    return {
        obj(R"({"name": "Клей плиточный ЕК-3000", "category_id": "1", "category_name": "Клей", "sku": "EK-3000",
               "stock": 12, "unit": "шт", "sell_price": 450, "image_url": "https://example.test/1.jpg"})"),
        obj(R"({"name": "Лента малярная 48 мм × 50 м, очень длинное название товара для проверки обрезки",
               "category_id": "2", "sku": "LM-48", "stock": -0.3, "unit": "шт", "sell_price": "129.90"})"),
        obj(R"({"name": "Грунтовка глубокого проникновения", "category_id": " 1", "stock": "2,50", "unit": "л",
               "sell_price": 1500.0})"),
        obj(R"({"name": "Кабель ВВГ 3×2,5", "stock": 1.256, "unit": "м"})"),
    };
}

QPixmap swatch(const QColor &color)
{
    QPixmap pixmap(80, 60);
    pixmap.fill(color);
    QPainter p(&pixmap);
    p.fillRect(20, 15, 40, 30, Qt::white);
    return pixmap;
}

struct ListFixture {
    QListView view;
    ProductListModel model;
    ProductRowDelegate *delegate = new ProductRowDelegate(&view);

    ListFixture()
    {
        view.setModel(&model);
        view.setItemDelegate(delegate);
        view.setUniformItemSizes(true);
        delegate->setThumbnailSource([](const QJsonObject &product, const QString &, int) {
            ProductThumbnail thumb;
            if (product.contains("image_url")) {
                thumb.state = ProductThumbnail::State::Ready;
                thumb.pixmap = swatch(QColor(0x4F, 0x46, 0xE5));
            }
            return thumb;
        });
    }
};

} // namespace

TEST(ProductList, TextsOfARow)
{
    const auto products = sampleProducts();
    EXPECT_EQ(ProductRowDelegate::articleText(products[0]), "Артикул: EK-3000");
    EXPECT_EQ(ProductRowDelegate::articleText(products[2]), "Артикул: —");
    EXPECT_EQ(ProductRowDelegate::articleText(obj(R"({"sku": 1200})")), "Артикул: 1200");
    EXPECT_EQ(ProductRowDelegate::priceText(products[0]), "450 ₽");
    EXPECT_EQ(ProductRowDelegate::priceText(products[1]), "129.90 ₽");
    EXPECT_EQ(ProductRowDelegate::priceText(products[2]), "1500 ₽");
    EXPECT_EQ(ProductRowDelegate::priceText(products[3]), "0 ₽");
    EXPECT_EQ(ProductRowDelegate::priceText(obj(R"({"sell_price": null})")), "0 ₽");
}

TEST(ProductList, AFilterResetsTheRowsNotTheView)
{
    ListFixture f;
    f.model.setProducts(sampleProducts());
    EXPECT_EQ(f.model.rowCount(), 4);
    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);

    f.model.setFilter("", "КЛЕЙ");
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(f.model.rowCount(), 1);
    EXPECT_EQ(f.model.productAt(0).value("sku").toString(), "EK-3000");
    EXPECT_EQ(f.view.model(), &f.model);

    // The same filter again, or the same list again, does nothing.
    f.model.setFilter("", "КЛЕЙ");
    f.model.setProducts(f.model.products());
    EXPECT_EQ(resets.count(), 1);

    // Category " 1" is listed as "1" and found under it.
    f.model.setFilter("1", "");
    EXPECT_EQ(f.model.rowCount(), 2);
    f.model.setFilter("__none__", "");
    EXPECT_EQ(f.model.rowCount(), 1);
    EXPECT_EQ(f.model.totalCount(), 4);

    // A new list keeps the filter.
    auto more = sampleProducts();
    more.append(obj(R"({"name": "Без категории 2"})"));
    f.model.setProducts(more);
    EXPECT_EQ(f.model.rowCount(), 2);

    // The last product of an id names it: " 1" comes without a name.
    const QList<ProductCategory> expected = {{"__none__", "— Без категории"}, {"1", "—"}, {"2", "—"}};
    EXPECT_EQ(f.model.categories({}), expected);
}

TEST(ProductList, PaintsRowsAndZoomsThePictureUnderThePointer)
{
    ListFixture f;
    f.model.setProducts(sampleProducts());
    f.view.resize(640, 460);
    f.view.show();
    EXPECT_TRUE(dorlemix::test::saveScreenshot(f.view, "product_list_rows", QSize(640, 460)));

    QSignalSpy clicked(f.delegate, &ProductRowDelegate::pictureClicked);
    const QRect firstRow = f.view.visualRect(f.model.index(0, 0));
    const QPoint onPicture = f.delegate->thumbnailRect(firstRow).center();
    QTest::mouseMove(f.view.viewport(), onPicture);
    EXPECT_EQ(f.delegate->hoveredIndex(), f.model.index(0, 0));
    for (int i = 0; i < 50 && f.delegate->hoverScale() < ProductRowDelegate::HoverScale; ++i)
        dorlemix::test::spinFor(std::chrono::milliseconds(10));
    EXPECT_DOUBLE_EQ(f.delegate->hoverScale(), ProductRowDelegate::HoverScale);
    EXPECT_TRUE(dorlemix::test::saveScreenshot(f.view, "product_list_hover", QSize(640, 460)));

    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, onPicture);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<QJsonObject>().value("sku").toString(), "EK-3000");

    // A row without a picture neither grows nor opens anything.
    const QRect secondRow = f.view.visualRect(f.model.index(1, 0));
    const QPoint noPicture = f.delegate->thumbnailRect(secondRow).center();
    QTest::mouseMove(f.view.viewport(), noPicture);
    EXPECT_FALSE(f.delegate->hoveredIndex().isValid());
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, noPicture);
    EXPECT_EQ(clicked.count(), 1);
}

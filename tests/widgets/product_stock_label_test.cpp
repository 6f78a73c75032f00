/*
 * Checks the text, colour and weight a stock label derives from a product's JSON, and that
 * setProduct restyles a label already on screen. The zero label doubles as the reference for the
 * ordinary text colour.
 */
#include "widget_fixture.h"

#include "widgets/product_stock_label.h"

#include "support/json_text.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace dorlemix;
using dorlemix::test::obj;

using ProductStockLabelTest = dorlemix::test::WidgetTest;

TEST_F(ProductStockLabelTest, TextColourAndWeight)
{
    auto *negative = new ProductStockLabel(obj(R"({"stock": -0.3, "unit": "шт"})"), window.get());
    auto *zero = new ProductStockLabel(obj(R"({"stock": 0, "unit": "шт"})"), window.get());
    auto *weight = new ProductStockLabel(obj(R"({"stock": "2,50", "unit": "кг"})"), window.get());
    layout->addWidget(negative);
    layout->addWidget(zero);
    layout->addWidget(weight);

    // Pieces are shown whole: -0.3 becomes -1, where rounding to the nearest would print 0 on a
    // label that counts as negative.
    EXPECT_EQ(negative->text(), "Остаток: -1 шт");
    EXPECT_TRUE(negative->isNegative());
    EXPECT_EQ(negative->palette().color(QPalette::WindowText), ProductStockLabel::defaultNegativeColor());
    EXPECT_EQ(negative->font().weight(), QFont::DemiBold);
    EXPECT_EQ(negative->font().pixelSize(), 13);

    EXPECT_EQ(zero->text(), "Остаток: 0 шт");
    EXPECT_FALSE(zero->isNegative());
    EXPECT_NE(zero->palette().color(QPalette::WindowText), ProductStockLabel::defaultNegativeColor());
    EXPECT_EQ(zero->font().weight(), QFont::Normal);
    // The string "2,50" is read with its decimal comma, and the trailing zero is dropped.
    EXPECT_EQ(weight->text(), "Остаток: 2,5 кг");

    // A label that turns positive again loses the red.
    negative->setProduct(obj(R"({"stock": 4, "unit": "шт"})"));
    EXPECT_EQ(negative->text(), "Остаток: 4 шт");
    // Compared with the zero label and not with a fixed colour, so the check holds under whatever
    // palette is active.
    EXPECT_EQ(negative->palette().color(QPalette::WindowText), zero->palette().color(QPalette::WindowText));
    // Negative again, so that the screenshot shows the red.
    negative->setProduct(obj(R"({"stock": -2, "unit": "шт"})"));

    layout->addStretch(1);
    window->resize(260, 110);
    showWindow();
    dorlemix::test::screenshot(window.get(), QStringLiteral("product_stock_label"));
}

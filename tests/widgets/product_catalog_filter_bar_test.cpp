/*
 * Drives the filter bar through its search field, drop-down and reset button, and compares what it
 * shows with what it reports by signal. The chosen category is an id that lives apart from the
 * drop-down's row, so the tests check both after each change. Signals are counted over a whole
 * test, so each expected count includes the steps before it.
 */
#include "widget_fixture.h"

#include "widgets/product_catalog_filter_bar.h"


#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace dorlemix;

namespace {

// The bar puts its own "all" entry in front, so sample 2 is row 3 in the drop-down.
QList<ProductCategory> sampleCategories()
{
    return {{"__none__", "— Без категории"},
            {"1", "Клей"},
            {"2", "Очень длинное название категории строительных смесей и грунтовок"}};
}

} // namespace

class ProductCatalogFilterBarTest : public dorlemix::test::WidgetTest {};

TEST_F(ProductCatalogFilterBarTest, CategoryEntriesCarryTheIds)
{
    ProductCatalogFilterBar bar;
    bar.setCategories(sampleCategories());
    QComboBox *box = bar.categoryBox();
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(0), "Все категории");
    EXPECT_EQ(box->itemData(0).toString(), "");
    EXPECT_EQ(box->itemText(1), "— Без категории");
    EXPECT_EQ(box->itemData(1).toString(), "__none__");
    EXPECT_EQ(box->itemData(3).toString(), "2");
    EXPECT_EQ(box->currentIndex(), 0);

    bar.setCategoryId("1");
    EXPECT_EQ(box->currentIndex(), 2);
    // An id no entry has shows "Все категории" but stays chosen.
    bar.setCategoryId("77");
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(bar.categoryId(), "77");
    EXPECT_TRUE(bar.filterIsSet());

    // New entries keep the chosen one shown.
    bar.setCategoryId("2");
    // Id 2 moves from row 3 to row 1 here, so the choice has to be found again by id and not by
    // row.
    bar.setCategories({{"2", "Смеси"}});
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(box->currentText(), "Смеси");
}

TEST_F(ProductCatalogFilterBarTest, SignalsAndReset)
{
    ProductCatalogFilterBar bar;
    bar.setCategories(sampleCategories());
    // A child of a hidden widget is never visible, so without show() the checks on the reset
    // button would prove nothing.
    bar.show();
    QSignalSpy searched(&bar, &ProductCatalogFilterBar::searchChanged);
    QSignalSpy chosen(&bar, &ProductCatalogFilterBar::categoryChanged);
    EXPECT_FALSE(bar.resetButton()->isVisible());
    // The reset button coming and going does not change the bar's height.
    const int height = bar.sizeHint().height();
    bar.resize(620, height);
    dorlemix::test::screenshot(&bar, QStringLiteral("product_filter_bar_unset"));

    // Blanks alone set no filter.
    dorlemix::test::typeKeys(bar.searchField(), "  ");
    // Each key press sends one signal, blanks too: two here, four after the two letters.
    EXPECT_EQ(searched.count(), 2);
    EXPECT_FALSE(bar.resetButton()->isVisible());
    dorlemix::test::typeKeys(bar.searchField(), "кл");
    EXPECT_EQ(searched.count(), 4);
    EXPECT_TRUE(bar.resetButton()->isVisible());
    EXPECT_EQ(bar.sizeHint().height(), height);

    bar.categoryBox()->setCurrentIndex(2);
    // Qt sends activated only when the user picks an entry, so the test sends it by hand after
    // moving the row. A count of one shows that the row change alone is not reported as well.
    Q_EMIT bar.categoryBox()->activated(2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "1");
    EXPECT_EQ(bar.categoryId(), "1");

    // The program's own text sets no signal off.
    bar.setSearchText("клей");
    EXPECT_EQ(searched.count(), 4);

    bar.resize(620, height);
    dorlemix::test::screenshot(&bar, QStringLiteral("product_filter_bar_set"));

    // Reset: the field empties, then "all categories", then the search.
    QList<QString> order;
    // Connected only now, so the list holds nothing but the signals of the reset.
    QObject::connect(&bar, &ProductCatalogFilterBar::categoryChanged, &bar, [&] { order << "category"; });
    QObject::connect(&bar, &ProductCatalogFilterBar::searchChanged, &bar, [&] {
        // Reads the text at the moment of the signal, which proves that the field is already empty
        // by then.
        order << "search:" + bar.searchText();
    });
    QTest::mouseClick(bar.resetButton(), Qt::LeftButton);
    EXPECT_EQ(order, (QList<QString>{"category", "search:"}));
    EXPECT_EQ(chosen.last().at(0).toString(), "");
    EXPECT_EQ(bar.categoryId(), "");
    EXPECT_EQ(bar.categoryBox()->currentIndex(), 0);
    EXPECT_FALSE(bar.resetButton()->isVisible());
}

TEST_F(ProductCatalogFilterBarTest, LongNamesAreElided)
{
    ProductCatalogFilterBar bar;
    bar.setCategories(sampleCategories());
    bar.setCategoryId("2");
    bar.resize(560, 130);
    bar.show();
    dorlemix::test::screenshot(&bar, QStringLiteral("product_filter_bar_long_category"));
    // The long name does not push the drop-down past its half of the bar.
    EXPECT_LE(bar.categoryBox()->width(), bar.width() / 2);
    // The tooltip carries the full name that the narrow box cuts short.
    EXPECT_EQ(bar.categoryBox()->itemData(3, Qt::ToolTipRole).toString(), sampleCategories().at(2).name);
}

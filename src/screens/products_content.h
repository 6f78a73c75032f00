#pragma once

#include "screens/section_screen.h"

class QLabel;
class QStackedWidget;

namespace dorlemix {

class PlaceholderOrContent;
class ProductCatalogFilterBar;
class ProductListView;

// The products section: the catalog of the last synchronisation with its
// pictures, articles, stock and prices, searched and narrowed by category.
// The search text and the chosen category live as long as the view.
class ProductsContent : public SectionView {
    Q_OBJECT
public:
    explicit ProductsContent(QWidget *parent = nullptr);

    void refresh(const SectionContext &context) override;

    // "Товары (3)" when every product is shown, else "Товары (3 из 10)".
    static QString headingText(int shown, int total);

    const QString &categoryId() const { return chosenCategory; }
    ProductCatalogFilterBar *filterBar() const { return bar; }
    ProductListView *list() const { return products; }

private:
    void applyFilter();

    SectionContext context;
    QString chosenCategory;
    PlaceholderOrContent *stack;
    QLabel *heading;
    ProductCatalogFilterBar *bar;
    QStackedWidget *results;
    ProductListView *products;
    QLabel *nothingFound;
};

} // namespace dorlemix

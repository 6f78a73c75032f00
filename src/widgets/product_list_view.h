#pragma once

#include "widgets/product_list_model.h"
#include "widgets/product_row_delegate.h"

#include <QListView>

namespace dorlemix {

// The catalog as a list: one painted row per product, rows laid out in
// batches so a filter that leaves tens of thousands of rows shows its first
// screen at once and lays out the rest between later events.
class ProductListView : public QListView {
    Q_OBJECT
public:
    static constexpr int LayoutBatch = 2000;

    explicit ProductListView(QWidget *parent = nullptr);

    ProductListModel *productModel() const { return products; }
    ProductRowDelegate *rowDelegate() const { return rows; }

private:
    ProductListModel *products = nullptr;
    ProductRowDelegate *rows = nullptr;
};

} // namespace dorlemix

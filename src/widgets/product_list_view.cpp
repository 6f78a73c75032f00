/*
 * Sets up a list view that owns its model and row delegate, tuned for long lists of equally tall
 * rows.
 */
#include "widgets/product_list_view.h"

namespace dorlemix {

ProductListView::ProductListView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("productList"));
    products = new ProductListModel(this);
    rows = new ProductRowDelegate(this);
    setModel(products);
    setItemDelegate(rows);
    // One height for every row: the view never asks 50,000 rows for theirs.
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(LayoutBatch);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Hovering and clicking are handled by the delegate, which needs neither selection nor focus.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // Lets whatever lies behind the list show through the gaps between cards.
    viewport()->setAutoFillBackground(false);
}

} // namespace dorlemix

/*
 * Serves a filtered catalog to a view as a flat list. The full product list stays in the catalog
 * index, while the rows are only positions into it, held in `shown`, so a lookup goes from row to
 * position to product. A new list and a new filter both end in refilter, which rebuilds those
 * positions.
 */
#include "widgets/product_list_model.h"

#include "core/json_values.h"

namespace dorlemix {

ProductListModel::ProductListModel(QObject *parent) : QAbstractListModel(parent) {}

void ProductListModel::setProducts(const QList<QJsonObject> &products)
{
    if (catalog.isFor(products))
        return;
    catalog = ProductCatalogIndex(products);
    refilter();
}

void ProductListModel::setFilter(const QString &category, const QString &search)
{
    if (category == categoryId && search == searchText)
        return;
    categoryId = category;
    searchText = search;
    refilter();
}

QJsonObject ProductListModel::productAt(int row) const
{
    if (row < 0 || row >= shown.size())
        return {};
    return catalog.products().at(shown.at(row));
}

const QList<ProductCategory> &ProductListModel::categories(const QList<QJsonObject> &categoryRows)
{
    const QList<QJsonObject> &rows = catalog.products();
    // Compares list storage, not contents, so an equal list built separately is worked out again.
    // The copies kept below hold that storage alive, so its address can't pass to another list.
    // The flag makes the first call compute even if both lists are empty.
    if (!categoriesKnown || !categoriesSource.isSharedWith(categoryRows) || !categoriesProducts.isSharedWith(rows)) {
        categoryEntries = catalog.categories(categoryRows);
        categoriesSource = categoryRows;
        categoriesProducts = rows;
        categoriesKnown = true;
    }
    return categoryEntries;
}

int ProductListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(shown.size());
}

QVariant ProductListModel::data(const QModelIndex &modelIndex, int role) const
{
    if (!modelIndex.isValid() || modelIndex.row() >= shown.size())
        return {};
    const QJsonObject &product = catalog.products().at(shown.at(modelIndex.row()));
    switch (role) {
    case Qt::DisplayRole: return readString(product.value(QLatin1StringView("name")));
    case ProductRole: return QVariant::fromValue(product);
    default: return {};
    }
}

void ProductListModel::refilter()
{
    // The reset also invalidates persistent indexes, such as a delegate's hovered row.
    beginResetModel();
    shown = catalog.match(categoryId, searchText);
    endResetModel();
}

} // namespace dorlemix

#pragma once

#include "utils/product_catalog.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace dorlemix {

// The products that pass the catalog filter, for a list view with a painted
// delegate. The product list's search texts are prepared once per list (the
// snapshot hands out the same list until it is replaced), so a keystroke is
// one scan and one reset of the rows.
class ProductListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ProductRole = Qt::UserRole + 1 };

    explicit ProductListModel(QObject *parent = nullptr);

    // The whole catalog; rows are filtered again with the current filter.
    // The same list again changes nothing.
    void setProducts(const QList<QJsonObject> &products);
    // Rows filtered again; a filter equal to the current one changes nothing.
    void setFilter(const QString &categoryId, const QString &searchText);

    const QList<QJsonObject> &products() const { return catalog.products(); }
    int totalCount() const { return static_cast<int>(catalog.size()); }
    QJsonObject productAt(int row) const;

    // The category choice for the catalog, worked out again only when the
    // product list or the category rows are new lists.
    const QList<ProductCategory> &categories(const QList<QJsonObject> &categoryRows);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void refilter();

    ProductCatalogIndex catalog;
    QList<int> shown;
    QString categoryId;
    QString searchText;
    QList<QJsonObject> categoriesSource;
    QList<QJsonObject> categoriesProducts;
    QList<ProductCategory> categoryEntries;
    bool categoriesKnown = false;
};

} // namespace dorlemix

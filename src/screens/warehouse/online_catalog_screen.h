#pragma once

#include "screens/warehouse/warehouse_list_screen.h"
#include "widgets/record_card_list.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTreeView>

class QLineEdit;

namespace dorlemix {

// Online-catalog orders that pass the search, each with its "items" as
// child rows (read when the order is first expanded).
class CatalogOrderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { RecordRole = Qt::UserRole + 1, IsOrderRole };

    explicit CatalogOrderTreeModel(QObject *parent = nullptr);

    void setRows(const QList<QJsonObject> &rows, const QList<int> &positions);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    const QList<QJsonObject> &itemsOf(int orderRow) const;

    QList<QJsonObject> all;
    QList<int> shown;
    mutable QHash<int, QList<QJsonObject>> items;
};

// Paints an order as a card with an expand arrow and its items as compact
// lines under it.
class CatalogOrderDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CatalogOrderDelegate(QTreeView *tree);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QTreeView *tree;
};

// The online-catalog section: catalog orders, searched by customer, phone
// and number; a click on an order shows or hides its items.
class OnlineCatalogScreen : public WarehouseListScreen {
    Q_OBJECT
public:
    explicit OnlineCatalogScreen(QWidget *parent = nullptr);

    QLineEdit *searchField() const { return search; }
    QTreeView *tree() const { return orders; }
    CatalogOrderTreeModel *model() const { return treeModel; }

protected:
    RowList readRows(AuthService &auth) override;
    int showFiltered(const RowList &rows) override;

private:
    QLineEdit *search;
    QTreeView *orders;
    CatalogOrderTreeModel *treeModel;
    RecordSearch textSearch;
};

} // namespace dorlemix

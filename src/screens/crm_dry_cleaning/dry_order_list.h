#pragma once

#include "data/local/local_database.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <optional>
#include <utility>

namespace dorlemix {

// The status codes of dry-cleaning orders with their labels, in the order
// the counters and the status box show them.
const QList<std::pair<QString, QString>> &dryCleaningStatuses();
// The label of a status code; a code outside the table is shown as itself.
QString dryCleaningStatusLabel(const QString &code);
// "display_no" when the order has one, else "#" and "seq" ("#" alone without).
QString dryCleaningOrderNumber(const QJsonObject &order);
// "paid_at", trimmed, is not empty.
bool dryCleaningOrderPaid(const QJsonObject &order);
// From each status code of the table to its number of orders; orders with
// another status are not counted.
QHash<QString, int> dryCleaningKpi(const RowList &orders);

// What a search text selects, worked out once per list build.
struct DryOrderSearch {
    QString query;       // trimmed, lower-cased
    QString digits;      // the query's digits
    QString clientId;    // the client whose card number holds the query
    QString clientPhone; // that client's last ten phone digits
    std::optional<qint64> number; // an order "seq" asked for (Х05, h5, 123)

    // The clients' card numbers are read once per list (recognised by
    // identity), not at every keystroke.
    static DryOrderSearch prepare(const QString &text, const RowList &clients);
};

// The filters of the order list: status, pickup source and the search.
struct DryOrderFilter {
    QString statusFilter; // empty: every status
    QString sourceFilter; // "carpet_pickup" or empty
    QString searchText;
};

// One listed order as its card shows it, worked out when its row is first
// painted, so that painting it again reads nothing but this.
struct DryOrderCard {
    enum class Tint { Plain, PickupWaiting, PickupItemised };

    QJsonObject order;
    QString title;       // name · number
    QString badge;       // "Позиции", "С забора" or empty
    QStringList lines;   // at most three
    bool paid = false;
    QString statusCode;
    QString statusLabel;
    QString totalText;   // "1 200.00 ₽" form, or "—"
    Tint tint = Tint::Plain;

    static DryOrderCard of(const QJsonObject &order);
};

// The positions of the orders that pass the filters, in the order of the
// snapshot. What the filters compare of each order (its lower-cased search
// text among it) is read once per list and kept for the last list, which is
// recognised by identity: the database hands out the same list until it
// changes. Pure: it may run on a worker thread, several at once.
QList<int> matchDryCleaningOrders(const RowList &orders, const RowList &clients, const DryOrderFilter &filter);
// The same orders with their cards.
QList<DryOrderCard> filterDryCleaningOrders(const RowList &orders, const RowList &clients, const DryOrderFilter &filter);

// The listed orders: positions in the list of the snapshot. A card is
// worked out when a row is first painted or asked for, so a keystroke
// costs nothing per listed order; rows are painted by DryOrderCardDelegate.
class DryOrderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // The orders at `positions` of `orders`, in that order.
    void setOrders(RowList orders, QList<int> positions);
    DryOrderCard card(int row) const;
    QList<DryOrderCard> allCards() const;
    // While set, the cards' print buttons are drawn and act as disabled.
    void setPrinting(bool printing);
    bool isPrinting() const { return printing; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    RowList orders;
    QList<int> shown;
    // The cards of rows painted lately, by row; dropped with the rows.
    mutable QHash<int, DryOrderCard> cards;
    bool printing = false;
};

// Paints one order card: the tinted frame, the title with its badge, up to
// three lines, and on the right the paid badge or the status chip, the total
// and the print button. A click on the left part asks to open the order, a
// click on the print button (while not printing) asks to print it.
class DryOrderCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int CardHeight = 112;

    // Within the item's rectangle.
    static QRect cardRect(const QRect &itemRect);
    static QRect openArea(const QRect &itemRect);
    static QRect printButton(const QRect &itemRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void openRequested(int row);
    void printRequested(int row);
};

} // namespace dorlemix

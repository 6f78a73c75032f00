#pragma once

#include "screens/crm_carpet/carpet_tab.h"
#include "screens/crm_carpet/carpet_widgets.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace dorlemix::carpet {

// What a counterparty card shows.
struct CounterpartyCard {
    QString badge;   // first character of the name, upper-cased; "?" without a name
    QString title;   // the name, "—" when missing
    QString phone;   // displayed numbers; empty lines stay empty
    QString phone2;
    QString address; // city, district, street: the non-blank ones joined by ", "

    static CounterpartyCard of(const QJsonObject &row);
};

// The counterparties matching a search (trimmed and lower-cased): every row
// for an empty query; otherwise the rows whose name, phones, city, street
// and district (joined by single blanks, lower-cased) contain it, or whose
// "phone" has the same last ten digits as a query of ten digits or more.
QList<QJsonObject> filterCounterparties(const QList<QJsonObject> &rows, const QString &query);

class CounterpartyCardsModel : public CardRowsModel {
    Q_OBJECT
public:
    using CardRowsModel::CardRowsModel;

protected:
    QString titleOf(const QJsonObject &row) const override { return CounterpartyCard::of(row).title; }
};

// Paints one card per counterparty: a round badge, the name in bold and the
// two numbers and the address under it.
class CounterpartyCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int CardHeight = 112;
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The read-only, searchable list of the CRM's customers.
class CounterpartiesTab : public CarpetTab {
    Q_OBJECT
public:
    explicit CounterpartiesTab(QWidget *parent = nullptr);
    void reload(const CarpetTabContext &context) override;

    QString query() const { return searchQuery; }
    // The rows shown for the search now.
    QList<QJsonObject> filtered() const;
    QListView *listView() const { return list; }

private:
    void refilter();

    QList<QJsonObject> counterparties;
    QString searchQuery;
    QLineEdit *search = nullptr;
    QStackedWidget *area = nullptr;
    QLabel *emptyLabel = nullptr;
    QListView *list = nullptr;
    CounterpartyCardsModel *model = nullptr;
};

} // namespace dorlemix::carpet

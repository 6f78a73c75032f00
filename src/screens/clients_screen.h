#pragma once

#include "screens/section_screen.h"
#include "widgets/record_card_list.h"

#include <QJsonObject>
#include <QList>

class QLineEdit;

namespace dorlemix {

class DataListScaffold;
class PlaceholderOrContent;
class RecordListModel;

// The clients section: the clients of the last synchronisation, searched
// by name, phone or card number at every keystroke, each with its bonus
// balance. The search text lives as long as the view.
class ClientsScreen : public SectionView {
    Q_OBJECT
public:
    explicit ClientsScreen(QWidget *parent = nullptr);

    void refresh(const SectionContext &context) override;

    // The card of one client row.
    static RecordCard clientCard(const QJsonObject &client);
    // Name, phone and card number as searched: each on its own, so a query
    // never matches across two of them. A missing name or phone matches
    // nothing.
    static QStringList searchFields(const QJsonObject &client);
    // "150 б.", "150.50 б.".
    static QString balanceText(double balance);

    QLineEdit *searchField() const { return search; }
    RecordListModel *rows() const { return model; }

private:
    // The rows that pass the search, in snapshot order.
    QList<int> filter(const QList<QJsonObject> &clients);
    void applyFilter();

    SectionContext context;
    QList<QJsonObject> clients;
    RecordSearch clientSearch;
    PlaceholderOrContent *stack;
    QLineEdit *search;
    RecordListModel *model;
    DataListScaffold *scaffold;
};

} // namespace dorlemix

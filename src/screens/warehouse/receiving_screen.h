#pragma once

#include "screens/warehouse/warehouse_list_screen.h"

namespace dorlemix {

class FilterChips;
class RecordListView;

// The receiving section: purchases received at the selected point of sale,
// all, paid or unpaid.
class ReceivingScreen : public WarehouseListScreen {
    Q_OBJECT
public:
    explicit ReceivingScreen(QWidget *parent = nullptr);

    // "", "paid" or "unpaid".
    const QString &paidFilter() const { return paid; }
    RecordListView *list() const { return orders; }

protected:
    RowList readRows(AuthService &auth) override;
    int showFiltered(const RowList &rows) override;

private:
    QString paid;
    FilterChips *chips;
    RecordListView *orders;
};

} // namespace dorlemix

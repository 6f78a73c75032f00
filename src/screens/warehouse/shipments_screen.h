#pragma once

#include "screens/warehouse/warehouse_list_screen.h"
#include "widgets/record_card_list.h"

class QLineEdit;

namespace dorlemix {

class FilterChips;

// The shipments section: shipping documents by status chip and a search
// over document number and client.
class ShipmentsScreen : public WarehouseListScreen {
    Q_OBJECT
public:
    explicit ShipmentsScreen(QWidget *parent = nullptr);

    // The empty text for all statuses, or a status key.
    const QString &statusFilter() const { return status; }
    QLineEdit *searchField() const { return search; }
    RecordListView *list() const { return shipments; }

protected:
    RowList readRows(AuthService &auth) override;
    int showFiltered(const RowList &rows) override;

private:
    QString status;
    QLineEdit *search;
    FilterChips *chips;
    RecordListView *shipments;
    RecordSearch textSearch;
};

} // namespace dorlemix

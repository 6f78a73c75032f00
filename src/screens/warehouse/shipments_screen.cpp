/*
 * Fills the shared warehouse list with shipping documents: the constructor puts a search field and
 * status chips among the base's controls and makes a card list the results view. The base calls
 * readRows on a refresh and showFiltered on the rows it keeps; a typed text or a chosen chip calls
 * only showFiltered again. The count returned there tells the base whether to show the list or the
 * empty text.
 */
#include "screens/warehouse/shipments_screen.h"

#include "screens/section_page.h"
#include "screens/warehouse/warehouse_rows.h"
#include "services/auth_service.h"
#include "utils/display_format.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace dorlemix {

namespace {

QStringList shipmentSearchFields(const QJsonObject &row)
{
    return {formatAsReceived(row.value(QLatin1StringView("doc_no"))),
            formatAsReceived(row.value(QLatin1StringView("client_name")))};
}

} // namespace

ShipmentsScreen::ShipmentsScreen(QWidget *parent)
    : WarehouseListScreen({QStringLiteral("Отгрузки"), QStringLiteral("Синхронизируйте данные для загрузки отгрузок."),
                           QStringLiteral("truck"), QStringLiteral("Отгрузки"),
                           QStringLiteral("Документы отгрузки как на сайте"), QStringLiteral("Нет отгрузок")},
                          parent),
      textSearch(shipmentSearchFields, RecordSearch::Mode::Joined)
{
    setObjectName(QStringLiteral("shipmentsScreen"));
    search = addSearchField(QStringLiteral("shipmentsSearchField"), QStringLiteral("№ документа, клиент..."));
    chips = new FilterChips(this);
    chips->addChip(QStringLiteral("Все"), QString(), QStringLiteral("statusChip_"));
    for (const auto &[key, label] : warehouse::shipmentStatuses())
        chips->addChip(label, key, QStringLiteral("statusChip_"));
    controls()->addWidget(chips);
    connect(chips, &FilterChips::chosen, this, [this](const QString &value) {
        // The first chip carries the empty value, which switches the status filter off; the others
        // carry a status key.
        status = value;
        applyFilter();
    });

    shipments = new RecordListView(&warehouse::shipmentCard);
    shipments->setObjectName(QStringLiteral("shipmentsList"));
    setResultsView(shipments);
}

RowList ShipmentsScreen::readRows(AuthService &auth)
{
    return auth.db().getModuleList(QStringLiteral("shipments"), QStringLiteral("shipments"));
}

int ShipmentsScreen::showFiltered(const RowList &all)
{
    // The chip first, then the search.
    std::function<bool(const QJsonObject &)> keep;
    // With no status chosen, keep stays an empty function. A status outside the chip table equals
    // no chip's key, so such a row shows only under the first chip.
    if (!status.isEmpty())
        keep = [this](const QJsonObject &row) { return warehouse::statusKey(row) == status; };
    const QList<int> passed = textSearch.match(all, search->text(), keep);
    shipments->records()->setRows(all, passed);
    return int(passed.size());
}

} // namespace dorlemix

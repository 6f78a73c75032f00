/*
 * Shows the cached receiving orders as a list of cards that chips narrow to all, paid or unpaid. A
 * chosen chip stores its value in paid and calls applyFilter; showFiltered reads that value,
 * collects the positions of the fitting orders and hands them to the record list together with the
 * full list.
 */
#include "screens/warehouse/receiving_screen.h"

#include "screens/section_page.h"
#include "screens/warehouse/warehouse_rows.h"
#include "services/auth_service.h"
#include "widgets/record_card_list.h"

#include <QVBoxLayout>

namespace dorlemix {

ReceivingScreen::ReceivingScreen(QWidget *parent)
    : WarehouseListScreen({QStringLiteral("Приёмка"), QStringLiteral("Синхронизируйте данные для загрузки приёмок."),
                           QStringLiteral("inventory"), QStringLiteral("Приёмка"),
                           QStringLiteral("Закупки и закупки б/у по выбранной точке"),
                           QStringLiteral("Нет приёмок. Выберите точку продаж на сайте и синхронизируйте.")},
                          parent)
{
    setObjectName(QStringLiteral("receivingScreen"));
    chips = new FilterChips(this);
    chips->addChip(QStringLiteral("Все"), QString(), QStringLiteral("paidChip_"));
    chips->addChip(QStringLiteral("Оплачено"), QStringLiteral("paid"), QStringLiteral("paidChip_"));
    chips->addChip(QStringLiteral("Не оплачено"), QStringLiteral("unpaid"), QStringLiteral("paidChip_"));
    controls()->addWidget(chips);
    // The value must be stored before applyFilter runs, since the filter reads it from the member.
    connect(chips, &FilterChips::chosen, this, [this](const QString &value) {
        paid = value;
        applyFilter();
    });

    orders = new RecordListView(&warehouse::receivingCard);
    orders->setObjectName(QStringLiteral("receivingList"));
    setResultsView(orders);
}

RowList ReceivingScreen::readRows(AuthService &auth)
{
    return auth.cachedReceivingOrders();
}

int ReceivingScreen::showFiltered(const RowList &all)
{
    QList<int> passed;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const bool isPaid = warehouse::isPaid(all.at(i));
        // The empty value of the first chip fails both tests and so keeps every order. If only the
        // second of three orders is paid, "unpaid" passes positions 0 and 2.
        if ((paid == QLatin1StringView("paid") && !isPaid) || (paid == QLatin1StringView("unpaid") && isPaid))
            continue;
        passed.append(int(i));
    }
    orders->records()->setRows(all, passed);
    return int(passed.size());
}

} // namespace dorlemix

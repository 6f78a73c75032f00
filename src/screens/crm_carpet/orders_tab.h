#pragma once

#include "screens/crm_carpet/carpet_tab.h"
#include "screens/crm_carpet/order_cards.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace dorlemix {

class BusyButton;
class LocalDatabase;

namespace carpet {

class ValueChoice;

// How the host sets up one of its two order lists, and the callbacks that
// turn the list's actions into operations. Each callback answers, later,
// whether the change was kept.
struct OrdersTabConfig {
    QString title;
    QString subtitle;
    // Which rows: the company's order database, else the active orders.
    bool databaseList = false;
    bool pickupMode = false;
    bool selectable = false;
    bool editable = false;
    bool showDetails = false;
    std::function<QCoro::Task<bool>(QString orderId, QString driverId, QString partnerId, QString updatedAt)> onAssignCrew;
    std::function<QCoro::Task<bool>(QString orderId, QString reason, QString updatedAt)> onCancelOrder;
    std::function<QCoro::Task<bool>(QJsonObject payload)> onPickupOrder; // may be empty
    std::function<QCoro::Task<bool>(QJsonObject payload)> onEditOrder;   // may be empty
};

// A list of carpet orders: the search and filter fields, the filter (on a
// worker for long lists), the cards in pages of 30, the selection and the
// printing of delivery notes; and, for the active orders, the operator's
// crew panel and the pickup. The dialogs and sheets of the cards live in
// orders_tab_actions.cpp.
class OrdersTab : public CarpetTab {
    Q_OBJECT
public:
    static constexpr int PageSize = 30;
    static constexpr int PagingReachPx = 280;
    static constexpr int FilterDelayMs = 320;

    explicit OrdersTab(OrdersTabConfig config, QWidget *parent = nullptr);
    ~OrdersTab() override;

    void reload(const CarpetTabContext &context) override;

    // --- the list side
    void scheduleFilter(bool immediate = false);
    QCoro::Task<void> recomputeFilter();
    // True ticks every filtered row; false or none (the third state) clears.
    void toggleAll(std::optional<bool> value);
    void toggleSelected(const QString &id);

    // --- the actions of the cards and the toolbar
    QCoro::Task<void> saveSessionCrew();
    QCoro::Task<void> showPickupDialog(QJsonObject order);
    QCoro::Task<void> showAssignDialog(QJsonObject order);
    QCoro::Task<void> showCancelDialog(QJsonObject order);
    QCoro::Task<void> showDetailsSheet(QJsonObject order);
    QCoro::Task<void> showEditOrderSheet(QJsonObject order);
    QCoro::Task<void> printSelected();

    // --- what tests look at
    const QList<QJsonObject> &orders() const { return rows; }
    const QList<QJsonObject> &filteredRows() const { return filtered; }
    int visibleCount() const { return visible; }
    bool isFiltering() const { return filtering; }
    bool isPrinting() const { return printing; }
    bool isBusy() const { return flags.busy; }
    const QStringList &selectedIds() const { return selection; }
    QString sessionDriverId() const { return sessionDriver; }
    QString sessionPartnerId() const { return sessionPartner; }
    QListView *listView() const { return list; }
    OrderCardsModel *cardsModel() const { return model; }
    // Where a card's control is, in the list's viewport; empty when the card
    // is not shown or has no such control.
    QRect cardActionRect(int row, CardAction action) const;
    const OrdersTabConfig &config() const { return cfg; }

    // The staff of the crew choices, read from the local database now.
    QList<QJsonObject> driverOptions() const;
    QList<QJsonObject> partnerOptions() const;

Q_SIGNALS:
    void busyChanged(bool busy);
    // A filter result was taken (tests wait for it).
    void filterApplied();

private:
    QWidget *buildCrewPanel();
    QWidget *buildFilterCard();
    void applyFilterResult(QList<QJsonObject> result);
    void showList();
    void updateSelectAll();
    void updateCrewPanel();
    void onListScroll();
    void onCardAction(int row, CardAction action);
    LocalDatabase *database() const;
    QString resolvedOrderId(const QJsonObject &order) const;
    QList<QJsonObject> roles() const;

    OrdersTabConfig cfg;
    CarpetTabContext ctx;
    bool started = false;

    QList<QJsonObject> rows;
    QList<QJsonObject> staff;
    QList<QJsonObject> deliveryTypes;
    QList<QJsonObject> filtered;
    int visible = 0;
    bool filtering = false;
    bool printing = false;
    quint64 filterGeneration = 0;
    QString deliveryTypeId;
    QStringList selection;
    QString sessionDriver;
    QString sessionPartner;
    CardFlags flags;

    QLineEdit *numberField = nullptr;
    QLineEdit *streetField = nullptr;
    QLineEdit *phoneField = nullptr;
    ValueChoice *typeChoice = nullptr;
    ValueChoice *driverChoice = nullptr;
    ValueChoice *partnerChoice = nullptr;
    QPushButton *crewSaveButton = nullptr;
    QCheckBox *selectAllBox = nullptr;
    QLabel *selectAllLabel = nullptr;
    BusyButton *printButton = nullptr;
    QStackedWidget *listArea = nullptr;
    QWidget *shimmer = nullptr;
    QLabel *emptyLabel = nullptr;
    QListView *list = nullptr;
    OrderCardsModel *model = nullptr;
    OrderCardDelegate *delegate = nullptr;
    QTimer *filterTimer = nullptr;
    QTimer *spinnerTimer = nullptr;
};

} // namespace carpet
} // namespace dorlemix

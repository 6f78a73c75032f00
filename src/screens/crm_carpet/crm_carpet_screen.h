#pragma once

#include "helpers/crm_push_refresh.h"
#include "screens/crm_carpet/carpet_tab.h"
#include "screens/section_screen.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QLabel;
class QStackedLayout;
class QStackedWidget;
class QTabBar;

namespace dorlemix {

class EmptySyncState;
class LocalDatabase;

namespace carpet {
class BookingTab;
class OrdersTab;
} // namespace carpet

// The carpet-cleaning section ("crm_carpet_cleaning"): a header with the
// connection state and the outbox count, and the tabs booking, active
// orders, order database, counterparties, salaries (only with the salary
// permission) and employees. It is the one place where the section's
// changes become "crm_carpet" operations, pushed or queued through the
// push-or-queue routine in the section's own words.
class CrmCarpetScreen : public SectionView {
    Q_OBJECT
public:
    explicit CrmCarpetScreen(QWidget *parent = nullptr);
    ~CrmCarpetScreen() override;

    // The shell's values at every rebuild: auth, onSync, syncing, online.
    void refresh(const SectionContext &context) override;
    // Reads the local database again: placeholder, header, tab titles and
    // every tab; the tabs keep their texts, forms and selection.
    void reload();

    // Wraps the payload in {"id", "module": "crm_carpet", "type", "payload"}.
    QJsonObject envelope(const QString &type, const QJsonObject &payload);
    // Hands the operations to the push-or-queue routine with the section's
    // notice style; true when the change was pushed or queued.
    QCoro::Task<bool> pushAndRefresh(QList<QJsonObject> operations);
    static const CrmPushRefreshStyle &pushStyle();

    // The host's callbacks, one operation each.
    QCoro::Task<bool> createOrder(QJsonObject payload);
    QCoro::Task<bool> assignCrew(QString orderId, QString driverId, QString partnerId, QString updatedAt);
    QCoro::Task<bool> cancelOrder(QString orderId, QString reason, QString updatedAt);
    QCoro::Task<bool> pickupOrder(QJsonObject payload);
    QCoro::Task<bool> editOrder(QJsonObject payload);
    QCoro::Task<bool> saveStaff(QJsonObject payload);
    QCoro::Task<bool> saveSalaryEntry(QJsonObject payload);
    QCoro::Task<bool> deleteSalaryEntry(QString entryId);

    // What the section's data shows: is there anything carpet to show, and
    // the tab titles in tab order (five, or six with salaries).
    static bool hasCarpetData(AuthService &auth);
    static QStringList tabTitles(AuthService &auth);
    // The order database's total: only an integer counts.
    static std::optional<qint64> databaseOrdersTotal(const QJsonValue &value);

    bool isSaving() const { return saving; }
    bool showsPlaceholder() const;
    QTabBar *tabBar() const { return tabs; }
    int tabCount() const;
    carpet::BookingTab *bookingTab() const { return booking; }
    carpet::OrdersTab *ordersTab() const { return activeOrders; }
    carpet::OrdersTab *databaseTab() const { return databaseOrders; }
    const SectionContext &context() const { return ctx; }

private:
    void setTabCount(int count);
    void updateHeader();
    carpet::CarpetTabContext tabContext() const;
    carpet::CarpetTab *makePeopleTab(carpet::PeopleTabKind kind);

    SectionContext ctx;
    QMetaObject::Connection outboxWatch;
    bool saving = false;

    QStackedLayout *pages = nullptr;
    EmptySyncState *placeholder = nullptr;
    QWidget *content = nullptr;
    QLabel *statusLine = nullptr;
    QLabel *queueLine = nullptr;
    QLabel *offlineChip = nullptr;
    QLabel *queueChip = nullptr;
    QTabBar *tabs = nullptr;
    QStackedWidget *tabViews = nullptr;
    carpet::BookingTab *booking = nullptr;
    carpet::OrdersTab *activeOrders = nullptr;
    carpet::OrdersTab *databaseOrders = nullptr;
    carpet::CarpetTab *counterparties = nullptr;
    QPointer<carpet::CarpetTab> salaries;
    carpet::CarpetTab *employees = nullptr;
};

} // namespace dorlemix

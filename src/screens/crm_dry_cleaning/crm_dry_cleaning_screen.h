#pragma once

#include "data/local/local_database.h"
#include "helpers/crm_push_refresh.h"
#include "screens/crm_dry_cleaning/dry_order_list.h"
#include "screens/section_screen.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QTabWidget;
class QFrame;
class QHBoxLayout;

namespace dorlemix {

class ClientRegistrationTab;
class DryOrderDialog;
class EmptySyncState;

// The dry-cleaning section: the order list with its counters, search and
// pickup filter, the client registration tab, and the order dialog. It is the
// one place that turns the operator's dry-cleaning actions into outbox
// operations of "crm_dry_cleaning"; each goes through the push-or-queue
// routine with this section's notices, which sit fixed at the foot of the
// window. Every build reads the orders, clients and products again from the
// local database; nothing of the snapshot is kept here.
class CrmDryCleaningScreen : public SectionView {
    Q_OBJECT
public:
    // From this many orders on, the list is filtered on a worker thread.
    static constexpr int WorkerFilterThreshold = 150;

    explicit CrmDryCleaningScreen(QWidget *parent = nullptr);
    ~CrmDryCleaningScreen() override;

    void refresh(const SectionContext &context) override;

    // The section's wording and timing of the push notices.
    static const CrmPushRefreshStyle &pushStyle();

    bool isSaving() const { return savingCount > 0; }
    bool isPrinting() const { return printing; }
    // saving or syncing or printing.
    bool isBusy() const;
    QString statusFilter() const { return status; }
    QString sourceFilter() const { return source; }
    // Bumped at every start of a filter; a result of an older one is dropped.
    quint64 filterGeneration() const { return generation; }
    DryOrderListModel *listModel() const { return model; }
    QListView *listView() const { return list; }
    ClientRegistrationTab *registrationTab() const { return registration; }
    QTabWidget *tabs() const { return tabWidget; }

    // --- the section's work, as its controls run it
    // Pushes or queues the operations; true when they were kept.
    QCoro::Task<bool> pushAndRefresh(QList<QJsonObject> operations);
    // One printable document of the orders, opened with the system's
    // application; a second request while one runs is dropped.
    QCoro::Task<void> printOrders(QList<QJsonObject> orders);
    // The registration tab's order: stored, its receipt printed, the orders shown.
    QCoro::Task<bool> submitNewOrder(QJsonObject payload);
    // The order to print for a just registered order: its own row, found by
    // the id the create operation gave it (or the server's id for it).
    QJsonObject orderForPrintFromPayload(const QJsonObject &payload, const QString &opId);
    // Opens the order dialog; the list is built again when it closes.
    QCoro::Task<void> openOrder(QJsonObject order);
    DryOrderDialog *openDialog() const;
    QString operatorName() const;

    // {"id", "module": "crm_dry_cleaning", "type", "payload"}.
    QJsonObject envelope(const QString &type, QJsonObject payload, const QString &opId = QString()) const;
    // The order's id as operations name it: the server's id when a push has
    // replaced the order's local id meanwhile, else the row's own value.
    QJsonValue orderIdOf(const QJsonObject &order) const;

private:
    void rebuild();
    // The banner with the number of operations waiting.
    void updateQueueBanner();
    void refilter();
    void showOrders(RowList all, QList<int> positions);
    void setStatusFilter(const QString &code);
    void notice(const QString &text, bool error, std::optional<std::chrono::milliseconds> duration = std::nullopt);
    RowList orders() const;
    RowList clients() const;
    RowList products() const;
    void handOverCatalogue();

    SectionContext ctx;
    QMetaObject::Connection outboxWatch;
    int savingCount = 0; // pushes under way
    bool printing = false;
    QString status;
    QString source;
    quint64 generation = 0;
    QPointer<DryOrderDialog> dialog;
    // What the registration tab was last given (the database's shared lists).
    RowList givenClients;
    RowList givenProducts;
    bool catalogueGiven = false;

    QStackedLayout *stack;
    EmptySyncState *placeholder;
    QWidget *content;
    QFrame *banner;
    QLabel *bannerIcon;
    QLabel *bannerText;
    QTabWidget *tabWidget;
    QHBoxLayout *chipRow;
    QList<QPushButton *> chips; // "Все", then the statuses in table order
    QLineEdit *search;
    QPushButton *pickupChip;
    QStackedWidget *listStack;
    QListView *list;
    QLabel *emptyLabel;
    DryOrderListModel *model;
    DryOrderCardDelegate *delegate;
    ClientRegistrationTab *registration;
};

} // namespace dorlemix

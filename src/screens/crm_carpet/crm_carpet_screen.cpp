/*
 * Hosts the carpet section: a placeholder until there is local data, then a header, a tab bar and
 * a stack of tab views. Values go down through refresh, which stores the shell's context, and
 * reload, which passes it on to the tabs. Changes come up through the tabs' callbacks: each calls
 * a method that wraps the payload into an operation and awaits pushAndRefresh, which sets `saving`
 * and reloads around the push. The bar and the stack are joined only by the currentChanged
 * handler, so the order of titles, tabs and views must agree.
 */
#include "screens/crm_carpet/crm_carpet_screen.h"

#include "core/json_values.h"
#include "data/local/local_database.h"
#include "screens/crm_carpet/booking_tab.h"
#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/counterparties_tab.h"
#include "screens/crm_carpet/employees_tab.h"
#include "screens/crm_carpet/orders_tab.h"
#include "screens/crm_carpet/salaries_tab.h"
#include "services/auth_service.h"
#include "utils/reference_list_utils.h"
#include "widgets/crm_theme.h"
#include "widgets/empty_sync_state.h"
#include "widgets/icons.h"
#include "widgets/notice_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <cmath>

// Stands outside the namespaces because Q_INIT_RESOURCE declares the resource's initialiser where
// it is used; inside `dorlemix` it would name a function that does not exist.
static void initCarpetIcons()
{
    Q_INIT_RESOURCE(carpet_icons);
}

namespace dorlemix {

namespace {

// One key for the local lists, the snapshot's "modules" object and the operations' envelopes.
const QString Module = QStringLiteral("crm_carpet");

QLabel *chip(const QString &name, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // The background is derived from the text colour, so one colour sets the whole chip.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 4px 10px;"
                                        " font-weight: 600; }")
                             .arg(color.name(), color.lighter(185).name()));
    return label;
}

} // namespace

CrmCarpetScreen::CrmCarpetScreen(QWidget *parent)
    : SectionView(parent)
{
    initCarpetIcons();
    setObjectName(QStringLiteral("crmCarpetScreen"));
    pages = new QStackedLayout(this);
    pages->setContentsMargins(0, 0, 0, 0);

    // The sync callback is empty here, as no context has come yet; every reload sets it anew.
    placeholder = new EmptySyncState(
        QStringLiteral("CRM: Ландерин"),
        QStringLiteral("Нажмите «Синхронизировать», чтобы загрузить заявки, сотрудников и справочники."),
        QStringLiteral("cleaning"), {}, false, this);
    placeholder->setObjectName(QStringLiteral("carpetPlaceholder"));
    pages->addWidget(placeholder);

    content = new QWidget(this);
    content->setObjectName(QStringLiteral("carpetContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(content);
    header->setObjectName(QStringLiteral("carpetHeader"));
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(24, 18, 24, 10);
    hl->setSpacing(14);
    auto *tile = new QLabel(header);
    tile->setFixedSize(48, 48);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("QLabel { background: #EEF2FF; border-radius: 12px; }"));
    tile->setPixmap(iconPixmap(QStringLiteral("cleaning"), theme::seed, 26, devicePixelRatioF()));
    hl->addWidget(tile);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = CrmTheme::label(QStringLiteral("CRM: Ландерин"), theme::headlinePx, 700, theme::textPrimary, header);
    title->setObjectName(QStringLiteral("carpetTitle"));
    texts->addWidget(title);
    statusLine = CrmTheme::label(QString(), 13, 400, theme::textSecondary, header);
    statusLine->setObjectName(QStringLiteral("carpetStatusLine"));
    texts->addWidget(statusLine);
    queueLine = CrmTheme::label(QString(), 13, 500, theme::orange, header);
    queueLine->setObjectName(QStringLiteral("carpetQueueLine"));
    texts->addWidget(queueLine);
    hl->addLayout(texts, 1);
    offlineChip = chip(QStringLiteral("carpetOfflineChip"), theme::red, header);
    offlineChip->setText(QStringLiteral("Оффлайн"));
    hl->addWidget(offlineChip, 0, Qt::AlignTop);
    queueChip = chip(QStringLiteral("carpetQueueChip"), theme::orange, header);
    hl->addWidget(queueChip, 0, Qt::AlignTop);
    column->addWidget(header);

    tabs = new QTabBar(content);
    tabs->setObjectName(QStringLiteral("carpetTabs"));
    tabs->setExpanding(false);
    tabs->setUsesScrollButtons(true);
    tabs->setDrawBase(false);
    tabs->setStyleSheet(QStringLiteral(
        "QTabBar::tab { padding: 8px 16px; color: #64748B; border: none; border-bottom: 2px solid transparent; }"
        "QTabBar::tab:selected { color: #4F46E5; font-weight: 600; border-bottom: 2px solid #4F46E5; }"));
    auto *tabRow = new QHBoxLayout();
    tabRow->setContentsMargins(16, 0, 16, 0);
    tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tabRow->addWidget(tabs);
    column->addLayout(tabRow);
    column->addWidget(CrmTheme::divider(content));

    tabViews = new QStackedWidget(content);
    tabViews->setObjectName(QStringLiteral("carpetTabViews"));
    column->addWidget(tabViews, 1);
    pages->addWidget(content);

    // The callbacks hold a guarded pointer, so a call after the screen is gone answers false, not
    // kept. Each coroutine lambda reads `self` only before its first co_await: captures live in
    // the lambda object, not in the coroutine's frame, and need not outlast the wait.
    QPointer<CrmCarpetScreen> self(this);
    booking = new carpet::BookingTab([self](QJsonObject payload) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto creating = self->createOrder(std::move(payload));
        const bool kept = co_await creating;
        co_return kept;
    });
    booking->setObjectName(QStringLiteral("bookingTab"));

    carpet::OrdersTabConfig active;
    active.title = QStringLiteral("Заявки");
    active.subtitle = QStringLiteral("Активные заказы · назначение экипажа и печать накладных");
    active.pickupMode = true;
    active.selectable = true;
    active.onAssignCrew = [self](QString orderId, QString driver, QString partner, QString updatedAt) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto assigning = self->assignCrew(orderId, driver, partner, updatedAt);
        const bool kept = co_await assigning;
        co_return kept;
    };
    active.onCancelOrder = [self](QString orderId, QString reason, QString updatedAt) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto cancelling = self->cancelOrder(orderId, reason, updatedAt);
        const bool kept = co_await cancelling;
        co_return kept;
    };
    active.onPickupOrder = [self](QJsonObject payload) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto picking = self->pickupOrder(std::move(payload));
        const bool kept = co_await picking;
        co_return kept;
    };
    activeOrders = new carpet::OrdersTab(active);
    activeOrders->setObjectName(QStringLiteral("activeOrdersTab"));

    carpet::OrdersTabConfig database;
    database.title = QStringLiteral("База данных");
    database.subtitle = QStringLiteral("Все заказы компании · нажмите на карточку для редактирования");
    database.databaseList = true;
    database.editable = true;
    database.showDetails = true;
    // The order database assigns no crews: its callback does nothing.
    database.onAssignCrew = [](QString, QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    // Both order lists cancel through the same callback. `active` was handed to its tab without a
    // move, so the callback is still there to copy.
    database.onCancelOrder = active.onCancelOrder;
    database.onEditOrder = [self](QJsonObject payload) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto editing = self->editOrder(std::move(payload));
        const bool kept = co_await editing;
        co_return kept;
    };
    databaseOrders = new carpet::OrdersTab(database);
    databaseOrders->setObjectName(QStringLiteral("databaseOrdersTab"));

    counterparties = makePeopleTab(carpet::PeopleTabKind::Counterparties);
    employees = makePeopleTab(carpet::PeopleTabKind::Employees);
    // The views enter the stack in the order of the tabs. Salaries is missing here: setTabCount
    // makes it on demand and inserts it at 4, which moves the employees view to 5.
    for (QWidget *view : {static_cast<QWidget *>(booking), static_cast<QWidget *>(activeOrders),
                          static_cast<QWidget *>(databaseOrders), static_cast<QWidget *>(counterparties),
                          static_cast<QWidget *>(employees)})
        tabViews->addWidget(view);

    // The titles stay empty until reload fills them. The tabs are added before the handler is
    // connected, so it does not run yet; the stack shows its first view, the booking form, by
    // itself.
    for (int i = 0; i < 5; ++i)
        tabs->addTab(QString());
    tabs->setCurrentIndex(0);
    // The first four positions are fixed, the rest depends on the count: with five tabs index 4 is
    // employees, with six it is salaries and 5 is employees. Qt reports -1 when the bar has no
    // current tab.
    connect(tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0)
            return;
        QWidget *views[] = {booking, activeOrders, databaseOrders, counterparties};
        if (index < 4)
            tabViews->setCurrentWidget(views[index]);
        else if (tabCount() == 6 && index == 4 && salaries)
            tabViews->setCurrentWidget(salaries);
        else
            tabViews->setCurrentWidget(employees);
    });
}

CrmCarpetScreen::~CrmCarpetScreen() = default;

// The tab is made without a parent; the caller puts it into `tabViews`, which then owns it. The
// callbacks guard the screen as those in the constructor do.
carpet::CarpetTab *CrmCarpetScreen::makePeopleTab(carpet::PeopleTabKind kind)
{
    QPointer<CrmCarpetScreen> self(this);
    carpet::CarpetHostActions actions;
    actions.saveStaff = [self](QJsonObject payload) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto saving = self->saveStaff(std::move(payload));
        const bool kept = co_await saving;
        co_return kept;
    };
    actions.saveSalaryEntry = [self](QJsonObject payload) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto saving = self->saveSalaryEntry(std::move(payload));
        const bool kept = co_await saving;
        co_return kept;
    };
    actions.deleteSalaryEntry = [self](QString id) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto deleting = self->deleteSalaryEntry(std::move(id));
        const bool kept = co_await deleting;
        co_return kept;
    };
    // Only reads and shows the local data again; unlike the three callbacks above it makes no
    // operation.
    actions.changed = [self] {
        if (self)
            self->reload();
    };
    switch (kind) {
    case carpet::PeopleTabKind::Counterparties: return new carpet::CounterpartiesTab();
    case carpet::PeopleTabKind::Salaries: return new carpet::SalariesTab(actions);
    case carpet::PeopleTabKind::Employees: return new carpet::EmployeesTab(actions);
    }
    return nullptr;
}

// --- data

std::optional<qint64> CrmCarpetScreen::databaseOrdersTotal(const QJsonValue &value)
{
    // Accepts whole numbers only: 120 gives 120, while 12.5, the text "120" and a missing value
    // give none.
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Up to about 9.007e15 (2 to the power of 53) a double holds every whole number exactly; the
    // bound stays just under that, so the cast below loses nothing.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

// Decides between the placeholder and the tabs. Without a sync snapshot the answer is no, even if
// lists hold rows; with one, the section's own snapshot is enough, and otherwise a single
// non-empty list is.
bool CrmCarpetScreen::hasCarpetData(AuthService &auth)
{
    LocalDatabase &db = auth.db();
    if (!db.getLastSyncSnapshot())
        return false;
    if (auth.hasCrmCarpetSnapshot())
        return true;
    if (!dedupeReferenceByName(db.getModuleList(Module, QStringLiteral("delivery_types"))).isEmpty())
        return true;
    for (const char *collection : {"orders", "database_orders", "staff", "counterparties"})
        if (!db.getModuleList(Module, QLatin1String(collection)).isEmpty())
            return true;
    return false;
}

// The number of titles also sets the number of tabs, five or six, and their order must match the
// views and the currentChanged handler.
QStringList CrmCarpetScreen::tabTitles(AuthService &auth)
{
    LocalDatabase &db = auth.db();
    const auto count = [&db](const char *collection) {
        return QString::number(db.getModuleList(Module, QLatin1String(collection)).size());
    };
    const qsizetype databaseRows = db.getModuleList(Module, QStringLiteral("database_orders")).size();
    std::optional<qint64> total;
    // A missing level on the way down gives an empty object, so an incomplete snapshot ends as no
    // total.
    if (const auto snapshot = db.getLastSyncSnapshot())
        total = databaseOrdersTotal(
            snapshot->value(QStringLiteral("modules")).toObject().value(Module).toObject().value(QStringLiteral("database_orders_total")));
    // With 200 rows here and a total of 350 the title shows (200/350). Without a total, or once
    // the rows reach it, only the row count is shown.
    QStringList titles{QStringLiteral("Запись"), QStringLiteral("Заявки (%1)").arg(count("orders")),
                       total && databaseRows < *total ? QStringLiteral("База данных (%1/%2)").arg(databaseRows).arg(*total)
                                                      : QStringLiteral("База данных (%1)").arg(databaseRows),
                       QStringLiteral("Контрагенты (%1)").arg(count("counterparties"))};
    if (auth.canCarpetSalaries())
        titles.append(QStringLiteral("Зарплаты (%1)").arg(auth.cachedCarpetSalaries().size()));
    titles.append(QStringLiteral("Сотрудники (%1)").arg(count("staff")));
    return titles;
}

// --- shell values and reloading

void CrmCarpetScreen::refresh(const SectionContext &context)
{
    // The header's queue count follows the outbox between refreshes too.
    if (context.auth && context.auth != ctx.auth) {
        // On the first refresh there is no connection yet and this does nothing.
        disconnect(outboxWatch);
        outboxWatch = connect(&context.auth->db().outboxNotifier(), &OutboxNotifier::changed, this, [this] {
            // Behind the placeholder nothing needs updating: the reload that brings the content
            // back also renews the header.
            if (pages->currentWidget() != content)
                return;
            updateHeader();
            // The booking form's offline banner counts the queue as well.
            if (!ctx.online && booking)
                booking->reload(tabContext());
        });
    }
    ctx = context;
    reload();
}

bool CrmCarpetScreen::showsPlaceholder() const
{
    return pages->currentWidget() == placeholder;
}

int CrmCarpetScreen::tabCount() const
{
    return tabs->count();
}

// The tabs get a copy of the flags, so a change of `saving` reaches them only with the next
// reload.
carpet::CarpetTabContext CrmCarpetScreen::tabContext() const
{
    return carpet::CarpetTabContext{ctx.auth, ctx.online, ctx.syncing, saving};
}

// Adds or removes the salaries tab, the only one that comes and goes; `count` is five or six, as
// tabTitles gives it.
void CrmCarpetScreen::setTabCount(int count)
{
    if (tabs->count() == count)
        return;
    // Keeps the position within the new range: from employees at 5 of six tabs, dropping salaries
    // gives min(5, 4) = 4, which is employees again.
    const int index = std::clamp(tabs->currentIndex(), 0, count - 1);
    // Inserting or removing a tab can move the current index and emit currentChanged halfway,
    // while the bar and the stack still disagree. The signals stay blocked until both are settled.
    QSignalBlocker block(tabs);
    if (count == 6) {
        if (!salaries) {
            salaries = makePeopleTab(carpet::PeopleTabKind::Salaries);
            tabViews->insertWidget(4, salaries);
        }
        // Position 4 is also the view's place in the stack, just before employees.
        tabs->insertTab(4, QString());
    } else {
        tabs->removeTab(4);
        if (salaries) {
            tabViews->removeWidget(salaries);
            // Deletion waits for the event loop, because the reload may have been started by this
            // tab's own `changed` callback, which still has to return.
            salaries->deleteLater();
        }
    }
    tabs->setCurrentIndex(index);
    block.unblock();
    // Sent by hand because the index can be the same as before while the view behind it has
    // changed; the handler then shows the right one.
    Q_EMIT tabs->currentChanged(tabs->currentIndex());
}

void CrmCarpetScreen::reload()
{
    AuthService *auth = ctx.auth;
    // The wrapper holds its own copy of the shell's callback. Without one the placeholder gets an
    // empty function, not a wrapper that would fail when called.
    placeholder->setOnSync(ctx.onSync ? std::function<void()>([sync = ctx.onSync] { sync(); }) : std::function<void()>());
    placeholder->setLoading(ctx.syncing);
    // Returns before the tabs are reloaded; hidden behind the placeholder, they keep what they
    // last showed.
    if (!auth || !hasCarpetData(*auth)) {
        pages->setCurrentWidget(placeholder);
        return;
    }
    pages->setCurrentWidget(content);

    const QStringList titles = tabTitles(*auth);
    // Must come before the titles are set, as each title needs its tab, and before the tabs'
    // reload, as it may create the salaries view.
    setTabCount(int(titles.size()));
    for (int i = 0; i < titles.size(); ++i)
        tabs->setTabText(i, titles.at(i));
    updateHeader();

    const carpet::CarpetTabContext tabCtx = tabContext();
    booking->reload(tabCtx);
    activeOrders->reload(tabCtx);
    databaseOrders->reload(tabCtx);
    counterparties->reload(tabCtx);
    if (salaries)
        salaries->reload(tabCtx);
    employees->reload(tabCtx);
}

void CrmCarpetScreen::updateHeader()
{
    // Without a service the count is 0, which hides both the queue line and the chip.
    const int pending = ctx.auth ? ctx.auth->outboxCount() : 0;
    statusLine->setText(ctx.online ? QStringLiteral("Онлайн") : QStringLiteral("Оффлайн · данные из кэша"));
    queueLine->setText(QStringLiteral("В очереди на отправку: %1").arg(pending));
    queueLine->setVisible(pending > 0);
    offlineChip->setVisible(!ctx.online);
    queueChip->setText(QStringLiteral("Очередь: %1").arg(pending));
    queueChip->setVisible(pending > 0);
}

// --- operations

QJsonObject CrmCarpetScreen::envelope(const QString &type, const QJsonObject &payload)
{
    return QJsonObject{{"id", ctx.auth ? ctx.auth->newOpId() : QString()},
                       {"module", Module},
                       {"type", type},
                       {"payload", payload}};
}

const CrmPushRefreshStyle &CrmCarpetScreen::pushStyle()
{
    // Built once, on first use, and kept until the program ends, so the reference stays valid
    // however long a push is awaited.
    static const CrmPushRefreshStyle style = [] {
        CrmPushRefreshStyle s;
        s.offlineText = [](int n) {
            return QStringLiteral("Сохранено оффлайн (%1 в очереди). Отправится при синхронизации.").arg(n);
        };
        s.pushFailedText = [](int n, bool) { return QStringLiteral("Нет связи. Сохранено локально (%1 в очереди).").arg(n); };
        s.networkText = [](int n) { return QStringLiteral("Нет связи. Сохранено локально (%1 в очереди).").arg(n); };
        s.savedText = QStringLiteral("Сохранено");
        s.offlineDuration = std::chrono::seconds(5);
        s.pushFailedDuration = std::chrono::seconds(5);
        s.networkDuration = std::chrono::seconds(5);
        s.floating = false;
        return s;
    }();
    return style;
}

// The one way out for all changes of the section. Its answer passes unchanged through the
// operation method and the callback to the tab that asked.
QCoro::Task<bool> CrmCarpetScreen::pushAndRefresh(QList<QJsonObject> operations)
{
    if (!ctx.auth)
        co_return false;
    // The steps capture nothing and get the screen as an argument, so they keep no pointer of
    // their own to a screen that may close during the push.
    CrmPushRefresh::ScreenSteps<CrmCarpetScreen> steps;
    steps.onStart = [](CrmCarpetScreen &screen) {
        // Set before the reload, since the reload copies the flag into the tabs' context; in the
        // other order the tabs would stay enabled during the push. onDone clears it in the same
        // order to enable them again.
        screen.saving = true;
        screen.reload();
    };
    steps.onDone = [](CrmCarpetScreen &screen) {
        screen.saving = false;
        screen.reload();
    };
    steps.onRefresh = [](CrmCarpetScreen &screen) { screen.reload(); };
    steps.showError = [](CrmCarpetScreen &screen, QString text) { carpet::carpetNotice(&screen, text, true); };
    steps.showNotice = [](CrmCarpetScreen &screen, CrmNotice notice) {
        // A notice without a duration of its own gets the default one.
        carpet::carpetNotice(&screen, notice.text, false, notice.duration.value_or(CrmPushRefresh::DefaultNoticeDuration));
    };
    auto running = CrmPushRefresh::runFor(*this, *ctx.auth, ctx.online, std::move(operations), std::move(steps),
                                          pushStyle());
    // The screen may be gone when the push ends, so no member is used after this line; the
    // operation methods below keep to the same rule.
    const bool kept = co_await running;
    co_return kept;
}

QCoro::Task<bool> CrmCarpetScreen::createOrder(QJsonObject payload)
{
    auto pushing = pushAndRefresh({envelope(QStringLiteral("create_order"), payload)});
    const bool kept = co_await pushing;
    co_return kept;
}

// The strings come by value, so the coroutine's frame owns them however long the push takes.
QCoro::Task<bool> CrmCarpetScreen::assignCrew(QString orderId, QString driverId, QString partnerId, QString updatedAt)
{
    const QJsonObject payload{{"order_id", orderId}, {"driver_staff_id", driverId}, {"partner_staff_id", partnerId},
                              {"updated_at", updatedAt}};
    auto pushing = pushAndRefresh({envelope(QStringLiteral("assign_crew"), payload)});
    const bool kept = co_await pushing;
    co_return kept;
}

QCoro::Task<bool> CrmCarpetScreen::cancelOrder(QString orderId, QString reason, QString updatedAt)
{
    const QJsonObject payload{{"order_id", orderId}, {"cancel_reason", reason}, {"updated_at", updatedAt}};
    auto pushing = pushAndRefresh({envelope(QStringLiteral("cancel_order"), payload)});
    const bool kept = co_await pushing;
    co_return kept;
}

QCoro::Task<bool> CrmCarpetScreen::pickupOrder(QJsonObject payload)
{
    auto pushing = pushAndRefresh({envelope(QStringLiteral("pickup_order"), payload)});
    const bool kept = co_await pushing;
    co_return kept;
}

QCoro::Task<bool> CrmCarpetScreen::editOrder(QJsonObject payload)
{
    // The operation's type is "db_edit_order", unlike the method's name; the payload goes on as
    // the tab built it.
    auto pushing = pushAndRefresh({envelope(QStringLiteral("db_edit_order"), payload)});
    const bool kept = co_await pushing;
    co_return kept;
}

QCoro::Task<bool> CrmCarpetScreen::saveStaff(QJsonObject payload)
{
    auto pushing = pushAndRefresh({envelope(QStringLiteral("staff_save"), payload)});
    const bool kept = co_await pushing;
    co_return kept;
}

QCoro::Task<bool> CrmCarpetScreen::saveSalaryEntry(QJsonObject payload)
{
    auto pushing = pushAndRefresh({envelope(QStringLiteral("salary_save_entry"), payload)});
    const bool kept = co_await pushing;
    co_return kept;
}

QCoro::Task<bool> CrmCarpetScreen::deleteSalaryEntry(QString entryId)
{
    // Two ids are in play: the one inside the payload names the salary entry, the envelope's own
    // names this operation.
    auto pushing = pushAndRefresh({envelope(QStringLiteral("salary_delete_entry"), QJsonObject{{"id", entryId}})});
    const bool kept = co_await pushing;
    co_return kept;
}

} // namespace dorlemix

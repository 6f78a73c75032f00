/*
 * Shows the dry-cleaning orders of the local database and turns the operator's actions on them
 * into outbox operations. A refresh stores the context and runs rebuild, which chooses between
 * placeholder and content, recounts the chips, hands the catalogue to the registration tab and
 * ends in refilter, where the visible rows are worked out inline or on a worker. Actions from the
 * order dialog and the registration tab go through envelope and pushAndRefresh, whose steps run
 * rebuild again. Coroutines that touch the screen after a suspension first check a QPointer to it,
 * since it may be gone by then.
 */
#include "screens/crm_dry_cleaning/crm_dry_cleaning_screen.h"

#include "core/errors.h"
#include "core/job_threads.h"
#include "core/json_values.h"
#include "core/timestamps.h"
#include "screens/crm_dry_cleaning/client_registration_tab.h"
#include "screens/crm_dry_cleaning/dry_order_dialog.h"
#include "services/auth_service.h"
#include "services/crm_dry_cleaning_print.h"
#include "services/print_document.h"
#include "widgets/crm_theme.h"
#include "widgets/document_opener.h"
#include "widgets/empty_sync_state.h"
#include "widgets/icons.h"
#include "widgets/in_window_dialog.h"
#include "widgets/notice_host.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>

namespace dorlemix {

namespace {

// Names this section's order list in the local database, the scope in which order ids are
// resolved, and the module field of outgoing operations; the three must agree.
constexpr auto Module = "crm_dry_cleaning";

// Copies row by row in list order, so the cost grows with the list; handOverCatalogue avoids
// calling it when nothing changed.
QJsonArray toArray(const RowList &rows)
{
    QJsonArray out;
    for (const QJsonObject &row : rows)
        out.append(row);
    return out;
}

// The same shared list of the database: nothing changed since it was handed over.
bool sameList(const RowList &a, const RowList &b)
{
    // Compares the buffer address, not the rows, so it takes constant time. Equal rows in two
    // separate buffers count as different, which costs one needless hand-over but never hides a
    // change.
    return a.size() == b.size() && a.constData() == b.constData();
}

// Used twice: the box around the counter chips passes it down to them, while the pickup chip sits
// outside that box and is given it directly.
const char *chipStyle = R"(
QPushButton {
    background: white; color: #0F172A; border: 1px solid #E2E8F0; border-radius: 16px;
    padding: 6px 14px; font-weight: 500; min-height: 18px;
}
QPushButton:hover { background: #F8FAFC; }
QPushButton:checked { background: #EEF2FF; color: #3730A3; border: 1px solid #4F46E5; }
)";

// The list of this section as the filter left it, computed on a worker; a
// result of an older filter than the newest one is dropped.
QCoro::Task<void> filterOnWorker(QPointer<CrmDryCleaningScreen> screen, quint64 generation, RowList orders,
                                 RowList clients, DryOrderFilter filter, std::function<void(QList<int>)> apply)
{
    try {
        // The lists are moved into the job, so the worker reads its own handles and never reaches
        // into the screen.
        auto work = JobThreads::workers().run([orders = std::move(orders), clients = std::move(clients), filter] {
            return matchDryCleaningOrders(orders, clients, filter);
        });
        QList<int> positions = co_await work;
        // Both checks come after the wait: the screen may have been destroyed meanwhile, or a
        // newer filter may have started. With generation 7 started here and 8 by the next
        // keystroke, result 7 is dropped even if it arrives last.
        if (screen && screen->filterGeneration() == generation)
            apply(std::move(positions));
    } catch (...) {
        // The list keeps what it showed; the next change filters again.
    }
}

// One operation of the order dialog for the order it was opened on. The
// order is named by the id it has now, which may be the server's.
QCoro::Task<bool> pushForOrder(QPointer<CrmDryCleaningScreen> screen, QString type, QJsonObject order,
                               QJsonObject payload)
{
    // One check is enough, because nothing suspends between here and the push, and the screen is
    // not touched after the wait.
    if (!screen)
        co_return false;
    // Inserted at the moment of the action rather than when the dialog opened, so a local id
    // replaced in between is already resolved. An order_id already in the payload is overwritten.
    payload.insert(QStringLiteral("order_id"), screen->orderIdOf(order));
    // These two types also carry the order's updated_at, taken from the row the dialog was opened
    // on. A status change thus goes out with status, order_id and updated_at, while a ready toggle
    // has no such stamp.
    if (type == QLatin1String("update_order_status") || type == QLatin1String("pay_order"))
        payload.insert(QStringLiteral("updated_at"), readString(order.value(QStringLiteral("updated_at"))));
    const QJsonObject op = screen->envelope(type, std::move(payload));
    auto pushing = screen->pushAndRefresh({op});
    const bool kept = co_await pushing;
    co_return kept;
}

} // namespace

// Builds the widgets once and without data; texts, counters and lists are filled by rebuild after
// the first refresh brings a context. Until then the placeholder is the current page.
CrmDryCleaningScreen::CrmDryCleaningScreen(QWidget *parent)
    : SectionView(parent)
{
    setObjectName(QStringLiteral("crmDryCleaningScreen"));
    QPointer<CrmDryCleaningScreen> self(this);
    stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    placeholder = new EmptySyncState(
        QStringLiteral("CRM: Химчистка"), QStringLiteral("Нажмите «Синхронизировать», чтобы загрузить заказы химчистки."),
        QStringLiteral("laundry"),
        [self] {
            if (self && self->ctx.onSync)
                self->ctx.onSync();
        },
        false, this);
    placeholder->setObjectName(QStringLiteral("dryPlaceholder"));
    stack->addWidget(placeholder);

    content = new QWidget(this);
    content->setObjectName(QStringLiteral("dryContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 12);
    column->setSpacing(12);

    banner = new QFrame(content);
    banner->setObjectName(QStringLiteral("dryQueueBanner"));
    auto *bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(12, 8, 12, 8);
    bannerRow->setSpacing(10);
    bannerIcon = new QLabel(banner);
    bannerRow->addWidget(bannerIcon);
    bannerText = CrmTheme::label(QString(), theme::bodyPx, 500, theme::textPrimary, banner);
    bannerText->setObjectName(QStringLiteral("dryQueueText"));
    bannerRow->addWidget(bannerText, 1);
    column->addWidget(banner);

    column->addWidget(CrmTheme::sectionHeader(QStringLiteral("CRM: Химчистка"),
                                              QStringLiteral("Заказы как на сайте · оффлайн и онлайн"), content));

    tabWidget = new QTabWidget(content);
    tabWidget->setObjectName(QStringLiteral("dryTabs"));
    // The line runs under the tabs as the pane's top edge; the selected tab's
    // underline is drawn over it.
    tabWidget->tabBar()->setDrawBase(false);
    tabWidget->setStyleSheet(QStringLiteral(
        "QTabWidget::pane { border: none; border-top: 1px solid #E2E8F0; }"
        "QTabBar::tab { background: transparent; color: #64748B; padding: 8px 18px; border: none;"
        " border-bottom: 2px solid transparent; font-weight: 600; }"
        "QTabBar::tab:selected { color: #4F46E5; border-bottom: 2px solid #4F46E5; }"
        "QTabBar::tab:hover { color: #0F172A; }"));
    column->addWidget(tabWidget, 1);

    // Orders tab.
    auto *ordersPage = new QWidget(tabWidget);
    ordersPage->setObjectName(QStringLiteral("dryOrdersPage"));
    auto *ordersColumn = new QVBoxLayout(ordersPage);
    ordersColumn->setContentsMargins(0, 12, 0, 0);
    ordersColumn->setSpacing(10);

    auto *chipScroll = new QScrollArea(ordersPage);
    chipScroll->setObjectName(QStringLiteral("dryKpiChips"));
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *chipBox = new QWidget(chipScroll);
    chipBox->setStyleSheet(QString::fromUtf8(chipStyle));
    chipRow = new QHBoxLayout(chipBox);
    chipRow->setContentsMargins(0, 2, 0, 6);
    chipRow->setSpacing(8);
    // Captures by reference, which holds because it is called only inside this constructor. The
    // click handler outlives it and therefore copies the code.
    const auto addChip = [&](const QString &objectName, const QString &code) {
        auto *chip = new QPushButton(chipBox);
        chip->setObjectName(objectName);
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        chip->setCursor(Qt::PointingHandCursor);
        chipRow->addWidget(chip);
        chips.append(chip);
        // Connected to clicked, which setChecked does not emit, so rebuild can set the check marks
        // without coming back here.
        connect(chip, &QPushButton::clicked, this, [self, code] {
            if (self)
                self->setStatusFilter(code);
        });
    };
    // The chip for all orders must come first and the statuses must follow in table order: rebuild
    // finds the chip of status i at index i + 1. Its empty code means no status filter.
    addChip(QStringLiteral("dryKpiAll"), QString());
    for (const auto &[code, label] : dryCleaningStatuses())
        addChip(QStringLiteral("dryKpi_") + code, code);
    chipRow->addStretch(1);
    chipScroll->setWidget(chipBox);
    // Measured after the chips are in the box, since the size hint depends on them.
    chipScroll->setFixedHeight(chipBox->sizeHint().height() + 12);
    ordersColumn->addWidget(chipScroll);

    auto *searchRow = new QHBoxLayout();
    searchRow->setSpacing(12);
    search = new QLineEdit();
    search->setObjectName(QStringLiteral("drySearch"));
    search->setClearButtonEnabled(true);
    searchRow->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Поиск"), search,
                                                   QStringLiteral("Имя, телефон, карта, Х05...")),
                         1);
    pickupChip = new QPushButton(QStringLiteral("С ландерина"), ordersPage);
    pickupChip->setObjectName(QStringLiteral("dryPickupFilter"));
    pickupChip->setCheckable(true);
    pickupChip->setAutoDefault(false);
    pickupChip->setStyleSheet(QString::fromUtf8(chipStyle));
    searchRow->addWidget(pickupChip, 0, Qt::AlignBottom);
    ordersColumn->addLayout(searchRow);
    // A keystroke changes the list only: the counters and the rest follow
    // the orders, which it leaves as they are.
    connect(search, &QLineEdit::textChanged, this, [self] {
        if (self)
            self->refilter();
    });
    // Enter filters again although the text is the same, which also gives a second try after a
    // worker run that failed and left the old list standing.
    connect(search, &QLineEdit::returnPressed, this, [self] {
        if (self)
            self->refilter();
    });
    // Listens to toggled, which a setChecked from code emits as well; rebuild blocks the chip's
    // signals for that reason.
    connect(pickupChip, &QPushButton::toggled, this, [self](bool on) {
        if (!self)
            return;
        self->source = on ? QStringLiteral("carpet_pickup") : QString();
        self->rebuild();
    });

    listStack = new QStackedWidget(ordersPage);
    model = new DryOrderListModel(this);
    delegate = new DryOrderCardDelegate(this);
    list = new QListView(listStack);
    list->setObjectName(QStringLiteral("dryOrderList"));
    list->setModel(model);
    list->setItemDelegate(delegate);
    // The view then takes one card's size for all of them, which keeps long lists cheap to lay out
    // but requires the delegate to give every card the same size.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, the view gets mouse moves only while a button is held, and hovering over a
    // card would go unnoticed.
    list->setMouseTracking(true);
    list->setFrameShape(QFrame::NoFrame);
    listStack->addWidget(list);
    emptyLabel = CrmTheme::label(QStringLiteral("Нет заказов"), theme::bodyPx, 400, theme::textSecondary, listStack);
    emptyLabel->setObjectName(QStringLiteral("dryOrdersEmpty"));
    emptyLabel->setAlignment(Qt::AlignCenter);
    listStack->addWidget(emptyLabel);
    ordersColumn->addWidget(listStack, 1);
    // The row number comes from the delegate and is checked against the model as it stands now,
    // because the list may have shrunk. The returned task is not kept: the coroutine runs on by
    // itself and reports its own failures.
    connect(delegate, &DryOrderCardDelegate::openRequested, this, [self](int row) {
        if (self && row < self->model->rowCount())
            self->openOrder(self->model->card(row).order);
    });
    connect(delegate, &DryOrderCardDelegate::printRequested, this, [self](int row) {
        if (self && row < self->model->rowCount())
            self->printOrders({self->model->card(row).order});
    });
    tabWidget->addTab(ordersPage, QStringLiteral("Заказы (0)"));

    // Registration tab.
    registration = new ClientRegistrationTab(QJsonArray(), QJsonArray(), std::nullopt,
                                             [self](QJsonObject payload) -> QCoro::Task<bool> {
                                                 // With the section gone the tab still needs a task
                                                 // to await, so it gets one that yields false. The
                                                 // inner lambda captures nothing, so its coroutine
                                                 // does not depend on the temporary closure.
                                                 if (!self)
                                                     return []() -> QCoro::Task<bool> { co_return false; }();
                                                 return self->submitNewOrder(std::move(payload));
                                             },
                                             tabWidget);
    tabWidget->addTab(registration, QStringLiteral("Запись клиента"));

    stack->addWidget(content);
    stack->setCurrentWidget(placeholder);
}

CrmDryCleaningScreen::~CrmDryCleaningScreen()
{
    // The dialog belongs to this section: it goes with it.
    if (dialog)
        dialog->deleteLater();
}

// The style is built on the first call and then shared by all instances, so its texts must not
// depend on a particular screen. The number given to each text is the one shown as the queue
// length.
const CrmPushRefreshStyle &CrmDryCleaningScreen::pushStyle()
{
    static const CrmPushRefreshStyle style = [] {
        CrmPushRefreshStyle s;
        s.offlineText = [](int n) { return QStringLiteral("Сохранено оффлайн (%1 в очереди).").arg(n); };
        s.pushFailedText = [](int n, bool) {
            return QStringLiteral("Нет связи. Сохранено локально (%1 в очереди).").arg(n);
        };
        s.networkText = [](int n) { return QStringLiteral("Нет связи. Сохранено локально (%1 в очереди).").arg(n); };
        s.savedText = QStringLiteral("Сохранено");
        s.offlineDuration = std::chrono::seconds(5);
        s.floating = false;
        return s;
    }();
    return style;
}

DryOrderDialog *CrmDryCleaningScreen::openDialog() const
{
    return dialog.data();
}

bool CrmDryCleaningScreen::isBusy() const
{
    // Pushes are counted rather than flagged, since two may overlap: when the first ends, the
    // count goes from 2 to 1 and the section is still busy.
    return savingCount > 0 || ctx.syncing || printing;
}

RowList CrmDryCleaningScreen::orders() const
{
    // Without a signed-in context the list is empty, so callers need no check of their own.
    return ctx.auth ? ctx.auth->db().getModuleList(QString::fromLatin1(Module), QStringLiteral("orders")) : RowList();
}

RowList CrmDryCleaningScreen::clients() const
{
    // Clients and products come from the shared "core" module, not from this section's own.
    return ctx.auth ? ctx.auth->db().getModuleList(QStringLiteral("core"), QStringLiteral("clients")) : RowList();
}

RowList CrmDryCleaningScreen::products() const
{
    return ctx.auth ? ctx.auth->db().getModuleList(QStringLiteral("core"), QStringLiteral("products")) : RowList();
}

void CrmDryCleaningScreen::refresh(const SectionContext &context)
{
    // The queue banner follows the outbox between refreshes too.
    if (context.auth && context.auth != ctx.auth) {
        disconnect(outboxWatch);
        // Passing this as the context object ends the connection with the screen, so a plain
        // capture is enough here.
        outboxWatch = connect(&context.auth->db().outboxNotifier(), &OutboxNotifier::changed, this, [this] {
            if (stack->currentWidget() == content)
                updateQueueBanner();
        });
    }
    ctx = context;
    rebuild();
}

void CrmDryCleaningScreen::updateQueueBanner()
{
    const int pending = ctx.auth ? int(ctx.auth->db().getPendingSyncOps().size()) : 0;
    // Hidden only when online with nothing waiting. Online with 3 operations it is orange and
    // shows 3; offline it is red and stays visible even with 0.
    banner->setVisible(!ctx.online || pending > 0);
    if (ctx.online) {
        banner->setStyleSheet(QStringLiteral("QFrame#dryQueueBanner { background: #FFF7ED; border: 1px solid #FED7AA;"
                                             " border-radius: 10px; }"));
        // Drawn for the screen's pixel ratio, so that the 20-pixel icon stays sharp on scaled
        // displays.
        bannerIcon->setPixmap(iconPixmap(QStringLiteral("cloud_upload"), theme::orange, 20, devicePixelRatioF()));
        bannerText->setText(QStringLiteral("В очереди: %1 · нажмите «Синхронизация»").arg(pending));
    } else {
        banner->setStyleSheet(QStringLiteral("QFrame#dryQueueBanner { background: #FEF2F2; border: 1px solid #FECACA;"
                                             " border-radius: 10px; }"));
        bannerIcon->setPixmap(iconPixmap(QStringLiteral("cloud_off"), theme::red, 20, devicePixelRatioF()));
        bannerText->setText(QStringLiteral("Оффлайн · данные из кэша, изменения в очереди (%1)").arg(pending));
    }
}

void CrmDryCleaningScreen::rebuild()
{
    // Set before the early returns, so the placeholder shows a running sync even when there is no
    // auth yet.
    placeholder->setLoading(ctx.syncing);
    if (!ctx.auth)
        return;
    LocalDatabase &db = ctx.auth->db();
    const RowList all = orders();
    // The placeholder stays until a first sync has left a snapshot. After that, a missing
    // dry-cleaning snapshot hides the content only while there are no orders: a single order made
    // offline is enough to show the list.
    if (!db.getLastSyncSnapshot() || (!ctx.auth->hasCrmDryCleaningSnapshot() && all.isEmpty())) {
        stack->setCurrentWidget(placeholder);
        return;
    }
    stack->setCurrentWidget(content);

    updateQueueBanner();

    tabWidget->setTabText(0, QStringLiteral("Заказы (%1)").arg(all.size()));
    // Counted over all orders, not the filtered ones, so the numbers on the chips do not move when
    // a filter is chosen.
    const QHash<QString, int> kpi = dryCleaningKpi(all);
    chips.at(0)->setText(QStringLiteral("Все (%1)").arg(all.size()));
    // A click on the active chip makes Qt uncheck it; setting the state from the filter here puts
    // the mark back, so exactly the chosen filter looks pressed.
    chips.at(0)->setChecked(status.isEmpty());
    const auto &statuses = dryCleaningStatuses();
    for (int i = 0; i < statuses.size(); ++i) {
        QPushButton *chip = chips.at(i + 1);
        // A status with no orders is absent or zero in the counters; value() yields 0 in both
        // cases.
        chip->setText(QStringLiteral("%1 (%2)").arg(statuses.at(i).second).arg(kpi.value(statuses.at(i).first)));
        chip->setChecked(status == statuses.at(i).first);
    }
    {
        // Unblocked, a change of the check state would emit toggled, whose handler runs rebuild
        // again from inside this one.
        const QSignalBlocker quiet(pickupChip);
        pickupChip->setChecked(source == QLatin1String("carpet_pickup"));
    }

    registration->setBusy(isBusy());
    handOverCatalogue();
    model->setPrinting(printing);
    // Last, so the cards are shown after the model knows whether a print is running.
    refilter();
}

void CrmDryCleaningScreen::handOverCatalogue()
{
    // Needs ctx.auth to be set, which rebuild has checked before calling. A single push runs
    // rebuild at its start and again at its end, so unchanged lists are recognised and not
    // converted again each time.
    const RowList nowClients = clients();
    const RowList nowProducts = products();
    // The flag forces the first hand-over: two empty lists could otherwise pass for unchanged and
    // the tab would never receive its bonus settings.
    if (catalogueGiven && sameList(nowClients, givenClients) && sameList(nowProducts, givenProducts))
        return;
    catalogueGiven = true;
    // Keeping these handles also keeps their buffers alive, so a new list cannot turn up at the
    // same address and be taken for the old one.
    givenClients = nowClients;
    givenProducts = nowProducts;
    registration->setClients(toArray(nowClients));
    registration->setProducts(toArray(nowProducts));
    registration->setBonusSettings(ctx.auth->bonusSettings());
}

void CrmDryCleaningScreen::refilter()
{
    // Raised on the inline path too, so that a slower worker result from an earlier filter cannot
    // overwrite the list shown here.
    const quint64 gen = ++generation;
    const DryOrderFilter filter{status, source, search->text()};
    RowList all = orders();
    // With 149 orders the match runs right here; with 150 it goes to a worker and the old list
    // stays visible until the result is in.
    if (all.size() < WorkerFilterThreshold) {
        QList<int> positions = matchDryCleaningOrders(all, clients(), filter);
        showOrders(std::move(all), std::move(positions));
        return;
    }
    QPointer<CrmDryCleaningScreen> self(this);
    // Positions are indexes into the list they were computed from. The closure holds that same
    // list, so they still fit if the database has newer orders by the time the result arrives.
    std::function<void(QList<int>)> apply = [self, all](QList<int> positions) {
        if (self)
            self->showOrders(all, std::move(positions));
    };
    // The closure above took its copy of the orders before they are moved away here; the two steps
    // must keep this order.
    filterOnWorker(self, gen, std::move(all), clients(), filter, std::move(apply));
}

void CrmDryCleaningScreen::showOrders(RowList all, QList<int> positions)
{
    // The rows and their positions go in together, and the page is chosen afterwards because
    // rowCount reflects the new filter only from then on.
    model->setOrders(std::move(all), std::move(positions));
    listStack->setCurrentWidget(model->rowCount() > 0 ? static_cast<QWidget *>(list) : emptyLabel);
}

void CrmDryCleaningScreen::setStatusFilter(const QString &code)
{
    // A full rebuild rather than refilter, because the check marks of the chips follow the status
    // as well.
    status = code;
    rebuild();
}

void CrmDryCleaningScreen::notice(const QString &text, bool error, std::optional<std::chrono::milliseconds> duration)
{
    NoticeHost::post(this, text, error ? NoticeTone::Red : NoticeTone::Default,
                     duration.value_or(Notice::DefaultDuration), false);
}

QString CrmDryCleaningScreen::operatorName() const
{
    // Ends in an empty string at each gap: no auth, no profile, or a profile without a user
    // object, for which toObject gives an empty one.
    if (!ctx.auth)
        return QString();
    const std::optional<QJsonObject> profile = ctx.auth->bootstrap();
    if (!profile)
        return QString();
    return readString(profile->value(QStringLiteral("user")).toObject().value(QStringLiteral("name")));
}

QJsonObject CrmDryCleaningScreen::envelope(const QString &type, QJsonObject payload, const QString &opId) const
{
    // Without an opId the id comes from ctx.auth, which must then be set. submitNewOrder passes
    // its own, since it needs the id again to find the stored order.
    return QJsonObject{
        {QStringLiteral("id"), opId.isEmpty() ? ctx.auth->newOpId() : opId},
        {QStringLiteral("module"), QString::fromLatin1(Module)},
        {QStringLiteral("type"), type},
        {QStringLiteral("payload"), payload},
    };
}

QJsonValue CrmDryCleaningScreen::orderIdOf(const QJsonObject &order) const
{
    const QJsonValue raw = order.value(QStringLiteral("id"));
    if (!ctx.auth)
        return raw;
    // A dialog opened on an order made offline still holds its "local:" id
    // after a push gave the row the server's id: operations name the row
    // that exists now.
    const QString own = readString(raw);
    const QString current = ctx.auth->db().resolveOrderId(QString::fromLatin1(Module), own);
    // An unchanged id goes back as the row's own JSON value, which preserves its type; only a
    // replaced id is returned as a string.
    return current == own ? raw : QJsonValue(current);
}

// --- push

QCoro::Task<bool> CrmDryCleaningScreen::pushAndRefresh(QList<QJsonObject> operations)
{
    if (!ctx.auth)
        co_return false;
    // The steps capture nothing and work on the screen reference they are handed. Start and end
    // each rebuild, so the registration tab's busy state follows the count.
    CrmPushRefresh::ScreenSteps<CrmDryCleaningScreen> steps;
    steps.onStart = [](CrmDryCleaningScreen &screen) {
        ++screen.savingCount;
        screen.rebuild();
    };
    steps.onDone = [](CrmDryCleaningScreen &screen) {
        // Floored at zero, so an end without a matching start could not leave a negative count
        // that would cancel out the next push.
        screen.savingCount = std::max(0, screen.savingCount - 1);
        screen.rebuild();
    };
    steps.onRefresh = [](CrmDryCleaningScreen &screen) { screen.rebuild(); };
    steps.showError = [](CrmDryCleaningScreen &screen, QString text) { screen.notice(text, true); };
    steps.showNotice = [](CrmDryCleaningScreen &screen, CrmNotice n) { screen.notice(n.text, false, n.duration); };
    auto running = CrmPushRefresh::runFor(*this, *ctx.auth, ctx.online, std::move(operations), std::move(steps),
                                          pushStyle());
    // The result tells whether the operations were kept, which includes being queued offline, and
    // not whether the server has them.
    const bool kept = co_await running;
    co_return kept;
}

QCoro::Task<bool> CrmDryCleaningScreen::submitNewOrder(QJsonObject payload)
{
    if (!ctx.auth)
        co_return false;
    QPointer<CrmDryCleaningScreen> self(this);
    // Created ahead of the push because the new row is stored under "local:" plus this id, and
    // that is how it is found for the receipt.
    const QString opId = ctx.auth->newOpId();
    const QJsonObject op = envelope(QStringLiteral("create_order"), payload, opId);
    auto pushing = pushAndRefresh({op});
    const bool kept = co_await pushing;
    // An order that was not kept prints nothing and leaves the operator on the registration tab.
    // If it was kept but the section has gone, the answer is still true.
    if (!kept || !self)
        co_return kept;
    const QJsonObject order = self->orderForPrintFromPayload(payload, opId);
    auto printingTask = self->printOrders({order});
    // A failed print is reported inside printOrders and does not turn the stored order into a
    // failure; the orders tab is shown either way.
    co_await printingTask;
    if (self)
        self->tabWidget->setCurrentIndex(0);
    co_return kept;
}

QJsonObject CrmDryCleaningScreen::orderForPrintFromPayload(const QJsonObject &payload, const QString &opId)
{
    // The new order's own row: under the id its creation gave it, or under
    // the server's id once a push has replaced that one. Never another order
    // that merely looks the same.
    const QString localId = QStringLiteral("local:") + opId;
    // For opId "a1" the local id is "local:a1". If a push has replaced it with "57", the row with
    // id "57" matches; before that, the row with "local:a1" does.
    const QString serverId = ctx.auth ? ctx.auth->db().resolveOrderId(QString::fromLatin1(Module), localId) : localId;
    for (const QJsonObject &row : orders()) {
        const QString id = readString(row.value(QStringLiteral("id")));
        if (id == localId || id == serverId)
            return row;
    }
    // With no such row, the document is made from the payload itself, completed with the present
    // time, the operator's name, a number placeholder and the status "new" where none was given.
    QJsonObject order = payload;
    order.insert(QStringLiteral("created_at"),
                 ctx.auth ? localTimestampNow(ctx.auth->clock()) : localTimestampNow(Clock::system()));
    order.insert(QStringLiteral("created_by_user_name"), operatorName());
    order.insert(QStringLiteral("display_no"), QStringLiteral("Х—"));
    // This local hides the member of the same name, which holds the list's filter and has no part
    // here.
    const QString status = readString(payload.value(QStringLiteral("status")));
    order.insert(QStringLiteral("status"), status.isEmpty() ? QStringLiteral("new") : status);
    return order;
}

// --- print

QCoro::Task<void> CrmDryCleaningScreen::printOrders(QList<QJsonObject> orders)
{
    if (orders.isEmpty() || printing || !ctx.auth)
        co_return;
    QPointer<CrmDryCleaningScreen> self(this);
    // Set before the first suspension, so a second request arriving during the print meets the
    // check above and returns at once.
    printing = true;
    rebuild();
    try {
        const QString company = ctx.auth->companyDisplayName();
        // Thrown rather than returned, so that it takes the common path: the catch shows the
        // notice and the flag is cleared below.
        if (company.isEmpty())
            throw PlainException(QStringLiteral("Не удалось определить название компании"));
        const QString operatorText = operatorName();
        const QJsonArray documents = toArray(orders);
        // Holds copies of all it needs and no reference to the screen, so building the document
        // does not depend on the section still being there.
        std::function<QString(const Clock &)> build = [documents, company, operatorText](const Clock &clock) {
            return CrmDryCleaningPrint::buildInvoicesHtml(documents, company, operatorText, PrintSettings::builtIn(),
                                                         clock);
        };
        // A section gone by the time the file is written opens nothing.
        std::function<DocumentOpener *()> opener = [self]() -> DocumentOpener * {
            return self ? &documentOpener() : nullptr;
        };
        auto work = PrintDocument::print(PrintDocument::dryCleaningPrefix, ctx.auth->clock().now(), std::move(build),
                                         std::move(opener));
        co_await work;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self)
            self->notice(QStringLiteral("Ошибка печати: ") + errorText(failure), true);
    }
    // Reached after success and failure alike; skipping it would leave the flag set and block
    // every later print.
    if (self) {
        self->printing = false;
        self->rebuild();
    }
}

// --- order dialog

QCoro::Task<void> CrmDryCleaningScreen::openOrder(QJsonObject order)
{
    // One dialog at a time: a second click on a card is ignored while the pointer still refers to
    // a live dialog.
    if (!ctx.auth || dialog)
        co_return;
    QPointer<CrmDryCleaningScreen> self(this);

    DryOrderDialog::Config config;
    config.order = order;
    // The state at the moment of opening; this value does not follow later changes.
    config.busy = isBusy();
    config.clients = toArray(clients());
    config.products = toArray(products());
    config.bonusSettings = ctx.auth->bonusSettings();
    config.onPrint = [self, order] {
        if (!self)
            return;
        // The row as it stands now (it may have been saved from the dialog).
        const QJsonValue id = self->orderIdOf(order);
        // Falls back to the order as opened when no row carries its present id.
        QJsonObject current = order;
        for (const QJsonObject &row : self->orders())
            if (readString(row.value(QStringLiteral("id"))) == readString(id))
                current = row;
        self->printOrders({current});
    };
    // These callbacks hold the order as it was when the dialog opened; pushForOrder looks up its
    // valid id at each call, so they keep working after the order has received the server's id.
    config.onStatusChange = [self, order](QString code) {
        return pushForOrder(self, QStringLiteral("update_order_status"), order,
                            QJsonObject{{QStringLiteral("status"), code}});
    };
    config.onSave = [self, order](QJsonObject savePayload) {
        return pushForOrder(self, QStringLiteral("update_order"), order, std::move(savePayload));
    };
    config.onToggleReady = [self, order](QString lineId, bool ready) {
        return pushForOrder(self, QStringLiteral("toggle_item_ready"), order,
                            QJsonObject{{QStringLiteral("item_id"), lineId}, {QStringLiteral("is_ready"), ready}});
    };
    config.onPay = [self, order](QJsonObject payment) {
        return pushForOrder(self, QStringLiteral("pay_order"), order, std::move(payment));
    };

    // A guarded pointer, because the dialog can be destroyed during the wait, for instance along
    // with this section.
    QPointer<DryOrderDialog> opened;
    try {
        opened = new DryOrderDialog(this, std::move(config));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        notice(QStringLiteral("Ошибка: ") + errorText(failure), true);
        // Leaves before the member is set, so a dialog that could not be built does not stop the
        // next one from opening.
        co_return;
    }
    // Set before the wait, as this is what the check at the top relies on. It clears itself once
    // the dialog is deleted.
    dialog = opened;
    opened->open();
    DialogFinished finished(opened.data());
    co_await finished;
    if (opened)
        opened->deleteLater();
    // Brings the list and counters up to date with whatever was saved from the dialog.
    if (self)
        self->rebuild();
}

} // namespace dorlemix

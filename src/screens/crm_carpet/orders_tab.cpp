/*
 * Keeps the order rows of one list, filters them and shows them page by page as cards, with a crew
 * panel and a selection row where the configuration asks for them. Data runs from rows through
 * filtered to the first visible ones, which showList hands to the model; the first load skips the
 * filter. The delegate reads the tab's flags through a pointer, so a change to them needs a
 * repaint. A filter run may finish after a newer one has begun, so a generation counter decides
 * whose result counts.
 */
#include "screens/crm_carpet/orders_tab.h"

#include "core/json_worker.h"
#include "data/local/local_database.h"
#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/staff_rules.h"
#include "services/auth_service.h"
#include "utils/carpet_order_filter.h"
#include "utils/phone_format.h"
#include "utils/reference_list_utils.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/phone_mask.h"
#include "widgets/list_states.h"
#include "widgets/progress_spinner.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace dorlemix::carpet {

namespace {

// The select-all box shows only ticked or clear; a click asks the tab,
// which decides what the box shows next.
class SelectAllBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // QAbstractButton calls this on a click before it emits clicked. Doing nothing leaves the old
    // state in place, which the click handler in buildFilterCard relies on.
    void nextCheckState() override {}
};

QLineEdit *makeField(const QString &name, QWidget *parent)
{
    auto *field = textField(name, QString(), parent);
    field->setClearButtonEnabled(true);
    return field;
}

} // namespace

OrdersTab::OrdersTab(OrdersTabConfig config, QWidget *parent)
    : CarpetTab(parent)
    , cfg(std::move(config))
{
    flags.pickupMode = cfg.pickupMode;
    flags.selectable = cfg.selectable;
    flags.editable = cfg.editable;
    flags.showDetails = cfg.showDetails;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 0);
    layout->setSpacing(14);
    layout->addWidget(CrmTheme::sectionHeader(cfg.title, cfg.subtitle, this));
    // The crew widgets are built only in pickup mode, so code that uses them must check
    // cfg.pickupMode first, as reload does.
    if (cfg.pickupMode)
        layout->addWidget(buildCrewPanel());
    layout->addWidget(buildFilterCard());

    listArea = new QStackedWidget(this);
    shimmer = new ListShimmerPlaceholder(6, listArea);
    shimmer->setObjectName(QStringLiteral("ordersShimmer"));
    // The first page added to a QStackedWidget becomes the current one, so the placeholder shows
    // until showList picks a page.
    listArea->addWidget(shimmer);
    emptyLabel = CrmTheme::label(QStringLiteral("Нет записей"), theme::bodyPx, 400, theme::textSecondary, listArea);
    emptyLabel->setObjectName(QStringLiteral("ordersEmpty"));
    emptyLabel->setAlignment(Qt::AlignCenter);
    listArea->addWidget(emptyLabel);

    list = new QListView(listArea);
    list->setObjectName(QStringLiteral("ordersList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setResizeMode(QListView::Adjust);
    list->setUniformItemSizes(false);
    list->setMouseTracking(true);
    list->viewport()->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    model = new OrderCardsModel(list);
    delegate = new OrderCardDelegate(&flags, list);
    list->setModel(model);
    list->setItemDelegate(delegate);
    listArea->addWidget(list);
    layout->addWidget(listArea, 1);

    connect(delegate, &OrderCardDelegate::actionTriggered, this, &OrdersTab::onCardAction);
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onListScroll(); });

    filterTimer = new QTimer(this);
    // scheduleFilter restarts this timer on each text change, so typing runs the filter only after
    // a pause of FilterDelayMs.
    filterTimer->setSingleShot(true);
    filterTimer->setInterval(FilterDelayMs);
    connect(filterTimer, &QTimer::timeout, this, [this] { recomputeFilter(); });

    // The spinner row turns only while it is there.
    spinnerTimer = new QTimer(this);
    // At 14 degrees every 40 ms a full turn takes about 26 ticks, just over a second. Only the
    // spinner's own row is repainted; its index equals cardCount, since the cards take 0 to
    // cardCount - 1.
    spinnerTimer->setInterval(40);
    connect(spinnerTimer, &QTimer::timeout, this, [this] {
        static qreal angle = 0;
        angle = std::fmod(angle + 14, 360);
        delegate->setSpinnerAngle(angle);
        if (model->hasSpinnerRow())
            list->viewport()->update(list->visualRect(model->index(model->cardCount())));
    });
}

OrdersTab::~OrdersTab()
{
    // A filter still running on a worker finds the generation moved on.
    ++filterGeneration;
}

LocalDatabase *OrdersTab::database() const
{
    return ctx.auth ? &ctx.auth->db() : nullptr;
}

QList<QJsonObject> OrdersTab::roles() const
{
    LocalDatabase *db = database();
    return db ? db->getModuleList(QStringLiteral("crm_carpet"), QStringLiteral("roles")) : QList<QJsonObject>();
}

QList<QJsonObject> OrdersTab::driverOptions() const
{
    return drivers(staff, roles());
}

QList<QJsonObject> OrdersTab::partnerOptions() const
{
    return activeStaff(staff);
}

QString OrdersTab::resolvedOrderId(const QJsonObject &order) const
{
    const QString id = textValue(order.value(QStringLiteral("id")));
    LocalDatabase *db = database();
    // A card or dialog made before a push gave the order its server id still
    // names the local one.
    return db ? db->resolveOrderId(QStringLiteral("crm_carpet"), id) : id;
}

QWidget *OrdersTab::buildCrewPanel()
{
    auto *card = CrmTheme::cardDecoration(theme::surface, this);
    card->setObjectName(QStringLiteral("crewPanel"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);
    auto *caption = CrmTheme::label(QStringLiteral("Экипаж для приёмки заявок"), theme::bodyPx, 700,
                                    theme::textPrimary, card);
    caption->setObjectName(QStringLiteral("crewPanelCaption"));
    layout->addWidget(caption);
    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    driverChoice = new ValueChoice(card);
    driverChoice->setObjectName(QStringLiteral("crewDriverChoice"));
    partnerChoice = new ValueChoice(card);
    partnerChoice->setObjectName(QStringLiteral("crewPartnerChoice"));
    row->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Водитель"), driverChoice), 1);
    row->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Напарник"), partnerChoice), 1);
    crewSaveButton = new QPushButton(QStringLiteral("Сохранить"), card);
    crewSaveButton->setObjectName(QStringLiteral("crewSaveButton"));
    crewSaveButton->setMinimumHeight(38);
    row->addWidget(crewSaveButton, 0, Qt::AlignBottom);
    layout->addLayout(row);

    connect(driverChoice, &ValueChoice::valueChosen, this, [this](const QString &v) {
        sessionDriver = v;
        updateCrewPanel();
    });
    connect(partnerChoice, &ValueChoice::valueChosen, this, [this](const QString &v) {
        sessionPartner = v;
        updateCrewPanel();
    });
    connect(crewSaveButton, &QPushButton::clicked, this, [this] { saveSessionCrew(); });
    return card;
}

QWidget *OrdersTab::buildFilterCard()
{
    auto *card = CrmTheme::cardDecoration(theme::surface, this);
    card->setObjectName(QStringLiteral("filterCard"));
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);

    numberField = makeField(QStringLiteral("orderNumberFilter"), card);
    typeChoice = new ValueChoice(card);
    typeChoice->setObjectName(QStringLiteral("deliveryTypeFilter"));
    streetField = makeField(QStringLiteral("streetFilter"), card);
    phoneField = makeField(QStringLiteral("phoneFilter"), card);
    installRuPhoneMask(phoneField);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("№ заказа"), numberField, QStringLiteral("Поиск по номеру")), 0, 0);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Тип доставки"), typeChoice), 0, 1);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Улица"), streetField), 1, 0);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Телефон"), phoneField, QStringLiteral("7 XXX XXX XX XX")), 1, 1);

    for (QLineEdit *field : {numberField, streetField, phoneField})
        connect(field, &QLineEdit::textChanged, this, [this] { scheduleFilter(); });
    // A picked type is complete at once, so it filters without the typing delay. The entry "Все"
    // carries an empty id.
    connect(typeChoice, &ValueChoice::valueChosen, this, [this](const QString &value) {
        deliveryTypeId = value;
        typeChoice->setValue(deliveryTypeId);
        scheduleFilter(true);
    });

    if (cfg.selectable) {
        auto *row = new QHBoxLayout();
        row->setSpacing(8);
        selectAllBox = new SelectAllBox(card);
        selectAllBox->setObjectName(QStringLiteral("selectAllBox"));
        selectAllBox->setTristate(true);
        selectAllLabel = CrmTheme::label(QString(), theme::bodyPx, 500, theme::textPrimary, card);
        selectAllLabel->setObjectName(QStringLiteral("selectAllLabel"));
        printButton = new BusyButton(QString(), card);
        printButton->setObjectName(QStringLiteral("printButton"));
        printButton->setProperty("variant", QStringLiteral("outlined"));
        printButton->setSpinnerColor(theme::seed);
        printButton->setIdle(QStringLiteral("Печать накладных"), themedIcon(QStringLiteral("print"), theme::seed));
        row->addWidget(selectAllBox);
        row->addWidget(selectAllLabel);
        row->addStretch(1);
        row->addWidget(printButton);
        grid->addLayout(row, 2, 0, 1, 2);
        connect(selectAllBox, &QCheckBox::clicked, this, [this] {
            // checkState still holds what was shown before the click: a ticked box clears the
            // selection, a clear one selects the filtered orders. The tick itself is then set by
            // updateSelectAll.
            const bool ticked = selectAllBox->checkState() == Qt::Checked;
            toggleAll(ticked ? std::nullopt : std::optional<bool>(true));
        });
        connect(printButton, &QPushButton::clicked, this, [this] { printSelected(); });
    }
    return card;
}

void OrdersTab::reload(const CarpetTabContext &context)
{
    // Taken before the flag is overwritten, so that the end of this function can emit busyChanged
    // only when saving has begun or ended.
    const bool wasBusy = flags.busy;
    ctx = context;
    flags.busy = ctx.saving;
    LocalDatabase *db = database();
    QList<QJsonObject> nextRows;
    if (ctx.auth)
        nextRows = cfg.databaseList ? ctx.auth->cachedCarpetDatabaseOrders()
                                    : db->getModuleList(QStringLiteral("crm_carpet"), QStringLiteral("orders"));
    staff = db ? db->getModuleList(QStringLiteral("crm_carpet"), QStringLiteral("staff")) : QList<QJsonObject>();
    deliveryTypes = dedupeReferenceByName(
        db ? db->getModuleList(QStringLiteral("crm_carpet"), QStringLiteral("delivery_types")) : QList<QJsonObject>());

    QList<ValueChoice::Entry> types{{QString(), QStringLiteral("Все")}};
    for (const QJsonObject &t : std::as_const(deliveryTypes)) {
        const QJsonValue name = t.value(QStringLiteral("name"));
        types.append({textValue(t.value(QStringLiteral("id"))),
                      (name.isNull() || name.isUndefined()) ? QStringLiteral("—") : textValue(name)});
    }
    typeChoice->setEntries(types, deliveryTypeId);

    // The first load shows all rows without a filter run, so filterApplied is not emitted. The
    // operator's crew is read only here; later reloads leave sessionDriver and sessionPartner
    // alone, which keeps a choice not yet saved.
    if (!started) {
        started = true;
        if (ctx.auth) {
            const QJsonObject crew = ctx.auth->carpetOperatorCrew();
            sessionDriver = textValue(crew.value(QStringLiteral("driver")));
            sessionPartner = textValue(crew.value(QStringLiteral("partner")));
        }
        rows = nextRows;
        filtered = rows;
        visible = std::min<int>(PageSize, int(rows.size()));
        showList();
    } else {
        // The list objects stay the same until the snapshot is replaced: a
        // new one means new rows, which are filtered again at once.
        const bool changed = !rows.isSharedWith(nextRows) && !(rows.isEmpty() && nextRows.isEmpty());
        // The comparison needs the old rows and recomputeFilter reads the new ones, so the
        // assignment stands between them. A separate list with equal contents counts as changed,
        // is filtered again and returns the view to the top. With nothing changed, a repaint is
        // enough to show a new busy state.
        rows = nextRows;
        if (changed)
            scheduleFilter(true);
        else
            model->touchAll();
    }
    if (cfg.pickupMode)
        updateCrewPanel();
    updateSelectAll();
    if (wasBusy != flags.busy)
        Q_EMIT busyChanged(flags.busy);
}

void OrdersTab::updateCrewPanel()
{
    const QList<QJsonObject> r = roles();
    driverChoice->setEntries(staffEntries(drivers(staff, r), r), sessionDriver);
    partnerChoice->setEntries(staffEntries(activeStaff(staff), r), sessionPartner);
    crewSaveButton->setEnabled(!flags.busy);
}

void OrdersTab::updateSelectAll()
{
    // showList calls this in every mode, but the box, label and print button are built only for a
    // selectable list.
    if (!cfg.selectable)
        return;
    // The delegate looks ids up in this copy while painting, so code that changes selection must
    // call this function for the ticks to follow.
    flags.selected = QSet<QString>(selection.begin(), selection.end());
    const bool ticked = !filtered.isEmpty() && selection.size() == filtered.size();
    selectAllBox->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    selectAllLabel->setText(QStringLiteral("Выбрать все (%1/%2)").arg(selection.size()).arg(filtered.size()));
    printButton->setBusy(printing);
    printButton->setIdleEnabled(!selection.isEmpty());
    model->touchAll();
}

void OrdersTab::scheduleFilter(bool immediate)
{
    // A pending delayed run is dropped first; otherwise choosing a type right after typing would
    // filter twice.
    filterTimer->stop();
    if (immediate)
        recomputeFilter();
    else
        filterTimer->start();
}

// Callers drop the returned task. QCoro starts it at once, so a short list is already filtered and
// shown when the call returns.
QCoro::Task<void> OrdersTab::recomputeFilter()
{
    QPointer<OrdersTab> self(this);
    // Runs may overlap (a worker still busy when a type is chosen): only the
    // newest run's result is taken.
    const quint64 generation = ++filterGeneration;
    FilterCarpetOrdersArgs args;
    args.orders = rows;
    args.query = numberField->text();
    args.street = streetField->text();
    args.phoneLast10 = PhoneFormat::last10(phoneField->text());
    args.deliveryTypeId = deliveryTypeId;
    // Short lists are filtered on the spot, without showing the placeholder. The generation has
    // already been raised, so this path also outdates a worker still running.
    if (args.orders.size() < CarpetFilterIsolateThreshold) {
        applyFilterResult(filterCarpetOrders(args));
        co_return;
    }
    filtering = true;
    showList();
    QList<QJsonObject> result;
    bool ok = true;
    try {
        auto running = filterCarpetOrdersAsync(std::move(args));
        result = co_await running;
    } catch (...) {
        ok = false;
    }
    // The tab may be gone after the wait, so self is tested before anything is read through it. If
    // run 4 returns after run 5 has begun, 4 != 5 drops its result; filtering is left alone
    // because the newer run clears it.
    if (!self || generation != self->filterGeneration)
        co_return;
    if (!ok) {
        // The filter is pure; should its worker fail, the rows stay as they were.
        self->filtering = false;
        self->showList();
        co_return;
    }
    self->applyFilterResult(std::move(result));
}

void OrdersTab::applyFilterResult(QList<QJsonObject> result)
{
    filtered = std::move(result);
    // A new result starts at its first page. filtering must be false before showList, which would
    // otherwise keep the placeholder up, and the scroll bar moves once the new cards are in the
    // model.
    visible = std::min<int>(PageSize, int(filtered.size()));
    filtering = false;
    showList();
    list->verticalScrollBar()->setValue(0);
    Q_EMIT filterApplied();
}

void OrdersTab::showList()
{
    if (filtering) {
        listArea->setCurrentWidget(shimmer);
        spinnerTimer->stop();
    } else if (filtered.isEmpty()) {
        listArea->setCurrentWidget(emptyLabel);
        model->setRows({}, false);
        spinnerTimer->stop();
    } else {
        // If visible is 30 and 75 rows passed the filter, the model gets the first 30 and a
        // spinner row; with 20 rows it gets all 20 and no spinner.
        const int shown = std::min<int>(visible, int(filtered.size()));
        const bool more = shown < filtered.size();
        model->setRows(filtered.mid(0, shown), more);
        listArea->setCurrentWidget(list);
        if (more)
            spinnerTimer->start();
        else
            spinnerTimer->stop();
    }
    updateSelectAll();
}

void OrdersTab::onListScroll()
{
    if (filtering || listArea->currentWidget() != list)
        return;
    QScrollBar *bar = list->verticalScrollBar();
    // Paging starts before the end is reached: with a maximum of 4000 and a PagingReachPx of 600
    // it would start at 3400. Once visible equals the filtered size, no more pages are added.
    if (bar->value() >= bar->maximum() - PagingReachPx && visible < filtered.size()) {
        // showList resets the model, which can move the scroll bar, so the position is remembered
        // and put back to keep the reader's place.
        const int keep = bar->value();
        visible = std::min<int>(visible + PageSize, int(filtered.size()));
        showList();
        bar->setValue(keep);
    }
}

void OrdersTab::toggleAll(std::optional<bool> value)
{
    // Clearing comes first, so true replaces earlier picks, and both false and an absent value
    // just clear. The ids come from all filtered rows, including pages not shown yet; empty and
    // repeated ids are skipped.
    selection.clear();
    if (value == true)
        for (const QJsonObject &row : std::as_const(filtered)) {
            const QString id = textValue(row.value(QStringLiteral("id")));
            if (!id.isEmpty() && !selection.contains(id))
                selection.append(id);
        }
    updateSelectAll();
}

void OrdersTab::toggleSelected(const QString &id)
{
    if (selection.contains(id))
        selection.removeAll(id);
    else
        selection.append(id);
    updateSelectAll();
}

QRect OrdersTab::cardActionRect(int row, CardAction action) const
{
    // The spinner row is refused too, since its number equals cardCount. A row for which the view
    // has no rectangle gives an empty result; otherwise the result is in viewport coordinates.
    if (row < 0 || row >= model->cardCount())
        return {};
    const QRect item = list->visualRect(model->index(row));
    if (item.isEmpty())
        return {};
    return delegate->actionRect(item, model->row(row), action);
}

void OrdersTab::onCardAction(int row, CardAction action)
{
    // This is a copy, so a model reset while a dialog is open does not change the order in hand. A
    // row number out of range gives an empty object.
    const QJsonObject order = model->row(row);
    const QString status = textValue(order.value(QStringLiteral("status")));
    switch (action) {
    case CardAction::Toggle:
        toggleSelected(textValue(order.value(QStringLiteral("id"))));
        break;
    case CardAction::Crew: showAssignDialog(order); break;
    case CardAction::Cancel: showCancelDialog(order); break;
    case CardAction::Details: showDetailsSheet(order); break;
    case CardAction::Tap:
        // Pickup goes before editing: in pickup mode an unfinished order opens the pickup dialog,
        // while a "measured" one opens the edit sheet if the list is editable. Where neither
        // applies, a tap does nothing.
        if (cfg.pickupMode && !CardContent::isFinished(status))
            showPickupDialog(order);
        else if (cfg.editable)
            showEditOrderSheet(order);
        break;
    case CardAction::None: break;
    }
}

} // namespace dorlemix::carpet

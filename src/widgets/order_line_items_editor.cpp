/*
 * Edits the lines of an order as a table and offers catalogue products under the name field.
 * `items` holds the lines and `rows` their widgets, paired by index; syncRows() must follow a
 * change in the number of items before refresh() runs. Typing is copied into the items as it
 * happens, and the apply methods tidy a number once its field is finished with. Changes then go
 * through notify(), which calls the owner back from the event loop, and refresh(), which redraws
 * marks and the total. A blank last line waits for the next position and is left out of what the
 * owner receives.
 */
#include "widgets/order_line_items_editor.h"

#include "core/json_values.h"
#include "models/dry_cleaning_order_calc.h"
#include "services/client_bonus_helper.h"
#include "utils/display_format.h"
#include "services/crm_dry_cleaning_print.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/payment_choice_tile.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace dorlemix {

namespace {

constexpr int NameStretch = 5;
constexpr int NumberStretch = 2;
constexpr int RemoveColumnWidth = 36;
constexpr int MaxSuggestions = 8;
constexpr int SuggestionMinWidth = 220;
constexpr int SuggestionMaxHeight = 180;
constexpr int SuggestionRowHeight = 34;
constexpr int ProductRole = Qt::UserRole + 1;
constexpr int PriceRole = Qt::UserRole + 2;

// A number still to be written (".", ","), not a typo.
bool loneSeparator(const QString &text)
{
    const QString t = text.trimmed();
    return t == QLatin1String(".") || t == QLatin1String(",");
}

// Text that is neither empty nor a number: refused where it stands.
bool refusedNumberText(const QString &text);

bool blankText(const QString &text)
{
    QString s = text.trimmed();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    return s.isEmpty();
}

bool refusedNumberText(const QString &text)
{
    // Empty text and a lone separator are not refused, so a field is not marked red while the user
    // has just typed the "," of ",5". Callers must therefore still expect readTypedNumber() to
    // give nothing for a text that passes here.
    return !blankText(text) && !loneSeparator(text) && !readTypedNumber(text);
}

QString productName(const QJsonObject &product)
{
    return readString(product.value(QStringLiteral("name")));
}

// The cells of the header and of every row share these proportions; their
// own size hints are ignored so the columns line up exactly.
void addCell(QHBoxLayout *row, QWidget *cell, int stretch)
{
    QSizePolicy policy = cell->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    cell->setSizePolicy(policy);
    cell->setMinimumWidth(0);
    row->addWidget(cell, stretch);
}

// Name on the left, price on the right.
class SuggestionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view paints its items with one painter, so the font and pen set here are put back at
        // the end.
        painter->save();
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(option.rect, theme::seedPale);
        const QRect r = option.rect.adjusted(12, 0, -12, 0);
        const QString price = index.data(PriceRole).toString();
        QFont f = CrmTheme::font(theme::bodyPx);
        painter->setFont(f);
        int priceWidth = 0;
        if (!price.isEmpty()) {
            // The price is measured first and the name is cut to what is left. In a row 300 wide
            // the inner width is 276; a price of 60 takes 72 with its gap, leaving 204 for the
            // name.
            priceWidth = painter->fontMetrics().horizontalAdvance(price) + 12;
            painter->setPen(theme::textSecondary);
            painter->drawText(r, Qt::AlignRight | Qt::AlignVCenter, price);
        }
        painter->setPen(theme::textPrimary);
        const QString name = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                               r.width() - priceWidth);
        painter->drawText(r.adjusted(0, 0, -priceWidth, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The fixed height must match the one showSuggestions() multiplies by the number of
        // matches to size the panel.
        return {QStyledItemDelegate::sizeHint(option, index).width(), SuggestionRowHeight};
    }
};

// Calls back when a watched widget moves or changes size; never takes the
// event.
class AnchorWatch : public QObject {
public:
    AnchorWatch(std::function<void()> moved, QObject *parent) : QObject(parent), moved(std::move(moved)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            moved();
        return false;
    }

private:
    std::function<void()> moved;
};

} // namespace

// The raised list of products under a name field. It lives on the window,
// above everything, and never takes the keyboard focus: the name field keeps
// it while the user picks with the pointer or the arrow keys.
class OrderLineSuggestions : public QFrame {
public:
    explicit OrderLineSuggestions(QWidget *window)
        : QFrame(window)
        , list(new QListWidget(this))
    {
        setObjectName(QStringLiteral("lineSuggestions"));
        setFocusPolicy(Qt::NoFocus);
        setStyleSheet(QStringLiteral("OrderLineSuggestions, QFrame#lineSuggestions { background: white;"
                                     " border: 1px solid #E2E8F0; border-radius: 10px; }"));
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(15, 23, 42, 40));
        setGraphicsEffect(shadow);
        list->setObjectName(QStringLiteral("lineSuggestionList"));
        list->setFocusPolicy(Qt::NoFocus);
        list->setFrameShape(QFrame::NoFrame);
        list->setMouseTracking(true);
        list->setItemDelegate(new SuggestionDelegate(list));
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(list);
        hide();
    }

    QListWidget *list;
};

// The widgets of one line. The struct owns none of them: `divider` and `container` are children of
// the editor, the fields and the remove button live under `container`, and `ready` belongs to
// `name`. disposeRow() deletes the two top ones and the rest go with them, later than the struct
// itself.
struct OrderLineItemsEditor::Row {
    QWidget *container = nullptr;
    QFrame *divider = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *qty = nullptr;
    QLineEdit *discount = nullptr;
    QLineEdit *price = nullptr;
    QAction *ready = nullptr;
    QToolButton *remove = nullptr;
    // The numbers the line held when its fields last read in full. While a
    // field holds a typo the line counts with these, never with the part of
    // the typo that happens to read ("1.500,50" is not 1.5).
    double keptQty = 1;
    double keptDiscount = 0;
    double keptPrice = 0;
};

// The presence of a key decides, not its value: with a sell_price of 0 and a price of 50 the
// result is 0. Callers take 0 as no price known.
double orderLineProductPrice(const QJsonObject &product)
{
    if (product.contains(QStringLiteral("sell_price")))
        return readDouble(product.value(QStringLiteral("sell_price")), 0);
    if (product.contains(QStringLiteral("price")))
        return readDouble(product.value(QStringLiteral("price")), 0);
    return 0;
}

QString OrderLineItemsEditor::fmtNum(double value, int decimals)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Whole numbers lose their decimals, so 3 is "3". The limit keeps the value well inside the
    // range of qint64, where the cast is defined.
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value));
    const double scale = std::pow(10.0, decimals);
    // Halves go up: 12.25 with one decimal is floor(122.5 + 0.5) / 10 = 12.3. The whole-number
    // test came earlier, so 2.96 is written "3.0" and not "3".
    const double rounded = std::floor(value * scale + 0.5) / scale;
    return QString::number(rounded, 'f', decimals);
}

QString OrderLineItemsEditor::quantityText(double quantity)
{
    return CrmDryCleaningPrint::fmtQty(quantity);
}

QString OrderLineItemsEditor::discountText(double percent)
{
    if (percent == 0)
        return QStringLiteral("0");
    return fmtNum(percent, 1);
}

QString OrderLineItemsEditor::priceText(double price)
{
    // Written so that NaN fails the test too. A price of 0 shows as an empty field, and
    // applyPrice() reads an empty field back as 0.
    if (!(price > 0))
        return QString();
    // Kopecks stay: 99.50 is not 100, and what the field shows is what
    // the line keeps.
    return fmtNum(roundMoney(price), 2);
}

// Two lists are the same when id, name, quantity, price and discount agree line by line. Other
// members, such as isReady or the product binding, do not count as a difference.
bool OrderLineItemsEditor::sameLines(const QList<DryCleaningLineItem> &a, const QList<DryCleaningLineItem> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const DryCleaningLineItem &x = a.at(i);
        const DryCleaningLineItem &y = b.at(i);
        if (x.id != y.id || x.itemName != y.itemName || x.quantity != y.quantity || x.price != y.price ||
            x.lineDiscountPercent != y.lineDiscountPercent)
            return false;
    }
    return true;
}

OrderLineItemsEditor::OrderLineItemsEditor(Config config, QWidget *parent)
    : QWidget(parent)
    , products(std::move(config.products))
    , settings(config.bonusSettings.value_or(QJsonObject()))
    , initial(config.initialLines)
    , enabled(config.enabled)
    , pickupOrder(config.pickupOrder)
    , onChanged(std::move(config.onChanged))
    , onToggleReady(std::move(config.onToggleReady))
    , rowsLayout(new QVBoxLayout())
    , addButton(new QPushButton(paymentIcon(QStringLiteral("add"), theme::seed), QStringLiteral("Добавить позицию"), this))
    , totalLabel(CrmTheme::label(QString(), theme::bodyPx + 1, 700, theme::seed, this))
{
    setObjectName(QStringLiteral("orderLineItemsEditor"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    auto *title = CrmTheme::label(QStringLiteral("Товары и услуги"), theme::bodyPx + 2, 700, theme::textPrimary, this);
    title->setObjectName(QStringLiteral("orderLinesTitle"));
    outer->addWidget(title);

    auto *table = new QFrame(this);
    table->setObjectName(QStringLiteral("orderLinesTable"));
    table->setStyleSheet(QStringLiteral("QFrame#orderLinesTable { border: 1px solid #E2E8F0; border-radius: 12px;"
                                        " background: white; }"));
    auto *tableLayout = new QVBoxLayout(table);
    tableLayout->setContentsMargins(10, 6, 10, 6);
    tableLayout->setSpacing(0);
    auto *header = new QWidget(table);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 6, 0, 6);
    headerRow->setSpacing(8);
    const std::pair<const char *, int> columns[] = {
        {"Наименование", NameStretch}, {"Кол-во", NumberStretch}, {"Скидка %", NumberStretch}, {"Цена", NumberStretch}};
    for (const auto &[text, stretch] : columns) {
        auto *label = CrmTheme::label(QString::fromUtf8(text), theme::smallPx, 600, theme::textSecondary, header);
        addCell(headerRow, label, stretch);
    }
    auto *spacer = new QWidget(header);
    spacer->setFixedWidth(RemoveColumnWidth);
    headerRow->addWidget(spacer);
    tableLayout->addWidget(header);
    rowsLayout->setSpacing(0);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->addLayout(rowsLayout);
    outer->addWidget(table);

    addButton->setObjectName(QStringLiteral("orderLinesAdd"));
    addButton->setProperty("variant", QStringLiteral("text"));
    // Inside a dialog an auto-default button would be pressed by Enter when it has the focus.
    addButton->setAutoDefault(false);
    auto *addRow = new QHBoxLayout();
    addRow->addWidget(addButton);
    addRow->addStretch(1);
    outer->addLayout(addRow);
    totalLabel->setObjectName(QStringLiteral("orderLinesTotal"));
    refusedLabel = CrmTheme::label(notANumberText(), theme::smallPx, 500, theme::red, this);
    refusedLabel->setObjectName(QStringLiteral("orderLinesNumberError"));
    refusedLabel->hide();
    outer->addWidget(refusedLabel, 0, Qt::AlignRight);
    outer->addWidget(totalLabel, 0, Qt::AlignRight);

    connect(addButton, &QPushButton::clicked, this, [this] {
        // The blank last row is the new position: it is only made sure of.
        ensureTrailingEmptyLine();
        syncRows();
        refresh();
    });

    // The labels must exist by now, since refresh() writes to them. Matching runs with `false`
    // here, so that the owner is not called about an editor that is still being constructed.
    start(initial);
    matchAllProducts(false);
    refresh();

    // After the first frame: match again (telling the owner when a line was
    // matched) and tell the owner what the editor starts with.
    QPointer<OrderLineItemsEditor> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->matchAllProducts(true);
        self->notify();
    });
}

OrderLineItemsEditor::~OrderLineItemsEditor()
{
    // Children go after this body: no field may call back into a half-gone
    // editor when the focus leaves it.
    for (const auto &row : rows)
        for (QObject *o : std::initializer_list<QObject *>{row->name, row->qty, row->discount, row->price})
            if (o)
                o->disconnect(this);
    onChanged = nullptr;
    // This comes before the watcher is deleted, because it takes that watcher off the widgets it
    // was installed on.
    hideSuggestions();
    delete anchorWatch;
    anchorWatch = nullptr;
    // The panel is a child of the window, not of the editor, so it would stay behind if it were
    // not deleted here.
    delete suggestions.data();
}

void OrderLineItemsEditor::start(QList<DryCleaningLineItem> lines)
{
    // The old rows must go first. syncRows() compares counts alone and would leave a surviving row
    // with the text of the line it was made for.
    disposeAllRows();
    items = std::move(lines);
    if (items.isEmpty())
        items.append(DryCleaningLineItem());
    ensureTrailingEmptyLine();
    syncRows();
}

void OrderLineItemsEditor::setInitialLines(QList<DryCleaningLineItem> lines)
{
    // The comparison is with the list handed in last time, not with what is on screen. An owner
    // that passes the same lines again therefore does not wipe out what the user has typed since.
    const bool same = sameLines(initial, lines);
    initial = std::move(lines);
    if (same)
        return;
    start(initial);
    matchAllProducts(true);
    refresh();
}

void OrderLineItemsEditor::setProducts(QJsonArray list)
{
    if (list == products)
        return;
    products = std::move(list);
    // An open panel lists products of the old catalogue, so it is closed rather than left to offer
    // them.
    hideSuggestions();
    matchAllProducts(true);
}

void OrderLineItemsEditor::setBonusSettings(std::optional<QJsonObject> value)
{
    settings = value.value_or(QJsonObject());
    refresh();
}

void OrderLineItemsEditor::setEditingEnabled(bool on)
{
    enabled = on;
    if (!on)
        hideSuggestions();
    refresh();
}

void OrderLineItemsEditor::setPickupOrder(bool pickup)
{
    pickupOrder = pickup;
    refresh();
}

void OrderLineItemsEditor::setOnToggleReady(ToggleReadyCallback callback)
{
    onToggleReady = std::move(callback);
    refresh();
}

// Signal handlers keep a Row pointer and look its position up when they run, because removing a
// row shifts the ones below it. Pointers are compared without being followed, so a row that has
// left the table simply gives -1.
int OrderLineItemsEditor::indexOf(const Row *row) const
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].get() == row)
            return int(i);
    return -1;
}

void OrderLineItemsEditor::makeRow(const DryCleaningLineItem &line)
{
    auto row = std::make_unique<Row>();
    // The handlers below capture this pointer. It stays valid when `rows` grows, since the vector
    // moves the unique_ptrs and not the Row objects.
    Row *r = row.get();
    r->divider = CrmTheme::divider(this);
    r->container = new QWidget(this);
    auto *h = new QHBoxLayout(r->container);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(8);

    // The texts are given to the constructors, before any signal is connected, so filling a new
    // row is not taken for typing.
    r->name = new QLineEdit(line.itemName, r->container);
    r->name->setPlaceholderText(QStringLiteral("Товар / услуга"));
    r->qty = new QLineEdit(quantityText(line.quantity), r->container);
    r->discount = new QLineEdit(discountText(line.lineDiscountPercent), r->container);
    r->price = new QLineEdit(priceText(line.price), r->container);
    r->keptQty = line.quantity;
    r->keptDiscount = line.lineDiscountPercent;
    r->keptPrice = line.price;
    for (QLineEdit *field : {r->qty, r->discount, r->price})
        installDecimalTextFilter(field);
    r->ready = new QAction(r->name);
    r->name->addAction(r->ready, QLineEdit::TrailingPosition);
    r->remove = new QToolButton(r->container);
    r->remove->setIcon(paymentIcon(QStringLiteral("delete"), theme::iconGrey));
    r->remove->setIconSize(QSize(20, 20));
    r->remove->setAutoRaise(true);
    r->remove->setToolTip(QStringLiteral("Удалить"));
    r->remove->setCursor(Qt::PointingHandCursor);

    addCell(h, r->name, NameStretch);
    addCell(h, r->qty, NumberStretch);
    addCell(h, r->discount, NumberStretch);
    addCell(h, r->price, NumberStretch);
    auto *removeCell = new QWidget(r->container);
    removeCell->setFixedWidth(RemoveColumnWidth);
    auto *removeLayout = new QHBoxLayout(removeCell);
    removeLayout->setContentsMargins(0, 0, 0, 0);
    removeLayout->addWidget(r->remove, 0, Qt::AlignCenter);
    h->addWidget(removeCell);

    rowsLayout->addWidget(r->divider);
    rowsLayout->addWidget(r->container);

    connect(r->name, &QLineEdit::textChanged, this, [this, r](const QString &text) { onNameChanged(r, text); });
    // textEdited comes from the user's typing, not from setText(), so a name written by the
    // program does not open the panel.
    connect(r->name, &QLineEdit::textEdited, this, [this, r] { showSuggestions(r); });
    r->name->installEventFilter(this);
    for (QLineEdit *field : {r->qty, r->discount, r->price})
        connect(field, &QLineEdit::textChanged, this, [this, r] { onNumericFieldChanged(r); });
    // The field is tidied when editing finishes, on Enter or when the focus leaves. Doing it on
    // each key would rewrite the text under the user's caret.
    connect(r->qty, &QLineEdit::editingFinished, this, [this, r] { applyQty(indexOf(r), r->qty->text()); });
    connect(r->discount, &QLineEdit::editingFinished, this,
            [this, r] { applyDiscount(indexOf(r), r->discount->text()); });
    connect(r->price, &QLineEdit::editingFinished, this, [this, r] { applyPrice(indexOf(r), r->price->text()); });
    // Enter moves on to the next number of the row.
    connect(r->qty, &QLineEdit::returnPressed, this, [r] { r->discount->setFocus(Qt::TabFocusReason); });
    connect(r->discount, &QLineEdit::returnPressed, this, [r] { r->price->setFocus(Qt::TabFocusReason); });
    connect(r->remove, &QToolButton::clicked, this, [this, r] { removeRow(r); });
    connect(r->ready, &QAction::triggered, this, [this, r] { toggleReady(r); });

    // A row is added at the end, so it pairs with the item that has no widgets yet.
    rows.push_back(std::move(row));
}

void OrderLineItemsEditor::disposeRow(std::unique_ptr<Row> row)
{
    // The panel must not keep a pointer to a Row that is freed when this method returns.
    if (suggestionsRow == row.get())
        hideSuggestions();
    // The widgets outlive the Row until the event loop deletes them, and hiding a focused field
    // makes it finish editing. Its handlers would then use a freed Row, so they are cut off before
    // anything is hidden.
    for (QObject *o : std::initializer_list<QObject *>{row->name, row->qty, row->discount, row->price, row->remove,
                                                       row->ready})
        o->disconnect(this);
    row->name->removeEventFilter(this);
    rowsLayout->removeWidget(row->divider);
    rowsLayout->removeWidget(row->container);
    row->divider->hide();
    row->container->hide();
    // Later: the press that removes a row comes from inside it.
    row->divider->deleteLater();
    row->container->deleteLater();
}

void OrderLineItemsEditor::disposeAllRows()
{
    while (!rows.empty()) {
        std::unique_ptr<Row> last = std::move(rows.back());
        // The row leaves the vector before it is disposed of, so a signal raised meanwhile no
        // longer finds it through indexOf().
        rows.pop_back();
        disposeRow(std::move(last));
    }
}

void OrderLineItemsEditor::syncRows()
{
    // Rows are made or cut at the end alone, and existing ones are not rewritten. A caller that
    // removes a line from the middle has to remove its row as well, as removeRow() does.
    while (rows.size() < size_t(items.size()))
        makeRow(items.at(qsizetype(rows.size())));
    while (rows.size() > size_t(items.size())) {
        std::unique_ptr<Row> last = std::move(rows.back());
        rows.pop_back();
        disposeRow(std::move(last));
    }
}

void OrderLineItemsEditor::ensureTrailingEmptyLine()
{
    // A name made of blanks counts as empty, the same test that filledLines() uses to leave a line
    // out.
    if (items.isEmpty() || !items.last().itemName.trimmed().isEmpty())
        items.append(DryCleaningLineItem());
}

// Copies the fields of one row into its line without touching the fields, so it can run on each
// key. A number the field cannot give leaves the line as it was; a refused one puts the kept
// number back.
void OrderLineItemsEditor::flushRow(int index)
{
    if (index < 0 || index >= items.size() || size_t(index) >= rows.size())
        return;
    const Row &r = *rows[size_t(index)];
    DryCleaningLineItem &line = items[index];
    line.itemName = r.name->text();
    if (refusedNumberText(r.qty->text()))
        line.quantity = r.keptQty;
    else if (const auto q = readTypedNumber(r.qty->text()); q && *q >= 0.001)
        line.quantity = *q;
    if (refusedNumberText(r.price->text()))
        line.price = r.keptPrice;
    else if (const auto p = readTypedNumber(r.price->text()); p && *p >= 0)
        line.price = roundMoney(*p);
    if (refusedNumberText(r.discount->text()))
        line.lineDiscountPercent = r.keptDiscount;
    else if (const auto d = readTypedNumber(r.discount->text()); d && *d >= 0)
        line.lineDiscountPercent = *d;
}

void OrderLineItemsEditor::flushAllRows()
{
    for (int i = 0; i < items.size(); ++i)
        flushRow(i);
}

// Copies the fields at once, so a refresh() that follows shows the new total, but calls the owner
// from the event loop, after the current handler has returned. Two calls in a row give two
// callbacks, and both report the state at the time they run.
void OrderLineItemsEditor::notify()
{
    flushAllRows();
    QPointer<OrderLineItemsEditor> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->tellOwner();
    });
}

void OrderLineItemsEditor::tellOwner()
{
    if (!onChanged)
        return;
    // A copy: the owner may replace the callback while it runs.
    const ChangedCallback callback = onChanged;
    const QList<DryCleaningLineItem> filled = filledLines();
    const double total = orderTotal();
    callback(filled, total);
}

QList<DryCleaningLineItem> OrderLineItemsEditor::filledLines()
{
    flushAllRows();
    QList<DryCleaningLineItem> out;
    for (const DryCleaningLineItem &line : std::as_const(items))
        if (!line.itemName.trimmed().isEmpty())
            out.append(line);
    return out;
}

// Works from `items` as they stand and does not read the fields, so pending text has to be flushed
// first, as orderTotal() does. A line without a name adds nothing, even with a price typed in.
double OrderLineItemsEditor::computeTotal() const
{
    QList<DryCleaningLineItem> filled;
    for (const DryCleaningLineItem &line : items)
        if (!line.itemName.trimmed().isEmpty())
            filled.append(line);
    return roundMoney(DryCleaningLineItem::orderTotal(filled, ClientBonusHelper::bonusEnabled(settings), settings));
}

double OrderLineItemsEditor::orderTotal()
{
    flushAllRows();
    return computeTotal();
}

QString OrderLineItemsEditor::itemsText()
{
    return DryCleaningLineItem::buildItemsText(filledLines());
}

QJsonArray OrderLineItemsEditor::itemsPayload()
{
    QJsonArray out;
    for (const DryCleaningLineItem &line : filledLines())
        out.append(line.toPayload());
    return out;
}

void OrderLineItemsEditor::clear()
{
    hideSuggestions();
    // As in start(), the rows go before the items are replaced, so that the blank line gets fresh
    // fields.
    disposeAllRows();
    items = {DryCleaningLineItem()};
    syncRows();
    notify();
    refresh();
}

void OrderLineItemsEditor::setFieldText(QLineEdit *field, const QString &text)
{
    // Writing the same text again would still move the caret to the end, so it is skipped.
    if (field->text() == text)
        return;
    const bool was = settingText;
    // setText() emits textChanged at once; the flag makes both change handlers ignore it. The
    // former value is restored afterwards, not plain false, so nested calls keep the outer guard.
    settingText = true;
    field->setText(text);
    settingText = was;
}

void OrderLineItemsEditor::onNameChanged(Row *row, const QString &text)
{
    if (settingText)
        return;
    const int i = indexOf(row);
    if (i < 0 || i >= items.size())
        return;
    DryCleaningLineItem &line = items[i];
    if (line.productId && !line.productId->isEmpty()) {
        const std::optional<QJsonObject> product = findProductForLine(line);
        // A line stays bound to its product while the text still names it, apart from case and
        // outer blanks. Cutting one letter off drops the id and the category, so an edited name
        // does not carry another product's id. Typing the name back does not bind it here;
        // matchAllProducts() can.
        if (!product || productName(*product).trimmed().toLower() != text.trimmed().toLower()) {
            items[i].productId.reset();
            items[i].categoryId.clear();
        }
    }
    items[i].itemName = text;
    // The first letter in the last row turns it into a real line, and a new blank one is added
    // below it. The append may move the list's storage, so the `line` reference is not used after
    // this point.
    if (i == items.size() - 1 && !text.trimmed().isEmpty()) {
        items.append(DryCleaningLineItem());
        syncRows();
    }
    notify();
    refresh();
}

void OrderLineItemsEditor::onNumericFieldChanged(Row *row)
{
    if (settingText)
        return;
    const int i = indexOf(row);
    if (i < 0)
        return;
    // The line and the total follow each key, while the text itself is left alone until editing
    // finishes.
    flushRow(i);
    notify();
    refresh();
}

void OrderLineItemsEditor::applyQty(int index, const QString &text)
{
    // An emptied quantity leaves the line's number and the empty field as they are, whereas an
    // emptied discount or price becomes 0.
    if (index < 0 || index >= items.size() || blankText(text))
        return;
    // A refused text is neither stored nor replaced; refresh() marks it where it stands.
    if (refusedNumberText(text)) {
        refresh();
        return;
    }
    // A lone separator gives no number, so the present quantity stands and is written back into
    // the field. A typed 0 is raised to 0.001.
    double value = readTypedNumber(text).value_or(items.at(index).quantity);
    if (value < 0.001)
        value = 0.001;
    items[index].quantity = value;
    rows[size_t(index)]->keptQty = value;
    setFieldText(rows[size_t(index)]->qty, quantityText(value));
    notify();
    refresh();
}

void OrderLineItemsEditor::applyDiscount(int index, const QString &text)
{
    if (index < 0 || index >= items.size())
        return;
    if (refusedNumberText(text)) {
        refresh();
        return;
    }
    double value = readTypedNumber(text).value_or(0);
    if (DryCleaningOrderCalc::shouldEnforceLineDiscount(settings)) {
        // The limit depends on the line's category, so it is looked up for each line.
        const double limit = DryCleaningOrderCalc::maxLineDiscountPercent(settings, items.at(index).categoryId);
        // The margin lets small rounding differences through: with a limit of 10, 10.005 is kept
        // and 10.02 becomes 10.
        if (value > limit + 0.009)
            value = limit;
    }
    items[index].lineDiscountPercent = value;
    rows[size_t(index)]->keptDiscount = value;
    // The field shows one decimal, and notify() reads the field back into the line. A typed 12.34
    // is shown as 12.3, and the line ends up with 12.3 too.
    setFieldText(rows[size_t(index)]->discount, discountText(value));
    notify();
    refresh();
}

void OrderLineItemsEditor::applyPrice(int index, const QString &text)
{
    if (index < 0 || index >= items.size())
        return;
    if (refusedNumberText(text)) {
        // Refused where it stands: the line keeps its price.
        refresh();
        return;
    }
    // An emptied field means 0, while a lone separator keeps the present price.
    const double value = blankText(text) ? 0 : roundMoney(readTypedNumber(text).value_or(items.at(index).price));
    items[index].price = value;
    rows[size_t(index)]->keptPrice = value;
    setFieldText(rows[size_t(index)]->price, priceText(value));
    notify();
    refresh();
}

// Binds a line to a catalogue product and takes over its name, category and price; quantity and
// discount stay. With `notifyOwner` false neither notify() nor refresh() runs, so a caller that
// handles many lines can do both once at the end.
void OrderLineItemsEditor::applyProduct(int index, const QJsonObject &product, bool notifyOwner)
{
    if (index < 0 || index >= items.size())
        return;
    DryCleaningLineItem &line = items[index];
    const QJsonValue id = product.value(QStringLiteral("id"));
    if (id.isUndefined() || id.isNull())
        line.productId.reset();
    else
        line.productId = readString(id);
    line.categoryId = readString(product.value(QStringLiteral("category_id")));
    line.itemName = productName(product);
    const double catalogue = orderLineProductPrice(product);
    // A product without a price does not wipe out one that was already typed.
    if (catalogue > 0)
        line.price = catalogue;
    // The fields must follow the line at once, because the next flushRow() copies them back over
    // it and would restore the old name and price.
    if (size_t(index) < rows.size()) {
        Row &r = *rows[size_t(index)];
        r.keptPrice = line.price;
        r.keptQty = line.quantity;
        setFieldText(r.name, line.itemName);
        setFieldText(r.price, priceText(line.price));
        setFieldText(r.qty, quantityText(line.quantity));
    }
    // setFieldText() silences onNameChanged(), which would otherwise add the blank line, so it is
    // added here.
    if (index == items.size() - 1 && !items.at(index).itemName.trimmed().isEmpty()) {
        items.append(DryCleaningLineItem());
        syncRows();
    }
    if (notifyOwner) {
        notify();
        refresh();
    }
}

// The id is tried first. An id that the catalogue does not hold falls through to the name,
// compared without case or outer blanks. Where several products share a name, the first in the
// catalogue wins.
std::optional<QJsonObject> OrderLineItemsEditor::findProductForLine(const DryCleaningLineItem &line) const
{
    if (line.productId && !line.productId->isEmpty()) {
        for (const QJsonValue &value : products) {
            const QJsonObject product = value.toObject();
            if (readString(product.value(QStringLiteral("id"))) == *line.productId)
                return product;
        }
    }
    const QString name = line.itemName.trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    for (const QJsonValue &value : products) {
        const QJsonObject product = value.toObject();
        const QString candidate = productName(product).trimmed().toLower();
        if (!candidate.isEmpty() && candidate == name)
            return product;
    }
    return std::nullopt;
}

void OrderLineItemsEditor::matchAllProducts(bool notifyOwner)
{
    bool matched = false;
    for (int i = 0; i < items.size(); ++i) {
        const DryCleaningLineItem &line = items.at(i);
        if (line.itemName.trimmed().isEmpty())
            continue;
        const bool bound = line.productId && !line.productId->isEmpty();
        // A bound line with a price is left alone, so a price the user changed survives a new
        // catalogue. An unbound line whose name matches is bound and takes the catalogue price, as
        // does a bound line priced 0.
        if (line.price > 0 && bound)
            continue;
        if (const std::optional<QJsonObject> product = findProductForLine(line)) {
            // Matching the last line appends a blank one, which may move the storage that `line`
            // refers to, so `line` is not used again in this round. The loop then reaches the
            // blank line and skips it.
            applyProduct(i, *product, false);
            matched = true;
        }
    }
    ensureTrailingEmptyLine();
    syncRows();
    if (matched) {
        if (notifyOwner)
            notify();
        refresh();
    }
}

void OrderLineItemsEditor::removeRow(Row *row)
{
    const int i = indexOf(row);
    if (i < 0 || i >= items.size())
        return;
    std::unique_ptr<Row> gone = std::move(rows[size_t(i)]);
    // Row and item are taken out together before the widgets are hidden. Hiding a focused field
    // can move the focus and set off other rows' handlers, which must find `rows` and `items` in
    // step.
    rows.erase(rows.begin() + i);
    items.removeAt(i);
    disposeRow(std::move(gone));
    if (items.isEmpty())
        items.append(DryCleaningLineItem());
    ensureTrailingEmptyLine();
    syncRows();
    notify();
    refresh();
}

namespace {

// The owner's handling of a ready mark, on its own: it reports its own
// failures, and the mark stays as pressed.
QCoro::Task<void> runToggleReady(OrderLineItemsEditor::ToggleReadyCallback callback, QString lineId, bool ready)
{
    // The callback and the id are parameters taken by value, so they live in the coroutine while
    // it waits, even if the owner sets another callback or the editor is destroyed. The call
    // itself stands inside the try as well, for a callback that throws before it returns a task.
    try {
        auto handling = callback(lineId, ready);
        co_await handling;
    } catch (...) {
    }
}

} // namespace

void OrderLineItemsEditor::toggleReady(Row *row)
{
    const int i = indexOf(row);
    if (i < 0 || i >= items.size() || !enabled || !onToggleReady)
        return;
    DryCleaningLineItem &line = items[i];
    // The handler is told which line by its id, so a line that has none yet cannot be marked.
    if (!line.id || line.id->isEmpty())
        return;
    line.isReady = !line.isReady;
    // Both values are copied out, since the line may be changed or removed while the handler runs.
    const QString id = *line.id;
    const bool ready = line.isReady;
    refresh();
    // The task is not awaited: a QCoro task starts at once and runs on after its handle is
    // dropped. The mark has already been redrawn and does not wait for the outcome.
    runToggleReady(onToggleReady, id, ready);
}

// Brings the widgets in line with `items` and the settings without altering a field's text. There
// must be an item for every row, so callers that change the lines run syncRows() first.
void OrderLineItemsEditor::refresh()
{
    const bool enforce = DryCleaningOrderCalc::shouldEnforceLineDiscount(settings);
    for (size_t i = 0; i < rows.size(); ++i) {
        Row &r = *rows[i];
        const DryCleaningLineItem &line = items.at(qsizetype(i));
        // Names are numbered by present position: after the first row is removed, the former
        // lineName_1 becomes lineName_0.
        const QString n = QString::number(i);
        r.container->setObjectName(QStringLiteral("lineRow_") + n);
        r.name->setObjectName(QStringLiteral("lineName_") + n);
        r.qty->setObjectName(QStringLiteral("lineQty_") + n);
        r.discount->setObjectName(QStringLiteral("lineDiscount_") + n);
        r.price->setObjectName(QStringLiteral("linePrice_") + n);
        r.remove->setObjectName(QStringLiteral("lineRemove_") + n);
        r.ready->setObjectName(QStringLiteral("lineReady_") + n);
        r.divider->setVisible(i > 0);
        for (QLineEdit *field : {r.name, r.qty, r.discount, r.price})
            field->setEnabled(enabled);
        // The last remaining row cannot be removed, so the table is never without a line to type
        // in.
        r.remove->setVisible(enabled && items.size() > 1);
        r.discount->setPlaceholderText(
            enforce ? QStringLiteral("≤") +
                          wholeAmountText(DryCleaningOrderCalc::maxLineDiscountPercent(settings, line.categoryId))
                    : QStringLiteral("0"));
        const bool showMark = pickupOrder && line.fromPickup;
        r.ready->setVisible(showMark);
        if (showMark) {
            r.ready->setIcon(line.isReady ? paymentIcon(QStringLiteral("check_circle_filled"), theme::green)
                                          : paymentIcon(QStringLiteral("circle_empty"), theme::iconGrey));
            r.ready->setToolTip(line.isReady ? QStringLiteral("Готово") : QStringLiteral("Отметить готовым"));
            // The same conditions that toggleReady() checks before it acts, so a mark that would
            // do nothing is shown disabled.
            r.ready->setEnabled(enabled && onToggleReady && line.id && !line.id->isEmpty());
        }
    }
    addButton->setVisible(enabled);
    // A number that does not read is marked in its field and named under
    // the table; the owner sends nothing while one is left.
    bool refused = false;
    for (const auto &row : rows) {
        for (QLineEdit *field : {row->qty, row->discount, row->price}) {
            const bool bad = refusedNumberText(field->text());
            refused = refused || bad;
            const QString style = bad ? QStringLiteral("QLineEdit { border: 1px solid #DC2626; }") : QString();
            // Setting a style sheet makes Qt restyle the widget even when the text is equal, and
            // this runs on each key.
            if (field->styleSheet() != style)
                field->setStyleSheet(style);
        }
    }
    refusedLabel->setVisible(refused);
    totalLabel->setText(QStringLiteral("Итого по позициям: ") + QString::number(computeTotal(), 'f', 2) +
                        QStringLiteral(" ₽"));
}

bool OrderLineItemsEditor::hasRefusedNumber() const
{
    // Reads the fields themselves and not the marks, so the answer holds even before the next
    // refresh().
    for (const auto &row : rows)
        for (const QLineEdit *field : {row->qty, row->discount, row->price})
            if (refusedNumberText(field->text()))
                return true;
    return false;
}

// Like the accessors after it, this gives null for a row outside the table. The blank last row
// counts as a row. The pointer is good until that row is disposed of, for instance by removeRow()
// or start().
QLineEdit *OrderLineItemsEditor::nameField(int row) const
{
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)]->name : nullptr;
}

QLineEdit *OrderLineItemsEditor::quantityField(int row) const
{
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)]->qty : nullptr;
}

QLineEdit *OrderLineItemsEditor::discountField(int row) const
{
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)]->discount : nullptr;
}

QLineEdit *OrderLineItemsEditor::priceField(int row) const
{
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)]->price : nullptr;
}

QToolButton *OrderLineItemsEditor::removeButton(int row) const
{
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)]->remove : nullptr;
}

QAction *OrderLineItemsEditor::readyMark(int row) const
{
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)]->ready : nullptr;
}

QWidget *OrderLineItemsEditor::suggestionPanel() const
{
    // Null until a typed name has first matched a product; afterwards the same panel is reused and
    // hidden between uses.
    return suggestions.data();
}

void OrderLineItemsEditor::showSuggestions(Row *row)
{
    // Without the focus there would be no FocusOut to close the panel again, so it is not opened
    // then.
    if (indexOf(row) < 0 || !enabled || !row->name->hasFocus()) {
        hideSuggestions();
        return;
    }
    const QString query = row->name->text().trimmed().toLower();
    if (query.isEmpty()) {
        hideSuggestions();
        return;
    }
    QList<QJsonObject> matches;
    for (const QJsonValue &value : std::as_const(products)) {
        const QJsonObject product = value.toObject();
        // The typed text may stand anywhere in the name. The first eight matches in catalogue
        // order are taken, with no ranking.
        if (!productName(product).toLower().contains(query))
            continue;
        matches.append(product);
        if (matches.size() == MaxSuggestions)
            break;
    }
    if (matches.isEmpty()) {
        hideSuggestions();
        return;
    }
    QWidget *host = window();
    if (!suggestions) {
        suggestions = new OrderLineSuggestions(host);
        connect(suggestions->list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
            // The panel serves all rows, so the click goes to whichever row it is open for at that
            // moment.
            if (suggestionsRow)
                chooseSuggestion(suggestionsRow, item->data(ProductRole).toJsonObject());
        });
    }
    suggestionsRow = row;
    QListWidget *list = suggestions->list;
    // Clearing also drops the current item, so the first press of Down lands on the top row, and
    // Enter chooses nothing until an item has been picked.
    list->clear();
    for (const QJsonObject &product : std::as_const(matches)) {
        auto *item = new QListWidgetItem(productName(product), list);
        item->setData(ProductRole, product);
        const double price = orderLineProductPrice(product);
        if (price > 0)
            item->setData(PriceRole, kopeckAmountText(price) + QStringLiteral(" ₽"));
    }
    const int listHeight = int(matches.size()) * SuggestionRowHeight;
    // The 8 is the panel's upper and lower margin. Three matches give 3 * 34 + 8 = 110; eight
    // would need 280, so the panel stops at 180 and scrolls. The height is set before
    // placeSuggestions(), which reads it.
    suggestions->resize(suggestions->width(), qMin(SuggestionMaxHeight, listHeight + 8));
    followSuggestionAnchor(row->name);
    placeSuggestions();
    suggestions->show();
    suggestions->raise();
}

void OrderLineItemsEditor::placeSuggestions()
{
    if (!suggestions || !suggestionsRow)
        return;
    QWidget *host = suggestions->parentWidget();
    const QLineEdit *field = suggestionsRow->name;
    if (!host)
        return;
    const int height = suggestions->height();
    const int width = qMax(SuggestionMinWidth, field->width());
    QPoint at = field->mapTo(host, QPoint(0, field->height() + 2));
    // Below the field when it fits, otherwise above, and below after all when neither fits. In a
    // window 600 high with a 36 px field at 500, a panel of 180 would end at 538 + 180 = 718, so
    // it goes to 500 - 180 - 2 = 318.
    if (at.y() + height > host->height()) {
        const QPoint above = field->mapTo(host, QPoint(0, -height - 2));
        if (above.y() >= 0)
            at = above;
    }
    // Keeps the panel inside the window: 220 wide at x 650 in a window of 800 moves to 580. The
    // inner qMax covers a window narrower than the panel, where the upper bound would fall below
    // 0.
    at.setX(qBound(0, at.x(), qMax(0, host->width() - width)));
    const QRect placed(at, QSize(width, height));
    // This runs on each move or resize of the watched widgets, so unchanged geometry is not set
    // again.
    if (suggestions->geometry() != placed)
        suggestions->setGeometry(placed);
}

void OrderLineItemsEditor::followSuggestionAnchor(QWidget *field)
{
    // The panel is placed while the form may still be settling (a row just
    // added, a line above the form shown or hidden): it follows the field
    // instead of staying where the field was at the first letter.
    if (!anchorChain.isEmpty() && anchorChain.first() == field)
        return;
    for (const QPointer<QWidget> &w : std::as_const(anchorChain))
        if (w)
            w->removeEventFilter(anchorWatch);
    anchorChain.clear();
    if (!anchorWatch)
        anchorWatch = new AnchorWatch([this] { placeSuggestions(); }, this);
    QWidget *host = suggestions ? suggestions->parentWidget() : nullptr;
    // A move event goes to the widget that moved and not to the children it carries along, so each
    // ancestor up to the window is watched as well as the field.
    for (QWidget *w = field; w && w != host; w = w->parentWidget()) {
        w->installEventFilter(anchorWatch);
        anchorChain.append(w);
    }
}

void OrderLineItemsEditor::hideSuggestions()
{
    for (const QPointer<QWidget> &w : std::as_const(anchorChain))
        if (w)
            w->removeEventFilter(anchorWatch);
    anchorChain.clear();
    // With no row set, eventFilter() lets the field's keys through and placeSuggestions() does
    // nothing.
    suggestionsRow = nullptr;
    if (suggestions)
        suggestions->hide();
}

void OrderLineItemsEditor::chooseSuggestion(Row *row, const QJsonObject &product)
{
    hideSuggestions();
    if (indexOf(row) < 0)
        return;
    // The name first, as if typed, then the product bound to it.
    row->name->setText(productName(product));
    applyProduct(indexOf(row), product, true);
    hideSuggestions();
}

void OrderLineItemsEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A line edit lets Enter pass on to its parents after handling it. Stopped here, it does
        // not reach a surrounding dialog and press its default button.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OrderLineItemsEditor::eventFilter(QObject *watched, QEvent *event)
{
    auto *field = qobject_cast<QLineEdit *>(watched);
    // Keys are of interest while the panel is open for this very field; otherwise the field gets
    // them untouched.
    if (!field || !suggestionsRow || suggestionsRow->name != field || !suggestions || !suggestions->isVisible())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        // Clicking the panel does not end up here, since neither it nor its list takes the focus.
        // The event still goes on to the field, which needs it to finish editing.
        hideSuggestions();
    } else if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        QListWidget *list = suggestions->list;
        switch (key->key()) {
        case Qt::Key_Down:
            list->setCurrentRow(qMin(list->count() - 1, list->currentRow() + 1));
            // Taken from the field, so the arrows move through the list and stop at its ends
            // instead of wrapping round.
            return true;
        case Qt::Key_Up:
            list->setCurrentRow(qMax(0, list->currentRow() - 1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (QListWidgetItem *item = list->currentItem()) {
                chooseSuggestion(suggestionsRow, item->data(ProductRole).toJsonObject());
                return true;
            }
            // With nothing picked, Enter goes on to the field as usual.
            break;
        case Qt::Key_Escape:
            hideSuggestions();
            // Taken here, so that Escape closes the panel and does not travel on to a dialog,
            // which would close itself.
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace dorlemix

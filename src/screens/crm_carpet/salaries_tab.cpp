/*
 * Shows the salary journal of a period and staff member, with totals and row actions, taking
 * entries from the server or, when offline or after a failed load, from the cached journal. Clicks
 * and timers start coroutines through detached(). New lists pass through setEntries(), which fills
 * the model and rebuilds the row widgets; render() then derives texts, totals, visibility and
 * enabled states from the tab's fields. reload() has to supply the context before anything can
 * load, and the first server load also waits for the tab to be visible. Load and list counters
 * tell late replies from current ones, and one flag keeps row actions from overlapping.
 */
#include "screens/crm_carpet/salaries_tab.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "data/local/local_database.h"
#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/date_picker_dialog.h"
#include "screens/crm_carpet/people_icons.h"
#include "screens/crm_carpet/salary_entry_dialog.h"
#include "screens/crm_carpet/salary_rules.h"
#include "screens/crm_carpet/staff_rules.h"
#include "screens/crm_carpet/staff_search_field.h"
#include "services/auth_service.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/list_states.h"
#include "widgets/plain_text.h"

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace dorlemix::carpet {

namespace {

// Names the module both when the staff list is read from the local database and in the operations
// that changeStatus() sends, so the two stay in step.
const QString Module = QStringLiteral("crm_carpet");
const QString Approved = QStringLiteral("approved");

const QColor DarkGreen{0x16, 0x65, 0x34};
const QColor PaleGreen{0xDC, 0xFC, 0xE7};
const QColor DarkAmber{0x92, 0x40, 0x0E};
const QColor PaleYellow{0xFE, 0xF3, 0xC7};

QString text(const QJsonObject &row, const char *key)
{
    return textValue(row.value(QLatin1String(key)));
}

// A null or absent status reads as "new", which is also the data of the drop-down's first item.
// Such a row therefore shows a selected status, and choosing "new" on it counts as no change.
QString statusOf(const QJsonObject &row)
{
    const QJsonValue v = row.value(QStringLiteral("status"));
    return (v.isNull() || v.isUndefined()) ? QStringLiteral("new") : textValue(v);
}

// Runs a job of the tab from a click or a timer: nothing waits for it, so
// whatever it raises ends here. The job is held by this frame while it runs.
QCoro::Task<void> detached(QPointer<SalariesTab> tab, std::function<QCoro::Task<void>(SalariesTab &)> job)
{
    // QCoro tasks start at once, so the job runs inside the caller up to its first real
    // suspension. Both parameters are taken by value and live in the coroutine frame, so they
    // outlast the click handler that passed them.
    try {
        // The pointer is null if the tab was destroyed between the click or timer being set up and
        // this call; the job needs a live reference.
        if (!tab)
            co_return;
        auto running = job(*tab);
        co_await running;
    } catch (...) {
    }
}

// The comment cell: at most three lines, the last cut with an ellipsis.
class CommentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws the cell in two passes: the style paints an item with no text, then up to three lines
    // laid out here are drawn over it. The table's own word wrap is off, so the wrapping comes
    // from this method alone.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // The text has to be taken after initStyleOption(), which is what copies it from the model
        // into the option, and before the option's text is cleared for the background pass.
        const QString comment = opt.text;
        opt.text.clear();
        // The cell's background only: the base paint would fill the text in
        // again from the model and draw the comment a second time.
        const QWidget *view = opt.widget;
        // An option may come without a widget; the application's style then stands in.
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, view);

        // The view uses the same painter for the cells that follow, so the pen and font set here
        // must be undone by the restore() at the end.
        p->save();
        p->setPen(theme::textPrimary);
        const QFont font = CrmTheme::font(12);
        p->setFont(font);
        const QFontMetrics fm(font);
        // Leaves 8 px free at the sides and 4 px above and below: a cell of 200 by 60 gives a text
        // area of 184 by 52.
        const QRect area = option.rect.adjusted(8, 4, -8, -4);
        QTextLayout layout(comment, font);
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        QStringList lines;
        layout.beginLayout();
        // Lines are created one at a time and the loop ends early when the text runs out, so a
        // short comment gives fewer than three lines and an empty one draws no words.
        for (int i = 0; i < 3; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width must be set before the line's start and length are read, because it
            // decides how many characters fit on the line.
            line.setLineWidth(area.width());
            QString piece = comment.mid(line.textStart(), line.textLength());
            // On the third line, if characters remain after it, everything from the line's start
            // to the end of the comment is elided as one string. Eliding just the fitted piece
            // would add no ellipsis, since that piece already fits. simplified() turns line breaks
            // in the rest into spaces, as it is drawn on one line.
            if (i == 2 && line.textStart() + line.textLength() < comment.size())
                piece = fm.elidedText(comment.mid(line.textStart()).simplified(), Qt::ElideRight, area.width());
            lines.append(piece.trimmed());
        }
        layout.endLayout();
        const int height = int(lines.size()) * fm.lineSpacing();
        // Centres the block vertically: two lines of 15 px in an area of 52 px start 11 px below
        // its top. The lower bound of 0 keeps the first line visible when the lines are taller
        // than the area.
        int y = area.top() + std::max(0, (area.height() - height) / 2);
        for (const QString &line : std::as_const(lines)) {
            p->drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += fm.lineSpacing();
        }
        p->restore();
    }
};

// The first column's text keeps clear of the table's rounded left border;
// the other columns are far enough from it by the widths before them.
class FirstColumnDelegate : public QStyledItemDelegate {
public:
    static constexpr int Inset = 5;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view has already laid the row's stripe over the whole cell.
        QStyleOptionViewItem inset(option);
        // Moving the left edge keeps the right one in place, so the cell's content loses 5 px of
        // width and does not run into the next column.
        inset.rect.setLeft(inset.rect.left() + Inset);
        QStyledItemDelegate::paint(p, inset, index);
    }
};

// Builds one of the round buttons of a row. The parent owns the button; the caller still has to
// add it to a layout and connect it.
QToolButton *roundIconButton(const QString &name, const QString &icon, const QColor &color, const QColor &ground,
                             const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setIcon(themedIcon(icon, color));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(32, 32);
    b->setCursor(Qt::PointingHandCursor);
    // The radius of 16 px is half the fixed side of 32 px, which makes the button a circle. The
    // hover colour is computed from the ground, with darker(108) dividing its brightness by 1.08,
    // so callers pass one background colour.
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; background: %1; }"
                                    "QToolButton:hover { background: %2; }"
                                    "QToolButton:disabled { background: #F1F5F9; }")
                         .arg(ground.name(), ground.darker(108).name()));
    return b;
}

// Colours the drop-down by status: green for approved, amber for whatever else the row holds. The
// disabled rule repeats the text colour so that the status keeps its look while the rows are
// locked.
QString statusStyle(const QString &status)
{
    const bool approved = status == Approved;
    const QColor fg = approved ? DarkGreen : DarkAmber;
    const QColor bg = approved ? PaleGreen : PaleYellow;
    return QStringLiteral("QComboBox { color: %1; background: %2; border: none; border-radius: 10px;"
                          " padding: 2px 2px 2px 8px; font-weight: 600; font-size: 12px; }"
                          "QComboBox::drop-down { width: 14px; }"
                          "QComboBox:disabled { color: %1; }")
        .arg(fg.name(), bg.name());
}

// Returns a card with a caption and a value label, and hands the label back through the out
// parameter so that render() can fill it later. The label starts empty, and the card owns both
// labels.
Card *totalCard(const QString &caption, const QString &valueName, const QColor &ink, const QColor &ground,
                const QColor &outline, QLabel **value, QWidget *parent)
{
    auto *card = CrmTheme::cardDecoration(ground, parent);
    card->setBorderColor(outline);
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(18, 12, 18, 12);
    l->setSpacing(2);
    l->addWidget(CrmTheme::label(caption, 13, 500, ink, card));
    *value = CrmTheme::label(QString(), theme::headlinePx, 700, ink, card);
    (*value)->setObjectName(valueName);
    l->addWidget(*value);
    return card;
}

} // namespace

// --- table model

void SalaryEntriesModel::setRows(QList<QJsonObject> list)
{
    // A reset makes the view discard the widgets placed on its cells, which is why setEntries()
    // builds them again right after this call.
    beginResetModel();
    rows = std::move(list);
    endResetModel();
}

// Swaps one row without a reset, so the drop-downs and buttons on the cells stay alive. An index
// outside the list is ignored.
void SalaryEntriesModel::replaceRow(int index, const QJsonObject &row)
{
    if (index < 0 || index >= rows.size())
        return;
    rows[index] = row;
    // Reports the whole row, since several columns may read from the changed object. The explicit
    // this-> is needed because the parameter hides the method of the same name.
    Q_EMIT dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

// The model is a flat table: a valid parent is a cell, and cells have no children, so they report
// zero rows and columns.
int SalaryEntriesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int SalaryEntriesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Gives the plain text of a cell for both display and tooltip. The staff column falls back from
// name to login to a dash, so a row with an empty name and login "ivan" shows "ivan". Status and
// Actions fall to the default and stay empty, because widgets cover those cells.
QString SalaryEntriesModel::cellText(const QJsonObject &row, int column)
{
    switch (column) {
    case Date: return fmtDisplayDate(row.value(QStringLiteral("date")));
    case Staff: {
        const QString name = text(row, "emp_name");
        if (!name.isEmpty())
            return name;
        const QString login = text(row, "emp_login");
        return login.isEmpty() ? QStringLiteral("—") : login;
    }
    case Category: {
        const QString label = text(row, "entry_type_label");
        return label.isEmpty() ? QStringLiteral("—") : label;
    }
    case Sqm: return fmtNum(row.value(QStringLiteral("sqm")));
    case Rate: return fmtNum(row.value(QStringLiteral("rate_per_sqm")));
    case Amount: {
        const QJsonValue amount = row.value(QStringLiteral("amount"));
        // A null or absent amount is formatted as the number 0, so the column shows a figure even
        // for an incomplete row.
        return fmtNum((amount.isNull() || amount.isUndefined()) ? QJsonValue(0) : amount, 0);
    }
    case Comment: return text(row, "comment");
    default: return QString();
    }
}

QVariant SalaryEntriesModel::data(const QModelIndex &index, int role) const
{
    // The view may ask with an invalid index, and at() must not be called past the end of the
    // list, so both cases answer with an empty value.
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const QJsonObject &row = rows.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, column);
    case Qt::ToolTipRole:
        // Tooltips exist for the two columns whose text can be longer than its cell; the other
        // columns return an empty value, which shows no tooltip.
        return column == Comment || column == Staff ? QVariant(plainToolTip(cellText(row, column))) : QVariant();
    case Qt::FontRole:
        return column == Amount ? QVariant(CrmTheme::font(13, 700)) : QVariant(CrmTheme::font(13));
    case Qt::ForegroundRole:
        // The sign decides the colour: -500 is red, 1200 is green, and 0 counts as green because
        // the comparison includes it.
        if (column == Amount)
            return readDouble(row.value(QStringLiteral("amount")), 0.0) >= 0 ? theme::green : theme::red;
        return theme::textPrimary;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant SalaryEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    // The section number indexes this array directly, so the titles must keep the order of the
    // column enumeration and number exactly ColumnCount. Adding or moving a column means changing
    // both.
    static const char *const titles[] = {"Дата", "Сотрудник", "Категория", "Кв.м", "Ставка",
                                         "Сумма", "Статус", "Комментарий", "Действия"};
    if (role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromUtf8(titles[section]);
    // The two columns filled with widgets have centred headings, to match the centring of the
    // widgets below them; the text columns are left-aligned like their cells.
    if (role == Qt::TextAlignmentRole)
        return int((section == Status || section == Actions ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

// --- tab

SalariesTab::SalariesTab(CarpetHostActions hostActions, QWidget *parent)
    : CarpetTab(parent)
    , actions(std::move(hostActions))
{
    // Has to come before the first themedIcon() call below, since a name looked up too early would
    // stay missing in the icon cache.
    usePeopleIcons();
    setObjectName(QStringLiteral("salariesTab"));
    const Page scrolling = addScrollingPage(QStringLiteral("salariesPage"), QStringLiteral("Зарплаты"), QStringLiteral("Журнал операций как на сайте"));
    QWidget *page = scrolling.page;
    QVBoxLayout *column = scrolling.column;

    // Filter card: the period, the staff member, show and reset.
    auto *filters = CrmTheme::cardDecoration(theme::surface, page);
    auto *fl = new QVBoxLayout(filters);
    fl->setContentsMargins(18, 14, 18, 14);
    fl->setSpacing(10);
    auto *dates = new QHBoxLayout();
    dates->setSpacing(10);
    fromButton = new QPushButton(filters);
    fromButton->setObjectName(QStringLiteral("salaryFrom"));
    toButton = new QPushButton(filters);
    toButton->setObjectName(QStringLiteral("salaryTo"));
    for (QPushButton *b : {fromButton, toButton}) {
        b->setProperty("variant", QStringLiteral("outlined"));
        b->setIcon(themedIcon(QStringLiteral("calendar"), theme::seed));
        b->setAutoDefault(false);
        dates->addWidget(b);
    }
    dates->addStretch(1);
    fl->addLayout(dates);
    auto *who = new QHBoxLayout();
    who->setSpacing(10);
    // The callbacks below capture this guarded pointer instead of the bare tab, so one that runs
    // after the tab is destroyed sees null.
    QPointer<SalariesTab> self(this);
    // The picker reports a choice, and the tab stores it and sets it back on the picker as the
    // selection. An empty id stands for the whole staff. Choosing someone does not load anything;
    // the journal changes with the next load, for instance from the show button.
    staffPicker = new StaffSearchField(
        QStringLiteral("Все сотрудники"), QStringLiteral("salaryStaffFilter"), {}, staffLabel, std::nullopt,
        [self](std::optional<QString> id) {
            if (!self)
                return;
            self->staffFilterId = id;
            self->staffPicker->setSelectedId(id);
        },
        filters);
    staffPicker->setMinimumWidth(280);
    who->addWidget(staffPicker, 1);
    loadButton = new QPushButton(QStringLiteral("Показать"), filters);
    loadButton->setObjectName(QStringLiteral("salaryShow"));
    loadButton->setAutoDefault(false);
    loadButton->setMinimumWidth(110);
    resetButton = new QPushButton(QStringLiteral("Сбросить"), filters);
    resetButton->setObjectName(QStringLiteral("salaryReset"));
    resetButton->setProperty("variant", QStringLiteral("outlined"));
    resetButton->setAutoDefault(false);
    who->addWidget(loadButton, 0, Qt::AlignBottom);
    who->addWidget(resetButton, 0, Qt::AlignBottom);
    fl->addLayout(who);
    column->addWidget(filters);

    // The red box of a failed or empty load.
    noticeBox = new QFrame(page);
    noticeBox->setObjectName(QStringLiteral("salaryNoticeBox"));
    noticeBox->setStyleSheet(QStringLiteral("QFrame#salaryNoticeBox { background: #FEF2F2; border: 1px solid #FECACA;"
                                            " border-radius: 12px; }"));
    {
        auto *l = new QHBoxLayout(noticeBox);
        l->setContentsMargins(14, 10, 14, 10);
        l->setSpacing(10);
        auto *icon = new QLabel(noticeBox);
        // The pixmap is made for the screen's pixel ratio, so that the icon stays sharp on scaled
        // displays.
        icon->setPixmap(iconPixmap(QStringLiteral("error"), theme::red, 20, devicePixelRatioF()));
        l->addWidget(icon, 0, Qt::AlignTop);
        noticeLabel = CrmTheme::label(QString(), 13, 500, QColor(0xB9, 0x1C, 0x1C), noticeBox);
        noticeLabel->setObjectName(QStringLiteral("salaryNotice"));
        noticeLabel->setWordWrap(true);
        l->addWidget(noticeLabel, 1);
    }
    column->addWidget(noticeBox);

    auto *totals = new QHBoxLayout();
    totals->setSpacing(12);
    // The address of the member is passed so that the card's value label ends up in it; render()
    // writes the sum there, so both cards must exist before its first call.
    totals->addWidget(totalCard(QStringLiteral("Общее начислено"), QStringLiteral("salaryAccrued"), DarkGreen,
                                QColor(0xF0, 0xFD, 0xF4), QColor(0xBB, 0xF7, 0xD0), &accruedLabel, page), 1);
    totals->addWidget(totalCard(QStringLiteral("Общие расходы"), QStringLiteral("salaryExpenses"), QColor(0x99, 0x1B, 0x1B),
                                QColor(0xFE, 0xF2, 0xF2), QColor(0xFE, 0xCA, 0xCA), &expensesLabel, page), 1);
    column->addLayout(totals);

    auto *adding = new QHBoxLayout();
    adding->setSpacing(10);
    addBonusButton = new QPushButton(QStringLiteral("Добавить зарплату"), page);
    addBonusButton->setObjectName(QStringLiteral("salaryAddBonus"));
    addBonusButton->setIcon(themedIcon(QStringLiteral("add"), Qt::white));
    addBonusButton->setStyleSheet(QStringLiteral("QPushButton { background: #16A34A; }"
                                                 "QPushButton:hover { background: #15803D; }"
                                                 "QPushButton:disabled { background: #BBF7D0; color: #F0FDF4; }"));
    addExpenseButton = new QPushButton(QStringLiteral("Записать расход"), page);
    addExpenseButton->setObjectName(QStringLiteral("salaryAddExpense"));
    addExpenseButton->setProperty("variant", QStringLiteral("danger"));
    addExpenseButton->setIcon(themedIcon(QStringLiteral("remove"), Qt::white));
    addExpenseButton->setStyleSheet(QStringLiteral("QPushButton:disabled { background: #FECACA; color: #FEF2F2; }"));
    for (QPushButton *b : {addBonusButton, addExpenseButton}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(40);
        adding->addWidget(b);
    }
    adding->addStretch(1);
    column->addLayout(adding);

    journalTitle = CrmTheme::label(QString(), theme::bodyPx + 2, 700, theme::textPrimary, page);
    journalTitle->setObjectName(QStringLiteral("salaryJournalTitle"));
    column->addWidget(journalTitle);

    // Holds the loading, empty and table pages, one visible at a time. render() chooses the page
    // and fixes the height of the whole stack.
    journalArea = new QStackedWidget(page);
    loadingState = new ListLoadingState(QStringLiteral("Загрузка журнала зарплат…"), journalArea);
    loadingState->setObjectName(QStringLiteral("salaryLoading"));
    loadingState->setMinimumHeight(MinTableHeight);
    emptyLabel = CrmTheme::label(QStringLiteral("Нет записей за период"), theme::bodyPx, 400, theme::textSecondary, journalArea);
    emptyLabel->setObjectName(QStringLiteral("salaryEmpty"));
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setMinimumHeight(MinTableHeight);

    model = new SalaryEntriesModel(this);
    tableView = new QTableView(journalArea);
    tableView->setObjectName(QStringLiteral("salaryTable"));
    tableView->setModel(model);
    tableView->setMaximumWidth(TableWidth);
    tableView->setSelectionMode(QAbstractItemView::NoSelection);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setFocusPolicy(Qt::NoFocus);
    tableView->setAlternatingRowColors(true);
    tableView->setShowGrid(false);
    tableView->setWordWrap(false);
    tableView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view does not take ownership of a column delegate; passing the view as parent is what
    // gets both delegates deleted with it.
    tableView->setItemDelegateForColumn(SalaryEntriesModel::Date, new FirstColumnDelegate(tableView));
    tableView->setItemDelegateForColumn(SalaryEntriesModel::Comment, new CommentDelegate(tableView));
    tableView->setStyleSheet(QStringLiteral(
        "QTableView#salaryTable { background: white; alternate-background-color: #F8FAFC;"
        " border: 1px solid #E2E8F0; border-radius: 12px; }"
        "QTableView#salaryTable QHeaderView::section { background: #F1F5F9; color: #475569; border: none;"
        " border-bottom: 1px solid #E2E8F0; padding: 0 4px; font-weight: 600; font-size: 12px; }"
        // Lined up with the dates under it.
        "QTableView#salaryTable QHeaderView::section:first { padding-left: 8px; }"));
    tableView->verticalHeader()->hide();
    tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // render() computes the table's height as a multiple of RowHeight, so the rows must have
    // exactly this height and must not be resizable.
    tableView->verticalHeader()->setDefaultSectionSize(RowHeight);
    QHeaderView *header = tableView->horizontalHeader();
    header->setFixedHeight(HeaderHeight);
    header->setSectionResizeMode(QHeaderView::Fixed);
    // The columns together are narrower than the table: the last one takes
    // the rest, so the header and the stripes reach the right edge.
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    // ColumnWidths is indexed by column number, so it needs a width for every column, in the
    // model's order. The last width is overridden by the stretching set above.
    for (int c = 0; c < SalaryEntriesModel::ColumnCount; ++c)
        tableView->setColumnWidth(c, ColumnWidths.at(std::size_t(c)));

    journalArea->addWidget(loadingState);
    journalArea->addWidget(emptyLabel);
    journalArea->addWidget(tableView);
    column->addWidget(journalArea);
    column->addStretch(1);

    // The inner lambda is an ordinary function that returns the member's task, not a coroutine
    // itself, so nothing depends on its closure once the task exists. The other buttons follow the
    // same pattern.
    connect(fromButton, &QPushButton::clicked, this, [self] {
        detached(self, [](SalariesTab &tab) { return tab.pickDate(true); });
    });
    connect(toButton, &QPushButton::clicked, this, [self] {
        detached(self, [](SalariesTab &tab) { return tab.pickDate(false); });
    });
    connect(loadButton, &QPushButton::clicked, this, [self] {
        detached(self, [](SalariesTab &tab) { return tab.loadSalaries(); });
    });
    connect(resetButton, &QPushButton::clicked, this, [self] {
        detached(self, [](SalariesTab &tab) { return tab.resetFilters(); });
    });
    connect(addBonusButton, &QPushButton::clicked, this, [self] {
        detached(self, [](SalariesTab &tab) { return tab.openEntryDialog(QStringLiteral("bonus")); });
    });
    connect(addExpenseButton, &QPushButton::clicked, this, [self] {
        detached(self, [](SalariesTab &tab) { return tab.openEntryDialog(QStringLiteral("expense")); });
    });
    // Gives the widgets a defined state before the first reload(): no dates on the period buttons,
    // the notice hidden and the empty page shown.
    render();
}

// A form still open when the tab goes away is dismissed rather than left behind. The pointer is
// null if the form has already been deleted.
SalariesTab::~SalariesTab()
{
    if (openDialog)
        openDialog->reject();
}

SalaryEntryDialog *SalariesTab::entryDialog() const
{
    return openDialog.data();
}

// Takes the time from the service's clock when there is one, otherwise from the system, and
// returns the date in local time. At 22:30 UTC on 31 March a machine at UTC+3 gets 1 April, which
// also moves the default period into the new month.
QDate SalariesTab::today() const
{
    const auto now = ctx.auth ? ctx.auth->clock().now() : std::chrono::system_clock::now();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
}

QList<QJsonObject> SalariesTab::allStaff() const
{
    return ctx.auth ? ctx.auth->db().getModuleList(Module, QStringLiteral("staff")) : QList<QJsonObject>();
}

// Filters the locally cached journal by the period and the chosen staff id. It serves as the list
// for the first display, for offline work and after a failed load; without a service the list is
// empty.
QList<QJsonObject> SalariesTab::cachedOfPeriod() const
{
    if (!ctx.auth)
        return {};
    return filterByPeriod(ctx.auth->cachedCarpetSalaries(), from, to, staffFilterId);
}

// Passes the text in the search field along with the stored id, so what the user typed takes part
// in choosing the server filter. That is why resetFilters() clears the text as well as the id.
QString SalariesTab::staffFilterForServer() const
{
    return resolveStaffFilterId(staffFilterId, staffPicker->lineEdit()->text(), allStaff());
}

// Changes the dates and redraws the buttons, but leaves the listed entries as they are until a
// load runs.
void SalariesTab::setPeriod(const QDate &start, const QDate &end)
{
    from = start;
    to = end;
    render();
}

// Takes over a new context from the host; it may be called repeatedly. The staff list and the busy
// state are refreshed on each call, while the period and the entries are set up once, so later
// calls keep the user's dates and the list on screen.
void SalariesTab::reload(const CarpetTabContext &context)
{
    ctx = context;
    busy = ctx.saving;
    staffPicker->setStaff(allStaff());
    // The flag waits for a context with a service: calls before that leave the tab unstarted. On
    // 17 May the first such call sets the period to 1–17 May and shows the cached rows while the
    // server has not been asked yet.
    if (!started && ctx.auth) {
        started = true;
        const QDate day = today();
        from = QDate(day.year(), day.month(), 1);
        to = day;
        setEntries(cachedOfPeriod());
    }
    render();
    startFirstLoad();
}

void SalariesTab::showEvent(QShowEvent *event)
{
    CarpetTab::showEvent(event);
    // Covers the case where reload() came while the tab was hidden; when the tab is shown first,
    // the call in reload() starts the load instead.
    startFirstLoad();
}

void SalariesTab::startFirstLoad()
{
    // The journal asks the server once the tab has been shown, after the
    // frame that shows it.
    if (firstLoadPosted || !started || !isVisible())
        return;
    // Set before the timer fires, so a reload() and a show event arriving close together post one
    // load, not two. Nothing clears the flag, so this automatic load happens once in the tab's
    // life.
    firstLoadPosted = true;
    QPointer<SalariesTab> self(this);
    QTimer::singleShot(0, this, [self] {
        detached(self, [](SalariesTab &tab) { return tab.loadSalaries(); });
    });
}

// The single way a whole new list gets in. The tab's list and the model's then have the same rows
// in the same order, so a row number is valid for both. Raising the version lets a running status
// change notice that its list was replaced, and the widgets come last because they attach to the
// model's new indexes.
void SalariesTab::setEntries(QList<QJsonObject> rows)
{
    entries = std::move(rows);
    ++entriesVersion;
    model->setRows(entries);
    makeRowWidgets();
}

// Updates one row in both lists and keeps its widgets. The version is deliberately left alone: it
// marks replaced lists, so a changed row does not stop changeStatus() from undoing its own change.
void SalariesTab::replaceEntry(int index, const QJsonObject &row)
{
    if (index < 0 || index >= entries.size())
        return;
    entries[index] = row;
    model->replaceRow(index, row);
    syncRowWidgets();
}

// Creates the status drop-down and the three action buttons of each row. It must follow a model
// reset, which has removed the previous widgets; the row numbers captured here match the list they
// were built for.
void SalariesTab::makeRowWidgets()
{
    QPointer<SalariesTab> self(this);
    for (int r = 0; r < model->rowCount(); ++r) {
        // Status drop-down, centred in its cell.
        auto *statusCell = new QWidget();
        auto *sl = new QHBoxLayout(statusCell);
        sl->setContentsMargins(4, 10, 4, 10);
        auto *status = new QComboBox(statusCell);
        status->setObjectName(QStringLiteral("salaryStatus"));
        status->addItem(QStringLiteral("новый"), QStringLiteral("new"));
        status->addItem(QStringLiteral("проведено"), Approved);
        status->setCursor(Qt::PointingHandCursor);
        sl->addWidget(status);
        // activated is emitted for a choice made by the user and not for setCurrentIndex(), so
        // syncRowWidgets() can move the selection without starting a status change.
        connect(status, &QComboBox::activated, this, [self, r, status](int index) {
            if (!self)
                return;
            const QString chosen = status->itemData(index).toString();
            const QJsonObject row = self->model->row(r);
            // Picking the status the row already has ends here, so no operation is created for it.
            if (chosen == statusOf(row))
                return;
            // The id is passed on instead of the row number, because the list may be replaced
            // before the timer fires; changeStatus() then looks the entry up again.
            const QString id = textValue(row.value(QStringLiteral("id")));
            // After the drop-down has finished its own signal.
            QTimer::singleShot(0, self, [self, id, chosen] {
                detached(self, [id, chosen](SalariesTab &tab) { return tab.changeStatus(id, chosen); });
            });
        });
        // The view takes ownership of the widget, which is why it was created without a parent.
        tableView->setIndexWidget(model->index(r, SalaryEntriesModel::Status), statusCell);

        auto *actionsCell = new QWidget();
        actionsCell->setObjectName(QStringLiteral("salaryActions"));
        auto *al = new QHBoxLayout(actionsCell);
        al->setContentsMargins(6, 10, 6, 10);
        al->setSpacing(6);
        al->addStretch(1);
        auto *edit = roundIconButton(QStringLiteral("salaryEdit"), QStringLiteral("edit"), theme::seed,
                                     QColor(0xE0, 0xE7, 0xFF), QStringLiteral("Редактировать"), actionsCell);
        auto *copy = roundIconButton(QStringLiteral("salaryCopy"), QStringLiteral("copy"), theme::blue,
                                     QColor(0xDB, 0xEA, 0xFE), QStringLiteral("Копия"), actionsCell);
        auto *remove = roundIconButton(QStringLiteral("salaryDelete"), QStringLiteral("delete"), theme::red,
                                       QColor(0xFE, 0xE2, 0xE2), QStringLiteral("Удалить"), actionsCell);
        for (QToolButton *b : {edit, copy, remove})
            al->addWidget(b);
        al->addStretch(1);
        // Wraps a row job into a click handler that runs on the next turn of the event loop. The
        // job ends in a load that may remove this row's widgets, so the button has to be finished
        // with its click first. The entry is read when the timer fires and passed on as a copy,
        // and a timer whose tab has gone is dropped.
        const auto later = [self](std::function<QCoro::Task<void>(SalariesTab *, QJsonObject)> job, int row) {
            return [self, job, row] {
                QTimer::singleShot(0, self, [self, job, row] {
                    if (!self)
                        return;
                    const QJsonObject entry = self->model->row(row);
                    detached(self, [job, entry](SalariesTab &tab) { return job(&tab, entry); });
                });
            };
        };
        connect(edit, &QToolButton::clicked, this,
                later([](SalariesTab *tab, QJsonObject row) {
                    const QJsonValue type = row.value(QStringLiteral("entry_type"));
                    // An entry without a type opens the form as a bonus, the type that the button
                    // for adding a salary uses too.
                    const QString entryType = (type.isNull() || type.isUndefined()) ? QStringLiteral("bonus") : textValue(type);
                    return tab->openEntryDialog(entryType, row);
                }, r));
        connect(copy, &QToolButton::clicked, this,
                later([](SalariesTab *tab, QJsonObject row) { return tab->copyEntry(row); }, r));
        connect(remove, &QToolButton::clicked, this,
                later([](SalariesTab *tab, QJsonObject row) { return tab->deleteEntry(row); }, r));
        tableView->setIndexWidget(model->index(r, SalaryEntriesModel::Actions), actionsCell);
    }
    // New drop-downs start on their first item with no colours; this pass gives them the real
    // status, the style and the enabled state.
    syncRowWidgets();
}

// Brings the row widgets in line with the model and the two locks. It also puts a drop-down back
// on the stored status when a choice was refused, because the selection is always taken from the
// row.
void SalariesTab::syncRowWidgets()
{
    for (int r = 0; r < model->rowCount(); ++r) {
        if (QWidget *cell = tableView->indexWidget(model->index(r, SalaryEntriesModel::Status))) {
            auto *status = cell->findChild<QComboBox *>(QStringLiteral("salaryStatus"));
            const QString value = statusOf(model->row(r));
            // Silences the drop-down while its selection is set from code, so no listener takes
            // this for a change.
            const QSignalBlocker block(status);
            // A status that is neither of the two items gives -1 from findData(), which leaves the
            // drop-down blank instead of showing a wrong value.
            status->setCurrentIndex(status->findData(value));
            status->setStyleSheet(statusStyle(value));
            status->setEnabled(!busy && !rowActionRunning);
        }
        if (QWidget *cell = tableView->indexWidget(model->index(r, SalaryEntriesModel::Actions)))
            for (QToolButton *b : cell->findChildren<QToolButton *>())
                b->setEnabled(!busy && !rowActionRunning);
    }
}

// Redraws everything that depends on the tab's fields without changing those fields, so it can be
// called after any change of state. It does not build row widgets; setEntries() must have done
// that for a new list.
void SalariesTab::render()
{
    fromButton->setText(QStringLiteral("С ") + (from.isValid() ? fmtButtonDate(from) : QString()));
    toButton->setText(QStringLiteral("По ") + (to.isValid() ? fmtButtonDate(to) : QString()));
    // Loading locks the filter controls, while the add buttons and the rows follow the busy state.
    // An entry can thus be added while the journal is still being fetched.
    for (QPushButton *b : {fromButton, toButton, loadButton, resetButton})
        b->setEnabled(!loading);
    loadButton->setText(loading ? QStringLiteral("...") : QStringLiteral("Показать"));

    noticeBox->setVisible(notice.has_value());
    noticeLabel->setText(notice.value_or(QString()));

    // Sums the entries on screen, so the totals cover the chosen period and staff member, not the
    // whole cached journal.
    const SalaryTotals totals = salaryTotals(entries);
    accruedLabel->setText(fmtNum(totals.accrued) + QStringLiteral(" ₽"));
    expensesLabel->setText(fmtNum(totals.expenses) + QStringLiteral(" ₽"));

    addBonusButton->setEnabled(!busy);
    addExpenseButton->setEnabled(!busy);
    journalTitle->setText(QStringLiteral("Журнал операций (%1)").arg(entries.size()));

    if (loading) {
        journalArea->setCurrentWidget(loadingState);
        journalArea->setFixedHeight(MinTableHeight);
    } else if (entries.isEmpty()) {
        journalArea->setCurrentWidget(emptyLabel);
        journalArea->setFixedHeight(MinTableHeight);
    } else {
        journalArea->setCurrentWidget(tableView);
        // The height grows by one RowHeight per entry between the two limits. A short list still
        // fills MinTableHeight, and a long one stops at MaxTableHeight and scrolls inside the
        // table.
        const int height = std::clamp(HeaderHeight + RowHeight * int(entries.size()), MinTableHeight, MaxTableHeight);
        // Room for the sideways scroll bar and the frame.
        journalArea->setFixedHeight(height + 12);
    }
    syncRowWidgets();
    // An open form follows the busy state too, so it is told when the host begins or ends a save.
    if (openDialog)
        openDialog->setBusy(busy);
}

// --- loading

QCoro::Task<void> SalariesTab::loadSalaries()
{
    // Replaces the journal with the server's rows for the current filters. loadFinished follows
    // the offline path and the newest online load; a load without a service or one that was
    // overtaken ends without the signal.
    if (!ctx.auth)
        co_return;
    // Numbers the loads so that the newest wins. If load 1 is still waiting when load 2 starts,
    // the counter is 2 when load 1 returns, and its rows are dropped whatever order the replies
    // arrive in.
    const int generation = ++loadGeneration;
    if (!ctx.online) {
        setEntries(cachedOfPeriod());
        notice = entries.isEmpty() ? std::optional<QString>(QStringLiteral("Нет сети. Показаны кэшированные данные."))
                                   : std::nullopt;
        // A load still running online no longer counts.
        loading = false;
        render();
        Q_EMIT loadFinished();
        co_return;
    }
    loading = true;
    notice.reset();
    render();

    QPointer<SalariesTab> self(this);
    AuthService *auth = ctx.auth;
    // The filters are read before the wait, so the request keeps the values it started with even
    // if the user changes them or the tab is closed meanwhile.
    const QString dateFrom = fmtDate(from);
    const QString dateTo = fmtDate(to);
    const QString staffId = staffFilterForServer();
    QList<QJsonObject> rows;
    std::exception_ptr failure;
    try {
        auto fetching = auth->fetchCarpetSalaries(dateFrom, dateTo, staffId);
        rows = co_await fetching;
    } catch (...) {
        // The error is kept rather than handled here, so that the check for a closed tab or a
        // newer load comes first for both outcomes.
        failure = std::current_exception();
    }
    // An overtaken load leaves the loading flag alone, because the newer load has taken charge of
    // it. The pointer is tested first, since the counter lives in the tab.
    if (!self || generation != self->loadGeneration)
        co_return;

    if (!failure) {
        self->setEntries(rows);
        self->notice = rows.isEmpty()
            ? std::optional<QString>(
                  QStringLiteral("Нет записей за период. Если на сайте данные есть — залейте на сервер обновлённые файлы API."))
            : std::nullopt;
        self->loading = false;
        self->render();
        // The host's title counts the cached journal, which the load replaced.
        if (self->actions.changed)
            self->actions.changed();
    } else {
        // After a failure the list falls back to the cached rows of the same period. A network
        // error shows them without a notice; other errors appear in the red box and as a message
        // for six seconds.
        self->setEntries(self->cachedOfPeriod());
        if (AuthService::isNetworkError(failure)) {
            self->notice.reset();
        } else {
            const QString reason = errorText(failure);
            self->notice = reason;
            carpetNotice(self, QStringLiteral("Зарплаты: ") + reason, true, std::chrono::seconds(6));
        }
        self->loading = false;
        self->render();
    }
    // Checked again because the host's callback ran in between and may have closed the tab.
    if (self)
        Q_EMIT self->loadFinished();
}

QCoro::Task<void> SalariesTab::resetFilters()
{
    // Restores the first day of the month through today for the whole staff. render() shows the
    // new dates before the load, which would otherwise leave the old ones in place if it returned
    // early for lack of a service.
    const QDate day = today();
    from = QDate(day.year(), day.month(), 1);
    to = day;
    staffFilterId.reset();
    staffPicker->setSelectedId(std::nullopt);
    // The typed text must go as well: staffFilterForServer() reads it, and a leftover name could
    // still narrow the request.
    staffPicker->lineEdit()->clear();
    notice.reset();
    render();
    auto loadingJournal = loadSalaries();
    co_await loadingJournal;
}

QCoro::Task<void> SalariesTab::pickDate(bool start)
{
    // Opens the picker on the date being changed and stores the answer in the same end of the
    // period. No answer keeps the old date, and a new one does not load by itself.
    QPointer<SalariesTab> self(this);
    auto picking = pickDateInWindow(this, start ? from : to, QStringLiteral("salaryPeriodPicker"));
    const std::optional<QDate> picked = co_await picking;
    if (!self || !picked)
        co_return;
    (start ? self->from : self->to) = *picked;
    self->render();
}

// --- changes

QCoro::Task<void> SalariesTab::changeStatus(QString entryId, QString status)
{
    // Shows the new status at once and then sends it: a network failure leaves it standing and
    // queues the operation, any other failure puts the old row back. If the action may not run,
    // the drop-down already shows the user's choice, so it is reset to the stored status here.
    if (!ctx.auth || !rowActionMayRun()) {
        syncRowWidgets();
        co_return;
    }
    // Lives as long as this coroutine, so the rows stay locked through the waits and are released
    // on every way out.
    const RowActionHold hold(this);
    // Looks the entry up by id, because a load may have reordered or removed rows since the choice
    // was made. An entry no longer listed ends the action before anything is sent.
    int position = -1;
    for (int i = 0; i < entries.size(); ++i)
        if (textValue(entries.at(i).value(QStringLiteral("id"))) == entryId) {
            position = i;
            break;
        }
    if (position < 0)
        co_return;
    // Keeps the complete old row, since the change touches both the status and its label and both
    // must go back if the server refuses it.
    const QJsonObject kept = entries.at(position);
    QJsonObject changed = kept;
    changed.insert(QStringLiteral("status"), status);
    changed.insert(QStringLiteral("status_label"), status == Approved ? QStringLiteral("проведено") : QStringLiteral("новый"));
    replaceEntry(position, changed);
    render();
    // Remembers which list was changed. If it is 4 here and a load makes it 5 during the wait, a
    // refused change no longer writes the old row into the new list.
    const int version = entriesVersion;

    AuthService *auth = ctx.auth;
    // The operation is built once and its id with it, so when a failed push is followed by
    // queueing, the queue receives the same operation and not a second one.
    const QJsonObject op{{"id", auth->newOpId()},
                         {"module", Module},
                         {"type", QStringLiteral("salary_update_status")},
                         {"payload", QJsonObject{{"id", entryId}, {"status", status}}}};
    // The service pointer and the connection state are copied to locals, so the rest of the
    // coroutine can work without reading a tab that may have been closed.
    const bool online = ctx.online;
    QPointer<SalariesTab> self(this);
    // Capturing the guarded pointer by reference works because both live in this coroutine's
    // frame; each call therefore sees whether the tab still exists.
    const auto tellHost = [&self] {
        if (self && self->actions.changed)
            self->actions.changed();
    };
    std::exception_ptr failure;
    try {
        if (!online) {
            auto queueing = auth->queueCrmOps({op});
            co_await queueing;
            tellHost();
        } else {
            auto pushing = auth->pushCrmOrQueue({op});
            const bool pushed = co_await pushing;
            if (!pushed)
                tellHost();
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the error is stored and the
        // queueing that may follow is done below.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Queueing goes on even if the tab has been closed, as it needs just the service and the
    // operation. The new status stays on screen in this case.
    if (AuthService::isNetworkError(failure)) {
        try {
            auto queueing = auth->queueCrmOps({op});
            co_await queueing;
        } catch (...) {
        }
        tellHost();
        co_return;
    }
    if (!self)
        co_return;
    // A load since the change stands: the row goes back only into the list
    // that was changed.
    if (version == self->entriesVersion && position < self->entries.size())
        self->replaceEntry(position, kept);
    // Recomputes the header and totals from whichever list is now shown, whether or not the old
    // row was put back.
    self->render();
    carpetNotice(self, QStringLiteral("Ошибка статуса: ") + errorText(failure), true);
}

bool SalariesTab::rowActionMayRun() const
{
    // Checked when the action runs, not only when its button was enabled:
    // two clicks delivered together both pass the button.
    return !busy && !rowActionRunning;
}

// Locks the row actions for the lifetime of the object. The lock is a flag and not a count, so
// callers check rowActionMayRun() first; with two holds at once, the first to end would unlock the
// rows under the other.
SalariesTab::RowActionHold::RowActionHold(SalariesTab *tab)
    : tab(tab)
{
    tab->rowActionRunning = true;
    tab->syncRowWidgets();
}

SalariesTab::RowActionHold::~RowActionHold()
{
    // The hold sits in a coroutine frame that can outlast the tab, so there may be nothing left to
    // unlock.
    if (!tab)
        return;
    tab->rowActionRunning = false;
    tab->syncRowWidgets();
}

QCoro::Task<void> SalariesTab::copyEntry(QJsonObject row)
{
    // Saves a copy of the entry dated today and reloads the journal, whatever the host's save
    // reported. The hold spans the reload too, so the buttons stay locked until the new list is in
    // place.
    if (!actions.saveSalaryEntry || !rowActionMayRun())
        co_return;
    const RowActionHold hold(this);
    QPointer<SalariesTab> self(this);
    // Held here: the host's callback must outlive a tab closed meanwhile.
    const auto action = actions.saveSalaryEntry;
    auto saving = action(copyPayload(row, today()));
    co_await saving;
    if (!self)
        co_return;
    auto loadingJournal = self->loadSalaries();
    co_await loadingJournal;
}

QCoro::Task<void> SalariesTab::deleteEntry(QJsonObject row)
{
    // Works like copyEntry(): the host deletes by id, and the row disappears through the reload
    // rather than being taken out of the list here.
    if (!actions.deleteSalaryEntry || !rowActionMayRun())
        co_return;
    const RowActionHold hold(this);
    QPointer<SalariesTab> self(this);
    // A local copy keeps the host's callback alive during the wait, even if the tab that held it
    // is destroyed.
    const auto action = actions.deleteSalaryEntry;
    auto deleting = action(textValue(row.value(QStringLiteral("id"))));
    co_await deleting;
    if (!self)
        co_return;
    auto loadingJournal = self->loadSalaries();
    co_await loadingJournal;
}

QCoro::Task<void> SalariesTab::openEntryDialog(QString entryType, std::optional<QJsonObject> edit)
{
    // Opens the form for a new entry, or for an existing one when edit is given. No hold is taken:
    // the openDialog check alone prevents a second form, and the row actions stay available to the
    // code while the form is open.
    if (!rowActionMayRun() || openDialog)
        co_return;
    QPointer<SalariesTab> self(this);
    // The save callback is built before the form exists, so it gets a shared slot that is filled
    // once the form is created. The slot holds a guarded pointer, which turns null if the form is
    // deleted during a save.
    auto holder = std::make_shared<QPointer<SalaryEntryDialog>>();
    SalaryEntryDialog::Setup setup;
    setup.entryType = entryType;
    setup.staff = allStaff();
    setup.staffLabel = staffLabel;
    setup.busy = busy;
    setup.edit = std::move(edit);
    // The date comes from today(), and so from the service's clock when there is one; the time of
    // day comes from the system.
    setup.now = QDateTime(today(), QTime::currentTime());
    setup.onSave = [self, holder](QJsonObject payload) -> QCoro::Task<void> {
        if (!self || !self->actions.saveSalaryEntry)
            co_return;
        const auto action = self->actions.saveSalaryEntry;
        auto saving = action(std::move(payload));
        // The result says whether the host kept the change. It decides about closing the form,
        // while the reload below runs in either case as long as the tab exists.
        const bool kept = co_await saving;
        // Only a change that was kept closes the form; otherwise the input
        // stays for another try.
        if (kept && *holder && (*holder)->isVisible())
            (*holder)->accept();
        if (!self)
            co_return;
        auto loadingJournal = self->loadSalaries();
        co_await loadingJournal;
    };
    auto *dialog = new SalaryEntryDialog(this, std::move(setup));
    *holder = dialog;
    // From here on render() passes the busy state to the form, the destructor can dismiss it, and
    // a second call of this method returns early.
    openDialog = dialog;
    auto waiting = openAndWait(dialog);
    // Waits for the form itself. Saves run through the callback in the meantime, so a refused save
    // leaves this wait going and the form open.
    co_await waiting;
}

} // namespace dorlemix::carpet

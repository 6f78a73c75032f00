/*
 * Shows a filtered list of JSON records as painted cards and finds the records that match a typed
 * query. RecordSearch::match() returns positions in the full list, and RecordListModel::setRows()
 * takes such positions together with that list. The delegate then turns a record into a RecordCard
 * through the screen's rule and measures or paints it. The search texts and the measured heights
 * are kept per list and recognise it by its shared buffer, so a caller that passes a rebuilt but
 * equal list pays for the work again. The reading of texts may move to a worker thread, with
 * Reading as the meeting point between that worker and the caller of match().
 */
#include "widgets/record_card_list.h"

#include "core/job_threads.h"
#include "widgets/crm_theme.h"
#include "widgets/status_chip.h"

#include <QPainter>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace dorlemix {

namespace {

constexpr int CardGap = 8;
constexpr int PaddingX = 16;
constexpr int PaddingY = 12;
constexpr int LineGap = 2;

struct CardFonts {
    QFont title = CrmTheme::font(15, 600);
    QFont subtitle = CrmTheme::font(13);
    QFont trailing = CrmTheme::font(14);
    QFont trailingBold = CrmTheme::font(15, 700);
    // The heights are taken from the fonts above, so they must stay declared after them: members
    // are initialised in order of declaration.
    int titleHeight = QFontMetrics(title).height();
    int lineHeight = QFontMetrics(subtitle).height();

    // Built at the first call rather than at program start, since font metrics need the running
    // QGuiApplication.
    static const CardFonts &get()
    {
        static const CardFonts fonts;
        return fonts;
    }
};

} // namespace

// --- model

RecordListModel::RecordListModel(QObject *parent) : QAbstractListModel(parent) {}

// Every entry of positions must be a valid index into rows, as the lookups through shown do not
// check it. Both lists change inside one reset, so the view does not see new positions against old
// records.
void RecordListModel::setRows(const QList<QJsonObject> &rows, const QList<int> &positions)
{
    beginResetModel();
    all = rows;
    shown = positions;
    endResetModel();
}

QJsonObject RecordListModel::recordAt(int row) const
{
    return row >= 0 && row < shown.size() ? all.at(shown.at(row)) : QJsonObject();
}

int RecordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shown.size());
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    // Other roles, the display text included, give an empty value: the delegate draws the whole
    // card from the record itself.
    if (!index.isValid() || index.row() >= shown.size() || role != RecordRole)
        return {};
    return QVariant::fromValue(all.at(shown.at(index.row())));
}

// --- delegate

RecordCardDelegate::RecordCardDelegate(CardOf cards, QObject *parent)
    : QStyledItemDelegate(parent), cardOf(std::move(cards))
{
}

RecordCard RecordCardDelegate::cardFor(const QModelIndex &index) const
{
    return cardOf(index.data(RecordListModel::RecordRole).value<QJsonObject>());
}

int RecordCardDelegate::heightFor(const RecordCard &card) const
{
    const CardFonts &fonts = CardFonts::get();
    const int lines = std::max(int(card.subtitle.size()), card.minSubtitleLines);
    // The line gap is counted once per subtitle line because one stands before each of them, the
    // first included. With a title height of 20, a line height of 17 and two lines this gives 24 +
    // 20 + 38 + 8 = 90. The last 8 is the space between cards, which paint() takes off again as 4
    // above and 4 below.
    return 2 * PaddingY + fonts.titleHeight + lines * (fonts.lineHeight + LineGap) + CardGap;
}

QSize RecordCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The view gives every row its full width. It asks for the height of
    // every listed row after each filter: a record's height is worked out
    // once per list, so a keystroke makes no card for rows it does not
    // paint.
    const auto *records = qobject_cast<const RecordListModel *>(index.model());
    if (!records || index.row() >= records->rowCount())
        return QSize(1, heightFor(cardFor(index)));
    const QList<QJsonObject> &rows = records->allRows();
    // Holding a copy in measuredFor keeps the old buffer alive, so a later list cannot turn up at
    // the same address and be mistaken for it.
    if (!measuredFor.isSharedWith(rows) || measuredFor.size() != rows.size()) {
        measuredFor = rows;
        heights = QList<int>(rows.size(), 0);
    }
    // Heights are stored by place in the full list, not by visible row, so they survive a new
    // filter: if row 0 now shows record 7, it uses heights[7]. A real height includes the paddings
    // and is above 0, which leaves 0 free to mean not measured.
    int &height = heights[records->positionOf(index.row())];
    if (height == 0)
        height = heightFor(cardFor(index));
    return QSize(1, height);
}

void RecordCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const RecordCard card = cardFor(index);
    const CardFonts &fonts = CardFonts::get();
    const QRect box = option.rect.adjusted(1, CardGap / 2, -1, -CardGap / 2);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(theme::border, 1));
    painter->setBrush(theme::surface);
    // The half-pixel inset puts the 1 px border on pixel centres, where antialiasing does not
    // smear it over two pixels.
    painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    // The trailing part is drawn first and at full width, and right then moves to where the title
    // and subtitle must end. In a box from 0 to 399 a text 60 wide leaves right at 383 - 60 - 16 =
    // 307, so the lines get 307 - 16 = 291 and are elided to that.
    int right = box.right() - PaddingX;
    switch (card.trailingKind) {
    case RecordCard::Trailing::None: break;
    case RecordCard::Trailing::Text:
    case RecordCard::Trailing::Bold: {
        const QFont &font = card.trailingKind == RecordCard::Trailing::Bold ? fonts.trailingBold : fonts.trailing;
        const int width = QFontMetrics(font).horizontalAdvance(card.trailing);
        painter->setFont(font);
        painter->setPen(theme::textPrimary);
        painter->drawText(QRect(right - width, box.top(), width, box.height()), Qt::AlignRight | Qt::AlignVCenter,
                          card.trailing);
        right -= width + PaddingX;
        break;
    }
    case RecordCard::Trailing::Chip: {
        const StatusChipLook look = statusChipLook(std::nullopt, card.trailing);
        const QSize size = statusChipSize(look);
        paintStatusChip(*painter, QPoint(right - size.width(), box.center().y() - size.height() / 2), look);
        right -= size.width() + PaddingX;
        break;
    }
    }

    const int left = box.left() + PaddingX;
    // A trailing text wider than the card would make this negative, so it stops at 0.
    const int width = std::max(0, right - left);
    int y = box.top() + PaddingY;
    const QFontMetrics titleMetrics(fonts.title);
    painter->setFont(fonts.title);
    painter->setPen(theme::textPrimary);
    painter->drawText(QRect(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(card.title, Qt::ElideRight, width));
    y += titleMetrics.height() + LineGap;
    const QFontMetrics lineMetrics(fonts.subtitle);
    painter->setFont(fonts.subtitle);
    painter->setPen(theme::textSecondary);
    for (const QString &line : card.subtitle) {
        painter->drawText(QRect(left, y, width, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          lineMetrics.elidedText(line, Qt::ElideRight, width));
        y += lineMetrics.height() + LineGap;
    }
    painter->restore();
}

// --- view

RecordListView::RecordListView(RecordCardDelegate::CardOf cardOf, QWidget *parent) : QListView(parent)
{
    // Model and delegate are children of the view, so the pointers that records() and cards() hand
    // out live as long as the view does.
    model = new RecordListModel(this);
    delegate = new RecordCardDelegate(std::move(cardOf), this);
    setModel(model);
    setItemDelegate(delegate);
    // Rows are laid out 500 at a time with events handled in between: 1200 rows take three passes,
    // and the window keeps responding.
    setLayoutMode(QListView::Batched);
    setBatchSize(500);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
}

// --- search

namespace {

// Between the fields of a row in AnyField mode: a trimmed query typed on
// one line does not hold it, so a hit never spans two fields.
constexpr QChar FieldBreak = QLatin1Char('\n');

} // namespace

// A list's texts read on a worker. Whoever comes first reads them: the
// worker, or the first keystroke when the worker has not begun, which then
// reads them itself rather than wait behind other jobs.
struct RecordSearch::Reading {
    // The state moves from Queued through Reading to Done and does not go back. Whoever gets true
    // from claim() must call finish(), because wait() blocks its thread until the state is Done.
    enum class State { Queued, Reading, Done };

    QList<QJsonObject> rows;
    std::mutex mutex;
    std::condition_variable done;
    State state = State::Queued;
    SearchTexts texts;

    // Claims the reading for the caller; false when someone else has it.
    bool claim()
    {
        std::lock_guard lock(mutex);
        if (state != State::Queued)
            return false;
        state = State::Reading;
        return true;
    }

    void finish(SearchTexts read)
    {
        {
            std::lock_guard lock(mutex);
            texts = std::move(read);
            state = State::Done;
        }
        done.notify_all();
    }

    SearchTexts wait()
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return state == State::Done; });
        return texts;
    }
};

SearchTexts RecordSearch::read(const QList<QJsonObject> &rows, const FieldsOf &fieldsOf, Mode mode)
{
    const QChar between = mode == Mode::Joined ? QLatin1Char(' ') : FieldBreak;
    return SearchTexts::build(rows.size(), [&rows, &fieldsOf, between](QString &out, qsizetype i) {
        // The fields "Red" and "Box 5" become "red box 5" in Joined mode, where the query "red
        // box" is found. In AnyField mode a line break stands between them and the same query
        // fails.
        const QStringList values = fieldsOf(rows.at(i));
        for (qsizetype k = 0; k < values.size(); ++k) {
            if (k > 0)
                out.append(between);
            appendLowered(out, values.at(k));
        }
    });
}

void RecordSearch::readAhead(const QList<QJsonObject> &rows)
{
    // Nothing is queued for an empty list, for one whose texts are ready or for one already being
    // read, so repeated calls with the same list cost no extra job. A different list replaces
    // ahead; the earlier job still owns its Reading and can finish without anyone using it.
    if (rows.isEmpty() || (prepared && preparedFor.isSharedWith(rows)) || (ahead && ahead->rows.isSharedWith(rows)))
        return;
    auto reading = std::make_shared<Reading>();
    reading->rows = rows;
    ahead = reading;
    // The job holds what it reads, not this search, which may be gone when
    // it runs.
    JobThreads::workers().post([reading, fields = fieldsOf, how = mode] {
        if (reading->claim())
            reading->finish(read(reading->rows, fields, how));
    });
}

// Makes texts belong to rows before match() uses them. The members of the search have no lock of
// their own, so calls to match() must not overlap.
void RecordSearch::prepare(const QList<QJsonObject> &rows)
{
    const std::shared_ptr<Reading> reading = std::exchange(ahead, nullptr);
    if (reading && reading->rows.isSharedWith(rows)) {
        if (reading->claim()) {
            texts = read(rows, fieldsOf, mode);
            // The texts are kept here and the shared reading is closed with an empty result. When
            // the queued job runs at last, its claim() fails and it does no work.
            reading->finish(SearchTexts());
        } else {
            texts = reading->wait();
        }
    } else {
        texts = read(rows, fieldsOf, mode);
    }
    // Keeping the list also keeps its buffer, which makes the identity test in match() reliable.
    preparedFor = rows;
    prepared = true;
}

// The query must already be trimmed and lower-cased, as match() passes it; only the fields are
// lowered here.
bool RecordSearch::anyFieldContains(const QJsonObject &row, const QString &query) const
{
    const QStringList values = fieldsOf(row);
    return std::any_of(values.cbegin(), values.cend(),
                       [&](const QString &field) { return field.toLower().contains(query); });
}

QList<int> RecordSearch::match(const QList<QJsonObject> &rows, const QString &typed,
                               const std::function<bool(const QJsonObject &)> &keep)
{
    const QString query = typed.trimmed().toLower();
    QList<int> passed;
    // With no query the texts are not needed yet, so they are just started in the background while
    // the rows are filtered by keep alone.
    if (query.isEmpty()) {
        readAhead(rows);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (!keep || keep(rows.at(i)))
                passed.append(int(i));
        }
        return passed;
    }
    // A pasted query may hold a line break: each field is then searched on
    // its own, as the joined text would find it across two fields.
    if (mode == Mode::AnyField && query.contains(FieldBreak)) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if ((!keep || keep(rows.at(i))) && anyFieldContains(rows.at(i), query))
                passed.append(int(i));
        }
        return passed;
    }
    if (!prepared || !preparedFor.isSharedWith(rows))
        prepare(rows);
    if (!keep)
        return texts.rowsContaining(query);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The index i serves both rows and texts, which holds because prepare() built the texts
        // from this very list.
        if (keep(rows.at(i)) && texts.contains(i, query))
            passed.append(int(i));
    }
    return passed;
}

} // namespace dorlemix

#include "widgets/record_card_list.h"

#include "widgets/crm_theme.h"
#include "widgets/status_chip.h"

#include <QPainter>

#include <algorithm>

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

    static const CardFonts &get()
    {
        static const CardFonts fonts;
        return fonts;
    }
};

} // namespace

// --- model

RecordListModel::RecordListModel(QObject *parent) : QAbstractListModel(parent) {}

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
    const int title = QFontMetrics(fonts.title).height();
    const int line = QFontMetrics(fonts.subtitle).height();
    const int lines = std::max(int(card.subtitle.size()), card.minSubtitleLines);
    return 2 * PaddingY + title + lines * (line + LineGap) + CardGap;
}

QSize RecordCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The view gives every row its full width.
    return QSize(1, heightFor(cardFor(index)));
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
    painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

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
    model = new RecordListModel(this);
    delegate = new RecordCardDelegate(std::move(cardOf), this);
    setModel(model);
    setItemDelegate(delegate);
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

void RecordSearch::prepare(const QList<QJsonObject> &rows)
{
    texts.clear();
    texts.reserve(rows.size());
    for (const QJsonObject &row : rows) {
        QStringList fields = fieldsOf(row);
        if (mode == Mode::Joined) {
            texts.append(QStringList{fields.join(QLatin1Char(' ')).toLower()});
        } else {
            for (QString &field : fields)
                field = field.toLower();
            texts.append(fields);
        }
    }
    preparedFor = rows;
    prepared = true;
}

QList<int> RecordSearch::match(const QList<QJsonObject> &rows, const QString &typed,
                               const std::function<bool(const QJsonObject &)> &keep)
{
    const QString query = typed.trimmed().toLower();
    if (!query.isEmpty() && (!prepared || !preparedFor.isSharedWith(rows)))
        prepare(rows);
    QList<int> passed;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (keep && !keep(rows.at(i)))
            continue;
        if (!query.isEmpty()) {
            const QStringList &fields = texts.at(i);
            const bool found = std::any_of(fields.cbegin(), fields.cend(),
                                           [&](const QString &field) { return field.contains(query); });
            if (!found)
                continue;
        }
        passed.append(int(i));
    }
    return passed;
}

} // namespace dorlemix

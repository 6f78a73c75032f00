/*
 * Turns one JSON order row into the texts, status chip and buttons of a card, holds the shown rows
 * in a list model, and paints and hit-tests the cards. A row goes through CardContent::of and then
 * through the delegate's layout, whose rectangles serve sizing, painting and clicks alike, so a
 * click lands on what was drawn. The delegate reads the list's flags through a pointer, so a
 * changed flag takes effect at the next paint or click. A left-button release becomes a
 * CardAction, emitted with its row number; carrying it out is left to the receiver.
 */
#include "screens/crm_carpet/order_cards.h"

#include "screens/crm_carpet/staff_rules.h"
#include "utils/phone_format.h"
#include "widgets/crm_theme.h"
#include "widgets/progress_spinner.h"
#include "widgets/status_chip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace dorlemix::carpet {

namespace {

constexpr int OuterGap = 5;   // half the space between two cards
constexpr int Pad = 14;
constexpr int BoxSize = 18;
constexpr int BoxGap = 12;
constexpr int ButtonHeight = 32;
constexpr int ButtonPadX = 12;

QFont titleFont() { return CrmTheme::font(15, 700); }
QFont lineFont() { return CrmTheme::font(13); }
QFont smallFont() { return CrmTheme::font(12); }
QFont buttonFont() { return CrmTheme::font(13, 600); }

std::optional<QString> optionalText(const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    return textValue(v);
}

} // namespace

// --- content

bool CardContent::isFinished(const QString &status)
{
    // The pickup hint below and the tap handling in OrdersTab both ask this, so a card that
    // invites to pickup also opens the pickup dialog. A status added here changes both.
    return status == QLatin1String("pickup_done") || status == QLatin1String("measured")
        || status == QLatin1String("cancelled");
}

QString CardContent::buttonText(CardAction action)
{
    switch (action) {
    case CardAction::Crew: return QStringLiteral("Экипаж");
    case CardAction::Cancel: return QStringLiteral("Отменить");
    case CardAction::Details: return QStringLiteral("Подробнее");
    default: return QString();
    }
}

CardContent CardContent::of(const QJsonObject &row, const CardFlags &flags)
{
    const auto text = [&row](const char *key) { return textValue(row.value(QLatin1String(key))); };
    CardContent c;
    c.id = text("id");
    c.status = text("status");
    const QJsonValue displayNo = row.value(QStringLiteral("display_no"));
    // Only a null or absent display_no falls back to seq: with seq 17 the number is "#17", and if
    // the name is missing too, the title reads "— · #17". An empty display_no is kept as it is.
    c.number = (displayNo.isNull() || displayNo.isUndefined()) ? QStringLiteral("#") + text("seq") : textValue(displayNo);
    const QJsonValue name = row.value(QStringLiteral("customer_name"));
    c.title = ((name.isNull() || name.isUndefined()) ? QStringLiteral("—") : textValue(name)) + QStringLiteral(" · ")
        + c.number;
    c.chipStatus = optionalText(row.value(QStringLiteral("status")));
    c.chipLabel = optionalText(row.value(QStringLiteral("status_label")));

    QStringList address;
    // Blank parts are left out so that no stray commas appear: city "Уфа", district " " and street
    // "Ленина" give "Уфа, Ленина". The trim is for the test only; a part that stays keeps its
    // spaces.
    for (const char *key : {"city", "district", "street"}) {
        const QString part = text(key);
        if (!part.trimmed().isEmpty())
            address.append(part);
    }
    c.lines = {formatPhoneDisplay(row.value(QStringLiteral("phone"))), address.join(QStringLiteral(", ")), text("dtype_name")};
    if (const QString driver = text("driver_staff_name"); !driver.isEmpty())
        c.lines.append(QStringLiteral("Водитель: ") + driver);
    if (const QString partner = text("partner_staff_name"); !partner.isEmpty())
        c.lines.append(QStringLiteral("Напарник: ") + partner);

    const bool cancelled = c.status == QLatin1String("cancelled");
    if (cancelled && !text("cancel_reason").trimmed().isEmpty())
        c.reason = QStringLiteral("Причина: ") + text("cancel_reason");
    if (flags.editable)
        c.hints.append(QStringLiteral("Нажмите для редактирования"));
    if (flags.pickupMode && !isFinished(c.status))
        c.hints.append(QStringLiteral("Нажмите для приёмки"));

    if (flags.pickupMode)
        c.buttons.append(CardAction::Crew);
    // Only "cancelled" removes this button; an order that is "pickup_done" or "measured" counts as
    // finished and still has it.
    if (!cancelled)
        c.buttons.append(CardAction::Cancel);
    if (flags.showDetails)
        c.buttons.append(CardAction::Details);
    return c;
}

// --- model

void OrderCardsModel::setRows(QList<QJsonObject> shown, bool withSpinner)
{
    // A reset makes indexes held from before invalid and has the view lay out its cards anew.
    // OrdersTab::onListScroll therefore puts the scroll position back itself after adding a page.
    beginResetModel();
    rows = std::move(shown);
    spinner = withSpinner;
    endResetModel();
}

void OrderCardsModel::touchAll()
{
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

int OrderCardsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children. With 30 cards and the spinner the count
    // is 31, and row 30 is the spinner.
    return parent.isValid() ? 0 : int(rows.size()) + (spinner ? 1 : 0);
}

QVariant OrderCardsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const bool isSpinner = index.row() >= rows.size();
    // Answered for cards and spinner alike, since the delegate asks this before it reads RowRole.
    // The spinner exit below must stay ahead of rows.at, which does not accept an index past the
    // end.
    if (role == SpinnerRole)
        return isSpinner;
    if (isSpinner)
        return {};
    if (role == RowRole)
        return QVariant::fromValue(rows.at(index.row()));
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return CardContent::of(rows.at(index.row()), CardFlags{}).title;
    return {};
}

// --- delegate

struct OrderCardDelegate::Geometry {
    // The rectangles use the coordinates of the itemRect given to layout. A part the card lacks
    // keeps an empty rectangle, as box does without selection; lines, hints and buttons follow the
    // order of the lists in CardContent.
    QRect card;
    QRect box;
    QRect title;
    QRect chip;
    QList<QRect> lines;
    QRect reason;
    QList<QRect> hints;
    QList<QPair<CardAction, QRect>> buttons;
    int height = 0;
};

OrderCardDelegate::OrderCardDelegate(const CardFlags *flags, QObject *parent)
    : QStyledItemDelegate(parent)
    , flags(flags)
{
}

// Stacks the parts from the top down, with y as the running edge. Each text takes one line and is
// cut when too wide, so the resulting height depends on content, flags and fonts, but not on the
// size of itemRect.
OrderCardDelegate::Geometry OrderCardDelegate::layout(const QRect &itemRect, const CardContent &content) const
{
    Geometry g;
    g.card = itemRect.adjusted(2, OuterGap, -2, -OuterGap);
    const QFontMetrics title(titleFont()), line(lineFont()), small(smallFont()), button(buttonFont());
    const StatusChipLook chip = statusChipLook(content.chipStatus, content.chipLabel);
    const QSize chipSize = statusChipSize(chip);
    const int left = g.card.left() + Pad + (flags->selectable ? BoxSize + BoxGap : 0);
    const int right = g.card.right() - Pad;
    int y = g.card.top() + Pad;

    const int titleHeight = std::max(title.height(), chipSize.height());
    if (flags->selectable)
        g.box = QRect(g.card.left() + Pad, y + (titleHeight - BoxSize) / 2, BoxSize, BoxSize);
    // The chip is placed first because the title gets the width left beside it. QRect::right() is
    // the last pixel inside, so the + 1 makes the chip end exactly at right. On a very narrow card
    // the title width stops at 0.
    g.chip = QRect(QPoint(right - chipSize.width() + 1, y + (titleHeight - chipSize.height()) / 2), chipSize);
    g.title = QRect(left, y, std::max(0, g.chip.left() - 10 - left), titleHeight);
    y += titleHeight + 4;

    for (int i = 0; i < content.lines.size(); ++i) {
        g.lines.append(QRect(left, y, std::max(0, right - left), line.height()));
        y += line.height() + 2;
    }
    if (!content.reason.isEmpty()) {
        g.reason = QRect(left, y + 2, std::max(0, right - left), small.height());
        y += small.height() + 4;
    }
    for (int i = 0; i < content.hints.size(); ++i) {
        g.hints.append(QRect(left, y + 2, std::max(0, right - left), small.height()));
        y += small.height() + 4;
    }
    if (!content.buttons.isEmpty()) {
        y += 4;
        int x = left - ButtonPadX / 2;
        for (const CardAction action : content.buttons) {
            const int w = button.horizontalAdvance(CardContent::buttonText(action)) + 2 * ButtonPadX;
            g.buttons.append({action, QRect(x, y, w, ButtonHeight)});
            x += w + 4;
        }
        y += ButtonHeight;
    }
    y += Pad - 4;
    // The item is the card plus both outer gaps. A 24 px title row, three 16 px lines and a button
    // row give 14 + 24 + 4 + 3 * 18 + 4 + 32 + 10 = 142, so the height is 152.
    g.height = (y - g.card.top()) + 2 * OuterGap;
    return g;
}

bool OrderCardDelegate::isEnabled(CardAction action) const
{
    switch (action) {
    case CardAction::Crew:
    case CardAction::Cancel:
    // Ticking and tapping a card stay possible while the section saves; only these three buttons
    // are held back.
    case CardAction::Details: return !flags->busy;
    default: return true;
    }
}

QSize OrderCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.data(OrderCardsModel::SpinnerRole).toBool())
        return {option.rect.width(), SpinnerRowHeight};
    const QJsonObject row = index.data(OrderCardsModel::RowRole).value<QJsonObject>();
    const Geometry g = layout(QRect(0, 0, std::max(option.rect.width(), 300), 1000), CardContent::of(row, *flags));
    return {option.rect.width(), g.height};
}

void OrderCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(OrderCardsModel::SpinnerRole).toBool()) {
        const QRect r(option.rect.center() - QPoint(10, 10), QSize(20, 20));
        ProgressSpinner::paintSpinner(*painter, r, theme::seed, spinnerAngle, 2.5);
        painter->restore();
        return;
    }
    const QJsonObject row = index.data(OrderCardsModel::RowRole).value<QJsonObject>();
    const CardContent content = CardContent::of(row, *flags);
    const Geometry g = layout(option.rect, content);

    painter->setPen(QPen(theme::border, 1));
    painter->setBrush(theme::surface);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the outline inside the card
    // and on whole pixels.
    painter->drawRoundedRect(QRectF(g.card).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);

    if (flags->selectable) {
        // Ticks go by order id, not by row number, so they stay with their orders when filtering
        // moves the rows.
        const bool ticked = flags->selected.contains(content.id);
        painter->setPen(QPen(ticked ? theme::seed : theme::iconGrey, 1.6));
        painter->setBrush(ticked ? theme::seed : theme::surface);
        painter->drawRoundedRect(QRectF(g.box).adjusted(0.8, 0.8, -0.8, -0.8), 4, 4);
        if (ticked) {
            QPainterPath mark;
            mark.moveTo(g.box.left() + 4.5, g.box.center().y() + 0.5);
            mark.lineTo(g.box.left() + 7.8, g.box.bottom() - 4.5);
            mark.lineTo(g.box.right() - 3.5, g.box.top() + 5);
            painter->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(mark);
        }
    }

    const auto drawText = [painter](const QRect &r, const QFont &font, const QColor &color, const QString &text) {
        painter->setFont(font);
        painter->setPen(color);
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width());
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
    };
    drawText(g.title, titleFont(), theme::textPrimary, content.title);
    paintStatusChip(*painter, g.chip.topLeft(), statusChipLook(content.chipStatus, content.chipLabel));
    for (int i = 0; i < content.lines.size(); ++i)
        drawText(g.lines.at(i), lineFont(), theme::textSecondary, content.lines.at(i));
    if (!content.reason.isEmpty())
        drawText(g.reason, smallFont(), theme::red, content.reason);
    for (int i = 0; i < content.hints.size(); ++i)
        drawText(g.hints.at(i), smallFont(), theme::blue, content.hints.at(i));
    for (const auto &[action, rect] : g.buttons) {
        QColor color = action == CardAction::Cancel ? theme::red : theme::seed;
        if (!isEnabled(action))
            color = theme::iconGrey;
        painter->setFont(buttonFont());
        painter->setPen(color);
        painter->drawText(rect, Qt::AlignCenter, CardContent::buttonText(action));
    }
    painter->restore();
}

QRect OrderCardDelegate::actionRect(const QRect &itemRect, const QJsonObject &row, CardAction action) const
{
    const CardContent content = CardContent::of(row, *flags);
    const Geometry g = layout(itemRect, content);
    switch (action) {
    case CardAction::Toggle: return g.box;
    // A tap has no control of its own; the first line stands for it, as a spot outside the box and
    // the buttons.
    case CardAction::Tap: return g.lines.isEmpty() ? g.title : g.lines.first();
    default:
        for (const auto &[a, rect] : g.buttons)
            if (a == action)
                return rect;
        return {};
    }
}

CardAction OrderCardDelegate::actionAt(const QRect &itemRect, const QJsonObject &row, const QPoint &pos) const
{
    const CardContent content = CardContent::of(row, *flags);
    const Geometry g = layout(itemRect, content);
    if (!g.card.contains(pos))
        return CardAction::None;
    // The 8 px margin turns the 18 px box into a 34 px target. It is tested before the card as a
    // whole, so a near miss ticks the order instead of opening it.
    if (flags->selectable && g.box.adjusted(-8, -8, 8, 8).contains(pos))
        return CardAction::Toggle;
    for (const auto &[action, rect] : g.buttons)
        if (rect.contains(pos))
            return isEnabled(action) ? action : CardAction::None;
    return CardAction::Tap;
}

bool OrderCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    Q_UNUSED(model);
    if (index.data(OrderCardsModel::SpinnerRole).toBool())
        return false;
    // Presses are claimed but start nothing; the action waits for the release and is worked out
    // from the release position.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        return true;
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QJsonObject row = index.data(OrderCardsModel::RowRole).value<QJsonObject>();
    const CardAction action = actionAt(option.rect, row, mouse->position().toPoint());
    if (action != CardAction::None)
        Q_EMIT actionTriggered(index.row(), action);
    return true;
}

} // namespace dorlemix::carpet

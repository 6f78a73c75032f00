/*
 * Finds the dry-cleaning orders that match a status, a pickup source and a typed query, and turns
 * them into cards for a Qt list view. The query is first resolved into a client, an order number
 * and digits, then compared with values prepared once per list and kept behind a mutex. The result
 * is positions, not orders, so the model must receive them together with the list they were
 * computed on. The model builds cards from these positions on demand; the delegate paints them and
 * turns clicks into signals that carry a row. Painting and hit testing share the same rectangle
 * helpers.
 */
#include "screens/crm_dry_cleaning/dry_order_list.h"

#include "core/json_values.h"
#include "models/dry_cleaning_line_item.h"
#include "models/dry_cleaning_order_calc.h"
#include "services/client_bonus_helper.h"
#include "utils/phone_format.h"
#include "utils/search_texts.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/status_chip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QToolTip>

#include <cmath>
#include <memory>
#include <mutex>

namespace dorlemix {

namespace {

QString text(const QJsonObject &row, const char *key)
{
    return readString(row.value(QLatin1String(key)));
}

// Shades for the itemised pickup card, the paid badge and the two pickup badges; the other colours
// of the card come from the theme.
const QColor greenText{0x15, 0x80, 0x3D};
const QColor greenPale{0xF0, 0xFD, 0xF4};
const QColor greenBorder{0x86, 0xEF, 0xAC};
const QColor greenBadge{0xDC, 0xFC, 0xE7};
const QColor orangeText{0xC2, 0x41, 0x0C};
const QColor orangeBadge{0xFF, 0xED, 0xD5};

constexpr int CardGap = 10;
// Used by both paint and openArea: the text on the left ends where the clickable area ends, so
// changing it moves the two together.
constexpr int RightColumn = 168;
constexpr int PrintSize = 34;

} // namespace

const QList<std::pair<QString, QString>> &dryCleaningStatuses()
{
    // Built on the first call and kept for the life of the program, so callers may hold the
    // reference.
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("new"), QStringLiteral("Новый")},
        {QStringLiteral("in_progress"), QStringLiteral("В работе")},
        {QStringLiteral("ready"), QStringLiteral("Готов")},
        {QStringLiteral("delivered"), QStringLiteral("Выдан")},
        {QStringLiteral("cancelled"), QStringLiteral("Отменён")},
    };
    return table;
}

QString dryCleaningStatusLabel(const QString &code)
{
    for (const auto &[c, label] : dryCleaningStatuses())
        if (c == code)
            return label;
    return code;
}

QString dryCleaningOrderNumber(const QJsonObject &order)
{
    const QString displayNo = text(order, "display_no");
    if (!displayNo.isEmpty())
        return displayNo;
    return QStringLiteral("#") + text(order, "seq");
}

bool dryCleaningOrderPaid(const QJsonObject &order)
{
    return !text(order, "paid_at").trimmed().isEmpty();
}

QHash<QString, int> dryCleaningKpi(const RowList &orders)
{
    QHash<QString, int> kpi;
    // Seeding with zeros gives every status of the table an entry even when no order has it, and
    // it makes the table the only source of keys.
    for (const auto &[code, label] : dryCleaningStatuses())
        kpi.insert(code, 0);
    for (const QJsonObject &order : orders) {
        // find, unlike operator[], adds no entry for a status outside the table, so such an order
        // leaves the result unchanged.
        const auto it = kpi.find(text(order, "status"));
        if (it != kpi.end())
            ++*it;
    }
    return kpi;
}

namespace {

// What the filters compare of each order of one list, read once.
struct PreparedOrders {
    // Holding the list keeps its storage alive, so isSharedWith cannot mistake a later list at a
    // reused address for this one. A change made through another copy detaches that copy and
    // leaves this one as it was read.
    RowList rows;
    // "customer_name phone display_no items_text carpet_pickup_no",
    // lower-cased.
    SearchTexts texts;
    // This list and the ones below run parallel to rows: index i is the same order in each.
    QStringList statuses;
    // "source" is "carpet_pickup" or there is a "carpet_pickup_no".
    QList<bool> listedAsPickup;
    QStringList clientIds;
    // The phone's last ten digits as a number; -1 with fewer digits, which
    // no compared tail of ten digits can equal.
    QList<qint64> phoneTails;
    // "seq" as a whole number, when it reads as one.
    QList<std::optional<qint64>> numbers;
};

// Ten digits fit a qint64, and because the length is fixed, leading zeros cannot make two
// different tails equal: "0123456789" becomes 123456789, while the nine-digit "123456789" gives
// -1.
qint64 tailNumber(const QString &tail)
{
    return tail.size() == 10 ? tail.toLongLong() : -1;
}

std::shared_ptr<const PreparedOrders> prepareOrders(const RowList &orders)
{
    auto prepared = std::make_shared<PreparedOrders>();
    PreparedOrders &p = *prepared;
    p.rows = orders;
    const qsizetype count = orders.size();
    // The lists get their full size before the scan, since growing one while rows are being
    // written would move its storage from under the pointers taken below. An entry of numbers
    // starts empty and stays so when "seq" is unusable.
    p.statuses.resize(count);
    p.listedAsPickup.resize(count);
    p.clientIds.resize(count);
    p.phoneTails.resize(count);
    p.numbers.resize(count);
    // Written through plain pointers: each thread fills rows of its own.
    QString *statuses = p.statuses.data();
    bool *listedAsPickup = p.listedAsPickup.data();
    QString *clientIds = p.clientIds.data();
    qint64 *phoneTails = p.phoneTails.data();
    std::optional<qint64> *numbers = p.numbers.data();
    // One pass over each order fills both the search text and the compared values, so its JSON is
    // read here and not again while filtering. The single spaces keep neighbouring fields apart:
    // for "Иванов" with phone "900...", the query "ов900" misses, but "ов 900" matches across the
    // two.
    p.texts = SearchTexts::build(count, [&](QString &out, qsizetype i) {
        const QJsonObject &order = orders.at(i);
        const QString phone = text(order, "phone");
        const QString pickupNo = text(order, "carpet_pickup_no");
        appendLowered(out, text(order, "customer_name"));
        out.append(QLatin1Char(' '));
        appendLowered(out, phone);
        out.append(QLatin1Char(' '));
        appendLowered(out, text(order, "display_no"));
        out.append(QLatin1Char(' '));
        appendLowered(out, text(order, "items_text"));
        out.append(QLatin1Char(' '));
        appendLowered(out, pickupNo);

        statuses[i] = text(order, "status");
        listedAsPickup[i] = text(order, "source") == QLatin1String("carpet_pickup") || !pickupNo.isEmpty();
        clientIds[i] = text(order, "client_id");
        phoneTails[i] = tailNumber(PhoneFormat::last10(phone));
        const std::optional<double> seq = tryReadDouble(order.value(QStringLiteral("seq")));
        // Converting a double outside the qint64 range is undefined, so infinities, NaN and
        // magnitudes from 9e18 up are left out; the type's limit is about 9.22e18. A fraction is
        // cut toward zero: 12.7 is kept as 12.
        if (seq && std::isfinite(*seq) && std::abs(*seq) < 9e18)
            numbers[i] = qint64(std::trunc(*seq));
    });
    return prepared;
}

// Each client's card number, trimmed and lower-cased, once per list.
struct PreparedCards {
    RowList rows;
    SearchTexts texts;
};

std::shared_ptr<const PreparedCards> prepareCards(const RowList &clients)
{
    auto prepared = std::make_shared<PreparedCards>();
    prepared->rows = clients;
    // Row i of the texts is client i of the list, which lets a search hit be used directly as a
    // position in clients.
    prepared->texts = SearchTexts::build(clients.size(), [&clients](QString &out, qsizetype i) {
        appendLowered(out, ClientBonusHelper::cardNumber(clients.at(i)));
    });
    return prepared;
}

// The last list prepared, shared by the threads that filter: a keystroke
// filters the list the one before it prepared. A thread that finds another
// preparing waits for it rather than reading the list again.
template <typename Prepared>
std::shared_ptr<const Prepared> lastPrepared(const RowList &rows,
                                             std::shared_ptr<const Prepared> (*prepare)(const RowList &))
{
    // A template has one such static per instantiation, so the orders and the cards each have
    // their own slot and lock, and preparing one never evicts the other.
    struct Last {
        std::mutex mutex;
        std::shared_ptr<const Prepared> prepared;
    };
    // Never destroyed: a worker may still filter while the process ends.
    static Last *const last = new Last;
    // Held during the preparation as well, which is what makes a second thread wait. It is
    // released on return; the filtering itself runs unlocked on immutable data.
    std::lock_guard lock(last->mutex);
    // Identity, not equality: a list with the same contents but its own storage is prepared again.
    // Threads still using the replaced data keep it alive through their shared pointer.
    if (!last->prepared || !last->prepared->rows.isSharedWith(rows))
        last->prepared = prepare(rows);
    return last->prepared;
}

} // namespace

DryOrderSearch DryOrderSearch::prepare(const QString &searchText, const RowList &clients)
{
    DryOrderSearch s;
    // The prepared texts are lower-cased too, so the comparison is case-insensitive only as long
    // as both sides are lowered.
    s.query = searchText.trimmed().toLower();
    s.digits = PhoneFormat::digitsOnly(s.query);
    // Read with the list the section shows first (without a query), so the
    // first keystroke finds the card numbers read.
    const std::shared_ptr<const PreparedCards> cards = lastPrepared(clients, &prepareCards);
    if (s.query.isEmpty())
        return s;

    // As ClientBonusHelper::findByCard: an exact card number wins over the
    // first one that contains the query.
    const QList<int> holding = cards->texts.rowsContaining(s.query);
    // With cards "1234" and "12" in that order, the query "12" is held by both; the loop picks the
    // second because it is exact. Without an exact one, as for "23", the first holder stays.
    if (!holding.isEmpty()) {
        int found = holding.front();
        for (const int i : holding) {
            if (cards->texts.textOf(i) == s.query) {
                found = i;
                break;
            }
        }
        // The texts were prepared from a list that shares storage with clients, so the position
        // found there is valid here.
        const QJsonObject &client = clients.at(found);
        s.clientId = readString(client.value(QStringLiteral("id")));
        // The phone lets the search reach this client's orders that carry no matching "client_id".
        s.clientPhone = PhoneFormat::last10(readString(client.value(QStringLiteral("phone"))));
    }

    // Spaces inside the number are ignored: "Х 05" is lowered and compacted to "х05", which
    // captures "05" and asks for order 5.
    QString compact = s.query;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    // The order number as the counter shows it (Х05: Cyrillic х or Latin h),
    // or three digits and more.
    static const QRegularExpression prefixed(QStringLiteral("^[\u0445h]([0-9]+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Shorter plain digits are not taken as an order number: "12" is searched only as text and
    // card number, while "123" also asks for order 123.
    static const QRegularExpression plain(QStringLiteral("^[0-9]{3,}$"));
    bool ok = false;
    if (const auto m = prefixed.match(compact); m.hasMatch()) {
        // A digit run too long for qint64 clears ok, and number stays empty instead of holding a
        // wrong value.
        const qint64 n = m.captured(1).toLongLong(&ok);
        if (ok)
            s.number = n;
    } else if (plain.match(compact).hasMatch()) {
        const qint64 n = compact.toLongLong(&ok);
        if (ok)
            s.number = n;
    }
    return s;
}

QList<int> matchDryCleaningOrders(const RowList &orders, const RowList &clients, const DryOrderFilter &filter)
{
    // Each call resolves the query afresh; the costly part, reading the lists, is what
    // lastPrepared saves.
    const DryOrderSearch search = DryOrderSearch::prepare(filter.searchText, clients);
    const std::shared_ptr<const PreparedOrders> prepared = lastPrepared(orders, &prepareOrders);
    const PreparedOrders &p = *prepared;
    const qsizetype count = orders.size();

    const auto passesFilters = [&](qsizetype i) {
        if (!filter.statusFilter.isEmpty() && p.statuses.at(i) != filter.statusFilter)
            return false;
        // Any non-empty source filter selects the pickup orders; its text is not compared.
        return filter.sourceFilter.isEmpty() || p.listedAsPickup.at(i);
    };
    QList<int> passed;
    if (search.query.isEmpty()) {
        for (qsizetype i = 0; i < count; ++i)
            if (passesFilters(i))
                passed.append(int(i));
        return passed;
    }

    // Without this guard an empty client id would equal the empty "client_id" of orders that have
    // none and list them all.
    const bool byClient = !search.clientId.isEmpty();
    const qint64 clientTail = byClient ? tailNumber(search.clientPhone) : -1;
    // A typed phone matches however it is punctuated: "+7 900 123-45-67" has eleven digits, and
    // their last ten, 9001234567, are compared. Fewer than ten digits give -1, leaving partial
    // numbers to the text scan.
    const qint64 typedTail = search.digits.size() >= 10 ? tailNumber(PhoneFormat::last10(search.digits)) : -1;
    // The rows whose text holds the query, in one scan; the other ways to
    // be found are compared row by row.
    const QList<int> holding = p.texts.rowsContaining(search.query);
    // Walks holding alongside the rows, which relies on its positions rising. With holding {2, 5},
    // row 3 moves next on to the 5, and row 5 then matches, so no lookup per row is needed.
    qsizetype next = 0;
    for (qsizetype i = 0; i < count; ++i) {
        while (next < holding.size() && holding.at(next) < i)
            ++next;
        if (!passesFilters(i))
            continue;
        const qint64 tail = p.phoneTails.at(i);
        // The tests are joined by "or", so an order found in several ways is still listed once.
        // The -1 of a missing tail is excluded on the search side, and number is tested before
        // comparing because two empty optionals are equal.
        const bool found = (next < holding.size() && holding.at(next) == i)
                           || (byClient && p.clientIds.at(i) == search.clientId)
                           || (clientTail >= 0 && tail == clientTail)
                           || (search.number && p.numbers.at(i) == search.number)
                           || (typedTail >= 0 && tail == typedTail);
        if (found)
            passed.append(int(i));
    }
    return passed;
}

QList<DryOrderCard> filterDryCleaningOrders(const RowList &orders, const RowList &clients, const DryOrderFilter &filter)
{
    QList<DryOrderCard> out;
    for (const int i : matchDryCleaningOrders(orders, clients, filter))
        out.append(DryOrderCard::of(orders.at(i)));
    return out;
}

DryOrderCard DryOrderCard::of(const QJsonObject &order)
{
    DryOrderCard card;
    card.order = order;
    const QString name = text(order, "customer_name");
    card.title = (name.isEmpty() ? QStringLiteral("—") : name) + QStringLiteral(" · ") + dryCleaningOrderNumber(order);

    // The tint and badge follow from this test and from whether staff have filled in the lines; an
    // order that is not a pickup keeps the plain tint and no badge.
    const bool pickup = isCarpetPickupOrder(order);
    bool itemised = false;
    if (pickup) {
        try {
            itemised = orderPickupStaffFilled(order);
        } catch (const std::exception &) {
            // Lines that cannot be read: not itemised as far as the card knows.
        }
        card.badge = itemised ? QStringLiteral("Позиции") : QStringLiteral("С забора");
        card.tint = itemised ? Tint::PickupItemised : Tint::PickupWaiting;
    }

    const QString phone = formatPhoneDisplay(order.value(QStringLiteral("phone")));
    if (!phone.isEmpty())
        card.lines.append(phone);
    const QString items = text(order, "items_text").simplified();
    card.lines.append(items.isEmpty() ? QStringLiteral("Без описания") : items);
    const QString pickupNo = text(order, "carpet_pickup_no");
    if (pickup && !pickupNo.isEmpty())
        card.lines.append(QStringLiteral("Ландерин: ") + pickupNo);
    if (readBool(order.value(QStringLiteral("pending_offline"))))
        card.lines.append(QStringLiteral("⏳ ожидает синхронизации"));
    // Lines are cut from the end, so the order of the appends above decides which ones stay.
    while (card.lines.size() > 3)
        card.lines.removeLast();

    card.paid = dryCleaningOrderPaid(order);
    card.statusCode = text(order, "status");
    card.statusLabel = dryCleaningStatusLabel(card.statusCode);
    const double total = readDouble(order.value(QStringLiteral("total_amount")), 0);
    // Two decimals without group separators: 1200.5 reads "1200.50 ₽". A zero or negative total
    // shows the dash.
    card.totalText = total > 0 ? QString::number(roundMoney(total), 'f', 2) + QStringLiteral(" ₽") : QStringLiteral("—");
    return card;
}

// --- model

void DryOrderListModel::setOrders(RowList list, QList<int> positions)
{
    // The list, the positions and the cached cards change inside one reset, so a view never sees
    // rows of one list with positions of another. Each position must be valid in the new list.
    beginResetModel();
    orders = std::move(list);
    shown = std::move(positions);
    // Cards are keyed by row, and after the change row 0 may be another order; keeping them would
    // show the old one.
    cards.clear();
    endResetModel();
}

DryOrderCard DryOrderListModel::card(int row) const
{
    // Returned by value, so the caller's card outlives a later clearing of the cache. The cache
    // has no lock, so the model has to be used from one thread.
    if (const auto made = cards.constFind(row); made != cards.cend())
        return *made;
    // Enough for the rows of several screens; a long scroll starts afresh.
    constexpr qsizetype Kept = 1024;
    if (cards.size() >= Kept)
        cards.clear();
    // Two steps: the row gives a position, the position gives the order. The row must be below
    // rowCount, since at() does not tolerate others.
    const DryOrderCard made = DryOrderCard::of(orders.at(shown.at(row)));
    cards.insert(row, made);
    return made;
}

QList<DryOrderCard> DryOrderListModel::allCards() const
{
    QList<DryOrderCard> out;
    out.reserve(shown.size());
    // Goes through the same cache, which starts over during a list of more than 1024 rows; the
    // result is unaffected because it holds its own copies.
    for (int row = 0; row < shown.size(); ++row)
        out.append(card(row));
    return out;
}

void DryOrderListModel::setPrinting(bool on)
{
    if (printing == on)
        return;
    printing = on;
    // The cards do not depend on the flag, so they stay cached and the rows are only repainted. An
    // empty list has no valid first index to report.
    if (!shown.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(shown.size()) - 1));
}

int DryOrderListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: as Qt expects of list models, a valid parent has no children.
    return parent.isValid() ? 0 : int(shown.size());
}

QVariant DryOrderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= shown.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return card(index.row()).title;
    return {};
}

Qt::ItemFlags DryOrderListModel::flags(const QModelIndex &index) const
{
    // Enabled but not selectable: rows react to the mouse through the delegate and do not take
    // part in selection.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// --- delegate

QRect DryOrderCardDelegate::cardRect(const QRect &itemRect)
{
    // The right and bottom strips taken off separate the card from the scroll bar side and from
    // the next card. An item of 400 by 122 at the origin gives a card from x 2 to 389 and from y 0
    // to 111.
    return itemRect.adjusted(2, 0, -10, -CardGap);
}

QRect DryOrderCardDelegate::openArea(const QRect &itemRect)
{
    const QRect card = cardRect(itemRect);
    // For that card the area ends at x 221, well before the print button, so a click cannot mean
    // both.
    return card.adjusted(0, 0, -RightColumn, 0);
}

QRect DryOrderCardDelegate::printButton(const QRect &itemRect)
{
    const QRect card = cardRect(itemRect);
    // In the same example the button covers x 343 to 376 and y 67 to 100. QRect::right() and
    // bottom() are the last pixels inside, hence the values.
    return QRect(card.right() - 12 - PrintSize, card.bottom() - 10 - PrintSize, PrintSize, PrintSize);
}

QSize DryOrderCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The gap is part of the item's height, 112 + 10 = 122, and cardRect takes it off again; both
    // must use CardGap for the card to come out at CardHeight.
    return {qMax(option.rect.width(), 320), CardHeight + CardGap};
}

void DryOrderCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The card comes from the model's own method rather than from a role, so this delegate paints
    // nothing for another model type, a proxy included.
    const auto *model = qobject_cast<const DryOrderListModel *>(index.model());
    if (!model || index.row() >= model->rowCount())
        return;
    const DryOrderCard card = model->card(index.row());
    const QRect r = cardRect(option.rect);
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    QColor fill = theme::surface;
    QColor border = theme::border;
    QColor accent;
    QString icon;
    switch (card.tint) {
    case DryOrderCard::Tint::PickupWaiting:
        fill = theme::orangePale;
        border = theme::orangeBorder;
        accent = theme::orange;
        icon = QStringLiteral("truck");
        break;
    case DryOrderCard::Tint::PickupItemised:
        fill = greenPale;
        border = greenBorder;
        accent = theme::green;
        icon = QStringLiteral("checklist");
        break;
    case DryOrderCard::Tint::Plain:
        break;
    }
    const bool tinted = card.tint != DryOrderCard::Tint::Plain;
    QPainterPath shape;
    // The half-pixel inset centres the outline on pixels and keeps a thin border inside the card.
    shape.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p->fillPath(shape, fill);
    if (tinted) {
        // The clip rounds the ends of the accent stripe to the card's corners; the inner save and
        // restore lift it before the border and texts are drawn.
        p->save();
        p->setClipPath(shape);
        p->fillRect(QRect(r.left(), r.top(), 5, r.height()), accent);
        p->restore();
    }
    p->setPen(QPen(border, tinted ? 1.6 : 1.0));
    p->setBrush(Qt::NoBrush);
    p->drawPath(shape);

    // Left part: icon, title with its badge, lines.
    int x = r.left() + (tinted ? 18 : 16);
    const int top = r.top() + 12;
    if (!icon.isEmpty()) {
        p->drawPixmap(QRect(x, top, 22, 22), iconPixmap(icon, accent, 22, dpr));
        x += 30;
    }
    const int textRight = r.right() - RightColumn;
    const QFont titleFont = CrmTheme::font(15, 700);
    const QFont badgeFont = CrmTheme::font(11, 600);
    const QFontMetrics tfm(titleFont);
    const QFontMetrics bfm(badgeFont);
    const int badgeWidth = card.badge.isEmpty() ? 0 : bfm.horizontalAdvance(card.badge) + 16;
    // The badge's width and its gap of 8 are set aside before the title is shortened, so a long
    // name is elided instead of pushing the badge into the right column. The minimum of 40 keeps
    // the width positive in a narrow item.
    const int titleRoom = qMax(40, textRight - x - (badgeWidth ? badgeWidth + 8 : 0));
    const QString title = tfm.elidedText(card.title, Qt::ElideRight, titleRoom);
    p->setFont(titleFont);
    p->setPen(theme::textPrimary);
    p->drawText(QRect(x, top, titleRoom, tfm.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (badgeWidth) {
        // Placed after the shortened title as measured, so it follows a short name closely instead
        // of standing at a fixed column.
        const QRect badge(x + tfm.horizontalAdvance(title) + 8, top + (tfm.height() - bfm.height() - 4) / 2, badgeWidth,
                          bfm.height() + 4);
        const bool itemised = card.tint == DryOrderCard::Tint::PickupItemised;
        p->setPen(Qt::NoPen);
        p->setBrush(itemised ? greenBadge : orangeBadge);
        p->drawRoundedRect(badge, 7, 7);
        p->setFont(badgeFont);
        p->setPen(itemised ? greenText : orangeText);
        p->drawText(badge, Qt::AlignCenter, card.badge);
    }
    const QFont lineFont = CrmTheme::font(13);
    const QFontMetrics lfm(lineFont);
    p->setFont(lineFont);
    int y = top + tfm.height() + 6;
    static const QString hourglass = QStringLiteral("⏳");
    for (const QString &line : card.lines) {
        // Recognised by the leading sign that DryOrderCard::of puts on the offline line; changing
        // it there alone would lose the colour and the drawn clock.
        const bool pending = line.startsWith(hourglass);
        p->setPen(pending ? theme::orange : theme::textSecondary);
        int left = x;
        QString shown = line;
        // Where the font has no hourglass, a drawn one stands in for it.
        if (pending && !lfm.inFontUcs4(hourglass.toUcs4().value(0))) {
            const int side = lfm.height() - 2;
            p->drawPixmap(QRect(left, y + 1, side, side), iconPixmap(QStringLiteral("clock"), theme::orange, side, dpr));
            left += side + 4;
            shown = line.mid(hourglass.size()).trimmed();
        }
        p->drawText(QRect(left, y, textRight - left, lfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    lfm.elidedText(shown, Qt::ElideRight, textRight - left));
        y += lfm.height() + 3;
    }

    // Right column: paid badge or status chip, total, print button.
    const int colRight = r.right() - 12;
    // A paid order shows this badge in place of its status chip; both are aligned to colRight and
    // start at the title's height.
    if (card.paid) {
        const QFont f = CrmTheme::font(12, 700);
        const QFontMetrics fm(f);
        const QString paid = QStringLiteral("Оплачено");
        const QRect badge(colRight - fm.horizontalAdvance(paid) - 20, top, fm.horizontalAdvance(paid) + 20,
                          fm.height() + 8);
        p->setPen(Qt::NoPen);
        p->setBrush(greenBadge);
        p->drawRoundedRect(badge, 8, 8);
        p->setFont(f);
        p->setPen(greenText);
        p->drawText(badge, Qt::AlignCenter, paid);
    } else {
        const StatusChipLook look = statusChipLook(card.statusCode, card.statusLabel);
        const QSize size = statusChipSize(look);
        paintStatusChip(*p, QPoint(colRight - size.width(), top), look);
    }
    const QFont totalFont = CrmTheme::font(15, 700);
    p->setFont(totalFont);
    p->setPen(theme::textPrimary);
    p->drawText(QRect(r.right() - RightColumn, top + 30, RightColumn - 12, QFontMetrics(totalFont).height()),
                Qt::AlignRight | Qt::AlignVCenter, card.totalText);

    const QRect print = printButton(option.rect);
    const bool printEnabled = !model->isPrinting();
    // The mouse-over state covers the whole item, so the cursor's position narrows it to the
    // button. Without a widget there is nothing to map the position to, and no hover is drawn.
    const bool hovered = printEnabled && (option.state & QStyle::State_MouseOver)
                         && option.widget && print.contains(option.widget->mapFromGlobal(QCursor::pos()));
    if (hovered) {
        p->setPen(Qt::NoPen);
        p->setBrush(theme::seedPale);
        p->drawEllipse(print);
    }
    // The inset of 7 on each side leaves 34 - 14 = 20, the size the icon is requested in, so it is
    // not scaled.
    p->drawPixmap(print.adjusted(7, 7, -7, -7),
                  iconPixmap(QStringLiteral("print"), printEnabled ? theme::seed : theme::iconGrey, 20, dpr));
    p->restore();
}

bool DryOrderCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // The position and option.rect are in the same coordinates, which allows testing against the
    // helpers directly.
    const QPoint at = mouse->position().toPoint();
    if (printButton(option.rect).contains(at)) {
        const auto *list = qobject_cast<const DryOrderListModel *>(model);
        if (list && !list->isPrinting())
            Q_EMIT printRequested(index.row());
        // Also taken while printing is under way: the click then ends here without a signal.
        return true;
    }
    if (openArea(option.rect).contains(at)) {
        Q_EMIT openRequested(index.row());
        return true;
    }
    // Clicks on the rest of the right column and in the gaps do nothing.
    return false;
}

bool DryOrderCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    // Only the button has a tip of its own; elsewhere the base class answers.
    if (event->type() == QEvent::ToolTip && printButton(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Распечатать накладную"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace dorlemix

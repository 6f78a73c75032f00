/*
 * Shows the cached clients as a searchable list of cards. Both ways in, a reload with new rows and
 * a change of the search text, end in refilter, which filters the rows, hands them to the model
 * and switches between the list and the empty label. The delegate keeps nothing between paints: it
 * builds each card's texts from the row's JSON when the view asks for it.
 */
#include "screens/crm_carpet/counterparties_tab.h"

#include "screens/crm_carpet/people_icons.h"
#include "screens/crm_carpet/staff_rules.h"
#include "services/auth_service.h"
#include "utils/phone_format.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace dorlemix::carpet {

namespace {

constexpr int Gap = 5; // half the space between two cards

QString lowerText(const QJsonObject &row, const char *key)
{
    return textValue(row.value(QLatin1String(key))).toLower();
}

} // namespace

CounterpartyCard CounterpartyCard::of(const QJsonObject &row)
{
    CounterpartyCard card;
    const QString name = textValue(row.value(QStringLiteral("name")));
    card.badge = name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
    card.title = name.isEmpty() ? QStringLiteral("—") : name;
    card.phone = formatPhoneDisplay(row.value(QStringLiteral("phone")));
    card.phone2 = formatPhoneDisplay(row.value(QStringLiteral("phone2")));
    QStringList parts;
    for (const char *key : {"city", "district", "street"}) {
        const QString part = textValue(row.value(QLatin1String(key)));
        // Blankness is tested on the trimmed text, but the part is added as stored. A city "A", a
        // district " " and a street "B" give "A, B".
        if (!part.trimmed().isEmpty())
            parts.append(part);
    }
    card.address = parts.join(QStringLiteral(", "));
    return card;
}

QList<QJsonObject> filterCounterparties(const QList<QJsonObject> &rows, const QString &query)
{
    // Normalised here as well as in the tab, so a caller may pass the text as typed.
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return rows;
    // A shorter piece such as "9000" is looked for as text only. A full "+7 900 000-00-01" also
    // finds a row stored as "89000000001", which does not contain the query as text.
    const bool byNumber = PhoneFormat::last10(q).size() == 10;
    QList<QJsonObject> out;
    for (const QJsonObject &row : rows) {
        // The blanks let a query run over two neighbouring fields, such as the end of a name and
        // the start of the first phone. The order therefore matters: city and street are
        // neighbours here, though the card shows the district between them.
        const QString joined = QStringList{lowerText(row, "name"), lowerText(row, "phone"), lowerText(row, "phone2"),
                                           lowerText(row, "city"), lowerText(row, "street"), lowerText(row, "district")}
                                   .join(QLatin1Char(' '));
        // Only the first number is compared by its digits; the second is
        // found as text.
        if (joined.contains(q) || (byNumber && PhoneFormat::phonesMatch(q, textValue(row.value(QStringLiteral("phone"))))))
            out.append(row);
    }
    return out;
}

// --- model and cards

QSize CounterpartyCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width falls back to 400 while the option carries none. The height is the same for every
    // row, which the list's uniform item sizes depend on.
    return {option.rect.width() > 0 ? option.rect.width() : 400, CardHeight};
}

void CounterpartyCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast needs this very model behind the index: with a proxy model in between, nothing
    // would be painted.
    const auto *model = qobject_cast<const CounterpartyCardsModel *>(index.model());
    if (!model)
        return;
    const CounterpartyCard card = CounterpartyCard::of(model->row(index.row()));
    p->save();
    const QRectF box = paintCardFrame(p, option.rect, Gap);

    const QRectF badge(box.left() + 16, box.top() + 16, 40, 40);
    p->setPen(Qt::NoPen);
    p->setBrush(theme::seedPale);
    p->drawEllipse(badge);
    p->setPen(theme::seed);
    p->setFont(CrmTheme::font(17, 700));
    p->drawText(badge, Qt::AlignCenter, card.badge);

    // In a row 400 wide starting at 0 the box spans 1 to 399 and the badge 17 to 57, so the text
    // starts at 71 and is 399 - 71 - 16 = 312 wide.
    const int left = int(badge.right()) + 14;
    const int width = int(box.right()) - left - 16;
    // The text takes 12 + 24 + 3 * 19 = 93 of the box's 102 pixels; a further line would need a
    // larger CardHeight.
    int y = int(box.top()) + 12;
    p->setPen(theme::textPrimary);
    p->setFont(CrmTheme::font(15, 700));
    p->drawText(QRect(left, y, width, 22), Qt::AlignLeft | Qt::AlignVCenter,
                p->fontMetrics().elidedText(card.title, Qt::ElideRight, width));
    y += 24;
    p->setFont(CrmTheme::font(13));
    p->setPen(theme::textSecondary);
    // An empty line still takes its 19 pixels, so the address stands at the same height on every
    // card.
    for (const QString &line : {card.phone, card.phone2, card.address}) {
        p->drawText(QRect(left, y, width, 19), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(line, Qt::ElideRight, width));
        y += 19;
    }
    p->restore();
}

// --- tab

CounterpartiesTab::CounterpartiesTab(QWidget *parent)
    : CarpetTab(parent)
{
    usePeopleIcons();
    setObjectName(QStringLiteral("counterpartiesTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 12);
    column->setSpacing(14);
    column->addWidget(CrmTheme::sectionHeader(QStringLiteral("Контрагенты"), QStringLiteral("База клиентов CRM"), this));
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("counterpartySearch"));
    search->setMinimumHeight(38);
    search->addAction(themedIcon(QStringLiteral("search"), theme::iconGrey), QLineEdit::LeadingPosition);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Поиск"), search, QStringLiteral("Имя, телефон, адрес...")));

    area = new QStackedWidget(this);
    emptyLabel = CrmTheme::label(QStringLiteral("Нет контрагентов"), theme::bodyPx, 400, theme::textSecondary, area);
    emptyLabel->setObjectName(QStringLiteral("counterpartiesEmpty"));
    emptyLabel->setAlignment(Qt::AlignCenter);
    model = new CounterpartyCardsModel(this);
    list = new QListView(area);
    list->setObjectName(QStringLiteral("counterpartyList"));
    list->setModel(model);
    list->setItemDelegate(new CounterpartyCardDelegate(list));
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->addWidget(emptyLabel);
    area->addWidget(list);
    column->addWidget(area, 1);

    // Every change filters at once.
    connect(search, &QLineEdit::textChanged, this, [this](const QString &text) {
        searchQuery = text.trimmed().toLower();
        refilter();
    });
    // No rows are loaded yet, so this puts up the empty label until the first reload.
    refilter();
}

void CounterpartiesTab::reload(const CarpetTabContext &context)
{
    // Without a service the list is emptied instead of keeping the former rows.
    QList<QJsonObject> rows = context.auth ? context.auth->cachedCarpetCounterparties() : QList<QJsonObject>();
    // The host reloads after every change, mostly of other data; equal rows skip the model reset
    // and the view's new layout.
    if (rows == counterparties)
        return;
    counterparties = std::move(rows);
    refilter();
}

QList<QJsonObject> CounterpartiesTab::filtered() const
{
    return filterCounterparties(counterparties, searchQuery);
}

void CounterpartiesTab::refilter()
{
    const QList<QJsonObject> shown = filtered();
    model->setRows(shown);
    // The same label serves an empty database and a search without matches. The cast gives both
    // branches one pointer type.
    area->setCurrentWidget(shown.isEmpty() ? static_cast<QWidget *>(emptyLabel) : list);
}

} // namespace dorlemix::carpet

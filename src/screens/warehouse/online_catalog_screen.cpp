/*
 * Shows the cached catalog orders as a two-level tree in which a click on an order opens or closes
 * its items. readRows takes the orders from the auth service, and showFiltered matches them
 * against the search text and hands the full list with the passing positions to the tree model.
 * The model maps a visible row through those positions to a record and reads an order's items when
 * they are first asked for. The delegate gets the record and its kind from the model and paints a
 * card or a compact line. Its size hint and its painting share fonts and spacing, so the two must
 * change together.
 */
#include "screens/warehouse/online_catalog_screen.h"

#include "core/json_values.h"
#include "screens/warehouse/warehouse_rows.h"
#include "services/auth_service.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace dorlemix {

namespace {

// The size hint adds the whole gap to a card's height and the painting takes half off the top and
// half off the bottom, 4 and 4, so neighbouring cards stand 8 pixels apart.
constexpr int CardGap = 8;
constexpr int PaddingX = 16;
constexpr int PaddingY = 12;
// Counted from the row's left edge, because the view's own indentation is set to 0.
constexpr int ItemIndent = 36;
constexpr int ArrowSize = 18;

// Shared by sizeHint and paint, so the height reserved for a row is measured with the fonts it is
// drawn in.
struct TreeFonts {
    QFont title = CrmTheme::font(15, 600);
    QFont subtitle = CrmTheme::font(13);
    QFont item = CrmTheme::font(13, 500);
    QFont itemNote = CrmTheme::font(12);

    static const TreeFonts &get()
    {
        static const TreeFonts fonts;
        return fonts;
    }
};

// Handed to the RecordSearch as the source of an order's searchable texts; a further field to
// search by is added here.
QStringList catalogSearchFields(const QJsonObject &row)
{
    // The phone is searched although the row does not show it.
    return {formatAsReceived(row.value(QLatin1StringView("customer_name"))),
            formatAsReceived(row.value(QLatin1StringView("phone"))),
            formatAsReceived(row.value(QLatin1StringView("display_no")))};
}

// Child indexes carry their order's row + 1; orders carry 0.
constexpr quintptr OrderId = 0;

} // namespace

// --- model

CatalogOrderTreeModel::CatalogOrderTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

// The positions are indexes into rows, in display order, and must lie within it: {2, 5} shows
// rows[2] as row 0 and rows[5] as row 1.
void CatalogOrderTreeModel::setRows(const QList<QJsonObject> &rows, const QList<int> &positions)
{
    // The reset makes the view drop its indexes and its expanded state, so opened orders close
    // again with each new result.
    beginResetModel();
    all = rows;
    shown = positions;
    // The cache is keyed by visible row, not by order. After another search row 0 may be a
    // different order, and a kept entry would show the wrong items under it.
    items.clear();
    endResetModel();
}

// Takes a visible row, not a position in all. The returned reference points into the hash, so use
// it at once: a call for another order may insert and move it, and setRows clears it.
const QList<QJsonObject> &CatalogOrderTreeModel::itemsOf(int orderRow) const
{
    auto it = items.find(orderRow);
    if (it == items.end()) {
        QList<QJsonObject> list;
        const QJsonArray entries = readArray(all.at(shown.at(orderRow)).value(QLatin1StringView("items")));
        // An entry that is not an object stays as an empty object, so the row count equals the
        // array's size.
        for (const QJsonValue &entry : entries)
            list.append(entry.toObject());
        it = items.insert(orderRow, list);
    }
    return *it;
}

QModelIndex CatalogOrderTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < shown.size() ? createIndex(row, 0, OrderId) : QModelIndex();
    // The id test must come first: it keeps an item's own row number from being passed to itemsOf
    // as if it were an order's row.
    if (parent.internalId() != OrderId || row >= itemsOf(parent.row()).size())
        return {};
    // The second item of the order at row 3 gets row 1 and id 4; the added 1 keeps the items of
    // order 0 apart from the orders themselves.
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex CatalogOrderTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == OrderId)
        return {};
    // Undoes the shift made in index(): id 4 leads back to the order at row 3.
    return createIndex(int(child.internalId() - 1), 0, OrderId);
}

int CatalogOrderTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(shown.size());
    // Items have no children. Without this test item 0 of any order would be given the children of
    // order 0, and the tree would nest further.
    if (parent.internalId() != OrderId)
        return 0;
    return int(itemsOf(parent.row()).size());
}

int CatalogOrderTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool CatalogOrderTreeModel::hasChildren(const QModelIndex &parent) const
{
    // Every order can be opened; one without items opens to nothing.
    if (!parent.isValid())
        return !shown.isEmpty();
    // Answered from the id alone. The base class would ask rowCount, which reads the items of an
    // order that nobody has opened yet.
    return parent.internalId() == OrderId;
}

// Answers just the two custom roles; the standard ones, such as the display text, come back empty
// because the delegate draws everything from the record.
QVariant CatalogOrderTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const bool isOrder = index.internalId() == OrderId;
    if (role == IsOrderRole)
        return isOrder;
    if (role != RecordRole)
        return {};
    if (isOrder)
        return QVariant::fromValue(all.at(shown.at(index.row())));
    return QVariant::fromValue(itemsOf(int(index.internalId() - 1)).at(index.row()));
}

// --- delegate

CatalogOrderDelegate::CatalogOrderDelegate(QTreeView *view) : QStyledItemDelegate(view), tree(view) {}

// Only the height is meant; paint takes its width from the row's rectangle.
QSize CatalogOrderDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const TreeFonts &fonts = TreeFonts::get();
    // Padding above and below, both text lines, 2 pixels between them and the card gap: with line
    // heights of 20 and 17 that is 24 + 20 + 17 + 2 + 8 = 71.
    if (index.data(CatalogOrderTreeModel::IsOrderRole).toBool())
        return QSize(1, 2 * PaddingY + QFontMetrics(fonts.title).height() + QFontMetrics(fonts.subtitle).height() + 2 +
                            CardGap);
    // The 8 is 4 pixels above and 4 below the two lines; paint starts its text at the same 4.
    return QSize(1, 8 + QFontMetrics(fonts.item).height() + QFontMetrics(fonts.itemNote).height());
}

void CatalogOrderDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const TreeFonts &fonts = TreeFonts::get();
    const QJsonObject record = index.data(CatalogOrderTreeModel::RecordRole).value<QJsonObject>();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(CatalogOrderTreeModel::IsOrderRole).toBool()) {
        const RecordCard card = warehouse::catalogOrderCard(record);
        const QRect box = option.rect.adjusted(1, CardGap / 2, -1, -CardGap / 2);
        painter->setPen(QPen(theme::border, 1));
        painter->setBrush(theme::surface);
        // The half-pixel inset puts the middle of the 1-pixel border on pixel centres; on whole
        // coordinates antialiasing would smear it over two pixels.
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

        const bool open = tree && tree->isExpanded(index);
        const QRect arrow(box.right() - PaddingX - ArrowSize, box.center().y() - ArrowSize / 2, ArrowSize, ArrowSize);
        painter->drawPixmap(arrow, iconPixmap(open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                                              theme::textSecondary, ArrowSize, painter->device()->devicePixelRatioF()));

        const int left = box.left() + PaddingX;
        // The text ends one padding before the arrow. With the box from 1 to 398 the arrow starts
        // at 364 and the text at 17, which leaves 331. A very narrow view gives 0 instead of a
        // negative width.
        const int width = std::max(0, arrow.left() - PaddingX - left);
        const QFontMetrics titleMetrics(fonts.title);
        const QFontMetrics lineMetrics(fonts.subtitle);
        int y = box.top() + PaddingY;
        painter->setFont(fonts.title);
        painter->setPen(theme::textPrimary);
        painter->drawText(QRect(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(card.title, Qt::ElideRight, width));
        y += titleMetrics.height() + 2;
        painter->setFont(fonts.subtitle);
        painter->setPen(theme::textSecondary);
        painter->drawText(QRect(left, y, width, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          lineMetrics.elidedText(card.subtitle.value(0), Qt::ElideRight, width));
    } else {
        const RecordCard card = warehouse::catalogItemCard(record);
        const int left = option.rect.left() + ItemIndent;
        const int width = std::max(0, option.rect.right() - PaddingX - left);
        const QFontMetrics itemMetrics(fonts.item);
        const QFontMetrics noteMetrics(fonts.itemNote);
        int y = option.rect.top() + 4;
        painter->setPen(QPen(theme::border, 2));
        // Runs the full height of the row, so the lines of consecutive items join into one guide
        // under the order.
        painter->drawLine(QPoint(left - 12, option.rect.top()), QPoint(left - 12, option.rect.bottom()));
        painter->setFont(fonts.item);
        painter->setPen(theme::textPrimary);
        painter->drawText(QRect(left, y, width, itemMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          itemMetrics.elidedText(card.title, Qt::ElideRight, width));
        y += itemMetrics.height();
        painter->setFont(fonts.itemNote);
        painter->setPen(theme::textSecondary);
        painter->drawText(QRect(left, y, width, noteMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          noteMetrics.elidedText(card.subtitle.value(0), Qt::ElideRight, width));
    }
    painter->restore();
}

// --- screen

OnlineCatalogScreen::OnlineCatalogScreen(QWidget *parent)
    : WarehouseListScreen({QStringLiteral("Онлайн-каталог"),
                           QStringLiteral("Синхронизируйте данные для загрузки заказов каталога."),
                           QStringLiteral("storefront"), QStringLiteral("Онлайн-каталог"),
                           QStringLiteral("Заказы из каталога как на сайте"), QStringLiteral("Нет заказов каталога")},
                          parent),
      textSearch(catalogSearchFields, RecordSearch::Mode::Joined)
{
    setObjectName(QStringLiteral("onlineCatalogScreen"));
    search = addSearchField(QStringLiteral("catalogSearchField"), QString());

    orders = new QTreeView();
    orders->setObjectName(QStringLiteral("catalogOrderTree"));
    // A view does not take ownership of its model or delegate, so both get the tree as parent and
    // are destroyed with it.
    treeModel = new CatalogOrderTreeModel(orders);
    orders->setModel(treeModel);
    orders->setItemDelegate(new CatalogOrderDelegate(orders));
    orders->setHeaderHidden(true);
    orders->setRootIsDecorated(false);
    // With no indentation the order cards use the full width, and the delegate moves the items in
    // by itself.
    orders->setIndentation(0);
    orders->setItemsExpandable(true);
    // The click handler below already toggles; expansion on double click would toggle the order
    // once more.
    orders->setExpandsOnDoubleClick(false);
    orders->setSelectionMode(QAbstractItemView::NoSelection);
    orders->setFocusPolicy(Qt::NoFocus);
    orders->setFrameShape(QFrame::NoFrame);
    orders->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    orders->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    orders->viewport()->setAutoFillBackground(false);
    orders->setAnimated(false);
    connect(orders, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        // Clicks on items do nothing.
        if (index.isValid() && index.data(CatalogOrderTreeModel::IsOrderRole).toBool())
            orders->setExpanded(index, !orders->isExpanded(index));
    });
    setResultsView(orders);
}

RowList OnlineCatalogScreen::readRows(AuthService &auth)
{
    return auth.cachedOnlineCatalogOrders();
}

int OnlineCatalogScreen::showFiltered(const RowList &all)
{
    // The matches are positions in the full list, which is why the model receives both.
    const QList<int> passed = textSearch.match(all, search->text());
    treeModel->setRows(all, passed);
    return int(passed.size());
}

} // namespace dorlemix

/*
 * Paints product rows straight onto a list view and handles the pointer over their thumbnails.
 * Painting and hit testing both take the thumbnail's place from thumbnailRect, so they stay in
 * step. Mouse moves pass through editorEvent to setHovered, which starts the zoom animation; each
 * animation step stores a new scale and repaints the hovered row, where paint applies it. Pictures
 * load separately, and the viewport is repainted when one settles.
 */
#include "widgets/product_row_delegate.h"

#include "core/json_values.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/product_image_widget.h"
#include "widgets/product_list_model.h"
#include "widgets/product_stock_label.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace dorlemix {

namespace {

// Split evenly above and below each card, so neighbouring cards end up this far apart.
constexpr int CardGap = 8;
constexpr int Padding = 12;
constexpr int Radius = 8;
constexpr int LineGap = 2;

// An absent key and an explicit null count alike; an empty string or a zero is a value and is
// shown as received.
bool isMissing(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

// The fonts of a row, made once: a paint asks for them on every row.
struct RowFonts {
    QFont name = CrmTheme::font(15, 600);
    QFont small = CrmTheme::font(theme::smallPx + 1);
    QFont price = CrmTheme::font(16, 700);

    // Built on the first call rather than at program start, because fonts need the application
    // object to exist.
    static const RowFonts &get()
    {
        static const RowFonts fonts;
        return fonts;
    }
};

} // namespace

ProductRowDelegate::ProductRowDelegate(QAbstractItemView *itemView) : QStyledItemDelegate(itemView), view(itemView)
{
    zoom = new QVariantAnimation(this);
    zoom->setDuration(HoverMillis);
    connect(zoom, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        scale = value.toReal();
        if (viewport && hovered.isValid())
            viewport->update(view->visualRect(hovered));
    });
    // A picture that arrives repaints the rows in view.
    connect(&ProductImageLoader::instance(), &ProductImageLoader::settled, this, [this] {
        if (viewport)
            viewport->update();
    });
    if (view) {
        viewport = view->viewport();
        // Without tracking, moves arrive only while a button is held, and hovering would go
        // unnoticed.
        view->setMouseTracking(true);
        viewport->installEventFilter(this);
    }
}

void ProductRowDelegate::setThumbnailSize(int size)
{
    thumbSize = size;
    // Row height depends on the thumbnail size, so the view has to lay its rows out again; the
    // invalid index stands for no single row.
    Q_EMIT sizeHintChanged(QModelIndex());
}

void ProductRowDelegate::setArticleShown(bool shown)
{
    withArticle = shown;
    Q_EMIT sizeHintChanged(QModelIndex());
}

// Depends on settings only, never on a product, as the view's uniform row sizes require. The text
// height counts the name, category, optional article and stock lines, even if a product has no
// category. The thumbnail counts at its full hover size: 52 grows to 70, and with 24 of padding
// and a gap of 8 the row is 102 high, unless the text is taller.
int ProductRowDelegate::rowHeight() const
{
    const RowFonts &fonts = RowFonts::get();
    const ProductStockLook stock;
    const int smallLines = withArticle ? 2 : 1;
    const int text = QFontMetrics(fonts.name).height() + smallLines * QFontMetrics(fonts.small).height() +
                     QFontMetrics(stock.font(fonts.small)).height() + (smallLines + 1) * LineGap;
    return std::max(text, int(thumbSize * HoverScale)) + 2 * Padding + CardGap;
}

QRect ProductRowDelegate::thumbnailRect(const QRect &rowRect) const
{
    const QRect card = rowRect.adjusted(0, CardGap / 2, 0, -CardGap / 2);
    // Room on the left for the grown thumbnail.
    const int growth = int(thumbSize * (HoverScale - 1) / 2);
    // The square at rest, centred vertically in the card. With a size of 52 the growth is 9 pixels
    // a side, so it starts 21 pixels from the card's left edge, and in a 102 pixel row 25 pixels
    // below the row's top.
    return QRect(card.left() + Padding + growth, card.top() + (card.height() - thumbSize) / 2, thumbSize, thumbSize);
}

QString ProductRowDelegate::articleText(const QJsonObject &product)
{
    const QJsonValue sku = product.value(QLatin1StringView("sku"));
    return QStringLiteral("Артикул: ") + (isMissing(sku) ? QStringLiteral("—") : formatAsReceived(sku));
}

QString ProductRowDelegate::priceText(const QJsonObject &product)
{
    const QJsonValue price = product.value(QLatin1StringView("sell_price"));
    return (isMissing(price) ? QStringLiteral("0") : formatAsReceived(price)) + QStringLiteral(" ₽");
}

QSize ProductRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The view gives every row its full width; asking for more would only
    // bring a horizontal scroll bar.
    return QSize(1, rowHeight());
}

void ProductRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QJsonObject product = index.data(ProductListModel::ProductRole).value<QJsonObject>();
    const RowFonts &fonts = RowFonts::get();
    const QRect card = option.rect.adjusted(1, CardGap / 2, -1, -CardGap / 2);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(theme::border, 1));
    painter->setBrush(theme::surface);
    // The half-pixel inset puts the one-pixel border on whole pixels, which keeps its straight
    // edges sharp.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    const QString price = priceText(product);
    const QFontMetrics priceMetrics(fonts.price);
    const int priceWidth = priceMetrics.horizontalAdvance(price);
    // The price is measured first and keeps its full width; the other texts share what is left and
    // are elided.
    const QRect priceRect(card.right() - Padding - priceWidth, card.top(), priceWidth, card.height());
    painter->setFont(fonts.price);
    painter->setPen(theme::textPrimary);
    painter->drawText(priceRect, Qt::AlignRight | Qt::AlignVCenter, price);

    const QRect thumb = thumbnailRect(option.rect);
    // QRect::right() is the last pixel inside, hence the 1. The growth is reserved on this side
    // too: in a row starting at 0, a 52 pixel thumbnail ends at 72 and the text begins at 94.
    const int textLeft = thumb.right() + 1 + Padding + int(thumbSize * (HoverScale - 1) / 2);
    // A row too narrow for both texts and price gives a width of zero, not a negative one.
    const int textWidth = std::max(0, priceRect.left() - Padding - textLeft);

    struct Line {
        QString text;
        QFont font;
        QColor color;
    };
    QList<Line> lines;
    lines.append({readString(product.value(QLatin1StringView("name"))), fonts.name, theme::textPrimary});
    const QString category = readString(product.value(QLatin1StringView("category_name"))).trimmed();
    if (!category.isEmpty())
        lines.append({category, fonts.small, theme::textSecondary});
    if (withArticle)
        lines.append({articleText(product), fonts.small, theme::textSecondary});
    const ProductStockLook stock = ProductStockLook::of(product);
    lines.append({stock.text, stock.font(fonts.small), stock.color(theme::textPrimary, ProductStockLabel::defaultNegativeColor())});

    // One gap fewer than there are lines: four lines take 6 pixels of gaps. A row without a
    // category has a shorter block, which is still centred in the same card height.
    int blockHeight = LineGap * (int(lines.size()) - 1);
    for (const Line &line : std::as_const(lines))
        blockHeight += QFontMetrics(line.font).height();
    int y = card.top() + (card.height() - blockHeight) / 2;
    for (const Line &line : std::as_const(lines)) {
        const QFontMetrics fm(line.font);
        painter->setFont(line.font);
        painter->setPen(line.color);
        painter->drawText(QRect(textLeft, y, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(line.text, Qt::ElideRight, textWidth));
        y += fm.height() + LineGap;
    }
    painter->restore();

    // Last, so a grown thumbnail lies over the card's texts.
    const ProductImageSource source = productImageSource(product, siteBaseUrl);
    QRectF box(thumb);
    // Scaling about the centre spreads the growth evenly over the room reserved on both sides.
    // Only the hovered row is enlarged; the others are drawn at rest size.
    if (source.hasPicture() && index == QModelIndex(hovered) && scale != 1.0) {
        const QPointF centre = box.center();
        box.setSize(box.size() * scale);
        box.moveCenter(centre);
    }
    paintProductThumbnail(*painter, box, source, Radius);
}

void ProductRowDelegate::setHovered(const QModelIndex &index)
{
    // Every move inside the same thumbnail arrives here, and going on would restart the animation
    // each time.
    if (QModelIndex(hovered) == index)
        return;
    // Must come before the index is replaced, or the row being left would keep its enlarged
    // picture on screen.
    if (viewport && hovered.isValid())
        viewport->update(view->visualRect(hovered));
    hovered = index;
    zoom->stop();
    // The old thumbnail drops back to rest size at once; only growing is animated.
    scale = 1.0;
    if (index.isValid()) {
        zoom->setStartValue(1.0);
        zoom->setEndValue(HoverScale);
        zoom->start();
    }
}

bool ProductRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const auto type = event->type();
    if (type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QJsonObject product = index.data(ProductListModel::ProductRole).value<QJsonObject>();
        const bool onThumbnail = thumbnailRect(option.rect).contains(mouse->position().toPoint());
        // The source is worked out only when the pointer is on the thumbnail. Elsewhere it stays
        // empty, so a move over the rest of the row ends the hover and a click there is left to
        // the base class.
        const ProductImageSource source =
            onThumbnail ? productImageSource(product, siteBaseUrl) : ProductImageSource();
        if (type == QEvent::MouseMove) {
            setHovered(source.hasPicture() ? index : QModelIndex());
        } else if (source.hasPicture() && mouse->button() == Qt::LeftButton) {
            openProductImageViewer(view, source);
            Q_EMIT pictureClicked(product);
            // Tells the view that the click has been used up.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool ProductRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Once the pointer is outside the viewport no row receives a move, so the hover has to be
    // ended here. The event still goes on to the base class.
    if (viewport && watched == viewport && event->type() == QEvent::Leave)
        setHovered(QModelIndex());
    return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace dorlemix

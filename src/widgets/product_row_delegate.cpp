#include "widgets/product_row_delegate.h"

#include "utils/display_format.h"
#include "utils/json_values.h"
#include "widgets/product_list_model.h"
#include "widgets/product_stock_label.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace dorlemix {

namespace {

constexpr int CardGap = 8;
constexpr int Padding = 12;
constexpr int Radius = 8;

const QColor CardBorder(0xE2, 0xE8, 0xF0);
const QColor Grey(0x64, 0x74, 0x8B);
const QColor NearBlack(0x0F, 0x17, 0x2A);
const QColor PlaceholderFill(0xEE, 0xF1, 0xF5);
const QColor PlaceholderIcon(0x9C, 0xA3, 0xAF);

QFont sized(const QFont &base, qreal points, QFont::Weight weight = QFont::Normal)
{
    QFont f = base;
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

bool isMissing(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

// A picture frame with a cross: "no picture"; with a crack: "broken".
void paintPictureGlyph(QPainter *painter, const QRectF &box, bool broken)
{
    const qreal edge = box.width() * 0.45;
    const QRectF glyph(box.center().x() - edge / 2, box.center().y() - edge / 2, edge, edge);
    QPen pen(PlaceholderIcon, std::max<qreal>(1.5, edge / 12));
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(glyph, edge / 8, edge / 8);
    if (broken) {
        QPolygonF crack;
        crack << QPointF(glyph.left() + edge * 0.55, glyph.top()) << QPointF(glyph.left() + edge * 0.4, glyph.center().y())
              << QPointF(glyph.left() + edge * 0.6, glyph.center().y() + edge * 0.1)
              << QPointF(glyph.left() + edge * 0.45, glyph.bottom());
        painter->drawPolyline(crack);
    } else {
        painter->drawLine(glyph.topLeft() + QPointF(edge * 0.2, edge * 0.2), glyph.bottomRight() - QPointF(edge * 0.2, edge * 0.2));
        painter->drawLine(glyph.topRight() + QPointF(-edge * 0.2, edge * 0.2), glyph.bottomLeft() + QPointF(edge * 0.2, -edge * 0.2));
    }
}

} // namespace

ProductRowDelegate::ProductRowDelegate(QAbstractItemView *itemView) : QStyledItemDelegate(itemView), view(itemView)
{
    zoom = new QVariantAnimation(this);
    zoom->setDuration(150);
    connect(zoom, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        scale = value.toReal();
        if (viewport && hovered.isValid())
            viewport->update(view->visualRect(hovered));
    });
    if (view) {
        viewport = view->viewport();
        view->setMouseTracking(true);
        viewport->installEventFilter(this);
    }
}

void ProductRowDelegate::setThumbnailSize(int size)
{
    thumbSize = size;
    Q_EMIT sizeHintChanged(QModelIndex());
}

void ProductRowDelegate::repaint()
{
    if (viewport)
        viewport->update();
}

int ProductRowDelegate::rowHeight() const
{
    const QFont base = QApplication::font();
    const int text = QFontMetrics(sized(base, 14, QFont::DemiBold)).height() +
                     2 * QFontMetrics(sized(base, 12)).height() + QFontMetrics(sized(base, 13)).height() + 3 * 2;
    return std::max(text, int(thumbSize * HoverScale)) + 2 * Padding + CardGap;
}

QRect ProductRowDelegate::thumbnailRect(const QRect &rowRect) const
{
    const QRect card = rowRect.adjusted(0, CardGap / 2, 0, -CardGap / 2);
    return QRect(card.left() + Padding + int(thumbSize * (HoverScale - 1) / 2),
                 card.top() + (card.height() - thumbSize) / 2, thumbSize, thumbSize);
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

ProductThumbnail ProductRowDelegate::thumbnailOf(const QJsonObject &product) const
{
    if (!thumbnails)
        return {};
    return thumbnails(product, siteBaseUrl, thumbSize);
}

QSize ProductRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The view gives every row its full width; asking for more would only
    // bring a horizontal scroll bar.
    return QSize(1, rowHeight());
}

void ProductRowDelegate::paintThumbnail(QPainter *painter, const QRect &rect, const ProductThumbnail &thumb,
                                        bool isHovered) const
{
    QRectF box(rect);
    if (thumb.hasPicture() && isHovered && scale != 1.0) {
        const QPointF c = box.center();
        box.setSize(box.size() * scale);
        box.moveCenter(c);
    }
    QPainterPath clip;
    clip.addRoundedRect(box, Radius, Radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (thumb.state == ProductThumbnail::State::Ready && !thumb.pixmap.isNull()) {
        // Cover the square and crop.
        const QSizeF src = thumb.pixmap.deviceIndependentSize();
        const qreal k = std::max(box.width() / src.width(), box.height() / src.height());
        QRectF target(0, 0, src.width() * k, src.height() * k);
        target.moveCenter(box.center());
        painter->setClipPath(clip);
        painter->drawPixmap(target, thumb.pixmap, QRectF(QPointF(0, 0), thumb.pixmap.size()));
    } else {
        painter->fillPath(clip, PlaceholderFill);
        paintPictureGlyph(painter, box, thumb.state == ProductThumbnail::State::Broken);
    }
    painter->restore();
}

void ProductRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QJsonObject product = index.data(ProductListModel::ProductRole).value<QJsonObject>();
    const QRect card = option.rect.adjusted(0, CardGap / 2, 0, -CardGap / 2);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(CardBorder, 1));
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    const QFont base = option.font;
    const QFont priceFont = sized(base, 15, QFont::Bold);
    const QString price = priceText(product);
    const int priceWidth = QFontMetrics(priceFont).horizontalAdvance(price);
    const QRect priceRect(card.right() - Padding - priceWidth, card.top(), priceWidth, card.height());
    painter->setFont(priceFont);
    painter->setPen(NearBlack);
    painter->drawText(priceRect, Qt::AlignRight | Qt::AlignVCenter, price);

    const QRect thumb = thumbnailRect(option.rect);
    const int textLeft = thumb.right() + 1 + Padding + int(thumbSize * (HoverScale - 1) / 2);
    const int textWidth = std::max(0, priceRect.left() - Padding - textLeft);

    struct Line {
        QString text;
        QFont font;
        QColor color;
    };
    QList<Line> lines;
    lines.append({readString(product.value(QLatin1StringView("name"))), sized(base, 14, QFont::DemiBold), NearBlack});
    const QString category = readString(product.value(QLatin1StringView("category_name"))).trimmed();
    if (!category.isEmpty())
        lines.append({category, sized(base, 12), Grey});
    lines.append({articleText(product), sized(base, 12), Grey});
    const ProductStockLook stock = ProductStockLook::of(product);
    lines.append({stock.text, stock.font(base), stock.color(NearBlack, ProductStockLabel::defaultNegativeColor())});

    int blockHeight = 0;
    for (const Line &line : std::as_const(lines))
        blockHeight += QFontMetrics(line.font).height();
    blockHeight += 2 * (int(lines.size()) - 1);
    int y = card.top() + (card.height() - blockHeight) / 2;
    for (const Line &line : std::as_const(lines)) {
        const QFontMetrics fm(line.font);
        painter->setFont(line.font);
        painter->setPen(line.color);
        painter->drawText(QRect(textLeft, y, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(line.text, Qt::ElideRight, textWidth));
        y += fm.height() + 2;
    }
    painter->restore();

    // Last, so a grown thumbnail lies over the card's texts.
    paintThumbnail(painter, thumb, thumbnailOf(product), index == QModelIndex(hovered));
}

void ProductRowDelegate::setHovered(const QModelIndex &index)
{
    if (QModelIndex(hovered) == index)
        return;
    if (viewport && hovered.isValid())
        viewport->update(view->visualRect(hovered));
    hovered = index;
    zoom->stop();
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
        const bool over = thumbnailRect(option.rect).contains(mouse->position().toPoint()) &&
                          thumbnailOf(product).hasPicture();
        if (type == QEvent::MouseMove) {
            setHovered(over ? index : QModelIndex());
        } else if (over && mouse->button() == Qt::LeftButton) {
            Q_EMIT pictureClicked(product);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool ProductRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (viewport && watched == viewport && event->type() == QEvent::Leave)
        setHovered(QModelIndex());
    return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace dorlemix

#pragma once

#include <QJsonObject>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

class QAbstractItemView;
class QVariantAnimation;

namespace dorlemix {

// A product row's picture as the delegate paints it.
struct ProductThumbnail {
    enum class State { None, Loading, Ready, Broken };
    State state = State::None;
    QPixmap pixmap;
    // Whether the row reacts to the pointer and to clicks: only a product
    // with a picture (loaded, loading or broken) does.
    bool hasPicture() const { return state != State::None; }
};

// Paints one product per row of a list view: thumbnail, name, category,
// article, stock line and price. No widget per row, so long catalogs scroll
// and filter without building anything. The thumbnail grows under the
// pointer and a click on it asks for the picture viewer.
class ProductRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Where thumbnails come from: the product, the site address and the
    // edge in device-independent pixels. The delegate asks on every paint,
    // so the source keeps its own cache and calls repaint() when a picture
    // arrives.
    using ThumbnailSource = std::function<ProductThumbnail(const QJsonObject &, const QString &, int)>;

    static constexpr int DefaultThumbnailSize = 52;
    static constexpr qreal HoverScale = 1.35;

    explicit ProductRowDelegate(QAbstractItemView *view);

    void setThumbnailSize(int size);
    int thumbnailSize() const { return thumbSize; }
    void setSiteBaseUrl(const QString &site) { siteBaseUrl = site; }
    void setThumbnailSource(ThumbnailSource source) { thumbnails = std::move(source); }
    // Repaints the visible rows (a picture arrived).
    void repaint();

    // The thumbnail's square inside a row's rectangle.
    QRect thumbnailRect(const QRect &rowRect) const;
    int rowHeight() const;

    // Row texts.
    static QString articleText(const QJsonObject &product);
    static QString priceText(const QJsonObject &product);

    QModelIndex hoveredIndex() const { return hovered; }
    qreal hoverScale() const { return scale; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    // A click on a thumbnail that has a picture.
    void pictureClicked(const QJsonObject &product);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ProductThumbnail thumbnailOf(const QJsonObject &product) const;
    void setHovered(const QModelIndex &index);
    void paintThumbnail(QPainter *painter, const QRect &rect, const ProductThumbnail &thumb, bool isHovered) const;

    // The view owns the delegate; its viewport is watched for the pointer
    // leaving and may go first while the view is destroyed.
    QAbstractItemView *view = nullptr;
    QPointer<QWidget> viewport;
    int thumbSize = DefaultThumbnailSize;
    QString siteBaseUrl;
    ThumbnailSource thumbnails;
    QPersistentModelIndex hovered;
    qreal scale = 1.0;
    QVariantAnimation *zoom = nullptr;
};

} // namespace dorlemix

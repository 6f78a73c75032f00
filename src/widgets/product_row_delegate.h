#pragma once

#include <QJsonObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QVariantAnimation;

namespace dorlemix {

// Paints one product per row of a list view: thumbnail, name, category,
// article, stock line and price. No widget per row, so long catalogs scroll
// and filter without building anything. The thumbnail comes from the shared
// picture loader, grows under the pointer like the product thumbnail and
// opens the picture viewer on a click; without a picture it does neither.
class ProductRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int DefaultThumbnailSize = 52;
    static constexpr qreal HoverScale = 1.35;
    static constexpr int HoverMillis = 150;

    explicit ProductRowDelegate(QAbstractItemView *view);

    void setThumbnailSize(int size);
    int thumbnailSize() const { return thumbSize; }
    void setSiteBaseUrl(const QString &site) { siteBaseUrl = site; }
    // The "Артикул:" line; the sales desk's catalog goes without it.
    void setArticleShown(bool shown);
    bool articleShown() const { return withArticle; }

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
    // A click on a thumbnail that has a picture; the viewer is open then.
    void pictureClicked(const QJsonObject &product);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovered(const QModelIndex &index);

    // The view owns the delegate; its viewport is watched for the pointer
    // leaving and may go first while the view is destroyed.
    QAbstractItemView *view = nullptr;
    QPointer<QWidget> viewport;
    int thumbSize = DefaultThumbnailSize;
    bool withArticle = true;
    QString siteBaseUrl;
    QPersistentModelIndex hovered;
    qreal scale = 1.0;
    QVariantAnimation *zoom = nullptr;
};

} // namespace dorlemix

#pragma once

#include "widgets/in_window_dialog.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <chrono>

class QPainter;
class QVariantAnimation;

namespace dorlemix {

// Where a product's picture comes from.
struct ProductImageSource {
    enum class Kind { None, File, Network };
    Kind kind = Kind::None;
    QString location; // a file path or an absolute web address

    bool hasPicture() const { return kind != Kind::None; }
    QString key() const;
    bool operator==(const ProductImageSource &) const = default;
};

// The picture of a product row: its "image_local_path" when a file is
// there; else its "image_url" (or "image") made absolute against the site,
// when that is a web address; else none. A cached file that has gone falls
// back to the address. Worked out anew at every call.
ProductImageSource productImageSource(const QJsonObject &product, const QString &siteBaseUrl);

// The one loader of product pictures for the whole process: one network
// client, decoding on a worker, and a memory cache of decoded pictures that
// every thumbnail and the viewer share. A failed picture is not asked for
// again for a while.
class ProductImageLoader : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Ready, Failed };

    static ProductImageLoader &instance();

    State state(const ProductImageSource &source) const;
    // The decoded picture when it is in memory, else a null image.
    QImage image(const ProductImageSource &source) const;
    // Starts loading unless the picture is in memory, loading, or failed
    // recently.
    void request(const ProductImageSource &source);
    // The picture drawn to cover a square of `side` device pixels, cached.
    QPixmap coverPixmap(const ProductImageSource &source, int side);

    // Forgets every picture and failure (tests).
    void clear();
    int requestsStarted() const { return started; }

    static constexpr qint64 MaxPictureBytes = 10 * 1024 * 1024;

Q_SIGNALS:
    // A picture finished loading, well or not.
    void settled(const QString &key);

private:
    ProductImageLoader();
    QCoro::Task<void> load(ProductImageSource source);

    QNetworkAccessManager network;
    QCache<QString, QImage> images;
    QCache<QString, QPixmap> covers;
    QSet<QString> loading;
    QHash<QString, qint64> failedAt; // key -> msecs since epoch
    int started = 0;
    quint64 generation = 0;
};

// Draws a thumbnail into `rect`: the picture covering the square and
// cropped, corners rounded; a grey box with a "no picture" icon when there
// is none, a broken-picture icon when it could not be loaded. Asks the
// loader for the picture when it is not in memory yet (list delegates
// repaint on ProductImageLoader::settled).
void paintProductThumbnail(QPainter &painter, const QRectF &rect, const ProductImageSource &source, qreal radius);

// Opens the picture in a dialog inside the window, scaled to fit, with pan
// and zoom; closes on Escape or a click outside.
QPointer<InWindowDialog> openProductImageViewer(QWidget *anyWidgetInWindow, const ProductImageSource &source);

// A product thumbnail: `size` × `size` with rounded corners. While the
// pointer is over a thumbnail that has a picture it grows to 1.35 times its
// size (over 150 ms), drawn above its neighbours; a click opens the viewer.
// Without a picture it reacts to neither.
class ProductImageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal HoverScale = 1.35;
    static constexpr int HoverMillis = 150;

    ProductImageWidget(const QJsonObject &product, int size, qreal borderRadius, const QString &siteBaseUrl,
                       QWidget *parent = nullptr);
    ~ProductImageWidget() override;

    // A rebuild with new values; the source is worked out again.
    void setProduct(const QJsonObject &product, const QString &siteBaseUrl);
    const ProductImageSource &source() const { return current; }
    bool isHovered() const { return hovered; }
    qreal scale() const { return scaleNow; }
    int edge() const { return side; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovered(bool value);
    void placeOverlay();

    QJsonObject product;
    QString site;
    ProductImageSource current;
    int side;
    qreal radius;
    bool hovered = false;
    qreal scaleNow = 1.0;
    QVariantAnimation *zoom;
    QPointer<QWidget> overlay;
};

} // namespace dorlemix

/*
 * Shows product pictures as square thumbnails that grow under the pointer and open a larger viewer
 * on a click. A product row is turned into a source, a local file or a web address, whose key
 * identifies the picture everywhere. One shared loader reads and decodes on worker threads, caches
 * the results and emits settled(key); painting asks it for a missing picture and draws a
 * placeholder until that signal brings a repaint. The grown thumbnail is a separate overlay on the
 * window, placed by the hover animation.
 */
#include "widgets/product_image_widget.h"

#include "core/job_threads.h"
#include "core/network/reply_wait.h"

#include "core/json_values.h"
#include "utils/product_image_url.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/progress_spinner.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace dorlemix {

namespace {

constexpr qint64 RetryFailedAfterMs = 30'000;
constexpr std::chrono::seconds DownloadDeadline{30};

bool isWebAddress(const QString &address)
{
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Runs on a worker thread, which is why it makes a QImage: pixmaps belong to the GUI thread. Bytes
// that cannot be decoded give a null image, which load() records as a failure.
QImage decodePicture(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

} // namespace

// The prefix keeps file paths apart from web addresses in the shared caches. A source without a
// picture has an empty key, which the loader ignores.
QString ProductImageSource::key() const
{
    switch (kind) {
    case Kind::File: return QStringLiteral("file:") + location;
    case Kind::Network: return location;
    case Kind::None: break;
    }
    return QString();
}

ProductImageSource productImageSource(const QJsonObject &product, const QString &siteBaseUrl)
{
    const QJsonValue local = product.value(QStringLiteral("image_local_path"));
    const QString path = (local.isNull() || local.isUndefined()) ? QString() : textForm(local);
    if (!path.isEmpty()) {
        const QFileInfo file(path);
        // The path counts only while a regular file is there.
        if (file.exists() && file.isFile())
            return {ProductImageSource::Kind::File, path};
    }
    // The address rule without its first step: a cached file that has gone
    // falls back to the address.
    QJsonObject withoutLocal = product;
    withoutLocal.remove(QStringLiteral("image_local_path"));
    const QString address = resolveProductImageUrl(withoutLocal, siteBaseUrl);
    // An address that is not http or https gives a source without a picture.
    if (isWebAddress(address))
        return {ProductImageSource::Kind::Network, address};
    return {};
}

// --- loader

ProductImageLoader &ProductImageLoader::instance()
{
    // Kept for the whole process: thumbnails of every screen share it.
    static ProductImageLoader *loader = new ProductImageLoader();
    return *loader;
}

ProductImageLoader::ProductImageLoader()
{
    // Costs are counted in KiB, so this is 96 MiB of pictures and 16 MiB of scaled covers. A
    // picture pushed out of the cache is Idle again and is loaded anew by the next paint.
    images.setMaxCost(96 * 1024); // KiB of decoded pictures
    covers.setMaxCost(16 * 1024);
}

ProductImageLoader::State ProductImageLoader::state(const ProductImageSource &source) const
{
    const QString key = source.key();
    if (key.isEmpty())
        return State::Idle;
    if (images.contains(key))
        return State::Ready;
    if (loading.contains(key))
        return State::Loading;
    // The age of the failure is not looked at here; the record stays until request() drops it or
    // clear() is called.
    if (failedAt.contains(key))
        return State::Failed;
    return State::Idle;
}

QImage ProductImageLoader::image(const ProductImageSource &source) const
{
    // The returned copy shares its pixels with the cached image and stays valid if the cache drops
    // that one.
    if (const QImage *img = images.object(source.key()))
        return *img;
    return QImage();
}

void ProductImageLoader::request(const ProductImageSource &source)
{
    const QString key = source.key();
    if (key.isEmpty() || images.contains(key) || loading.contains(key))
        return;
    if (auto it = failedAt.find(key); it != failedAt.end()) {
        // A request 29,999 ms after the failure is ignored, one at 30,000 ms loads again.
        if (QDateTime::currentMSecsSinceEpoch() - *it < RetryFailedAfterMs)
            return;
        failedAt.erase(it);
    }
    // Marked before load() starts, so further requests for this key return early while it runs.
    loading.insert(key);
    ++started;
    load(source);
}

// The source is taken by value because the coroutine goes on after request() has returned and the
// caller's object may be gone.
QCoro::Task<void> ProductImageLoader::load(ProductImageSource source)
{
    const QString key = source.key();
    // clear() raises the generation. Comparing it after the waits tells whether this load still
    // belongs to the current caches.
    const quint64 gen = generation;
    QImage decoded;
    try {
        QByteArray bytes;
        bool fetched = false;
        if (source.kind == ProductImageSource::Kind::File) {
            const QString path = source.location;
            auto reading = JobThreads::workers().run([path] {
                QFile file(path);
                // An oversized or unreadable file gives an empty array, which counts as not
                // fetched.
                if (file.size() > MaxPictureBytes || !file.open(QIODevice::ReadOnly))
                    return QByteArray();
                return file.readAll();
            });
            bytes = co_await reading;
            fetched = !bytes.isEmpty();
        } else {
            QNetworkRequest request{QUrl(source.location)};
            // Owned by this block, so the reply is destroyed on every way out, an exception
            // included, and the progress connection goes with it.
            std::unique_ptr<QNetworkReply> reply(network.get(request));
            QNetworkReply *raw = reply.get();
            auto tooLarge = std::make_shared<bool>(false);
            connect(raw, &QNetworkReply::downloadProgress, raw, [raw, tooLarge](qint64 received, qint64 total) {
                // The total is -1 when the server does not announce a size, so the bytes received
                // are checked as well.
                if (received > MaxPictureBytes || total > MaxPictureBytes) {
                    *tooLarge = true;
                    raw->abort();
                }
            });
            auto waiting = waitForReply(raw, DownloadDeadline);
            const bool finished = co_await waiting;
            if (!finished)
                raw->abort();
            const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Without an HTTP status the attribute reads as 0 and the reply is refused.
            if (finished && !*tooLarge && raw->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
                bytes = raw->readAll();
                fetched = !bytes.isEmpty() && bytes.size() <= MaxPictureBytes && !replyIsCut(*raw, bytes.size());
            }
        }
        if (fetched) {
            auto decoding = JobThreads::workers().run([bytes] { return decodePicture(bytes); });
            decoded = co_await decoding;
        }
    } catch (...) {
        // An exception has to end as an ordinary failure: otherwise the key would stay in loading,
        // and no later request could start it again.
        decoded = QImage();
    }
    // Leaves the sets alone, because the same key may already be loading again for the new
    // generation. No settled signal is sent for the dropped load.
    if (gen != generation)
        co_return; // cleared meanwhile
    loading.remove(key);
    if (decoded.isNull()) {
        failedAt.insert(key, QDateTime::currentMSecsSinceEpoch());
    } else {
        // A 1000 by 1000 picture with 4 bytes a pixel costs 3906, so about 25 of them fit. Tiny
        // pictures cost at least 1.
        const int cost = int(qMax<qint64>(1, decoded.sizeInBytes() / 1024));
        images.insert(key, new QImage(decoded), cost);
    }
    // Sent after the caches are updated, for success and failure alike, so a receiver can read
    // state() and image() at once.
    Q_EMIT settled(key);
}

QPixmap ProductImageLoader::coverPixmap(const ProductImageSource &source, int side)
{
    // Each side length has its own entry, for example one ending in "#64".
    const QString key = source.key() + QLatin1Char('#') + QString::number(side);
    if (const QPixmap *pm = covers.object(key))
        return *pm;
    const QImage img = image(source);
    if (img.isNull() || side <= 0)
        return QPixmap();
    // Cover the square: scale the shorter edge to fit, crop the middle.
    const QImage scaled = img.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // With side 100, a 400 by 200 picture is scaled to 200 by 100 and cut from x = 50.
    const QImage cropped = scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
    auto *pm = new QPixmap(QPixmap::fromImage(cropped));
    // Copied before the insert: the cache takes ownership of pm and may delete it right away when
    // the cost is over its limit.
    const QPixmap result = *pm;
    covers.insert(key, pm, qMax(1, side * side * 4 / 1024));
    return result;
}

void ProductImageLoader::clear()
{
    // Loads still running see the new number and drop their results. As loading is emptied too,
    // the same pictures can be requested again immediately.
    ++generation;
    images.clear();
    covers.clear();
    loading.clear();
    failedAt.clear();
    // The loader outlives the application object; a connection kept open to
    // a server that goes away would wake its network thread after that.
    network.clearConnectionCache();
}

// --- painting

void paintProductThumbnail(QPainter &painter, const QRectF &rect, const ProductImageSource &source, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);

    auto &loader = ProductImageLoader::instance();
    QString icon;
    if (!source.hasPicture()) {
        icon = QStringLiteral("image_off");
    } else {
        const auto state = loader.state(source);
        if (state == ProductImageLoader::State::Ready) {
            const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            // The cover is made in device pixels to stay sharp: 40 units at a ratio of 1.5 need a
            // side of 60.
            const int side = qMax(1, qRound(qMax(rect.width(), rect.height()) * dpr));
            const QPixmap pm = loader.coverPixmap(source, side);
            if (!pm.isNull()) {
                painter.setClipPath(clip);
                painter.drawPixmap(rect, pm, QRectF(pm.rect()));
                painter.restore();
                return;
            }
            icon = QStringLiteral("broken_image");
        } else if (state == ProductImageLoader::State::Failed) {
            icon = QStringLiteral("broken_image");
        } else {
            // Reached for Idle and for Loading; request() ignores the second. Until the picture
            // settles only the grey background is drawn, without an icon.
            loader.request(source);
        }
    }
    painter.fillPath(clip, theme::placeholder);
    if (!icon.isEmpty()) {
        const qreal iconSide = rect.width() * 0.45;
        const QRectF iconRect(rect.center() - QPointF(iconSide / 2, iconSide / 2), QSizeF(iconSide, iconSide));
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The source rectangle is in the pixmap's own pixels: a width of 100 gives an icon of 45,
        // read from 90 by 90 pixels at a ratio of 2.
        painter.drawPixmap(iconRect, iconPixmap(icon, theme::iconGrey, qMax(1, qRound(iconSide)), dpr),
                           QRectF(QPointF(0, 0), QSizeF(qRound(iconSide) * dpr, qRound(iconSide) * dpr)));
    }
    painter.restore();
}

// --- viewer

namespace {

// Shows one picture that can be dragged and zoomed around the pointer. Its zoom is relative to the
// fitted size, not to the picture's pixels, so 1.0 means the whole picture is visible.
class PictureView : public QGraphicsView {
public:
    explicit PictureView(QWidget *parent)
        : QGraphicsView(parent)
    {
        setObjectName(QStringLiteral("productImageViewerView"));
        setScene(new QGraphicsScene(this));
        setDragMode(QGraphicsView::ScrollHandDrag);
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setBackgroundBrush(theme::surface);
    }

    void setPicture(const QPixmap &pm)
    {
        // This deletes the previous item, so the pointer is replaced directly afterwards.
        scene()->clear();
        item = scene()->addPixmap(pm);
        item->setTransformationMode(Qt::SmoothTransformation);
        // Set by hand because a scene's automatic rectangle grows but never shrinks with its
        // items.
        scene()->setSceneRect(item->boundingRect());
        fit();
    }

    void fit()
    {
        if (!item)
            return;
        resetTransform();
        // Scaled to fit inside, never cropped; the dialog around the view
        // holds the margin.
        const QRectF viewRect = QRectF(viewport()->rect());
        const QRectF picture = item->boundingRect();
        if (picture.isEmpty() || viewRect.isEmpty())
            return;
        // A 1600 by 900 picture in an 800 by 600 view gives 0.5 and 0.67, so 0.5 is used. Small
        // pictures are enlarged by the same rule.
        const qreal s = qMin(viewRect.width() / picture.width(), viewRect.height() / picture.height());
        scale(s, s);
        centerOn(item);
        zoom = 1.0;
    }

    qreal zoomFactor() const { return zoom; }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const qreal step = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        const qreal next = qBound(0.5, zoom * step, 8.0);
        // The step is recomputed after the limits: from 0.512 a step down asks for 0.41, is held
        // at 0.5 and scales by only 0.98.
        const qreal factor = next / zoom;
        zoom = next;
        scale(factor, factor);
        event->accept();
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QGraphicsView::resizeEvent(event);
        // A resize fits the picture again and gives up the user's zoom.
        fit();
    }

private:
    QGraphicsPixmapItem *item = nullptr;
    qreal zoom = 1.0;
};

class ProductImageViewer : public InWindowDialog {
public:
    ProductImageViewer(QWidget *anyWidgetInWindow, const ProductImageSource &source)
        : InWindowDialog(anyWidgetInWindow)
        , source(source)
    {
        setObjectName(QStringLiteral("productImageViewer"));
        setDismissible(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Margin, Margin, Margin, Margin);
        view = new PictureView(this);
        layout->addWidget(view);
        const QWidget *window = anyWidgetInWindow->window();
        const QSize area = window->size() * 0.85;
        // The largest size the dialog may take: a 1000 by 800 window gives 850 by 680.
        room = QSize(qMax(MinSide, area.width()), qMax(MinSide, area.height()));
        setFixedSize(room);

        auto &loader = ProductImageLoader::instance();
        connect(&loader, &ProductImageLoader::settled, this, [this](const QString &key) {
            if (key == this->source.key())
                showPicture();
        });
        loader.request(source);
        // A cached picture brings no settled signal, so it is shown here. One still loading leaves
        // the view empty until the signal connected above arrives.
        showPicture();
    }

private:
    void showPicture()
    {
        auto &loader = ProductImageLoader::instance();
        const QImage img = loader.image(source);
        if (!img.isNull()) {
            hugPicture(img.size());
            view->setPicture(QPixmap::fromImage(img));
        } else if (loader.state(source) == ProductImageLoader::State::Failed) {
            view->setPicture(iconPixmap(QStringLiteral("broken_image"), theme::iconGrey, 96));
        }
    }

    // The dialog takes the picture's proportions inside the room it has, so
    // the picture fills it up to the margin instead of lying in a wider band.
    void hugPicture(const QSize &picture)
    {
        if (picture.isEmpty())
            return;
        // In a room of 850 by 680, a 1600 by 900 picture is shown at 834 by 469 and the dialog
        // becomes 850 by 485. A very narrow picture is held at the minimum width of 240.
        const QSize margins(2 * Margin, 2 * Margin);
        const QSize shown = picture.scaled(room - margins, Qt::KeepAspectRatio);
        setFixedSize((shown + margins).expandedTo(QSize(MinSide, MinSide)).boundedTo(room));
        // A picture that arrives after opening resizes a visible dialog, which would otherwise sit
        // off centre.
        if (isVisible())
            center();
    }

    static constexpr int Margin = 8;
    static constexpr int MinSide = 240;
    ProductImageSource source;
    PictureView *view;
    QSize room;
};

// Draws the grown thumbnail above everything else in the window.
class ZoomOverlay : public QWidget {
public:
    explicit ZoomOverlay(QWidget *window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("productImageZoom"));
        // Otherwise the overlay would take the pointer from the thumbnail below, whose leave event
        // would shrink it again.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    ProductImageSource source;
    qreal radius = 8;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintProductThumbnail(p, QRectF(rect()), source, radius);
    }
};

} // namespace

QPointer<InWindowDialog> openProductImageViewer(QWidget *anyWidgetInWindow, const ProductImageSource &source)
{
    auto *viewer = new ProductImageViewer(anyWidgetInWindow, source);
    QPointer<InWindowDialog> guard(viewer);
    // The viewer deletes itself once closed, and the returned pointer then turns null.
    QObject::connect(viewer, &QDialog::finished, viewer, &QObject::deleteLater);
    viewer->open();
    return guard;
}

// --- thumbnail

ProductImageWidget::ProductImageWidget(const QJsonObject &productRow, int size, qreal borderRadius,
                                       const QString &siteBaseUrl, QWidget *parent)
    : QWidget(parent)
    , side(size)
    , radius(borderRadius)
    , zoom(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("productImage"));
    setFixedSize(size, size);
    zoom->setDuration(HoverMillis);
    zoom->setEasingCurve(QEasingCurve::OutCubic);
    connect(zoom, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        scaleNow = v.toDouble();
        placeOverlay();
    });
    connect(&ProductImageLoader::instance(), &ProductImageLoader::settled, this, [this](const QString &key) {
        // The signal reaches every thumbnail; only those showing this picture repaint.
        if (key == current.key()) {
            update();
            if (overlay)
                overlay->update();
        }
    });
    setProduct(productRow, siteBaseUrl);
}

ProductImageWidget::~ProductImageWidget()
{
    // The overlay is a child of the window, not of this widget, so it is not deleted along with
    // it. If the window deleted it first, the pointer is null and this does nothing.
    delete overlay.data();
}

void ProductImageWidget::setProduct(const QJsonObject &productRow, const QString &siteBaseUrl)
{
    product = productRow;
    site = siteBaseUrl;
    current = productImageSource(product, site);
    setCursor(current.hasPicture() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!current.hasPicture())
        setHovered(false);
    if (auto *o = static_cast<ZoomOverlay *>(overlay.data()))
        o->source = current;
    update();
}

void ProductImageWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintProductThumbnail(p, QRectF(0, 0, side, side), current, radius);
}

void ProductImageWidget::enterEvent(QEnterEvent *)
{
    if (current.hasPicture())
        setHovered(true);
}

void ProductImageWidget::leaveEvent(QEvent *)
{
    setHovered(false);
}

void ProductImageWidget::hideEvent(QHideEvent *)
{
    // Resets without animation, since the overlay on the window would stay visible after the
    // thumbnail is hidden.
    zoom->stop();
    hovered = false;
    scaleNow = 1.0;
    placeOverlay();
}

void ProductImageWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !current.hasPicture() || !rect().contains(event->pos()))
        return;
    setHovered(false);
    // The file may have come or gone since the last rebuild.
    current = productImageSource(product, site);
    if (current.hasPicture())
        openProductImageViewer(this, current);
}

void ProductImageWidget::setHovered(bool value)
{
    if (hovered == value)
        return;
    hovered = value;
    zoom->stop();
    // Starting from the present scale lets a change of direction halfway go on without a jump.
    zoom->setStartValue(scaleNow);
    zoom->setEndValue(hovered ? HoverScale : 1.0);
    zoom->start();
}

void ProductImageWidget::placeOverlay()
{
    // The small tolerance treats the end of the shrinking animation as normal size.
    if (scaleNow <= 1.001) {
        if (overlay)
            overlay->hide();
        return;
    }
    QWidget *window = this->window();
    // A thumbnail that is its own window has nothing around it to grow over.
    if (window == this)
        return;
    if (!overlay) {
        auto *o = new ZoomOverlay(window);
        o->source = current;
        o->radius = radius;
        overlay = o;
    }
    const int grown = qRound(side * scaleNow);
    const QPoint centre = mapTo(window, QPoint(side / 2, side / 2));
    // Keeps the centre fixed: side 40 at a scale of 1.5 gives 60, so a centre at 100 puts the left
    // edge at 70.
    overlay->setGeometry(centre.x() - grown / 2, centre.y() - grown / 2, grown, grown);
    overlay->show();
    overlay->raise();
    overlay->update();
}

} // namespace dorlemix

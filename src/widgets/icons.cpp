/*
 * Turns SVG artwork from the resources into icons and pixmaps of a requested colour. Three caches
 * sit on the way: the source bytes by name, a parsed renderer by name and colour, and finished
 * pixmaps in QPixmapCache. themedIcon draws through an icon engine when Qt asks for a size, while
 * iconPixmap draws at once and keeps the result. The first two caches are plain statics without a
 * lock, so all of this belongs on the GUI thread.
 */
#include "widgets/icons.h"

#include <QFile>
#include <QHash>
#include <QPixmapCache>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

// The icons live in a static library: referencing the resource's
// initialiser keeps the linker from dropping it.
static void initIconResources()
{
    // Q_INIT_RESOURCE may not be used inside a namespace, which is why this wrapper stands at
    // global scope.
    Q_INIT_RESOURCE(icons);
}

namespace dorlemix {

namespace {

QByteArray iconSource(const QString &name)
{
    // The resources must be registered before the first file below is opened; the static makes
    // that happen once.
    static const bool initialised = [] {
        initIconResources();
        return true;
    }();
    Q_UNUSED(initialised);
    static QHash<QString, QByteArray> sources;
    auto it = sources.find(name);
    if (it == sources.end()) {
        QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
        QByteArray text;
        if (file.open(QIODevice::ReadOnly))
            text = file.readAll();
        // A missing file is stored as empty bytes, so an unknown name costs one failed open and
        // not one per paint.
        it = sources.insert(name, text);
    }
    return *it;
}

// One renderer per name and colour: the artwork says "currentColor" where the
// colour goes.
QSvgRenderer *renderer(const QString &name, const QColor &color)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    // The alpha is part of the key because it changes the SVG text, not only the painting.
    const QString key = name + QLatin1Char('|') + color.name(QColor::HexArgb);
    auto it = renderers.find(key);
    if (it == renderers.end()) {
        QByteArray text = iconSource(name);
        if (text.isEmpty())
            return nullptr;
        // The colour goes in without its alpha, which is set as an opacity on the svg element
        // instead: alpha 128 gives opacity="0.502".
        text.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
        if (color.alpha() < 255)
            text.replace("<svg ", QByteArray("<svg opacity=\"") + QByteArray::number(color.alphaF(), 'f', 3) + "\" ");
        it = renderers.insert(key, std::make_shared<QSvgRenderer>(text));
    }
    return it->get();
}

class SvgIconEngine final : public QIconEngine {
public:
    SvgIconEngine(QString name, QColor color)
        : name(std::move(name))
        , color(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor c = color;
        // A disabled icon keeps 40% of its own alpha, and so gets a renderer of its own in the
        // cache.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.4);
        if (auto *r = renderer(name, c))
            r->render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pm(size * scale);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            paint(&p, QRect(QPoint(0, 0), size * scale), mode, state);
        }
        // The ratio is set after painting; set earlier, it would make the painter scale the
        // drawing up a second time.
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QIconEngine *clone() const override { return new SvgIconEngine(name, color); }
    QString key() const override { return QStringLiteral("dorlemix-svg"); }

private:
    QString name;
    QColor color;
};

} // namespace

bool hasIcon(const QString &name)
{
    return !iconSource(name).isEmpty();
}

QIcon themedIcon(const QString &name, const QColor &color)
{
    // QIcon takes ownership of the engine.
    return QIcon(new SvgIconEngine(name, color));
}

QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    // Rounded to whole device pixels: 18 at a ratio of 1.25 is 22.5 and becomes 23. At least 1
    // keeps the pixmap from being null.
    const int px = qMax(1, qRound(size * devicePixelRatio));
    // Delegates ask for the same few icons on every row they paint: each is
    // drawn from its artwork once.
    const QString key = QStringLiteral("dorlemix-icon:%1:%2:%3:%4")
                            .arg(name)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(px)
                            .arg(devicePixelRatio);
    // The key holds the ratio as well as the pixel size, since 40 at 1.0 and 20 at 2.0 have equal
    // pixels but different logical sizes.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    if (auto *r = renderer(name, color)) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        r->render(&p, QRectF(0, 0, px, px));
    }
    pm.setDevicePixelRatio(devicePixelRatio);
    // An unknown name is cached too, as a transparent pixmap.
    QPixmapCache::insert(key, pm);
    return pm;
}

} // namespace dorlemix

/*
 * Draws a turning arc, either as a widget of its own or as the icon of a button that is busy. Both
 * classes take their angle from an endless animation made by makeTurn() and share paintSpinner()
 * for the drawing. ProgressSpinner repaints itself at each new angle, while BusyButton renders
 * each frame into a pixmap and sets that as its icon. setIdle(), setBusy() and setIdleEnabled()
 * store their values and leave it to applyState() to bring the button in line.
 */
#include "widgets/progress_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace dorlemix {

namespace {

QVariantAnimation *makeTurn(QObject *owner)
{
    auto *turn = new QVariantAnimation(owner);
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    return turn;
}

} // namespace

ProgressSpinner::ProgressSpinner(int diameter, QColor color, QWidget *parent)
    : QWidget(parent)
    , diameter(diameter)
    , color(std::move(color))
    , turn(makeTurn(this))
{
    setFixedSize(diameter, diameter);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        angle = v.toDouble();
        update();
    });
}

void ProgressSpinner::setColor(const QColor &c)
{
    color = c;
    update();
}

void ProgressSpinner::paintSpinner(QPainter &painter, const QRectF &rect, const QColor &color, qreal angle,
                                   qreal stroke)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is centred on the arc's path, so the path is pulled in by half a stroke to keep the
    // line inside rect. Arc angles count in sixteenths of a degree and grow counter-clockwise,
    // hence the minus below: at 90 the arc starts at -1440, the bottom of the circle.
    const QRectF r = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // A 270 degree arc turning clockwise.
    painter.drawArc(r, int(-angle * 16), 270 * 16);
    painter.restore();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintSpinner(p, QRectF(rect()), color, angle, qMax(2.0, diameter / 10.0));
}

void ProgressSpinner::showEvent(QShowEvent *)
{
    turn->start();
}

void ProgressSpinner::hideEvent(QHideEvent *)
{
    turn->stop();
}

BusyButton::BusyButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
    , idleText(text)
    , turn(makeTurn(this))
{
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        angle = v.toDouble();
        nextFrame();
    });
}

void BusyButton::setIdle(const QString &text, const QIcon &icon)
{
    idleText = text;
    idleIcon = icon;
    applyState();
}

void BusyButton::setBusy(bool value, const QString &text)
{
    busy = value;
    busyText = text;
    applyState();
}

// While the button is busy the value is just remembered; it takes effect when setBusy(false) runs
// applyState() again.
void BusyButton::setIdleEnabled(bool enabled)
{
    idleEnabled = enabled;
    applyState();
}

void BusyButton::applyState()
{
    if (busy) {
        setText(busyText);
        setEnabled(false);
        if (turn->state() != QAbstractAnimation::Running)
            turn->start();
        // Replaces the idle icon at once instead of waiting for the animation to report its next
        // angle.
        nextFrame();
    } else {
        turn->stop();
        setText(idleText);
        setIcon(idleIcon);
        setEnabled(idleEnabled);
    }
}

void BusyButton::nextFrame()
{
    if (!busy)
        return;
    // The indicator stands where the icon stood, in a box of the icon's size
    // and drawn on the icons' 24-unit grid: the ring of radius 8 keeps 4
    // units clear on every side, which is what spaces an icon from the text.
    const QSize box = iconSize();
    const qreal side = qMin(box.width(), box.height());
    const qreal dpr = devicePixelRatioF();
    // At an icon size of 24 the stroke is 2 and the inset 3; paintSpinner() takes off another 1,
    // which gives the path its radius of 8. At 16 the stroke would come to 1.33 and is held at
    // 1.5.
    const qreal stroke = qMax(1.5, side * 2 / 24);
    const qreal inset = side * 4 / 24 - stroke / 2;
    QPixmap pm(box * dpr);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        const QRectF ring((box.width() - side) / 2 + inset, (box.height() - side) / 2 + inset, side - 2 * inset,
                          side - 2 * inset);
        ProgressSpinner::paintSpinner(p, QRectF(ring.topLeft() * dpr, ring.size() * dpr), spinnerColor, angle,
                                      stroke * dpr);
    }
    // Set after painting, because the coordinates above are already multiplied by dpr and a
    // painter on a pixmap with this ratio would scale them again.
    pm.setDevicePixelRatio(dpr);
    QIcon icon;
    // The same pixmap for the disabled state, or Qt would grey it out.
    icon.addPixmap(pm, QIcon::Normal);
    icon.addPixmap(pm, QIcon::Disabled);
    setIcon(icon);
}

} // namespace dorlemix

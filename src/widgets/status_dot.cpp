/*
 * Draws a round dot that fills a fixed square, and repaints only when the colour differs.
 */
#include "widgets/status_dot.h"

#include <QPainter>

namespace dorlemix {

StatusDot::StatusDot(int diameter, QWidget *parent)
    : QWidget(parent)
    , diameter(diameter)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor &color)
{
    if (color == fill)
        return;
    fill = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Half a pixel comes off each side so the smoothed edge stays inside the widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace dorlemix

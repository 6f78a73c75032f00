/*
 * Arranges items in wrapping rows with a single routine, doLayout, used both to measure and to
 * place. heightForWidth runs it as a test that moves nothing, and setGeometry runs it for real, so
 * the height promised for a width matches the rows drawn.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

namespace dorlemix {

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , hSpace(horizontalSpacing)
    , vSpace(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // Only the layout items are deleted here; the widgets belong to their parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items.size())
        return nullptr;
    return items.takeAt(index);
}

void FlowLayout::clear()
{
    while (QLayoutItem *item = takeAt(0)) {
        // The widgets go too, but deferred, so one of them may cause the call from its own signal
        // handler.
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // The widest and the tallest minimum are enough, as the rows can shrink to one item each.
    for (const QLayoutItem *item : items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

int FlowLayout::doLayout(const QRect &rect, bool testOnly) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + hSpace;
        // With a gap of 8 and an area 208 wide, two items of 100 end exactly at 208 and share a
        // row; a third wraps. The lineHeight test keeps an item wider than the area on the row it
        // starts, instead of leaving an empty row above it.
        if (nextX - hSpace > area.right() + 1 && lineHeight > 0) {
            x = area.x();
            y = y + lineHeight + vSpace;
            nextX = x + hint.width() + hSpace;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace dorlemix

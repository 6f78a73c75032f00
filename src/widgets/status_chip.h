#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>

class QPainter;

namespace dorlemix {

enum class ChipTone { Blue, Orange, Green, Red, Grey };

// What an order-status chip shows: its text and its colours (dark text on a
// pale background of the same hue).
struct StatusChipLook {
    QString text;
    ChipTone tone = ChipTone::Grey;
    QColor foreground;
    QColor background;
};

// The text is the label, else the status code, else "—" (an empty label
// gives an empty chip); the tone follows the lower-cased status code: new
// blue, in work orange, done green, cancelled red, anything else grey.
StatusChipLook statusChipLook(const std::optional<QString> &status, const std::optional<QString> &label);

// The chip as a widget (radius 8, 12 px semi-bold)...
QLabel *statusChip(const std::optional<QString> &status, const std::optional<QString> &label,
                   QWidget *parent = nullptr);

// ...and painted, for list delegates: the chip's size and drawing.
QFont statusChipFont();
QSize statusChipSize(const StatusChipLook &look);
// Draws the chip with its top-left corner at `topLeft`; answers its rectangle.
QRect paintStatusChip(QPainter &painter, const QPoint &topLeft, const StatusChipLook &look);

} // namespace dorlemix

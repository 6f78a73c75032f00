/*
 * Turns an order's status code and label into a small coloured chip, either as a QLabel or drawn
 * straight onto a painter. Both routes take their text and colours from statusChipLook and share
 * the font, the padding and the cutting of long text, so a chip painted in a list matches the
 * widget. statusChipSize measures the same cut text that paintStatusChip draws, which keeps a
 * delegate's layout and its drawing in step.
 */
#include "widgets/status_chip.h"

#include "widgets/crm_theme.h"
#include "widgets/plain_text.h"

#include <QFontMetrics>
#include <QPainter>

namespace dorlemix {

namespace {

constexpr int ChipRadius = 8;
constexpr int PadX = 10;
constexpr int PadY = 4;
// A status label from the server may be of any length: the chip stops
// growing here and cuts the rest with an ellipsis.
constexpr int MaxTextWidth = 240;

QString chipText(const QString &text)
{
    // The cut depends on glyph widths, so it is measured in the chip's own font; a text that fits
    // in 240 px comes back unchanged.
    return QFontMetrics(statusChipFont()).elidedText(text, Qt::ElideRight, MaxTextWidth);
}

ChipTone toneFor(const QString &code)
{
    const QString s = code.toLower();
    if (s == QLatin1String("new") || s == QStringLiteral("новая"))
        return ChipTone::Blue;
    // Any code that contains "progress" is orange, so "wash_progress" needs no entry of its own.
    if (s.contains(QLatin1String("progress")) || s == QLatin1String("assigned") || s == QLatin1String("in_progress"))
        return ChipTone::Orange;
    if (s == QLatin1String("ready") || s == QLatin1String("pickup_done") || s == QLatin1String("measured"))
        return ChipTone::Green;
    if (s == QLatin1String("cancelled") || s == QLatin1String("rejected"))
        return ChipTone::Red;
    // An absent status arrives as an empty string and ends here too.
    return ChipTone::Grey;
}

} // namespace

StatusChipLook statusChipLook(const std::optional<QString> &status, const std::optional<QString> &label)
{
    StatusChipLook look;
    look.text = label ? *label : status ? *status : QStringLiteral("—");
    // The label has no say in the tone: code "new" gives a blue chip whatever its label reads.
    look.tone = toneFor(status.value_or(QString()));
    switch (look.tone) {
    case ChipTone::Blue: look.foreground = QColor(0x1D, 0x4E, 0xD8); look.background = QColor(0xDB, 0xEA, 0xFE); break;
    case ChipTone::Orange: look.foreground = QColor(0xC2, 0x41, 0x0C); look.background = QColor(0xFF, 0xED, 0xD5); break;
    case ChipTone::Green: look.foreground = QColor(0x15, 0x80, 0x3D); look.background = QColor(0xDC, 0xFC, 0xE7); break;
    case ChipTone::Red: look.foreground = QColor(0xB9, 0x1C, 0x1C); look.background = QColor(0xFE, 0xE2, 0xE2); break;
    case ChipTone::Grey: look.foreground = QColor(0x47, 0x55, 0x69); look.background = QColor(0xF1, 0xF5, 0xF9); break;
    }
    return look;
}

QFont statusChipFont()
{
    return CrmTheme::font(12, 600);
}

QLabel *statusChip(const std::optional<QString> &status, const std::optional<QString> &label, QWidget *parent)
{
    const StatusChipLook look = statusChipLook(status, label);
    auto *chip = new QLabel(chipText(look.text), parent);
    chip->setObjectName(QStringLiteral("statusChip"));
    // The two differ only when the text was cut, so a chip that shows everything gets no tooltip.
    if (chip->text() != look.text)
        chip->setToolTip(plainToolTip(look.text));
    // An unknown status is shown as the server sent it.
    chip->setTextFormat(Qt::PlainText);
    chip->setFont(statusChipFont());
    chip->setProperty("chipTone", int(look.tone));
    // Maximum keeps a layout from stretching the chip beyond its size hint.
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; padding: %4px %5px; }")
                            .arg(look.foreground.name(), look.background.name())
                            .arg(ChipRadius)
                            .arg(PadY)
                            .arg(PadX));
    return chip;
}

QSize statusChipSize(const StatusChipLook &look)
{
    const QFontMetrics fm(statusChipFont());
    return {fm.horizontalAdvance(chipText(look.text)) + 2 * PadX, fm.height() + 2 * PadY};
}

QRect paintStatusChip(QPainter &painter, const QPoint &topLeft, const StatusChipLook &look)
{
    const QRect r(topLeft, statusChipSize(look));
    // The painter belongs to the caller, so its pen, brush, font and hints are put back before
    // returning.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.background);
    painter.drawRoundedRect(QRectF(r), ChipRadius, ChipRadius);
    painter.setPen(look.foreground);
    painter.setFont(statusChipFont());
    painter.drawText(r, Qt::AlignCenter, chipText(look.text));
    painter.restore();
    return r;
}

} // namespace dorlemix

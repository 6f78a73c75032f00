#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QPushButton;
class QWidget;

namespace dorlemix {

// The line icons of the payment and order-line controls ("credit_card",
// "wallet", "delete", "add", "check_circle_filled", "circle_empty") next to
// the application's own; any name that themedIcon knows works too.
QIcon paymentIcon(const QString &name, const QColor &color);

// One full-width choice of a payment dialog: an icon in its colour, then the
// text, on a flat entry that tints under the pointer.
QPushButton *paymentChoiceTile(const QString &iconName, const QColor &iconColor, const QString &text,
                               const QString &objectName, QWidget *parent = nullptr);

// Whole roubles or points for display: halves away from zero ("700", "1000").
QString wholeAmountText(double value);

} // namespace dorlemix

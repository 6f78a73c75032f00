/*
 * Builds the flat icon-and-text buttons of a payment dialog and formats whole amounts for display.
 * paymentIcon registers the compiled-in icons on its first call and then leaves the look-up to
 * themedIcon; paymentChoiceTile takes its picture from paymentIcon, so a tile needs no set-up call
 * before it.
 */
#include "widgets/payment_choice_tile.h"

#include "widgets/crm_theme.h"
#include "widgets/icons.h"

#include <QPushButton>

#include <cmath>

// The icons live in a static library: referencing the resource's
// initialiser keeps the linker from dropping it.
static void initPaymentIconResources()
{
    // This macro does not work inside a namespace, so the helper stays at global scope.
    Q_INIT_RESOURCE(payment_icons);
}

namespace dorlemix {

QIcon paymentIcon(const QString &name, const QColor &color)
{
    // Before the first look-up: the icon loader remembers a missing name.
    static const bool initialised = [] {
        initPaymentIconResources();
        return true;
    }();
    Q_UNUSED(initialised);
    return themedIcon(name, color);
}

QPushButton *paymentChoiceTile(const QString &iconName, const QColor &iconColor, const QString &text,
                               const QString &objectName, QWidget *parent)
{
    auto *tile = new QPushButton(paymentIcon(iconName, iconColor), text, parent);
    tile->setObjectName(objectName);
    tile->setIconSize(QSize(24, 24));
    // Push buttons in a dialog are auto-default, and Enter could otherwise press a tile.
    tile->setAutoDefault(false);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setFont(CrmTheme::font(15, 500));
    tile->setMinimumHeight(48);
    tile->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #0F172A; border: none; border-radius: 10px;"
        " padding: 10px 12px; text-align: left; font-weight: 500; }"
        "QPushButton:hover { background: #F1F5F9; }"
        "QPushButton:pressed { background: #E2E8F0; }"
        "QPushButton:disabled { color: #94A3B8; background: transparent; }"));
    return tile;
}

QString wholeAmountText(double value)
{
    // llround has no defined result for NaN or infinity. Finite values round: 99.5 gives "100",
    // -0.5 gives "-1".
    if (!std::isfinite(value))
        return QStringLiteral("0");
    return QString::number(std::llround(value));
}

} // namespace dorlemix

/*
 * Prices a single order line and derives the discount limits from the settings map, bringing
 * out-of-range numbers into range first. lineTotal takes the point rate from its caller, who can
 * get it from pointsToRuble, and does not apply the discount limits itself. No state is kept
 * between calls.
 */
#include "models/dry_cleaning_order_calc.h"

#include "core/json_values.h"

#include <algorithm>
#include <cmath>

namespace dorlemix {

double roundMoney(double amount)
{
    return std::round(amount * 100) / 100;
}

namespace detail {

double settingNumber(const QJsonObject &settings, const QString &key, double fallback)
{
    return readDouble(settings.value(key), fallback);
}

std::optional<double> categoryLimit(const QJsonObject &settings, const QString &categoryId)
{
    const QJsonValue limits = settings.value(QStringLiteral("category_bonus_limits"));
    if (!limits.isObject())
        return std::nullopt;
    return tryReadDouble(limits.toObject().value(categoryId));
}

} // namespace detail

double DryCleaningOrderCalc::lineAfterDiscount(double amount, double discountPercent)
{
    const double base = std::max(amount, 0.0);
    const double p = std::clamp(discountPercent, 0.0, 100.0);
    return roundMoney(base * (1 - p / 100));
}

double DryCleaningOrderCalc::lineTotal(const Line &line)
{
    // A quantity of 0 or less is priced as one piece, while a negative price counts as 0.
    const double quantity = line.quantity <= 0 ? 1.0 : line.quantity;
    const double price = line.price <= 0 ? 0.0 : line.price;
    const double gross = roundMoney(quantity * price);
    const double net = lineAfterDiscount(gross, line.discountPercent);
    const double bonusRoubles = std::max(line.bonusPointsUsed, 0.0) * line.pointsToRuble;
    const double total = roundMoney(net - bonusRoubles);
    // Points worth more than the discounted amount bring the line to 0; the surplus is not carried
    // over.
    return total <= 0 ? 0.0 : total;
}

double DryCleaningOrderCalc::pointsToRuble(const QJsonObject &settings)
{
    // The floor keeps the rate positive even when the setting is 0 or negative.
    return std::max(detail::settingNumber(settings, QStringLiteral("points_to_ruble"), 1.0), 0.01);
}

double DryCleaningOrderCalc::maxPaymentPercent(const QJsonObject &settings)
{
    return std::clamp(detail::settingNumber(settings, QStringLiteral("max_bonus_payment_percent"), 100.0), 0.0, 100.0);
}

double DryCleaningOrderCalc::maxLineDiscountPercent(const QJsonObject &settings, const QString &categoryId)
{
    const double share = maxPaymentPercent(settings);
    const auto limit = detail::categoryLimit(settings, categoryId);
    if (!limit)
        return share;
    // A category can lower the share but not raise it: with a share of 50, a limit of 30 gives 30
    // and a limit of 80 gives 50.
    return std::min(share, std::clamp(*limit, 0.0, 100.0));
}

bool DryCleaningOrderCalc::shouldEnforceLineDiscount(const QJsonObject &settings)
{
    if (settings.isEmpty())
        return false;
    if (settings.value(QStringLiteral("enabled")) == QJsonValue(true))
        return true;
    // The small margin lets a share that is 100 apart from rounding count as no restriction.
    if (maxPaymentPercent(settings) < 99.999)
        return true;
    const QJsonValue limits = settings.value(QStringLiteral("category_bonus_limits"));
    return limits.isObject() && !limits.toObject().isEmpty();
}

} // namespace dorlemix

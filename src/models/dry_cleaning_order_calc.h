#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace dorlemix {

// Money to two decimals: x * 100 rounded half away from zero, divided by
// 100, in binary floating point (2.675 gives 2.68, 0.125 gives 0.13).
double roundMoney(double amount);

// Pricing of dry-cleaning order lines and the limits of their discounts.
//
// Settings are the company's "bonus_settings" map; an empty map stands for
// "no settings" and gives the defaults. Numbers in it may arrive as JSON
// numbers or as text; a value that does not read as a number counts as
// missing.
class DryCleaningOrderCalc {
public:
    struct Line {
        double quantity = 1;
        double price = 0;
        double discountPercent = 0;
        double pointsToRuble = 1;
        double bonusPointsUsed = 0;
    };

    // The amount (raised to 0) less the discount (clamped to 0..100 %),
    // rounded to two decimals.
    static double lineAfterDiscount(double amount, double discountPercent);

    // The payable total of one line: gross, less its discount, less the
    // rouble value of its points; never below 0.
    static double lineTotal(const Line &line);

    // "points_to_ruble", 1 by default, at least 0.01.
    static double pointsToRuble(const QJsonObject &settings);

    // "max_bonus_payment_percent", 100 by default, clamped to 0..100.
    static double maxPaymentPercent(const QJsonObject &settings);

    // The payment share, lowered by the category's own limit when
    // "category_bonus_limits" holds one.
    static double maxLineDiscountPercent(const QJsonObject &settings, const QString &categoryId);

    static bool shouldEnforceLineDiscount(const QJsonObject &settings);
};

namespace detail {
// A numeric setting: missing, null or unreadable gives the default.
double settingNumber(const QJsonObject &settings, const QString &key, double fallback);
// A value of "category_bonus_limits" that reads as a number; nullopt for a
// missing, null or unreadable one.
std::optional<double> categoryLimit(const QJsonObject &settings, const QString &categoryId);
} // namespace detail

} // namespace dorlemix

#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace dorlemix {

// Bonus questions over the company's "bonus_settings" map (empty map: no
// settings, defaults apply) and client rows of "core" / "clients".
class ClientBonusHelper {
public:
    // Only the boolean true in "enabled" switches the programme on.
    static bool bonusEnabled(const QJsonObject &settings);

    // 0 when the programme is off; else "percent" (5 by default) clamped
    // to 0..100.
    static double accrualPercent(const QJsonObject &settings);

    // Points an amount earns, to two decimals; a negative amount earns
    // negative points.
    static double accrualPoints(const QJsonObject &settings, double amount);

    static double pointsToRuble(const QJsonObject &settings);
    static double maxPaymentPercent(const QJsonObject &settings);

    // The largest bonus discount in roubles for a sales cart (maps with
    // "quantity", "price", "category_id"), capped by what the client's
    // balance is worth and by the cart sum; never below 0. Not rounded.
    static double maxBonusDiscountForCart(const QJsonArray &cartLines, const QJsonObject &settings, double clientBalance);

    // "bonus_balance", else "bonus_points"; text such as "12,5" is read
    // with a comma or a point; anything unreadable is 0.
    static double bonusBalance(const QJsonObject &client);

    static QString cardNumber(const QJsonObject &client);

    // An exact card match (trimmed, any case) wins over a card that merely
    // contains the query, so a short query never picks another client's
    // card that happens to contain it.
    static std::optional<QJsonObject> findByCard(const QJsonArray &clients, const QString &query);

    // By the last ten digits; a query with fewer than ten digits finds none.
    static std::optional<QJsonObject> findByPhone(const QJsonArray &clients, const QString &phone);

    // By id, then card, then phone; the first that finds a client wins.
    static std::optional<QJsonObject> resolveClient(const QJsonArray &clients, const QString &card,
                                                    const QString &clientId, const QString &phone);
};

} // namespace dorlemix

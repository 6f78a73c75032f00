/*
 * Works out what a client's bonus points are worth against a cart or a purchase, and finds the
 * client row they belong to. Settings, cart lines and clients all come in as JSON and nothing is
 * kept between calls, so the calls need no order. Accrual and the cart discount both ask for the
 * enabled flag first and give 0 without it. The point rate and the payment share are passed
 * through from DryCleaningOrderCalc.
 */
#include "services/client_bonus_helper.h"

#include "core/json_values.h"
#include "models/dry_cleaning_order_calc.h"
#include "utils/phone_format.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace dorlemix {

bool ClientBonusHelper::bonusEnabled(const QJsonObject &settings)
{
    // QJsonValue equality compares the type as well, so a missing key, the number 1 or the text
    // "true" leaves the programme off.
    return settings.value(QStringLiteral("enabled")) == QJsonValue(true);
}

double ClientBonusHelper::accrualPercent(const QJsonObject &settings)
{
    if (!bonusEnabled(settings))
        return 0;
    return std::clamp(detail::settingNumber(settings, QStringLiteral("percent"), 5.0), 0.0, 100.0);
}

double ClientBonusHelper::accrualPoints(const QJsonObject &settings, double amount)
{
    const double p = accrualPercent(settings);
    if (p == 0)
        return 0;
    // Scaling by 100 around the rounding keeps two decimals: 333.33 at 5 percent is 16.6665, then
    // 1666.65, 1667 and 16.67.
    return std::round(amount * p / 100 * 100) / 100;
}

double ClientBonusHelper::pointsToRuble(const QJsonObject &settings)
{
    return DryCleaningOrderCalc::pointsToRuble(settings);
}

double ClientBonusHelper::maxPaymentPercent(const QJsonObject &settings)
{
    return DryCleaningOrderCalc::maxPaymentPercent(settings);
}

double ClientBonusHelper::maxBonusDiscountForCart(const QJsonArray &cartLines, const QJsonObject &settings,
                                                  double clientBalance)
{
    if (!bonusEnabled(settings))
        return 0;
    const double share = maxPaymentPercent(settings);

    // Category limits are deliberately not clamped here: a limit below 0
    // lowers the cart's allowance (the total is floored at 0 below).
    QHash<QString, double> limits;
    const QJsonValue rawLimits = settings.value(QStringLiteral("category_bonus_limits"));
    // Without a map of limits the hash stays empty, and each category then falls back to the
    // general share.
    if (rawLimits.isObject()) {
        const QJsonObject m = rawLimits.toObject();
        for (auto it = m.begin(); it != m.end(); ++it)
            limits.insert(it.key(), readDouble(it.value(), share));
    }

    double allowed = 0;
    double cartSum = 0;
    for (const QJsonValue &entry : cartLines) {
        const QJsonObject line = entry.toObject();
        const double quantity = readDouble(line.value(QStringLiteral("quantity")), 0);
        const double price = readDouble(line.value(QStringLiteral("price")), 0);
        // The cart sum takes the signed line value, so a negative line lowers the final cap, while
        // the floored amount below keeps it from adding any allowance.
        cartSum += quantity * price;
        const double amount = std::max(quantity * price, 0.0);
        if (amount == 0)
            continue;
        const QString category = readString(line.value(QStringLiteral("category_id")));
        const double limit = limits.value(category, share);
        // The stricter of the two percentages applies. With a share of 50 and a limit of 20 for
        // one category, 1000 there allows 200 and 500 elsewhere allows 250, 450 together; a
        // balance worth 300 then cuts this to 300.
        allowed += amount * std::min(share, limit) / 100;
    }
    allowed = std::min(allowed, clientBalance * pointsToRuble(settings));
    allowed = std::min(allowed, cartSum);
    // A negative allowance would turn the bonus into a surcharge.
    return std::max(allowed, 0.0);
}

double ClientBonusHelper::bonusBalance(const QJsonObject &client)
{
    QJsonValue v = client.value(QStringLiteral("bonus_balance"));
    // The fallback depends on absence, not on readability: a "bonus_balance" with unreadable text
    // gives 0 without trying "bonus_points".
    if (isAbsent(v))
        v = client.value(QStringLiteral("bonus_points"));
    if (v.isDouble())
        return v.toDouble();
    QString text = textForm(v);
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return readDouble(QJsonValue(text), 0);
}

QString ClientBonusHelper::cardNumber(const QJsonObject &client)
{
    return readString(client.value(QStringLiteral("card_number"))).trimmed();
}

std::optional<QJsonObject> ClientBonusHelper::findByCard(const QJsonArray &clients, const QString &query)
{
    const QString q = query.trimmed().toLower();
    // An empty query would be contained in every card and so pick the first client that has one.
    if (q.isEmpty())
        return std::nullopt;
    std::optional<QJsonObject> containing;
    for (const QJsonValue &entry : clients) {
        if (!entry.isObject())
            continue;
        const QJsonObject client = entry.toObject();
        const QString card = cardNumber(client).toLower();
        if (card.isEmpty())
            continue;
        if (card == q)
            return client;
        // The first partial match is only remembered, because an exact one may follow: for "12",
        // the cards "9123" and "12" give the second client.
        if (!containing && card.contains(q))
            containing = client;
    }
    return containing;
}

std::optional<QJsonObject> ClientBonusHelper::findByPhone(const QJsonArray &clients, const QString &phone)
{
    const QString q = PhoneFormat::last10(phone);
    if (q.size() < 10)
        return std::nullopt;
    for (const QJsonValue &entry : clients) {
        if (!entry.isObject())
            continue;
        const QJsonObject client = entry.toObject();
        if (PhoneFormat::last10(readString(client.value(QStringLiteral("phone")))) == q)
            return client;
    }
    return std::nullopt;
}

std::optional<QJsonObject> ClientBonusHelper::resolveClient(const QJsonArray &clients, const QString &card,
                                                            const QString &clientId, const QString &phone)
{
    // An id that matches no row does not end the search; card and phone are still tried.
    if (!clientId.isEmpty()) {
        for (const QJsonValue &entry : clients) {
            const QJsonObject client = entry.toObject();
            if (entry.isObject() && readString(client.value(QStringLiteral("id"))) == clientId)
                return client;
        }
    }
    if (!card.trimmed().isEmpty()) {
        if (auto found = findByCard(clients, card))
            return found;
    }
    if (!phone.trimmed().isEmpty())
        return findByPhone(clients, phone);
    return std::nullopt;
}

} // namespace dorlemix

#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class QWidget;

namespace dorlemix {

// How the cashier chose to finish a sale. Cash and card parts are set for
// "MIXED" only.
struct SalesPaymentResult {
    QString paymentMethod; // "CASH", "CARD" or "MIXED"
    std::optional<QString> clientId;
    double bonusDiscount = 0; // roubles, not rounded
    std::optional<double> cash;
    std::optional<double> card;
    bool operator==(const SalesPaymentResult &) const = default;
};

// The payment dialog of the sales desk, in-window modal over `context`'s
// window: an optional buyer by card number, an optional write-off of the
// buyer's bonus points, then cash, card or a mix of both. Answers none when
// the cashier cancels (the button, Escape, a click outside) or the window
// goes away. Changes no data.
//
// `items` are the cart lines (maps with "quantity", "price", "category_id");
// `bonusSettings` the company's bonus settings, none when it has none.
QCoro::Task<std::optional<SalesPaymentResult>> showSalesPaymentDialog(QWidget *context, double total,
                                                                      QJsonArray clients, QJsonArray items,
                                                                      std::optional<QJsonObject> bonusSettings);

} // namespace dorlemix

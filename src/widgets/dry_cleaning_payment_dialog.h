#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace dorlemix {

// How a dry-cleaning order is paid: the whole amount in cash or by card, or
// split ("MIXED", both parts set, either may be 0).
struct DryCleaningPaymentResult {
    QString paymentMethod; // "CASH", "CARD" or "MIXED"
    std::optional<double> cash;
    std::optional<double> card;
};

// The payment method choice, in-window modal over `context`'s window, for
// `amount` roubles (after any bonus write-off); `hint` is a note shown under
// the amount when not blank. None when the user cancels or the window goes
// away. Touches no stored data.
QCoro::Task<std::optional<DryCleaningPaymentResult>> showDryCleaningPaymentDialog(QWidget *context, double amount,
                                                                                  std::optional<QString> hint);

// The Russian name of a payment method code, for display: "CARD"
// "Безналичный", "MIXED" "Смешанная оплата", anything else "Наличный"
// (any case).
QString dryCleaningPaymentMethodLabel(const std::optional<QString> &code);

} // namespace dorlemix

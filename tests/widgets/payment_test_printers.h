/*
 * Gives GoogleTest readable text for payment values when an expectation fails. It finds each
 * PrintTo by argument-dependent lookup, so the overloads must stay in the namespace of the types
 * they print.
 */
#pragma once

#include "widgets/dry_cleaning_payment_dialog.h"
#include "widgets/mixed_payment_form.h"
#include "widgets/sales_payment_dialog.h"

#include "support/qt_printers.h"

#include <QString>

#include <optional>
#include <ostream>

// Readable failure messages for the payment controls' values.
namespace dorlemix {

namespace detail_printers {
inline std::string part(const std::optional<double> &v)
{
    // std::to_string writes six decimals, so 12.5 prints as 12.500000. A missing part prints as
    // none, which keeps it apart from a part of zero, 0.000000.
    return v ? std::to_string(*v) : std::string("none");
}
} // namespace detail_printers

inline void PrintTo(const SalesPaymentResult &r, std::ostream *out)
{
    *out << "{" << r.paymentMethod.toStdString() << ", client " << (r.clientId ? r.clientId->toStdString() : "none")
         << ", discount " << r.bonusDiscount << ", cash " << detail_printers::part(r.cash) << ", card "
         << detail_printers::part(r.card) << "}";
}

inline void PrintTo(const DryCleaningPaymentResult &r, std::ostream *out)
{
    *out << "{" << r.paymentMethod.toStdString() << ", cash " << detail_printers::part(r.cash) << ", card "
         << detail_printers::part(r.card) << "}";
}

inline void PrintTo(const MixedPaymentValues &v, std::ostream *out)
{
    *out << "{cash " << v.cash << ", card " << v.card << "}";
}

} // namespace dorlemix

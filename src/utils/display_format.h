#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace dorlemix {

// Texts shared by every screen that shows numbers from the snapshot.

// x rounded to `decimals` places, halves away from zero, the way the pricing
// rules round (x * 10^d rounded, divided back), so 2.5 gives 3 and -2.5
// gives -3. Not-finite values give 0.
double roundHalfAwayFromZero(double x, int decimals = 0);

// A received figure read leniently: a number unchanged; any other value by
// its text with "," read as "." ("1234567,6" is 1234567.6); 0 when it is
// missing or does not read as a number.
double readLenientNumber(const QJsonValue &value);

// An amount as a person types it: blanks anywhere dropped (no-break ones
// too), a comma read as a point ("1 500,50" is 1500.5); none for a text that
// is no finite number ("", "abc", "1,2,3", "1.500,50").
std::optional<double> readTypedAmount(const QString &text);

// A number typed into a field of points, quantities or line prices: trimmed,
// a comma read as a point; blanks inside are kept, so "1 500" reads as none,
// as does any text that is no finite number.
std::optional<double> readTypedNumber(const QString &text);

// Roubles to the kopeck, as the desk, the payment dialogs and the history
// show an amount: rounded to kopecks (halves away from zero), a whole amount
// without decimals ("537"), any other with two ("536.50").
QString kopeckAmountText(double amount);

// A count with its noun in the Russian plural form: `one` after 1, 21, 31…
// ("1 операция"), `few` after 2-4, 22-24… ("2 операции"), `many` otherwise
// and after 11-14 ("5 операций", "12 операций").
QString russianCount(qint64 count, const QString &one, const QString &few, const QString &many);
// "1 операция", "2 операции", "5 операций".
QString operationsCount(qint64 count);

// "#,##0" with Russian locale data: whole units (halves away from zero),
// thousands grouped by the locale's separator, a no-break space (U+00A0).
QString formatGroupedWhole(double amount);
// The same followed by " ₽".
QString formatGroupedRoubles(double amount);

// A value shown as received: text unchanged; a number in its shortest
// decimal form (JSON does not keep "1500.0" apart from "1500", so both read
// 1500); true/false as such; missing or null as the empty text.
QString formatAsReceived(const QJsonValue &value);

} // namespace dorlemix

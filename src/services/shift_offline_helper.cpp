/*
 * Builds and edits the stored shift as plain JSON maps, and joins it with the sales rows to get
 * the figures of the shift screen. Each coroutine that changes the shift has a complete new map
 * built and hands it to patchBootstrapShift; buildLocalState reads the stored map back through
 * shiftOut and computeSummary. Money movements live in that map in two places, the cash_in and
 * cash_out figures and the "local_expenses" list. The summary adds both, so a movement must stand
 * in just one of them. A "local:" prefix on an id marks what the device made itself.
 */
#include "services/shift_offline_helper.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "core/timestamps.h"
#include "data/repositories/auth_repository.h"
#include "services/auth_service.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace dorlemix {

namespace {

// Text of a value, or the fallback for none.
QString textOr(const QJsonValue &value, const QString &fallback = QString())
{
    // Only an absent or null value takes the fallback; an empty string is a value and does not.
    if (value.isUndefined() || value.isNull())
        return fallback;
    return textForm(value);
}

// Running sums for one kind of row, sales or returns. cashCount and cardCount add up to count, but
// cash and card need not add up to total: a row paid by some other method adds to total alone.
struct Tally {
    int count = 0;
    int cashCount = 0;
    int cardCount = 0;
    double total = 0;
    double cash = 0;
    double card = 0;
};

// Whether a sales row is a sale of the shift: its point, and its shift where
// the row names one.
bool isOwnSale(const QJsonObject &row, const QString &pointId, const QString &shiftId)
{
    // A point id missing on either side is no ground to refuse the row; only two different ids
    // are.
    const QString rowPoint = textOr(row.value(QLatin1String("point_id")));
    if (!pointId.isEmpty() && !rowPoint.isEmpty() && rowPoint != pointId)
        return false;
    // An empty shiftId switches this test off; computeSummary passes one for a shift without a
    // platform id.
    const QString rowShift = textOr(row.value(QLatin1String("shift_id")));
    return shiftId.isEmpty() || rowShift.isEmpty() || rowShift == shiftId;
}

} // namespace

QSet<QString> ShiftOfflineHelper::salesListedTwice(const QList<QJsonObject> &salesRows)
{
    // Two passes, because the device's copy may stand before the platform's row in the list. Rows
    // with a "local:" id are left out of this set, so a device row that carries its own
    // "offline_sync_id" cannot mark itself as listed twice.
    QSet<QString> onPlatform;
    for (const QJsonObject &row : salesRows) {
        const QString syncId = textOr(row.value(QLatin1String("offline_sync_id")));
        if (!syncId.isEmpty() && !textOr(row.value(QLatin1String("id"))).startsWith(QLatin1String("local:")))
            onPlatform.insert(syncId);
    }
    QSet<QString> twice;
    if (onPlatform.isEmpty())
        return twice;
    for (const QJsonObject &row : salesRows) {
        const QString id = textOr(row.value(QLatin1String("id")));
        // mid(6) cuts off the six characters of "local:". With a platform row of "offline_sync_id"
        // "a1", the device row "local:a1" is put in the result, prefix included, so callers can
        // compare it with row ids directly.
        if (id.startsWith(QLatin1String("local:")) && onPlatform.contains(id.mid(6)))
            twice.insert(id);
    }
    return twice;
}

ShiftOfflineHelper::Movements ShiftOfflineHelper::reportedMovements(const QJsonObject &shift)
{
    Movements out;
    // The sign is dropped because the direction lies in the key: a "cash_out_total" of -500 and
    // one of 500 both give payouts of 500, which computeSummary then subtracts.
    out.deposits = std::fabs(num(shift.value(QLatin1String("cash_in_total"))));
    out.payouts = std::fabs(num(shift.value(QLatin1String("cash_out_total"))));
    out.depositsCount = int(readInt(shift.value(QLatin1String("cash_in_count"))));
    out.payoutsCount = int(readInt(shift.value(QLatin1String("cash_out_count"))));
    // A platform that reports the sums alone still had at least one movement.
    if (out.depositsCount == 0 && out.deposits > 0)
        out.depositsCount = 1;
    if (out.payoutsCount == 0 && out.payouts > 0)
        out.payoutsCount = 1;
    return out;
}

double ShiftOfflineHelper::num(
const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isUndefined() || value.isNull())
        return 0;
    QString text = textForm(value);
    // A decimal comma is accepted, so "1250,50" reads as 1250.5. Commas that group thousands are
    // not: "1,250.50" becomes "1.250.50", which is no number and gives 0.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return readDouble(QJsonValue(text), 0.0);
}

double ShiftOfflineHelper::round(double value)
{
    // NaN and the infinities come back unchanged, without the trip through text.
    if (!std::isfinite(value))
        return value;
    // Qt writes the correctly rounded digits of the exact binary value.
    return QString::number(value, 'f', 2).toDouble();
}

bool ShiftOfflineHelper::isOpen(const QJsonValue &shift)
{
    // Read leniently like every other profile field: a back end that sends
    // an empty list for an empty map, or any other stray value, means no
    // shift, never a failure of the screens that ask.
    if (!shift.isObject())
        return false;
    const QJsonObject map = shift.toObject();
    // Only a JSON true counts here, not 1 or "true". Either key alone makes the shift open, so
    // whoever closes a stored shift must change both "open" and "status", as localClosing does.
    const QJsonValue open = map.value(QLatin1String("open"));
    if (open.isBool() && open.toBool())
        return true;
    return textOr(map.value(QLatin1String("status"))) == QLatin1String("open");
}

bool ShiftOfflineHelper::hasPendingExpense(const QJsonValue &shift)
{
    // toObject() gives an empty map for anything that is not one, so a null shift ends in false
    // here.
    const QJsonValue expenses = shift.toObject().value(QLatin1String("local_expenses"));
    if (!expenses.isArray())
        return false;
    for (const QJsonValue &entry : expenses.toArray()) {
        if (!entry.isObject())
            continue;
        const QJsonValue pending = entry.toObject().value(QLatin1String("pending_offline"));
        if (pending.isBool() && pending.toBool())
            return true;
    }
    return false;
}

QJsonObject ShiftOfflineHelper::shiftOut(const QJsonObject &shift)
{
    const QJsonValue pointName = shift.value(QLatin1String("point_name"));
    const QJsonValue pending = shift.value(QLatin1String("pending_offline"));
    // The stored "shift_id" goes out as "id". A missing point name stays null, so the screen can
    // tell it from an empty one, while the other texts fall back to an empty string.
    return QJsonObject{
        {QStringLiteral("id"), textOr(shift.value(QLatin1String("shift_id")))},
        {QStringLiteral("opened_at"), textOr(shift.value(QLatin1String("opened_at")))},
        {QStringLiteral("opening_cash"), num(shift.value(QLatin1String("opening_cash")))},
        {QStringLiteral("point_id"), textOr(shift.value(QLatin1String("point_id")))},
        {QStringLiteral("point_name"),
         pointName.isUndefined() || pointName.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(textForm(pointName))},
        {QStringLiteral("pending_offline"), pending.isBool() && pending.toBool()},
    };
}

QJsonObject ShiftOfflineHelper::computeSummary(const QList<QJsonObject> &salesRows, const QJsonObject &shift,
                                               std::optional<qint64> platformOffset)
{
    // Without a readable opening time every dated row counts. Times without a
    // zone are the platform's: the device writes its own rows in that zone too.
    const Clock::TimePoint openedAt =
        parseTimestampIn(textOr(shift.value(QLatin1String("opened_at"))), platformOffset).value_or(Clock::TimePoint{});
    const QString pointId = textOr(shift.value(QLatin1String("point_id")));
    const QString shiftId = textOr(shift.value(QLatin1String("shift_id")));
    // Rows name the platform's shift only: for a shift opened on the device
    // time and point decide.
    const bool serverShift = !shiftId.isEmpty() && !shiftId.startsWith(QLatin1String("local:"));

    // Worked out over the whole list before the loop, since one row alone does not show whether
    // its sale is listed twice.
    const QSet<QString> listedTwice = salesListedTwice(salesRows);

    Tally sales;
    Tally returns;
    for (const QJsonObject &row : salesRows) {
        if (listedTwice.contains(textOr(row.value(QLatin1String("id"))))
            || !isOwnSale(row, pointId, serverShift ? shiftId : QString()))
            continue;
        const auto created = parseTimestampIn(textOr(row.value(QLatin1String("created_at"))), platformOffset);
        // A row whose time does not read is left out even when the opening time is unknown. A sale
        // stamped exactly at the opening belongs to the shift.
        if (!created || *created < openedAt)
            continue;
        const double total = num(row.value(QLatin1String("total")));
        // A row without a method counts as cash, and letter case does not matter.
        const QString method = textOr(row.value(QLatin1String("payment_method")), QStringLiteral("CASH")).toUpper();
        double cash = 0;
        double card = 0;
        // A mixed payment takes its two parts from the row; they are not checked against the
        // total. A method other than these three leaves both parts at 0, so the row changes the
        // total but not the cash in the register.
        if (method == QLatin1String("MIXED")) {
            cash = num(row.value(QLatin1String("payment_cash")));
            card = num(row.value(QLatin1String("payment_card")));
        } else if (method == QLatin1String("CASH")) {
            cash = total;
        } else if (method == QLatin1String("CARD")) {
            card = total;
        }
        // Each row goes into one count only. A mixed sale of 600 in cash and 400 by card counts as
        // cash, as does one with equal parts; whatever is not counted as cash goes to cardCount.
        const bool countedAsCash =
            method == QLatin1String("CASH") || (method == QLatin1String("MIXED") && cash >= card);
        // The sign of the total decides the kind, and a total of 0 is a sale. Return totals stay
        // negative in their tally, which is why the revenue figures below add the two tallies
        // instead of subtracting.
        Tally &kind = total < 0 ? returns : sales;
        ++kind.count;
        ++(countedAsCash ? kind.cashCount : kind.cardCount);
        kind.total += total;
        kind.cash += cash;
        kind.card += card;
    }

    // What the platform reports for the shift, then what the device recorded
    // that the platform's figures do not hold yet.
    const Movements reported = reportedMovements(shift);
    // Start from the platform's figures and let the local movements add to them: one reported
    // deposit of 500 and a local "cash_in" of 200 give 2 deposits and 700.
    int depositsCount = reported.depositsCount;
    int payoutsCount = reported.payoutsCount;
    double depositsTotal = reported.deposits;
    double payoutsTotal = reported.payouts;
    const QJsonValue expenses = shift.value(QLatin1String("local_expenses"));
    if (expenses.isArray()) {
        // Each entry counts whatever its "pending_offline" says. One that stayed in the list after
        // the platform's figures took it in would be counted twice.
        for (const QJsonValue &entry : expenses.toArray()) {
            if (!entry.isObject())
                continue;
            const QJsonObject expense = entry.toObject();
            // The direction comes from "expense_type", so the sign of the amount is dropped.
            // Entries of another type change nothing.
            const double amount = std::fabs(num(expense.value(QLatin1String("amount"))));
            const QString type = textOr(expense.value(QLatin1String("expense_type")));
            if (type == QLatin1String("cash_in")) {
                ++depositsCount;
                depositsTotal += amount;
            } else if (type == QLatin1String("cash_out")) {
                ++payoutsCount;
                payoutsTotal += amount;
            }
        }
    }

    const double openingCash = num(shift.value(QLatin1String("opening_cash")));
    // "cashInRegister" takes cash only. With 1000 at opening, 2500 of cash sales, -300 of cash
    // returns, 700 of deposits and 400 of payouts it is 1000 + 2500 - 300 + 700 - 400 = 3500. It
    // is summed from the unrounded parts, so it can differ by a cent from the sum of the rounded
    // figures above.
    return QJsonObject{
        {QStringLiteral("salesCount"), sales.count},
        {QStringLiteral("salesCashCount"), sales.cashCount},
        {QStringLiteral("salesCardCount"), sales.cardCount},
        {QStringLiteral("salesTotal"), round(sales.total)},
        {QStringLiteral("salesCash"), round(sales.cash)},
        {QStringLiteral("salesCard"), round(sales.card)},
        {QStringLiteral("returnsCount"), returns.count},
        {QStringLiteral("returnsCashCount"), returns.cashCount},
        {QStringLiteral("returnsCardCount"), returns.cardCount},
        {QStringLiteral("returnsTotal"), round(returns.total)},
        {QStringLiteral("returnsCash"), round(returns.cash)},
        {QStringLiteral("returnsCard"), round(returns.card)},
        {QStringLiteral("depositsCount"), depositsCount},
        {QStringLiteral("depositsTotal"), round(depositsTotal)},
        {QStringLiteral("payoutsCount"), payoutsCount},
        {QStringLiteral("payoutsTotal"), round(payoutsTotal)},
        {QStringLiteral("revenueTotal"), round(sales.total + returns.total)},
        {QStringLiteral("revenueCash"), round(sales.cash + returns.cash)},
        {QStringLiteral("revenueCard"), round(sales.card + returns.card)},
        {QStringLiteral("cashInRegister"),
         round(openingCash + sales.cash + returns.cash + depositsTotal - payoutsTotal)},
    };
}

std::optional<QString> ShiftOfflineHelper::pointName(const QList<QJsonObject> &pointsOfSale, const QString &pointId)
{
    for (const QJsonObject &point : pointsOfSale) {
        if (textOr(point.value(QLatin1String("id"))) != pointId)
            continue;
        // A matching point without a name does not end the search; a later entry with the same id
        // may still have one.
        const QString name = readString(point.value(QLatin1String("name")));
        if (!name.isEmpty())
            return name;
    }
    return std::nullopt;
}

QJsonObject ShiftOfflineHelper::localOpening(const QList<QJsonObject> &pointsOfSale, const QString &opId,
                                             const QString &pointId, double openingCash, const QString &openedAt)
{
    const std::optional<QString> name = pointName(pointsOfSale, pointId);
    // The map holds no "cash_in_total" or "cash_out_total", so no reported movements of an earlier
    // shift carry over. The "local:" prefix makes computeSummary choose rows by time and point
    // instead of by shift id.
    return QJsonObject{
        {QStringLiteral("open"), true},
        {QStringLiteral("status"), QStringLiteral("open")},
        {QStringLiteral("point_id"), pointId},
        {QStringLiteral("point_name"), name ? QJsonValue(*name) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("opened_at"), openedAt},
        {QStringLiteral("opening_cash"), openingCash},
        {QStringLiteral("shift_id"), QStringLiteral("local:") + opId},
        {QStringLiteral("pending_offline"), true},
        {QStringLiteral("local_expenses"), QJsonArray{}},
    };
}

QJsonObject ShiftOfflineHelper::localClosing(double closingCash)
{
    const QJsonValue none(QJsonValue::Null);
    // Both keys that isOpen looks at are changed. The cleared fields are null, which textOr reads
    // as empty text and num as 0, and the closing cash is the one amount that remains.
    return QJsonObject{
        {QStringLiteral("open"), false},
        {QStringLiteral("status"), QStringLiteral("closed")},
        {QStringLiteral("point_id"), none},
        {QStringLiteral("point_name"), none},
        {QStringLiteral("opened_at"), none},
        {QStringLiteral("opening_cash"), none},
        {QStringLiteral("shift_id"), none},
        {QStringLiteral("pending_offline"), false},
        {QStringLiteral("local_expenses"), QJsonArray{}},
        {QStringLiteral("last_closing_cash"), closingCash},
    };
}

QJsonObject ShiftOfflineHelper::withExpense(const QJsonObject &shift, const QString &expenseType, double amount,
                                            const QString &comment, const QString &createdAt, const QString &opId)
{
    const QJsonValue stored = shift.value(QLatin1String("local_expenses"));
    // Absent and null pass, and toArray() then gives an empty list, so the first movement starts
    // it. The checks come before any change is made.
    if (!stored.isUndefined() && !stored.isNull() && !stored.isArray())
        throw TypeError(QStringLiteral("the shift's \"local_expenses\" is not a list"));
    QJsonArray expenses = stored.toArray();
    // The entries already stored are checked too. Code that only reads the list skips an entry
    // that is not a map; here it stops the write.
    for (const QJsonValue &entry : expenses)
        if (!entry.isObject())
            throw TypeError(QStringLiteral("the shift's \"local_expenses\" holds an entry that is not a map"));
    QJsonObject expense{
        {QStringLiteral("expense_type"), expenseType},
        {QStringLiteral("amount"), amount},
        {QStringLiteral("comment"), comment},
        {QStringLiteral("created_at"), createdAt},
        {QStringLiteral("pending_offline"), true},
    };
    // dropLocalExpenses finds a movement by this id. An entry stored without it reads there as
    // having an empty id.
    if (!opId.isEmpty())
        expense.insert(QStringLiteral("op_id"), opId);
    expenses.append(expense);
    // The change is made on a copy, and the caller's map stays as it was. The shift as a whole is
    // marked as waiting too, even when the platform opened it.
    QJsonObject next = shift;
    next.insert(QStringLiteral("local_expenses"), expenses);
    next.insert(QStringLiteral("pending_offline"), true);
    return next;
}

// --- over the session service

QCoro::Task<void> ShiftOfflineHelper::openLocal(AuthService &service, QString opId, QString pointId, double openingCash)
{
    // The ids are taken by value, so the coroutine owns them while it is suspended. The service is
    // held by reference and must outlive the task.
    const QJsonObject shift =
        localOpening(service.pointsOfSale(), opId, pointId, openingCash, service.platformTimestampNow());
    auto stored = service.authRepository().patchBootstrapShift(shift);
    co_await stored;
}

QCoro::Task<void> ShiftOfflineHelper::closeLocal(AuthService &service, double closingCash)
{
    auto stored = service.authRepository().patchBootstrapShift(localClosing(closingCash));
    co_await stored;
}

QCoro::Task<void> ShiftOfflineHelper::addLocalExpense(AuthService &service, std::optional<QString> comment,
                                                      QString expenseType, double amount, QString opId)
{
    const std::optional<QJsonObject> profile = service.bootstrap();
    if (!profile)
        co_return;
    const QJsonValue stored = profile->value(QLatin1String("shift"));
    // With no open shift this ends quietly; the caller gets no error and nothing is stored.
    if (!stored.isObject() || !service.isShiftOpen())
        co_return;
    // No co_await may come between reading the profile and patching it: another task could change
    // the shift meanwhile, and storing this whole map would undo that change. A TypeError from
    // withExpense reaches whoever awaits the task.
    const QJsonObject next = withExpense(stored.toObject(), expenseType, amount, comment.value_or(QString()),
                                         service.platformTimestampNow(), opId);
    auto saved = service.authRepository().patchBootstrapShift(next);
    co_await saved;
}

QCoro::Task<void> ShiftOfflineHelper::noteOnlineMovement(AuthService &service, SessionGate::Ticket ticket,
                                                         QString expenseType, double amount)
{
    // Taken before the profile is read and held until the coroutine ends, so the read, the change
    // and the awaited save all happen under one lease.
    auto lease = service.sessionWriteLease(ticket);
    const std::optional<QJsonObject> profile = service.bootstrap();
    if (!profile)
        co_return;
    const QJsonValue stored = profile->value(QLatin1String("shift"));
    if (!stored.isObject() || !isOpen(stored))
        co_return;
    QJsonObject shift = stored.toObject();
    // Any type but "cash_in" is booked as a payout, so callers must pass one of the two known
    // types.
    const bool deposit = expenseType == QLatin1String("cash_in");
    // Going through reportedMovements cleans up the old figures first. A stored "cash_out_total"
    // of -500 without a count is read as 500 and 1, and a payout of 200 then stores 700 and 2.
    const Movements before = reportedMovements(shift);
    shift.insert(deposit ? QStringLiteral("cash_in_total") : QStringLiteral("cash_out_total"),
                 (deposit ? before.deposits : before.payouts) + std::fabs(amount));
    shift.insert(deposit ? QStringLiteral("cash_in_count") : QStringLiteral("cash_out_count"),
                 (deposit ? before.depositsCount : before.payoutsCount) + 1);
    auto saved = service.authRepository().patchBootstrapShift(shift);
    co_await saved;
}

QCoro::Task<void> ShiftOfflineHelper::dropLocalExpenses(AuthService &service, QStringList opIds)
{
    const std::optional<QJsonObject> profile = service.bootstrap();
    if (!profile)
        co_return;
    const QJsonValue stored = profile->value(QLatin1String("shift"));
    if (!stored.isObject())
        co_return;
    QJsonObject shift = stored.toObject();
    QJsonArray kept;
    bool dropped = false;
    // The shift need not be open here. A missing list reads as empty, and entries that are not
    // maps are kept as they are.
    for (const QJsonValue &entry : shift.value(QLatin1String("local_expenses")).toArray()) {
        if (entry.isObject() && opIds.contains(textOr(entry.toObject().value(QLatin1String("op_id"))))) {
            dropped = true;
            continue;
        }
        kept.append(entry);
    }
    // With no match the stored shift is not written at all.
    if (!dropped)
        co_return;
    // Only the list is replaced; the shift's own "pending_offline" keeps its value.
    shift.insert(QStringLiteral("local_expenses"), kept);
    auto saved = service.authRepository().patchBootstrapShift(shift);
    co_await saved;
}

QJsonObject ShiftOfflineHelper::computeSummary(AuthService &service, const QJsonObject &shift)
{
    // The offset goes along with the rows so that the opening time and the sale times without a
    // zone are read alike and can be compared.
    return computeSummary(service.db().getModuleList(QStringLiteral("sales"), QStringLiteral("orders")), shift,
                          service.db().platformUtcOffset());
}

QJsonObject ShiftOfflineHelper::buildLocalState(AuthService &service)
{
    const std::optional<QJsonObject> profile = service.bootstrap();
    // Without a profile this is a null value, which leads to the state without a shift below.
    const QJsonValue stored = profile ? profile->value(QLatin1String("shift")) : QJsonValue();
    if (stored.isObject() && service.isShiftOpen()) {
        const QJsonObject shift = stored.toObject();
        // There are two "pending_offline" values: the one inside "shift" is the stored flag, while
        // this outer one is what the service answers in shiftNeedsSync().
        return QJsonObject{
            {QStringLiteral("ok"), true},
            {QStringLiteral("shift"), shiftOut(shift)},
            {QStringLiteral("summary"), computeSummary(service, shift)},
            {QStringLiteral("suggested_opening_cash"), 0.0},
            {QStringLiteral("offline"), true},
            {QStringLiteral("pending_offline"), service.shiftNeedsSync()},
        };
    }
    const QJsonValue none(QJsonValue::Null);
    // Having no shift is a normal answer, so "ok" stays true. The outer "pending_offline" key is
    // absent from this form, and readers must allow for that.
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("shift"), none},
        {QStringLiteral("summary"), none},
        {QStringLiteral("suggested_opening_cash"), 0.0},
        {QStringLiteral("offline"), true},
    };
}

} // namespace dorlemix

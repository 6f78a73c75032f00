#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/session_gate.h"

#include <optional>

namespace dorlemix {

class AuthService;

// The cash shift as the device keeps it in the company profile's "shift"
// entry while the server cannot be reached: local openings, closings and
// cash movements, the state the shift screen shows, and its summary.
class ShiftOfflineHelper {
public:
    // --- changes of the stored shift (each replaces the whole entry)

    // A shift opened on the device: "shift_id" "local:" + the operation id,
    // opened now, marked as waiting for the server. Nothing of the previous
    // shift remains.
    static QCoro::Task<void> openLocal(AuthService &service, QString opId, QString pointId, double openingCash);
    // The stored shift closed on the device; its local movements go with it.
    static QCoro::Task<void> closeLocal(AuthService &service, double closingCash);
    // A deposit ("cash_in") or payout ("cash_out") recorded in the open
    // stored shift; nothing is stored while no shift is open. The comment is
    // kept as typed.
    static QCoro::Task<void> addLocalExpense(AuthService &service, std::optional<QString> comment,
                                             QString expenseType, double amount, QString opId = QString());
    // A movement the platform booked at once, added to the figures it
    // reported for the stored shift, so the drawer shows it before the next
    // state arrives.
    static QCoro::Task<void> noteOnlineMovement(AuthService &service, SessionGate::Ticket ticket, QString expenseType,
                                                double amount);
    // The local movements of these queued operations, which will never be
    // booked, leave the stored shift.
    static QCoro::Task<void> dropLocalExpenses(AuthService &service, QStringList opIds);

    // --- reading

    // The state of the stored shift, marked offline, with its summary while
    // it is open.
    static QJsonObject buildLocalState(AuthService &service);
    // The summary of the shift over the snapshot's "sales" / "orders".
    static QJsonObject computeSummary(AuthService &service, const QJsonObject &shift);

    // --- pure rules

    // The money of the shift: its sales and returns (rows of its point, and of
    // its shift where a row names one, since its "opened_at"; all dated rows
    // when that does not read; the device's copy of a sale the platform
    // already lists is left out), and the deposits and payouts the platform
    // reports for it plus the local ones its figures do not hold yet. Times
    // without a zone are read at the platform's offset (local time when
    // none). Every amount is summed unrounded and rounded once.
    static QJsonObject computeSummary(const QList<QJsonObject> &salesRows, const QJsonObject &shift,
                                      std::optional<qint64> platformOffset = std::nullopt);

    // The ids of the device's own sales rows ("local:" + sale id) whose sale
    // the platform already lists (a row with that "offline_sync_id"): a push
    // whose reply was lost left both. The platform's row is the one to show.
    static QSet<QString> salesListedTwice(const QList<QJsonObject> &salesRows);

    // The deposits and payouts the platform reports in its shift map.
    struct Movements {
        int depositsCount = 0;
        int payoutsCount = 0;
        double deposits = 0;
        double payouts = 0;
    };
    static Movements reportedMovements(const QJsonObject &shift);
    // The shift as the screen shows it.
    static QJsonObject shiftOut(const QJsonObject &shift);
    // Two decimals by the fixed-point text of the exact binary value, a tie
    // away from zero: 2.675 gives 2.67 (its binary value lies below the
    // half), 0.125 gives 0.13. Not the half-away rounding of pricing.
    static double round(double value);
    // Lenient number: a number as it is; anything else as text with commas
    // read as points (white space around ignored); 0 when it does not read.
    static double num(const QJsonValue &value);

    // Whether a profile's "shift" value is an open shift ("open" true or
    // "status" "open"). Any value that is not a map (absent, null, an empty
    // list from a back end that sends one for an empty map) is no shift.
    static bool isOpen(const QJsonValue &shift);
    // Whether a local movement of the shift still waits for the server.
    static bool hasPendingExpense(const QJsonValue &shift);

    // The stored forms of a local opening and closing.
    static QJsonObject localOpening(const QList<QJsonObject> &pointsOfSale, const QString &opId,
                                    const QString &pointId, double openingCash, const QString &openedAt);
    static QJsonObject localClosing(double closingCash);
    // The shift with one more local movement. Raises TypeError when its
    // "local_expenses" is neither a list nor absent or holds a non-map.
    // The movement keeps the id of its queued operation ("op_id") when given.
    static QJsonObject withExpense(const QJsonObject &shift, const QString &expenseType, double amount,
                                   const QString &comment, const QString &createdAt, const QString &opId = QString());
    // The first non-empty "name" of a point of sale whose "id" text is the
    // point id; none without one.
    static std::optional<QString> pointName(const QList<QJsonObject> &pointsOfSale, const QString &pointId);
};

} // namespace dorlemix

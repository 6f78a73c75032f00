#pragma once

#include "core/errors.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace dorlemix {

class AuthService;

// A queued operation the appliers cannot read: a payload or an item that is
// not a map, a list of the snapshot that is not a list of maps, an order
// total that is not a number.
class MalformedOperationError : public PlainException {
public:
    using PlainException::PlainException;
};

// Applies a queued CRM operation to the local snapshot at once, so the
// screens show the change before the server has it.
//
// The appliers never talk to the server and never touch the outbox: they
// rewrite rows of the snapshot through the session service's edit routines
// and mark every row they write "pending_offline", which keeps the local
// version through later merges. A malformed operation raises
// MalformedOperationError; the edit that raises saves nothing.
//
// crm_offline_cache.cpp: dispatch and dry cleaning;
// crm_offline_cache_carpet.cpp: carpet orders;
// crm_offline_cache_staff.cpp: carpet staff and salary journal.
class CrmOfflineCache {
public:
    static QCoro::Task<void> apply(AuthService &auth, QJsonObject op);

    // A carpet row is the order an operation names by the server id or the
    // local id, before and after a push replaced one by the other.
    static bool orderIdMatches(const QJsonObject &row, const QString &orderId);

    // {"name", "login"} of the carpet staff member, empty texts when unknown.
    static QJsonObject staffNames(AuthService &auth, const QString &staffId);

private:
    using RowEdit = std::function<void(QJsonObject &row)>;

    // --- dry cleaning ---
    static QCoro::Task<void> applyDryCleaning(AuthService &auth, QJsonObject op);
    static QCoro::Task<void> createDryOrder(AuthService &auth, QJsonObject payload, QString opId);
    static QCoro::Task<void> patchDryOrder(AuthService &auth, QString orderId, RowEdit edit);
    static QCoro::Task<void> payDryOrder(AuthService &auth, QJsonObject payload);

    // --- carpet orders ---
    static QCoro::Task<void> applyCarpet(AuthService &auth, QJsonObject op);
    static QCoro::Task<void> patchCarpetOrder(AuthService &auth, QString orderId, RowEdit edit);
    static QCoro::Task<void> cancelCarpetOrder(AuthService &auth, QJsonObject payload);
    static QCoro::Task<void> pickupCarpetOrder(AuthService &auth, QJsonObject payload);
    // How a carpet order's database row takes in the order leaving the active
    // list (`leaving` is its edited active row when that list held it).
    using StoredUpdate = std::function<void(QJsonObject &stored, const std::optional<QJsonObject> &leaving)>;
    // Takes the order out of the active list, edited by `edit`, and keeps it
    // in the database list: its first database row is brought up to date by
    // `updateStored`; without one, the leaving row goes first.
    static QCoro::Task<void> retireCarpetOrder(AuthService &auth, QString orderId, RowEdit edit,
                                               StoredUpdate updateStored);

    // --- staff and salaries ---
    static QCoro::Task<void> saveStaff(AuthService &auth, QJsonObject payload, QString opId);
    static QCoro::Task<void> saveSalary(AuthService &auth, QJsonObject payload, QString opId);
    static QCoro::Task<void> updateSalaryStatus(AuthService &auth, QString entryId, QString status);
    static QCoro::Task<void> deleteSalary(AuthService &auth, QString entryId);

    // --- shared by the three files ---
    // The operation's payload; an absent or null one is empty, anything
    // else that is not a map is malformed.
    static QJsonObject payloadOf(const QJsonObject &op);
    // The operation's id, or a new one when it has none.
    static QString operationId(AuthService &auth, const QJsonObject &op);
    static QString timestamp(AuthService &auth);
    // The rows of a list of the module; absent or null reads as empty, a
    // value that is not a list of maps is malformed.
    static QList<QJsonObject> rowsOf(const QJsonObject &module, const QString &key);
    static QJsonArray toArray(const QList<QJsonObject> &rows);
    using RowMatch = std::function<bool(const QJsonObject &row)>;
    // Applies `edit` to every row `matches` picks in each of the module's
    // lists named by `keys`. All the lists are read before any is edited, so
    // a malformed one leaves the others untouched too.
    static void editRows(QJsonObject &module, const QStringList &keys, const RowMatch &matches, const RowEdit &edit);
    // Numbers as the server and screens send them: a JSON number, or text
    // such as "1500", "12,5" or "1 500". nullopt for anything else.
    static std::optional<double> looseNumber(const QJsonValue &value);
    // An order's "total_amount": none when absent or null; refused when it
    // does not read as a number.
    static std::optional<double> orderTotal(const QJsonValue &value);
    static QJsonObject staffNamesIn(const QList<QJsonObject> &staff, const QString &staffId);
};

} // namespace dorlemix

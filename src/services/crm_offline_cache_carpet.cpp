/*
 * Applies a queued offline operation to the cached CRM lists, so the local copy shows the change
 * while it is still pending. applyCarpet picks a branch by the operation's type and turns the
 * payload into a row edit or hands it to a helper. Edits in place go through patchCarpetOrder;
 * cancelling and pickup go through retireCarpetOrder, which moves the order from the active list
 * to the database list. Those changes run in closures given to AuthService::updateCrmCache. The
 * closures refer to locals of the calling coroutine, so the task must be awaited before these
 * locals go out of scope.
 */
#include "services/crm_offline_cache.h"

#include "core/json_values.h"
#include "services/auth_service.h"

#include <cmath>
#include <functional>
#include <optional>

namespace dorlemix {

namespace {

// The row edits below set this flag to true, and none of them clears it.
const QString PendingKey = QStringLiteral("pending_offline");
const QString OrdersKey = QStringLiteral("orders");
// An order can have a row here and in "orders" at the same time, so patchCarpetOrder edits both
// lists and retireCarpetOrder looks here before it adds a row.
const QString DatabaseOrdersKey = QStringLiteral("database_orders");
const QString LocalPrefix = QStringLiteral("local:");

// A count the screens send as a whole number or its decimal text; anything
// else (3.5, "3.0", "три") counts as 0.
qint64 wholeCount(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The range test must come before the cast: converting a double outside the range of
        // qint64 is undefined. The bound is 2^53, below which a double holds every whole number
        // exactly. Negative whole numbers pass, so -2 stays -2.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            return static_cast<qint64>(d);
        return 0;
    }
    if (value.isString()) {
        bool ok = false;
        // Spaces around the digits are accepted: " 12 " gives 12, while "12 a" leaves ok false and
        // gives 0.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// The order taken out of the active list, edited as it leaves: the rows
// kept and the order's edited row, when the list held it.
struct ActiveSplit {
    QList<QJsonObject> kept;
    std::optional<QJsonObject> taken;
};

// Rows that do not match keep their order. Each matching row leaves the list; should several
// match, taken holds the last one. The edit works on a copy, so the caller's list stays as it was.
ActiveSplit takeActiveOrder(const QList<QJsonObject> &active, const QString &orderId,
                            const std::function<void(QJsonObject &)> &edit)
{
    ActiveSplit split;
    for (const QJsonObject &row : active) {
        if (!CrmOfflineCache::orderIdMatches(row, orderId)) {
            split.kept.append(row);
            continue;
        }
        QJsonObject copy = row;
        edit(copy);
        split.taken = copy;
    }
    return split;
}

} // namespace

bool CrmOfflineCache::orderIdMatches(const QJsonObject &row, const QString &orderId)
{
    // An empty id must match nothing, or it would pick up rows whose own id reads as empty.
    if (orderId.isEmpty())
        return false;
    const QString id = readString(row.value(u"id"));
    // For order id "17" this accepts rows "17" and "local:17". For "local:17" it accepts
    // "local:17", and the final return adds the bare "17".
    if (id == orderId || id == LocalPrefix + orderId)
        return true;
    // The operation still names the local id while the row already carries
    // the server's (or the other way round after a remap).
    return orderId.startsWith(LocalPrefix) && id == orderId.mid(LocalPrefix.size());
}

// The first row with the id wins. The result has both keys even for an empty or unknown id, with
// empty strings as values, so callers can store the names without checking whether the person was
// found.
QJsonObject CrmOfflineCache::staffNamesIn(const QList<QJsonObject> &staff, const QString &staffId)
{
    if (!staffId.isEmpty()) {
        for (const QJsonObject &row : staff) {
            if (readString(row.value(u"id")) == staffId)
                return {{QStringLiteral("name"), readString(row.value(u"name"))},
                        {QStringLiteral("login"), readString(row.value(u"login"))}};
        }
    }
    return {{QStringLiteral("name"), QString()}, {QStringLiteral("login"), QString()}};
}

// Reads the staff cached in auth, for callers that are not inside a module edit. saveSalary
// already holds the module and passes its rows to staffNamesIn directly.
QJsonObject CrmOfflineCache::staffNames(AuthService &auth, const QString &staffId)
{
    return staffNamesIn(auth.cachedCarpetStaff(), staffId);
}

QCoro::Task<void> CrmOfflineCache::applyCarpet(AuthService &auth, QJsonObject op)
{
    const QString type = readString(op.value(u"type"));
    // This list guards the branches below: a type with a branch but no entry here returns before
    // reaching it, so a new operation type needs both.
    static const QStringList known{
        QStringLiteral("create_order"),        QStringLiteral("assign_crew"),
        QStringLiteral("db_edit_order"),       QStringLiteral("cancel_order"),
        QStringLiteral("pickup_order"),        QStringLiteral("staff_save"),
        QStringLiteral("salary_save_entry"),   QStringLiteral("salary_update_status"),
        QStringLiteral("salary_delete_entry"),
    };
    if (!known.contains(type))
        co_return;
    QJsonObject payload = payloadOf(op);

    if (type == u"create_order") {
        // Puts back the payload that payloadOf returned, so addOptimisticCarpetOrder receives the
        // same object the other branches read.
        op.insert(QStringLiteral("payload"), payload);
        auto create = auth.addOptimisticCarpetOrder(op);
        co_await create;
    } else if (type == u"assign_crew") {
        // Both ids are written on each assignment, so the new crew replaces the old one whole.
        // With an empty driver and partner "5", the row stores the partner but its status goes
        // back to "new".
        const QString driverId = readString(payload.value(u"driver_staff_id"));
        const QString partnerId = readString(payload.value(u"partner_staff_id"));
        const QString driverName = staffNames(auth, driverId).value(u"name").toString();
        const QString partnerName = staffNames(auth, partnerId).value(u"name").toString();
        // The partner alone does not make an order assigned.
        const bool assigned = !driverId.isEmpty();
        // Captures by reference, which holds only because the patch is awaited inside this block,
        // while the ids and names still exist.
        RowEdit edit = [&](QJsonObject &row) {
            row.insert(QStringLiteral("driver_staff_id"), driverId);
            row.insert(QStringLiteral("partner_staff_id"), partnerId);
            row.insert(QStringLiteral("driver_staff_name"), driverName);
            row.insert(QStringLiteral("partner_staff_name"), partnerName);
            row.insert(QStringLiteral("status"), assigned ? QStringLiteral("assigned") : QStringLiteral("new"));
            row.insert(QStringLiteral("status_label"), assigned ? QStringLiteral("назначен") : QStringLiteral("новый"));
            row.insert(QStringLiteral("updated_at"), timestamp(auth));
            row.insert(PendingKey, true);
        };
        const QString orderId = readString(payload.value(u"order_id"));
        auto patch = patchCarpetOrder(auth, orderId, edit);
        co_await patch;
    } else if (type == u"db_edit_order") {
        RowEdit edit = [&](QJsonObject &row) {
            for (const char *key :
                 {"customer_name", "district", "street", "city", "phone", "phone2", "pickup_notes", "delivery_type_id"}) {
                const QString name = QString::fromLatin1(key);
                // An absent or null field leaves the cached value alone, whereas an empty string
                // is written and so clears the field.
                const QJsonValue value = payload.value(name);
                if (!value.isUndefined() && !value.isNull())
                    row.insert(name, value);
            }
            const QJsonValue orderNo = payload.value(u"order_no");
            // The card's placeholder of an order booked offline is no number.
            if (!orderNo.isUndefined() && !orderNo.isNull() && !textForm(orderNo).isEmpty()
                && textForm(orderNo).trimmed() != u"оффлайн") {
                // One typed number fills both fields, so they agree after an edit.
                row.insert(QStringLiteral("display_no"), orderNo);
                row.insert(QStringLiteral("external_no"), orderNo);
            }
            row.insert(QStringLiteral("updated_at"), timestamp(auth));
            row.insert(PendingKey, true);
        };
        const QString orderId = readString(payload.value(u"order_id"));
        auto patch = patchCarpetOrder(auth, orderId, edit);
        co_await patch;
    } else if (type == u"cancel_order") {
        auto cancel = cancelCarpetOrder(auth, std::move(payload));
        co_await cancel;
    } else if (type == u"pickup_order") {
        auto pickup = pickupCarpetOrder(auth, std::move(payload));
        co_await pickup;
    } else if (type == u"staff_save") {
        // The id is taken from the whole operation, not the payload, because saveStaff builds the
        // local id of a new account from it.
        const QString opId = operationId(auth, op);
        auto save = saveStaff(auth, std::move(payload), opId);
        co_await save;
    } else if (type == u"salary_save_entry") {
        const QString opId = operationId(auth, op);
        auto save = saveSalary(auth, std::move(payload), opId);
        co_await save;
    } else if (type == u"salary_update_status") {
        const QString entryId = readString(payload.value(u"id"));
        const QString status = readString(payload.value(u"status"), QStringLiteral("new"));
        auto update = updateSalaryStatus(auth, entryId, status);
        co_await update;
    } else if (type == u"salary_delete_entry") {
        const QString entryId = readString(payload.value(u"id"));
        auto remove = deleteSalary(auth, entryId);
        co_await remove;
    }
}

// Edits the order where it stands, in both lists, without moving it. The id and the edit are taken
// by value so that the coroutine frame owns them, but whatever the edit captured still belongs to
// the caller.
QCoro::Task<void> CrmOfflineCache::patchCarpetOrder(AuthService &auth, QString orderId, RowEdit edit)
{
    if (orderId.isEmpty())
        co_return;
    const RowMatch matches = [&](const QJsonObject &row) { return orderIdMatches(row, orderId); };
    AuthService::ModuleEdit moduleEdit = [&](QJsonObject &module) {
        editRows(module, {OrdersKey, DatabaseOrdersKey}, matches, edit);
    };
    auto save = auth.updateCrmCache(moduleEdit);
    co_await save;
}

// Takes the order out of the active list and leaves it in the database list. A row already stored
// there goes to updateStored along with the edited active row, or with nothing when the active
// list did not hold the order. An order found only in the active list is put at the front: active
// [A, B] and database [C] become [B] and [A, C]. If neither list has it, their rows stay the same.
QCoro::Task<void> CrmOfflineCache::retireCarpetOrder(AuthService &auth, QString orderId, RowEdit edit,
                                                     StoredUpdate updateStored)
{
    AuthService::ModuleEdit moduleEdit = [&](QJsonObject &module) {
        const QList<QJsonObject> active = rowsOf(module, OrdersKey);
        QList<QJsonObject> database = rowsOf(module, DatabaseOrdersKey);

        // This runs before the database search because updateStored needs the active row with the
        // edit already applied.
        const ActiveSplit split = takeActiveOrder(active, orderId, edit);
        bool inDatabase = false;
        for (QJsonObject &row : database) {
            if (orderIdMatches(row, orderId)) {
                updateStored(row, split.taken);
                inDatabase = true;
                break;
            }
        }
        // Adding the row when the database already has one would show the order twice.
        if (!inDatabase && split.taken)
            database.prepend(*split.taken);

        module.insert(OrdersKey, toArray(split.kept));
        module.insert(DatabaseOrdersKey, toArray(database));
    };
    auto save = auth.updateCrmCache(moduleEdit);
    co_await save;
}

// The stored row receives just the five cancel fields; other values of the active row are not
// merged into it, unlike in pickupCarpetOrder.
QCoro::Task<void> CrmOfflineCache::cancelCarpetOrder(AuthService &auth, QJsonObject payload)
{
    const QString orderId = readString(payload.value(u"order_id"));
    if (orderId.isEmpty())
        co_return;
    const QString reason = readString(payload.value(u"cancel_reason"));
    // Read once, so the edited rows carry the same time.
    const QString t = timestamp(auth);
    const RowEdit cancel = [&](QJsonObject &row) {
        row.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
        row.insert(QStringLiteral("status_label"), QStringLiteral("Отменена"));
        row.insert(QStringLiteral("cancel_reason"), reason);
        row.insert(QStringLiteral("updated_at"), t);
        row.insert(PendingKey, true);
    };

    // A cancelled order leaves the active list and stays in the database.
    const StoredUpdate updateStored = [&](QJsonObject &row, const std::optional<QJsonObject> &) { cancel(row); };
    auto retire = retireCarpetOrder(auth, orderId, cancel, updateStored);
    co_await retire;
}

QCoro::Task<void> CrmOfflineCache::pickupCarpetOrder(AuthService &auth, QJsonObject payload)
{
    const QString orderId = readString(payload.value(u"order_id"));
    if (orderId.isEmpty())
        co_return;
    const qint64 carpets = wholeCount(payload.value(u"pickup_carpet_count"));
    // clothing_count wins whenever it is present, even as 0. The other key is read only when it is
    // absent or null: null with pickup_clothing_count "2" gives 2.
    QJsonValue clothingValue = payload.value(u"clothing_count");
    if (clothingValue.isUndefined() || clothingValue.isNull())
        clothingValue = payload.value(u"pickup_clothing_count");
    const qint64 clothing = wholeCount(clothingValue);
    const QString driverId = readString(payload.value(u"driver_staff_id"));
    const QString partnerId = readString(payload.value(u"partner_staff_id"));
    const QString driverName = staffNames(auth, driverId).value(u"name").toString();
    const QString partnerName = staffNames(auth, partnerId).value(u"name").toString();
    const QString t = timestamp(auth);
    // takeActiveOrder applies this to the active row; updateStored applies it to the database row
    // only when there was no active one.
    const RowEdit pickUp = [&](QJsonObject &row) {
        row.insert(QStringLiteral("pickup_carpet_count"), carpets);
        row.insert(QStringLiteral("carpet_count"), carpets);
        row.insert(QStringLiteral("clothing_count"), clothing);
        row.insert(QStringLiteral("driver_staff_id"), driverId);
        row.insert(QStringLiteral("partner_staff_id"), partnerId);
        row.insert(QStringLiteral("driver_staff_name"), driverName);
        row.insert(QStringLiteral("partner_staff_name"), partnerName);
        row.insert(QStringLiteral("status"), QStringLiteral("pickup_done"));
        row.insert(QStringLiteral("status_label"), QStringLiteral("Забрано"));
        row.insert(QStringLiteral("pickup_at"), t);
        row.insert(QStringLiteral("updated_at"), t);
        row.insert(PendingKey, true);
    };

    const StoredUpdate updateStored = [&](QJsonObject &row, const std::optional<QJsonObject> &pickedUp) {
        // The active row is the fresher one; keys only the database row
        // holds stay.
        if (pickedUp) {
            // The picked-up row already contains the new counts, crew and status, so copying its
            // keys brings those over together with its other fields.
            for (auto it = pickedUp->begin(); it != pickedUp->end(); ++it)
                row.insert(it.key(), it.value());
        } else {
            pickUp(row);
        }
    };
    auto retire = retireCarpetOrder(auth, orderId, pickUp, updateStored);
    co_await retire;
}

} // namespace dorlemix

/*
 * Applies queued dry-cleaning operations to rows of the local snapshot, reached through the
 * session service. The payload is read and checked first, then turned into an edit closure that
 * patchDryOrder and editRows run on the rows matching the order id; creating and paying an order
 * have routines of their own. A payment makes up to three separate saves in a fixed order: the
 * order row, the sales list, the client's balance. The later two use the amounts worked out while
 * the order row was edited, so the order of these steps matters. Several closures hold references
 * to locals of their coroutine and may run only while it waits for the save.
 */
#include "services/crm_offline_cache.h"

#include "core/json_values.h"
#include "core/timestamps.h"
#include "models/dry_cleaning_line_item.h"
#include "models/dry_cleaning_order_calc.h"
#include "services/auth_service.h"
#include "services/client_bonus_helper.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace dorlemix {

namespace {

const QString PendingKey = QStringLiteral("pending_offline");
const QString OrdersKey = QStringLiteral("orders");
const QString ItemsKey = QStringLiteral("items");
const QString TotalKey = QStringLiteral("total_amount");

// Keeps fields of a new row present with a default where the payload leaves them out or holds
// null.
QJsonValue valueOr(const QJsonObject &map, const QString &key, const QJsonValue &fallback)
{
    const QJsonValue value = map.value(key);
    return isAbsent(value) ? fallback : value;
}

// Copies of the order lines an operation carries. A line that is not a map
// cannot be shown or priced, so the operation is refused whole.
QJsonArray copiedLines(const QJsonValue &items)
{
    QJsonArray lines;
    for (const QJsonValue &entry : readArray(items)) {
        if (!entry.isObject())
            throw MalformedOperationError(QStringLiteral("Строка заказа не является объектом"));
        lines.append(entry.toObject());
    }
    return lines;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared helpers

QJsonObject CrmOfflineCache::payloadOf(const QJsonObject &op)
{
    const QJsonValue payload = op.value(u"payload");
    if (isAbsent(payload))
        return {};
    if (!payload.isObject())
        throw MalformedOperationError(QStringLiteral("Данные операции не являются объектом"));
    return payload.toObject();
}

// createDryOrder builds the local row id from this value, so an operation with an id of its own
// gives a row that later operations can find by that id.
QString CrmOfflineCache::operationId(AuthService &auth, const QJsonObject &op)
{
    const QString id = readString(op.value(u"id"));
    return id.isEmpty() ? auth.newOpId() : id;
}

QString CrmOfflineCache::timestamp(AuthService &auth)
{
    return localTimestampNow(auth.clock());
}

QList<QJsonObject> CrmOfflineCache::rowsOf(const QJsonObject &module, const QString &key)
{
    const QJsonValue value = module.value(key);
    QList<QJsonObject> rows;
    if (isAbsent(value))
        return rows;
    // Callers write the list back whole, so reading a malformed value as empty would replace the
    // stored data on the next save.
    if (!value.isArray())
        throw MalformedOperationError(QStringLiteral("Список «%1» в локальных данных не является списком").arg(key));
    const QJsonArray list = value.toArray();
    rows.reserve(list.size());
    for (const QJsonValue &entry : list) {
        if (!entry.isObject())
            throw MalformedOperationError(
                QStringLiteral("Список «%1» в локальных данных содержит запись, которая не является объектом").arg(key));
        rows.append(entry.toObject());
    }
    return rows;
}

QJsonArray CrmOfflineCache::toArray(const QList<QJsonObject> &rows)
{
    QJsonArray list;
    for (const QJsonObject &row : rows)
        list.append(row);
    return list;
}

void CrmOfflineCache::editRows(QJsonObject &module, const QStringList &keys, const RowMatch &matches,
                               const RowEdit &edit)
{
    QList<QList<QJsonObject>> lists;
    for (const QString &key : keys)
        lists.append(rowsOf(module, key));
    // Rows are edited as copies and a list goes back into the module only after its last row, so
    // an edit that throws leaves that list in the module unchanged.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        for (QJsonObject &row : lists[i])
            if (matches(row))
                edit(row);
        // Written back even when no row matched; a list that was absent becomes an empty one.
        module.insert(keys[i], toArray(lists[i]));
    }
}

std::optional<double> CrmOfflineCache::orderTotal(const QJsonValue &value)
{
    // Returning no value, not 0, lets a caller tell "not given" from a free order: update_order
    // skips the field, while createDryOrder settles on 0.
    if (isAbsent(value))
        return std::nullopt;
    const auto total = looseNumber(value);
    // Refused rather than read as 0: an unreadable total must not become a
    // free order.
    if (!total)
        throw MalformedOperationError(QStringLiteral("Сумма заказа «%1» не является числом").arg(textForm(value)));
    return total;
}

// Booleans, lists and maps give no number. Callers choose what that means: orderTotal refuses the
// operation, payDryOrder uses a default.
std::optional<double> CrmOfflineCache::looseNumber(const QJsonValue &value)
{
    if (value.isDouble())
        return tryReadDouble(value);
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    // All white space goes, including the non-breaking space often used between thousands: "1
    // 500,50" becomes "1500,50" and then "1500.50". A comma is always the decimal sign, so "1,500"
    // reads as 1.5.
    text.removeIf([](QChar c) { return c.isSpace(); });
    text.replace(u',', u'.');
    if (text.isEmpty())
        return std::nullopt;
    return tryReadDouble(QJsonValue(text));
}

// ---------------------------------------------------------------------------
// Dispatch

QCoro::Task<void> CrmOfflineCache::apply(AuthService &auth, QJsonObject op)
{
    const QString module = readString(op.value(u"module"));
    if (module == u"crm_carpet") {
        // The operation is moved into the called coroutine and must not be read afterwards; the
        // module name was taken out before.
        auto carpet = applyCarpet(auth, std::move(op));
        co_await carpet;
    } else if (module == u"crm_dry_cleaning") {
        auto dry = applyDryCleaning(auth, std::move(op));
        co_await dry;
    }
    // Sales rows are made by the session service, the cash shift changes
    // its stored state itself: nothing else is applied here.
}

// ---------------------------------------------------------------------------
// Dry cleaning

QCoro::Task<void> CrmOfflineCache::applyDryCleaning(AuthService &auth, QJsonObject op)
{
    const QString type = readString(op.value(u"type"));

    // Creating and paying do not fit the single row edit used below: one adds a row, the other
    // also touches sales and the client. Both leave the function here.
    if (type == u"create_order") {
        QJsonObject payload = payloadOf(op);
        const QString opId = operationId(auth, op);
        auto create = createDryOrder(auth, std::move(payload), opId);
        co_await create;
        co_return;
    }
    if (type == u"pay_order") {
        QJsonObject payload = payloadOf(op);
        auto pay = payDryOrder(auth, std::move(payload));
        co_await pay;
        co_return;
    }

    QJsonObject payload;
    // Stays empty for a type none of the branches knows, and the test after them then ends the
    // call without touching the snapshot.
    RowEdit edit;
    if (type == u"update_order_status") {
        payload = payloadOf(op);
        const QJsonValue status = payload.value(u"status");
        edit = [&auth, status](QJsonObject &row) {
            // Without a status the row keeps its old one but is still stamped and marked pending.
            if (!isAbsent(status))
                row.insert(QStringLiteral("status"), status);
            row.insert(QStringLiteral("updated_at"), timestamp(auth));
            row.insert(PendingKey, true);
        };
    } else if (type == u"update_order") {
        payload = payloadOf(op);
        // Read before any row is touched, so a malformed payload changes nothing.
        QJsonObject fields;
        // Only these keys are copied from the payload. An absent or null one leaves the row's
        // value as it is, so an update cannot clear a field by sending null.
        for (const char *key : {"customer_name", "phone", "items_text", "total_amount", "status", "client_id"}) {
            const QString name = QString::fromLatin1(key);
            const QJsonValue value = payload.value(name);
            if (isAbsent(value))
                continue;
            // The dereference relies on the absence check above: for a present value orderTotal
            // returns a number or throws. The row thus gets a number even when the payload sent
            // text such as "1 500".
            if (name == TotalKey)
                fields.insert(name, *orderTotal(value));
            else
                fields.insert(name, value);
        }
        // Items that are missing or not a list leave the row's lines alone, while an empty list
        // replaces them with nothing.
        const bool hasLines = payload.value(ItemsKey).isArray();
        const QJsonArray lines = hasLines ? copiedLines(payload.value(ItemsKey)) : QJsonArray();
        edit = [&auth, fields, hasLines, lines](QJsonObject &row) {
            for (auto it = fields.begin(); it != fields.end(); ++it)
                row.insert(it.key(), it.value());
            if (hasLines) {
                // The new lines, and the fields before them, must be in the row first, because
                // orderPickupStaffFilled judges the row as it stands.
                row.insert(ItemsKey, lines);
                // A row that staff already itemised stays marked.
                row.insert(QStringLiteral("staff_filled"), orderPickupStaffFilled(row));
            }
            row.insert(QStringLiteral("updated_at"), timestamp(auth));
            row.insert(PendingKey, true);
        };
    } else if (type == u"toggle_item_ready") {
        payload = payloadOf(op);
        const QString itemId = readString(payload.value(u"item_id"));
        // Lines carry the mark as 1/0; only the boolean true sets it.
        const int ready = payload.value(u"is_ready") == QJsonValue(true) ? 1 : 0;
        // The stored lines can only be checked once the row is at hand, so this edit may throw
        // while the save is running, unlike the payload checks of the other branches.
        edit = [itemId, ready](QJsonObject &row) {
            const QJsonValue items = row.value(ItemsKey);
            // Writing an empty list over lines of another form would lose them.
            if (!isAbsent(items) && !items.isArray())
                throw MalformedOperationError(QStringLiteral("Строки заказа не являются списком"));
            const QJsonArray lines = copiedLines(items);
            QJsonArray updated;
            for (const QJsonValue &entry : lines) {
                QJsonObject line = entry.toObject();
                // A line not yet stored has no id; an empty item id names none.
                if (!itemId.isEmpty() && readString(line.value(u"id")) == itemId)
                    line.insert(QStringLiteral("is_ready"), ready);
                updated.append(line);
            }
            // The row is rewritten and marked pending even when no line carried the item id.
            row.insert(ItemsKey, updated);
            row.insert(PendingKey, true);
        };
    }
    if (!edit)
        co_return;
    const QString orderId = readString(payload.value(u"order_id"));
    auto patch = patchDryOrder(auth, orderId, edit);
    co_await patch;
}

QCoro::Task<void> CrmOfflineCache::createDryOrder(AuthService &auth, QJsonObject payload, QString opId)
{
    // Everything in the payload that can be refused is read before the edit is built, so a bad
    // line or total fails before the snapshot is opened.
    const QJsonArray lines = copiedLines(payload.value(ItemsKey));
    const QJsonValue itemsText = valueOr(payload, QStringLiteral("items_text"), QString());
    const auto total = orderTotal(payload.value(TotalKey));
    const QJsonValue totalAmount = total ? QJsonValue(*total) : QJsonValue(0);
    // The row does not exist yet, so the mark is worked out on a temporary object holding the
    // lines, the text and the total.
    const bool staffFilled = orderPickupStaffFilled(
        QJsonObject{{ItemsKey, lines}, {QStringLiteral("items_text"), itemsText}, {TotalKey, totalAmount}});

    // Captures by reference: payload, lines and the other locals live in this coroutine's frame,
    // which lasts until the save below has been awaited.
    AuthService::ModuleEdit edit = [&](QJsonObject &module) {
        QList<QJsonObject> rows = rowsOf(module, OrdersKey);
        // The row count, not the highest number: server and local rows count alike.
        const qsizetype seq = rows.size() + 1;
        QJsonObject row;
        // The prefix sets the row apart from server rows; patchDryOrder adds the same prefix when
        // it looks for an order, so the two must stay alike.
        row.insert(QStringLiteral("id"), QStringLiteral("local:") + opId);
        row.insert(QStringLiteral("seq"), seq);
        // At least two digits: with 4 rows stored the new order is "Х05", with 119 it is "Х120".
        row.insert(QStringLiteral("display_no"), QStringLiteral("Х%1").arg(seq, 2, 10, QLatin1Char('0')));
        row.insert(QStringLiteral("client_id"), valueOr(payload, QStringLiteral("client_id"), QString()));
        row.insert(QStringLiteral("customer_name"), valueOr(payload, QStringLiteral("customer_name"), QString()));
        row.insert(QStringLiteral("phone"), valueOr(payload, QStringLiteral("phone"), QString()));
        row.insert(QStringLiteral("items_text"), itemsText);
        row.insert(QStringLiteral("status"), valueOr(payload, QStringLiteral("status"), QStringLiteral("new")));
        row.insert(TotalKey, totalAmount);
        row.insert(ItemsKey, lines);
        row.insert(QStringLiteral("staff_filled"), staffFilled);
        row.insert(PendingKey, true);
        row.insert(QStringLiteral("created_at"), timestamp(auth));
        row.insert(QStringLiteral("updated_at"), timestamp(auth));
        // The new order goes to the front of the list. The numbering above was taken from the row
        // count before this insertion.
        rows.prepend(row);
        module.insert(OrdersKey, toArray(rows));
    };
    auto save = auth.updateDryCleaningCache(edit);
    co_await save;
}

QCoro::Task<void> CrmOfflineCache::patchDryOrder(AuthService &auth, QString orderId, RowEdit edit)
{
    // An empty id must end here, since it would match rows whose own id reads as empty.
    if (orderId.isEmpty())
        co_return;
    // An order created by operation "a1" is stored as "local:a1". An operation may name it either
    // way: "local:a1" equals the row id directly, "a1" matches through the prefix.
    const QString localId = QStringLiteral("local:") + orderId;
    const RowMatch matches = [&](const QJsonObject &row) {
        const QString id = readString(row.value(u"id"));
        return id == orderId || id == localId;
    };
    // With no matching row the edit never runs and no error is raised; payDryOrder learns of this
    // from its outcome staying unmatched.
    AuthService::ModuleEdit moduleEdit = [&](QJsonObject &module) { editRows(module, {OrdersKey}, matches, edit); };
    auto save = auth.updateDryCleaningCache(moduleEdit);
    co_await save;
}

QCoro::Task<void> CrmOfflineCache::payDryOrder(AuthService &auth, QJsonObject payload)
{
    const QString orderId = readString(payload.value(u"order_id"));
    // Without an order id nothing is paid, and the client's points are left alone too.
    if (orderId.isEmpty())
        co_return;
    // Taken from the payload only. When it is empty, the order row keeps its own client and no
    // balance is changed, even if that row names a client.
    const QString clientId = readString(payload.value(u"client_id"));
    const QString method = readString(payload.value(u"payment_method"), QStringLiteral("CASH"));
    // Points that do not read as a number count as none spent, whereas an unreadable order total
    // refuses the operation.
    const double spend = looseNumber(payload.value(u"bonus_points_spend")).value_or(0.0);
    const QJsonObject settings = auth.bonusSettings().value_or(QJsonObject());
    const QJsonValue paymentCash = payload.value(u"payment_cash");
    const QJsonValue paymentCard = payload.value(u"payment_card");
    // One timestamp for the order, the sale and the client, so the rows of one payment carry the
    // same time.
    const QString t = timestamp(auth);

    // Carries results out of the row edit, which runs inside the save, to the sale and the client
    // update that follow it.
    struct Outcome {
        bool matched = false;
        QJsonObject order; // the paid row as it was before the payment
        double amount = 0;
        double accrued = 0;
    };
    Outcome outcome;

    RowEdit orderEdit = [&](QJsonObject &row) {
        const double total = orderTotal(row.value(TotalKey)).value_or(0.0);
        // If one point is worth 1 rouble, a total of 1000 with 200 points spent leaves 800 to pay,
        // and 1500 points leave 0, not -500. Points are accrued on the amount after the discount,
        // here 800.
        const double discount = spend > 0 ? spend * ClientBonusHelper::pointsToRuble(settings) : 0.0;
        const double amount = std::max(0.0, total - discount);
        const double accrued = ClientBonusHelper::accrualPoints(settings, amount);
        outcome.matched = true;
        // Copied before the inserts below, so the sale is built from the row's stored name, number
        // and lines. If several rows matched, the last one would count.
        outcome.order = row;
        outcome.amount = amount;
        outcome.accrued = accrued;

        row.insert(QStringLiteral("paid_at"), t);
        row.insert(QStringLiteral("payment_mode"), QStringLiteral("prepayment"));
        row.insert(QStringLiteral("payment_method"), method);
        row.insert(QStringLiteral("bonus_points_spend"), spend);
        row.insert(QStringLiteral("bonus_accrued"), accrued);
        row.insert(QStringLiteral("amount_paid"), amount);
        // The cash and card parts are written only when the payload gives them; otherwise the row
        // keeps what it had.
        if (!isAbsent(paymentCash))
            row.insert(QStringLiteral("payment_cash"), paymentCash);
        if (!isAbsent(paymentCard))
            row.insert(QStringLiteral("payment_card"), paymentCard);
        if (!clientId.isEmpty())
            row.insert(QStringLiteral("client_id"), clientId);
        row.insert(QStringLiteral("updated_at"), t);
        row.insert(PendingKey, true);
    };
    // Must be taken before the first co_await, because the checks after the saves refer to the
    // presence at the start of the payment.
    const AuthService::Presence here = auth.presence();
    auto orderSave = patchDryOrder(auth, orderId, orderEdit);
    co_await orderSave;
    here.check();

    // Without a matched row there are no lines and no amount to record, so no sale is made.
    if (outcome.matched) {
        const QJsonObject &order = outcome.order;
        const double amount = outcome.amount;
        QJsonArray saleLines;
        for (const QJsonValue &entry : readArray(order.value(ItemsKey))) {
            // A line that is not an object is left out instead of refused: the order row has
            // already been saved as paid by now.
            if (!entry.isObject())
                continue;
            const QJsonObject line = entry.toObject();
            QJsonValue name = line.value(u"item_name");
            if (isAbsent(name))
                name = valueOr(line, QStringLiteral("product_name"), QString());
            // A missing or unreadable quantity counts as 1 and such a price as 0. Prices are taken
            // before any bonus discount, so the lines can add up to more than the sale's total.
            saleLines.append(QJsonObject{
                {QStringLiteral("product_name"), name},
                {QStringLiteral("quantity"), looseNumber(line.value(u"quantity")).value_or(1.0)},
                {QStringLiteral("price"), looseNumber(line.value(u"price")).value_or(0.0)},
            });
        }
        QJsonObject sale;
        // Derived from the order id alone, so paying the same order again gives a sale with the
        // same id.
        sale.insert(QStringLiteral("id"), QStringLiteral("local:dry_") + orderId);
        sale.insert(QStringLiteral("total"), amount);
        sale.insert(QStringLiteral("payment_method"), method);
        // When the payload gives no split, the whole amount goes to the side the method names: 800
        // by "CASH" is 800 cash and 0 card. Any other method leaves 0 on both sides.
        sale.insert(QStringLiteral("payment_cash"),
                    isAbsent(paymentCash) ? QJsonValue(method == u"CASH" ? amount : 0.0) : paymentCash);
        sale.insert(QStringLiteral("payment_card"),
                    isAbsent(paymentCard) ? QJsonValue(method == u"CARD" ? amount : 0.0) : paymentCard);
        sale.insert(QStringLiteral("client_name"), valueOr(order, QStringLiteral("customer_name"), QString()));
        sale.insert(QStringLiteral("client_id"), clientId);
        sale.insert(QStringLiteral("created_at"), t);
        sale.insert(ItemsKey, saleLines);
        sale.insert(QStringLiteral("dry_cleaning_order_id"), orderId);
        sale.insert(QStringLiteral("source"), QStringLiteral("dry_cleaning"));
        sale.insert(QStringLiteral("note"), QStringLiteral("Химчистка ") + readString(order.value(u"display_no")));
        sale.insert(PendingKey, true);
        sale.insert(QStringLiteral("is_synced"), false);

        AuthService::ModuleEdit saleEdit = [&](QJsonObject &module) {
            QList<QJsonObject> rows = rowsOf(module, OrdersKey);
            // Paying again offline replaces the earlier local sale of the order.
            for (qsizetype i = 0; i < rows.size(); ++i) {
                // Only the first sale naming this order is removed. Leaving the loop at once
                // matters, since removal shifts the indexes of the rows behind it.
                if (readString(rows[i].value(u"dry_cleaning_order_id")) == orderId) {
                    rows.removeAt(i);
                    break;
                }
            }
            rows.prepend(sale);
            module.insert(OrdersKey, toArray(rows));
        };
        auto saleSave = auth.updateModuleCache(QStringLiteral("sales"), saleEdit);
        co_await saleSave;
        here.check();
    }

    if (!clientId.isEmpty()) {
        // Also without a matching order: the points spent still leave the balance.
        RowEdit clientEdit = [&](QJsonObject &row) {
            double balance = ClientBonusHelper::bonusBalance(row);
            // Spending is taken off and held at zero before the new points are added. A balance of
            // 100 with 150 spent and 40 accrued ends at 40; adding first would give 0 and lose the
            // accrual.
            if (spend > 0)
                balance = std::max(0.0, balance - spend);
            // Stays 0 when no order matched, so in that case only the spending is applied.
            if (outcome.accrued > 0)
                balance += outcome.accrued;
            balance = roundMoney(balance);
            // Both keys receive the same number and must be changed together, or readers of one
            // would see an old balance.
            row.insert(QStringLiteral("bonus_balance"), balance);
            row.insert(QStringLiteral("bonus_points"), balance);
            row.insert(PendingKey, true);
            row.insert(QStringLiteral("updated_at"), t);
        };
        auto clientSave = auth.patchClient(clientId, clientEdit);
        co_await clientSave;
    }
}

} // namespace dorlemix

// CRM and sales operations of the session service: the road of a screen's
// change into the outbox and the snapshot, the local sales row, the pending
// carpet order row, and the three CRM questions that need the server.
#include "services/auth_service.h"

#include "core/json_values.h"
#include "core/network/network_info.h"
#include "core/timestamps.h"
#include "data/remote/api_client.h"
#include "data/remote/api_reply.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"
#include "services/crm_offline_cache.h"
#include "utils/display_format.h"
#include "utils/phone_format.h"

#include <QJsonArray>
#include <QSet>

#include <exception>

namespace dorlemix {

namespace {

const QString LocalPrefix = QStringLiteral("local:");

bool isCrmModule(const QString &module)
{
    return module == u"crm_carpet" || module == u"crm_dry_cleaning";
}

} // namespace

// --- the road of an operation

QCoro::Task<void> AuthService::queueCrmOps(QList<QJsonObject> operations)
{
    // The change belongs to the session it was made in. One that loses the
    // race with a sign-out is dropped: queued once the purge has run, it
    // would be sent by the next user.
    const SessionGate::Lease lease = sessionWriteLease(sessionTicket());
    const Presence here = presence();
    // Once one operation is stored the change is kept: whatever fails after
    // it must not make the screen offer to hand the same change over again.
    bool stored = false;
    try {
        for (QJsonObject op : std::as_const(operations)) {
            // The stored operation and the local row must carry one id.
            if (textOf(op.value(u"id")).isEmpty())
                op.insert(QStringLiteral("id"), newOpId());
            // A form opened before a push may still name an order's local id;
            // the queued operation is rewritten to the server's, and the local
            // change must find the row under that id too.
            const QString module = textOf(op.value(u"module"));
            const QJsonValue payloadValue = op.value(u"payload");
            if (isCrmModule(module) && payloadValue.isObject()) {
                QJsonObject payload = payloadValue.toObject();
                const QJsonValue orderId = payload.value(u"order_id");
                if (!isAbsent(orderId)) {
                    const QString named = textForm(orderId);
                    const QString resolved = database.resolveOrderId(module, named);
                    if (resolved != named) {
                        payload.insert(QStringLiteral("order_id"), resolved);
                        op.insert(QStringLiteral("payload"), payload);
                    }
                }
            }

            auto storing = enqueueOutbox(op);
            co_await storing;
            stored = true;
            here.check();
            auto applying = CrmOfflineCache::apply(*this, op);
            co_await applying;
            here.check();
            auto sale = applyWarehouseOptimistic(op);
            co_await sale;
            here.check();
        }
    } catch (const ServiceGoneException &) {
        throw;
    } catch (...) {
        if (!stored)
            throw;
        throw ChangeKeptError(errorText(std::current_exception()));
    }
}

QCoro::Task<bool> AuthService::pushCrmOrQueue(QList<QJsonObject> operations)
{
    // Queueing and applying are not swallowed: a change that was never
    // stored must not be reported as kept.
    const Presence here = presence();
    pushRefusal.reset();
    QStringList handed;
    for (const QJsonObject &op : operations)
        handed.append(textOf(op.value(u"id")));
    auto queueing = queueCrmOps(std::move(operations));
    co_await queueing;
    here.check();

    bool pushed = false;
    std::optional<QString> refusal;
    try {
        const bool reachable = co_await net->isApiReachable();
        here.check();
        if (reachable) {
            syncRepo->bindAuth(*authRepo);
            auto pushing = syncRepo->pushPending();
            co_await pushing;
            pushed = true;
        }
    } catch (const SessionEndedException &) {
        // Signed out meanwhile: nobody is left to tell.
    } catch (const PlainException &error) {
        // The server answered and refused (the whole push, or every
        // operation of it); the operations wait in the outbox.
        refusal = error.message();
    } catch (const ApiException &error) {
        refusal = error.message();
    } catch (const ReauthRequiredException &error) {
        refusal = error.message();
    } catch (const FormatError &) {
        refusal = QStringLiteral("Некорректный ответ сервера");
    } catch (const TypeError &) {
        refusal = QStringLiteral("Некорректный ответ сервера");
    } catch (const TimeoutException &) {
        // No answer: the operations wait in the outbox for the next push.
    } catch (const NetworkException &) {
    } catch (...) {
        // Any other failure came with an answer the server did give, unless
        // its words name a transport failure.
        const std::exception_ptr failure = std::current_exception();
        if (!isNetworkError(failure))
            refusal = errorText(failure);
    }
    here.check();
    // The server's own words about the operations just handed over, when it
    // refused them, rather than about the push as a whole.
    QStringList refused;
    if (pushed || refusal) {
        for (const QString &line : syncRepo->lastPushErrors) {
            for (const QString &id : handed) {
                const QString lead = id + QStringLiteral(": ");
                if (!id.isEmpty() && line.startsWith(lead)) {
                    refused.append(line.mid(lead.size()));
                    break;
                }
            }
        }
    }
    if (!refused.isEmpty())
        pushRefusal = refused.join(QStringLiteral("; "));
    else if (refusal && !refusal->isEmpty())
        pushRefusal = refusal;
    co_return pushed;
}

QCoro::Task<void> AuthService::applyWarehouseOptimistic(QJsonObject op)
{
    if (!database.getLastSyncSnapshot())
        co_return;
    if (textOf(op.value(u"module")) != u"sales" || textOf(op.value(u"type")) != u"create_sale")
        co_return;

    const QJsonObject payload = readObject(op.value(u"payload"));
    QString opId = textOf(op.value(u"id"));
    if (opId.isEmpty())
        opId = newOpId();

    QJsonArray items;
    double total = 0.0;
    for (const QJsonValue &entry : readArray(payload.value(u"items"))) {
        if (!entry.isObject())
            continue;
        const QJsonObject line = entry.toObject();
        items.append(line);
        // Each line to the kopeck, as the desk showed it.
        total += roundHalfAwayFromZero(
            tryReadDouble(line.value(u"quantity")).value_or(0.0) * tryReadDouble(line.value(u"price")).value_or(0.0), 2);
    }
    total = roundHalfAwayFromZero(total, 2);

    const QJsonValue methodValue = payload.value(u"payment_method");
    const QJsonValue method = isAbsent(methodValue) ? QJsonValue(QStringLiteral("CASH")) : methodValue;
    const QString methodText = textOf(method);
    const QJsonValue cash = payload.value(u"payment_cash");
    const QJsonValue card = payload.value(u"payment_card");

    // The shift summary reads these rows: the total is what the customer
    // pays, the bonus discount taken off as the platform does.
    total -= tryReadDouble(payload.value(u"bonus_discount_rub")).value_or(0.0);
    if (total < 0)
        total = 0;
    QJsonObject row;
    row.insert(QStringLiteral("id"), LocalPrefix + opId);
    row.insert(QStringLiteral("total"), total);
    row.insert(QStringLiteral("payment_method"), method);
    row.insert(QStringLiteral("payment_cash"), isAbsent(cash) ? QJsonValue(methodText == u"CASH" ? total : 0.0) : cash);
    row.insert(QStringLiteral("payment_card"), isAbsent(card) ? QJsonValue(methodText == u"CARD" ? total : 0.0) : card);
    row.insert(QStringLiteral("client_name"), QString());
    // The summary of a shift counts the sales of its point.
    if (const QJsonValue point = payload.value(u"point_id"); !isAbsent(point))
        row.insert(QStringLiteral("point_id"), point);
    row.insert(QStringLiteral("created_at"), platformTimestampNow());
    row.insert(QStringLiteral("items"), items);
    row.insert(QStringLiteral("pending_offline"), true);
    row.insert(QStringLiteral("is_synced"), false);

    ModuleEdit edit = [row](QJsonObject &module) {
        const QJsonValue stored = module.value(u"orders");
        // Writing a fresh list over a value of another kind would lose it.
        if (!isAbsent(stored) && !stored.isArray())
            throw MalformedOperationError(QStringLiteral("Список продаж в локальных данных повреждён"));
        QJsonArray orders = stored.toArray();
        orders.prepend(row);
        module.insert(QStringLiteral("orders"), orders);
    };
    auto updating = updateModuleCache(QStringLiteral("sales"), edit);
    co_await updating;
}

QCoro::Task<void> AuthService::addOptimisticCarpetOrder(QJsonObject op)
{
    // Without a snapshot the order only waits in the outbox: a collection
    // patch would otherwise create a snapshot holding nothing but this row.
    if (!database.getLastSyncSnapshot())
        co_return;
    const QJsonObject payload = readObject(op.value(u"payload"));
    QString opId = readString(op.value(u"id"));
    if (opId.isEmpty())
        opId = newOpId();
    const QJsonObject row = buildPendingCarpetOrder(opId, payload);

    // The active list and the order database each get the row first; no
    // earlier row is looked for, the push result settles the ids.
    std::function<void(RowList &)> prepend = [&row](RowList &rows) { rows.prepend(row); };
    const Presence here = presence();
    auto active = database.patchModuleCollection(QStringLiteral("crm_carpet"), QStringLiteral("orders"), prepend);
    co_await active;
    here.check();
    auto stored = database.patchModuleCollection(QStringLiteral("crm_carpet"), QStringLiteral("database_orders"), prepend);
    co_await stored;
}

QJsonObject AuthService::buildPendingCarpetOrder(const QString &opId, const QJsonObject &payload)
{
    // Values from the payload keep the type the screen gave them.
    const auto given = [&payload](const char *key, const QJsonValue &fallback) {
        const QJsonValue value = payload.value(QLatin1String(key));
        return value.isUndefined() || value.isNull() ? fallback : value;
    };
    const QString deliveryTypeId = readString(payload.value(u"delivery_type_id"));
    QString deliveryTypeName;
    for (const QJsonObject &type : cachedCarpetDeliveryTypes()) {
        if (!deliveryTypeId.isEmpty() && readString(type.value(u"id")) == deliveryTypeId) {
            deliveryTypeName = readString(type.value(u"name"));
            break;
        }
    }
    const QString now = localTimestampNow(clock());

    QJsonObject row;
    row.insert(QStringLiteral("id"), LocalPrefix + opId);
    row.insert(QStringLiteral("seq"), 0);
    row.insert(QStringLiteral("display_no"), QStringLiteral("оффлайн"));
    row.insert(QStringLiteral("status"), QStringLiteral("new"));
    row.insert(QStringLiteral("status_label"), QStringLiteral("новый"));
    row.insert(QStringLiteral("customer_name"), given("customer_name", QString()));
    row.insert(QStringLiteral("phone"), given("phone", QString()));
    row.insert(QStringLiteral("city"), given("city", QString()));
    row.insert(QStringLiteral("street"), given("street", QString()));
    row.insert(QStringLiteral("district"), given("district", QString()));
    row.insert(QStringLiteral("delivery_type_id"), deliveryTypeId);
    row.insert(QStringLiteral("dtype_name"), deliveryTypeName);
    row.insert(QStringLiteral("pickup_notes"), given("pickup_notes", QString()));
    row.insert(QStringLiteral("carpet_count"), given("carpet_count_planned", 1));
    row.insert(QStringLiteral("created_at"), now);
    row.insert(QStringLiteral("updated_at"), now);
    row.insert(QStringLiteral("pending_offline"), true);
    row.insert(QStringLiteral("is_synced"), false);
    return row;
}

// --- questions that need the server

QCoro::Task<std::optional<QJsonObject>> AuthService::lookupCounterpartyByPhone(QString phone)
{
    const SessionGate::Ticket ticket = sessionTicket();
    // The token held now: a refresh made by a synchronisation since the
    // session was entered does not reach this client otherwise.
    copyToken();
    const Presence here = presence();
    std::optional<QJsonObject> found;
    try {
        ApiClient::Query query;
        query.append({QStringLiteral("phone"), phone});
        auto request = client->getJson(QStringLiteral("crm/counterparty_lookup"), query);
        const QJsonObject reply = co_await request;
        here.check();
        const QJsonValue counterparty = reply.value(u"counterparty");
        if (authRepo->sessionGate().isCurrent(ticket) && replyIsOk(reply) && reply.value(u"found") == QJsonValue(true)
            && counterparty.isObject())
            found = counterparty.toObject();
    } catch (...) {
        // Not found, whatever went wrong: the booking form goes on by hand.
    }
    co_return found;
}

QCoro::Task<QList<QJsonObject>> AuthService::fetchCarpetSalaries(QString dateFrom, QString dateTo, QString staffId)
{
    const SessionGate::Ticket ticket = sessionTicket();
    copyToken();
    const Presence here = presence();
    std::exception_ptr failure;
    try {
        ApiClient::Query query;
        query.append({QStringLiteral("date_from"), dateFrom});
        query.append({QStringLiteral("date_to"), dateTo});
        if (!staffId.isEmpty())
            query.append({QStringLiteral("staff_id"), staffId});
        auto request = client->getJson(QStringLiteral("crm/salaries"), query);
        const QJsonObject reply = co_await request;
        here.check();
        if (!replyIsOk(reply)) {
            const QJsonValue error = reply.value(u"error");
            throw PlainException(isAbsent(error) ? QStringLiteral("Ошибка") : textForm(error));
        }
        const QJsonValue listed = reply.value(u"entries");
        // A journal of another shape would empty the cached one for nothing.
        if (!isAbsent(listed) && !listed.isArray())
            throw PlainException(QStringLiteral("Сервер вернул журнал зарплат в неверном виде"));
        QList<QJsonObject> entries;
        for (const QJsonValue &entry : listed.toArray())
            if (entry.isObject())
                entries.append(entry.toObject());

        const SessionGate::Lease lease = sessionWriteLease(ticket);
        // Entries made or changed here whose operations still wait stay in
        // the cache: a later offline change must still find them.
        QSet<QString> served;
        for (const QJsonObject &entry : entries)
            served.insert(textOf(entry.value(u"id")));
        auto replacing = database.replaceCollectionKeepingPending(QStringLiteral("crm_carpet"),
                                                                  QStringLiteral("salary_entries"), entries);
        co_await replacing;
        here.check();
        // The journal shows what the cache now holds: the server's rows, a
        // row changed on the device in place of the server's copy until its
        // operation is sent, and the waiting rows the server does not know
        // yet when they fall into the period asked for.
        QList<QJsonObject> shown;
        const QList<QJsonObject> waiting = cachedSalariesFiltered(dateFrom, dateTo, staffId);
        QSet<QString> waitingIds;
        for (const QJsonObject &row : waiting)
            waitingIds.insert(textOf(row.value(u"id")));
        for (const QJsonObject &row : cachedCarpetSalaries()) {
            const QString id = textOf(row.value(u"id"));
            if (id.isEmpty() || served.contains(id) || waitingIds.contains(id))
                shown.append(row);
        }
        co_return shown;
    } catch (...) {
        failure = std::current_exception();
    }
    here.check();
    if (isNetworkError(failure))
        co_return cachedSalariesFiltered(dateFrom, dateTo, staffId);
    std::rethrow_exception(failure);
}

QList<QJsonObject> AuthService::cachedSalariesFiltered(const QString &dateFrom, const QString &dateTo,
                                                       const QString &staffId)
{
    QList<QJsonObject> out;
    for (const QJsonObject &row : cachedCarpetSalaries()) {
        // Year-month-day texts compare like the dates they name.
        const QString date = textOf(row.value(u"date"));
        if (date.isEmpty() || date < dateFrom || date > dateTo)
            continue;
        if (!staffId.isEmpty() && textOf(row.value(u"staff_id")) != staffId)
            continue;
        out.append(row);
    }
    return out;
}

QList<QJsonObject> AuthService::findDryCleaningForCarpetOrder(const QJsonObject &carpetOrder)
{
    const QString displayNo = textOf(carpetOrder.value(u"display_no"));
    const QString carpetPhone = textOf(carpetOrder.value(u"phone"));
    QList<QJsonObject> out;
    for (const QJsonObject &row : cachedDryCleaningOrders()) {
        if (!displayNo.isEmpty() && displayNo == textOf(row.value(u"carpet_pickup_no"))) {
            out.append(row);
            continue;
        }
        if (PhoneFormat::phonesMatch(carpetPhone, textOf(row.value(u"phone"))))
            out.append(row);
    }
    return out;
}

} // namespace dorlemix

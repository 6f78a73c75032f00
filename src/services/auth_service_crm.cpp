// CRM and sales operations of the session service. Not there yet: every
// operation says so or answers nothing.
#include "services/auth_service.h"

#include "core/timestamps.h"
#include "utils/json_values.h"

namespace dorlemix {

namespace {
[[noreturn]] void notAvailable()
{
    throw PlainException(QStringLiteral("not available yet"));
}
} // namespace

QCoro::Task<bool> AuthService::pushCrmOrQueue(QList<QJsonObject>)
{
    co_return false;
}

QCoro::Task<void> AuthService::queueCrmOps(QList<QJsonObject>)
{
    notAvailable();
    co_return;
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
    auto active = database.patchModuleCollection(QStringLiteral("crm_carpet"), QStringLiteral("orders"), prepend);
    co_await active;
    auto stored = database.patchModuleCollection(QStringLiteral("crm_carpet"), QStringLiteral("database_orders"), prepend);
    co_await stored;
}

QCoro::Task<std::optional<QJsonObject>> AuthService::lookupCounterpartyByPhone(QString)
{
    co_return std::nullopt;
}

QCoro::Task<QList<QJsonObject>> AuthService::fetchCarpetSalaries(QString, QString, QString)
{
    notAvailable();
    co_return QList<QJsonObject>();
}

QList<QJsonObject> AuthService::findDryCleaningForCarpetOrder(const QJsonObject &)
{
    return {};
}

QCoro::Task<void> AuthService::applyWarehouseOptimistic(QJsonObject)
{
    notAvailable();
    co_return;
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
    row.insert(QStringLiteral("id"), QStringLiteral("local:") + opId);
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

QList<QJsonObject> AuthService::cachedSalariesFiltered(const QString &, const QString &, const QString &)
{
    return {};
}

} // namespace dorlemix

// Cash shift of the session service. The operations are not there yet and
// say so; the getters the rest of the service needs are.
#include "services/auth_service.h"

#include "data/repositories/auth_repository.h"
#include "utils/json_values.h"

namespace dorlemix {

namespace {
[[noreturn]] void notAvailable()
{
    throw PlainException(QStringLiteral("not available yet"));
}
} // namespace

QCoro::Task<QJsonObject> AuthService::fetchShiftState()
{
    notAvailable();
    co_return QJsonObject();
}

QCoro::Task<void> AuthService::openShift(QString, QString, double)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> AuthService::closeShift(double)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> AuthService::shiftCashIn(std::optional<QString>, double)
{
    notAvailable();
    co_return;
}

QCoro::Task<void> AuthService::shiftCashOut(QString, double)
{
    notAvailable();
    co_return;
}

QCoro::Task<bool> AuthService::tryShiftOnline()
{
    co_return false;
}

namespace {

const QString PendingKey = QStringLiteral("pending_offline");

QString textOf(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return QString();
    return textForm(value);
}

} // namespace

bool AuthService::isShiftOpen()
{
    const std::optional<QJsonObject> &profile = authRepository().bootstrap();
    if (!profile)
        return false;
    const QJsonValue shift = profile->value(QStringLiteral("shift"));
    if (shift.isUndefined() || shift.isNull())
        return false;
    if (!shift.isObject())
        throw TypeError(QStringLiteral("the profile's \"shift\" is not a map"));
    const QJsonObject map = shift.toObject();
    return map.value(QStringLiteral("open")) == QJsonValue(true) || textOf(map.value(QStringLiteral("status"))) == QLatin1String("open");
}

bool AuthService::shiftNeedsSync()
{
    bool salesPending = false;
    for (const SyncOperation &op : db().getPendingSyncOps()) {
        if (op.module == QLatin1String("shift"))
            return true;
        if (op.module == QLatin1String("sales"))
            salesPending = true;
    }
    if (salesPending && isShiftOpen())
        return true;
    const std::optional<QJsonObject> &profile = authRepository().bootstrap();
    if (!profile)
        return false;
    const QJsonValue expenses = profile->value(QStringLiteral("shift")).toObject().value(QStringLiteral("local_expenses"));
    for (const QJsonValue &entry : expenses.toArray())
        if (entry.isObject() && entry.toObject().value(PendingKey) == QJsonValue(true))
            return true;
    return false;
}

std::optional<QString> AuthService::openShiftPointName()
{
    if (!isShiftOpen())
        return std::nullopt;
    const QJsonObject shift = authRepository().bootstrap()->value(QStringLiteral("shift")).toObject();
    const QString name = textOf(shift.value(QStringLiteral("point_name")));
    if (!name.isEmpty())
        return name;
    const QString pointId = textOf(shift.value(QStringLiteral("point_id")));
    if (pointId.isEmpty())
        return std::nullopt;
    for (const QJsonObject &point : pointsOfSale()) {
        if (textOf(point.value(QStringLiteral("id"))) != pointId)
            continue;
        const QString pointName = textOf(point.value(QStringLiteral("name")));
        if (!pointName.isEmpty())
            return pointName;
    }
    return std::nullopt;
}

} // namespace dorlemix

// CRM and sales operations of the session service. Not there yet: every
// operation says so or answers nothing.
#include "services/auth_service.h"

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

QCoro::Task<void> AuthService::addOptimisticCarpetOrder(QJsonObject)
{
    notAvailable();
    co_return;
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

QJsonObject AuthService::buildPendingCarpetOrder(const QString &, const QJsonObject &)
{
    return {};
}

QList<QJsonObject> AuthService::cachedSalariesFiltered(const QString &, const QString &, const QString &)
{
    return {};
}

} // namespace dorlemix

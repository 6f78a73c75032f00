// Cash shift of the session service. Not there yet: every operation says so.
#include "services/auth_service.h"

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

bool AuthService::isShiftOpen()
{
    return false;
}

bool AuthService::shiftNeedsSync()
{
    return false;
}

std::optional<QString> AuthService::openShiftPointName()
{
    return std::nullopt;
}

} // namespace dorlemix

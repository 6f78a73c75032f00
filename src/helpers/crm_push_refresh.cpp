// The push-or-queue routine. Not there yet.
#include "helpers/crm_push_refresh.h"

#include "core/errors.h"
#include "services/auth_service.h"

namespace dorlemix {

QCoro::Task<bool> CrmPushRefresh::run(AuthService &, std::function<bool()>, std::function<void()>,
                                      std::function<void()>, std::function<void()>, bool, QList<QJsonObject>,
                                      std::function<void(QString)>, std::function<void(CrmNotice)>,
                                      CrmPushRefreshStyle)
{
    throw PlainException(QStringLiteral("not available yet"));
    co_return false;
}

CrmNotice CrmPushRefresh::snackBar(QString text, std::optional<std::chrono::milliseconds> duration,
                                   std::optional<bool> floating)
{
    return CrmNotice{std::move(text), duration.value_or(DefaultNoticeDuration), floating.value_or(false)};
}

} // namespace dorlemix

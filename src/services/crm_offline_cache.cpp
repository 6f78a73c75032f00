// The offline appliers of CRM operations. Not there yet.
#include "services/crm_offline_cache.h"

#include "core/errors.h"
#include "services/auth_service.h"

namespace dorlemix {

QCoro::Task<void> CrmOfflineCache::apply(AuthService &, QJsonObject)
{
    throw PlainException(QStringLiteral("not available yet"));
    co_return;
}

} // namespace dorlemix

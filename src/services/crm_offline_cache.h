#pragma once

#include <QCoroTask>
#include <QJsonObject>

namespace dorlemix {

class AuthService;

// Applies a queued CRM operation to the local snapshot at once, so the
// screens show the change before the server has it.
class CrmOfflineCache {
public:
    static QCoro::Task<void> apply(AuthService &auth, QJsonObject op);
};

} // namespace dorlemix

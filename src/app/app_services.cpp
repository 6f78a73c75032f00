/*
 * Fills the three factories with the real services; nothing is built until a caller invokes them.
 */
#include "app/app_services.h"

#include "core/network/network_info.h"
#include "services/auth_service.h"
#include "services/sync_service.h"

namespace dorlemix {

AppServices AppServices::defaults()
{
    AppServices s;
    s.makeAuth = [] { return std::make_unique<AuthService>(); };
    // Both repositories come from auth, so makeAuth has to run first.
    s.makeSync = [](AuthService &auth) {
        return std::make_unique<SyncService>(auth.authRepository(), auth.syncRepository());
    };
    s.makeNetwork = [] { return std::make_unique<NetworkInfo>(); };
    return s;
}

} // namespace dorlemix

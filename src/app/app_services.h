#pragma once

#include <functional>
#include <memory>

namespace dorlemix {

class AuthService;
class NetworkInfo;
class SyncService;

// How the window makes the long-lived services. The application takes the
// defaults (the process-wide database, the configured addresses, the
// system's connectivity source); the UI tests hand in their own over a fake
// platform, box files in a temporary folder and a fake connectivity source.
struct AppServices {
    // The one session service, made once by the root view.
    std::function<std::unique_ptr<AuthService>()> makeAuth;
    // The background synchronisation over the session service's repositories.
    std::function<std::unique_ptr<SyncService>(AuthService &)> makeSync;
    // The shell's own reachability checker.
    std::function<std::unique_ptr<NetworkInfo>()> makeNetwork;

    static AppServices defaults();
};

} // namespace dorlemix

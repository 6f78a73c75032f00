#pragma once

#include "data/local/data_protector.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orlet {
class Box;
}

namespace dorlemix {

// The tokens and the offline password hash, kept in the box "secure" in
// sealed form: callers only ever see plain texts, and the plain texts never
// reach the box file. A plain value stored by an older version is read as it
// is and sealed at its next write; a sealed value that cannot be unsealed
// (another user's key, damage) reads as absent.
class SecureTokenStore {
public:
    static constexpr const char *AccessTokenKey = "access_token";
    static constexpr const char *RefreshTokenKey = "refresh_token";
    static constexpr const char *PasswordHashKey = "offline_password_hash";

    SecureTokenStore(std::function<std::shared_ptr<orlet::Box>()> openSecureBox,
                     std::shared_ptr<DataProtector> protector);

    // Opens the box "secure" when it is not open yet; every other operation
    // first awaits it.
    QCoro::Task<void> init();

    // Stores the access token, and the refresh token only when one is given
    // (none keeps the stored one).
    QCoro::Task<void> saveTokens(QString accessToken, std::optional<QString> refreshToken);
    QCoro::Task<std::optional<QString>> readAccessToken();
    QCoro::Task<std::optional<QString>> readRefreshToken();
    QCoro::Task<std::optional<QString>> readPasswordHash();
    QCoro::Task<void> clearAccessToken();
    QCoro::Task<void> savePasswordHash(QString hash);
    QCoro::Task<void> clearAll();

    DataProtector &protector() const { return *dataProtector; }

private:
    void ensureOpen();
    void putSealed(const char *key, const QString &plain);
    std::optional<QString> readPlain(const char *key);

    std::function<std::shared_ptr<orlet::Box>()> openBox;
    std::shared_ptr<DataProtector> dataProtector;
    std::shared_ptr<orlet::Box> secureBox;
};

} // namespace dorlemix

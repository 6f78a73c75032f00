#pragma once

#include "data/local/data_protector.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace dorlemix {

class MirroredBox;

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

    // The box is the local database's "secure", which the database opens.
    SecureTokenStore(MirroredBox &secureBox, std::shared_ptr<DataProtector> protector);

    // Every other operation requires the box to be open; the local
    // database's init opens it.
    QCoro::Task<void> init();

    // Stores the access token, and the refresh token only when one is given
    // (none keeps the stored one).
    QCoro::Task<void> saveTokens(QString accessToken, std::optional<QString> refreshToken);
    QCoro::Task<std::optional<QString>> readAccessToken();
    QCoro::Task<std::optional<QString>> readRefreshToken();
    QCoro::Task<std::optional<QString>> readPasswordHash();
    QCoro::Task<void> clearAccessToken();
    QCoro::Task<void> savePasswordHash(QString hash);
    // Empties the box whole, so no sealed byte of the session stays in its
    // file.
    QCoro::Task<void> clearAll();

    DataProtector &protector() const { return *dataProtector; }

private:
    QCoro::Task<void> putSealed(const char *key, QString plain);
    std::optional<QString> readPlain(const char *key) const;

    MirroredBox &box;
    std::shared_ptr<DataProtector> dataProtector;
};

} // namespace dorlemix

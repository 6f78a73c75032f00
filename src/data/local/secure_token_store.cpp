#include "data/local/secure_token_store.h"

#include "data/local/orlet_json.h"
#include "data/local/protected_text.h"

#include <orlet/orlet.h>

namespace dorlemix {

SecureTokenStore::SecureTokenStore(std::function<std::shared_ptr<orlet::Box>()> openSecureBox,
                                   std::shared_ptr<DataProtector> protector)
    : openBox(std::move(openSecureBox)), dataProtector(std::move(protector))
{
}

void SecureTokenStore::ensureOpen()
{
    if (!secureBox)
        secureBox = openBox();
}

QCoro::Task<void> SecureTokenStore::init()
{
    ensureOpen();
    co_return;
}

void SecureTokenStore::putSealed(const char *key, const QString &plain)
{
    ensureOpen();
    const QString sealed = protectText(*dataProtector, plain);
    secureBox->put(orlet::Key(std::string(key)), orlet::Value(sealed.toStdString()));
}

std::optional<QString> SecureTokenStore::readPlain(const char *key)
{
    ensureOpen();
    const QJsonValue stored = detail::fromStoredValue(secureBox->get(orlet::Key(std::string(key))));
    if (!stored.isString())
        return std::nullopt;
    return unprotectText(*dataProtector, stored.toString());
}

QCoro::Task<void> SecureTokenStore::saveTokens(QString accessToken, std::optional<QString> refreshToken)
{
    putSealed(AccessTokenKey, accessToken);
    if (refreshToken)
        putSealed(RefreshTokenKey, *refreshToken);
    co_return;
}

QCoro::Task<std::optional<QString>> SecureTokenStore::readAccessToken()
{
    co_return readPlain(AccessTokenKey);
}

QCoro::Task<std::optional<QString>> SecureTokenStore::readRefreshToken()
{
    co_return readPlain(RefreshTokenKey);
}

QCoro::Task<std::optional<QString>> SecureTokenStore::readPasswordHash()
{
    co_return readPlain(PasswordHashKey);
}

QCoro::Task<void> SecureTokenStore::clearAccessToken()
{
    ensureOpen();
    secureBox->remove(orlet::Key(std::string(AccessTokenKey)));
    co_return;
}

QCoro::Task<void> SecureTokenStore::savePasswordHash(QString hash)
{
    putSealed(PasswordHashKey, hash);
    co_return;
}

QCoro::Task<void> SecureTokenStore::clearAll()
{
    ensureOpen();
    secureBox->remove(orlet::Key(std::string(AccessTokenKey)));
    secureBox->remove(orlet::Key(std::string(RefreshTokenKey)));
    secureBox->remove(orlet::Key(std::string(PasswordHashKey)));
    co_return;
}

} // namespace dorlemix

/*
 * Seals texts before they enter the box and unseals them on the way out. Writes wait for the box
 * to finish, while reads are answered from its in-memory entries, so a token is readable as soon
 * as its save has been issued.
 */
#include "data/local/secure_token_store.h"

#include "data/local/protected_text.h"
#include "data/local/storage_thread.h"

#include <orlet/orlet.h>

#include <stdexcept>

namespace dorlemix {

SecureTokenStore::SecureTokenStore(MirroredBox &secureBox, std::shared_ptr<DataProtector> protector)
    : box(secureBox), dataProtector(std::move(protector))
{
}

QCoro::Task<void> SecureTokenStore::init()
{
    // Thrown inside a coroutine, so the caller meets the error when it awaits the task.
    if (!box.isOpen())
        throw std::logic_error("The local database is not initialised.");
    co_return;
}

QCoro::Task<void> SecureTokenStore::putSealed(const char *key, QString plain)
{
    const QString sealed = protectText(*dataProtector, plain);
    auto write = box.put(QString::fromLatin1(key), sealed);
    co_await write;
}

std::optional<QString> SecureTokenStore::readPlain(const char *key) const
{
    // A missing key comes back as an undefined value, so it fails the string test and reads as
    // absent, like a value of another type.
    const QJsonValue stored = box.value(QString::fromLatin1(key));
    if (!stored.isString())
        return std::nullopt;
    return unprotectText(*dataProtector, stored.toString());
}

QCoro::Task<void> SecureTokenStore::saveTokens(QString accessToken, std::optional<QString> refreshToken)
{
    // Both in one batch: a session never lands with only half of its tokens.
    std::vector<MirroredBox::Change> changes;
    // Sealing happens before the box is touched: if it throws, neither the stored tokens nor the
    // entries in memory have changed.
    changes.push_back({QString::fromLatin1(AccessTokenKey), QJsonValue(protectText(*dataProtector, accessToken))});
    if (refreshToken)
        changes.push_back({QString::fromLatin1(RefreshTokenKey), QJsonValue(protectText(*dataProtector, *refreshToken))});
    auto write = box.apply(std::move(changes));
    co_await write;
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
    // The refresh token and the password hash stay.
    auto removal = box.remove(QString::fromLatin1(AccessTokenKey));
    co_await removal;
}

QCoro::Task<void> SecureTokenStore::savePasswordHash(QString hash)
{
    auto write = putSealed(PasswordHashKey, std::move(hash));
    co_await write;
}

QCoro::Task<void> SecureTokenStore::clearAll()
{
    // This takes the offline password hash along with both tokens.
    auto clearing = box.clear();
    co_await clearing;
}

} // namespace dorlemix

/*
 * Hashes an e-mail and password pair for sign-in without the server, and checks a pair against a
 * stored hash. The current and the legacy form share one recipe in hashWith and differ only in the
 * prefix.
 */
#include "core/utils/offline_password.h"

#include <QCryptographicHash>

#ifndef DORLEMIX_OFFLINE_HASH_PREFIX
// A build may define its own value, which must be a string literal. Changing it leaves hashes
// already stored under the old one without a match.
#define DORLEMIX_OFFLINE_HASH_PREFIX "pelrumox-dashnet-w2|"
#endif
#ifndef DORLEMIX_OFFLINE_HASH_PREFIX_LEGACY
#define DORLEMIX_OFFLINE_HASH_PREFIX_LEGACY "pelrumox-dashnet-w1|"
#endif

// Stored hashes of every installed device depend on these texts: a prefix of
// another shape is almost surely a mistyped setting.
static_assert(sizeof(DORLEMIX_OFFLINE_HASH_PREFIX) - 1 == 20, "the offline hash prefix has 20 characters");
static_assert(sizeof(DORLEMIX_OFFLINE_HASH_PREFIX_LEGACY) - 1 == 20, "the legacy offline hash prefix has 20 characters");

namespace dorlemix {

namespace {

QString hashWith(const QString &prefix, const QString &email, const QString &password)
{
    const QString material = prefix + email.trimmed().toLower() + QLatin1Char('|') + password;
    return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

QString offlineHashPrefix() { return QStringLiteral(DORLEMIX_OFFLINE_HASH_PREFIX); }
QString offlineHashLegacyPrefix() { return QStringLiteral(DORLEMIX_OFFLINE_HASH_PREFIX_LEGACY); }

QString offlinePasswordHash(const QString &email, const QString &password)
{
    return hashWith(offlineHashPrefix(), email, password);
}

QString offlinePasswordHashV1(const QString &email, const QString &password)
{
    return hashWith(offlineHashLegacyPrefix(), email, password);
}

bool verifyOfflinePassword(const QString &email, const QString &password, const QString &stored)
{
    // The legacy hash is computed only when the current one differs. The result does not tell
    // which matched, so a caller that wants to upgrade must compare with offlinePasswordHash
    // itself. The comparison is case-sensitive, and the hashes are lower-case hex.
    return offlinePasswordHash(email, password) == stored || offlinePasswordHashV1(email, password) == stored;
}

} // namespace dorlemix

#pragma once

#include <QString>

namespace dorlemix {

// The offline password hash: lower-case hex SHA-256 of
// prefix + lower(trim(e-mail)) + "|" + password (the password as typed).
// The prefixes are build settings (DORLEMIX_OFFLINE_HASH_PREFIX and
// DORLEMIX_OFFLINE_HASH_PREFIX_LEGACY); hashes stored by older versions use
// the legacy one and are upgraded at the next offline sign-in.
QString offlineHashPrefix();
QString offlineHashLegacyPrefix();

QString offlinePasswordHash(const QString &email, const QString &password);
QString offlinePasswordHashV1(const QString &email, const QString &password);

// True when the current or the legacy hash of the pair equals the stored one.
bool verifyOfflinePassword(const QString &email, const QString &password, const QString &stored);

} // namespace dorlemix

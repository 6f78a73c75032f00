#pragma once

#include "data/local/data_protector.h"

#include <QString>

#include <optional>

namespace dorlemix {

// Secrets are stored as texts: a sealed value is the marker followed by the
// sealed bytes in Base64, so a plain value written by an older version can
// still be told apart and read as it is.
inline constexpr QStringView ProtectedTextMarker = u"dlx-sealed:1:";

bool isProtectedText(const QString &stored);

// The stored form of a secret; throws DataProtectionError.
QString protectText(DataProtector &protector, const QString &plain);

// The plain secret of a stored text: a plain (older) text as it is, a sealed
// one unsealed; nullopt when a sealed text cannot be unsealed (another key,
// damage), so its sealed bytes never pass for the secret.
std::optional<QString> unprotectText(DataProtector &protector, const QString &stored);

} // namespace dorlemix

#pragma once

#include "core/clock.h"

#include <QString>

namespace dorlemix {

// Whether an access token should be treated as expired: true for anything
// that is not a three-part token with a readable JSON object as its payload,
// and for an "exp" that falls within 30 seconds from now. A payload without a
// numeric "exp" never expires. The signature is not checked: the server does
// that, this only spares a request that is bound to be refused.
bool isJwtExpired(const QString &token, const Clock &clock = Clock::system());

} // namespace dorlemix

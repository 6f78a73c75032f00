/*
 * Shares one stateless clock, built on first use, thread-safe by language rule.
 */
#include "core/clock.h"

namespace dorlemix {

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}

} // namespace dorlemix

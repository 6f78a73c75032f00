/*
 * Fills the firm's lines by position from configure-time string macros, so field order matters.
 */
#include "services/print_settings.h"

namespace dorlemix {

PrintSettings PrintSettings::builtIn()
{
    return {
        QStringLiteral(DORLEMIX_DRY_CLEANING_FIRM_ADDRESS),
        QStringLiteral(DORLEMIX_DRY_CLEANING_FIRM_PHONE),
        QStringLiteral(DORLEMIX_CARPET_FIRM_PHONE),
    };
}

} // namespace dorlemix

#pragma once

#include <QString>

namespace dorlemix {

// The firm's lines printed on documents. Built in at configure time
// (DORLEMIX_DRY_CLEANING_FIRM_ADDRESS, DORLEMIX_DRY_CLEANING_FIRM_PHONE,
// DORLEMIX_CARPET_FIRM_PHONE); tests hand in their own.
struct PrintSettings {
    QString dryCleaningFirmAddress;
    QString dryCleaningFirmPhone;
    QString carpetFirmPhone;

    static PrintSettings builtIn();
};

} // namespace dorlemix

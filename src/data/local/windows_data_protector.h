#pragma once

#include "data/local/data_protector.h"

#ifdef _WIN32

namespace dorlemix {

// The system's per-user data protection (CryptProtectData): only this
// Windows user on this machine can unseal the bytes.
class WindowsDataProtector final : public DataProtector {
public:
    std::string protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view sealed) override;
};

} // namespace dorlemix

#endif

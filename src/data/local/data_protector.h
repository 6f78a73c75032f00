#pragma once

// Plain C++ on purpose (no Qt): the Windows implementation is built and
// tested on its own with a cross compiler.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorlemix {

// Sealing a secret failed (no key can be had, the system refused).
class DataProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seals small secrets (tokens, password hashes) for the current user of
// this device, so the box files never hold them in plain form.
class DataProtector {
public:
    virtual ~DataProtector() = default;

    // The sealed bytes of the plain bytes; throws DataProtectionError.
    virtual std::string protect(std::string_view plain) = 0;

    // The plain bytes, or nullopt when the bytes were not sealed by this
    // user's key or were damaged. Never throws for bad input.
    virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;
};

// The system's per-user protection on Windows; elsewhere a secret box with
// a per-user key kept in `appDataDir` (created on first use).
std::unique_ptr<DataProtector> makePlatformDataProtector(const std::filesystem::path &appDataDir);

} // namespace dorlemix

#pragma once

#include "data/local/data_protector.h"

#ifndef _WIN32

#include <array>
#include <filesystem>
#include <mutex>

namespace dorlemix {

// Secret-key authenticated encryption with a random 32-byte key of this
// user. The key lives in a file of the application's data folder (not the
// documents folder, which is often synced to the cloud), readable by its
// owner only; a key file that others may read is refused.
class SodiumDataProtector final : public DataProtector {
public:
    static constexpr const char *KeyFileName = "device_secret.key";

    explicit SodiumDataProtector(std::filesystem::path appDataDir);
    ~SodiumDataProtector() override;

    std::string protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view sealed) override;

    std::filesystem::path keyFilePath() const { return keyPath; }

private:
    // The key, creating the key file when `create` and it does not exist.
    // Throws DataProtectionError when no usable key can be had.
    const std::array<unsigned char, 32> &key(bool create);
    bool readKeyFile(std::array<unsigned char, 32> &out) const;
    void createKeyFile() const;

    std::filesystem::path dir;
    std::filesystem::path keyPath;
    std::array<unsigned char, 32> keyBytes{};
    bool keyLoaded = false;
    std::mutex mutex;
};

} // namespace dorlemix

#endif

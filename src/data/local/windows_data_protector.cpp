/*
 * Seals and unseals secrets through the Windows data protection API, copying each result out of
 * system memory into a std::string. Both directions wrap their input with inputBlob and hold the
 * output in a LocalBlob, which releases it on every way out. A failed seal throws, while a failed
 * unseal answers nullopt.
 */
#include "data/local/windows_data_protector.h"

#ifdef _WIN32

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace dorlemix {

namespace {

struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob()
    {
        // Null when the call failed. Otherwise the bytes are wiped first, because LocalFree alone
        // could leave an unsealed secret in the heap.
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

// Borrows the bytes without copying them, so they must outlive the call that reads the blob.
DATA_BLOB inputBlob(std::string_view bytes)
{
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(bytes.size());
    in.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()));
    return in;
}

} // namespace

std::string WindowsDataProtector::protect(std::string_view plain)
{
    if (plain.size() > 0x7fffffffu)
        throw DataProtectionError("The secret is too large to protect.");
    DATA_BLOB in = inputBlob(plain);
    LocalBlob out;
    if (!CryptProtectData(&in, L"Dorlemix", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        throw DataProtectionError("CryptProtectData failed with error " + std::to_string(GetLastError()) + ".");
    return std::string(reinterpret_cast<const char *>(out.blob.pbData), out.blob.cbData);
}

std::optional<std::string> WindowsDataProtector::unprotect(std::string_view sealed)
{
    if (sealed.empty() || sealed.size() > 0x7fffffffu)
        return std::nullopt;
    DATA_BLOB in = inputBlob(sealed);
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(out.blob.pbData), out.blob.cbData);
}

std::unique_ptr<DataProtector> makePlatformDataProtector(const std::filesystem::path &)
{
    return std::make_unique<WindowsDataProtector>();
}

} // namespace dorlemix

#endif

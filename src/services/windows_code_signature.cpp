/*
 * Checks a file's Authenticode signature through WinTrust and opens files through the shell, in
 * Windows builds only. The verifier opens the file, has WinVerifyTrust judge it through that
 * handle, reads the signer's name from the verification state and maps the result code to a
 * status. A verdict with status Trusted carries the open handle as its hold, so the caller must
 * keep the verdict until the file has been started.
 */
#include "services/code_signature.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace dorlemix {

namespace {

// The first call only measures and the second fills. Because the length is passed explicitly, no
// terminator is counted or written into the string. A failed measurement gives an empty string.
std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The unsigned cast prints a negative code by its bits: TRUST_E_NOSIGNATURE reads 0x800B0100, ten
// characters and a terminator within the 16 bytes.
std::string hexCode(LONG code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// The subject name of the certificate that signed the file, as the system
// shows it to the user (the common name, else the organisation).
std::wstring signerName(HANDLE state)
{
    if (!state)
        return {};
    // These pointers belong to the verification state, so the name must be read before that state
    // is closed. Index 0 picks the first signer, then its own certificate rather than an issuer's.
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(state);
    if (!provider)
        return {};
    CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer)
        return {};
    CRYPT_PROVIDER_CERT *cert = WTHelperGetProvCertFromChain(signer, 0);
    if (!cert || !cert->pCert)
        return {};
    // The length includes the terminator, so 1 means an empty name.
    const DWORD size = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring name(size, L'\0');
    CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    // Drops the terminator: a four-letter name measures 5 and is cut to 4. Left in, it would make
    // the publisher comparison fail.
    name.resize(size - 1);
    return name;
}

class WindowsSignatureVerifier final : public CodeSignatureVerifier {
public:
    SignatureVerdict verify(const std::filesystem::path &file, std::string_view publisher) override
    {
        SignatureVerdict verdict;
        // Read-sharing only: from here until the hold is dropped nobody can
        // write, rename or delete the file, so what is started is what was
        // checked. Starting it needs only read and execute access, which
        // this sharing allows.
        HANDLE raw = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE) {
            verdict.status = SignatureVerdict::Status::Failed;
            verdict.detail = "the file cannot be opened (error " + std::to_string(GetLastError()) + ")";
            return verdict;
        }
        // Closes the file on every return below unless ownership moves into the verdict.
        std::shared_ptr<void> handle(raw, [](void *h) { CloseHandle(h); });

        WINTRUST_FILE_INFO fileInfo{};
        fileInfo.cbStruct = sizeof(fileInfo);
        fileInfo.pcwszFilePath = file.c_str();
        fileInfo.hFile = raw;

        WINTRUST_DATA data{};
        data.cbStruct = sizeof(data);
        data.dwUIChoice = WTD_UI_NONE;
        // A certificate revoked anywhere up the chain (the signer's, or the
        // authority that issued it) refuses the installer.
        data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &fileInfo;
        // Keeps the provider's state in hWVTStateData after the call; signerName reads it and the
        // closing call releases it.
        data.dwStateAction = WTD_STATEACTION_VERIFY;

        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        const std::wstring signer = signerName(data.hWVTStateData);
        // The state must be released after a failed check too. The outcome is already in `result`,
        // so this second call's return value is ignored.
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

        verdict.signer = narrow(signer);
        verdict.detail = hexCode(result);
        switch (result) {
        case ERROR_SUCCESS:
            // The whole name must match, case included. The signer is already in the verdict, so a
            // mismatch still reports who signed.
            if (!publisher.empty() && signer != widen(publisher)) {
                verdict.status = SignatureVerdict::Status::PublisherMismatch;
                return verdict;
            }
            verdict.status = SignatureVerdict::Status::Trusted;
            // Moving the handle out keeps the file locked after this method returns; with the
            // other statuses it is closed here.
            verdict.hold = std::move(handle);
            return verdict;
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            verdict.status = SignatureVerdict::Status::Unsigned;
            return verdict;
        // Any other code, such as a revoked certificate or an untrusted root, ends here, with the
        // code kept in detail.
        default:
            verdict.status = SignatureVerdict::Status::Untrusted;
            return verdict;
        }
    }
};

} // namespace

std::unique_ptr<CodeSignatureVerifier> makePlatformSignatureVerifier()
{
    return std::make_unique<WindowsSignatureVerifier>();
}

int openWithDefaultApplication(const std::filesystem::path &file)
{
    const std::filesystem::path folder = file.parent_path();
    // The file's own folder becomes the working directory; a bare file name has no parent, and
    // null then keeps the current one.
    HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), nullptr,
                                     folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
    return static_cast<int>(reinterpret_cast<INT_PTR>(result));
}

} // namespace dorlemix

#endif

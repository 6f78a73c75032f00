#include "services/code_signature.h"

#ifndef _WIN32

namespace dorlemix {

namespace {

// Desktop Linux and macOS have no system-wide check of an installer's
// signature that this client could rely on, so nothing downloaded is ever
// started here.
class UnavailableSignatureVerifier final : public CodeSignatureVerifier {
public:
    SignatureVerdict verify(const std::filesystem::path &, std::string_view) override
    {
        SignatureVerdict verdict;
        verdict.status = SignatureVerdict::Status::Unavailable;
        verdict.detail = "no code-signature check on this system";
        return verdict;
    }
};

} // namespace

std::unique_ptr<CodeSignatureVerifier> makePlatformSignatureVerifier()
{
    return std::make_unique<UnavailableSignatureVerifier>();
}

int openWithDefaultApplication(const std::filesystem::path &)
{
    // SE_ERR_NOASSOC: the installer is a Windows program.
    return 31;
}

} // namespace dorlemix

#endif

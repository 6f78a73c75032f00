#pragma once

// Plain C++ on purpose (no Qt): the Windows implementation is built and
// tested on its own with a cross compiler.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dorlemix {

// What the system's code-signature check made of an executable file.
struct SignatureVerdict {
    enum class Status {
        Trusted,           // a valid signature of a signer the system trusts (and the pinned one, when pinned)
        Unsigned,          // no signature at all
        Untrusted,         // a signature that is broken, expired, revoked or from an untrusted root
        PublisherMismatch, // trusted, but by another signer than the pinned publisher
        Unavailable,       // this system has no code-signature check
        Failed,            // the file could not be read or checked
    };

    Status status = Status::Failed;
    // The signer's subject name (UTF-8) when it could be read.
    std::string signer;
    // The system's result code or error text, for the user's message.
    std::string detail;
    // Holds the checked file open so that it can be neither changed, nor
    // renamed, nor deleted; keep it until the file has been started, so the
    // file started is the file checked. Empty where the system has no such
    // lock.
    std::shared_ptr<void> hold;

    bool accepted() const { return status == Status::Trusted; }
};

// The operating system's check of an executable file's code signature.
// verify() may take a while (it reads the whole file, and may ask for
// revocation lists): call it off the user-interface thread. Implementations
// keep no state between calls.
class CodeSignatureVerifier {
public:
    virtual ~CodeSignatureVerifier() = default;

    // `publisher` (UTF-8): the subject name the signer must carry; empty
    // accepts any signer the system trusts.
    virtual SignatureVerdict verify(const std::filesystem::path &file, std::string_view publisher) = 0;
};

// WinVerifyTrust on Windows; elsewhere a check that answers Unavailable.
std::unique_ptr<CodeSignatureVerifier> makePlatformSignatureVerifier();

// Opens a file with its default application (the system's "open" action).
// Answers the system's result code: above 32 on success, 32 or below names
// the failure. Systems without that action answer 31 ("no association").
int openWithDefaultApplication(const std::filesystem::path &file);

} // namespace dorlemix

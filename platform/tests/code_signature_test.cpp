// The code-signature check of a downloaded installer and the system's "open"
// action. Natively (no check on this system) nothing is ever accepted; the
// Windows build runs the system's check under Wine on executables signed at
// build time with throw-away certificates (see sign_samples.sh).

#include "services/code_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace dorlemix::test {
namespace {

namespace fs = std::filesystem;
using Status = SignatureVerdict::Status;

#ifndef _WIN32

TEST(CodeSignature, NothingIsAcceptedWhereTheSystemHasNoCheck)
{
    const fs::path file = fs::temp_directory_path() / "dlx-signature-sample.exe";
    {
        std::ofstream out(file, std::ios::binary);
        out << "MZ not really a program";
    }
    auto verifier = makePlatformSignatureVerifier();
    for (const char *publisher : {"", "ООО Дорлемикс"}) {
        const SignatureVerdict verdict = verifier->verify(file, publisher);
        EXPECT_EQ(verdict.status, Status::Unavailable) << publisher;
        EXPECT_FALSE(verdict.accepted());
        EXPECT_FALSE(verdict.hold);
    }
    EXPECT_EQ(verifier->verify(file.string() + ".missing", "").status, Status::Unavailable);
    EXPECT_LE(openWithDefaultApplication(file), 32);
    fs::remove(file);
}

#else

bool underWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path samplesDir()
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, n)).parent_path() / "signing";
}

class CodeSignatureTest : public ::testing::Test {
protected:
    static constexpr const char *Publisher = DORLEMIX_TEST_PUBLISHER;
    static constexpr const char *OtherPublisher = DORLEMIX_TEST_OTHER_PUBLISHER;

    void SetUp() override { verifier = makePlatformSignatureVerifier(); }

    // A signed sample, or empty when the build could not sign one.
    fs::path signedSample(const char *name)
    {
        const fs::path path = samplesDir() / name;
        if (!fs::exists(path))
            return {};
        return path;
    }

    std::unique_ptr<CodeSignatureVerifier> verifier;
};

#define REQUIRE_SAMPLE(var, name)                                                                       \
    const fs::path var = signedSample(name);                                                            \
    if (var.empty())                                                                                    \
        GTEST_SKIP() << name << " was not built: osslsigncode and openssl are needed to sign it";

TEST_F(CodeSignatureTest, AnUnsignedProgramOrAMissingFileIsRefused)
{
    const fs::path unsignedSample = samplesDir() / "signing_sample.exe";
    ASSERT_TRUE(fs::exists(unsignedSample)) << unsignedSample.string();
    for (const char *publisher : {"", Publisher}) {
        const SignatureVerdict verdict = verifier->verify(unsignedSample, publisher);
        EXPECT_EQ(verdict.status, Status::Unsigned) << verdict.detail;
        EXPECT_EQ(verdict.detail, "0x800B0100"); // TRUST_E_NOSIGNATURE
        EXPECT_FALSE(verdict.accepted());
        EXPECT_FALSE(verdict.hold);
    }
    const SignatureVerdict missing = verifier->verify(samplesDir() / "нет такого файла.exe", "");
    EXPECT_EQ(missing.status, Status::Failed);
    EXPECT_FALSE(missing.accepted());
}

TEST_F(CodeSignatureTest, ASignatureOfAnotherPublisherIsRefused)
{
    REQUIRE_SAMPLE(other, "signed_other.exe");
    const SignatureVerdict verdict = verifier->verify(other, Publisher);
    EXPECT_FALSE(verdict.accepted());
    EXPECT_FALSE(verdict.hold);
    if (underWine()) {
        // Wine trusts the self-signed root, so the pinned name decides.
        EXPECT_EQ(verdict.status, Status::PublisherMismatch) << verdict.detail;
        EXPECT_EQ(verdict.signer, OtherPublisher);
    } else {
        EXPECT_EQ(verdict.status, Status::Untrusted) << verdict.detail;
    }
}

TEST_F(CodeSignatureTest, TheSignatureOfThePinnedPublisherIsAccepted)
{
    REQUIRE_SAMPLE(own, "signed_publisher.exe");
    if (!underWine())
        GTEST_SKIP() << "the sample's self-signed certificate has no root this machine trusts; "
                        "accepting a trusted signer needs a certificate from a real authority";
    for (const char *publisher : {Publisher, ""}) {
        const SignatureVerdict verdict = verifier->verify(own, publisher);
        EXPECT_EQ(verdict.status, Status::Trusted) << verdict.detail << " publisher '" << publisher << "'";
        EXPECT_TRUE(verdict.accepted());
        EXPECT_EQ(verdict.signer, Publisher);
        EXPECT_TRUE(verdict.hold);
    }
    // The name must match whole, not in part or in another case.
    for (const std::string &almost : {std::string(Publisher) + " ", std::string("ООО Дорлемикс"), std::string("ооо дорлемикс тест")})
        EXPECT_EQ(verifier->verify(own, almost).status, Status::PublisherMismatch) << almost;
}

TEST_F(CodeSignatureTest, ASelfSignedSignatureIsRefusedForItsUntrustedRoot)
{
    REQUIRE_SAMPLE(own, "signed_publisher.exe");
    if (underWine())
        GTEST_SKIP() << "Wine does not check the root of a code signature (it accepts a self-signed one); "
                        "the untrusted-root refusal can only be shown on real Windows";
    const SignatureVerdict verdict = verifier->verify(own, "");
    EXPECT_EQ(verdict.status, Status::Untrusted);
    EXPECT_EQ(verdict.detail, "0x800B0109"); // CERT_E_UNTRUSTEDROOT
}

TEST_F(CodeSignatureTest, AFileChangedAfterSigningIsRefused)
{
    REQUIRE_SAMPLE(tampered, "signed_tampered.exe");
    const SignatureVerdict verdict = verifier->verify(tampered, Publisher);
    EXPECT_EQ(verdict.status, Status::Untrusted) << verdict.detail;
    EXPECT_FALSE(verdict.hold);
}

TEST_F(CodeSignatureTest, TheCheckedFileCannotBeChangedUntilItHasBeenStarted)
{
    REQUIRE_SAMPLE(own, "signed_publisher.exe");
    if (!underWine())
        GTEST_SKIP() << "needs a trusted signature (see TheSignatureOfThePinnedPublisherIsAccepted)";
    const fs::path folder = fs::temp_directory_path() / ("dlx-signature-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    const fs::path copy = folder / "установщик.exe";
    fs::copy_file(own, copy, fs::copy_options::overwrite_existing);

    SignatureVerdict verdict = verifier->verify(copy, Publisher);
    ASSERT_TRUE(verdict.accepted()) << verdict.detail;
    ASSERT_TRUE(verdict.hold);

    HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(copy.c_str()));
    EXPECT_FALSE(MoveFileW(copy.c_str(), (folder / "swapped.exe").c_str()));

    // Starting it is not hindered by the hold.
    EXPECT_GT(openWithDefaultApplication(copy), 32);

    verdict.hold.reset();
    // The started sample may still be running for a moment.
    bool deleted = false;
    for (int i = 0; i < 100 && !deleted; ++i) {
        deleted = DeleteFileW(copy.c_str()) != 0;
        if (!deleted)
            Sleep(50);
    }
    EXPECT_TRUE(deleted) << "error " << GetLastError();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(OpenWithDefaultApplication, AMissingFileGivesTheSystemsFailureCode)
{
    const int code = openWithDefaultApplication(fs::temp_directory_path() / "dlx-no-such-installer.exe");
    EXPECT_LE(code, 32);
    EXPECT_EQ(code, 2); // SE_ERR_FNF
}

#endif

} // namespace
} // namespace dorlemix::test

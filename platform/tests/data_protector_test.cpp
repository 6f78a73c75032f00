// The per-user data protection behind the token store, tested the same way
// on every platform it is built for: natively the key-file protector, in the
// Windows build the system's protection (run under Wine).

#include "data/local/data_protector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>
#else
#include "data/local/sodium_data_protector.h"
#endif

namespace dorlemix::test {
namespace {

namespace fs = std::filesystem;

class DataProtectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        std::random_device seed;
        root = fs::temp_directory_path() / ("dlx-protect-" + std::to_string(seed()) + "-" + std::to_string(counter++));
        fs::create_directories(root);
        protector = makePlatformDataProtector(root / "user");
    }

    void TearDown() override
    {
        protector.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Bytes sealed with a key this user does not hold.
    std::string sealedForAnotherUser(std::string_view plain)
    {
#ifdef _WIN32
        // Wine hosts a single user; a blob sealed under another key scope
        // (other secondary entropy) is just as unreadable for this user as
        // one sealed by another account.
        DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.data()))};
        std::string scope = "another user";
        DATA_BLOB entropy{static_cast<DWORD>(scope.size()), reinterpret_cast<BYTE *>(scope.data())};
        DATA_BLOB out{0, nullptr};
        if (!CryptProtectData(&in, L"other", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            throw std::runtime_error("CryptProtectData failed: " + std::to_string(GetLastError()));
        std::string sealed(reinterpret_cast<const char *>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        return sealed;
#else
        SodiumDataProtector other(root / "other-user");
        return other.protect(plain);
#endif
    }

    fs::path root;
    std::unique_ptr<DataProtector> protector;
};

TEST_F(DataProtectorTest, ProtectThenUnprotectGivesTheSameBytes)
{
    const std::string cases[] = {
        "",
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjQyfQ.c2lnbmF0dXJl",
        "пароль сотрудника №1",
        std::string("nul\0inside\xff\x80", 13),
        std::string(70000, 'x'),
    };
    for (const std::string &plain : cases) {
        SCOPED_TRACE("plain of " + std::to_string(plain.size()) + " bytes");
        const std::string sealed = protector->protect(plain);
        EXPECT_FALSE(sealed.empty());
        if (plain.size() >= 8) {
            EXPECT_EQ(sealed.find(plain), std::string::npos) << "the plain bytes show through";
        }
        EXPECT_EQ(protector->unprotect(sealed), plain);
    }
}

TEST_F(DataProtectorTest, AnotherProtectorOfTheSameUserReadsTheSealedValue)
{
    const std::string sealed = protector->protect("refresh-token");
    auto again = makePlatformDataProtector(root / "user");
    EXPECT_EQ(again->unprotect(sealed), "refresh-token");
}

TEST_F(DataProtectorTest, SealingTheSameValueTwiceGivesDifferentBytes)
{
    EXPECT_NE(protector->protect("same token"), protector->protect("same token"));
}

TEST_F(DataProtectorTest, AValueSealedForAnotherUserReadsAsAbsent)
{
    // Make sure this user's key exists, so the refusal is about the key.
    ASSERT_EQ(protector->unprotect(protector->protect("mine")), "mine");
    EXPECT_EQ(protector->unprotect(sealedForAnotherUser("their access token")), std::nullopt);
}

TEST_F(DataProtectorTest, DamagedOrForeignBytesReadAsAbsent)
{
    const std::string sealed = protector->protect("access-token-value");
    ASSERT_GT(sealed.size(), 16u);
    std::string lastFlipped = sealed;
    lastFlipped.back() = static_cast<char>(lastFlipped.back() ^ 0x01);

    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"plain text", "access-token-value"},
        {"cut short", sealed.substr(0, sealed.size() - 1)},
        {"only the head", sealed.substr(0, 8)},
        {"its seal damaged", lastFlipped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(protector->unprotect(c.bytes), std::nullopt);
    }
    EXPECT_EQ(protector->unprotect(sealed), "access-token-value");
}

TEST_F(DataProtectorTest, NoSingleDamagedByteYieldsAnotherSecret)
{
    // Some bytes of the system's format are not covered by its seal (key
    // identifiers, the description); damage there may still give back the
    // right secret, but never a different one.
    const std::string sealed = protector->protect("0123456789abcdef");
    for (std::size_t at = 0; at < sealed.size(); ++at) {
        std::string damaged = sealed;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        const auto plain = protector->unprotect(damaged);
        if (plain) {
            EXPECT_EQ(*plain, "0123456789abcdef") << "byte " << at << " of " << sealed.size();
        }
    }
}

} // namespace
} // namespace dorlemix::test

// The engine on Windows through the system's own calls: the lock held
// against a second handle (a second process: process_test.cpp), the system's
// error texts, the lock file's identity, a home under a folder with a
// Cyrillic name, the compaction's rename and the truncations of recovery and
// of a failed write. File facts are checked with the wide-character Win32
// API, not through the engine's own layer.

#ifdef _WIN32

#include "io/file.h"
#include "orlet/orlet.h"
#include "temp_folder.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orlet::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> sizeOnDisk(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool existsOnDisk(const std::wstring &path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void appendBytes(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD put = 0;
    EXPECT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    ::CloseHandle(h);
}

class WindowsEngineTest : public TempFolderTest {
protected:
    std::unique_ptr<OrletImpl> engineAt(const fs::path &home)
    {
        auto engine = std::make_unique<OrletImpl>();
        engine->init(home);
        return engine;
    }

    std::wstring wide(const std::string &name) const { return (folder() / name).wstring(); }
};

TEST_F(WindowsEngineTest, ASecondHandleCannotOpenAHeldBoxAndGetsTheSystemsLockError)
{
    auto first = engineAt(folder());
    first->openBox("meta")->put("k", Value("v"));

    auto second = engineAt(folder());
    try {
        second->openBox("meta");
        FAIL() << "a held box opened twice";
    } catch (const FileSystemError &e) {
        EXPECT_EQ(e.code(), std::error_code(ERROR_LOCK_VIOLATION, std::system_category())) << e.what();
    }
    EXPECT_FALSE(second->isBoxOpen("meta"));

    first.reset(); // closing releases the lock and deletes the lock file
    EXPECT_FALSE(existsOnDisk(wide("meta.lock")));
    auto box = second->openBox("meta");
    EXPECT_EQ(box->get("k"), Value("v"));
}

// The system's text in the user's language (Russian on the client's
// machines), where the C++ library would give it in the ANSI code page.
TEST_F(WindowsEngineTest, AFileSystemErrorReadsAsUtf8WithTheSystemsText)
{
    const fs::path home = folder() / fs::path(u8"Документы");
    auto first = engineAt(home);
    first->openBox("meta");
    auto second = engineAt(home);
    std::string message;
    try {
        second->openBox("meta");
    } catch (const FileSystemError &e) {
        message = e.what();
    }
    wchar_t text[512] = {};
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          ERROR_LOCK_VIOLATION, 0, text, 512, nullptr);
    ASSERT_GT(length, 0u);
    std::wstring expected = L"Cannot lock " + (home / "meta.lock").wstring() + L": " + std::wstring(text, length);
    while (!expected.empty() &&
           (expected.back() == L'\n' || expected.back() == L'\r' || expected.back() == L'.' || expected.back() == L' '))
        expected.pop_back();
    std::string utf8(static_cast<std::size_t>(expected.size()) * 4, '\0');
    utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, expected.data(), static_cast<int>(expected.size()),
                                                               utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
    EXPECT_EQ(message, utf8);
}

TEST_F(WindowsEngineTest, ALockFileMovedAwayWhileHeldNoLongerCountsAsAtItsPath)
{
    io::File held = io::File::open(file("x.lock"), io::File::Mode::ReadWrite);
    held.lockExclusive();
    EXPECT_TRUE(held.isStillAtPath());
    ASSERT_TRUE(::MoveFileExW(wide("x.lock").c_str(), wide("moved.lock").c_str(), 0)) << ::GetLastError();
    EXPECT_FALSE(held.isStillAtPath()) << "nothing under the name";
    io::File::open(file("x.lock"), io::File::Mode::ReadWrite).close();
    EXPECT_FALSE(held.isStillAtPath()) << "another file under the name";
}

TEST_F(WindowsEngineTest, ALockFileDeletedWhileHeldNoLongerCountsAsAtItsPath)
{
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine keeps the name of a deleted open file usable and reports no pending deletion";
    io::File held = io::File::open(file("x.lock"), io::File::Mode::ReadWrite);
    held.lockExclusive();
    ASSERT_TRUE(::DeleteFileW(wide("x.lock").c_str())) << ::GetLastError();
    // Whether the name is gone at once (POSIX semantics) or pending until
    // the last handle closes, a lock on this file no longer guards the box.
    EXPECT_FALSE(held.isStillAtPath());
}

TEST_F(WindowsEngineTest, BoxesLiveUnderAFolderWithACyrillicName)
{
    const fs::path home = folder() / fs::path(u8"Мои документы") / fs::path(u8"Дорлемикс");
    const std::wstring wideHome = folder().wstring() + L"\\Мои документы\\Дорлемикс";
    {
        auto engine = engineAt(home);
        auto box = engine->openBox("Meta");
        box->putAll({{"company", Value("ООО «Ромашка»")}, {std::int64_t{7}, Value(std::int64_t{42})}});
        EXPECT_TRUE(existsOnDisk(wideHome + L"\\meta.lock"));
    }
    EXPECT_GT(sizeOnDisk(wideHome + L"\\meta.orlet").value_or(0), 0u);
    EXPECT_FALSE(existsOnDisk(wideHome + L"\\meta.lock"));

    // A home given with a trailing separator names the same folder.
    auto engine = engineAt(fs::path(wideHome + L"\\"));
    auto box = engine->openBox("meta");
    EXPECT_EQ(box->get("company"), Value("ООО «Ромашка»"));
    EXPECT_EQ(box->get(std::int64_t{7}), Value(std::int64_t{42}));
}

TEST_F(WindowsEngineTest, CompactionReplacesTheBoxFileAndWritingGoesOn)
{
    auto engine = engineAt(folder());
    auto box = engine->openBox("records");
    std::vector<std::pair<Key, Value>> entries;
    for (int i = 0; i < 200; ++i)
        entries.emplace_back(std::int64_t{i}, Value(std::string(100, 'a')));
    box->putAll(entries);
    const auto before = sizeOnDisk(wide("records.orlet")).value_or(0);

    // 80 dead entries against 120 live ones: the last delete compacts.
    for (int i = 0; i < 80; ++i)
        box->remove(std::int64_t{i});
    const auto after = sizeOnDisk(wide("records.orlet")).value_or(0);
    EXPECT_LT(after, before);
    EXPECT_FALSE(existsOnDisk(wide("records.orletc")));

    // The backend writes through a handle on the new file.
    box->put("after", Value("compaction"));
    EXPECT_GT(sizeOnDisk(wide("records.orlet")).value_or(0), after);
    engine.reset();

    auto again = engineAt(folder());
    auto reopened = again->openBox("records");
    EXPECT_EQ(reopened->keys().size(), 121u);
    EXPECT_EQ(reopened->get(std::int64_t{80}), Value(std::string(100, 'a')));
    EXPECT_EQ(reopened->get("after"), Value("compaction"));
}

TEST_F(WindowsEngineTest, AnInterruptedCompactionIsFinishedAtTheNextOpening)
{
    {
        auto engine = engineAt(folder());
        engine->openBox("meta")->put("k", Value("kept"));
    }
    // Only the compaction file is there, as after a crash between deleting
    // and renaming.
    ASSERT_TRUE(::MoveFileExW(wide("meta.orlet").c_str(), wide("meta.orletc").c_str(), 0)) << ::GetLastError();
    auto engine = engineAt(folder());
    EXPECT_EQ(engine->openBox("meta")->get("k"), Value("kept"));
    EXPECT_TRUE(existsOnDisk(wide("meta.orlet")));
    EXPECT_FALSE(existsOnDisk(wide("meta.orletc")));
}

TEST_F(WindowsEngineTest, ADamagedTailIsCutOffAtOpening)
{
    std::uint64_t good = 0;
    {
        auto engine = engineAt(folder());
        engine->openBox("meta")->put("k", Value("v"));
        good = sizeOnDisk(wide("meta.orlet")).value_or(0);
    }
    appendBytes(wide("meta.orlet"), "\x01\x02\x03");
    ASSERT_EQ(sizeOnDisk(wide("meta.orlet")), good + 3);

    auto engine = engineAt(folder());
    auto box = engine->openBox("meta");
    EXPECT_EQ(sizeOnDisk(wide("meta.orlet")), good);
    box->put("next", Value("appended where the good frames end"));
    engine.reset();
    auto again = engineAt(folder());
    auto reopened = again->openBox("meta");
    EXPECT_EQ(reopened->get("k"), Value("v"));
    EXPECT_EQ(reopened->get("next"), Value("appended where the good frames end"));
}

TEST_F(WindowsEngineTest, AFailedWriteLeavesNoPartOfItsBatchInTheFile)
{
    auto engine = engineAt(folder());
    auto box = engine->openBox("meta");
    box->put("k", Value("old"));
    const auto before = sizeOnDisk(wide("meta.orlet")).value_or(0);
    {
        io::ScopedFaultHook hook([](io::Op op, const fs::path &) {
            return op == io::Op::Write ? io::Fault::Partial : io::Fault::None;
        });
        EXPECT_THROW(box->put("k", Value("new")), FileSystemError);
    }
    EXPECT_EQ(sizeOnDisk(wide("meta.orlet")), before);
    EXPECT_EQ(box->get("k"), Value("old"));

    box->put("other", Value("x"));
    engine.reset();
    auto again = engineAt(folder());
    auto reopened = again->openBox("meta");
    EXPECT_EQ(reopened->get("k"), Value("old"));
    EXPECT_EQ(reopened->get("other"), Value("x"));
}

} // namespace
} // namespace orlet::test

#endif // _WIN32

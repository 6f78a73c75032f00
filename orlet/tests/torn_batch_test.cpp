// A process that dies in the middle of a batch's write: the batch must be
// gone whole at the next opening, however many of its frames reached the
// file intact.

#include "engine_fixture.h"
#include "io/file.h"

#include <cstdlib>
#include <fstream>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orlet::test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr int keysPerBatch = 8;

std::string key(int j)
{
    return "k" + std::to_string(j);
}

std::string value(int batch, int j)
{
    return std::to_string(batch) + ":" + std::string(static_cast<std::size_t>(700 + 300 * j), static_cast<char>('a' + j));
}

// The batch a key's value belongs to ("<none>" when it holds no value of
// this test), checked whole.
std::string batchIn(const Box &box, int j)
{
    const Value v = box.get(Key{key(j)});
    if (!v.is<std::string>())
        return "<none>";
    const std::string &text = v.as<std::string>();
    const std::string batch = text.substr(0, text.find(':'));
    return text == value(std::stoi(batch), j) ? batch : "<damaged>";
}

void putBatch(Box &box, int batch)
{
    std::vector<std::pair<Key, Value>> entries;
    for (int j = 0; j < keysPerBatch; ++j)
        entries.emplace_back(Key{key(j)}, value(batch, j));
    box.putAll(std::move(entries));
}

// What the dying process does: batch 0 lands, then batch 1's write puts the
// first half of its bytes in place (several whole frames and a torn one)
// and the process ends before it can take them back.
[[noreturn]] void writeThenDieInTheMiddleOfABatch(const std::filesystem::path &home)
{
    try {
        OrletImpl engine;
        engine.init(home);
        auto box = engine.openBox("torn");
        putBatch(*box, 0);
        const std::filesystem::path boxPath = home / "torn.orlet";
        io::setFaultHook([boxPath](io::Op op, const std::filesystem::path &path) {
            if (path != boxPath)
                return io::Fault::None;
            if (op == io::Op::Write)
                return io::Fault::Partial;
            // The failed write is about to be cut back: die first, as a
            // killed process would have.
            if (op == io::Op::Truncate)
                std::_Exit(0);
            return io::Fault::None;
        });
        putBatch(*box, 1);
    } catch (...) {
    }
    std::_Exit(3);
}

#ifdef _WIN32

const wchar_t *childHomeVariable = L"ORLET_TORN_CHILD_HOME";

int dieInAnotherProcess(const std::filesystem::path &home)
{
    std::wstring exe(32768, L'\0');
    exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    std::wstring command = L"\"" + exe +
                           L"\" --gtest_also_run_disabled_tests --gtest_filter=TornBatchChild.DISABLED_DiesInTheMiddle";
    ::SetEnvironmentVariableW(childHomeVariable, home.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(childHomeVariable, nullptr);
    if (!started)
        return -1;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Runs only as the child process of the test below.
TEST(TornBatchChild, DISABLED_DiesInTheMiddle)
{
    const wchar_t *home = ::_wgetenv(childHomeVariable);
    if (home == nullptr)
        GTEST_SKIP() << "run by ABatchCutByTheEndOfItsProcessIsGoneWhole only";
    writeThenDieInTheMiddleOfABatch(home);
}

#else

int dieInAnotherProcess(const std::filesystem::path &home)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        writeThenDieInTheMiddleOfABatch(home);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

class TornBatchTest : public EngineTest {};

TEST_F(TornBatchTest, ABatchCutByTheEndOfItsProcessIsGoneWhole)
{
    engine.reset();
    ASSERT_EQ(dieInAnotherProcess(folder()), 0) << "the child did not die where it should";
    // Several whole frames of batch 1 stand on disk behind batch 0.
    const std::uintmax_t torn = boxFileSize("torn");
    ASSERT_GT(torn, encode([] {
                  std::vector<Frame> frames;
                  for (int j = 0; j < keysPerBatch; ++j)
                      frames.push_back(Frame::makeValue(k(key(j).c_str()), value(0, j)));
                  return frames;
              }()).size());

    reopen();
    CaptureStdout();
    auto box = open("torn");
    EXPECT_EQ(GetCapturedStdout(), "Recovering corrupted box.\n");
    ASSERT_EQ(box->keys().size(), static_cast<std::size_t>(keysPerBatch));
    for (int j = 0; j < keysPerBatch; ++j)
        EXPECT_EQ(batchIn(*box, j), "0") << key(j);
    EXPECT_EQ(std::filesystem::file_size(file("torn.lock")), 0u) << "the opening empties the lock file";

    // The box goes on where batch 0 ended.
    putBatch(*box, 2);
    box.reset();
    reopen();
    CaptureStdout();
    box = open("torn");
    EXPECT_EQ(GetCapturedStdout(), "");
    for (int j = 0; j < keysPerBatch; ++j)
        EXPECT_EQ(batchIn(*box, j), "2") << key(j);
}

TEST_F(TornBatchTest, AnOldLockFileIsEmptiedAndItsBytesMeanNothing)
{
    auto box = open("box");
    box->putAll({{k("a"), 1}, {k("b"), 2}});
    box.reset();
    reopen();
    const std::uintmax_t size = boxFileSize("box");
    // Left by something else: the lock file is ours only while we hold it.
    for (const std::vector<std::uint8_t> &bytes :
         {std::vector<std::uint8_t>(20, 0), std::vector<std::uint8_t>(20, 0xff), std::vector<std::uint8_t>{1, 2, 3},
          std::vector<std::uint8_t>(4096, 7)}) {
        writeBytes(file("box.lock"), bytes);
        CaptureStdout();
        box = open("box");
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(std::filesystem::file_size(file("box.lock")), 0u);
        EXPECT_EQ(box->keys(), (std::vector<Key>{k("a"), k("b")}));
        EXPECT_EQ(boxFileSize("box"), size);
        box.reset();
        reopen();
    }
}

} // namespace
} // namespace orlet::test

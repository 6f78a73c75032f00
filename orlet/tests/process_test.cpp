#include "engine_fixture.h"

#include <chrono>
#include <map>
#include <random>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cstdlib>
#include <fstream>
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orlet::test {
namespace {

using namespace std::chrono_literals;

class LockTest : public EngineTest {};

// A compaction file beside a held box stands for the holder's running
// compaction: a refused opener must not delete it, nor the holder's lock file.
TEST_F(LockTest, ASecondOpenerInThisProcessFailsAndTouchesNothing)
{
    auto box = open("box");
    box->put(k("a"), 1);
    writeBytes(file("box.orletc"), {1, 2, 3});

    OrletImpl second;
    second.init(folder());
    EXPECT_THROW(second.openBox("box"), FileSystemError);
    EXPECT_FALSE(second.isBoxOpen("box"));
    EXPECT_TRUE(std::filesystem::exists(file("box.lock")));
    EXPECT_TRUE(std::filesystem::exists(file("box.orletc")));

    // A third opener still finds the lock held.
    OrletImpl third;
    third.init(folder());
    EXPECT_THROW(third.openBox("box"), FileSystemError);

    box->put(k("b"), 2);
    box.reset();
    engine.reset();
    auto reopened = third.openBox("box");
    EXPECT_EQ(reopened->keys(), (std::vector<Key>{k("a"), k("b")}));
    EXPECT_FALSE(std::filesystem::exists(file("box.orletc")));
}

// What the other process does: open the box and expect the lock to refuse
// it. Answers the process exit code: 0 when refused at the lock.
int tryToOpenHeldBox(const std::filesystem::path &home)
{
    OrletImpl other;
    other.init(home);
    try {
        other.openBox("box");
    } catch (const FileSystemError &) {
        return 0;
    }
    return 1;
}

#ifdef _WIN32

const wchar_t *childHomeVariable = L"ORLET_LOCK_CHILD_HOME";

// Runs this test program again, for the one child test below only.
int openHeldBoxInAnotherProcess(const std::filesystem::path &home)
{
    std::wstring exe(32768, L'\0');
    exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    std::wstring command =
        L"\"" + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=LockChild.DISABLED_OpensTheHeldBox";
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
    // The child test leaves a mark, so a filter that ran nothing cannot pass.
    if (!std::filesystem::exists(home / "child-ran"))
        return -2;
    std::filesystem::remove(home / "child-ran");
    return static_cast<int>(code);
}

// Runs only as the child process of the test below.
TEST(LockChild, DISABLED_OpensTheHeldBox)
{
    const wchar_t *home = ::_wgetenv(childHomeVariable);
    if (home == nullptr)
        GTEST_SKIP() << "run by ASecondProcessCannotOpenAHeldBox only";
    std::ofstream(std::filesystem::path(home) / "child-ran") << "1";
    EXPECT_EQ(tryToOpenHeldBox(home), 0);
}

#else

int openHeldBoxInAnotherProcess(const std::filesystem::path &home)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = tryToOpenHeldBox(home);
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

TEST_F(LockTest, ASecondProcessCannotOpenAHeldBox)
{
    auto box = open("box");
    box->put(k("a"), 1);
    writeBytes(file("box.orletc"), {1, 2, 3});
    EXPECT_EQ(openHeldBoxInAnotherProcess(folder()), 0) << "the second process should fail at the lock";
    EXPECT_TRUE(std::filesystem::exists(file("box.lock")));
    EXPECT_TRUE(std::filesystem::exists(file("box.orletc")));
    box->put(k("b"), 2);
    // The holder's lock is unharmed.
    EXPECT_EQ(openHeldBoxInAnotherProcess(folder()), 0);
    box.reset();
    reopen();
    EXPECT_EQ(open("box")->keys(), (std::vector<Key>{k("a"), k("b")}));
}

#ifndef _WIN32

// Every batch rewrites the same keys, each value carrying the batch number.
// One batch spans several pages: a kill in the middle of its write can leave
// whole frames of its beginning on disk, and a box that kept them would mix
// two batches.
constexpr int keysPerBatch = 8;

std::string batchKey(int j)
{
    return "k" + std::to_string(j);
}

std::string batchValue(std::int64_t batch, int j)
{
    const auto padding = static_cast<std::size_t>(1024 + (batch * 7919 + j * 104729) % 3072);
    return std::to_string(batch) + ":" + std::string(padding, static_cast<char>('a' + j));
}

// Writes numbered batches for ever, telling the parent about each one that
// returned.
[[noreturn]] void runWriter(const std::filesystem::path &home, std::int64_t first, int ackFd)
{
    int code = 0;
    try {
        OrletImpl engine;
        engine.init(home);
        auto box = engine.openBox("kill");
        for (std::int64_t batch = first;; ++batch) {
            std::vector<std::pair<Key, Value>> entries;
            for (int j = 0; j < keysPerBatch; ++j)
                entries.emplace_back(Key{batchKey(j)}, batchValue(batch, j));
            box->putAll(std::move(entries));
            if (::write(ackFd, &batch, sizeof batch) != sizeof batch)
                ::_exit(4);
        }
    } catch (...) {
        code = 3;
    }
    ::_exit(code);
}

std::vector<std::int64_t> readAcks(int fd)
{
    std::vector<std::int64_t> acks;
    std::int64_t value = 0;
    std::size_t have = 0;
    char *bytes = reinterpret_cast<char *>(&value);
    for (;;) {
        const ssize_t got = ::read(fd, bytes + have, sizeof value - have);
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
        if (have == sizeof value) {
            acks.push_back(value);
            have = 0;
        }
    }
    return acks;
}

#endif

TEST_F(LockTest, AWriterKilledAtRandomLosesNoAcknowledgedBatchAndLeavesNoneInPart)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs fork() and SIGKILL";
#else
    engine.reset();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(2000, 40000);
    std::int64_t next = 0;
    std::int64_t maxAcked = -1;
    std::size_t totalAcks = 0;
    int rounds = 0;
    const auto deadline = std::chrono::steady_clock::now() + 2500ms;
    while (rounds < 30 && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            runWriter(folder(), next, fds[1]);
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
        const std::vector<std::int64_t> acks = readAcks(fds[0]);
        ::close(fds[0]);
        totalAcks += acks.size();
        if (!acks.empty())
            maxAcked = std::max(maxAcked, acks.back());

        OrletImpl check;
        check.init(folder());
        auto box = check.openBox("kill");
        // Every key holds the same batch, whole; none may lag behind.
        std::int64_t highest = -1;
        const std::vector<Key> keys = box->keys();
        if (!keys.empty()) {
            ASSERT_EQ(keys.size(), static_cast<std::size_t>(keysPerBatch)) << "round " << rounds;
            for (int j = 0; j < keysPerBatch; ++j) {
                const Value value = box->get(Key{batchKey(j)});
                ASSERT_TRUE(value.is<std::string>()) << batchKey(j);
                const std::string &text = value.as<std::string>();
                const std::int64_t batch = std::stoll(text.substr(0, text.find(':')));
                if (j == 0)
                    highest = batch;
                ASSERT_EQ(batch, highest) << batchKey(j) << " holds another batch than k0 (round " << rounds << ")";
                ASSERT_EQ(text, batchValue(batch, j)) << batchKey(j);
            }
        }
        ASSERT_GE(highest, maxAcked) << "an acknowledged batch is missing (round " << rounds << ")";
        next = highest + 1;
    }
    EXPECT_GT(totalAcks, 0u);
    RecordProperty("rounds", rounds);
    RecordProperty("batches", static_cast<int>(next));
#endif
}

} // namespace
} // namespace orlet::test

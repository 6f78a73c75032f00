/*
 * Makes chosen file calls fail while a box is in use and checks that memory and disk still agree
 * afterwards. A scoped hook sees each operation with its path and answers with a fault or None;
 * when its block ends, calls work again, so the following writes show how the box recovers. The
 * first tests concern a failed append, which must be undone. The later ones concern compaction,
 * where the write that set it off must succeed even though the compaction fails. Nearly every
 * scenario ends by opening the box again from its file.
 */
#include "engine_fixture.h"
#include "io/file.h"

#include <algorithm>

namespace orlet::test {
namespace {

using io::Fault;
using io::Op;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

class FaultTest : public EngineTest {
protected:
    // Fails the chosen calls on the box file "box" only.
    io::FaultHook onBoxFile(std::map<Op, Fault> faults)
    {
        // The faults are captured by value because the hook runs after this function has returned.
        // The fixture is captured by pointer, so the hook must not outlive the test.
        return [this, faults](Op op, const std::filesystem::path &path) {
            auto it = faults.find(op);
            if (it == faults.end() || path != boxFile("box"))
                return Fault::None;
            return it->second;
        };
    }

    // Callers drop their own box handle first. An opening that has to repair the file prints to
    // stdout, so empty output proves that the file was whole as it stood, and a compaction file
    // left over from a failure must be gone by then.
    void expectReopensWith(const std::vector<Key> &keys)
    {
        reopen();
        CaptureStdout();
        auto box = open("box");
        EXPECT_EQ(GetCapturedStdout(), "") << "the file needed no repair";
        EXPECT_EQ(box->keys(), keys);
        EXPECT_FALSE(std::filesystem::exists(file("box.orletc")));
    }
};

TEST_F(FaultTest, AFailedWriteIsTakenBackInMemoryAndOnDisk)
{
    auto box = open("box");
    box->putAll({{k("a"), 1}, {k("b"), 2}});
    const auto before = boxFileSize("box");
    Value seenDuringWrite;
    {
        // Reads the box from inside the write call, the one moment at which the new value is
        // indexed but not yet stored.
        io::ScopedFaultHook hook([&](Op op, const std::filesystem::path &path) {
            if (op != Op::Write || path != boxFile("box"))
                return Fault::None;
            // The batch is in the index before its bytes go to the file.
            seenDuringWrite = box->get(k("a"));
            return Fault::Partial;
        });
        // The batch replaces "a" and adds "c", so undoing it needs both kinds of step: putting an
        // old frame back and taking a new key out.
        EXPECT_THROW(box->putAll({{k("a"), 10}, {k("c"), 3}}), FileSystemError);
    }
    EXPECT_EQ(seenDuringWrite, Value(10));
    EXPECT_EQ(box->get(k("a")), Value(1));
    EXPECT_TRUE(box->get(k("c")).isNone());
    EXPECT_EQ(box->keys(), (std::vector<Key>{k("a"), k("b")}));
    // The undone batch still counts its displaced frame as dead.
    EXPECT_EQ(box->keystore().deletedEntries(), 1u);
    // A transaction left pending here would be mistaken for part of a later write.
    EXPECT_EQ(box->keystore().pendingTransactions(), 0u);
    EXPECT_EQ(boxFileSize("box"), before);
    // The write offset has to return together with the file size; otherwise the next frame would
    // be recorded at a place where it does not lie.
    EXPECT_EQ(box->backend().writeOffset(), before);

    box->put(k("d"), 4);
    EXPECT_EQ(box->keystore().get(k("d"))->offset, static_cast<std::int64_t>(before));
    EXPECT_EQ(boxFileSize("box"), before + encode(Frame::makeValue(k("d"), 4)).size());
    box.reset();
    expectReopensWith({k("a"), k("b"), k("d")});
    EXPECT_EQ(open("box")->get(k("a")), Value(1));
}

TEST_F(FaultTest, ATailThatCouldNotBeCutIsCutBeforeTheNextWrite)
{
    auto box = open("box");
    box->put(k("a"), 1);
    const auto before = boxFileSize("box");
    {
        // The write leaves some of its bytes behind and the attempt to cut them off fails too, so
        // the file keeps a broken tail.
        io::ScopedFaultHook hook(onBoxFile({{Op::Write, Fault::Partial}, {Op::Truncate, Fault::Fail}}));
        EXPECT_THROW(box->putAll({{k("c"), std::string(100, 'c')}, {k("e"), 5}}), FileSystemError);
    }
    EXPECT_GT(boxFileSize("box"), before);
    // The hook is gone, so the overdue cut can succeed now. It has to come before the append: a
    // frame placed behind the broken tail would not be reached cleanly at the next opening. The
    // size check shows that only the new frame was added.
    box->put(k("d"), 4);
    EXPECT_EQ(boxFileSize("box"), before + encode(Frame::makeValue(k("d"), 4)).size());
    box.reset();
    expectReopensWith({k("a"), k("d")});
}

TEST_F(FaultTest, AValueTheEncoderRefusesChangesNothing)
{
    auto box = open("box");
    box->put(k("a"), 1);
    const auto before = boxFileSize("box");
    const std::string longKey(300, 'k');
    // The key of 300 bytes exceeds the limit of 255 and stands second, so the valid change to "a"
    // before it must not take effect either.
    EXPECT_THROW(box->putAll({{k("a"), 2}, {Key{longKey}, 1}}), OrletError);
    EXPECT_EQ(box->get(k("a")), Value(1));
    EXPECT_EQ(box->keys(), std::vector<Key>{k("a")});
    // Unlike a failed file write, which still counts its displaced frame as dead, a refusal leaves
    // this counter alone.
    EXPECT_EQ(box->keystore().deletedEntries(), 0u);
    EXPECT_EQ(boxFileSize("box"), before);
}

// 61 rewrites of one key: the 62nd write asks for a compaction.
void fillUpToACompaction(BoxImpl &box)
{
    box.put(k("keep"), "kept");
    for (int i = 0; i < 61; ++i)
        box.put(k("k"), i);
    // The first put of "k" replaces nothing, so 61 puts leave 60 dead entries, just short of the
    // rule. One more rewrite gives 61 against 2 live entries and passes it.
    ASSERT_EQ(box.keystore().deletedEntries(), 60u);
}

// One file operation to fail during compaction; the name also serves as the test's name, so it may
// hold only letters and digits.
struct CompactionFault {
    const char *name;
    Op op;

    friend void PrintTo(const CompactionFault &f, std::ostream *os) { *os << f.name; }
};

class CompactionFaultTest : public FaultTest, public ::testing::WithParamInterface<CompactionFault> {};

TEST_P(CompactionFaultTest, TheTriggeringWriteSucceedsAndTheBoxStaysWritable)
{
    auto box = open("box");
    fillUpToACompaction(*box);
    const auto before = boxFileSize("box");
    {
        const Op failing = GetParam().op;
        io::ScopedFaultHook hook([&](Op op, const std::filesystem::path &path) {
            // Matches the compaction file alone, so the append to the box file itself goes
            // through.
            return op == failing && path == file("box.orletc") ? Fault::Fail : Fault::None;
        });
        EXPECT_NO_THROW(box->put(k("k"), 61));
    }
    // Must stop the test when empty, since rethrowing a null exception pointer is undefined
    // behaviour.
    ASSERT_TRUE(box->compactionFailure());
    EXPECT_THROW(std::rethrow_exception(box->compactionFailure()), FileSystemError);
    EXPECT_TRUE(box->backend().compactionScheduled());
    EXPECT_EQ(box->get(k("k")), Value(61));
    // The old box file is in place, whole, and still written to.
    EXPECT_EQ(boxFileSize("box"), before + encode(Frame::makeValue(k("k"), 61)).size());
    box->put(k("after"), true);
    EXPECT_EQ(box->get(k("after")), Value(true));
    // When the rename fails, the finished compaction file is removed at once. For the other two
    // faults only its absence after the next opening is required, which expectReopensWith checks.
    if (GetParam().op == Op::Rename) {
        EXPECT_FALSE(std::filesystem::exists(file("box.orletc")));
    }
    box.reset();
    expectReopensWith({k("after"), k("k"), k("keep")});
    EXPECT_EQ(open("box")->get(k("k")), Value(61));
}

INSTANTIATE_TEST_SUITE_P(Calls, CompactionFaultTest,
                         ::testing::Values(CompactionFault{"Rename", Op::Rename},
                                           CompactionFault{"FlushOfTheCompactionFile", Op::Sync},
                                           CompactionFault{"WriteOfTheCompactionFile", Op::Write}),
                         [](const auto &info) { return std::string(info.param.name); });

// A compaction that fails leaves the box growing until it is opened again:
// that is said once on stderr, and the next opening compacts.
TEST_F(FaultTest, AFailedCompactionIsReportedOnceAndTriedAgainAtTheNextOpening)
{
    auto box = open("box");
    fillUpToACompaction(*box);
    CaptureStderr();
    {
        io::ScopedFaultHook hook([&](Op op, const std::filesystem::path &path) {
            return op == Op::Rename && path == file("box.orletc") ? Fault::Fail : Fault::None;
        });
        box->put(k("k"), 61);
        // Each of these 138 writes finds the box past the rule again, yet all of them together may
        // add nothing to the one line on stderr.
        for (int i = 62; i < 200; ++i)
            box->put(k("k"), i);
    }
    const std::string reported = GetCapturedStderr();
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_NE(reported.find("Could not compact box box: Cannot rename"), std::string::npos) << reported;
    ASSERT_TRUE(box->compactionFailure());
    EXPECT_GT(boxFileSize("box"), box->keystore().liveBytes());

    box.reset();
    reopen();
    CaptureStderr();
    // The dead entries are counted anew from the file on opening, so the rule is met at once and
    // the compaction, no longer hindered, runs before any write.
    box = open("box");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(box->compactionFailure());
    EXPECT_EQ(boxFileSize("box"), box->keystore().liveBytes());
    EXPECT_EQ(box->keys(), (std::vector<Key>{k("k"), k("keep")}));
    EXPECT_EQ(box->get(k("k")), Value(199));
}

TEST_F(FaultTest, AnOpeningWhoseCompactionFailsStillOpensTheBox)
{
    auto box = open("box");
    fillUpToACompaction(*box);
    box.reset();
    // Raise the dead entries past the rule without the engine compacting.
    {
        // The hook stays in place across the second reopening, so the compaction tried while
        // opening fails as well.
        io::ScopedFaultHook hook([&](Op op, const std::filesystem::path &path) {
            return op == Op::Rename && path == file("box.orletc") ? Fault::Fail : Fault::None;
        });
        reopen();
        box = open("box");
        // Takes in the report of the failed write and throws it away, so that the text examined
        // below can only come from the opening.
        CaptureStderr();
        // The 61st dead entry: it takes the file past the rule, and the failing rename keeps it
        // there for the next opening.
        box->put(k("k"), 61);
        GetCapturedStderr();
        box.reset();
        reopen();
        CaptureStderr();
        box = open("box");
        const std::string reported = GetCapturedStderr();
        EXPECT_NE(reported.find("Could not compact box box"), std::string::npos) << reported;
    }
    ASSERT_TRUE(box->compactionFailure());
    EXPECT_EQ(box->get(k("k")), Value(61));
    box->put(k("after"), 1);
    EXPECT_EQ(box->get(k("after")), Value(1));
}

TEST_F(FaultTest, TheCompactionFileReachesTheDeviceBeforeItReplacesTheBoxFile)
{
    auto box = open("box");
    fillUpToACompaction(*box);
    std::vector<std::pair<Op, std::filesystem::path>> calls;
    {
        io::ScopedFaultHook hook([&](Op op, const std::filesystem::path &path) {
            // Syncs and renames are recorded for every path, so an additional flush of the box
            // file would also break the comparison below. A rename is reported under its source
            // path.
            if (op == Op::Sync || op == Op::Rename)
                calls.emplace_back(op, path);
            return Fault::None;
        });
        box->put(k("k"), 61);
    }
    ASSERT_FALSE(box->compactionFailure());
    const std::vector<std::pair<Op, std::filesystem::path>> expected = {{Op::Sync, file("box.orletc")},
                                                                        {Op::Rename, file("box.orletc")}};
    // The order matters as much as the calls: renaming first could, after a power loss, leave a
    // box file whose content never reached the device.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(boxFileSize("box"), box->keystore().liveBytes());
}

TEST_F(FaultTest, ABoxFileThatCannotBeReopenedAfterTheRenameIsOpenedAtTheNextWrite)
{
    auto box = open("box");
    fillUpToACompaction(*box);
    {
        // Opening the box file may fail only after the rename, when the old file has already been
        // replaced. The flag is declared before the hook and so outlives it.
        bool renamed = false;
        io::ScopedFaultHook hook([&](Op op, const std::filesystem::path &path) {
            if (op == Op::Rename)
                renamed = true;
            return op == Op::Open && renamed && path == boxFile("box") ? Fault::Fail : Fault::None;
        });
        EXPECT_NO_THROW(box->put(k("k"), 61));
    }
    // The failure is recorded although the compacted file is already in place, because the box has
    // no open file to write to.
    ASSERT_TRUE(box->compactionFailure());
    // The compacted file is in place and the frames know their new offsets.
    EXPECT_EQ(boxFileSize("box"), box->keystore().liveBytes());
    // This write has to open the file first. The size check after it shows that the frame was
    // appended at the right place and that nothing in the file is dead.
    box->put(k("after"), 1);
    EXPECT_EQ(boxFileSize("box"), box->keystore().liveBytes());
    box.reset();
    expectReopensWith({k("after"), k("k"), k("keep")});
}

} // namespace
} // namespace orlet::test

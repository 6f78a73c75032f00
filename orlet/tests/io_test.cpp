/*
 * Tries the file layer on real files in a temporary folder: reads and writes at given offsets,
 * truncation, exclusive locks, renames that replace, and injected faults. Failures arrive as
 * FileSystemError. A fault hook acts on io calls for as long as its ScopedFaultHook lives, so each
 * one sits in its own block.
 */
#include "io/file.h"
#include "temp_folder.h"

#include <cstring>

namespace orlet::test {
namespace {

using io::Fault;
using io::File;
using io::Op;

class IoTest : public TempFolderTest {};

TEST_F(IoTest, WritesAndReadsAtOffsetsWithoutAppendMode)
{
    File f = File::open(file("a.bin"), File::Mode::ReadWrite);
    f.writeAt(0, "hello", 5);
    // Bytes 2 and 3 must be overwritten. In append mode Linux would put them at the end whatever
    // the offset, making 7 bytes.
    f.writeAt(2, "LL", 2);
    EXPECT_EQ(f.size(), 5u);
    char buf[8] = {};
    // Asking for 8 bytes of a 5-byte file returns 5: reaching the end is not an error.
    EXPECT_EQ(f.readAt(0, buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "heLLo");
    f.truncate(3);
    const io::FileBytes bytes = io::readAll(f);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.span().begin(), bytes.span().end()),
              (std::vector<std::uint8_t>{'h', 'e', 'L'}));
    // A reopening in read-write mode keeps the content.
    f.close();
    File again = File::open(file("a.bin"), File::Mode::ReadWrite);
    EXPECT_EQ(again.size(), 3u);
    File emptied = File::open(file("a.bin"), File::Mode::Truncate);
    EXPECT_EQ(emptied.size(), 0u);
}

TEST_F(IoTest, OpeningAMissingFileForReadingFailsWithThePath)
{
    try {
        File::open(file("missing"), File::Mode::Read);
        FAIL() << "expected a failure";
    } catch (const FileSystemError &e) {
        EXPECT_EQ(e.path(), file("missing"));
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
}

TEST_F(IoTest, ASecondHandleCannotTakeTheLockUntilTheFirstCloses)
{
    File first = File::open(file("x.lock"), File::Mode::ReadWrite);
    first.lockExclusive();
    EXPECT_TRUE(first.isLocked());
    EXPECT_TRUE(first.isStillAtPath());
    File second = File::open(file("x.lock"), File::Mode::ReadWrite);
    // This has to throw and not wait: the first handle is closed further down on this same thread,
    // so waiting would never end.
    EXPECT_THROW(second.lockExclusive(), FileSystemError);
    EXPECT_FALSE(second.isLocked());
    first.close();
    EXPECT_NO_THROW(second.lockExclusive());
}

TEST_F(IoTest, RenameReplacesTheTarget)
{
    writeBytes(file("from"), {1, 2});
    writeBytes(file("to"), {9, 9, 9});
    io::renameReplace(file("from"), file("to"));
    EXPECT_FALSE(io::exists(file("from")));
    EXPECT_EQ(readBytes(file("to")), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_NO_THROW(io::removeFile(file("absent")));
}

TEST_F(IoTest, FaultHookFailsOrShortensTheChosenCall)
{
    File f = File::open(file("f.bin"), File::Mode::ReadWrite);
    {
        io::ScopedFaultHook hook([](Op op, const std::filesystem::path &) {
            return op == Op::Write ? Fault::Partial : Fault::None;
        });
        // A partial fault writes half of the bytes, 3 of 6, and then throws, so a failed write can
        // leave data behind.
        EXPECT_THROW(f.writeAt(0, "abcdef", 6), FileSystemError);
        EXPECT_EQ(f.size(), 3u); // half landed
    }
    {
        io::ScopedFaultHook hook([](Op op, const std::filesystem::path &) {
            return op == Op::Rename ? Fault::Fail : Fault::None;
        });
        EXPECT_THROW(io::renameReplace(file("f.bin"), file("g.bin")), FileSystemError);
    }
    EXPECT_TRUE(io::exists(file("f.bin")));
    // With both hooks gone the same write succeeds and covers the half left earlier.
    f.writeAt(0, "abcdef", 6);
    EXPECT_EQ(f.size(), 6u);
}

} // namespace
} // namespace orlet::test

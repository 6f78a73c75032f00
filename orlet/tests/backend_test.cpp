/*
 * Tests how boxes are kept in files: opening, recovery after damage, leftovers of a compaction,
 * compaction itself and loading in pieces. Most tests write a file byte by byte, open it through
 * the engine or the backend, and compare keys, offsets and the resulting file bytes with known
 * ones. Standard output is captured around an opening because that is where recovery and restoring
 * announce themselves, and silence is checked as strictly as the messages.
 */
#include "backend/file/storage_backend_file.h"
#include "binary/crc32.h"
#include "engine_fixture.h"

#include <functional>

namespace orlet::test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Compared with the whole captured output, so the line break counts and a second message would
// fail the test.
constexpr const char *recovering = "Recovering corrupted box.\n";
constexpr const char *restoring = "Restoring compacted file.\n";

// Four frames: "a" -> 1 at 0 (20 bytes), "k" -> "ok" at 20 (18 bytes),
// "b" -> 2 at 38 (20 bytes), "c" -> 3 at 58 (20 bytes); 78 bytes in all.
std::vector<std::uint8_t> fixture()
{
    // The tests below use the offsets 38 and 58 and the size 78 as plain numbers, so another key
    // or value here would shift them.
    return encode({Frame::makeValue(k("a"), 1), Frame::makeValue(k("k"), "ok"),
                               Frame::makeValue(k("b"), 2), Frame::makeValue(k("c"), 3)});
}

// Writes the low byte first, so 21 becomes 15 00 00 00 in hex. The four bytes must already exist.
void setUint32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One way to damage the fixture and what opening must make of it: the size the file is cut to and
// the keys that survive. The keys stand in the order the box lists them, which is key order and
// not file order.
struct RecoveryCase {
    const char *name;
    std::function<void(std::vector<std::uint8_t> &)> damage;
    std::uint64_t cutAt;
    std::vector<Key> keys;

    // GoogleTest finds this through argument lookup and prints the case name in place of the raw
    // bytes of the struct.
    friend void PrintTo(const RecoveryCase &c, std::ostream *os) { *os << c.name; }
};

class Recovery : public EngineTest, public ::testing::WithParamInterface<RecoveryCase> {};

// Follows one damaged file through the cut, a write at the cut and two further openings, so a
// repair that merely looks right in memory does not pass.
TEST_P(Recovery, CutsBackToTheLastGoodFrameAndAppendsThere)
{
    const RecoveryCase &c = GetParam();
    std::vector<std::uint8_t> bytes = fixture();
    // Guards the offsets used by the cases: if the encoding changed size, they would damage other
    // places than intended.
    ASSERT_EQ(bytes.size(), 78u);
    c.damage(bytes);
    writeBytes(boxFile("box"), bytes);

    CaptureStdout();
    auto box = open("box");
    EXPECT_EQ(GetCapturedStdout(), recovering);
    EXPECT_EQ(boxFileSize("box"), c.cutAt);
    EXPECT_EQ(box->keys(), c.keys);
    EXPECT_EQ(box->backend().writeOffset(), c.cutAt);

    box->put(k("z"), "after");
    const std::vector<std::uint8_t> zFrame = encode(Frame::makeValue(k("z"), "after"));
    // The part before the cut must survive byte for byte, with the new frame directly behind it
    // and nothing left of the damage.
    std::vector<std::uint8_t> expected(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.cutAt));
    expected.insert(expected.end(), zFrame.begin(), zFrame.end());
    EXPECT_EQ(readBytes(boxFile("box")), expected);
    EXPECT_EQ(box->keystore().get(k("z"))->offset, static_cast<std::int64_t>(c.cutAt));

    // The first round shows that the repaired file opens without a message; the second shows that
    // this opening left nothing behind to repair.
    for (int round = 0; round < 2; ++round) {
        box.reset();
        reopen();
        CaptureStdout();
        box = open("box");
        EXPECT_EQ(GetCapturedStdout(), "");
        std::vector<Key> keys = c.keys;
        // "z" sorts after all the other keys, so adding it last keeps the expected list in key
        // order.
        keys.push_back(k("z"));
        EXPECT_EQ(box->keys(), keys);
        EXPECT_EQ(box->get(k("z")), Value("after"));
        EXPECT_EQ(readBytes(boxFile("box")), expected);
    }
}

const std::vector<Key> allFour = {k("a"), k("b"), k("c"), k("k")};
const std::vector<Key> firstTwo = {k("a"), k("k")};

// One to three stray bytes cannot hold a four-byte length. The flipped byte breaks the frame at
// 38, and "c" is lost with it although its bytes are intact, since nothing behind a bad frame is
// kept; for the same reason a bad first frame leaves an empty box. A length of 7 is less than the
// 8 bytes that length and checksum take, and 21 at offset 58 reaches 79 in a file of 78. The zeros
// read as a length of 0.
INSTANTIATE_TEST_SUITE_P(
    DamagedFiles, Recovery,
    ::testing::Values(
        RecoveryCase{"OneStrayByte", [](auto &b) { b.push_back(0x14); }, 78, allFour},
        RecoveryCase{"TwoStrayBytes", [](auto &b) { b.insert(b.end(), {0x14, 0x00}); }, 78, allFour},
        RecoveryCase{"ThreeStrayBytes", [](auto &b) { b.insert(b.end(), {0x14, 0x00, 0x00}); }, 78, allFour},
        RecoveryCase{"FlippedByteInAnInnerFrame", [](auto &b) { b[38 + 9] ^= 0x01; }, 38, firstTwo},
        RecoveryCase{"LengthOfSeven", [](auto &b) { setUint32(b, 38, 7); }, 38, firstTwo},
        RecoveryCase{"LengthPastTheEnd", [](auto &b) { setUint32(b, 58, 21); }, 58,
                     std::vector<Key>{k("a"), k("b"), k("k")}},
        RecoveryCase{"BadFirstFrame", [](auto &b) { b[5] ^= 0x40; }, 0, std::vector<Key>{}},
        RecoveryCase{"ZeroFilledTail", [](auto &b) { b.insert(b.end(), 4096, 0); }, 78, allFour}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of the recovery cases: without damage there is no message and no write. It also
// pins the offset and length that loading gives a frame.
TEST_F(EngineTest, ASoundFileOpensSilentlyAndUntouched)
{
    const std::vector<std::uint8_t> bytes = fixture();
    writeBytes(boxFile("box"), bytes);
    CaptureStdout();
    auto box = open("box");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(box->get(k("k")), Value("ok"));
    EXPECT_EQ(box->keystore().get(k("b"))->offset, 38);
    EXPECT_EQ(box->keystore().get(k("b"))->length, 20u);
    EXPECT_EQ(readBytes(boxFile("box")), bytes);
}

TEST_F(EngineTest, AFrameWithAValidChecksumThatCannotBeDecodedFailsTheOpeningAndLeavesTheFile)
{
    // Key field byte 2 is no key type; the checksum is right.
    std::vector<std::uint8_t> bad = {0, 0, 0, 0, 2, 'x', 0, 0, 0, 0};
    // The length comes before the checksum because the checksum covers the first six bytes, the
    // length among them.
    setUint32(bad, 0, static_cast<std::uint32_t>(bad.size()));
    setUint32(bad, 6, Crc32::compute(bad.data(), 6));
    std::vector<std::uint8_t> bytes = fixture();
    // Four good frames come first, so the test also shows that they are not opened on their own
    // when a later frame cannot be decoded.
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    writeBytes(boxFile("box"), bytes);

    CaptureStdout();
    try {
        open("box");
        // Reached only when open() returns without throwing.
        ADD_FAILURE() << "the opening should fail";
    } catch (const OrletError &e) {
        EXPECT_EQ(e.message(), "Unsupported key type. Frame might be corrupted.");
    }
    // No recovery message and unchanged bytes: a frame with a matching checksum is not treated as
    // damage to be cut away.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(readBytes(boxFile("box")), bytes);
    EXPECT_FALSE(engine->isBoxOpen("box"));
    // The failed opening let go of the lock: a later attempt fails the same
    // way, not at the lock.
    EXPECT_THROW(open("box"), OrletError);
}

// When both files exist the box file wins and the other is deleted. The three bytes are no frame,
// so taking them for the box would show in the keys and in the file.
TEST_F(EngineTest, CleanUpWithBoxAndCompactionFileKeepsTheBoxFile)
{
    const std::vector<std::uint8_t> bytes = fixture();
    writeBytes(boxFile("box"), bytes);
    writeBytes(file("box.orletc"), {1, 2, 3});
    CaptureStdout();
    auto box = open("box");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(std::filesystem::exists(file("box.orletc")));
    EXPECT_EQ(box->keys(), allFour);
    EXPECT_EQ(readBytes(boxFile("box")), bytes);
}

// With the box file gone, the compaction file takes its place with the same bytes, and the
// restoring message says so.
TEST_F(EngineTest, CleanUpWithOnlyACompactionFileRestoresIt)
{
    const std::vector<std::uint8_t> bytes = fixture();
    writeBytes(file("box.orletc"), bytes);
    CaptureStdout();
    auto box = open("box");
    EXPECT_EQ(GetCapturedStdout(), restoring);
    EXPECT_FALSE(std::filesystem::exists(file("box.orletc")));
    EXPECT_EQ(box->keys(), allFour);
    EXPECT_EQ(readBytes(boxFile("box")), bytes);
}

// A new box starts as a file of 0 bytes, with no header, and its lock file exists while the box is
// open.
TEST_F(EngineTest, CleanUpWithNeitherCreatesAnEmptyBoxFile)
{
    CaptureStdout();
    auto box = open("box");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::exists(boxFile("box")));
    EXPECT_EQ(boxFileSize("box"), 0u);
    EXPECT_TRUE(box->keys().empty());
    EXPECT_TRUE(std::filesystem::exists(file("box.lock")));
}

// The backend alone copies frames by their offsets and lengths, whatever the
// bytes are: a dead 20-byte frame at 0, live frames at 20 (30 bytes) and 50
// (10 bytes).
TEST_F(EngineTest, CompactionCopiesLiveFramesByteForByteToTheirNewOffsets)
{
    std::vector<std::uint8_t> bytes(60);
    // Each byte holds its own old offset, so a wrong byte in the result tells where it was copied
    // from.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    writeBytes(boxFile("raw"), bytes);
    auto backend = StorageBackendFile::open("raw", folder());
    FrameMap frames;
    // The value inside these frames plays no part; offset and length are set by hand to point into
    // the raw bytes.
    Frame x = Frame::makeValue(k("x"), 1);
    x.offset = 20;
    x.length = 30;
    Frame y = Frame::makeValue(k("y"), 2);
    y.offset = 50;
    y.length = 10;
    frames.emplace(k("x"), x);
    frames.emplace(k("y"), y);
    // Changes the map it is given: "x" moves from 20 to 0 and "y" from 50 to 30, right behind the
    // 30 bytes of "x". The write offset becomes 30 + 10 = 40.
    backend->compact(frames);
    EXPECT_EQ(readBytes(boxFile("raw")), std::vector<std::uint8_t>(bytes.begin() + 20, bytes.end()));
    EXPECT_EQ(frames.at(k("x")).offset, 0);
    EXPECT_EQ(frames.at(k("y")).offset, 30);
    EXPECT_EQ(backend->writeOffset(), 40u);
    EXPECT_FALSE(std::filesystem::exists(file("raw.orletc")));
    EXPECT_FALSE(backend->compactionScheduled());
}

// Frames are moved through a buffer of 64000 bytes a piece at a time:
// whatever their sizes and the dead bytes between them, the copy is exact.
TEST_F(EngineTest, CompactionCopiesFramesOfAnySizeAroundTheBufferExactly)
{
    // Dead bytes followed by one live frame; a case is a row of these.
    struct Span {
        std::size_t dead;
        std::size_t live;
    };
    // Sizes sit on the buffer size, one to either side of it and at several times it, with gaps
    // shorter and longer than the buffer.
    const std::vector<std::vector<Span>> cases = {
        {{0, 64000}},
        {{1, 64001}, {0, 5}},
        {{7, 3 * 64000 + 17}, {64000 - 1, 64000 - 1}},
        {{200000, 10}, {3, 1 << 20}, {70000, 64002}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        // A file of its own for each case, so none starts from the result of another.
        const std::string name = "raw" + std::to_string(c);
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> expected;
        FrameMap frames;
        for (std::size_t i = 0; i < cases[c].size(); ++i) {
            const Span &span = cases[c][i];
            for (std::size_t b = 0; b < span.dead; ++b)
                bytes.push_back(0xEE);
            Frame frame = Frame::makeValue(k(("f" + std::to_string(i)).c_str()), static_cast<std::int64_t>(i));
            frame.offset = static_cast<std::int64_t>(bytes.size());
            frame.length = static_cast<std::uint32_t>(span.live);
            frames.emplace(frame.key, frame);
            for (std::size_t b = 0; b < span.live; ++b) {
                // The pattern repeats every 251 bytes and 64000 is no multiple of that, so data
                // shifted by one buffer does not match by chance. The term with i sets the frames
                // of a case apart.
                const auto value = static_cast<std::uint8_t>((b * 31 + i * 7) % 251);
                bytes.push_back(value);
                expected.push_back(value);
            }
        }
        writeBytes(boxFile(name), bytes);
        auto backend = StorageBackendFile::open(name, folder());
        backend->compact(frames);
        // Compared whole: a mismatch of megabytes is not printed byte by byte.
        EXPECT_TRUE(readBytes(boxFile(name)) == expected);
        EXPECT_EQ(backend->writeOffset(), expected.size());
        // The new offsets are the running sum of the live sizes: 0, 10 and 1048586 in the last
        // case.
        std::int64_t at = 0;
        for (std::size_t i = 0; i < cases[c].size(); ++i) {
            EXPECT_EQ(frames.at(k(("f" + std::to_string(i)).c_str())).offset, at);
            at += static_cast<std::int64_t>(cases[c][i].live);
        }
    }
}

// The same through a real box: the big frame needs at least three fills of the buffer, and the
// overwritten "big" and "small1" leave dead frames to drop.
TEST_F(EngineTest, CompactionCopiesFramesLargerThanTheBufferWhole)
{
    auto box = open("box");
    const std::string big(150000, 'q');
    box->put(k("small1"), 1);
    box->put(k("big"), big);
    box->put(k("big"), big + "!");
    box->put(k("small2"), "two");
    box->put(k("small1"), 11);
    box->compact();
    // After compaction the file holds the live frames and nothing else, so both sizes agree.
    const std::uint64_t live = box->keystore().liveBytes();
    EXPECT_EQ(boxFileSize("box"), live);
    // A write after the compaction shows that appending goes on at the new end; a stale offset
    // would come to light at the reopening.
    box->put(k("after"), true);
    box.reset();
    reopen();
    CaptureStdout();
    box = open("box");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(box->get(k("big")), Value(big + "!"));
    EXPECT_EQ(box->get(k("small1")), Value(11));
    EXPECT_EQ(box->get(k("small2")), Value("two"));
    EXPECT_EQ(box->get(k("after")), Value(true));
}

// Neither the entries nor any record of their deletion may stay, and the write offset has to
// return to 0 with the file.
TEST_F(EngineTest, CompactingABoxWhoseEntriesAreAllDeletedLeavesAnEmptyFile)
{
    auto box = open("box");
    box->putAll({{k("a"), 1}, {k("b"), 2}});
    box->removeAll({k("a"), k("b")});
    box->compact();
    EXPECT_EQ(boxFileSize("box"), 0u);
    EXPECT_EQ(box->backend().writeOffset(), 0u);
}

TEST_F(EngineTest, AFileCutByHandFailsTheCompactionOnceAndForTheRestOfTheProcess)
{
    auto box = open("box");
    // 61 writes to one key leave 60 dead frames and one live frame.
    for (int i = 0; i < 61; ++i)
        box->put(k("k"), i);
    box->put(k("tail"), "last frame");
    EXPECT_EQ(box->keystore().deletedEntries(), 60u);
    // Takes five bytes off the live "tail" frame behind the back of the open box, so copying that
    // frame runs into the end of the file.
    std::filesystem::resize_file(boxFile("box"), box->backend().writeOffset() - 5);
    EXPECT_EQ(messageOf([&] { box->compact(); }), "OrletError: Could not compact box: Unexpected EOF.");
    // The flag stays set after the failure, and this is what makes later requests return without
    // trying again. The count of dead entries is left alone for now.
    EXPECT_TRUE(box->backend().compactionScheduled());
    EXPECT_EQ(box->keystore().deletedEntries(), 60u);
    // Later requests are skipped (the counter restarts) and writes go on.
    box->put(k("k"), 61);
    EXPECT_EQ(box->keystore().deletedEntries(), 0u);
    // The write that met the skipped request reports no failure, and its value can be read.
    EXPECT_FALSE(box->compactionFailure());
    EXPECT_EQ(box->get(k("k")), Value(61));
    // The same call that threw above now does nothing, as the flag is still set.
    EXPECT_NO_THROW(box->compact());
    EXPECT_TRUE(box->backend().compactionScheduled());
}

} // namespace
} // namespace orlet::test

namespace orlet::test {
namespace {

// Loading moves a window along the file, or reads a mapping of it; wherever
// the window ends, the result is that of decoding the whole file at once.
TEST_F(EngineTest, LoadingThroughAnyWindowMatchesDecodingTheWholeFile)
{
    const std::vector<std::uint8_t> sound = fixture();
    // The middle frame is longer than most of the windows below, so loading has to cope with a
    // frame that does not fit into one.
    std::vector<std::uint8_t> withBigFrame = encode(
        {Frame::makeValue(k("a"), 1), Frame::makeValue(k("big"), std::string(300, 'b')), Frame::makeValue(k("c"), 3)});
    std::vector<std::uint8_t> stray = sound;
    stray.insert(stray.end(), {0x14, 0x00, 0x00});
    std::vector<std::uint8_t> flipped = sound;
    flipped[38 + 9] ^= 1;
    std::vector<std::uint8_t> pastEnd = withBigFrame;
    // Removes the 20 bytes of "c" and the last 10 of the big frame, whose length then points past
    // the end.
    pastEnd.resize(pastEnd.size() - 30);

    static const TypeRegistryImpl registry = TypeRegistryImpl::withBuiltInAdapters();
    for (const auto &bytes : {sound, withBigFrame, stray, flipped, pastEnd, std::vector<std::uint8_t>{}}) {
        Keystore whole;
        // The reference result: frames and return value from decoding all the bytes at once. Each
        // loading below must match both, for damaged input too.
        const std::int64_t expected = FrameHelper::framesFromBytes(
            bytes, registry, [&whole](Frame &&frame) { whole.insert(std::move(frame)); });
        writeBytes(file("w.orlet"), bytes);
        const io::File f = io::File::open(file("w.orlet"), io::File::Mode::Read);
        // Through a window (read) and from a mapping (where the system maps
        // files), giving pages back at every step.
        const std::optional<io::FileMapping> mapping = io::FileMapping::of(f);
        // Alone, and with helper threads decoding pieces of the window.
        for (std::size_t window : {1u, 3u, 7u, 19u, 20u, 21u, 64u, 1u << 20}) {
            // The windows of 19, 20 and 21 bytes lie around the 20-byte frames, so their ends fall
            // just before, on and just after a frame boundary; the largest holds any of these
            // files whole.
            for (const bool mapped : {false, true}) {
                for (const unsigned helpers : {0u, 2u}) {
                    if (mapped && !mapping)
                        continue;
                    // Fresh for each run, so frames from an earlier window cannot hide a missing
                    // one.
                    Keystore loaded;
                    const std::int64_t got =
                        mapped ? StorageBackendFile::loadMapped(*mapping, registry, loaded, window, helpers)
                               : StorageBackendFile::loadFrames(f, registry, loaded, window, helpers);
                    EXPECT_EQ(got, expected) << bytes.size() << " bytes, window " << window
                                             << (mapped ? ", mapped" : "") << ", helpers " << helpers;
                    // Equal counts together with the lookup of every expected key rule out extra
                    // frames as well as missing ones.
                    ASSERT_EQ(loaded.length(), whole.length());
                    for (const auto &[key, frame] : whole.frames()) {
                        const Frame *other = loaded.get(key);
                        // Has to stop the test here, because the next lines read through the
                        // pointer.
                        ASSERT_NE(other, nullptr);
                        EXPECT_EQ(*other, frame);
                        EXPECT_EQ(other->offset, frame.offset);
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace orlet::test

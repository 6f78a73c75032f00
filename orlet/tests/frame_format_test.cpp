/*
 * Checks the frame format from both ends: values and frames are encoded and compared with fixed
 * bytes, and bytes are decoded and compared with what they stand for. Two kinds of failure are
 * kept apart. An unsound frame ends decoding without an exception, and firstBadOffset tells where;
 * bad content inside a sound frame throws, and sealFrame builds such frames by hand. The
 * WholeFileTest cases share one file of four frames that they read, damage or move. The last tests
 * cover the growth of the write buffer, batches of frames, and how frames compare and print.
 */
#include "binary/crc32.h"
#include "binary/frame_helper.h"
#include "binary/limits.h"
#include "codec_test_support.h"
#include "orlet/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace orlet;
using namespace orlet::test;

// A frame around raw key and value bytes, with a correct length and CRC, so
// the decoder gets past the soundness checks and meets the content.
ByteVec sealFrame(const ByteVec &body)
{
    // The length counts the whole frame: its own 4 bytes, the body and 4 bytes of CRC. A 5-byte
    // body gives 13, stored low byte first as 0d 00 00 00.
    ByteVec frame(4);
    const auto length = static_cast<std::uint32_t>(body.size() + 8);
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    frame.insert(frame.end(), body.begin(), body.end());
    // The CRC covers the length field as well as the body, so it is computed once both are in
    // place and before its own four bytes are added.
    const std::uint32_t crc = Crc32::compute(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return frame;
}

TEST(FrameFormatTest, GoldenFrames)
{
    struct Case {
        const char *name;
        Frame frame;
        const char *bytes;
    };
    // The first frame is a length of 0x14 = 20, a key (01 for text, one byte of length, the
    // letter), a value (type id 1, then 1.0 as an 8-byte double) and the CRC: 4 + 3 + 9 + 4 = 20.
    // The deletion stops right after its key, 4 + 5 + 4 = 13, with no value byte at all.
    const Case cases[] = {
        {"text key a, integer 1", Frame::makeValue(std::string("a"), 1),
         "14 00 00 00 | 01 01 61 | 01 00 00 00 00 00 00 f0 3f | 6e 1d 02 0f"},
        {"deletion of integer key 7", Frame::makeDeletion(std::int64_t{7}), "0d 00 00 00 | 00 07 00 00 00 | 40 cb 91 8a"},
        {"text key k, text ok", Frame::makeValue(std::string("k"), "ok"),
         "12 00 00 00 | 01 01 6b | 04 02 00 00 00 6f 6b | 36 08 dd a2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec expected = hex(c.bytes);
        const ByteVec encoded = encodeFrame(c.frame);
        EXPECT_EQ(encoded, expected);

        const DecodedFrames decoded = FrameHelper::framesFromBytes(expected, builtInRegistry());
        EXPECT_EQ(decoded.firstBadOffset, -1);
        ASSERT_EQ(decoded.frames.size(), 1u);
        // The decoder fills in the length and equality compares it, so the expected copy needs it
        // too. Equality passes over the offset, which therefore gets a check of its own.
        Frame want = c.frame;
        want.length = static_cast<std::uint32_t>(expected.size());
        EXPECT_EQ(decoded.frames[0], want);
        EXPECT_EQ(decoded.frames[0].offset, 0);
    }
}

TEST(FrameFormatTest, CrewMapLayoutKeepsOrder)
{
    Map crew;
    crew.set("driver", "Иван");
    crew.set("partner", "Пётр");
    const ByteVec bytes = encodeValue(crew);
    // Keys inside a map are written as ordinary values, type id 4 and a 4-byte length, not in the
    // form with a one-byte length that a frame's own key uses.
    const ByteVec expected = concat({hex("0b 02 00 00 00"), hex("04 06 00 00 00"), ByteVec{'d', 'r', 'i', 'v', 'e', 'r'},
                                     encodeValue("Иван"), hex("04 07 00 00 00"),
                                     ByteVec{'p', 'a', 'r', 't', 'n', 'e', 'r'}, encodeValue("Пётр")});
    EXPECT_EQ(bytes, expected);
    const Value back = decodeValue(bytes);
    ASSERT_TRUE(back.is<Map>());
    ASSERT_EQ(back.as<Map>().size(), 2u);
    EXPECT_EQ(back.as<Map>().entries()[0].key, Value("driver"));
    EXPECT_EQ(back.as<Map>().entries()[1].value, Value("Пётр"));
}

TEST(FrameFormatTest, RoundTripAcrossEveryTypeId)
{
    // The integer 1 and the text "1" are different keys, so this map must come back with both
    // entries.
    Map twoOnes;
    twoOnes.append(1, "integer one");
    twoOnes.append("1", "text one");
    Map nested;
    nested.set("list", List{1, 2.5, nullptr, "x"});
    nested.set(true, Map{{"inner", BigInt::parse("-42")}});

    struct Case {
        const char *name;
        Value written;
        std::uint8_t typeId;
        Value readBack;
    };
    // Integers are stored as doubles, which hold whole numbers exactly up to 2^53, hence the two
    // cases at that limit. A DateTime keeps whole milliseconds only, so 1'000'999 microseconds
    // come back as 1'000'000; that is the one case where readBack differs from written.
    const Case cases[] = {
        {"none", Value(), 0, Value()},
        {"minus seven", -7, 1, -7},
        {"2^53 exactly", limits::maxExactInteger, 1, limits::maxExactInteger},
        {"-2^53 exactly", -limits::maxExactInteger, 1, -limits::maxExactInteger},
        {"integral real stays real", 2.0, 2, 2.0},
        {"negative zero real", -0.0, 2, -0.0},
        {"true", true, 3, true},
        {"false", false, 3, false},
        {"empty text", "", 4, ""},
        {"cyrillic text", "Заказ №1 ✓ 𝄞", 4, "Заказ №1 ✓ 𝄞"},
        {"bytes", Bytes{0, 1, 255}, 5, Bytes{0, 1, 255}},
        {"integer list", IntList{-1, 0, 1 << 30}, 6, IntList{-1, 0, 1 << 30}},
        {"real list", RealList{0.5, -2.0, 1e300}, 7, RealList{0.5, -2.0, 1e300}},
        {"boolean list", BoolList{true, false, true}, 8, BoolList{true, false, true}},
        {"text list", TextList{"a", "", "б"}, 9, TextList{"a", "", "б"}},
        {"list holding none", List{1, nullptr, 3}, 10, List{1, nullptr, 3}},
        {"empty list", List{}, 10, List{}},
        {"map keys 1 and \"1\"", twoOnes, 11, twoOnes},
        {"nested map", nested, 11, nested},
        {"reference list", OrletList("Items", {std::int64_t{3}, std::string("k")}), 12,
         OrletList("Items", {std::int64_t{3}, std::string("k")})},
        {"date-time without zone stays 16", DateTimeWithoutTZ{1'500'000}, 16, DateTimeWithoutTZ{1'500'000}},
        {"big integer", BigInt::parse("123456789012345678901234567890"), 17,
         BigInt::parse("123456789012345678901234567890")},
        {"utc date-time", DateTime{1'500'000, true}, 18, DateTime{1'500'000, true}},
        {"local date-time", DateTime{-86'400'000'000, false}, 18, DateTime{-86'400'000'000, false}},
        {"date-time loses microseconds", DateTime{1'000'999, true}, 18, DateTime{1'000'000, true}},
    };
    // Writing a reference list resolves it against the open boxes; these tests
    // read a list without an engine, so it is decoded from its bytes here.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ByteVec bytes;
        // These bytes spell type id 12, a count of 2, the name Items with its one-byte length,
        // then the integer key 3 and the text key k, both in the form of frame keys.
        if (c.written.is<OrletList>())
            bytes = hex("0c 02 00 00 00 05 49 74 65 6d 73 00 03 00 00 00 01 01 6b");
        else
            bytes = encodeValue(c.written);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes[0], c.typeId);
        const Value back = decodeValue(bytes);
        EXPECT_EQ(back, c.readBack) << toString(back);
        EXPECT_EQ(back.kind(), c.readBack.kind());
        if (!c.written.is<OrletList>()) {
            // Comparing the bytes also catches a loss that value equality might let through, such
            // as the sign of -0.0.
            EXPECT_EQ(encodeValue(back), bytes) << "re-encoding changed the bytes";
        }
    }
}

// A stored none still takes one byte, type id 0, while a deletion has nothing after its key.
// Confusing the two would make a key disappear that was written on purpose.
TEST(FrameFormatTest, NoneValueFrameIsNotADeletion)
{
    const ByteVec bytes = encodeFrame(Frame::makeValue(std::string("gone?"), Value()));
    const DecodedFrames decoded = FrameHelper::framesFromBytes(bytes, builtInRegistry());
    ASSERT_EQ(decoded.frames.size(), 1u);
    EXPECT_FALSE(decoded.frames[0].deleted);
    EXPECT_TRUE(decoded.frames[0].value.isNone());
}

TEST(FrameFormatTest, RepeatedMapKeyKeepsFirstPositionAndTakesLaterValue)
{
    // Small maps search linearly, larger ones by hash: both must agree.
    for (std::uint32_t extra : {0u, 40u}) {
        SCOPED_TRACE(extra);
        ByteVec bytes = hex("0b");
        // The count is of pairs written, not of distinct keys: 3 pairs make 2 entries, and with 40
        // extra keys 43 pairs make 42. The decoder has to fold the second "a" into the first and
        // still read every pair.
        const std::uint32_t count = 3 + extra;
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
        auto pair = [&](const Value &k, const Value &v) {
            auto kb = encodeValue(k), vb = encodeValue(v);
            bytes.insert(bytes.end(), kb.begin(), kb.end());
            bytes.insert(bytes.end(), vb.begin(), vb.end());
        };
        pair("a", 1);
        pair("b", 2);
        for (std::uint32_t i = 0; i < extra; ++i)
            pair(static_cast<std::int64_t>(i), i);
        pair("a", 3);
        const Value back = decodeValue(bytes);
        const Map &map = back.as<Map>();
        ASSERT_EQ(map.size(), 2u + extra);
        EXPECT_EQ(map.entries()[0].key, Value("a"));
        EXPECT_EQ(map.entries()[0].value, Value(3));
        EXPECT_EQ(map.entries()[1].key, Value("b"));
    }
}

TEST(FrameFormatTest, LargeIntegersAsStoredByOlderWriters)
{
    // 2^53 + 1 as a double is 2^53: a file may hold it, and it reads back as 2^53.
    EXPECT_EQ(decodeValue(hex("01 00 00 00 00 00 00 40 43")), Value(limits::maxExactInteger));
    // Truncation toward zero.
    EXPECT_EQ(decodeValue(concat({hex("01"), hex("00 00 00 00 00 00 0c c0")})), Value(-3)); // -3.5
}

TEST(FrameFormatTest, DecoderErrors)
{
    struct Case {
        const char *name;
        ByteVec frame;
        enum { Orlet, Range, Format } kind;
        std::string message; // empty: only the kind is checked
    };
    // The integer key 1, which starts most of the bodies below. Something has to follow it,
    // because a body that ends after its key is a deletion and would decode without an error.
    const ByteVec intKey = hex("00 01 00 00 00");
    const std::string unsupportedKey = "Unsupported key type. Frame might be corrupted.";
    const std::string notEnough = "Not enough bytes available.";
    // Each round opens a list of one element, that element being the next list, and the final 0 is
    // a none inside the innermost one. The bytes are complete, so it is the limit of 256 levels
    // that stops the decoder, not a lack of data.
    ByteVec deep;
    for (int i = 0; i < 300; ++i)
        deep = concat({deep, hex("0a 01 00 00 00")});
    deep.push_back(0);
    // Maps of one entry each (a null key), the value holding the next map.
    ByteVec deepMaps;
    for (int i = 0; i < 300; ++i)
        deepMaps = concat({deepMaps, hex("0b 01 00 00 00 00")});
    deepMaps.push_back(0);
    // Lists and maps taking turns count as one nesting.
    ByteVec deepMixed;
    // 150 rounds of a list and a map make 300 levels. Separate counters would reach only 150 each
    // and never meet the limit.
    for (int i = 0; i < 150; ++i)
        deepMixed = concat({deepMixed, hex("0a 01 00 00 00 0b 01 00 00 00 00")});
    deepMixed.push_back(0);
    // The integer list claims 0x20000000 elements of 8 bytes, which is 2^32 bytes; a size worked
    // out in 32 bits would wrap to 0 and seem to fit. The number 1e19 is finite but above the
    // signed 64-bit maximum of about 9.22e18. The frame of 8 bytes has a correct CRC and an empty
    // body, so it fails when its key is read.
    const Case cases[] = {
        {"key type byte 2", sealFrame(hex("02 01 00 00 00")), Case::Orlet, unsupportedKey},
        {"unknown type id 13", sealFrame(concat({intKey, hex("0d")})), Case::Orlet,
         "Cannot read, unknown typeId: 13. Did you forget to register an adapter?"},
        {"unknown type id 200", sealFrame(concat({intKey, hex("c8")})), Case::Orlet,
         "Cannot read, unknown typeId: 200. Did you forget to register an adapter?"},
        {"text longer than the frame", sealFrame(concat({intKey, hex("04 ff 00 00 00 61")})), Case::Range, notEnough},
        {"frame of exactly 8 bytes", sealFrame({}), Case::Range, notEnough},
        {"text key longer than the frame", sealFrame(hex("01 05 61")), Case::Range, notEnough},
        {"byte list count past the end", sealFrame(concat({intKey, hex("05 ff ff ff ff")})), Case::Range, notEnough},
        {"integer list count past the end", sealFrame(concat({intKey, hex("06 00 00 00 20")})), Case::Range,
         notEnough},
        {"real list count past the end", sealFrame(concat({intKey, hex("07 02 00 00 00 00")})), Case::Range,
         notEnough},
        {"boolean list count past the end", sealFrame(concat({intKey, hex("08 ff ff ff 7f")})), Case::Range,
         notEnough},
        {"text list count past the end", sealFrame(concat({intKey, hex("09 ff ff ff ff")})), Case::Range, notEnough},
        {"list count past the end", sealFrame(concat({intKey, hex("0a ff ff ff ff")})), Case::Range, notEnough},
        {"map count past the end", sealFrame(concat({intKey, hex("0b ff ff ff ff 00")})), Case::Range, notEnough},
        {"reference list count past the end", sealFrame(concat({intKey, hex("0c ff ff ff ff 01 62")})), Case::Range,
         notEnough},
        {"reference list key byte 2", sealFrame(concat({intKey, hex("0c 01 00 00 00 01 62 02 00")})), Case::Orlet,
         unsupportedKey},
        {"invalid UTF-8 text", sealFrame(concat({intKey, hex("04 02 00 00 00 c3 28")})), Case::Format,
         "Invalid UTF-8 in text (at byte 0 of 2)."},
        {"invalid UTF-8 text key", sealFrame(hex("01 02 ed a0")), Case::Format, ""},
        {"encoded surrogate in text list", sealFrame(concat({intKey, hex("09 01 00 00 00 03 00 00 00 ed a0 80")})),
         Case::Format, ""},
        {"integer NaN", sealFrame(concat({intKey, hex("01 00 00 00 00 00 00 f8 7f")})), Case::Range,
         "Stored integer is not a finite number within the 64-bit range."},
        {"integer infinity in a list", sealFrame(concat({intKey, hex("06 01 00 00 00 00 00 00 00 00 00 f0 7f")})),
         Case::Range, "Stored integer is not a finite number within the 64-bit range."},
        {"integer 1e19", sealFrame(concat({intKey, hex("01 00 00 e8 89 04 23 e1 43")})), Case::Range, ""},
        {"lists nested 300 deep", sealFrame(concat({intKey, deep})), Case::Orlet,
         "Lists and maps nested deeper than 256 levels. Frame might be corrupted."},
        {"maps nested 300 deep", sealFrame(concat({intKey, deepMaps})), Case::Orlet,
         "Lists and maps nested deeper than 256 levels. Frame might be corrupted."},
        {"lists and maps nested 300 deep", sealFrame(concat({intKey, deepMixed})), Case::Orlet,
         "Lists and maps nested deeper than 256 levels. Frame might be corrupted."},
        {"date-time beyond the range", sealFrame(concat({intKey, hex("12 00 00 00 00 00 00 f0 43 01")})),
         Case::Range, ""},
        {"big integer that does not parse", sealFrame(concat({intKey, hex("11 03 31 32 61")})), Case::Format,
         "Invalid big integer: \"12a\"."},
        {"big integer length past the frame", sealFrame(concat({intKey, hex("11 09 31")})), Case::Range, notEnough},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A sound frame goes first, which shows that bad content further on throws for the whole
        // call: the frame already read is not handed back.
        const ByteVec file = concat({encodeFrame(Frame::makeValue(std::string("first"), 1)), c.frame});
        // Handlers are tried in order, so a RangeError or FormatError derived from OrletError
        // would land in the first one and show up as the wrong kind. The three must stay separate
        // types.
        try {
            FrameHelper::framesFromBytes(file, builtInRegistry());
            ADD_FAILURE() << "no error";
        } catch (const OrletError &e) {
            EXPECT_EQ(c.kind, Case::Orlet) << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        } catch (const RangeError &e) {
            EXPECT_EQ(c.kind, Case::Range) << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        } catch (const FormatError &e) {
            EXPECT_EQ(c.kind, Case::Format) << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(FrameFormatTest, AdapterIdsNeedTheirAdapters)
{
    // Types 16 to 18 are read by registered adapters, so an empty registry has to fail on the id
    // itself. Nine bytes follow each id, as many as a date-time of type 18 takes, so there the
    // error cannot come from running short.
    const TypeRegistryImpl empty;
    for (std::uint8_t id : {16, 17, 18}) {
        const ByteVec bytes = concat({ByteVec{id}, hex("00 00 00 00 00 00 00 00 01")});
        try {
            decodeValue(bytes, empty);
            ADD_FAILURE() << "no error for " << int(id);
        } catch (const OrletError &e) {
            EXPECT_EQ(e.message(),
                      "Cannot read, unknown typeId: " + std::to_string(id) + ". Did you forget to register an adapter?");
        }
    }
    // When writing, the lookup goes by the value's type, so the message names that type and not an
    // id.
    try {
        encodeValue(DateTime{0, true}, empty);
        ADD_FAILURE() << "no error";
    } catch (const OrletError &e) {
        EXPECT_EQ(e.message(), "Cannot write, unknown type: DateTime. Did you forget to register an adapter?");
        EXPECT_EQ(e.toString(), "OrletError: Cannot write, unknown type: DateTime. Did you forget to register an "
                                "adapter?");
    }
}

// One sound file of four frames, key0 to key3 with the values 0 to 3, and the place where each
// begins. googletest builds a new fixture for each test, so changes made in one do not reach the
// next.
class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i) {
            const ByteVec f = encodeFrame(Frame::makeValue(std::string("key") + std::to_string(i), i));
            // The offset is the file's size before the frame is added. A frame here takes 4 + 6 +
            // 9 + 4 = 23 bytes, so the offsets are 0, 23, 46 and 69 and the file ends at 92.
            offsets.push_back(file.size());
            file.insert(file.end(), f.begin(), f.end());
        }
    }

    DecodedFrames decode(const ByteVec &bytes) { return FrameHelper::framesFromBytes(bytes, builtInRegistry()); }

    ByteVec file;
    std::vector<std::size_t> offsets;
};

TEST_F(WholeFileTest, SoundFileAndEmptyFile)
{
    // Empty input counts as sound: no frames, and -1 just as for a whole file.
    EXPECT_EQ(decode({}).firstBadOffset, -1);
    EXPECT_TRUE(decode({}).frames.empty());
    const DecodedFrames all = decode(file);
    EXPECT_EQ(all.firstBadOffset, -1);
    ASSERT_EQ(all.frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(all.frames[i].offset, static_cast<std::int64_t>(offsets[i]));
}

TEST_F(WholeFileTest, UnsoundFrameStopsAtItsOffset)
{
    struct Case {
        const char *name;
        std::function<void(ByteVec &)> damage;
        // The start of the unsound frame, not the position of the damaged byte inside it.
        std::int64_t badOffset;
        std::size_t framesBefore;
    };
    // Overwrites the length alone and leaves the stored CRC as it was.
    auto setLength = [](ByteVec &b, std::size_t at, std::uint32_t length) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    };
    const auto end = static_cast<std::int64_t>(file.size());
    // The flipped byte is the k of key2, which comes after 4 bytes of length, the key type and the
    // key length. It turns into K, still a valid key, so only the CRC gives it away. Length 7 is
    // less than the 8 bytes that the length and CRC take by themselves. Up to 3 stray bytes cannot
    // hold a length, so they are reported where the fourth frame ends.
    const Case cases[] = {
        {"1 stray byte", [](ByteVec &b) { b.push_back(1); }, end, 4},
        {"3 stray bytes", [](ByteVec &b) { b.insert(b.end(), {1, 2, 3}); }, end, 4},
        {"flipped byte in the third frame", [&](ByteVec &b) { b[offsets[2] + 6] ^= 0x20; },
         static_cast<std::int64_t>(offsets[2]), 2},
        {"length 7", [&](ByteVec &b) { setLength(b, offsets[1], 7); }, static_cast<std::int64_t>(offsets[1]), 1},
        {"length past the end", [&](ByteVec &b) { setLength(b, offsets[3], 1000); },
         static_cast<std::int64_t>(offsets[3]), 3},
        {"length 0xffffffff", [&](ByteVec &b) { setLength(b, offsets[0], 0xFFFFFFFFu); }, 0, 0},
        {"cut in the last frame", [](ByteVec &b) { b.pop_back(); }, static_cast<std::int64_t>(offsets[3]), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, which keeps the recorded offsets right for the next one.
        ByteVec bytes = file;
        c.damage(bytes);
        const DecodedFrames decoded = decode(bytes);
        EXPECT_EQ(decoded.firstBadOffset, c.badOffset);
        EXPECT_EQ(decoded.frames.size(), c.framesBefore);
    }
}

TEST_F(WholeFileTest, FrameStaysValidAtAnotherOffset)
{
    // Compaction copies frames byte for byte to new places.
    const ByteVec moved(file.begin() + static_cast<std::ptrdiff_t>(offsets[2]), file.end());
    // Neither the length nor the CRC depends on a frame's position. Offsets count from the start
    // of the bytes passed in, so the frame that lay at 46 now reports 0.
    const DecodedFrames decoded = decode(moved);
    EXPECT_EQ(decoded.firstBadOffset, -1);
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_EQ(decoded.frames[0].value, Value(2));
    EXPECT_EQ(decoded.frames[0].offset, 0);
}

TEST(BinaryWriterTest, BufferGrowsToPowersOfTwo)
{
    struct Case {
        std::size_t offsetBefore;
        std::size_t need;
        std::size_t expected;
    };
    // The expected sizes fit twice the needed total, rounded up to a power of two: 4000 + 200 =
    // 4200, doubled 8400, gives 16384, and 16500 doubled is 33000, which gives 65536. The last
    // case needs exactly 4096 bytes, which the first buffer holds without growing.
    const Case cases[] = {{4000, 200, 16384}, {4090, 8, 16384}, {16000, 500, 65536}, {100, 3996, 4096}};
    for (const auto &c : cases) {
        BinaryWriterImpl writer(builtInRegistry());
        std::size_t remaining = c.offsetBefore;
        // Writing 16000 bytes in one go would grow the buffer to suit that write, so the
        // 16384-byte buffer is set up in a step of its own.
        if (c.offsetBefore > 4096) {
            // Offset 4000 needing 200 first: the buffer becomes 16384 bytes.
            writer.writeByteList(ByteVec(3996, 'x'));
            writer.reserveBytes(200);
            ASSERT_EQ(writer.capacity(), 16384u);
            // Reserving raises the capacity but does not move the offset, so only the 3996 + 4
            // bytes really written are taken off.
            remaining -= 4000;
        }
        // writeByteList puts a 4-byte count before the data and no type id, so 4 bytes fewer of
        // data land exactly on the wanted offset.
        writer.writeByteList(ByteVec(remaining - 4, 'x'));
        ASSERT_EQ(writer.offset(), c.offsetBefore);
        writer.reserveBytes(c.need);
        EXPECT_EQ(writer.capacity(), c.expected) << c.offsetBefore << " + " << c.need;
    }
}

TEST(BinaryWriterTest, BatchAcrossGrowthsDecodesWhole)
{
    std::vector<Frame> frames;
    // Each frame takes 42 bytes: 4 of length, 5 of key, 29 of list (id, count, three doubles) and
    // 4 of CRC. With the 13-byte deletion the batch comes to 12613, so bytes written early have to
    // survive the move to a larger buffer.
    for (int i = 0; i < 300; ++i)
        frames.push_back(Frame::makeValue(std::int64_t{i}, RealList{i * 0.5, -i * 1.25, 1e-300}));
    // Key 3 is now both stored and deleted. Decoding does not merge frames by key, so both come
    // back, in order.
    frames.push_back(Frame::makeDeletion(std::int64_t{3}));
    const EncodedFrames encoded = FrameHelper::encodeFrames(frames, builtInRegistry());
    ASSERT_GT(encoded.bytes().size(), 4096u);
    ASSERT_EQ(encoded.lengths().size(), frames.size());
    std::size_t sum = 0;
    for (auto l : encoded.lengths())
        sum += l;
    // Frames lie end to end with no padding, so a running sum of the lengths gives each frame's
    // place in the batch.
    EXPECT_EQ(sum, encoded.bytes().size());

    const DecodedFrames decoded = FrameHelper::framesFromBytes(encoded.bytes(), builtInRegistry());
    EXPECT_EQ(decoded.firstBadOffset, -1);
    ASSERT_EQ(decoded.frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Frame want = frames[i];
        want.length = encoded.lengths()[i];
        EXPECT_EQ(decoded.frames[i], want) << i;
    }
}

TEST(FrameTest, EqualityHashAndText)
{
    Frame a = Frame::makeValue(std::string("k"), 2.0);
    Frame b = a;
    // The offset only says where a frame lies and takes no part in equality or the hash, whereas a
    // different length makes the frames unequal.
    b.offset = 99;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    b.length = 20;
    EXPECT_NE(a, b);
    // The number is the same but the kind is not: 2.0 is a real and 2 an integer.
    EXPECT_NE(Frame::makeValue(std::string("k"), 2.0), Frame::makeValue(std::string("k"), 2));
    a.length = 20;
    a.offset = 40;
    EXPECT_EQ(a.toString(), "Frame(key: k, value: 2.0, length: 20, offset: 40)");
    // No offset is set on this one, and its text leaves the offset out.
    Frame d = Frame::makeDeletion(std::int64_t{7});
    d.length = 13;
    EXPECT_EQ(d.toString(), "Frame.deleted(key: 7, length: 13)");
}

} // namespace

/*
 * Checks the encoder at the edges of what the format can hold: one step beyond a limit must raise
 * an exact message, and the limit itself must survive encoding and decoding. Each refused frame is
 * tried in two ways, inside a batch through FrameHelper and directly on a BinaryWriterImpl, to
 * show that a refusal fails the whole batch but leaves the writer's earlier frames intact.
 */
#include "binary/frame_helper.h"
#include "binary/limits.h"
#include "codec_test_support.h"
#include "orlet/error.h"

#include <gtest/gtest.h>

namespace {

using namespace orlet;
using namespace orlet::test;

// Values the format cannot hold faithfully. Writing any of them would give a
// frame with a valid CRC that never reads back (or reads back as something
// else), and the box would fail to open from then on: the encoder refuses them.
TEST(EncoderValidationTest, RefusesWhatCannotBeReadBack)
{
    // List{1} is already one level, so wrapping it maxNestingDepth times gives one level too many:
    // 257 where 256 are allowed.
    List deep = List{1};
    for (int i = 0; i < limits::maxNestingDepth; ++i)
        deep = List{Value(std::move(deep))};
    // Maps get a chain of their own, since the limit has to be kept for both kinds of container.
    Map deepMap{{"leaf", 1}};
    for (int i = 0; i < limits::maxNestingDepth; ++i)
        deepMap = Map{{"m", Value(std::move(deepMap))}};

    // The name only labels a failure through SCOPED_TRACE; the message is compared in full, so a
    // change of wording in the encoder has to be repeated here.
    struct Case {
        const char *name;
        Frame frame;
        std::string message;
    };
    // Integers are limited by magnitude, not by whether the single number would be exact: 2^60 is
    // a power of two that a double holds exactly, yet it is refused for lying beyond 2^53. The
    // checks must reach into lists, maps and map keys as well as top-level values. The byte
    // position in a UTF-8 message counts from the start of the offending text, so the second item
    // of the text list still reports byte 0.
    const Case cases[] = {
        {"text key of 256 bytes", Frame::makeValue(std::string(256, 'k'), 1),
         "Cannot write a text key of 256 bytes: text keys are limited to 255 UTF-8 bytes."},
        {"integer key -1", Frame::makeValue(std::int64_t{-1}, 1),
         "Cannot write the integer key -1: integer keys lie between 0 and 4294967295."},
        {"integer key 2^32", Frame::makeDeletion(std::int64_t{4294967296}),
         "Cannot write the integer key 4294967296: integer keys lie between 0 and 4294967295."},
        {"2^53 + 1", Frame::makeValue(std::string("k"), std::int64_t{9007199254740993}),
         "Cannot write the integer 9007199254740993: integers beyond 9007199254740992 in magnitude do not read back "
         "exactly."},
        {"-(2^53 + 1) in an integer list", Frame::makeValue(std::string("k"), IntList{1, -9007199254740993}),
         "Cannot write the integer -9007199254740993: integers beyond 9007199254740992 in magnitude do not read "
         "back exactly."},
        {"2^53 + 1 deep in a map", Frame::makeValue(std::string("k"), Map{{"a", List{std::int64_t{1} << 60}}}),
         "Cannot write the integer 1152921504606846976: integers beyond 9007199254740992 in magnitude do not read "
         "back exactly."},
        {"big integer of 256 digits", Frame::makeValue(std::string("k"), BigInt::parse(std::string(256, '1'))),
         "Cannot write a big integer of 256 letters: its decimal text is limited to 255 letters."},
        {"invalid UTF-8 text", Frame::makeValue(std::string("k"), std::string("a\xff")),
         "Cannot write text that is not valid UTF-8 (at byte 1)."},
        {"invalid UTF-8 text key", Frame::makeValue(std::string("\xc3"), 1),
         "Cannot write text that is not valid UTF-8 (at byte 0)."},
        {"invalid UTF-8 in a text list", Frame::makeValue(std::string("k"), TextList{"ok", "\xed\xa0\x80"}),
         "Cannot write text that is not valid UTF-8 (at byte 0)."},
        {"invalid UTF-8 as a map key", Frame::makeValue(std::string("k"), Map{{std::string("\x80"), 1}}),
         "Cannot write text that is not valid UTF-8 (at byte 0)."},
        {"lists nested too deep", Frame::makeValue(std::string("k"), deep),
         "Cannot write lists and maps nested deeper than 256 levels."},
        {"maps nested too deep", Frame::makeValue(std::string("k"), deepMap),
         "Cannot write lists and maps nested deeper than 256 levels."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bad frame sits in the middle of a batch: the batch as a whole is refused.
        const std::vector<Frame> batch = {Frame::makeValue(std::string("before"), 1), c.frame,
                                          Frame::makeValue(std::string("after"), 2)};
        try {
            FrameHelper::encodeFrames(batch, builtInRegistry());
            // Reached only when encodeFrames returned normally; without it a missing refusal would
            // go unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const OrletError &e) {
            EXPECT_EQ(e.message(), c.message);
        }

        // A writer that refused a frame holds only the frames before it.
        BinaryWriterImpl writer(builtInRegistry());
        // The writer was empty, so the length of this first frame is also the offset right after
        // it.
        const std::uint32_t first = writer.writeFrame(batch[0]);
        EXPECT_THROW(writer.writeFrame(c.frame), OrletError);
        // The refused frame may have been partly written before the bad value was met; an offset
        // back at the end of the first frame shows that no such bytes remain.
        EXPECT_EQ(writer.offset(), first);
    }
}

TEST(EncoderValidationTest, AcceptsTheLimitsThemselves)
{
    List deep = List{1};
    // One wrap fewer than in the refusing test, which makes exactly maxNestingDepth levels
    // together with the innermost list.
    for (int i = 0; i < limits::maxNestingDepth - 1; ++i)
        deep = List{Value(std::move(deep))};
    // Each frame sits on a limit: a key of 255 bytes, the highest and lowest integer keys
    // (4294967295 is 2^32 - 1), both ends of the exact integer range, the deepest list, and text
    // whose characters take two and four UTF-8 bytes.
    const std::vector<Frame> batch = {
        Frame::makeValue(std::string(255, 'k'), 1),
        Frame::makeValue(std::int64_t{4294967295}, 1),
        Frame::makeValue(std::int64_t{0}, IntList{limits::maxExactInteger, -limits::maxExactInteger}),
        Frame::makeValue(std::string("deep"), deep),
        Frame::makeValue(std::string("я"), "𝄞"),
    };
    const EncodedFrames encoded = FrameHelper::encodeFrames(batch, builtInRegistry());
    const DecodedFrames decoded = FrameHelper::framesFromBytes(encoded.bytes(), builtInRegistry());
    // -1 means that no bad frame was met and the bytes were decoded to their end.
    EXPECT_EQ(decoded.firstBadOffset, -1);
    // Has to stop the test on a mismatch, because the loop below indexes the decoded frames by the
    // size of the batch.
    ASSERT_EQ(decoded.frames.size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i)
        EXPECT_EQ(decoded.frames[i].value, batch[i].value) << i;
}

} // namespace

#include "binary/crc32.h"
#include "binary/piecewise_decoder.h"
#include "engine_fixture.h"
#include "io/file.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace orlet::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const TypeRegistryImpl &registry()
{
    static const TypeRegistryImpl r = TypeRegistryImpl::withBuiltInAdapters();
    return r;
}

void append(Bytes &to, const Bytes &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A frame that passes its checksum but whose text value is not UTF-8: the
// encoder refuses to write one, so it is put together by hand.
Bytes undecodableFrame()
{
    Bytes body = {1, 3, 'b', 'a', 'd', 4, 2, 0, 0, 0, 0xC3, 0x28};
    const auto length = static_cast<std::uint32_t>(4 + body.size() + 4);
    Bytes frame;
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    append(frame, body);
    const std::uint32_t crc = Crc32::compute(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return frame;
}

// A box file of many frames of mixed sizes: small integers, texts from a few
// bytes to several kilobytes, keys written again and deleted.
struct Sample {
    Bytes bytes;
    std::vector<std::size_t> offsets; // of every frame

    void add(const Bytes &frame)
    {
        offsets.push_back(bytes.size());
        append(bytes, frame);
    }
};

Sample sample(std::size_t undecodableAt = SIZE_MAX)
{
    Sample s;
    for (int i = 0; i < 60; ++i) {
        if (static_cast<std::size_t>(i) == undecodableAt) {
            s.add(undecodableFrame());
            continue;
        }
        const std::string key = "k" + std::to_string(i % 23);
        if (i % 11 == 10)
            s.add(encode(Frame::makeDeletion(Key{key})));
        else if (i % 3 == 0)
            s.add(encode(Frame::makeValue(Key{key}, i)));
        else
            s.add(encode(Frame::makeValue(Key{key}, std::string(static_cast<std::size_t>(i * i * 3 % 5000), 'x'))));
    }
    return s;
}

void setLength(Bytes &bytes, std::size_t at, std::uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
}

// What a decoder did with a file: the frames it handed on, then its answer
// or the error it raised.
struct Outcome {
    std::vector<Frame> frames;
    std::int64_t answer = -2;
    std::string error = "no error";
};

std::string errorText(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

Outcome sequential(const Bytes &bytes)
{
    Outcome out;
    out.error = errorText([&] {
        out.answer = FrameHelper::framesFromBytes(bytes, registry(),
                                                  [&out](Frame &&f) { out.frames.push_back(std::move(f)); });
    });
    return out;
}

struct FileCase {
    const char *name;
    std::function<Bytes()> make;
};

std::vector<FileCase> fileCases()
{
    return {
        {"sound", [] { return sample().bytes; }},
        {"empty", [] { return Bytes{}; }},
        {"flipped byte in frame 31",
         [] {
             Sample s = sample();
             s.bytes[s.offsets[31] + 5] ^= 0x40;
             return s.bytes;
         }},
        {"length 7 in frame 25",
         [] {
             Sample s = sample();
             setLength(s.bytes, s.offsets[25], 7);
             return s.bytes;
         }},
        {"length past the end in frame 40",
         [] {
             Sample s = sample();
             setLength(s.bytes, s.offsets[40], 0xFFFFFFF0u);
             return s.bytes;
         }},
        {"three stray bytes at the end",
         [] {
             Bytes b = sample().bytes;
             b.insert(b.end(), {0x14, 0x00, 0x00});
             return b;
         }},
        {"last frame cut", [] {
             Bytes b = sample().bytes;
             b.pop_back();
             return b;
         }},
        {"undecodable frame 12 before a flipped byte in frame 20",
         [] {
             Sample s = sample(12);
             s.bytes[s.offsets[20] + 5] ^= 0x40;
             return s.bytes;
         }},
        {"flipped byte in frame 8 before an undecodable frame 12",
         [] {
             Sample s = sample(12);
             s.bytes[s.offsets[8] + 5] ^= 0x40;
             return s.bytes;
         }},
        {"undecodable frame 45 before a length past the end", [] {
             Sample s = sample(45);
             setLength(s.bytes, s.offsets[50], 0xFFFFFFF0u);
             return s.bytes;
         }},
        {"undecodable first frame", [] { return sample(0).bytes; }},
    };
}

// However the frames are cut into pieces, however many helpers work on them
// and however far the walk runs ahead, the decoder hands on the frames the
// sequential decoder hands on and answers (or raises) what it does; a piece
// is reported handed on only after every frame before its end.
TEST(PiecewiseDecoderTest, MatchesTheSequentialDecoderOnSoundAndDamagedFiles)
{
    std::vector<PiecewiseDecoder::Options> settings;
    for (unsigned helpers : {0u, 1u, 3u}) {
        for (std::size_t pieceBytes : {std::size_t{1}, std::size_t{300}, std::size_t{1} << 20}) {
            for (std::size_t aheadBytes : {std::size_t{1}, std::size_t{9000}, std::size_t{1} << 24}) {
                settings.push_back({pieceBytes, aheadBytes, helpers});
                // Pieces and the walk's lead bounded in frames as well.
                settings.push_back({pieceBytes, aheadBytes, helpers, 3, 7});
            }
        }
    }
    for (const FileCase &file : fileCases()) {
        const Bytes bytes = file.make();
        const Outcome expected = sequential(bytes);
        for (const PiecewiseDecoder::Options &options : settings) {
            SCOPED_TRACE(std::string(file.name) + ", helpers " + std::to_string(options.helpers) + ", pieces of " +
                         std::to_string(options.pieceBytes) + " bytes or " + std::to_string(options.pieceFrames) +
                         " frames, ahead " + std::to_string(options.aheadBytes) + " bytes or " +
                         std::to_string(options.aheadFrames) + " frames");
            Outcome got;
            std::vector<std::uint64_t> handedOn;
            std::uint64_t endOfHanded = 0;
            bool handedOnTooEarly = false;
            got.error = errorText([&] {
                got.answer = PiecewiseDecoder::decode(
                    bytes, registry(),
                    [&](Frame &&f) {
                        endOfHanded = static_cast<std::uint64_t>(f.offset) + f.length.value_or(0);
                        got.frames.push_back(std::move(f));
                    },
                    [&](std::uint64_t at) {
                        handedOnTooEarly |= at != endOfHanded;
                        handedOn.push_back(at);
                    },
                    options);
            });
            EXPECT_EQ(got.error, expected.error);
            if (expected.error == "no error") {
                EXPECT_EQ(got.answer, expected.answer);
            }
            ASSERT_EQ(got.frames.size(), expected.frames.size());
            for (std::size_t i = 0; i < got.frames.size(); ++i) {
                EXPECT_EQ(got.frames[i], expected.frames[i]) << "frame " << i;
                EXPECT_EQ(got.frames[i].offset, expected.frames[i].offset) << "frame " << i;
            }
            EXPECT_FALSE(handedOnTooEarly);
            EXPECT_TRUE(std::is_sorted(handedOn.begin(), handedOn.end()));
        }
    }
}

// A failure of the receiver (the index running out of memory) ends the
// decoding with that failure, with the helpers stopped and nothing handed on
// after it.
TEST(PiecewiseDecoderTest, AFailingReceiverStopsTheDecoding)
{
    const Bytes bytes = sample().bytes;
    for (unsigned helpers : {0u, 2u}) {
        std::size_t received = 0;
        const PiecewiseDecoder::Options options{64, 512, helpers};
        const std::string error = errorText([&] {
            PiecewiseDecoder::decode(
                bytes, registry(),
                [&received](Frame &&) {
                    if (++received == 17)
                        throw std::runtime_error("index full");
                },
                {}, options);
        });
        EXPECT_EQ(error, "index full");
        EXPECT_EQ(received, 17u);
    }
}

// A box big enough to be opened with helpers, damaged in its middle, is cut
// back to the frame before the damage like any other box.
TEST_F(EngineTest, ABigBoxDamagedInTheMiddleIsCutBackToItsLastGoodFrame)
{
    auto value = [](int i) { return Value(Bytes(64 * 1024, static_cast<std::uint8_t>(i))); };
    std::vector<std::pair<Key, Value>> entries;
    for (int i = 0; i < 160; ++i)
        entries.emplace_back(static_cast<std::int64_t>(i), value(i));
    auto box = open("big");
    box->putAll(entries);
    const std::int64_t damagedAt = box->keystore().get(Key{std::int64_t{100}})->offset;
    box.reset();
    reopen();

    ASSERT_GT(boxFileSize("big"), std::uintmax_t{8} << 20);
    {
        io::File f = io::File::open(boxFile("big"), io::File::Mode::ReadWrite);
        std::uint8_t byte = 0;
        ASSERT_EQ(f.readAt(static_cast<std::uint64_t>(damagedAt) + 4000, &byte, 1), 1u);
        byte ^= 1;
        f.writeAt(static_cast<std::uint64_t>(damagedAt) + 4000, &byte, 1);
    }

    ::testing::internal::CaptureStdout();
    box = open("big");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Recovering corrupted box.\n");
    EXPECT_EQ(boxFileSize("big"), static_cast<std::uintmax_t>(damagedAt));
    ASSERT_EQ(box->keys().size(), 100u);
    for (int i : {0, 57, 99})
        EXPECT_EQ(box->get(static_cast<std::int64_t>(i)), value(i));
    EXPECT_TRUE(box->get(std::int64_t{100}).isNone());
}

} // namespace
} // namespace orlet::test

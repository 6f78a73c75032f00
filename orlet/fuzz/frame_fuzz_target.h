#pragma once

// The decoder's fuzz target, shared by the libFuzzer binary and the test
// suite's replay. A damaged or hostile box file may only end in one of the
// decoder's own errors: never a crash, a sanitizer report or a huge allocation.

#include "binary/binary_writer.h"
#include "binary/crc32.h"
#include "binary/frame_helper.h"
#include "orlet/error.h"
#include "registry/type_registry.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace orlet::fuzz {

inline const TypeRegistryImpl &registry()
{
    static const TypeRegistryImpl r = TypeRegistryImpl::withBuiltInAdapters();
    return r;
}

// Whatever decodes must encode again to bytes that decode to the same bytes.
inline void checkReencodes(const Frame &frame)
{
    std::vector<std::uint8_t> first;
    try {
        BinaryWriterImpl writer(registry());
        writer.writeFrame(frame);
        first.assign(writer.toBytes().begin(), writer.toBytes().end());
    } catch (const OrletError &) {
        return; // values the encoder refuses to write (e.g. integers past 2^53)
    }
    const DecodedFrames again = FrameHelper::framesFromBytes(first, registry());
    if (again.firstBadOffset != -1 || again.frames.size() != 1)
        std::abort();
    BinaryWriterImpl writer(registry());
    writer.writeFrame(again.frames[0]);
    const auto second = writer.toBytes();
    if (second.size() != first.size() || !std::equal(second.begin(), second.end(), first.begin()))
        std::abort();
}

inline void decodeFile(std::span<const std::uint8_t> bytes)
{
    try {
        const DecodedFrames decoded = FrameHelper::framesFromBytes(bytes, registry());
        if (decoded.firstBadOffset < -1 || decoded.firstBadOffset > static_cast<std::int64_t>(bytes.size()))
            std::abort();
        for (const Frame &f : decoded.frames)
            checkReencodes(f);
    } catch (const OrletError &) {
    } catch (const RangeError &) {
    } catch (const FormatError &) {
    }
}

// Runs one input two ways: as a whole box file, and as the key and value of one
// frame sealed with a correct length and CRC, so that the content decoder is
// reached without the fuzzer having to find a matching checksum.
inline void fuzzOneInput(const std::uint8_t *data, std::size_t size)
{
    decodeFile({data, size});

    std::vector<std::uint8_t> sealed(4);
    const auto length = static_cast<std::uint32_t>(size + 8);
    for (int i = 0; i < 4; ++i)
        sealed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    sealed.insert(sealed.end(), data, data + size);
    const std::uint32_t crc = Crc32::compute(sealed.data(), sealed.size());
    for (int i = 0; i < 4; ++i)
        sealed.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    decodeFile(sealed);
}

} // namespace orlet::fuzz

#pragma once

#include "binary/binary_writer.h"
#include "binary/frame.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orlet {

class TypeRegistry;

// The bytes of one encoded batch, held by the encoder that wrote them.
class EncodedFrames {
public:
    EncodedFrames(BinaryWriterImpl writer, std::vector<std::uint32_t> lengths)
        : writer_(std::move(writer)), lengths_(std::move(lengths))
    {
    }

    // All frames back to back, ready for one file write.
    std::span<const std::uint8_t> bytes() const { return writer_.toBytes(); }
    // The length of each frame, in batch order.
    const std::vector<std::uint32_t> &lengths() const { return lengths_; }

private:
    BinaryWriterImpl writer_;
    std::vector<std::uint32_t> lengths_;
};

struct DecodedFrames {
    std::vector<Frame> frames;  // the sound frames before the first unsound one, in file order
    std::int64_t firstBadOffset = -1; // -1 when every byte formed a sound frame
};

class FrameHelper {
public:
    // Encodes every frame of a batch into one buffer. Raises (OrletError) before
    // answering when any frame cannot be encoded; nothing is then to be written.
    static EncodedFrames encodeFrames(std::span<const Frame> frames, const TypeRegistry &registry);

    // Decodes a whole box file, handing each sound frame (with its offset and
    // length set) to onFrame in file order. Answers -1 when all bytes formed
    // sound frames, else the offset of the first unsound frame; nothing after it
    // is read. A sound frame whose content cannot be decoded raises its error.
    static std::int64_t framesFromBytes(std::span<const std::uint8_t> bytes, const TypeRegistry &registry,
                                        const std::function<void(Frame &&)> &onFrame);
    static DecodedFrames framesFromBytes(std::span<const std::uint8_t> bytes, const TypeRegistry &registry);
};

} // namespace orlet

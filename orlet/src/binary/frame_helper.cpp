/*
 * Encodes a batch of frames through one shared writer, and decodes bytes by calling readFrame
 * until the limit or the first unsound frame.
 */
#include "binary/frame_helper.h"

#include "binary/binary_reader.h"

namespace orlet {

EncodedFrames FrameHelper::encodeFrames(std::span<const Frame> frames, const TypeRegistry &registry)
{
    BinaryWriterImpl writer(registry);
    std::vector<std::uint32_t> lengths;
    lengths.reserve(frames.size());
    for (const Frame &frame : frames)
        lengths.push_back(writer.writeFrame(frame));
    // Moving the writer hands over its buffer, so the encoded bytes are not copied.
    return EncodedFrames(std::move(writer), std::move(lengths));
}

std::int64_t FrameHelper::framesFromBytes(std::span<const std::uint8_t> bytes, const TypeRegistry &registry,
                                          const std::function<void(Frame &&)> &onFrame)
{
    BinaryReaderImpl reader(bytes, registry);
    while (reader.offset() < reader.limit()) {
        // Taken before readFrame advances the reader, since a failure is reported by the frame's
        // start.
        const auto at = static_cast<std::int64_t>(reader.offset());
        std::optional<Frame> frame = reader.readFrame(at);
        if (!frame)
            return at;
        onFrame(std::move(*frame));
    }
    return -1;
}

DecodedFrames FrameHelper::framesFromBytes(std::span<const std::uint8_t> bytes, const TypeRegistry &registry)
{
    DecodedFrames out;
    out.firstBadOffset = framesFromBytes(bytes, registry, [&out](Frame &&f) { out.frames.push_back(std::move(f)); });
    return out;
}

} // namespace orlet

#pragma once

#include "binary/frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace orlet {

class TypeRegistry;

// Decodes a long run of box file bytes with the checksums and values of
// independent frames worked out on a few short-lived helper threads, while
// the calling thread walks the frames' length fields ahead of them and hands
// the decoded frames on in file order. The answer, the frames handed on and
// the error raised are exactly those of FrameHelper::framesFromBytes over the
// same bytes; only the time differs.
//
// The helpers touch nothing but the bytes and the registry's adapters (whose
// read() is const and keeps no state); the index is filled on the calling
// thread alone.
class PiecewiseDecoder {
public:
    struct Options {
        // Frames are handed to the helpers in pieces of about this many bytes
        // (a frame larger than it is a piece of its own).
        std::size_t pieceBytes = std::size_t{1} << 20;
        // How far the walk may run ahead of the frames handed on: bounds the
        // decoded frames waiting in memory and, for a mapped file, the pages
        // mapped in at once.
        std::size_t aheadBytes = std::size_t{16} << 20;
        // Helper threads; 0 decodes every piece on the calling thread.
        unsigned helpers = 0;
        // The same two bounds in frames: a decoded frame takes about a
        // hundred bytes besides its value, so a run of tiny frames would
        // otherwise wait in memory at several times its size.
        std::size_t pieceFrames = 4096;
        std::size_t aheadFrames = 65536;
    };

    // The helper count for a run of the given length on this machine: none
    // for a short run (starting threads would cost more than they save),
    // else one per spare core, at most four.
    static unsigned helpersFor(std::size_t byteCount);

    // Hands each sound frame (offset and length set, offsets counted from the
    // start of the bytes) to onFrame in file order; answers -1 when every
    // byte formed a sound frame, else the offset of the first unsound one. A
    // sound frame whose content cannot be decoded raises its error once the
    // frames before it are handed on. After the frames up to an offset are
    // handed on, handedOn(offset) is called (a mapping gives back its pages);
    // it may be empty.
    static std::int64_t decode(std::span<const std::uint8_t> bytes, const TypeRegistry &registry,
                               const std::function<void(Frame &&)> &onFrame,
                               const std::function<void(std::uint64_t)> &handedOn, const Options &options);
};

} // namespace orlet

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/file.h"

namespace orlet {

// Streams a box file for compaction through a buffer of 64000 bytes, grown
// only when more than that is asked for at once (compaction never does).
class BufferedFileReader {
public:
    static constexpr std::size_t defaultBufferSize = 64000;

    explicit BufferedFileReader(const io::File &file, std::size_t bufferSize = defaultBufferSize)
        : file_(file), buffer_(bufferSize)
    {
    }

    // Makes at least n bytes available from the read position, unless the
    // file ends first; answers how many are available.
    std::size_t loadBytes(std::size_t n);

    std::size_t available() const { return bufferLimit_ - bufferOffset_; }
    // The file offset of the next byte handed out.
    std::uint64_t position() const { return fileReadOffset_ - available(); }
    const std::uint8_t *current() const { return buffer_.data() + bufferOffset_; }
    void advance(std::size_t n) { bufferOffset_ += n; }
    // Moves the read position n bytes on, past everything buffered, without
    // reading the bytes in between.
    void skipUnread(std::uint64_t n)
    {
        fileReadOffset_ += n - available();
        bufferOffset_ = bufferLimit_ = 0;
    }
    std::size_t bufferSize() const { return buffer_.size(); }

private:
    const io::File &file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferLimit_ = 0;
    std::size_t bufferOffset_ = 0;
    std::uint64_t fileReadOffset_ = 0;
};

// Collects the copied bytes and writes them in pieces of at least 64000
// bytes (and one last smaller piece); a larger piece is written as it is.
class BufferedFileWriter {
public:
    static constexpr std::size_t maxBufferSize = 64000;

    explicit BufferedFileWriter(io::File &file) : file_(file) {}

    void write(const std::uint8_t *data, std::size_t n);
    void flush();
    std::uint64_t written() const { return fileOffset_ + buffer_.size(); }

private:
    io::File &file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t fileOffset_ = 0;
};

} // namespace orlet

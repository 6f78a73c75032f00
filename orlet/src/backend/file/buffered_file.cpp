/*
 * Streams file bytes through memory: the reader slides its unread bytes to the front and refills
 * behind them, while the writer gathers small pieces and keeps its own file offset. The writer's
 * caller must finish with flush, or a last short piece stays in memory.
 */
#include "backend/file/buffered_file.h"

#include <cstring>

namespace orlet {

std::size_t BufferedFileReader::loadBytes(std::size_t n)
{
    const std::size_t have = available();
    if (have >= n)
        return have;
    if (buffer_.size() < n)
        buffer_.resize(n);
    std::memmove(buffer_.data(), buffer_.data() + bufferOffset_, have);
    bufferOffset_ = 0;
    const std::size_t got = file_.readAt(fileReadOffset_, buffer_.data() + have, buffer_.size() - have);
    bufferLimit_ = have + got;
    fileReadOffset_ += got;
    return bufferLimit_;
}

void BufferedFileWriter::write(const std::uint8_t *data, std::size_t n)
{
    if (n >= maxBufferSize) {
        // Bytes still buffered come earlier in the file, so they go out first.
        flush();
        file_.writeAt(fileOffset_, data, n);
        fileOffset_ += n;
        return;
    }
    buffer_.insert(buffer_.end(), data, data + n);
    if (buffer_.size() >= maxBufferSize)
        flush();
}

void BufferedFileWriter::flush()
{
    if (buffer_.empty())
        return;
    file_.writeAt(fileOffset_, buffer_.data(), buffer_.size());
    fileOffset_ += buffer_.size();
    buffer_.clear();
}

} // namespace orlet

#include "backend/file/storage_backend_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>

#include "backend/file/buffered_file.h"
#include "binary/crc32.h"
#include "binary/frame_helper.h"
#include "binary/piecewise_decoder.h"
#include "orlet/error.h"
#include "util/byte_order.h"

namespace orlet {

namespace fs = std::filesystem;

namespace {

constexpr const char *unexpectedEof = "Could not compact box: Unexpected EOF.";
constexpr const char *valueUnreadable = "Could not read a value from the box file.";

fs::path withName(const fs::path &home, const std::string &name, const char *extension)
{
    std::u8string file(name.begin(), name.end());
    for (const char *c = extension; *c != '\0'; ++c)
        file.push_back(static_cast<char8_t>(*c));
    return home / file;
}

void printLine(const char *line)
{
    std::cout << line << std::endl;
}

// The running batch as the lock file records it: where it starts and ends
// in the box file (little-endian 64-bit offsets) and a CRC-32 of those 16
// bytes. All zeros (or no bytes) is no batch running; so is anything that
// does not check out, since the lock file may hold bytes that are not ours.
constexpr std::size_t batchRecordSize = 20;
using BatchRecord = std::array<std::uint8_t, batchRecordSize>;

void storeLe64(std::uint8_t *p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t loadLe64(const std::uint8_t *p)
{
    return static_cast<std::uint64_t>(loadLe32(p)) | (static_cast<std::uint64_t>(loadLe32(p + 4)) << 32);
}

BatchRecord batchRecord(std::uint64_t start, std::uint64_t end)
{
    BatchRecord record{};
    storeLe64(record.data(), start);
    storeLe64(record.data() + 8, end);
    const std::uint32_t crc = Crc32::compute(record.data(), 16);
    for (int i = 0; i < 4; ++i)
        record[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    return record;
}

struct RunningBatch {
    std::uint64_t start;
    std::uint64_t end;
};

std::optional<RunningBatch> readBatchRecord(const io::File &lockFile)
{
    if (lockFile.size() != batchRecordSize)
        return std::nullopt;
    BatchRecord record{};
    if (lockFile.readAt(0, record.data(), record.size()) != record.size())
        return std::nullopt;
    if (Crc32::compute(record.data(), 16) != loadLe32(record.data() + 16))
        return std::nullopt;
    const RunningBatch batch{loadLe64(record.data()), loadLe64(record.data() + 8)};
    if (batch.end < batch.start)
        return std::nullopt;
    return batch;
}

} // namespace

StorageBackendFile::StorageBackendFile(fs::path boxPath, fs::path lockPath, fs::path compactionPath)
    : boxPath_(std::move(boxPath)), lockPath_(std::move(lockPath)), compactionPath_(std::move(compactionPath))
{
}

StorageBackendFile::~StorageBackendFile()
{
    closeInternal();
}

fs::path StorageBackendFile::boxFilePath(const fs::path &home, const std::string &name)
{
    return withName(home, name, ".orlet");
}

std::unique_ptr<StorageBackendFile> StorageBackendFile::open(const std::string &name,
                                                             const std::optional<fs::path> &home)
{
    if (!home || home->empty())
        throw OrletError("You need to initialize Orlet or provide a path to store the box.");
    if (!io::exists(*home))
        io::createDirectories(*home);

    std::unique_ptr<StorageBackendFile> backend(new StorageBackendFile(
        withName(*home, name, ".orlet"), withName(*home, name, ".lock"), withName(*home, name, ".orletc")));
    // The lock comes first: a copy of the client that cannot have the box
    // must not touch its files, least of all the compaction file of a
    // compaction the holder is running.
    backend->lock();
    findOrletFileAndCleanUp(backend->boxPath_, backend->compactionPath_);
    backend->openBoxFile();
    backend->writeOffset_ = backend->boxFile_.size();
    backend->cutUnfinishedBatch();
    return backend;
}

void StorageBackendFile::cutUnfinishedBatch()
{
    // A batch whose write had begun but not ended when its process stopped:
    // whatever of it reached the file goes, with anything after it, even
    // frames of it that are whole. Then the lock file starts empty.
    if (const std::optional<RunningBatch> batch = readBatchRecord(lockFile_)) {
        if (writeOffset_ > batch->start) {
            pendingRecoveryLine_ = true;
            boxFile_.truncate(batch->start);
            writeOffset_ = batch->start;
        }
    }
    lockFile_.truncate(0);
}

void StorageBackendFile::lock()
{
    for (int attempt = 0;; ++attempt) {
        io::File file = io::File::open(lockPath_, io::File::Mode::ReadWrite);
        file.lockExclusive();
        if (file.isStillAtPath()) {
            lockFile_ = std::move(file);
            return;
        }
        // The previous holder deleted the lock file just as we locked it;
        // a lock on a deleted file guards nothing, so take the one now there.
        if (attempt == 3)
            throw FileSystemError(std::make_error_code(std::errc::resource_unavailable_try_again), "Cannot lock",
                                  lockPath_);
    }
}

void StorageBackendFile::findOrletFileAndCleanUp(const fs::path &boxPath, const fs::path &compactionPath)
{
    if (io::exists(boxPath)) {
        // A compaction that did not finish; the box file is whole.
        if (io::exists(compactionPath))
            io::removeFile(compactionPath);
        return;
    }
    if (io::exists(compactionPath)) {
        printLine("Restoring compacted file.");
        io::renameReplace(compactionPath, boxPath);
        return;
    }
    io::File::open(boxPath, io::File::Mode::ReadWrite).close();
}

void StorageBackendFile::openBoxFile()
{
    boxFile_ = io::File::open(boxPath_, io::File::Mode::ReadWrite);
}

std::int64_t StorageBackendFile::loadFrames(const io::File &file, const TypeRegistry &registry, Keystore &keystore,
                                           std::size_t windowSize, std::optional<unsigned> helpers)
{
    // The file is decoded through one window that moves along it, rather
    // than read whole: the same frames in the same order, without a second
    // copy of the box in memory while the index fills.
    std::uint64_t fileSize = file.size();
    std::size_t capacity =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(fileSize, windowSize)));
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::uint64_t base = 0;    // file offset of buffer[0]
    std::size_t have = 0;      // valid bytes in the buffer
    std::uint64_t readAt = 0;  // file offset of the next read

    auto onFrame = [&keystore, &base](Frame &&frame) {
        frame.offset += static_cast<std::int64_t>(base);
        keystore.insert(std::move(frame));
    };
    const unsigned helperCount = helpers.value_or(PiecewiseDecoder::helpersFor(static_cast<std::size_t>(fileSize)));
    PiecewiseDecoder::Options options;
    options.helpers = helperCount;
    options.pieceBytes = std::min(options.pieceBytes, capacity);
    options.aheadBytes = capacity;
    auto decodeWindow = [&](std::span<const std::uint8_t> window) {
        if (helperCount == 0)
            return FrameHelper::framesFromBytes(window, registry, onFrame);
        return PiecewiseDecoder::decode(window, registry, onFrame, {}, options);
    };

    for (;;) {
        if (readAt < fileSize && have < capacity) {
            const std::size_t got = file.readAt(readAt, buffer.get() + have, capacity - have);
            have += got;
            readAt += got;
            if (got == 0)
                fileSize = readAt; // the file ended early
        }
        const bool atEnd = readAt >= fileSize;
        const std::int64_t bad = decodeWindow(std::span<const std::uint8_t>(buffer.get(), have));
        if (bad < 0) {
            base += have;
            have = 0;
            if (atEnd)
                return -1;
            continue;
        }
        const auto at = static_cast<std::size_t>(bad);
        const std::size_t rest = have - at;
        if (!atEnd) {
            // A frame cut by the end of the window, not by the end of the
            // file, is read again once the window has moved on to it.
            std::uint32_t length = 0;
            bool cutByWindow = rest < 4;
            if (!cutByWindow) {
                for (int i = 3; i >= 0; --i)
                    length = (length << 8) | buffer[at + static_cast<std::size_t>(i)];
                cutByWindow = length >= 8 && length > rest && base + at + length <= fileSize;
            }
            if (cutByWindow) {
                const std::size_t needed = rest < 4 ? 4 : length;
                if (needed > capacity) {
                    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
                    std::memcpy(grown.get(), buffer.get() + at, rest);
                    buffer = std::move(grown);
                    capacity = needed;
                } else {
                    std::memmove(buffer.get(), buffer.get() + at, rest);
                }
                base += at;
                have = rest;
                continue;
            }
        }
        return static_cast<std::int64_t>(base + at);
    }
}

std::int64_t StorageBackendFile::loadMapped(const io::FileMapping &mapping, const TypeRegistry &registry,
                                           Keystore &keystore, std::size_t releaseStep, std::optional<unsigned> helpers)
{
    // Decoded straight from the mapped file: no copy of the bytes, and the
    // pages behind the decoder go back as it moves on.
    auto &pages = const_cast<io::FileMapping &>(mapping);
    const std::span<const std::uint8_t> bytes = mapping.bytes();
    const unsigned helperCount = helpers.value_or(PiecewiseDecoder::helpersFor(bytes.size()));
    auto onFrame = [&keystore](Frame &&frame) { keystore.insert(std::move(frame)); };
    if (helperCount == 0) {
        std::uint64_t nextRelease = releaseStep;
        return FrameHelper::framesFromBytes(bytes, registry, [&](Frame &&frame) {
            const auto at = static_cast<std::uint64_t>(frame.offset);
            if (at >= nextRelease) {
                pages.releaseBefore(at);
                nextRelease = at + releaseStep;
            }
            onFrame(std::move(frame));
        });
    }
    // The walk maps in at most releaseStep bytes ahead of the frames handed
    // to the index, and the pages behind them go back a quarter of that at
    // a time: each release interrupts the helpers' processors too (their
    // address translations of the pages are dropped), so not piece by piece.
    PiecewiseDecoder::Options options;
    options.helpers = helperCount;
    options.aheadBytes = releaseStep;
    options.pieceBytes = std::min(options.pieceBytes, releaseStep);
    const std::uint64_t step = std::max(options.pieceBytes, releaseStep / 4);
    std::uint64_t nextRelease = step;
    return PiecewiseDecoder::decode(
        bytes, registry, onFrame,
        [&](std::uint64_t handed) {
            if (handed >= nextRelease) {
                pages.releaseBefore(handed);
                nextRelease = handed + step;
            }
        },
        options);
}

void StorageBackendFile::initialize(const TypeRegistry &registry, Keystore &keystore)
{
    registry_ = &registry;
    std::int64_t badOffset;
    if (std::optional<io::FileMapping> mapping = io::FileMapping::of(boxFile_))
        badOffset = loadMapped(*mapping, registry, keystore);
    else
        badOffset = loadFrames(boxFile_, registry, keystore);
    if (badOffset >= 0 || pendingRecoveryLine_) {
        pendingRecoveryLine_ = false;
        printLine("Recovering corrupted box.");
    }
    if (badOffset >= 0) {
        boxFile_.truncate(static_cast<std::uint64_t>(badOffset));
        writeOffset_ = static_cast<std::uint64_t>(badOffset);
    } else {
        writeOffset_ = boxFile_.size();
    }
}

template <typename Write>
std::uint64_t StorageBackendFile::writeRecordedBatch(std::uint64_t size, Write write)
{
    if (!boxFile_.isOpen())
        openBoxFile();
    if (tailDirty_) {
        boxFile_.truncate(writeOffset_);
        tailDirty_ = false;
    }
    // Where the batch will lie goes into the lock file first: a process that
    // stops in the middle of the write (killed, crashed, switched off) may
    // leave whole frames of the batch's beginning, and the next opening cuts
    // the file back to the batch's start by this record.
    const BatchRecord running = batchRecord(writeOffset_, writeOffset_ + size);
    lockFile_.writeAt(0, running.data(), running.size());
    try {
        write(writeOffset_);
        lockFile_.writeAt(0, noBatchRunning().data(), batchRecordSize);
    } catch (...) {
        // Whatever part of the batch reached the file would come back at the
        // next opening although the batch was reported as failed. While it
        // cannot be cut, the record stays and the next opening cuts it.
        try {
            boxFile_.truncate(writeOffset_);
        } catch (...) {
            tailDirty_ = true;
            throw;
        }
        try {
            lockFile_.writeAt(0, noBatchRunning().data(), batchRecordSize);
        } catch (...) {
            // The record names a start the file is already cut back to.
        }
        throw;
    }
    const std::uint64_t start = writeOffset_;
    writeOffset_ += size;
    return start;
}

std::uint64_t StorageBackendFile::writeBatch(std::span<const std::uint8_t> bytes)
{
    return writeRecordedBatch(bytes.size(), [this, bytes](std::uint64_t at) {
        boxFile_.writeAt(at, bytes.data(), bytes.size());
    });
}

std::uint64_t StorageBackendFile::writeBatchParts(std::span<const std::span<const std::uint8_t>> parts)
{
    std::uint64_t size = 0;
    for (const auto &part : parts)
        size += part.size();
    return writeRecordedBatch(size, [this, parts](std::uint64_t at) {
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t buffered = 0;
        auto flush = [&] {
            if (buffered == 0)
                return;
            boxFile_.writeAt(at, buffer.get(), buffered);
            at += buffered;
            buffered = 0;
        };
        for (const auto &part : parts) {
            if (part.size() >= partBuffer) {
                flush();
                boxFile_.writeAt(at, part.data(), part.size());
                at += part.size();
                continue;
            }
            if (buffered + part.size() > partBuffer)
                flush();
            if (!buffer)
                buffer = std::make_unique_for_overwrite<std::uint8_t[]>(partBuffer);
            if (!part.empty())
                std::memcpy(buffer.get() + buffered, part.data(), part.size());
            buffered += part.size();
        }
        flush();
    });
}

const std::array<std::uint8_t, 20> &StorageBackendFile::noBatchRunning()
{
    static const std::array<std::uint8_t, 20> zeros{};
    return zeros;
}

void StorageBackendFile::copyLiveFrames(const std::vector<Frame *> &frames, io::File &target)
{
    BufferedFileReader reader(boxFile_);
    BufferedFileWriter writer(target);
    for (Frame *frame : frames) {
        const auto offset = static_cast<std::uint64_t>(frame->offset);
        const std::size_t length = frame->length.value_or(0);
        if (offset < reader.position())
            throw OrletError(unexpectedEof);
        const std::uint64_t gap = offset - reader.position();
        if (gap > 0) {
            // Dead frames between live ones are skipped without being read
            // into memory; a file that ends early shows at the next load.
            if (gap <= reader.available())
                reader.advance(static_cast<std::size_t>(gap));
            else
                reader.skipUnread(gap);
        }
        // A frame is copied through the buffer a piece at a time: a value of
        // hundreds of megabytes (the snapshot's text) must not be held in
        // memory twice, by the reader and by the writer, to be moved.
        for (std::size_t left = length; left > 0;) {
            const std::size_t piece = std::min(left, reader.bufferSize());
            if (reader.loadBytes(piece) < piece)
                throw OrletError(unexpectedEof);
            writer.write(reader.current(), piece);
            reader.advance(piece);
            left -= piece;
        }
    }
    writer.flush();
    // On the device before it replaces the box file: otherwise a power cut
    // soon after the rename can leave an empty box in its place.
    target.sync();
}

void StorageBackendFile::assignOffsets(const std::vector<Frame *> &frames)
{
    std::uint64_t sum = 0;
    for (Frame *frame : frames) {
        frame->offset = static_cast<std::int64_t>(sum);
        sum += frame->length.value_or(0);
    }
    writeOffset_ = sum;
    tailDirty_ = false;
}

void StorageBackendFile::compact(FrameMap &frames)
{
    if (compactionScheduled_)
        return;
    compactionScheduled_ = true;
    if (!boxFile_.isOpen())
        openBoxFile();

    std::vector<Frame *> live;
    live.reserve(frames.size());
    for (auto &entry : frames) {
        if (entry.second.offset >= 0)
            live.push_back(&entry.second);
    }
    std::sort(live.begin(), live.end(), [](const Frame *a, const Frame *b) { return a->offset < b->offset; });

    {
        io::File target = io::File::open(compactionPath_, io::File::Mode::Truncate);
        copyLiveFrames(live, target);
        target.close();
    }

    boxFile_.close();
    try {
        io::renameReplace(compactionPath_, boxPath_);
    } catch (...) {
        // Keep the box writable: work on whichever box file is in place and
        // leave no compaction file behind.
        const bool moved = !io::exists(compactionPath_);
        if (moved) {
            assignOffsets(live);
        } else {
            try {
                io::removeFile(compactionPath_);
            } catch (...) {
            }
        }
        try {
            openBoxFile();
        } catch (...) {
            // The next write opens it again.
        }
        throw;
    }
    assignOffsets(live);
    openBoxFile();
    compactionScheduled_ = false;
}

void StorageBackendFile::clear()
{
    if (!boxFile_.isOpen())
        openBoxFile();
    boxFile_.truncate(0);
    writeOffset_ = 0;
    tailDirty_ = false;
    // A compaction that failed left its file behind, with the box's data in
    // it; an emptied box keeps nothing of what it held.
    io::removeFile(compactionPath_);
}

void StorageBackendFile::closeInternal() noexcept
{
    boxFile_.close();
    if (lockFile_.isLocked()) {
        // Deleted while still held, so no other opener can lock this file in
        // between and then lose it.
        try {
            io::removeFile(lockPath_);
        } catch (...) {
        }
    }
    lockFile_.close();
}

Value StorageBackendFile::readValue(const Frame &frame) const
{
    const std::size_t length = frame.length.value_or(0);
    if (frame.offset < 0 || length == 0 || !registry_)
        throw OrletError(valueUnreadable);
    std::vector<std::uint8_t> bytes(length);
    if (boxFile_.readAt(static_cast<std::uint64_t>(frame.offset), bytes.data(), length) < length)
        throw OrletError(valueUnreadable);
    DecodedFrames decoded = FrameHelper::framesFromBytes(bytes, *registry_);
    if (decoded.frames.size() != 1 || decoded.frames.front().deleted || !(decoded.frames.front().key == frame.key))
        throw OrletError(valueUnreadable);
    return std::move(decoded.frames.front().value);
}

} // namespace orlet

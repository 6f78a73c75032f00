#include "box/box_impl.h"

#include <array>
#include <iostream>
#include <set>

#include "binary/binary_writer.h"
#include "binary/crc32.h"
#include "binary/frame_helper.h"
#include "registry/type_registry.h"
#include "util/utf8.h"

namespace orlet {

BoxImpl::BoxImpl(std::string name, std::shared_ptr<const TypeRegistry> registry,
                 std::unique_ptr<StorageBackendFile> backend)
    : name_(std::move(name)), registry_(std::move(registry)), backend_(std::move(backend))
{
}

BoxImpl::~BoxImpl()
{
    close();
}

void BoxImpl::checkOpen() const
{
    if (!isOpen_)
        throw OrletError("Box has already been closed.");
}

void BoxImpl::initialize()
{
    backend_->initialize(*registry_, keystore_);
    // A compaction that failed last time (or never came) is tried again
    // now: the dead frames are still in the file, and waiting for the next
    // write could mean waiting for ever on a box that is only read.
    tryCompactionIfNeeded();
}

void BoxImpl::tryCompactionIfNeeded() noexcept
{
    try {
        performCompactionIfNeeded();
    } catch (...) {
        keepCompactionFailure(std::current_exception());
    }
}

void BoxImpl::keepCompactionFailure(std::exception_ptr failure) noexcept
{
    compactionFailure_ = failure;
    // The box works on without compaction until it is opened again, its
    // file growing; say so once, where the program's diagnostics go.
    if (compactionFailureReported_)
        return;
    compactionFailureReported_ = true;
    std::string reason = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        reason = e.what();
    } catch (...) {
    }
    try {
        std::cerr << "Could not compact box " << name_ << ": " << reason
                  << " (it is tried again when the box is next opened)" << std::endl;
    } catch (...) {
    }
}

void BoxImpl::close() noexcept
{
    if (!isOpen_)
        return;
    isOpen_ = false;
    backend_->closeInternal();
}

Value BoxImpl::get(const Key &key) const
{
    checkOpen();
    const Frame *frame = keystore_.get(key);
    if (!frame)
        return Value{};
    if (frame->valueOnDisk)
        return backend_->readValue(*frame);
    return frame->value;
}

const Value *BoxImpl::find(const Key &key) const
{
    checkOpen();
    // A reference needs the value in memory: one kept on disk comes back
    // into the index (until the key is written again).
    Frame *frame = const_cast<Keystore &>(keystore_).find(key);
    if (!frame)
        return nullptr;
    if (frame->valueOnDisk) {
        frame->value = backend_->readValue(*frame);
        frame->valueOnDisk = false;
    }
    return &frame->value;
}

std::vector<Key> BoxImpl::keys() const
{
    checkOpen();
    return keystore_.getKeys();
}

void BoxImpl::put(const Key &key, Value value)
{
    std::vector<Frame> frames;
    frames.push_back(Frame::makeValue(key, std::move(value)));
    writeFrames(std::move(frames));
}

void BoxImpl::putAll(std::vector<std::pair<Key, Value>> entries)
{
    std::vector<Frame> frames;
    frames.reserve(entries.size());
    for (auto &entry : entries)
        frames.push_back(Frame::makeValue(std::move(entry.first), std::move(entry.second)));
    writeFrames(std::move(frames));
}

void BoxImpl::remove(const Key &key)
{
    removeAll({key});
}

void BoxImpl::removeAll(const std::vector<Key> &keys)
{
    checkOpen();
    std::vector<Frame> frames;
    std::set<Key, KeyLess> seen;
    for (const Key &key : keys) {
        if (keystore_.contains(key) && seen.insert(key).second)
            frames.push_back(Frame::makeDeletion(key));
    }
    writeFrames(std::move(frames));
}

template <typename Write>
void BoxImpl::storeBatch(std::vector<Frame> frames, std::span<const std::uint32_t> lengths, Write write)
{
    // The batch lands at writeOffset: its frames know their places before
    // they enter the index. If the write fails, the index drops them again.
    const std::uint64_t start = backend_->writeOffset();
    std::uint64_t offset = start;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].length = lengths[i];
        frames[i].offset = static_cast<std::int64_t>(offset);
        offset += lengths[i];
    }

    if (!keystore_.beginTransaction(std::move(frames)))
        return;
    try {
        write();
    } catch (...) {
        keystore_.cancelTransaction();
        throw;
    }
    keystore_.commitTransaction();

    // The batch is stored: a compaction failure must not report it as failed.
    tryCompactionIfNeeded();
}

void BoxImpl::writeFrames(std::vector<Frame> frames)
{
    checkOpen();
    if (frames.empty())
        return;
    // Encoding first: a value the format cannot hold changes nothing.
    const EncodedFrames encoded = FrameHelper::encodeFrames(frames, *registry_);
    compactBeforeWriteIfNeeded(frames, encoded.bytes().size());
    storeBatch(std::move(frames), encoded.lengths(), [this, &encoded] { backend_->writeBatch(encoded.bytes()); });
}

void BoxImpl::putTextPieces(const Key &key, std::span<const std::string_view> pieces)
{
    checkOpen();
    // Checked and framed before anything happens, as put encodes first:
    // the key, the text's UTF-8 and the frame's limits.
    std::uint64_t textBytes = 0;
    for (std::string_view piece : pieces)
        textBytes += piece.size();
    BinaryWriterImpl head(*registry_);
    const std::uint32_t length = head.writeTextFrameHead(key, textBytes);
    if (const std::size_t bad = utf8::firstInvalid(pieces); bad != textBytes)
        throw OrletError("Cannot write text that is not valid UTF-8 (at byte " + std::to_string(bad) + ").");

    std::uint32_t crc = Crc32::update(0, head.toBytes().data(), head.toBytes().size());
    for (std::string_view piece : pieces)
        crc = Crc32::update(crc, reinterpret_cast<const std::uint8_t *>(piece.data()), piece.size());
    std::array<std::uint8_t, 4> crcBytes{};
    for (std::size_t i = 0; i < crcBytes.size(); ++i)
        crcBytes[i] = static_cast<std::uint8_t>(crc >> (8 * i));

    std::vector<std::span<const std::uint8_t>> parts;
    parts.reserve(pieces.size() + 2);
    parts.push_back(head.toBytes());
    for (std::string_view piece : pieces)
        parts.emplace_back(reinterpret_cast<const std::uint8_t *>(piece.data()), piece.size());
    parts.emplace_back(crcBytes);

    // The value itself only when the index is to hold it; a frame the box
    // keeps on disk enters the index with its place alone.
    Frame frame = Frame::makeValue(key, Value{});
    if (length < keystore_.valuesOnDiskFrom()) {
        std::string text;
        text.reserve(static_cast<std::size_t>(textBytes));
        for (std::string_view piece : pieces)
            text.append(piece);
        frame.value = Value(std::move(text));
    }
    std::vector<Frame> frames;
    frames.push_back(std::move(frame));
    compactBeforeWriteIfNeeded(frames, length);
    const std::uint32_t lengths[] = {length};
    storeBatch(std::move(frames), lengths, [this, &parts] { backend_->writeBatchParts(parts); });
}

bool BoxImpl::defaultCompactionStrategy(std::size_t entries, std::size_t deletedEntries)
{
    if (deletedEntries <= 60)
        return false;
    if (entries == 0)
        return true;
    return static_cast<double>(deletedEntries) / static_cast<double>(entries) > 0.15;
}

bool BoxImpl::deadBytesStrategy(std::uint64_t deadBytes, std::uint64_t liveBytes, std::uint64_t threshold)
{
    return deadBytes > threshold && deadBytes > liveBytes;
}

void BoxImpl::compactBeforeWriteIfNeeded(const std::vector<Frame> &frames, std::uint64_t batchBytes)
{
    // A compaction file beside the box file holds the live data a second
    // time. Compacting after a write that made the dead bytes pass the
    // threshold would need room for those dead bytes plus both copies of the
    // live ones; compacting before it, while the dead bytes are still below
    // the threshold, keeps the peak at twice the live data plus the threshold.
    const std::uint64_t fileBytes = backend_->writeOffset();
    const std::uint64_t liveBytes = keystore_.liveBytes();
    const std::uint64_t deadBytes = fileBytes > liveBytes ? fileBytes - liveBytes : 0;
    // A batch displaces at most the live bytes: a box far from the rule is
    // not looked into.
    if (!deadBytesStrategy(deadBytes + liveBytes, 0, deadBytesThreshold_))
        return;
    std::uint64_t displaced = 0;
    std::set<Key, KeyLess> seen;
    for (const Frame &frame : frames) {
        if (const Frame *current = keystore_.get(frame.key); current && seen.insert(frame.key).second)
            displaced += current->length.value_or(0);
    }
    if (displaced == 0)
        return;
    if (!deadBytesStrategy(deadBytes + displaced, liveBytes - displaced + batchBytes, deadBytesThreshold_))
        return;
    try {
        compact();
    } catch (...) {
        // The batch is written all the same; the failure is kept as after a write.
        keepCompactionFailure(std::current_exception());
    }
}

void BoxImpl::performCompactionIfNeeded()
{
    const std::uint64_t fileBytes = backend_->writeOffset();
    const std::uint64_t liveBytes = keystore_.liveBytes();
    const std::uint64_t deadBytes = fileBytes > liveBytes ? fileBytes - liveBytes : 0;
    if (defaultCompactionStrategy(keystore_.length(), keystore_.deletedEntries()) ||
        deadBytesStrategy(deadBytes, liveBytes, deadBytesThreshold_))
        compact();
}

bool BoxImpl::compactWhenDead(std::uint64_t deadBytes) noexcept
{
    if (!isOpen_ || compactionFailure_)
        return false;
    const std::uint64_t fileBytes = backend_->writeOffset();
    const std::uint64_t liveBytes = keystore_.liveBytes();
    if (fileBytes < liveBytes + deadBytes || fileBytes == liveBytes)
        return false;
    try {
        compact();
        return true;
    } catch (...) {
        keepCompactionFailure(std::current_exception());
        return false;
    }
}

void BoxImpl::compact()
{
    checkOpen();
    backend_->compact(keystore_.mutableFrames());
    keystore_.resetDeletedEntries();
}

std::size_t BoxImpl::clear()
{
    checkOpen();
    backend_->clear();
    return keystore_.clear();
}

} // namespace orlet

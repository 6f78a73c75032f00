#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "box/keystore.h"
#include "io/file.h"

namespace orlet {

class TypeRegistry;

// The files of one box: the box file (frames back to back), the lock file
// held while the box is open, and during a compaction the compaction file.
// All work is synchronous; the box calls one operation at a time.
class StorageBackendFile {
public:
    // Opening: creates the home folder, takes the box's lock, finishes or
    // discards an interrupted compaction and opens the box file. Raises
    // OrletError when there is no home, FileSystemError when the lock is held
    // elsewhere or the file system refuses.
    static std::unique_ptr<StorageBackendFile> open(const std::string &name,
                                                    const std::optional<std::filesystem::path> &home);

    // Releases the lock (and deletes the lock file) when this backend holds it.
    ~StorageBackendFile();
    StorageBackendFile(const StorageBackendFile &) = delete;
    StorageBackendFile &operator=(const StorageBackendFile &) = delete;

    // Reads the whole box file into the index and cuts a damaged tail off.
    void initialize(const TypeRegistry &registry, Keystore &keystore);

    // Writes one encoded batch at writeOffset with one write call and
    // answers the offset it starts at. On failure the file is cut back to
    // writeOffset before the error is raised, so nothing of the batch stays.
    // While the write runs, the lock file records where the batch lies, so
    // that an opening after a process that stopped mid-write cuts it off.
    std::uint64_t writeBatch(std::span<const std::uint8_t> bytes);
    // The same for a batch given as consecutive parts, written in turn with
    // the same record and the same cut on failure: the batch is never joined
    // in memory. Parts shorter than partBuffer are gathered in a buffer of
    // that size first, so small parts do not each cost a write call.
    static constexpr std::size_t partBuffer = 1u << 20;
    std::uint64_t writeBatchParts(std::span<const std::span<const std::uint8_t>> parts);

    // Rewrites the box file with only the given live frames and gives them
    // their new offsets. Skipped once a compaction has failed (until the box
    // is opened again). Raises the compaction's error.
    void compact(FrameMap &frames);

    // The value of a live frame, read and checked from the box file.
    Value readValue(const Frame &frame) const;

    // Empties the box file, and deletes a compaction file a failed
    // compaction left: no byte of the box's former content stays on disk.
    void clear();

    // Closes the handles; deletes the lock file only when it is ours.
    void closeInternal() noexcept;

    const std::filesystem::path &path() const { return boxPath_; }
    const std::filesystem::path &lockPath() const { return lockPath_; }
    const std::filesystem::path &compactionPath() const { return compactionPath_; }
    std::uint64_t writeOffset() const { return writeOffset_; }
    bool compactionScheduled() const { return compactionScheduled_; }

    // Decodes a box file front to back into the index through a window of
    // windowSize bytes (grown for a larger frame); answers -1 when every
    // byte formed sound frames, else the offset of the first unsound one.
    // A big file's frames are checked and decoded with helper threads (see
    // PiecewiseDecoder); helpers overrides how many, 0 for none.
    static constexpr std::size_t loadWindow = 16u << 20;
    static std::int64_t loadFrames(const io::File &file, const TypeRegistry &registry, Keystore &keystore,
                                   std::size_t windowSize = loadWindow,
                                   std::optional<unsigned> helpers = std::nullopt);

    // The same from a mapping of the whole file, giving its pages back every
    // releaseStep bytes (mapping in at most that much ahead of the index).
    static std::int64_t loadMapped(const io::FileMapping &mapping, const TypeRegistry &registry, Keystore &keystore,
                                   std::size_t releaseStep = loadWindow,
                                   std::optional<unsigned> helpers = std::nullopt);

    // Box file and compaction file paths of a box, and the clean-up that
    // finishes or discards an interrupted compaction.
    static std::filesystem::path boxFilePath(const std::filesystem::path &home, const std::string &name);
    static void findOrletFileAndCleanUp(const std::filesystem::path &boxPath,
                                        const std::filesystem::path &compactionPath);

private:
    StorageBackendFile(std::filesystem::path boxPath, std::filesystem::path lockPath,
                       std::filesystem::path compactionPath);

    void lock();
    void openBoxFile();
    void cutUnfinishedBatch();
    // Writes a batch of `size` bytes at writeOffset by `write(offset)`, with
    // the running batch recorded in the lock file and the file cut back when
    // the write fails; answers the batch's start.
    template <typename Write>
    std::uint64_t writeRecordedBatch(std::uint64_t size, Write write);
    static const std::array<std::uint8_t, 20> &noBatchRunning();
    void copyLiveFrames(const std::vector<Frame *> &frames, io::File &target);
    void assignOffsets(const std::vector<Frame *> &frames);

    std::filesystem::path boxPath_;
    std::filesystem::path lockPath_;
    std::filesystem::path compactionPath_;
    io::File boxFile_;
    io::File lockFile_;
    const TypeRegistry *registry_ = nullptr;
    std::uint64_t writeOffset_ = 0;
    // A failed write whose bytes could not be cut off yet: cut them before
    // the next write.
    bool tailDirty_ = false;
    bool compactionScheduled_ = false;
    // An unfinished batch was cut at opening: the repair line is printed
    // when the box loads.
    bool pendingRecoveryLine_ = false;
};

} // namespace orlet

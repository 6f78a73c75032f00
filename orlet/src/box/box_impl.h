#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "backend/file/storage_backend_file.h"
#include "box/keystore.h"
#include "object/orlet_list_impl.h"
#include "orlet/orlet.h"

namespace orlet {

class TypeRegistry;

class BoxImpl final : public Box, public ReferenceBox {
public:
    // Dead frames' bytes past which a box is compacted whatever the count
    // rule says, once they also exceed the live bytes.
    static constexpr std::uint64_t deadBytesThreshold = 64ull * 1024 * 1024;

    BoxImpl(std::string name, std::shared_ptr<const TypeRegistry> registry,
            std::unique_ptr<StorageBackendFile> backend);
    ~BoxImpl() override;

    const std::string &name() const override { return name_; }
    Value get(const Key &key) const override;
    void put(const Key &key, Value value) override;
    void putAll(std::vector<std::pair<Key, Value>> entries) override;
    void putTextPieces(const Key &key, std::span<const std::string_view> pieces) override;
    void remove(const Key &key) override;
    void removeAll(const std::vector<Key> &keys) override;
    std::size_t clear() override;
    std::vector<Key> keys() const override;

    // For reference lists: the value under the key, or nullptr.
    const Value *find(const Key &key) const override;

    // Loads the box file into the index (lock taken, tail repaired), then
    // compacts it when its dead frames call for it; a failed compaction is
    // reported and kept, it never fails the opening.
    void initialize();
    // Closes the files and releases the lock; later operations fail.
    void close() noexcept;
    bool isOpen() const { return isOpen_; }

    void compact();
    // Compacts when dead frames take at least that many bytes of the file;
    // a failure is kept as that of the box's own compactions.
    bool compactWhenDead(std::uint64_t deadBytes) noexcept;
    void performCompactionIfNeeded();

    // The count rule: more than 60 dead entries and more than 15 percent of
    // the live ones (any number of dead entries above 60 with no live one).
    static bool defaultCompactionStrategy(std::size_t entries, std::size_t deletedEntries);
    // The size rule: dead bytes above the threshold (64 MiB) and above the
    // live bytes.
    static bool deadBytesStrategy(std::uint64_t deadBytes, std::uint64_t liveBytes,
                                  std::uint64_t threshold = deadBytesThreshold);
    // Tests lower the threshold to see the rule work on small files.
    void setDeadBytesThreshold(std::uint64_t threshold) { deadBytesThreshold_ = threshold; }

    // The failure of the last compaction that failed, kept because the write
    // that triggered it succeeded; no further compaction runs until the box
    // is opened again. The first one is also written to stderr.
    std::exception_ptr compactionFailure() const { return compactionFailure_; }

    Keystore &keystore() { return keystore_; }
    const Keystore &keystore() const { return keystore_; }
    StorageBackendFile &backend() { return *backend_; }

private:
    void checkOpen() const;
    void writeFrames(std::vector<Frame> frames);
    // Gives the frames of a checked batch their places at the end of the
    // file, enters them in the index and writes them by `write`; the index
    // drops them again when the write fails.
    template <typename Write>
    void storeBatch(std::vector<Frame> frames, std::span<const std::uint32_t> lengths, Write write);
    void tryCompactionIfNeeded() noexcept;
    void keepCompactionFailure(std::exception_ptr failure) noexcept;
    // The size rule, asked before a batch that replaces or removes entries is
    // written: compacts first when the batch would take the dead bytes past
    // the rule.
    void compactBeforeWriteIfNeeded(const std::vector<Frame> &frames, std::uint64_t batchBytes);

    std::string name_;
    std::shared_ptr<const TypeRegistry> registry_;
    std::unique_ptr<StorageBackendFile> backend_;
    Keystore keystore_;
    bool isOpen_ = true;
    std::exception_ptr compactionFailure_;
    bool compactionFailureReported_ = false;
    std::uint64_t deadBytesThreshold_ = deadBytesThreshold;
};

} // namespace orlet

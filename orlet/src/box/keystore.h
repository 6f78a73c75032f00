#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "binary/frame.h"
#include "orlet/value.h"

namespace orlet {

// Key order: every integer key before every text key, integers by value,
// texts by UTF-16 code units (so U+10000 and above, written as surrogates,
// sort before U+E000..U+FFFF, unlike a plain UTF-8 byte order). Answers
// negative, zero or positive.
int defaultKeyComparator(const Key &a, const Key &b);

// Compares two UTF-8 texts by their UTF-16 code units.
int compareUtf16(const std::string &a, const std::string &b);

struct KeyLess {
    bool operator()(const Key &a, const Key &b) const { return defaultKeyComparator(a, b) < 0; }
};

using FrameMap = std::map<Key, Frame, KeyLess>;

// One write batch applied to the index and not yet settled by its file write.
struct KeyTransaction {
    // Keys of the batch's value frames, in batch order.
    std::vector<Key> added;
    // The frame the batch displaced under each key it replaced or deleted
    // (hashed: a batch that rewrites a whole box enters every key here).
    std::unordered_map<Key, Frame> deleted;
};

// A box's whole content in memory: key -> the live frame of that key. Counts
// the frames of the box file that no longer carry live data, and the bytes
// the live frames occupy, to decide when to compact.
class Keystore {
public:
    // Applies one frame (a deletion frame removes its key) and answers the
    // frame that was stored under the key before.
    std::optional<Frame> insert(Frame frame);

    const Frame *get(const Key &key) const;
    Frame *find(const Key &key);
    bool contains(const Key &key) const { return store_.count(key) != 0; }
    std::size_t length() const { return store_.size(); }

    std::vector<Key> getKeys() const;
    // The live frames in key order, in place.
    const FrameMap &frames() const { return store_; }
    // For the backend, which gives the frames new offsets after compaction.
    FrameMap &mutableFrames() { return store_; }

    // Applies a whole batch and queues its transaction; false (nothing
    // queued) when the batch had no value frame and removed nothing.
    bool beginTransaction(std::vector<Frame> frames);
    // The oldest batch reached the file.
    void commitTransaction();
    // The oldest batch failed: its effect is undone while later batches stay.
    void cancelTransaction();
    std::size_t pendingTransactions() const { return transactions_.size(); }

    // Empties the index; answers the number of entries removed.
    std::size_t clear();

    std::size_t deletedEntries() const { return deletedEntries_; }
    void resetDeletedEntries() { deletedEntries_ = 0; }

    // Sum of the encoded lengths of the live frames.
    std::uint64_t liveBytes() const { return liveBytes_; }

    // Frames of at least this encoded length that have their place in the
    // file keep only that place, not their value: the box reads the value
    // from the file when asked. Loaded frames and written batches alike (a
    // batch's frames know their places before they enter the index, and a
    // failed write takes them out again). Applies to frames stored from now
    // on, and to those stored already: their values are let go.
    void setValuesOnDiskFrom(std::uint64_t length);
    std::uint64_t valuesOnDiskFrom() const { return valuesOnDiskFrom_; }

private:
    // The only two ways the store changes, so liveBytes stays exact.
    std::optional<Frame> storeFrame(Frame frame);
    std::optional<Frame> eraseKey(const Key &key);

    FrameMap store_;
    std::deque<KeyTransaction> transactions_;
    std::size_t deletedEntries_ = 0;
    std::uint64_t liveBytes_ = 0;
    std::uint64_t valuesOnDiskFrom_ = defaultValuesOnDiskFrom;

public:
    // Large values (a whole stored document) stay on disk by default.
    static constexpr std::uint64_t defaultValuesOnDiskFrom = 1u << 20;
};

} // namespace orlet

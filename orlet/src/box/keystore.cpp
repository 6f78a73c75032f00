#include "box/keystore.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <set>
#include <stdexcept>

namespace orlet {

namespace {

int sign(long long v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

int compareUtf16(const std::string &a, const std::string &b)
{
    // UTF-8 byte order is code point order, which is UTF-16 order except
    // that code points above U+FFFF (lead bytes F0..F4, written as
    // surrogates D800..DFFF) sort before U+E000..U+FFFF (lead bytes EE, EF).
    const std::size_t common = std::min(a.size(), b.size());
    const auto *pa = reinterpret_cast<const unsigned char *>(a.data());
    const auto *pb = reinterpret_cast<const unsigned char *>(b.data());
    // Keys of one box share long prefixes ("module:collection:"): compare a
    // word at a time up to the first differing byte.
    std::size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        std::uint64_t wa;
        std::uint64_t wb;
        std::memcpy(&wa, pa + i, 8);
        std::memcpy(&wb, pb + i, 8);
        if (wa != wb)
            break;
    }
    while (i < common && pa[i] == pb[i])
        ++i;
    if (i == common)
        return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
    const unsigned char ca = pa[i];
    const unsigned char cb = pb[i];
    // Where the bytes differ inside a sequence the lead bytes are equal, so
    // both code points are of the same kind and byte order holds.
    if (ca >= 0x80 && cb >= 0x80 && (ca & 0xC0) != 0x80 && (cb & 0xC0) != 0x80) {
        const bool topA = ca == 0xEE || ca == 0xEF;
        const bool topB = cb == 0xEE || cb == 0xEF;
        if (ca >= 0xF0 && topB)
            return -1;
        if (cb >= 0xF0 && topA)
            return 1;
    }
    return ca < cb ? -1 : 1;
}

int defaultKeyComparator(const Key &a, const Key &b)
{
    const auto *ia = std::get_if<std::int64_t>(&a);
    const auto *ib = std::get_if<std::int64_t>(&b);
    if (ia) {
        if (ib)
            return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
        return -1;
    }
    if (ib)
        return 1;
    return compareUtf16(std::get<std::string>(a), std::get<std::string>(b));
}

std::optional<Frame> Keystore::storeFrame(Frame frame)
{
    const std::uint64_t added = frame.length.value_or(0);
    // Keys that grow (time-based ids, files written in key order) go to the
    // end with one comparison.
    if (store_.empty() || store_.key_comp()(store_.rbegin()->first, frame.key)) {
        Key key = frame.key;
        store_.emplace_hint(store_.end(), std::move(key), std::move(frame));
        liveBytes_ += added;
        return std::nullopt;
    }
    auto it = store_.lower_bound(frame.key);
    if (it == store_.end() || store_.key_comp()(frame.key, it->first)) {
        Key key = frame.key;
        store_.emplace_hint(it, std::move(key), std::move(frame));
        liveBytes_ += added;
        return std::nullopt;
    }
    std::optional<Frame> previous(std::move(it->second));
    liveBytes_ -= previous->length.value_or(0);
    it->second = std::move(frame);
    liveBytes_ += added;
    return previous;
}

std::optional<Frame> Keystore::eraseKey(const Key &key)
{
    auto it = store_.find(key);
    if (it == store_.end())
        return std::nullopt;
    std::optional<Frame> previous(std::move(it->second));
    store_.erase(it);
    liveBytes_ -= previous->length.value_or(0);
    return previous;
}

namespace {

// A value already in the box file is let go when its frame is that long.
void keepOnDiskIfLong(Frame &frame, std::uint64_t from)
{
    if (!frame.deleted && !frame.valueOnDisk && frame.offset >= 0 && frame.length && *frame.length >= from) {
        frame.value = Value{};
        frame.valueOnDisk = true;
    }
}

} // namespace

void Keystore::setValuesOnDiskFrom(std::uint64_t length)
{
    valuesOnDiskFrom_ = length;
    for (auto &entry : store_)
        keepOnDiskIfLong(entry.second, length);
}

std::optional<Frame> Keystore::insert(Frame frame)
{
    keepOnDiskIfLong(frame, valuesOnDiskFrom_);
    std::optional<Frame> previous = frame.deleted ? eraseKey(frame.key) : storeFrame(std::move(frame));
    if (previous)
        ++deletedEntries_;
    return previous;
}

const Frame *Keystore::get(const Key &key) const
{
    auto it = store_.find(key);
    return it == store_.end() ? nullptr : &it->second;
}

Frame *Keystore::find(const Key &key)
{
    auto it = store_.find(key);
    return it == store_.end() ? nullptr : &it->second;
}

std::vector<Key> Keystore::getKeys() const
{
    std::vector<Key> keys;
    keys.reserve(store_.size());
    for (const auto &entry : store_)
        keys.push_back(entry.first);
    return keys;
}

namespace {

bool hasRepeatedKeys(const std::vector<Frame> &frames)
{
    if (frames.size() < 2)
        return false;
    // A batch in key order (a whole index rewritten) shows it in one pass.
    bool ascending = true;
    for (std::size_t i = 1; i < frames.size() && ascending; ++i)
        ascending = KeyLess()(frames[i - 1].key, frames[i].key);
    if (ascending)
        return false;
    // Hashed, not sorted: a batch of many text keys would cost a sort's
    // worth of key comparisons.
    struct ByValue {
        std::size_t operator()(const Key *key) const { return std::hash<Key>()(*key); }
        bool operator()(const Key *a, const Key *b) const { return *a == *b; }
    };
    std::unordered_set<const Key *, ByValue, ByValue> seen;
    seen.reserve(frames.size());
    for (const Frame &frame : frames) {
        if (!seen.insert(&frame.key).second)
            return true;
    }
    return false;
}

} // namespace

bool Keystore::beginTransaction(std::vector<Frame> frames)
{
    KeyTransaction transaction;
    // A key the batch touches twice keeps, as its displaced frame, the one
    // from before the batch: undoing the batch must never restore the
    // batch's own frame.
    const bool repeats = hasRepeatedKeys(frames);
    std::set<Key, KeyLess> touched;
    transaction.added.reserve(frames.size());
    for (Frame &frame : frames) {
        const bool first = !repeats || touched.insert(frame.key).second;
        // `added` never grows past its reserve, so the pointer stays valid.
        Key deletedKey;
        const Key *key = &deletedKey;
        if (frame.deleted) {
            deletedKey = frame.key;
        } else {
            transaction.added.push_back(frame.key);
            key = &transaction.added.back();
        }
        std::optional<Frame> previous = insert(std::move(frame));
        if (previous && first)
            transaction.deleted.emplace(*key, std::move(*previous));
    }
    if (transaction.added.empty() && transaction.deleted.empty())
        return false;
    transactions_.push_back(std::move(transaction));
    return true;
}

void Keystore::commitTransaction()
{
    if (transactions_.empty())
        throw std::logic_error("No write batch is pending.");
    transactions_.pop_front();
}

void Keystore::cancelTransaction()
{
    if (transactions_.empty())
        throw std::logic_error("No write batch is pending.");
    KeyTransaction cancelled = std::move(transactions_.front());
    transactions_.pop_front();

    // The first later batch that also touched a key decides what the index
    // holds for it.
    auto laterTouching = [this](const Key &key) -> KeyTransaction * {
        for (KeyTransaction &later : transactions_) {
            if (later.deleted.count(key) != 0 ||
                std::find(later.added.begin(), later.added.end(), key) != later.added.end())
                return &later;
        }
        return nullptr;
    };

    for (auto &[key, displaced] : cancelled.deleted) {
        if (KeyTransaction *later = laterTouching(key))
            later->deleted.insert_or_assign(key, displaced);
        else
            storeFrame(displaced);
    }

    for (const Key &key : cancelled.added) {
        const bool createdHere = cancelled.deleted.count(key) == 0;
        if (KeyTransaction *later = laterTouching(key)) {
            if (createdHere)
                later->deleted.erase(key);
        } else if (createdHere) {
            eraseKey(key);
        }
    }
}

std::size_t Keystore::clear()
{
    const std::size_t removed = store_.size();
    store_.clear();
    liveBytes_ = 0;
    deletedEntries_ = 0;
    return removed;
}

} // namespace orlet

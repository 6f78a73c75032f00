#include "box/keystore.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace orlet {

namespace {

// Reads one code point of UTF-8 at i and moves past it. Bytes that do not
// form a sequence stand for themselves, so any text still has an order.
char32_t nextCodePoint(const std::string &s, std::size_t &i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t cp = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        extra = 3;
        cp = lead & 0x07;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xC0 && lead < 0xE0) {
        extra = 1;
        cp = lead & 0x1F;
    }
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return lead;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// The first UTF-16 code unit of a code point; code points above U+FFFF start
// with their high surrogate.
char32_t firstUnit(char32_t cp)
{
    return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10);
}

int sign(long long v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

int compareUtf16(const std::string &a, const std::string &b)
{
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < common && a[i] == b[i])
        ++i;
    if (i == common)
        return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
    // Step back to the start of the code point in which the texts differ.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80)
        --i;
    std::size_t ia = i;
    std::size_t ib = i;
    while (ia < a.size() && ib < b.size()) {
        const char32_t ca = nextCodePoint(a, ia);
        const char32_t cb = nextCodePoint(b, ib);
        if (ca == cb)
            continue;
        const char32_t ua = firstUnit(ca);
        const char32_t ub = firstUnit(cb);
        if (ua != ub)
            return ua < ub ? -1 : 1;
        // Both above U+FFFF with the same high surrogate: the low surrogates
        // keep code point order.
        return ca < cb ? -1 : 1;
    }
    if (ia < a.size())
        return 1;
    if (ib < b.size())
        return -1;
    return 0;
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
    auto it = store_.find(frame.key);
    if (it == store_.end()) {
        Key key = frame.key;
        store_.emplace(std::move(key), std::move(frame));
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

std::optional<Frame> Keystore::insert(Frame frame)
{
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

bool Keystore::beginTransaction(std::vector<Frame> frames)
{
    KeyTransaction transaction;
    // A key the batch touches twice keeps, as its displaced frame, the one
    // from before the batch: undoing the batch must never restore the
    // batch's own frame.
    std::set<Key, KeyLess> touched;
    for (Frame &frame : frames) {
        Key key = frame.key;
        if (!frame.deleted)
            transaction.added.push_back(key);
        std::optional<Frame> previous = insert(std::move(frame));
        const bool first = touched.insert(key).second;
        if (previous && first)
            transaction.deleted.emplace(key, std::move(*previous));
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

#include "data/local/records_rewrite.h"

#include <orlet/orlet.h>

#include <algorithm>
#include <cstdint>
#include <variant>

namespace dorlemix {

namespace {

// A record's key is copied here, on the storage thread, not moved: the
// box keeps it for as long as it runs, and the key made on a worker sits
// between that worker's record texts, which go as soon as they are
// written. Kept, it would hold every page of them (some 250 MB after a
// year's first synchronisation).
orlet::Key keptKey(const std::string &key) { return orlet::Key(std::string(key)); }

using Entries = std::vector<std::pair<orlet::Key, orlet::Value>>;

// The batch's entries with the existing entries it does not name carried
// over, all in key order (both lists are in it).
template <typename ValueOf>
Entries withCarried(RecordBatch batch, const std::vector<const orlet::Key *> &existing, const ValueOf &valueOf)
{
    Entries entries;
    entries.reserve(batch.size() + existing.size());
    std::size_t carried = 0;
    const auto carry = [&] {
        entries.emplace_back(*existing[carried], valueOf(carried));
        ++carried;
    };
    // Number keys come first in the engine's order.
    while (carried < existing.size() && std::holds_alternative<std::int64_t>(*existing[carried]))
        carry();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        while (carried < existing.size()) {
            const int order = compareStoredKeys(std::get<std::string>(*existing[carried]), batch.keys[i]);
            if (order == 0)
                ++carried;
            if (order >= 0)
                break;
            carry();
        }
        entries.emplace_back(keptKey(batch.keys[i]), orlet::Value(std::move(batch.texts[i])));
    }
    while (carried < existing.size())
        carry();
    return entries;
}

Entries entriesOf(RecordBatch batch)
{
    Entries entries;
    entries.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i)
        entries.emplace_back(keptKey(batch.keys[i]), orlet::Value(std::move(batch.texts[i])));
    return entries;
}

} // namespace

void writeRecords(orlet::Box &records, RecordBatch batch)
{
    const std::vector<orlet::Key> keys = records.keys();
    if (batch.size() * 2 < keys.size()) {
        records.putAll(entriesOf(std::move(batch)));
        return;
    }
    std::vector<const orlet::Key *> existing;
    existing.reserve(keys.size());
    for (const orlet::Key &key : keys)
        existing.push_back(&key);
    Entries entries = withCarried(std::move(batch), existing, [&](std::size_t i) { return records.get(keys[i]); });
    records.clear();
    records.putAll(std::move(entries));
}

void RecordsRewrite::prepare(orlet::Box &records)
{
    if (failure || mode != Mode::Undecided)
        return;
    try {
        const std::vector<orlet::Key> keys = records.keys();
        if (expected * 2 < keys.size()) {
            mode = Mode::Held;
            return;
        }
        before.reserve(keys.size());
        for (const orlet::Key &key : keys)
            before.emplace_back(key, records.get(key));
        named.assign(before.size(), 0);
        records.clear();
        mode = Mode::Rewrite;
    } catch (...) {
        failure = std::current_exception();
    }
}

void RecordsRewrite::write(orlet::Box &records, RecordBatch list)
{
    prepare(records);
    if (failure)
        return;
    if (mode == Mode::Held) {
        held.push_back(std::move(list));
        return;
    }
    try {
        // Both in key order: the entries the list names are marked in one
        // walk from where its first key would stand.
        const auto keyLess = [](const std::pair<orlet::Key, orlet::Value> &entry, const std::string &key) {
            const auto *text = std::get_if<std::string>(&entry.first);
            return !text || compareStoredKeys(*text, key) < 0;
        };
        if (!list.empty()) {
            auto at = static_cast<std::size_t>(
                std::lower_bound(before.begin(), before.end(), list.keys.front(), keyLess) - before.begin());
            for (const std::string &key : list.keys) {
                while (at < before.size() && keyLess(before[at], key))
                    ++at;
                if (at < before.size() && std::get<std::string>(before[at].first) == key)
                    named[at] = 1;
            }
        }
        records.putAll(entriesOf(std::move(list)));
    } catch (...) {
        failure = std::current_exception();
    }
}

void RecordsRewrite::restore(orlet::Box &records)
{
    if (mode != Mode::Rewrite)
        return;
    // Best effort: the failure that led here is the one reported.
    try {
        records.clear();
        records.putAll(std::move(before));
    } catch (...) {
    }
    before.clear();
}

void RecordsRewrite::abandon(orlet::Box &records)
{
    restore(records);
    held.clear();
}

void RecordsRewrite::finish(orlet::Box &records, std::optional<RecordBatch> kept)
{
    if (failure) {
        restore(records);
        std::rethrow_exception(failure);
    }
    try {
        switch (mode) {
        case Mode::Undecided:
            if (kept)
                writeRecords(records, std::move(*kept));
            break;
        case Mode::Held:
            writeRecords(records, kept ? std::move(*kept) : mergeRecordBatches(std::move(held)));
            held.clear();
            break;
        case Mode::Rewrite: {
            // Copied, not moved: should a write fail, the box is put back
            // from them.
            std::vector<const orlet::Key *> existing;
            if (kept) {
                // The lists written were of a merge not kept: the box is
                // written again, whole, from what it held and the records
                // kept.
                existing.reserve(before.size());
                for (const auto &entry : before)
                    existing.push_back(&entry.first);
                Entries entries = withCarried(std::move(*kept), existing,
                                              [this](std::size_t i) { return before[i].second; });
                records.clear();
                records.putAll(std::move(entries));
            } else {
                // What the lists did not name stays.
                Entries carried;
                for (std::size_t i = 0; i < before.size(); ++i) {
                    if (!named[i])
                        carried.emplace_back(before[i].first, before[i].second);
                }
                if (!carried.empty())
                    records.putAll(std::move(carried));
            }
            before.clear();
            named.clear();
            break;
        }
        }
    } catch (...) {
        restore(records);
        throw;
    }
}

} // namespace dorlemix

/*
 * Keeps a copy of each mirrored box in memory and passes its changes to the storage thread. A
 * write changes the copy at once, then runs as a job on the engine's box; if the job fails, it
 * brings back what the box really holds and the copy is corrected from that. Two things guard the
 * correction: a count of unfinished writes per key and a generation number that moves when the
 * copy is emptied.
 */
#include "data/local/storage_thread.h"

#include "data/local/orlet_json.h"

#include <orlet/orlet.h>

#include <stdexcept>

namespace dorlemix {

orlet::Box &EngineSide::box(BoxSlot slot) const
{
    const auto &box = boxes[static_cast<std::size_t>(slot)];
    if (!box)
        throw std::logic_error("The local database is not initialised.");
    return *box;
}

void EngineSide::open(BoxSlot slot, const char *name)
{
    auto &box = boxes[static_cast<std::size_t>(slot)];
    // Opening a slot twice keeps the first box.
    if (box)
        return;
    auto opened = engine->openBox(name);
    box = wrapBox ? wrapBox(std::move(opened)) : std::move(opened);
}

StorageThread::StorageThread(orlet::OrletImpl *engine,
                             std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox)
    : engineSide(std::make_unique<EngineSide>())
{
    engineSide->engine = engine;
    engineSide->wrapBox = std::move(wrapBox);
}

StorageThread::~StorageThread() = default;

QJsonValue storedJson(const orlet::Box &box, const QString &key)
{
    return detail::fromStoredValue(box.get(detail::storedKey(key)));
}

QJsonValue MirroredBox::value(const QString &key) const
{
    // Undefined marks an absent key, which keeps it apart from a stored null.
    return entries.value(key, QJsonValue(QJsonValue::Undefined));
}

QCoro::Task<void> MirroredBox::put(QString key, QJsonValue value)
{
    std::vector<Change> changes;
    changes.push_back(Change{std::move(key), std::move(value)});
    auto write = apply(std::move(changes));
    co_await write;
}

QCoro::Task<void> MirroredBox::remove(QString key)
{
    std::vector<Change> changes;
    changes.push_back(Change{std::move(key), std::nullopt});
    auto write = apply(std::move(changes));
    co_await write;
}

QCoro::Task<void> MirroredBox::apply(std::vector<Change> changes)
{
    if (!open)
        throw std::logic_error("The local database is not initialised.");
    if (changes.empty())
        co_return;
    for (const Change &change : changes) {
        if (change.value)
            entries.insert(change.key, *change.value);
        else
            entries.remove(change.key);
        // Counted per change, not per key: a key named twice in one batch adds two here and loses
        // two after the job.
        ++inFlight[change.key];
    }
    const quint64 issuedIn = generation;
    const BoxSlot target = slot;
    // The job gets its own copy of the changes, because they are needed again after it, and the
    // slot by value, so it does not reach into this object from the storage thread.
    auto job = storage.run([changes, target](EngineSide &side) {
        Restore restore;
        orlet::Box &box = side.box(target);
        try {
            if (changes.size() == 1) {
                const Change &only = changes.front();
                if (only.value)
                    box.put(detail::storedKey(only.key), detail::toStoredValue(*only.value));
                else
                    box.remove(detail::storedKey(only.key));
            } else {
                // Puts and removals keep their order: each run of one kind is a batch.
                std::size_t i = 0;
                // Put a, put b, remove c, put a becomes three calls: putAll(a, b), removeAll(c),
                // putAll(a). Sorting by kind instead would lose the last a.
                while (i < changes.size()) {
                    const bool puts = changes[i].value.has_value();
                    std::vector<std::pair<orlet::Key, orlet::Value>> entries;
                    std::vector<orlet::Key> removals;
                    for (; i < changes.size() && changes[i].value.has_value() == puts; ++i) {
                        if (puts)
                            entries.emplace_back(detail::storedKey(changes[i].key), detail::toStoredValue(*changes[i].value));
                        else
                            removals.push_back(detail::storedKey(changes[i].key));
                    }
                    if (puts)
                        box.putAll(std::move(entries));
                    else
                        box.removeAll(removals);
                }
            }
        } catch (...) {
            // Earlier runs of the batch may have landed before the failure, so each key is read
            // back from the box instead of being assumed unchanged. The error travels in the
            // result, because the copy must be corrected before it is raised.
            restore.error = std::current_exception();
            for (const Change &change : changes)
                restore.values.emplace_back(change.key, storedJson(box, change.key));
        }
        return restore;
    });
    Restore restore = co_await job;
    for (const Change &change : changes) {
        auto it = inFlight.find(change.key);
        // Entries are dropped at zero, so that contains() below means "another write of this key
        // is still under way". With two writes of one key, a failure of the first leaves a count
        // of 1 and the second's value stays.
        if (it != inFlight.end() && --*it <= 0)
            inFlight.erase(it);
    }
    if (!restore.error)
        co_return;
    // If the copy was emptied meanwhile, the old values must not come back; the caller still gets
    // the error.
    if (issuedIn == generation) {
        for (const auto &[key, stored] : restore.values) {
            if (inFlight.contains(key))
                continue; // a later write decides
            if (stored.isUndefined())
                entries.remove(key);
            else
                entries.insert(key, stored);
        }
        if (takenBack)
            takenBack();
    }
    std::rethrow_exception(restore.error);
}

QCoro::Task<void> MirroredBox::clear()
{
    if (!open)
        throw std::logic_error("The local database is not initialised.");
    // Emptied before the job runs, so reads see nothing from here on and a write that fails later
    // finds a newer generation.
    forget();
    const BoxSlot target = slot;
    auto job = storage.run([target](EngineSide &side) { side.box(target).clear(); });
    co_await job;
}

void MirroredBox::load(QMap<QString, QJsonValue> stored)
{
    // Replaces the whole copy; until this has run, apply and clear refuse to work.
    entries = std::move(stored);
    open = true;
}

void MirroredBox::forget()
{
    entries.clear();
    // The counts in inFlight stay, since the writes they stand for have yet to finish and take
    // them down.
    ++generation;
}

} // namespace dorlemix

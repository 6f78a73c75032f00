#pragma once

// The local database's storage thread. The engine is single-threaded: every
// call the application makes on it runs as a job on this one thread, first
// in first out, so writes reach the box files in the order they were issued.
// The event loop never touches the engine or a file; it reads the boxes it
// needs from mirrors kept here (`MirroredBox`), which a write changes at
// once, before its job has run.

#include "core/job_threads.h"

#include <orlet/value.h>

#include <QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orlet {
class Box;
class OrletImpl;
} // namespace orlet

namespace dorlemix {

enum class BoxSlot { Meta, Modules, SyncQueue, Records, Secure };
inline constexpr std::size_t BoxSlotCount = 5;

// What lives on the storage thread: the engine and the open boxes. Only jobs
// of the storage thread touch it.
struct EngineSide {
    orlet::OrletImpl *engine = nullptr;
    std::array<std::shared_ptr<orlet::Box>, BoxSlotCount> boxes;
    // Lets a test stand between the database and a box it opened.
    std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox;

    // The open box; a logic error before the database has opened it.
    orlet::Box &box(BoxSlot slot) const;
    bool isOpen(BoxSlot slot) const { return boxes[static_cast<std::size_t>(slot)] != nullptr; }
    void open(BoxSlot slot, const char *name);
};

class StorageThread {
public:
    explicit StorageThread(orlet::OrletImpl *engine,
                           std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox);
    // Lets the queued jobs finish; the boxes are let go afterwards.
    ~StorageThread();

    // Runs job(engine side) on the storage thread, behind every job issued
    // before it. Issued during the call, before the caller's first wait.
    template <typename F>
    QCoro::Task<std::invoke_result_t<F, EngineSide &>> run(F job)
    {
        EngineSide *side = engineSide.get();
        return thread.run([job = std::move(job), side]() mutable { return job(*side); });
    }

    // Runs job(engine side) on the storage thread, behind every job issued
    // before it, with nobody waiting for it: its exceptions are dropped. Any
    // thread may call it.
    void post(std::function<void(EngineSide &)> job)
    {
        EngineSide *side = engineSide.get();
        thread.post([job = std::move(job), side] { job(*side); });
    }

    // Blocks until the queued jobs have run (shutdown, tests).
    void waitForIdle() { thread.waitForIdle(); }

private:
    std::unique_ptr<EngineSide> engineSide;
    JobThreads thread{1};
};

// Writes handed to the storage thread from off the event loop, in their
// place relative to a purge: the purge moves the gate to a new epoch and
// queues its own job under the gate's lock, and a write is queued under it
// only while the epoch it belongs to is current. So no write of an ended
// session lands after the purge.
class StorageGate {
public:
    explicit StorageGate(StorageThread &storage) : storage(&storage) {}

    // Any thread: queues the job unless its epoch has ended or the storage
    // thread has gone; answers whether it was queued.
    bool post(quint64 epoch, std::function<void(EngineSide &)> job)
    {
        std::lock_guard lock(mutex);
        if (!storage || epoch != current)
            return false;
        storage->post(std::move(job));
        return true;
    }

    // The event loop: the new epoch, and `issue` (which queues the purge)
    // called under the lock; answers what `issue` answers.
    template <typename F>
    auto advance(quint64 epoch, F issue)
    {
        std::lock_guard lock(mutex);
        current = epoch;
        return issue();
    }

    // The storage thread is about to go: nothing more is queued.
    void close()
    {
        std::lock_guard lock(mutex);
        storage = nullptr;
    }

private:
    std::mutex mutex;
    quint64 current = 0;
    StorageThread *storage;
};

// The event loop's copy of one box whose entries it reads (text keys to
// JSON values, in the engine's key order). A write changes the copy at the
// call and queues the box write on the storage thread; the returned task
// finishes with that write. A failed write is taken back in the copy, unless
// a later write of the same key is still on its way.
class MirroredBox {
public:
    MirroredBox(StorageThread &storage, BoxSlot slot) : storage(storage), slot(slot) {}

    bool isOpen() const { return open; }
    QJsonValue value(const QString &key) const;
    QStringList keys() const { return entries.keys(); }
    const QMap<QString, QJsonValue> &all() const { return entries; }

    // A change of one key: a value to put, or none to remove the key.
    struct Change {
        QString key;
        std::optional<QJsonValue> value;
    };

    QCoro::Task<void> put(QString key, QJsonValue value);
    QCoro::Task<void> remove(QString key);
    // One write batch; removals of absent keys are skipped by the engine.
    QCoro::Task<void> apply(std::vector<Change> changes);

    // Empties the copy at once and the box whole (its file is cut to nothing).
    QCoro::Task<void> clear();

    // Filled from the box when the database opens it.
    void load(QMap<QString, QJsonValue> stored);
    // Forgets every entry (the purge empties the box itself).
    void forget();
    void markOpen() { open = true; }

    // Called after a failed write was taken back in the copy, so that what
    // was read from the copy meanwhile is read again.
    void onTakenBack(std::function<void()> callback) { takenBack = std::move(callback); }

private:
    struct Restore {
        std::vector<std::pair<QString, QJsonValue>> values; // what the box holds after a failed write
        std::exception_ptr error;
    };

    StorageThread &storage;
    BoxSlot slot;
    bool open = false;
    QMap<QString, QJsonValue> entries;
    QHash<QString, int> inFlight;
    // Raised by forget(): a write older than the purge restores nothing.
    quint64 generation = 0;
    std::function<void()> takenBack;
};

// Reads the engine's value as the JSON value the application works with
// (absent and none read as undefined). Storage thread only.
QJsonValue storedJson(const orlet::Box &box, const QString &key);

} // namespace dorlemix

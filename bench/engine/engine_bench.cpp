// One run of the storage engine against SQLite (WAL, synchronous=OFF),
// LevelDB (no sync) and LMDB (MDB_NOSYNC) on the same data, with the ratios
// the engine aims at printed beside the figures:
// - 100,000 puts of 1 KB values one at a time, and as batches of 1,000;
// - reopening a box of about 100 MB of live data (time, MB/s, peak memory)
//   against a plain read of the file plus the CRC of its bytes, and, for
//   reference, its decoding without helper threads;
// - the snapshot pattern: 200 saves of one 10 MB value under one key;
// - compaction MB/s.

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "binary/crc32.h"
#include "box/box_impl.h"
#include "registry/type_registry.h"
#include "io/file.h"
#include "orlet/orlet.h"

#ifdef BENCH_WITH_SQLITE
#include <sqlite3.h>
#endif
#ifdef BENCH_WITH_LEVELDB
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#endif
#ifdef BENCH_WITH_LMDB
#include <lmdb.h>
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// putCount has to stay a multiple of batchSize, because the batch loop fills whole batches without
// checking the end: 100,000 / 1,000 gives 100 batches. The table heading spells out 100,000 and 1
// KB as fixed text, so a change here needs one there too.
constexpr int putCount = 100000;
constexpr int batchSize = 1000;
constexpr std::size_t valueSize = 1024;
constexpr int snapshotSaves = 200;
constexpr int putRounds = 3;
constexpr std::size_t snapshotSize = 10 * 1024 * 1024;

// Reads the steady clock, so a change of the system time during a run cannot bend a figure.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds up file lengths in the folder and its subfolders, not the disk blocks behind them. The
// iterator throws when the folder does not exist, so callers ask only after a store has been made
// in it.
std::uint64_t folderSize(const fs::path &folder)
{
    std::uint64_t total = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            total += entry.file_size();
    }
    return total;
}

// Resident memory in KiB from /proc/self/status (VmRSS, VmHWM); 0 elsewhere.
long statusKiB(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // Callers pass the name with its colon, as in "VmRSS:", so a match covers the whole label. The
    // number is read from n + 1, past the separator after the colon; strtol skips the padding and
    // stops at the unit.
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0)
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
    return 0;
}

// Printable bytes, so every engine gets the same text values.
class Data {
public:
    // The fixed seed gives the same 1 MiB pool on every run, so figures from different runs rest
    // on the same bytes. The characters run from '!' (33) to 'z' (33 + 89 = 122).
    Data()
    {
        std::mt19937 random(42);
        pool_.resize(1 << 20);
        for (char &c : pool_)
            c = static_cast<char>('!' + random() % 90);
    }

    // Zero padding makes text order equal number order up to 999999: key 42 is "key000042". The
    // highest number used here is 101,999, and nine characters plus the terminator fit the 16
    // bytes.
    static std::string key(int i)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "key%06d", i);
        return buf;
    }

    // The same i and size give the same bytes again, so no values have to be stored between
    // sections.
    std::string value(int i, std::size_t size = valueSize) const
    {
        if (size > pool_.size()) {
            std::string big;
            big.reserve(size);
            // A value larger than the pool is built from repeated slices. The start is below 1000
            // and a slice is at most the pool less 1000 bytes, so it stays inside the pool. For 10
            // MiB that is ten slices of 1,047,576 bytes and a last one of 10,000.
            while (big.size() < size)
                big.append(pool_, static_cast<std::size_t>(i) % 1000, std::min(pool_.size() - 1000, size - big.size()));
            return big;
        }
        // The step spreads neighbouring values over the pool, and the modulus keeps the whole
        // slice inside it. With 1 KB values, i = 1 starts at 7,919 and i = 200 at 1,583,800 %
        // 1,047,552 = 536,248. Slices may overlap.
        const std::size_t at = (static_cast<std::size_t>(i) * 7919) % (pool_.size() - size);
        return pool_.substr(at, size);
    }

private:
    std::string pool_;
};

// The one interface the timed loops see, so the same code drives every engine. Opening happens in
// the constructors and closing in the destructors, which lets a caller keep both outside its
// timing by placing the clock reads.
class Store {
public:
    virtual ~Store() = default;
    virtual void put(const std::string &key, const std::string &value) = 0;
    virtual void putBatch(const std::vector<std::pair<std::string, std::string>> &entries) = 0;
};

class OrletStore : public Store {
public:
    explicit OrletStore(const fs::path &folder)
    {
        engine_.init(folder);
        box_ = engine_.openBox("bench");
    }
    void put(const std::string &key, const std::string &value) override { box_->put(orlet::Key{key}, value); }
    void putBatch(const std::vector<std::pair<std::string, std::string>> &entries) override
    {
        // The entries are copied into the engine's own pair type first. This runs inside the
        // caller's timed region, so the conversion counts towards the batched figure.
        std::vector<std::pair<orlet::Key, orlet::Value>> batch;
        batch.reserve(entries.size());
        for (const auto &[k, v] : entries)
            batch.emplace_back(orlet::Key{k}, v);
        box_->putAll(std::move(batch));
    }
    // Gives the compaction section the index, the backend and compact(). The cast is unchecked: it
    // holds only as long as openBox returns a BoxImpl.
    orlet::BoxImpl &box() { return static_cast<orlet::BoxImpl &>(*box_); }

private:
    // Declared before box_ so that it is destroyed after it: this store's hold on the box is
    // released while the engine still exists.
    orlet::OrletImpl engine_;
    std::shared_ptr<orlet::Box> box_;
};

#ifdef BENCH_WITH_SQLITE
// Keeps one prepared INSERT for the life of the store, so SQL is parsed once and a put only binds,
// steps and resets. Single puts each commit on their own; a batch shares one transaction.
class SqliteStore : public Store {
public:
    explicit SqliteStore(const fs::path &folder)
    {
        fs::create_directories(folder);
        sqlite3_open((folder / "db.sqlite").c_str(), &db_);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=OFF");
        // The table must exist before the INSERT is prepared, since preparing looks up the table
        // and its columns.
        exec("CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v BLOB)");
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", -1, &insert_, nullptr);
    }
    ~SqliteStore() override
    {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    void put(const std::string &key, const std::string &value) override { bindAndStep(key, value); }
    void putBatch(const std::vector<std::pair<std::string, std::string>> &entries) override
    {
        // Without an explicit transaction every insert in the loop would commit separately, and
        // the batched figure would measure single puts.
        exec("BEGIN");
        for (const auto &[k, v] : entries)
            bindAndStep(k, v);
        exec("COMMIT");
    }

private:
    void exec(const char *sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    void bindAndStep(const std::string &key, const std::string &value)
    {
        // SQLITE_STATIC tells SQLite not to copy the bytes, so both strings must outlive the step
        // below. They belong to the caller and do; the next call binds new ones before it steps
        // again.
        sqlite3_bind_text(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert_, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        sqlite3_step(insert_);
        // A statement that has been stepped must be reset before it can take new bindings. The
        // reset leaves the old bindings in place, and the next call replaces them.
        sqlite3_reset(insert_);
    }
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};
#endif

#ifdef BENCH_WITH_LEVELDB
class LevelDbStore : public Store {
public:
    explicit LevelDbStore(const fs::path &folder)
    {
        leveldb::Options options;
        options.create_if_missing = true;
        // Open hands back a raw pointer that the caller owns; db_ takes it over and closes the
        // database when the store is destroyed.
        leveldb::DB *db = nullptr;
        leveldb::DB::Open(options, folder.string(), &db);
        db_.reset(db);
    }
    void put(const std::string &key, const std::string &value) override { db_->Put(write_, key, value); }
    void putBatch(const std::vector<std::pair<std::string, std::string>> &entries) override
    {
        // The batch gathers the entries in memory and Write applies them as one atomic update.
        leveldb::WriteBatch batch;
        for (const auto &[k, v] : entries)
            batch.Put(k, v);
        db_->Write(write_, &batch);
    }

private:
    std::unique_ptr<leveldb::DB> db_;
    leveldb::WriteOptions write_; // sync = false
};
#endif

#ifdef BENCH_WITH_LMDB
class LmdbStore : public Store {
public:
    explicit LmdbStore(const fs::path &folder)
    {
        fs::create_directories(folder);
        mdb_env_create(&env_);
        // The map size is the upper limit of the database, here 8 GiB, and is set before the
        // environment is opened. The braces make the shift 64-bit; a plain int would overflow.
        mdb_env_set_mapsize(env_, std::size_t{8} << 30);
        mdb_env_open(env_, folder.c_str(), MDB_NOSYNC, 0644);
        MDB_txn *txn = nullptr;
        mdb_txn_begin(env_, nullptr, 0, &txn);
        // A null name opens the unnamed main database. The handle becomes usable for later
        // transactions once this one commits, which is why put and putBatch can share dbi_.
        mdb_dbi_open(txn, nullptr, 0, &dbi_);
        mdb_txn_commit(txn);
    }
    ~LmdbStore() override { mdb_env_close(env_); }
    void put(const std::string &key, const std::string &value) override
    {
        MDB_txn *txn = nullptr;
        mdb_txn_begin(env_, nullptr, 0, &txn);
        putIn(txn, key, value);
        mdb_txn_commit(txn);
    }
    void putBatch(const std::vector<std::pair<std::string, std::string>> &entries) override
    {
        MDB_txn *txn = nullptr;
        mdb_txn_begin(env_, nullptr, 0, &txn);
        for (const auto &[k, v] : entries)
            putIn(txn, k, v);
        mdb_txn_commit(txn);
    }

private:
    void putIn(MDB_txn *txn, const std::string &key, const std::string &value)
    {
        // MDB_val has no const form, hence the casts. With flags 0, mdb_put copies from these
        // pointers and does not write through them.
        MDB_val k{key.size(), const_cast<char *>(key.data())};
        MDB_val v{value.size(), const_cast<char *>(value.data())};
        mdb_put(txn, dbi_, &k, &v, 0);
    }
    MDB_env *env_ = nullptr;
    MDB_dbi dbi_ = 0;
};
#endif

using Factory = std::function<std::unique_ptr<Store>(const fs::path &)>;

// The list order is the order of the turns and of the table rows. The names are also the folder
// prefixes, the keys of the rate maps and the words compared with "orlet", so a rename must reach
// all of those places.
std::vector<std::pair<std::string, Factory>> engines()
{
    std::vector<std::pair<std::string, Factory>> list;
    list.emplace_back("orlet", [](const fs::path &p) { return std::make_unique<OrletStore>(p); });
#ifdef BENCH_WITH_SQLITE
    list.emplace_back("sqlite", [](const fs::path &p) { return std::make_unique<SqliteStore>(p); });
#endif
#ifdef BENCH_WITH_LEVELDB
    list.emplace_back("leveldb", [](const fs::path &p) { return std::make_unique<LevelDbStore>(p); });
#endif
#ifdef BENCH_WITH_LMDB
    list.emplace_back("lmdb", [](const fs::path &p) { return std::make_unique<LmdbStore>(p); });
#endif
    return list;
}

// The goal lines, printed after the tables.
std::vector<std::string> &goals()
{
    static std::vector<std::string> lines;
    return lines;
}

// Prints nothing when either engine has no rate, as when it was not built in or its section was
// skipped. Rates are per second, so above 1 means orlet is faster: 300,000 against 200,000 prints
// 1.50.
void printRatio(const char *what, const std::map<std::string, double> &rates, const char *other)
{
    auto mine = rates.find("orlet");
    auto theirs = rates.find(other);
    if (mine != rates.end() && theirs != rates.end() && theirs->second > 0)
        std::printf("  %s orlet/%s: %.2f\n", what, other, mine->second / theirs->second);
}

// One run of every section, printed as tables. BENCH_ENGINE_SECTIONS (a
// list of puts, reopen, snapshot, compaction) picks some; the default is all.
void runComparison(benchmark::State &state)
{
    const char *sections = std::getenv("BENCH_ENGINE_SECTIONS");
    const std::string chosen = sections ? sections : "";
    // A plain substring search, so any separator works in the list. An empty variable counts as
    // unset and selects everything.
    auto wanted = [&chosen](const char *section) {
        return chosen.empty() || chosen.find(section) != std::string::npos;
    };
    // The random suffix keeps runs on one machine out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("orlet-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    const Data data;

    // 1. Puts (the reopen and compaction sections use their boxes).
    std::map<std::string, double> singleRate;
    std::map<std::string, double> batchRate;
    std::printf("== 100,000 puts of 1 KB values (best of %d rounds, engines taking turns)\n", putRounds);
    std::printf("%-8s %14s %14s\n", "engine", "single puts/s", "batched puts/s");
    for (int round = 0; round < putRounds; ++round) {
        for (const auto &[name, make] : engines()) {
            // Even without the puts section, orlet still runs one round, because the reopen and
            // compaction sections need its two boxes on disk.
            if (!wanted("puts") && (name != "orlet" || round > 0))
                continue;
            // The last round's stores stay for the reopen and compaction runs.
            std::error_code ignored;
            fs::remove_all(root / (name + "-single"), ignored);
            fs::remove_all(root / (name + "-batch"), ignored);
            {
                // The clock starts after the store is open and stops before its destructor runs,
                // so neither opening nor closing counts. Making the keys and values does count,
                // alike for all engines.
                auto store = make(root / (name + "-single"));
                const auto start = Clock::now();
                for (int i = 0; i < putCount; ++i)
                    store->put(Data::key(i), data.value(i));
                singleRate[name] = std::max(singleRate[name], putCount / secondsSince(start));
            }
            {
                auto store = make(root / (name + "-batch"));
                const auto start = Clock::now();
                std::vector<std::pair<std::string, std::string>> batch;
                for (int i = 0; i < putCount; i += batchSize) {
                    batch.clear();
                    for (int j = i; j < i + batchSize; ++j)
                        batch.emplace_back(Data::key(j), data.value(j));
                    store->putBatch(batch);
                }
                batchRate[name] = std::max(batchRate[name], putCount / secondsSince(start));
            }
        }
    }
    for (const auto &[name, make] : engines()) {
        // The count check matters because operator[] would add a zero entry for an engine that
        // never ran.
        if (singleRate.count(name) != 0)
            std::printf("%-8s %14.0f %14.0f\n", name.c_str(), singleRate[name], batchRate[name]);
    }
    for (const char *other : {"leveldb", "sqlite", "lmdb"}) {
        printRatio("single puts", singleRate, other);
        printRatio("batched puts", batchRate, other);
    }
    if (singleRate.count("leveldb") != 0) {
        state.counters["single_vs_leveldb"] = singleRate["orlet"] / singleRate["leveldb"];
        state.counters["batched_vs_leveldb"] = batchRate["orlet"] / batchRate["leveldb"];
    }

    // 2. Reopen of about 100 MB of live data (the box of the single puts,
    // grown to 100 MB by a second key range).
    if (wanted("reopen")) {
        const fs::path folder = root / "orlet-single";
        {
            // The inner block closes the store before the file is measured and opened again. Keys
            // from 100,000 up are new, so nothing is overwritten: 102,000 values of 1 KB are about
            // 99.6 MiB.
            OrletStore store(folder);
            for (int i = putCount; i < putCount + 2000; ++i)
                store.put(Data::key(i), data.value(i));
        }
        const fs::path file = folder / "bench.orlet";
        const double megabytes = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);

        // The file is read into a buffer whose pages were touched before the
        // clock starts: a buffer allocated inside the timed region made the
        // figure depend on what the allocator had left from earlier work (a
        // heap with room already touched, or fresh pages to fault in and
        // clear), which let it swing by half between otherwise equal runs.
        double readCrcSeconds = 1e9;
        {
            const auto size = static_cast<std::size_t>(fs::file_size(file));
            auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            std::memset(buffer.get(), 0, size);
            for (int round = 0; round < 5; ++round) {
                const auto start = Clock::now();
                // Opening the file is timed here because the reopen below pays for it too. The
                // fastest of five rounds is kept on both sides.
                orlet::io::File f = orlet::io::File::open(file, orlet::io::File::Mode::Read);
                const std::size_t got = f.readAt(0, buffer.get(), size);
                benchmark::DoNotOptimize(orlet::Crc32::compute(buffer.get(), got));
                readCrcSeconds = std::min(readCrcSeconds, secondsSince(start));
            }
        }

        double reopenSeconds = 1e9;
        // A new engine each round makes openBox load from the file again. Listing the keys and
        // tearing the engine down fall after the clock is read.
        for (int round = 0; round < 5; ++round) {
            const auto start = Clock::now();
            orlet::OrletImpl engine;
            engine.init(folder);
            auto box = engine.openBox("bench");
            reopenSeconds = std::min(reopenSeconds, secondsSince(start));
            benchmark::DoNotOptimize(box->keys().size());
        }
        // For reference, not a goal: the same decoding into an index on the
        // calling thread alone, as a machine without a spare core opens it.
        double aloneSeconds = 1e9;
        {
            const orlet::TypeRegistryImpl registry = orlet::TypeRegistryImpl::withBuiltInAdapters();
            for (int round = 0; round < 3; ++round) {
                // A fresh index each round, so no round decodes into one that is already filled.
                orlet::Keystore keystore;
                const auto start = Clock::now();
                orlet::io::File f = orlet::io::File::open(file, orlet::io::File::Mode::Read);
                // Falls back to reading frames from the file when no mapping can be had; both ways
                // fill the same keystore with the same window.
                if (std::optional<orlet::io::FileMapping> mapping = orlet::io::FileMapping::of(f))
                    orlet::StorageBackendFile::loadMapped(*mapping, registry, keystore,
                                                         orlet::StorageBackendFile::loadWindow, 0);
                else
                    orlet::StorageBackendFile::loadFrames(f, registry, keystore,
                                                         orlet::StorageBackendFile::loadWindow, 0);
                aloneSeconds = std::min(aloneSeconds, secondsSince(start));
                benchmark::DoNotOptimize(keystore.length());
            }
        }
        // Peak memory in a fresh child process, so nothing freed earlier
        // hides in the figure.
        long peakKiB = -1;
        int fds[2];
        if (::pipe(fds) == 0) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Memory the parent freed stays resident until handed back.
                ::malloc_trim(0);
                const long before = statusKiB("VmRSS:");
                {
                    orlet::OrletImpl engine;
                    engine.init(folder);
                    auto box = engine.openBox("bench");
                    benchmark::DoNotOptimize(box->keys().size());
                }
                const long peak = statusKiB("VmHWM:") - before;
                // The figure goes to the parent as a raw long. The _exit that follows skips
                // flushing the output buffers copied by fork, which would otherwise print the
                // tables so far a second time.
                [[maybe_unused]] auto written = ::write(fds[1], &peak, sizeof peak);
                ::_exit(0);
            }
            ::close(fds[1]);
            // The parent has closed its own write end, so if the child dies early this read
            // returns short instead of blocking. A short read leaves -1 as the mark for no figure.
            if (::read(fds[0], &peakKiB, sizeof peakKiB) != sizeof peakKiB)
                peakKiB = -1;
            ::close(fds[0]);
            ::waitpid(pid, nullptr, 0);
        }
        std::printf("\n== Reopen of %.1f MB of live data\n", megabytes);
        std::printf("  read + CRC: %.3f s, %.0f MB/s\n", readCrcSeconds, megabytes / readCrcSeconds);
        std::printf("  reopen:     %.3f s, %.0f MB/s, peak memory +%.0f MB (%.2f x the file)\n", reopenSeconds,
                    megabytes / reopenSeconds, peakKiB / 1024.0, peakKiB / 1024.0 / megabytes);
        // Both rates cover the same megabytes, so their ratio is the inverse ratio of the times:
        // 0.06 s for read and CRC against 0.08 s for the reopen gives 0.75.
        std::printf("  reopen rate / read+CRC rate: %.2f (goal: at least 0.6)\n", readCrcSeconds / reopenSeconds);
        std::printf("  decoding on the calling thread alone (no helper threads, reference): %.3f s, rate / read+CRC "
                    "rate %.2f\n",
                    aloneSeconds, readCrcSeconds / aloneSeconds);
        state.counters["reopen_vs_read_crc"] = readCrcSeconds / reopenSeconds;
        char line[200];
        std::snprintf(line, sizeof line, "Reopen of %.0f MB: reopen rate / plain read + CRC rate = %.2f (goal >= 0.6)",
                      megabytes, readCrcSeconds / reopenSeconds);
        goals().push_back(line);
    }

    // 3. The snapshot pattern.
    if (wanted("snapshot")) {
        std::printf("\n== %d saves of one 10 MB value under one key\n", snapshotSaves);
        std::printf("%-8s %10s %12s %14s\n", "engine", "seconds", "final MB", "peak disk MB");
    }
    std::map<std::string, double> snapshotRate;
    const std::string snapshot = data.value(1, snapshotSize);
    for (const auto &[name, make] : engines()) {
        if (!wanted("snapshot"))
            break;
        const fs::path folder = root / (name + "-snapshot");
        std::uint64_t largest = 0;
        double seconds = 0;
        {
            auto store = make(folder);
            // The disk the box takes, compaction file included, looked at
            // before every file call the engine makes: the compaction file
            // is whole just before it replaces the box file. The time of
            // looking is not counted.
            double sampling = 0;
            // Declared after the store and the counters it refers to, so it is destroyed first:
            // the hook is gone before the store closes and before those variables end.
            std::optional<orlet::io::ScopedFaultHook> sampler;
            if (name == "orlet") {
                sampler.emplace([&](orlet::io::Op, const fs::path &) {
                    const auto start = Clock::now();
                    largest = std::max<std::uint64_t>(largest, folderSize(folder));
                    sampling += secondsSince(start);
                    return orlet::io::Fault::None;
                });
            }
            const auto start = Clock::now();
            std::string value = snapshot;
            for (int i = 0; i < snapshotSaves; ++i) {
                // One byte is set before each save, so the engines do not get an untouched buffer
                // again and again. Save 0 puts 'A' at byte 0, save 27 puts 'B' at byte 27.
                value[static_cast<std::size_t>(i) % value.size()] = static_cast<char>('A' + i % 26);
                store->put("snapshot", value);
                // The hook looks before a file call, so growth from the last call of a put would
                // go unseen without this look after it.
                if (name == "orlet")
                    largest = std::max<std::uint64_t>(largest, folderSize(folder));
            }
            seconds = secondsSince(start) - sampling;
        }
        // Taken after the store has closed, so the final size includes whatever closing wrote or
        // removed.
        const double finalMb = static_cast<double>(folderSize(folder)) / (1024.0 * 1024.0);
        snapshotRate[name] = snapshotSaves / seconds;
        if (name == "orlet")
            std::printf("%-8s %10.2f %12.1f %14.1f\n", name.c_str(), seconds, finalMb, largest / (1024.0 * 1024.0));
        else
            std::printf("%-8s %10.2f %12.1f %14s\n", name.c_str(), seconds, finalMb, "-");
        if (name == "orlet") {
            const double liveMb = static_cast<double>(snapshotSize) / (1024.0 * 1024.0);
            // With a 10 MiB live value the allowance is 2 x 10 + 64 = 84 MiB, so a peak of 42 MiB
            // prints 0.50.
            const double bound = largest / (1024.0 * 1024.0) / (2 * liveMb + 64);
            std::printf("  orlet peak disk, compaction file included / (2 x live + 64 MiB): %.2f (goal: at most 1)\n", bound);
            state.counters["snapshot_disk_vs_bound"] = bound;
            char line[200];
            std::snprintf(line, sizeof line,
                          "%d saves of 10 MB: peak disk %.1f MiB with the compaction file / (2 x live + 64 MiB) = %.2f "
                          "(goal <= 1)",
                          snapshotSaves, largest / (1024.0 * 1024.0), bound);
            goals().push_back(line);
        }
    }
    for (const char *other : {"leveldb", "sqlite", "lmdb"})
        printRatio("snapshot saves", snapshotRate, other);

    // 4. Compaction speed: the batched box, a tenth of its keys rewritten.
    if (wanted("compaction")) {
        // Opens the box left by the last round of batched puts. Rewriting every tenth key with its
        // neighbour's value makes 10,000 overwrites, so the file holds superseded values for
        // compaction to drop.
        OrletStore store(root / "orlet-batch");
        for (int i = 0; i < putCount; i += 10)
            store.put(Data::key(i), data.value(i + 1));
        // Both sizes are read before compact() runs, so they describe its input. The speed is
        // worked out from the live bytes, not the file size: 100 MB live in 0.5 s is 200 MB/s.
        const std::uint64_t live = store.box().keystore().liveBytes();
        const std::uint64_t before = store.box().backend().writeOffset();
        const auto start = Clock::now();
        store.box().compact();
        const double seconds = secondsSince(start);
        std::printf("\n== Compaction\n  %.1f MB file to %.1f MB live in %.3f s: %.0f MB/s of live data\n",
                    before / (1024.0 * 1024.0), live / (1024.0 * 1024.0), seconds,
                    live / (1024.0 * 1024.0) / seconds);
    }

    if (!goals().empty()) {
        std::printf("\nMeasured against the goals:\n");
        for (const std::string &line : goals())
            std::printf("  %s\n", line.c_str());
        // The list is static and outlives this call, so another run would print these lines again
        // if they stayed.
        goals().clear();
    }
    std::fflush(stdout);
    std::error_code ignored;
    // The stores above live in inner blocks and are closed by now. A failure to delete is ignored,
    // since the figures are already out.
    fs::remove_all(root, ignored);
}

// The time the library reports covers all chosen sections with their setup; the figures to compare
// are the printed tables and the counters.
void BM_EngineAgainstSqliteLevelDbLmdb(benchmark::State &state)
{
    for (auto _ : state)
        runComparison(state);
}

// The fixed count stops the library from choosing its own number of iterations, as one pass
// already repeats its measurements inside.
BENCHMARK(BM_EngineAgainstSqliteLevelDbLmdb)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

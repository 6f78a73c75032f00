// A year of a busy shop, on the path the client takes: the real session
// service, synchronisation repository, API client and local database sign
// in and synchronise over HTTP with the platform stand-in (a process of its
// own serving N rows in every large collection), then the device restarts
// on its box files. Measured in this process: the longest time the event
// loop did not turn, resident memory at its peak and once settled, the
// restart to data, the deletion check and the storage folder.
//
// N is DORLEMIX_BENCH_ROWS (50,000 when unset).

#include "bench_support.h"
#include "core/json_worker.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/local/product_image_cache.h"
#include "data/remote/api_client.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"
#include "services/auth_service.h"
#include "services/sync_service.h"
#include "support/busy_shop_device.h"
#include "support/demo_busy_shop.h"
#include "support/demo_seed.h"
#include "support/fake_connectivity.h"
#include "support/fake_legacy_preferences.h"
#include "support/loop_probe.h"

#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// A double, so that dividing a byte count by it keeps the fraction, both in mib() and in the
// counters.
constexpr double MiB = 1024.0 * 1024.0;

// Rounds to whole MiB, so anything under half a MiB prints as 0 MiB. A difference below zero keeps
// its minus sign.
QString mib(qint64 bytes) { return QString::number(bytes / MiB, 'f', 0) + QStringLiteral(" MiB"); }

int rowsPerCollection()
{
    // qgetenv gives an empty array for an unset variable as well as an empty one, and both mean
    // 50,000. Text that is not a number becomes 0 in toInt.
    const QByteArray set = qgetenv("DORLEMIX_BENCH_ROWS");
    return set.isEmpty() ? 50000 : set.toInt();
}

// Waits by spinning rather than sleeping, so that work still queued on this thread can finish
// before memory is read. bench::settle is another function: it takes a list view and stops when
// the view is idle, not after a time.
void settle(std::chrono::milliseconds time)
{
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] { return clock.elapsed() >= time.count(); });
}

// Adds up file lengths through all subfolders, hidden files included. A folder that does not exist
// gives 0.
qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// The platform's own time to answer every request of a synchronisation
// (each pull, then the deletion check with every id the device holds), and
// the size of what the pulls send: the bodies only read.
std::pair<double, qint64> platformTime(const QString &api, const QString &token, const QStringList &modules,
                                       const QJsonObject &ids)
{
    QNetworkAccessManager http;
    // Built before the clock starts, so writing the id list as JSON is not charged to the
    // platform.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("modules"), ids}}).toJson(QJsonDocument::Compact);
    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    // One request at a time: the next pull is sent only when the last has finished, so the time is
    // the sum of the answers. Only these bodies count towards the bytes; the deletion check's
    // answer adds to the time alone.
    for (const QString &module : modules) {
        QNetworkRequest request(QUrl(api + QStringLiteral("?route=sync/pull&modules=") + module));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply *reply = http.get(request);
        spinUntil([reply] { return reply->isFinished(); });
        bytes += reply->readAll().size();
        // The caller owns each reply, and nothing else here would free it before the manager goes.
        delete reply;
    }
    QNetworkRequest check(QUrl(api + QStringLiteral("?route=sync/deleted_check")));
    check.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    check.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = http.post(check, body);
    spinUntil([reply] { return reply->isFinished(); });
    reply->readAll();
    delete reply;
    return {clock.elapsed() / 1000.0, bytes};
}

// One pass is a whole story in a fixed order: first synchronisation, deletion check, platform
// alone, close, reopen, synchronise again. The temporary folder is made outside the loop, so a
// second pass would open on the box files of the first and no longer measure a first
// synchronisation.
void BM_BusyShopRealPath(benchmark::State &state)
{
    const int rows = rowsPerCollection();
    QProcess server;
    server.start(QStringLiteral(DORLEMIX_BUSY_SHOP_SERVER), {QString::number(rows)});
    // Waits up to ten minutes (600,000 ms) for the server's first output, the line that carries
    // its port.
    if (!server.waitForStarted() || !server.waitForReadyRead(600'000)) {
        state.SkipWithError("the platform did not start");
        return;
    }
    // readLine keeps the line break, which must go before the port becomes part of the address.
    const QString port = QString::fromLatin1(server.readLine()).trimmed();
    QTemporaryDir dir;
    const QString site = QStringLiteral("http://127.0.0.1:") + port;
    ProductImageCache::instance().setDocumentsDirectory(dir.filePath(QStringLiteral("documents")));

    for (auto _ : state) {
        BusyShopDevice device;
        device.folder = dir.path();
        device.site = site;
        bench::runToEnd(device.open());
        device.makeServices();

#ifdef __GLIBC__
        // Hands free heap pages back to the system, so the starting figure does not hold leftovers
        // of the setup.
        malloc_trim(0);
#endif
        // The base for the memory figures of the first synchronisation, read with the database
        // open and the services made. With 200 MiB here and a peak of 900 MiB, the report says 700
        // MiB.
        const qint64 before = residentBytes();
        resetPeakResident();
        LoopProbe probe;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        const DemoAccount account = demoAccount();
        // The clock already runs: a QCoro task starts at the call, so its work up to the first
        // suspension belongs to the sign-in time.
        auto signingIn = device.service->login(QStringLiteral("bench-device"), account.email, account.password);
        bench::runToEnd(std::move(signingIn));
        device.synchronise();
        const double firstSync = clock.elapsed() / 1000.0;
        probe.stop();
        const auto syncStall = probe.longestStall();
        const int syncOver100 = probe.stallsOver100ms();
        // Takes the larger of the process peak and the probe's own, so a lower reading of one
        // cannot hide the top seen by the other.
        const qint64 syncPeak = std::max(peakResidentBytes(), probe.peakResident());
        settle(std::chrono::milliseconds(2000));
        // Read before the trim below, which may lower resident memory. This untrimmed figure is
        // the one set beside the 1024 MiB goal.
        const qint64 settled = residentBytes();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        const qint64 trimmed = residentBytes();
#ifdef __GLIBC__
        const struct mallinfo2 heap = mallinfo2();
        // Large blocks are mapped on their own and are not part of uordblks, so hblkhd is added to
        // get everything allocated.
        const qint64 inUse = qint64(heap.uordblks + heap.hblkhd);
#else
        // Marks a platform without this figure; the report prints a negative value as "unknown".
        const qint64 inUse = -1;
#endif
        const qint64 stored = folderBytes(dir.filePath(QStringLiteral("documents")));
        QStringList boxFiles;
        // Looks at the top level of the folder only, while folderBytes goes into subfolders, so
        // these sizes need not add up to the total.
        for (const QFileInfo &file : QDir(dir.filePath(QStringLiteral("documents"))).entryInfoList({QStringLiteral("*.orlet")}, QDir::Files))
            boxFiles.append(file.fileName() + u' ' + mib(file.size()));
        // The least the stored format can hold: the snapshot's text once and
        // one record per row (each record carries its row's text).
        const qint64 snapshotText = encodeJsonMapToUtf8(*device.db->getLastSyncSnapshot()).size();
        const qsizetype productsHeld = device.db->getModuleList("core", "products").size();

        // The deletion check alone, as each synchronisation runs it.
        const QStringList modules = device.service->effectiveSyncModules();
        // The same probe serves every phase, so each phase copies its stall out before the next
        // start.
        probe.start();
        clock.restart();
        bench::runToEnd(device.service->syncRepository().syncDeletions(modules));
        const double deletionTime = clock.elapsed() / 1000.0;
        probe.stop();
        const auto deletionStall = probe.longestStall();

        // Must run before the device closes, since the token and the ids come from the live
        // session and database. The ids are collected as an argument, before the clock inside
        // starts.
        const auto [platformSeconds, rawBytes] =
            platformTime(device.api(), device.service->authRepository().accessToken().value_or(QString()), modules,
                         device.db->collectLocalEntityIds(modules));

        // Restart: a new process would start from here.
        device.close();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        // A new base for the restart figures. It is the same process, so whatever is still held
        // after the close is part of this base and not of the restart's cost.
        const qint64 restartBase = residentBytes();
        resetPeakResident();
        probe.start();
        clock.restart();
        bench::runToEnd(device.open());
        // Reading the list falls inside the time to data, so opening alone does not count as
        // having data. An empty list is reported as MISSING and does not stop the run.
        const bool listsThere = !device.db->getModuleList("core", "products").isEmpty();
        const double toData = clock.elapsed() / 1000.0;
        device.makeServices();
        bench::runToEnd(device.service->restoreSession());
        // The clock was not restarted, so this includes the time to data: 0.80 s and then 1.10 s
        // means 0.30 s for the services and the session.
        const double toSession = clock.elapsed() / 1000.0;
        probe.stop();
        const auto restartStall = probe.longestStall();
        settle(std::chrono::milliseconds(1000));
        const qint64 restartHeld = residentBytes();
        probe.start();
        device.synchronise();
        probe.stop();
        const auto backgroundStall = probe.longestStall();
        // The peak was last reset before the reopening, so it covers the restart and the
        // background synchronisation together. The stall above covers the synchronisation alone.
        const qint64 restartPeak = std::max(peakResidentBytes(), probe.peakResident());
        device.close();

        state.counters["first_sync_s"] = firstSync;
        state.counters["stall_ms"] = double(syncStall.count());
        state.counters["peak_MiB"] = (syncPeak - before) / MiB;
        state.counters["settled_MiB"] = (settled - before) / MiB;
        state.counters["restart_data_s"] = toData;

        const QString n = QString::number(rows);
        auto line = [](const QString &text) { bench::noteGoal(text.toStdString()); };
        line(QStringLiteral("busy shop, %1 rows in each of %2 collections (%3 products held, raw JSON %4):")
                 .arg(n)
                 .arg(busyShopCollections().size())
                 .arg(productsHeld)
                 .arg(mib(rawBytes)));
        // The goal moves with the platform's own time: 6.50 s for the platform alone allows 10.50
        // s from sign-in to data.
        line(QStringLiteral("  sign-in to data %1 s, platform alone (pulls and deletion check) %2 s (goal: platform + 4 s = %3 s)")
                 .arg(firstSync, 0, 'f', 2)
                 .arg(platformSeconds, 0, 'f', 2)
                 .arg(platformSeconds + 4, 0, 'f', 2));
        line(QStringLiteral("  longest event-loop stall during the first synchronisation %1 ms, %2 over 100 ms (goal <= 50 ms)")
                 .arg(syncStall.count())
                 .arg(syncOver100));
        line(QStringLiteral("  deletion check %1 s, longest stall %2 ms (goal <= 50 ms)")
                 .arg(deletionTime, 0, 'f', 2)
                 .arg(deletionStall.count()));
        line(QStringLiteral("  memory: peak %1, after synchronisation %2 above the start (goal: peak <= 1536 MiB, after <= 1024 MiB)")
                 .arg(mib(syncPeak - before))
                 .arg(mib(settled - before)));
        line(QStringLiteral("  memory after synchronisation once the allocator has returned its free pages: %1 (allocated and in use: %2)")
                 .arg(mib(trimmed - before))
                 .arg(inUse < 0 ? QStringLiteral("unknown") : mib(inUse)));
        line(QStringLiteral("  restart: lists %1 after %2 s (goal <= 1.5 s), session restored after %3 s, longest stall %4 ms (goal <= 50 ms)")
                 .arg(listsThere ? QStringLiteral("there") : QStringLiteral("MISSING"))
                 .arg(toData, 0, 'f', 2)
                 .arg(toSession, 0, 'f', 2)
                 .arg(restartStall.count()));
        line(QStringLiteral("  restart: memory once the lists are there %1 above the start")
                 .arg(mib(restartHeld - restartBase)));
        line(QStringLiteral("  restart + background synchronisation: peak %1 above the start, longest stall %2 ms")
                 .arg(mib(restartPeak - restartBase))
                 .arg(backgroundStall.count()));
        line(QStringLiteral("  storage folder %1 for raw JSON %2 (%3); the snapshot's text alone %4, and each row is stored once more in its record")
                 .arg(mib(stored))
                 .arg(mib(rawBytes))
                 .arg(boxFiles.join(QStringLiteral(", ")))
                 .arg(mib(snapshotText)));
    }
    server.terminate();
    server.waitForFinished();
}
// Real time, because much of the work is waiting for the server process. The time column also
// holds the settling pauses and the platform's own run, so read the counters for the single
// phases.
BENCHMARK(BM_BusyShopRealPath)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

#pragma once

// What the event loop and the process went through while something ran:
// the longest time the loop did not turn (a timer that should fire every
// millisecond, and the gap between two of its firings), the event-loop
// thread's own processor time in that gap (which a busy machine does not
// inflate: it is the work the loop itself did in one go), and the process's
// resident memory. Linux reads /proc; elsewhere memory reads as 0.

#include "support/allocated_bytes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>

#ifdef __linux__
#include <unistd.h>
#endif

namespace dorlemix::test {

// Resident memory of this process now, in bytes.
inline qint64 residentBytes()
{
#ifdef __linux__
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
#else
    return 0;
#endif
}

// The highest resident memory since the process started or since
// resetPeakResident, in bytes.
inline qint64 peakResidentBytes()
{
#ifdef __linux__
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
#endif
    return 0;
}

// Starts counting the peak afresh from the present resident memory; false
// where the system cannot.
inline bool resetPeakResident()
{
#ifdef __linux__
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
#else
    return false;
#endif
}

inline std::chrono::microseconds threadCpuTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::microseconds(qint64(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000);
}

// Made and read on the event loop's thread; measures from start() to stop().
class LoopProbe {
public:
    LoopProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        longest = std::chrono::milliseconds(0);
        longestCpu = std::chrono::microseconds(0);
        over50 = over100 = 0;
        peakBytes = residentBytes();
        peakHeld = trackingAllocated ? allocatedBytes() : 0;
        clock.start();
        lastCpu = threadCpuTime();
        timer.start();
    }

    void stop()
    {
        tick();
        timer.stop();
    }

    // Longest wall time between two turns of the loop.
    std::chrono::milliseconds longestStall() const { return longest; }
    // Most processor time the loop's thread spent between two turns.
    std::chrono::microseconds longestBusy() const { return longestCpu; }
    int stallsOver50ms() const { return over50; }
    int stallsOver100ms() const { return over100; }
    // Highest resident memory seen at a turn of the loop.
    qint64 peakResident() const { return peakBytes; }
    // Highest allocated memory seen at a turn of the loop (see
    // allocatedBytes), when asked to track it: without a sanitiser, asking
    // the C library walks its whole heap and stalls the loop it measures.
    void trackAllocated(bool on) { trackingAllocated = on; }
    qint64 peakAllocated() const { return peakHeld; }

private:
    void tick()
    {
        const std::chrono::milliseconds gap(clock.restart());
        const std::chrono::microseconds cpu = threadCpuTime();
        longest = std::max(longest, gap);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        lastCpu = cpu;
        over50 += gap.count() > 50;
        over100 += gap.count() > 100;
        if (++ticks % 16 == 0) {
            peakBytes = std::max(peakBytes, residentBytes());
            if (trackingAllocated)
                peakHeld = std::max(peakHeld, allocatedBytes());
        }
    }

    QTimer timer;
    QElapsedTimer clock;
    std::chrono::microseconds lastCpu{0};
    std::chrono::milliseconds longest{0};
    std::chrono::microseconds longestCpu{0};
    int over50 = 0;
    int over100 = 0;
    qint64 peakBytes = 0;
    qint64 peakHeld = 0;
    bool trackingAllocated = false;
    quint64 ticks = 0;
};

} // namespace dorlemix::test

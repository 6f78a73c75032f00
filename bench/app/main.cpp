// The application benchmarks: the tables first, then every measured ratio
// beside its goal.

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dorlemix::bench {

namespace {
std::mutex goalsMutex;
std::vector<std::string> &goals()
{
    static std::vector<std::string> lines;
    return lines;
}
} // namespace

void noteGoal(const std::string &line)
{
    std::lock_guard lock(goalsMutex);
    goals().push_back(line);
}

void printGoals()
{
    std::lock_guard lock(goalsMutex);
    if (goals().empty())
        return;
    std::printf("\nMeasured against the goals:\n");
    for (const std::string &line : goals())
        std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace dorlemix::bench

int main(int argc, char **argv)
{
    // The list benchmarks make the screens' widgets: a widget application,
    // without a display unless one is asked for.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    dorlemix::bench::printGoals();
    benchmark::Shutdown();
    return 0;
}

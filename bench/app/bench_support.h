#pragma once

// What the application benchmarks share: driving a task to its end on this
// thread's event loop, and the goal lines printed after the tables.

#include <QCoroTask>
#include <QEventLoop>

#include <optional>
#include <string>
#include <utility>

namespace dorlemix::bench {

namespace detail {

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> *out, QEventLoop *loop, bool *done)
{
    out->emplace(co_await task);
    *done = true;
    loop->quit();
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, QEventLoop *loop, bool *done)
{
    co_await task;
    *done = true;
    loop->quit();
}

} // namespace detail

template <typename T>
T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    bool done = false;
    auto driver = detail::drive<T>(std::move(task), &out, &loop, &done);
    if (!done)
        loop.exec();
    return std::move(*out);
}

inline void runToEnd(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    auto driver = detail::driveVoid(std::move(task), &loop, &done);
    if (!done)
        loop.exec();
}

// One line per goal: what was measured, the figure and the goal beside it.
void noteGoal(const std::string &line);
void printGoals();

} // namespace dorlemix::bench

#pragma once

// What the application benchmarks share: driving a task to its end on this
// thread's event loop, a list view's keystroke run to its last repaint, and
// the goal lines printed after the tables.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QListView>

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
// The rows of a new filter on screen: the event loop runs until the view
// has nothing left to do, as it runs after a keystroke: the rows laid out
// (every batch of them: a list laid out in batches paints no row before
// its last batch) and the visible ones painted.
inline void settle(QListView &view)
{
    view.doItemsLayout();
    QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance();
    for (int pass = 0; pass < 100000 && !loop->registeredTimers(&view).isEmpty(); ++pass)
        QApplication::processEvents();
    QApplication::processEvents();
}

void noteGoal(const std::string &line);
void printGoals();

} // namespace dorlemix::bench

#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace dorlemix::test {

// Keeps every thread of the global pool busy while it lives, so a job handed
// to a worker meanwhile has surely not finished when the test looks. On a
// loaded machine a free worker can otherwise finish before the caller checks.
class HeldWorkers {
public:
    HeldWorkers() : count(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < count; ++i)
            QThreadPool::globalInstance()->start([gate = gate] { gate->acquire(); });
    }
    ~HeldWorkers() { gate->release(count); }
    HeldWorkers(const HeldWorkers &) = delete;
    HeldWorkers &operator=(const HeldWorkers &) = delete;

private:
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    int count;
};

} // namespace dorlemix::test

// The window ends (or is rebuilt) while the session service still waits for
// work that outlives it: box writes, a POST on its transfer thread. The
// service's coroutines resume afterwards and must end there, touching
// nothing of the destroyed service.
#include "services/session_fixture.h"

#include <orlet/orlet.h>

#include <condition_variable>
#include <mutex>

namespace dorlemix::test {

namespace {

// Holds every write of the boxes it wraps on the storage thread while held.
struct WriteHold {
    std::mutex lock;
    std::condition_variable released;
    bool held = false;
    int waiting = 0;

    void pass()
    {
        std::unique_lock guard(lock);
        ++waiting;
        released.wait(guard, [this] { return !held; });
        --waiting;
    }
    void set(bool on)
    {
        {
            std::lock_guard guard(lock);
            held = on;
        }
        released.notify_all();
    }
    int writersWaiting()
    {
        std::lock_guard guard(lock);
        return waiting;
    }
};

class HeldBox final : public orlet::Box {
public:
    HeldBox(std::shared_ptr<orlet::Box> inner, std::shared_ptr<WriteHold> hold)
        : inner(std::move(inner)), hold(std::move(hold)) {}

    const std::string &name() const override { return inner->name(); }
    orlet::Value get(const orlet::Key &key) const override { return inner->get(key); }
    void put(const orlet::Key &key, orlet::Value value) override
    {
        hold->pass();
        inner->put(key, std::move(value));
    }
    void putAll(std::vector<std::pair<orlet::Key, orlet::Value>> entries) override
    {
        hold->pass();
        inner->putAll(std::move(entries));
    }
    void remove(const orlet::Key &key) override { inner->remove(key); }
    void removeAll(const std::vector<orlet::Key> &keys) override { inner->removeAll(keys); }
    std::size_t clear() override { return inner->clear(); }
    std::vector<orlet::Key> keys() const override { return inner->keys(); }

private:
    std::shared_ptr<orlet::Box> inner;
    std::shared_ptr<WriteHold> hold;
};

// How an operation of the service ended: "done", "gone" or the failure.
template <typename T>
QCoro::Task<void> outcomeOf(QCoro::Task<T> task, std::shared_ptr<QString> out)
{
    try {
        co_await task;
        *out = QStringLiteral("done");
    } catch (const ServiceGoneException &) {
        *out = QStringLiteral("gone");
    } catch (const std::exception &error) {
        *out = QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    }
}

class ServiceGone : public SessionTest {
protected:
    void SetUp() override
    {
        wrapBox = [hold = hold](std::shared_ptr<orlet::Box> box) -> std::shared_ptr<orlet::Box> {
            if (box->name() == "meta" || box->name() == "sync_queue")
                return std::make_shared<HeldBox>(std::move(box), hold);
            return box;
        };
        platform.setProfileField("points_of_sale", QJsonArray{QJsonObject{{"id", 1}, {"name", "Зал"}}});
        SessionTest::SetUp();
    }

    void TearDown() override
    {
        hold->set(false);
        SessionTest::TearDown();
    }

    std::shared_ptr<WriteHold> hold = std::make_shared<WriteHold>();
};

} // namespace

TEST_F(ServiceGone, WaitsThatEndAfterTheServiceEndItsCoroutinesQuietly)
{
    signIn();
    syncWait(service->syncPull({}));
    ASSERT_TRUE(service->isShiftOpen() == false);

    // The shift load reaches its write of the platform's shift and waits there.
    hold->set(true);
    auto load = std::make_shared<QString>();
    auto loading = outcomeOf(service->fetchShiftState(), load);
    waitUntil([&] { return hold->writersWaiting() > 0; });

    // A CRM change waits behind it for its outbox write.
    auto change = std::make_shared<QString>();
    const QJsonObject op{{"id", "op-1"}, {"module", "crm_dry_cleaning"}, {"type", "update_order"},
                         {"payload", QJsonObject{{"order_id", 100}, {"status", "ready"}}}};
    auto changing = outcomeOf(service->pushCrmOrQueue({op}), change);

    // An opening of the shift waits for the platform's slow answer.
    platform.setRouteDelay("shift/open", std::chrono::milliseconds(300));
    auto opening = std::make_shared<QString>();
    auto open = outcomeOf(service->openShift(QString(), "1", 500), opening);
    waitUntil([&] { return server.countRoute("shift/open") == 1; });

    service.reset();
    hold->set(false);
    waitUntil([&] { return !load->isEmpty() && !change->isEmpty() && !opening->isEmpty(); });
    EXPECT_EQ(*load, "gone");
    EXPECT_EQ(*change, "gone");
    EXPECT_EQ(*opening, "gone");
    // What had landed stays for the next window; the change itself is kept.
    EXPECT_EQ(db->getPendingSyncOps().size(), 1);
}

} // namespace dorlemix::test

#pragma once

#include <orlet/error.h>
#include <orlet/orlet.h>

#include <functional>
#include <memory>

namespace dorlemix::test {

// A box whose writes fail on demand ("No space left on device.").
class FailingBox final : public orlet::Box {
public:
    FailingBox(std::shared_ptr<orlet::Box> inner, std::shared_ptr<bool> failing)
        : inner(std::move(inner)), failing(std::move(failing)) {}

    const std::string &name() const override { return inner->name(); }
    orlet::Value get(const orlet::Key &key) const override { return inner->get(key); }
    void put(const orlet::Key &key, orlet::Value value) override
    {
        check();
        inner->put(key, std::move(value));
    }
    void putAll(std::vector<std::pair<orlet::Key, orlet::Value>> entries) override
    {
        check();
        inner->putAll(std::move(entries));
    }
    void remove(const orlet::Key &key) override { inner->remove(key); }
    void removeAll(const std::vector<orlet::Key> &keys) override { inner->removeAll(keys); }
    std::size_t clear() override { return inner->clear(); }
    std::vector<orlet::Key> keys() const override { return inner->keys(); }

private:
    void check() const
    {
        if (*failing)
            throw orlet::OrletError("No space left on device.");
    }

    std::shared_ptr<orlet::Box> inner;
    std::shared_ptr<bool> failing;
};

// The database's box wrapper that makes the outbox ("sync_queue") fail its
// writes while the flag is set; every other box is left as it is.
inline std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> failingOutbox(std::shared_ptr<bool> flag)
{
    return [flag = std::move(flag)](std::shared_ptr<orlet::Box> box) -> std::shared_ptr<orlet::Box> {
        if (box->name() == "sync_queue")
            return std::make_shared<FailingBox>(std::move(box), flag);
        return box;
    };
}

// The same for the box of that name (the snapshot lives in "meta").
inline std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> failingBoxNamed(std::string name,
                                                                                              std::shared_ptr<bool> flag)
{
    return [name = std::move(name), flag = std::move(flag)](std::shared_ptr<orlet::Box> box) -> std::shared_ptr<orlet::Box> {
        if (box->name() == name)
            return std::make_shared<FailingBox>(std::move(box), flag);
        return box;
    };
}

} // namespace dorlemix::test

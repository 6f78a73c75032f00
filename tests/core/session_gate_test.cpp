/*
 * Checks that ending a session refuses its tickets at once but completes after the writes already
 * running have let go of their leases, and that the following session gets a new ticket.
 */
#include "core/session_gate.h"

#include "support/sync_wait.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

QCoro::Task<void> endAndRecord(SessionGate *gate, bool *ended)
{
    co_await gate->endSession();
    *ended = true;
}

} // namespace

TEST(SessionGate, RefusesOldTicketsAndWaitsForRunningWrites)
{
    SessionGate gate;
    const auto before = gate.ticket();
    // On the heap, so the timer's lambda can end the write by resetting the pointer.
    auto lease = std::make_unique<std::optional<SessionGate::Lease>>(gate.beginWrite(before));
    ASSERT_TRUE(lease->has_value());
    EXPECT_EQ(gate.activeWrites(), 1);

    bool ended = false;
    // The coroutine runs up to its first real suspension during this call, so the gate is closed
    // before the next line.
    auto ending = endAndRecord(&gate, &ended);
    // The session is over for new writes at once...
    EXPECT_FALSE(gate.isCurrent(before));
    EXPECT_FALSE(gate.beginWrite(before).has_value());
    // ...but the end waits for the write that was under way.
    spinFor(20ms);
    EXPECT_FALSE(ended);

    QTimer::singleShot(10ms, [&] { lease.reset(); });
    syncWait(std::move(ending), 2s);
    EXPECT_TRUE(ended);
    EXPECT_EQ(gate.activeWrites(), 0);

    // The next session writes freely.
    EXPECT_TRUE(gate.beginWrite(gate.ticket()).has_value());
    // The lease was a temporary that died with the previous statement.
    EXPECT_EQ(gate.activeWrites(), 0);
}

TEST(SessionGate, EndingWithoutWritesCompletesAtOnce)
{
    SessionGate gate;
    const auto t = gate.ticket();
    bool ended = false;
    syncWait(endAndRecord(&gate, &ended), 1s);
    EXPECT_TRUE(ended);
    EXPECT_NE(gate.ticket(), t);
}

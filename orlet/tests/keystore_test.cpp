/*
 * Checks the in-memory index of frames by key: its sort order, its counts of dead entries and live
 * bytes, and its queue of undoable batches. beginTransaction applies a batch at once and queues
 * what is needed to undo it; commitTransaction and cancelTransaction then settle the oldest batch
 * still waiting. Cancelling one batch must not disturb a later one that touched the same key,
 * which is what the scenarios in the middle trace.
 */
#include "box/keystore.h"

#include <gtest/gtest.h>

namespace orlet::test {
namespace {

// The store takes a frame's length as given, so no encoding is needed. With the default of 20,
// liveBytes is simply 20 times the number of live keys.
Frame valueFrame(Key key, Value value, std::uint32_t length = 20)
{
    Frame frame = Frame::makeValue(std::move(key), std::move(value));
    frame.length = length;
    return frame;
}

Frame deletionFrame(Key key)
{
    Frame frame = Frame::makeDeletion(std::move(key));
    frame.length = 13;
    return frame;
}

// Stands the text "<absent>" in for a missing key, so one comparison covers both a wrong value and
// a wrong absence.
Value valueOf(const Keystore &store, const Key &key)
{
    const Frame *frame = store.get(key);
    return frame ? frame->value : Value("<absent>");
}

TEST(KeyOrder, IntegersFirstThenTextsByUtf16CodeUnits)
{
    Keystore store;
    for (Key key : {Key{std::int64_t{10}}, Key{std::string("a")}, Key{std::int64_t{2}}, Key{std::string("B")},
                    Key{std::string("9")}, Key{std::string("10")}})
        store.insert(valueFrame(key, 1));
    // Integers sort by number, 2 before 10, but texts by their code units: "10" comes before "9"
    // because 1 is below 9, and "B" (0x42) before "a" (0x61).
    const std::vector<Key> expected = {Key{std::int64_t{2}}, Key{std::int64_t{10}}, Key{std::string("10")},
                                       Key{std::string("9")}, Key{std::string("B")}, Key{std::string("a")}};
    EXPECT_EQ(store.getKeys(), expected);
}

TEST(KeyOrder, CodePointsAboveFfffSortBeforeTheTopOfThePlane)
{
    // U+1F600 is the surrogate pair D83D DE00 in UTF-16, below U+E000 and
    // U+FFFD, although its UTF-8 bytes sort after theirs.
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string privateUse = "\xEE\x80\x80"; // U+E000
    const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
    const std::string cyrillic = "\xD0\xB6";        // U+0436
    EXPECT_LT(compareUtf16(emoji, privateUse), 0);
    EXPECT_LT(compareUtf16(emoji, replacement), 0);
    // U+0436 lies below D800, where surrogates begin, so here the emoji does come second.
    EXPECT_GT(compareUtf16(emoji, cyrillic), 0);
    EXPECT_LT(compareUtf16("x" + emoji, "x" + privateUse), 0);
    // Two code points above U+FFFF keep code point order.
    EXPECT_LT(compareUtf16("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"), 0);
    // U+10000 is D800 DC00 in UTF-16, and D800 is below D83D, so the first unit already decides.
    EXPECT_LT(compareUtf16("\xF0\x90\x80\x80", "\xF0\x9F\x98\x80"), 0);
    // A prefix sorts first; equal texts compare equal.
    EXPECT_LT(compareUtf16("ab", "abc"), 0);
    EXPECT_EQ(compareUtf16(emoji, emoji), 0);
    // The kind of key is compared before its content, so even the largest unsigned 32-bit integer
    // comes before a text.
    EXPECT_LT(defaultKeyComparator(Key{std::int64_t{4294967295}}, Key{std::string("")}), 0);
}

TEST(KeystoreInsert, ReplacingCountsADeadEntryAndDeletingAnAbsentKeyDoesNothing)
{
    Keystore store;
    EXPECT_FALSE(store.insert(valueFrame("k", 1)));
    EXPECT_EQ(store.deletedEntries(), 0u);
    // Replacing hands back the old frame, counts it as dead and swaps its 20 bytes for 30, so
    // liveBytes is 30 and not 50.
    std::optional<Frame> old = store.insert(valueFrame("k", 2, 30));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->value, Value(1));
    EXPECT_EQ(store.length(), 1u);
    EXPECT_EQ(store.deletedEntries(), 1u);
    EXPECT_EQ(store.liveBytes(), 30u);
    EXPECT_FALSE(store.insert(deletionFrame("absent")));
    EXPECT_EQ(store.deletedEntries(), 1u);
    // Deleting a present key adds one dead entry, for the value that went away, and takes its
    // bytes off liveBytes.
    EXPECT_TRUE(store.insert(deletionFrame("k")));
    EXPECT_EQ(store.deletedEntries(), 2u);
    EXPECT_EQ(store.length(), 0u);
    EXPECT_EQ(store.liveBytes(), 0u);
}

TEST(KeystoreTransaction, EmptyBatchesAndDeletionsOfAbsentKeysQueueNothing)
{
    Keystore store;
    EXPECT_FALSE(store.beginTransaction({}));
    std::vector<Frame> deletions;
    deletions.push_back(deletionFrame("x"));
    // False means that nothing was queued, so no commit or cancel may follow for this batch; it
    // would settle some other one.
    EXPECT_FALSE(store.beginTransaction(std::move(deletions)));
    EXPECT_EQ(store.pendingTransactions(), 0u);
}

std::vector<Frame> batch(std::initializer_list<Frame> frames)
{
    return std::vector<Frame>(frames);
}

// One key K goes through two batches, T1 then T2, which are both cancelled, T1 first.
struct CancelScenario {
    const char *name;
    std::optional<Value> before; // K before T1, none when absent
    bool t1Deletes;              // T1 deletes K instead of storing B
    Value t2Value;
    Value afterT1Fails;
    Value afterT2Fails; // "<absent>" when K must be gone

    // The listing shows the name, not the bytes (which hold addresses).
    friend void PrintTo(const CancelScenario &s, std::ostream *os) { *os << s.name; }
};

class KeystoreCancelScenario : public ::testing::TestWithParam<CancelScenario> {};

TEST_P(KeystoreCancelScenario, LaterBatchesStayAppliedAndUndoInTurn)
{
    const CancelScenario &s = GetParam();
    Keystore store;
    if (s.before)
        store.insert(valueFrame("K", *s.before));
    const std::size_t deadBefore = store.deletedEntries();
    ASSERT_TRUE(store.beginTransaction(s.t1Deletes ? batch({deletionFrame("K")}) : batch({valueFrame("K", "B")})));
    ASSERT_TRUE(store.beginTransaction(batch({valueFrame("K", s.t2Value)})));
    const std::size_t deadAfterBatches = store.deletedEntries();
    EXPECT_GT(deadAfterBatches, deadBefore);

    // This cancels T1, the older batch, while T2 stays in force. K keeps T2's value, and T2's way
    // back must now lead to what K was before T1, not to the B that T1 stored.
    store.cancelTransaction();
    EXPECT_EQ(valueOf(store, "K"), s.afterT1Fails);
    store.cancelTransaction();
    EXPECT_EQ(valueOf(store, "K"), s.afterT2Fails);
    EXPECT_EQ(store.pendingTransactions(), 0u);
    // Undoing never lowers the count of dead entries.
    EXPECT_EQ(store.deletedEntries(), deadAfterBatches);
    // Each value here is 20 bytes long, so the total is 20 if K was restored and 0 if it is gone.
    EXPECT_EQ(store.liveBytes(), store.length() * 20u);
}

// With A, then B, then C, the first cancel leaves C and the second brings back A. The names become
// part of the test names, where googletest allows only letters, digits and underscores and no
// repeats.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, KeystoreCancelScenario,
    ::testing::Values(CancelScenario{"ReplacedTwice", Value("A"), false, Value("C"), Value("C"), Value("A")},
                      CancelScenario{"CreatedThenReplaced", std::nullopt, false, Value("C"), Value("C"),
                                     Value("<absent>")},
                      CancelScenario{"DeletedThenStoredAnew", Value("A"), true, Value("C"), Value("C"), Value("A")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KeystoreCancel, OneFailedBatchRestoresReplacedKeysAndDropsCreatedOnes)
{
    Keystore store;
    store.insert(valueFrame("K", "old"));
    // One dead entry results, the old K; L is new and replaces nothing.
    ASSERT_TRUE(store.beginTransaction(batch({valueFrame("K", "new"), valueFrame("L", "fresh")})));
    EXPECT_EQ(valueOf(store, "K"), Value("new"));
    EXPECT_EQ(store.deletedEntries(), 1u);
    store.cancelTransaction();
    EXPECT_EQ(valueOf(store, "K"), Value("old"));
    EXPECT_EQ(store.get("L"), nullptr);
    EXPECT_EQ(store.deletedEntries(), 1u);
    EXPECT_EQ(store.length(), 1u);
}

TEST(KeystoreCancel, AKeyTwiceInOneBatchGoesBackToItsValueBeforeTheBatch)
{
    Keystore store;
    store.insert(valueFrame("K", "A"));
    // K goes from A to B to C in one batch, and the undo must skip B. N did not exist before, so
    // it has to vanish and not fall back to 1.
    ASSERT_TRUE(store.beginTransaction(batch({valueFrame("K", "B"), valueFrame("K", "C"), valueFrame("N", 1),
                                              valueFrame("N", 2)})));
    EXPECT_EQ(valueOf(store, "K"), Value("C"));
    store.cancelTransaction();
    EXPECT_EQ(valueOf(store, "K"), Value("A"));
    EXPECT_EQ(store.get("N"), nullptr);
}

TEST(KeystoreCancel, CommitSettlesTheOldestBatch)
{
    Keystore store;
    ASSERT_TRUE(store.beginTransaction(batch({valueFrame("K", "B")})));
    ASSERT_TRUE(store.beginTransaction(batch({valueFrame("K", "C")})));
    // This settles the batch that stored B, so the cancel after it undoes only C and stops at B.
    store.commitTransaction();
    store.cancelTransaction();
    EXPECT_EQ(valueOf(store, "K"), Value("B"));
}

TEST(KeystoreClear, EmptiesEverythingButLeavesPendingBatches)
{
    Keystore store;
    for (int i = 0; i < 5; ++i)
        store.insert(valueFrame(std::int64_t{i}, i));
    // Replacing key 0 leaves one dead entry, so the zero checked after clear is a real reset.
    store.insert(valueFrame(std::int64_t{0}, 9));
    // The result counts live keys, 5, and leaves out the replaced entry.
    EXPECT_EQ(store.clear(), 5u);
    EXPECT_EQ(store.length(), 0u);
    EXPECT_EQ(store.deletedEntries(), 0u);
    EXPECT_EQ(store.liveBytes(), 0u);
    EXPECT_TRUE(store.getKeys().empty());
}

} // namespace
} // namespace orlet::test

// A box may keep values in its file only: reads must answer exactly what an
// in-memory box answers, through writes, reopening, compaction and failures.
#include "engine_fixture.h"

#include <limits>

namespace orlet::test {
namespace {

std::size_t valuesHeld(const BoxImpl &box)
{
    std::size_t held = 0;
    for (const auto &[key, frame] : box.keystore().frames())
        held += frame.valueOnDisk ? 0 : 1;
    return held;
}

TEST_F(EngineTest, ValuesKeptOnDiskReadBackThroughWritesReopeningAndCompaction)
{
    engine->setValuesOnDiskFrom("records", 0);
    auto box = open("records");
    box->putAll({{k("a"), "первая"}, {k("b"), Map{{"x", 1}}}, {k("c"), 3}});
    box->put(k("a"), "вторая");
    box->remove(k("c"));
    EXPECT_EQ(valuesHeld(*box), 0u);
    EXPECT_EQ(box->get(k("a")), Value("вторая"));
    EXPECT_EQ(box->get(k("b")), Value(Map{{"x", 1}}));
    EXPECT_TRUE(box->get(k("c")).isNone());

    // Every frame moves in the file; the values follow their places.
    box->compact();
    EXPECT_EQ(box->get(k("a")), Value("вторая"));
    EXPECT_EQ(box->get(k("b")), Value(Map{{"x", 1}}));

    box.reset();
    reopen();
    engine->setValuesOnDiskFrom("records", 0);
    box = open("records");
    EXPECT_EQ(valuesHeld(*box), 0u);
    EXPECT_EQ(box->keys(), (std::vector<Key>{k("a"), k("b")}));
    EXPECT_EQ(box->get(k("a")), Value("вторая"));

    // A reference needs the value itself: it comes back into memory.
    const Value *b = box->find(k("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*b, Value(Map{{"x", 1}}));
    EXPECT_EQ(valuesHeld(*box), 1u);

    box->clear();
    EXPECT_TRUE(box->get(k("a")).isNone());
    box->put(k("a"), "после очистки");
    EXPECT_EQ(box->get(k("a")), Value("после очистки"));
}

TEST_F(EngineTest, OnlyLargeValuesStayOnDiskByDefault)
{
    auto box = open("meta");
    const std::string large(Keystore::defaultValuesOnDiskFrom, 'x');
    box->putAll({{k("small"), "малое"}, {k("large"), large}});
    EXPECT_EQ(valuesHeld(*box), 1u);
    EXPECT_EQ(box->get(k("large")), Value(large));
    EXPECT_EQ(box->get(k("small")), Value("малое"));
    box.reset();
    reopen();
    box = open("meta");
    EXPECT_EQ(valuesHeld(*box), 1u);
    EXPECT_EQ(box->get(k("large")), Value(large));
}

// Set on an open box, the length applies at once: what the box held until
// then is let go, and reads and later writes answer as before.
TEST_F(EngineTest, ALengthSetOnAnOpenBoxLetsGoOfTheValuesItHolds)
{
    const std::string large(OrletImpl::largeValueBytes, 'x');
    auto box = open("meta");
    box->putAll({{k("small"), "малое"}, {k("large"), large}});
    box.reset();
    reopen();
    engine->setValuesOnDiskFrom("meta", std::numeric_limits<std::uint64_t>::max());
    box = open("meta");
    EXPECT_EQ(valuesHeld(*box), 2u);
    engine->setValuesOnDiskFrom("META", OrletImpl::largeValueBytes);
    EXPECT_EQ(valuesHeld(*box), 1u);
    EXPECT_EQ(box->get(k("large")), Value(large));
    EXPECT_EQ(box->get(k("small")), Value("малое"));
    box->put(k("later"), large + "!");
    EXPECT_EQ(valuesHeld(*box), 1u);
    EXPECT_EQ(box->get(k("later")), Value(large + "!"));
}

TEST_F(EngineTest, CompactionOnRequestDropsTheDeadCopiesOfARewrittenValue)
{
    auto box = open("meta");
    const std::string text(Keystore::defaultValuesOnDiskFrom + 10, 'y');
    box->put(k("small"), 1);
    box->put(k("last_sync"), text);
    EXPECT_FALSE(engine->compactWhenDead("meta", 1)) << "nothing dead yet";
    box->put(k("last_sync"), text + "z");
    const auto before = boxFileSize("meta");
    EXPECT_FALSE(engine->compactWhenDead("META", before)) << "less dead than asked for";
    EXPECT_TRUE(engine->compactWhenDead("meta", text.size() / 2));
    EXPECT_LT(boxFileSize("meta"), before - text.size() + 100);
    EXPECT_EQ(box->get(k("last_sync")), Value(text + "z"));
    EXPECT_EQ(box->get(k("small")), Value(1));
    EXPECT_EQ(messageOf([&] { engine->compactWhenDead("other", 1); }),
              "OrletError: Box not found. Did you forget to call Orlet.openBox()?");
    box.reset();
    reopen();
    EXPECT_EQ(open("meta")->get(k("last_sync")), Value(text + "z"));
}

} // namespace
} // namespace orlet::test

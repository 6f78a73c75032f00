/*
 * Drives boxes through an engine on real files and checks two things side by side: what a box
 * answers, and what its files then hold. The durable tests write, drop their box handle, call
 * reopen() and read again, so the second answer has to come from disk and not from the index in
 * memory. File sizes are compared with the keystore's dead entry count and live bytes, which shows
 * whether a write was appended or set off a compaction. Two pure rules decide that, one by number
 * of dead entries and one by dead bytes; they are tested alone first and then through real writes.
 */
#include "engine_fixture.h"
#include "io/file.h"

namespace orlet::test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST_F(EngineTest, BoxNamesAreLowerCasedAndOpenedOnce)
{
    auto upper = engine->openBox("Meta");
    auto lower = engine->openBox("meta");
    // The handles are compared as pointers, so this asks for one shared box object, not two boxes
    // with equal content.
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(upper->name(), "meta");
    EXPECT_TRUE(engine->isBoxOpen("META"));
    EXPECT_EQ(engine->box("mEta"), upper);
    EXPECT_TRUE(std::filesystem::exists(file("meta.orlet")));
    EXPECT_TRUE(std::filesystem::exists(file("meta.lock")));
    // box() only looks up boxes that are already open; it does not open one on demand as openBox()
    // does.
    EXPECT_EQ(messageOf([&] { engine->box("other"); }),
              "OrletError: Box not found. Did you forget to call Orlet.openBox()?");
}

TEST_F(EngineTest, OpeningBeforeInitFails)
{
    // The fixture's own engine is already initialized, so the test needs a second one on which
    // init was never called.
    OrletImpl fresh;
    EXPECT_EQ(messageOf([&] { fresh.openBox("meta"); }),
              "OrletError: You need to initialize Orlet or provide a path to store the box.");
    EXPECT_FALSE(fresh.isBoxOpen("meta"));
}

TEST_F(EngineTest, AHomeWithATrailingSeparatorAndMissingFoldersWorks)
{
    OrletImpl other;
    // Appending an empty component gives the path a closing separator. Neither "deeper" nor
    // "still" exists yet, so the engine has to create both levels.
    const std::filesystem::path home = folder() / "deeper" / "still" / "";
    other.initInDocuments(home);
    auto box = other.openBox("meta");
    box->put(k("x"), 1);
    EXPECT_TRUE(std::filesystem::exists(folder() / "deeper" / "still" / "meta.orlet"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "deeper" / "still" / "meta.lock"));
}

TEST_F(EngineTest, ValuesSurviveAReopenAndTheLockFileGoesWithTheEngine)
{
    auto box = open("box");
    box->put(k("text"), "привет");
    box->putAll({{k("n"), 42}, {Key{std::int64_t{7}}, 2.5}, {k("none"), Value()}});
    box->put(k("map"), Map{{"driver", "d1"}, {"partner", "p1"}});
    box->remove(k("n"));
    // One batch mixes a key that was never stored with one that was: the absent key must not keep
    // 7 from being removed.
    box->removeAll({k("absent"), Key{std::int64_t{7}}});
    EXPECT_EQ(box->get(k("text")), Value("привет"));
    EXPECT_TRUE(box->get(k("n")).isNone());
    box.reset();
    reopen();
    // reopen() starts an engine but opens no box, so a lock file found here would be one the old
    // engine left behind.
    EXPECT_FALSE(std::filesystem::exists(file("box.lock")));
    box = open("box");
    // Five keys were stored and two removed. The keys come back in sorted order, not in the order
    // they were written, and "none" is listed although its value is empty: a stored none is still
    // an entry, even if get() answers the same for a missing key.
    EXPECT_EQ(box->keys(), (std::vector<Key>{k("map"), k("none"), k("text")}));
    EXPECT_EQ(box->get(k("map")), Value(Map{{"driver", "d1"}, {"partner", "p1"}}));
    EXPECT_TRUE(box->get(k("none")).isNone());
}

TEST_F(EngineTest, EveryOperationOfAClosedBoxFails)
{
    auto box = open("box");
    box->put(k("a"), 1);
    // The test still holds the box, so the object outlives the engine; closing is the engine's act
    // and does not wait for the last handle.
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(file("box.lock")));
    const std::string closed = "OrletError: Box has already been closed.";
    EXPECT_EQ(messageOf([&] { box->get(k("a")); }), closed);
    EXPECT_EQ(messageOf([&] { box->keys(); }), closed);
    EXPECT_EQ(messageOf([&] { box->put(k("a"), 2); }), closed);
    // Even an empty batch, which would write nothing, has to fail: the closed check comes before
    // the shortcut for empty input.
    EXPECT_EQ(messageOf([&] { box->putAll({}); }), closed);
    EXPECT_EQ(messageOf([&] { box->remove(k("a")); }), closed);
    EXPECT_EQ(messageOf([&] { box->removeAll({k("a")}); }), closed);
    EXPECT_EQ(messageOf([&] { box->clear(); }), closed);
}

TEST_F(EngineTest, EmptyBatchesWriteNothingAndRewritesCountAsDeadEntries)
{
    auto box = open("box");
    box->put(k("a"), 1);
    // The file holds one frame at this point, so this is the size of one frame for key "a" and
    // value 1.
    const auto size = boxFileSize("box");
    box->putAll({});
    box->removeAll({k("x"), k("y")});
    box->remove(k("x"));
    EXPECT_EQ(boxFileSize("box"), size);
    // Removing absent keys writes no deletion frames and makes nothing dead.
    EXPECT_EQ(box->keystore().deletedEntries(), 0u);
    // An equal value is not skipped. The same key and value encode to the same length, so the file
    // doubles exactly and the first frame becomes dead.
    box->put(k("a"), 1);
    EXPECT_EQ(boxFileSize("box"), 2 * size);
    EXPECT_EQ(box->keystore().deletedEntries(), 1u);
}

TEST_F(EngineTest, ClearEmptiesTheBoxAndItsFile)
{
    auto box = open("box");
    for (int i = 0; i < 5; ++i)
        box->put(Key{std::int64_t{i}}, i);
    // A sixth frame, which replaces the one for key 0: clear() must return the 5 live entries, not
    // the 6 frames written.
    box->put(Key{std::int64_t{0}}, 0);
    EXPECT_EQ(box->clear(), 5u);
    EXPECT_TRUE(box->keys().empty());
    EXPECT_EQ(box->keystore().deletedEntries(), 0u);
    EXPECT_EQ(boxFileSize("box"), 0u);
    box->put(k("b"), 1);
    box.reset();
    reopen();
    EXPECT_EQ(open("box")->keys(), std::vector<Key>{k("b")});
}

TEST_F(EngineTest, ClearLeavesNoByteOfTheFormerContentInAnyFileOfTheBox)
{
    auto box = open("box");
    box->put(k("profile"), std::string("Чистый дом, ИНН 7701234567"));
    // Rewriting the key leaves the first text in the file as a dead frame, so the number sits in
    // both live and dead bytes before the clear.
    box->put(k("profile"), std::string("Чистый дом, ИНН 7701234567 (2)"));
    // What a compaction that failed half-way leaves beside the box file.
    writeBytes(file("box.orletc"), encode(Frame::makeValue(k("profile"), std::string("Чистый дом, ИНН 7701234567"))));
    box->clear();
    for (const char *name : {"box.orlet", "box.orletc", "box.lock"}) {
        const auto path = file(name);
        // Not every file has to exist after a clear; a missing one holds no bytes to search.
        if (!std::filesystem::exists(path))
            continue;
        const std::vector<std::uint8_t> bytes = readBytes(path);
        const std::string text(bytes.begin(), bytes.end());
        // The search looks at raw bytes and not through the box, since the box would hide dead
        // frames and leftovers.
        EXPECT_EQ(text.find("7701234567"), std::string::npos) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(file("box.orletc")));
    EXPECT_TRUE(box->keys().empty());
}

TEST_F(EngineTest, KeysAreASnapshotTheCallerMayWalkWhileDeleting)
{
    auto box = open("box");
    for (int i = 0; i < 10; ++i)
        box->put(k(("k" + std::to_string(i)).c_str()), i);
    // The loop walks this vector and not the index, so the removals cannot invalidate its
    // iterators.
    const std::vector<Key> keys = box->keys();
    for (const Key &key : keys)
        box->remove(key);
    EXPECT_TRUE(box->keys().empty());
}

TEST(CompactionRule, CountThresholds)
{
    struct Case {
        std::size_t entries, deleted;
        bool compact;
    };
    // The cases bracket two bounds that must both be passed: more than 60 dead entries, and dead
    // entries above 15 percent of the live ones. 61 of 406 is 15.02 percent and compacts, 61 of
    // 407 is 14.99 and does not; 150 of 1000 is exactly 15 and does not either. With no live
    // entries, only the first bound counts.
    for (const Case c : {Case{406, 61, true}, Case{407, 61, false}, Case{999, 150, true}, Case{1000, 150, false},
                         Case{0, 60, false}, Case{1, 60, false}, Case{0, 61, true}}) {
        EXPECT_EQ(BoxImpl::defaultCompactionStrategy(c.entries, c.deleted), c.compact)
            << c.entries << " entries, " << c.deleted << " deleted";
    }
    const std::uint64_t mib = 1024 * 1024;
    // The arguments are dead bytes, then live bytes. The dead bytes must be strictly above 64 MiB
    // and strictly above the live bytes; being equal to either is not enough.
    EXPECT_FALSE(BoxImpl::deadBytesStrategy(64 * mib, 0));
    EXPECT_TRUE(BoxImpl::deadBytesStrategy(64 * mib + 1, 0));
    EXPECT_FALSE(BoxImpl::deadBytesStrategy(100 * mib, 100 * mib));
    EXPECT_TRUE(BoxImpl::deadBytesStrategy(100 * mib + 1, 100 * mib));
}

// One parameter set: how many keys are stored, how many entries the second batch writes, and
// whether that batch must end in a compaction.
struct ThresholdCase {
    std::size_t live;
    std::size_t rewritten;
    bool compacts;

    // Test names and listings show the numbers, never the raw bytes.
    friend void PrintTo(const ThresholdCase &c, std::ostream *os)
    {
        *os << c.live << " live, " << c.rewritten << " rewritten";
    }
};

class CompactionThreshold : public EngineTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(CompactionThreshold, AWriteCompactsWhenTheDeadEntriesPassTheRule)
{
    const ThresholdCase &c = GetParam();
    auto box = open("box");
    std::vector<std::pair<Key, Value>> all;
    for (std::size_t i = 0; i < c.live; ++i)
        all.emplace_back(Key{static_cast<std::int64_t>(i)}, "v");
    box->putAll(all);
    // Usually this shortens the list to the first keys, which are then rewritten. For 5 live and
    // 60 rewritten it grows the list by 55 default pairs instead. The expected 60 dead entries and
    // 5 keys hold because a default Key equals one of the keys 0 to 4, so those pairs replace each
    // other: 5 + 55 = 60, which does not pass the bound of 60.
    all.resize(c.rewritten);
    box->putAll(all);
    if (c.compacts) {
        EXPECT_EQ(box->keystore().deletedEntries(), 0u);
        // A compacted file holds the live frames and nothing else, so its size equals the live
        // bytes exactly.
        EXPECT_EQ(boxFileSize("box"), box->keystore().liveBytes());
    } else {
        EXPECT_EQ(box->keystore().deletedEntries(), c.rewritten);
        EXPECT_GT(boxFileSize("box"), box->keystore().liveBytes());
    }
    EXPECT_FALSE(box->compactionFailure());
    box.reset();
    reopen();
    EXPECT_EQ(open("box")->keys().size(), c.live);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactionThreshold,
                         ::testing::Values(ThresholdCase{406, 61, true}, ThresholdCase{407, 61, false},
                                           ThresholdCase{999, 150, true}, ThresholdCase{1000, 150, false},
                                           ThresholdCase{5, 60, false}),
                         [](const auto &info) {
                             // Test names must be unique and made of letters and digits, hence for
                             // example "406Live61Rewritten".
                             return std::to_string(info.param.live) + "Live" + std::to_string(info.param.rewritten) +
                                    "Rewritten";
                         });

TEST_F(EngineTest, ABoxEmptiedKeyByKeyIsCompactedOnceItsDeadEntriesPassSixty)
{
    auto box = open("box");
    std::vector<std::pair<Key, Value>> all;
    for (int i = 0; i < 61; ++i)
        all.emplace_back(Key{std::int64_t{i}}, i);
    box->putAll(all);
    // Sixty removals give 60 dead entries, which is not yet more than 60, so the file keeps all
    // its frames.
    for (int i = 0; i < 60; ++i)
        box->remove(Key{std::int64_t{i}});
    EXPECT_GT(boxFileSize("box"), 0u);
    // The 61st dead entry passes the rule with no live entry left, so the compaction has nothing
    // to copy and leaves an empty file.
    box->remove(Key{std::int64_t{60}});
    EXPECT_EQ(boxFileSize("box"), 0u);
}

TEST_F(EngineTest, RewritingALargeValueKeepsTheFileBounded)
{
    // A few large values rewritten over and over never pile up 60 dead
    // entries; the size rule compacts once the dead bytes pass the threshold
    // (64 MiB, lowered here to keep the test small) and the live bytes.
    auto box = open("box");
    const std::uint64_t threshold = 1024 * 1024;
    box->setDeadBytesThreshold(threshold);
    // Five dead copies are 1,024,000 bytes, still under the 1,048,576 of the threshold; the sixth
    // passes it. That gives a compaction about every sixth rewrite, so 40 writes are enough for
    // the five asked for below.
    const std::string big(200 * 1024, 's');
    box->put(k("profile"), "small");
    std::uintmax_t largest = 0;
    int compactions = 0;
    std::uintmax_t previous = 0;
    // The disk the box takes, compaction file included, seen at every file
    // call: the compaction file is whole just before it replaces the box file.
    std::uintmax_t peakOnDisk = 0;
    // The hook answers None to every call, so it only measures and never disturbs. A file that
    // does not exist sets the error code and counts as 0 bytes.
    const io::ScopedFaultHook sampler([&](io::Op, const std::filesystem::path &) {
        std::uintmax_t total = 0;
        for (const char *name : {"box.orlet", "box.orletc"}) {
            std::error_code ignored;
            const std::uintmax_t size = std::filesystem::file_size(file(name), ignored);
            total += ignored ? 0 : size;
        }
        peakOnDisk = std::max(peakOnDisk, total);
        return io::Fault::None;
    });
    for (int i = 0; i < 40; ++i) {
        box->put(k("snapshot"), big + std::to_string(i));
        const std::uintmax_t size = boxFileSize("box");
        largest = std::max(largest, size);
        // Appending can only make the file longer, so a size below the previous one means a
        // compaction took place.
        compactions += size < previous ? 1 : 0;
        previous = size;
    }
    EXPECT_GE(compactions, 5);
    EXPECT_LE(largest, 2 * box->keystore().liveBytes() + threshold);
    EXPECT_LE(peakOnDisk, 2 * box->keystore().liveBytes() + threshold);
    EXPECT_FALSE(box->compactionFailure());
    box.reset();
    reopen();
    box = open("box");
    EXPECT_EQ(box->get(k("snapshot")), Value(big + "39"));
    EXPECT_EQ(box->get(k("profile")), Value("small"));
}

TEST_F(EngineTest, TheSizeRuleLeavesSmallBoxesToTheCountRule)
{
    // Below the threshold, dead bytes far above the live ones do nothing.
    auto box = open("box");
    const std::string value(10000, 'x');
    for (int i = 0; i < 60; ++i)
        box->put(k("one"), value);
    // 59 dead entries stay below the count rule, and their roughly 590,000 bytes stay far below
    // the default threshold of 64 MiB, although they are 59 times the live bytes.
    EXPECT_EQ(box->keystore().deletedEntries(), 59u);
    EXPECT_EQ(boxFileSize("box"), 60 * box->keystore().liveBytes());
}

} // namespace
} // namespace orlet::test

namespace orlet::test {
namespace {

TEST_F(EngineTest, AReferenceListIsWrittenAgainstTheEnginesOpenBoxes)
{
    auto box = open("box");
    const OrletList list("other", {k("gone")});
    try {
        // The list names a box that is not open, so the put must fail before it touches the index
        // or the file; the two checks after the catch show that neither changed.
        box->put(k("refs"), list);
        ADD_FAILURE() << "the list's box is not open";
    } catch (const OrletError &e) {
        EXPECT_EQ(e.message(), "To use this list, you have to open the box \"other\" first.");
    }
    EXPECT_TRUE(box->keys().empty());
    EXPECT_EQ(boxFileSize("box"), 0u);

    open("other");
    box->put(k("refs"), list);
    // Keys the other box does not hold are dropped when the list is written.
    box.reset();
    reopen();
    // Only "box" is open in the new engine: the list needs its target box for writing, but can be
    // read back without it.
    EXPECT_EQ(open("box")->get(k("refs")), Value(OrletList("other", {})));
}

} // namespace
} // namespace orlet::test

/*
 * Compares RecordsRewrite with a plain write of the same records. Two boxes start with equal
 * content: one goes through prepare, one write for each list, and then finish or abandon, while
 * the other receives a single writeRecords call, or none when the synchronisation fails. Both must
 * end equal. A second test makes one of the writes fail and expects finish to report it and the
 * old content to return.
 */
#include "data/local/records_rewrite.h"

#include "support/failing_box.h"
#include "support/temp_dir.h"

#include <orlet/orlet.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

using Records = std::map<std::string, std::string>;

// Keys and texts run in parallel: the text at an index belongs to the key at the same index.
RecordBatch batchOf(const Records &records)
{
    RecordBatch batch;
    for (const auto &[key, text] : records) { // std::map: ASCII keys in the engine's order
        batch.keys.push_back(key);
        batch.texts.push_back(text);
    }
    return batch;
}

// Reads a whole box into a map that can be compared. A number key is written with a leading #, so
// 5 becomes "#5" and cannot be confused with the text key "5".
Records contentOf(const orlet::Box &box)
{
    Records out;
    for (const orlet::Key &key : box.keys()) {
        const std::string name = std::holds_alternative<std::string>(key) ? std::get<std::string>(key)
                                                                           : "#" + std::to_string(std::get<std::int64_t>(key));
        out[name] = box.get(key).as<std::string>();
    }
    return out;
}

// The reverse of contentOf: "#5" is stored under the number 5. Keys must not be empty, because the
// first character is inspected.
void fill(orlet::Box &box, const Records &records)
{
    std::vector<std::pair<orlet::Key, orlet::Value>> entries;
    for (const auto &[key, text] : records) {
        if (key.front() == '#')
            entries.emplace_back(orlet::Key(std::int64_t(std::stoll(key.substr(1)))), orlet::Value(text));
        else
            entries.emplace_back(orlet::Key(key), orlet::Value(text));
    }
    if (!entries.empty())
        box.putAll(std::move(entries));
}

// Enough rows, k0 to k9, that a synchronisation announcing one row is small beside the box.
Records tenEntries()
{
    Records out;
    for (int i = 0; i < 10; ++i)
        out["k" + std::to_string(i)] = "old";
    return out;
}

// The engine is declared before the boxes, so the boxes are released first. The base SetUp runs
// first too, because the engine needs its folder.
class RecordsRewriteTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        engine.init(path().toStdU16String());
        records = engine.openBox("records");
        reference = engine.openBox("reference");
    }

    orlet::OrletImpl engine;
    std::shared_ptr<orlet::Box> records;
    std::shared_ptr<orlet::Box> reference;
};

} // namespace

// Whatever way the lists come, the box ends as one write of the kept
// records would leave it, or as it was when the synchronisation fails.
TEST_F(RecordsRewriteTest, TheBoxEndsAsOneWriteOfTheKeptRecordsLeavesIt)
{
    struct Case {
        const char *name;
        Records before;
        std::size_t expected; // rows the synchronisation announces
        std::vector<Records> lists;
        // When set, these replace what the lists wrote. With a, b and c at 1, a list of a=2 and
        // d=2 and kept records a=3 and b=3, the box ends with a=3, b=3 and c=1, and d must be
        // gone. An empty map differs from no value: it says that no record is kept.
        std::optional<Records> kept; // the records of a merge computed again
        bool fails = false;
    };
    // In the first case the lists arrive out of key order, c before a and b. The box must still
    // end with those three at 2 and x, which no list names, at 1.
    const Case cases[] = {
        {"rewrite: what the lists do not name stays", {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"x", "1"}}, 3,
         {{{"c", "2"}}, {{"a", "2"}, {"b", "2"}}}, std::nullopt},
        {"rewrite: number keys stay", {{"#5", "n"}, {"a", "1"}}, 1, {{{"a", "2"}}}, std::nullopt},
        {"rewrite: a merge computed again ends with its own records", {{"a", "1"}, {"b", "1"}, {"c", "1"}}, 3,
         {{{"a", "2"}, {"d", "2"}}}, Records{{"a", "3"}, {"b", "3"}}},
        {"rewrite: an empty box", {}, 2, {{{"b", "2"}}, {{"a", "2"}}}, std::nullopt},
        {"held: a small synchronisation of a large box", tenEntries(), 1, {{{"k3", "new"}}, {{"n", "new"}}},
         std::nullopt},
        {"held: a merge computed again", tenEntries(), 1, {{{"k3", "new"}}}, Records{{"k4", "again"}}},
        {"nothing handed over", {{"a", "1"}}, 1, {}, Records{{"b", "2"}}},
        {"nothing handed over, nothing kept", {{"a", "1"}}, 1, {}, Records{}},
        {"rewrite: a failed synchronisation leaves the box as it was", {{"a", "1"}, {"b", "1"}}, 2,
         {{{"a", "2"}}, {{"c", "2"}}}, std::nullopt, true},
        {"held: a failed synchronisation leaves the box as it was", tenEntries(), 1, {{{"k1", "2"}}}, std::nullopt, true},
    };
    for (const Case &c : cases) {
        records->clear();
        reference->clear();
        fill(*records, c.before);
        fill(*reference, c.before);

        // The order is fixed: prepare sees the box before any write, and either finish or abandon
        // closes the run.
        RecordsRewrite rewrite(c.expected);
        rewrite.prepare(*records);
        for (const Records &list : c.lists)
            rewrite.write(*records, batchOf(list));
        // After a failure the reference gets no write, so it still holds the starting records that
        // the box must return to.
        if (c.fails) {
            rewrite.abandon(*records);
        } else {
            std::optional<RecordBatch> kept;
            if (c.kept)
                kept = batchOf(*c.kept);
            rewrite.finish(*records, std::move(kept));
            // Joins the lists into the one write they stand for. Inserting keeps the first value
            // of a repeated key, which does not matter here, as no case names a key in two lists.
            Records all;
            for (const Records &list : c.lists)
                all.insert(list.begin(), list.end());
            writeRecords(*reference, batchOf(c.kept ? *c.kept : all));
        }
        EXPECT_EQ(contentOf(*records), contentOf(*reference)) << c.name;
    }
}

// Fails the first list's write, then the second's. The write call itself does not throw; the error
// comes out of finish, and the starting records must be back by then, even if the other list was
// written without trouble.
TEST_F(RecordsRewriteTest, AFailedWriteIsReportedAndTheBoxPutBack)
{
    const Records before{{"a", "1"}, {"b", "1"}, {"x", "1"}};
    for (const int failingList : {0, 1}) {
        records->clear();
        fill(*records, before);
        // Shared with the box, so the test can switch failures on and off after the box is built.
        // It is off again before finish, which leaves the box able to restore its content.
        auto failing = std::make_shared<bool>(false);
        FailingBox box(records, failing);
        RecordsRewrite rewrite(3);
        rewrite.prepare(box);
        for (int list = 0; list < 2; ++list) {
            *failing = list == failingList;
            rewrite.write(box, batchOf({{list == 0 ? "a" : "b", "2"}}));
        }
        *failing = false;
        EXPECT_THROW(rewrite.finish(box, std::nullopt), orlet::OrletError) << failingList;
        EXPECT_EQ(contentOf(*records), before) << failingList;
    }
}

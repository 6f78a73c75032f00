/*
 * Checks the texts made from a snapshot, piece by piece and possibly on several threads, against
 * slower single-threaded references. The snapshot text must equal the plain JSON writer's output
 * byte for byte, and the index records must match in content, order and choice among duplicate
 * keys. Further tests write some lists ahead and join the record batches afterwards, and check the
 * key comparison that the record order rests on. The sample data is built so that a wrong split,
 * order or escape shows up as a difference.
 */
#include "data/local/pull_texts.h"

#include "core/job_threads.h"
#include "data/models/local_record.h"
#include "core/json_worker.h"

#include "support/json_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace dorlemix;
using dorlemix::test::obj;

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// Items in reverse, as other threads might take them.
const ParallelPieces reversed = [](std::size_t n, const std::function<void(std::size_t)> &body) {
    // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0 and n =
    // 0 calls nothing.
    for (std::size_t i = n; i-- > 0;)
        body(i);
};
// The workers take the items in no fixed order, so a result that depended on the order of the
// calls could differ from the reference.
const ParallelPieces pool = [](std::size_t n, const std::function<void(std::size_t)> &body) {
    JobThreads::workers().parallelFor(n, body);
};

// A fixed instant given both to the code under test and to the reference, so that records stamped
// with it can be compared as texts. The literal has to parse, since the result is dereferenced
// unchecked.
RowInstant stamp()
{
    RowTimeParser parser;
    return *parser.parse(u"2026-01-02T12:00:00.250");
}

// Keys and texts are parallel arrays: texts[i] belongs to keys[i]. The batch is taken by value
// because its strings are moved out.
Records recordsOf(RecordBatch batch)
{
    Records out;
    for (std::size_t i = 0; i < batch.size(); ++i)
        out.emplace_back(std::move(batch.keys[i]), std::move(batch.texts[i]));
    return out;
}

// The records of the indexed lists as the single-threaded reference makes
// them, put in key order (texts by UTF-16 units), a key once, its later row.
Records expectedRecords(const QJsonObject &snapshot, const IndexedLists &indexed)
{
    QJsonObject modules;
    const QJsonObject all = snapshot.value("modules").toObject();
    for (auto m = all.begin(); m != all.end(); ++m) {
        if (!m.value().isObject())
            continue;
        QJsonObject module;
        const QJsonObject collections = m.value().toObject();
        for (auto c = collections.begin(); c != collections.end(); ++c) {
            // Lists outside the selection are removed before the reference sees them. A module
            // left without lists goes in empty and adds no entries.
            if (isIndexedList(indexed, m.key(), c.key()))
                module.insert(c.key(), c.value());
        }
        modules.insert(m.key(), module);
    }
    auto entries = recordIndexEntries(QJsonObject{{"modules", modules}}, stamp());
    // The sort must be stable: entries with equal keys keep the order of their rows, so the last
    // of them is the later row. QString's own order is by UTF-16 units.
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Records out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Passes over an entry while the next has the same key. Of the two "z" rows in the sample,
        // the one with "later" is left.
        if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first)
            continue;
        out.emplace_back(entries[i].first.toStdString(), entries[i].second.toStdString());
    }
    return out;
}

QJsonArray rowsOf(int count, const QString &prefix)
{
    QJsonArray rows;
    // Each third id is a text and the others are numbers, so with the prefix "p" row 3 gets "p3"
    // and row 4 gets 4. The names need quotes escaped and hold non-ASCII letters, and each fifth
    // updated_at is no time at all.
    for (int i = 0; i < count; ++i)
        rows.append(QJsonObject{{"id", i % 3 ? QJsonValue(i) : QJsonValue(prefix + QString::number(i))},
                                {"name", QStringLiteral("Ковёр \"%1\"").arg(i)},
                                {"price", 1990.5 + i},
                                {"updated_at", i % 5 ? QStringLiteral("2026-01-01T10:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))
                                                     : QStringLiteral("не время")}});
    return rows;
}

// A snapshot with what the texts must take care of: lists longer than a
// run, keys that sort differently in UTF-8 and UTF-16, a key given twice,
// a key too long for the engine, elements that are no rows, values that
// are no lists, and a module that is no map.
QJsonObject sampleSnapshot()
{
    // The emoji begins with the unit D83D in UTF-16 and so sorts before U+E000, but its UTF-8
    // bytes begin with F0 and sort after EE. The id of 250 letters makes a key of 9 + 250 = 259
    // bytes.
    QJsonArray odd{obj(R"({"id":"😀","v":1})"), obj(R"({"id":"\ue000","v":2})"), obj(R"({"id":"я","v":3})"),
                   obj(R"({"id":"z","v":4})"), obj(R"({"id":"z","v":"later"})"), obj(R"({"v":"no id"})"), 7, "x",
                   QJsonObject{{"id", QString(250, u'a')}}, obj(R"({"id":"key\"with\\escapes\n"})")};
    // top_list lies outside "modules": it belongs in the snapshot text but yields no records.
    return QJsonObject{
        {"ok", true},
        {"server_time", "2026-01-02T12:00:00"},
        {"top_list", rowsOf(3000, "t")},
        {"modules",
         QJsonObject{{"core", QJsonObject{{"products", rowsOf(5000, "p")}, {"odd", odd}, {"empty", QJsonArray()},
                                          {"settings", obj(R"({"on":true,"list":[1,2]})")}}},
                     {"crm_carpet", QJsonObject{{"orders", rowsOf(10, "o")}, {"staff", rowsOf(2100, "s")}}},
                     {"reports", 5}}},
    };
}

} // namespace

TEST(PullTexts, TheSnapshotTextIsTheJsonWritersAndTheRecordsAreTheReferences)
{
    const QJsonObject snapshot = sampleSnapshot();
    const QByteArray writersText = encodeJsonMapToUtf8(snapshot);
    const IndexedAt at(stamp());
    // Two of these names yield no records: "settings" is a map and not a list, and "missing" is
    // not in the snapshot. Naming them must do no harm.
    const IndexedLists some = QSet<QString>{indexedListName("core", "odd"), indexedListName("crm_carpet", "staff"),
                                            indexedListName("core", "settings"), indexedListName("missing", "list")};
    struct Case {
        const char *name;
        IndexedLists indexed;
        bool withText;
        const ParallelPieces *parallel;
    };
    // No selection means every list is indexed. The last case asks for records without the
    // snapshot text, which must then be absent and not empty.
    const Case cases[] = {
        {"every list, one after another in reverse", std::nullopt, true, &reversed},
        {"every list, on the workers", std::nullopt, true, &pool},
        {"some lists", some, true, &reversed},
        {"records alone", some, false, &pool},
    };
    for (const Case &c : cases) {
        PullTexts texts = makePullTexts(snapshot, c.withText, c.indexed, at, *c.parallel);
        if (c.withText) {
            ASSERT_TRUE(texts.snapshot) << c.name;
            EXPECT_EQ(QByteArray::fromStdString(*texts.snapshot), writersText) << c.name;
        } else {
            EXPECT_FALSE(texts.snapshot) << c.name;
        }
        // The records are checked in each case, since neither the way the work is spread nor the
        // absence of the text may change them.
        EXPECT_EQ(recordsOf(std::move(texts.records)), expectedRecords(snapshot, c.indexed)) << c.name;
    }
}

TEST(PullTexts, ListsWrittenBeforeAreTakenAsTheyAre)
{
    // As a pull does it: some lists are written as soon as they are merged,
    // the rest with the snapshot; together they are the same texts.
    const QJsonObject snapshot = sampleSnapshot();
    const IndexedAt at(stamp());
    const QJsonObject modules = snapshot.value("modules").toObject();
    WrittenLists written;
    std::vector<RecordBatch> batches;
    for (const auto &[module, collection] : {std::pair("core", "products"), std::pair("core", "odd"),
                                             std::pair("crm_carpet", "orders")}) {
        const QJsonArray list = modules.value(module).toObject().value(collection).toArray();
        // The prefix is the start of each record key, such as "core:odd:", to which the row's id
        // is added.
        ListTexts made = makeListTexts(list, QString(module) + ':' + collection + ':', true, true, at, pool);
        // Filed under the same name that selects a list for indexing; makePullTexts finds the
        // finished runs by it and puts them into the snapshot text.
        written.insert(indexedListName(module, collection), made.runs);
        batches.push_back(std::move(made.records));
    }
    // Of the lists not written yet, "empty" has no rows and "settings" is no list, so the records
    // left to make are those of crm_carpet's staff.
    PullTexts rest = makePullTexts(snapshot, true, std::nullopt, at, pool, written);
    ASSERT_TRUE(rest.snapshot);
    EXPECT_EQ(QByteArray::fromStdString(*rest.snapshot), encodeJsonMapToUtf8(snapshot));
    // The lists written before are not indexed again.
    for (const std::string &key : rest.records.keys)
        EXPECT_TRUE(key.rfind("crm_carpet:staff:", 0) == 0) << key;
    std::reverse(batches.begin(), batches.end()); // any order: the lists hold different keys
    batches.push_back(std::move(rest.records));
    // The joined batches must equal the records of a single pass over every list, including the
    // order of keys across lists.
    EXPECT_EQ(recordsOf(mergeRecordBatches(std::move(batches))), expectedRecords(snapshot, std::nullopt));
}

TEST(PullTexts, OfAKeyInSeveralBatchesTheLaterBatchStays)
{
    // Each batch has its keys in ascending order. "b" is in the first and second batch and "d" in
    // the first and third, so the later one must win even when a batch between them lacks the key.
    RecordBatch first{{"a", "b", "d"}, {"a1", "b1", "d1"}};
    RecordBatch second{{"b", "c"}, {"b2", "c2"}};
    RecordBatch third{{"d"}, {"d3"}};
    std::vector<RecordBatch> batches;
    batches.push_back(std::move(first));
    batches.push_back(std::move(second));
    batches.push_back(std::move(third));
    EXPECT_EQ(recordsOf(mergeRecordBatches(std::move(batches))),
              (Records{{"a", "a1"}, {"b", "b2"}, {"c", "c2"}, {"d", "d3"}}));
}

TEST(PullTexts, StoredKeysCompareAsTheirTextsInUtf16Units)
{
    // UTF-8 and UTF-16 order differ just where a character beyond U+FFFF meets one from U+E000 to
    // U+FFFF; the last four texts cover that. The others test prefixes, the empty text and the
    // edges of the UTF-8 lengths.
    const QString texts[] = {QString(),
                             QStringLiteral("a"),
                             QStringLiteral("ab"),
                             QStringLiteral("b"),
                             QStringLiteral("core:products:1"),
                             QStringLiteral("core:products:10"),
                             QStringLiteral("core:products:2"),
                             QStringLiteral("core:products-x"),
                             QString::fromUtf8("é"),
                             QString::fromUtf8("я"),
                             QString::fromUtf8("\u07ff"),
                             QString::fromUtf8("\u0800"),
                             QString::fromUtf8("\ud7ff"),
                             QString::fromUtf8("😀"),
                             QString::fromUtf8("𝄞x"),
                             QString::fromUtf8("\ue000"),
                             QString::fromUtf8("\uffff")};
    // Each text is compared with each, itself included, so equality and both directions of a pair
    // are covered.
    for (const QString &a : texts) {
        for (const QString &b : texts) {
            const int expected = a < b ? -1 : (b < a ? 1 : 0);
            const int got = compareStoredKeys(a.toStdString(), b.toStdString());
            // Reduces the result to its sign, because a comparison may return any positive or
            // negative number: -5 becomes 0 - 1 = -1.
            EXPECT_EQ((got > 0) - (got < 0), expected) << a.toStdString() << " / " << b.toStdString();
        }
    }
}

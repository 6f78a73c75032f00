// The snapshot decoder that parses long lists side by side must answer what
// the plain decoder answers, the failures included.
#include "core/errors.h"
#include "core/job_threads.h"
#include "core/json_split_decode.h"
#include "core/json_worker.h"
#include "support/allocated_bytes.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace dorlemix {
namespace {

// Rows enough for a list of a few MiB, so it is cut into runs.
QByteArray rows(int count, const char *extra = "")
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"Товар \\\"" + QByteArray::number(i)
               + "\\\" \\\\ с кавычками [и скобками] {}\",\"items\":[{\"q\":1.5}]" + extra + "}";
    }
    return out + "]";
}

// Folds a result or a failure into one string, so that two decoders can be compared with a single
// check that covers the error's type and message too. An exception of another type is not caught
// here and fails the test.
std::string outcome(const std::function<QJsonObject()> &decode)
{
    try {
        return QJsonDocument(decode()).toJson(QJsonDocument::Compact).toStdString();
    } catch (const FormatError &e) {
        return "FormatError: " + std::string(e.what());
    } catch (const TypeError &e) {
        return "TypeError: " + std::string(e.what());
    }
}

TEST(JsonSplitDecode, AnswersAsThePlainDecoder)
{
    // A row takes about 110 bytes, so 40000 of them come to roughly 4 MiB.
    const QByteArray big = rows(40000);
    const struct {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"snapshot", "{\"ok\":true, \"modules\" : {\"core\":{\"products\":" + big + ",\"bonus\":{\"on\":true},\"clients\":"
                         + rows(3) + "},\"sales\":{\"orders\": " + big + " }},\"server_time\":\"2026-01-01\"}\n"},
        {"no long list", "{\"modules\":{\"core\":{\"products\":" + rows(3) + "}}}"},
        {"a broken row", "{\"modules\":{\"core\":{\"products\":" + big.left(big.size() / 2) + "x" + big.mid(big.size() / 2)
                             + "}}}"},
        {"a missing comma", "{\"modules\":{\"core\":{\"products\":" + big.left(big.size() - 1) + "{\"id\":1} {\"id\":2}]}}}"},
        {"a collection written twice", "{\"modules\":{\"core\":{\"products\":" + big + ",\"products\":[]}}}"},
        {"modules written twice", "{\"modules\":{\"core\":{\"products\":" + big + "}},\"modules\":{}}"},
        {"an escaped key", "{\"modules\":{\"c\\u006fre\":{\"products\":" + big + "}}}"},
        {"text after the end", "{\"modules\":{\"core\":{\"products\":" + big + "}}} x"},
        {"not an object", "[" + big + "]"},
        {"modules not a map", "{\"modules\":" + big + "}"},
    };
    JobThreads &pool = JobThreads::workers();
    // The decoder is handed its way of running work and needs no pool of its own. parallelFor
    // returns once the bodies have run, so what they refer to stays alive long enough.
    const ParallelRuns parallel = [&pool](std::size_t n, const std::function<void(std::size_t)> &body) {
        pool.parallelFor(n, body);
    };
    for (const auto &c : cases) {
        const std::string plain = outcome([&] { return decodeJsonMapFromUtf8(c.text); });
        const std::string split = outcome([&] { return decodeJsonMapFromUtf8Split(c.text, parallel); });
        EXPECT_EQ(split, plain) << c.name;
    }
    // Equal answers alone would not show that the long list came through whole, so its rows are
    // counted as well.
    const QJsonObject decoded = decodeJsonMapFromUtf8Split(cases[0].text, parallel);
    EXPECT_EQ(decoded.value("modules").toObject().value("sales").toObject().value("orders").toArray().size(), 40000);
}

// A client as the platform sends it: some ten fields, most of them texts.
QByteArray clientRows(int count)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        const QByteArray n = QByteArray::number(i);
        out += "{\"bonus_balance\":" + n + ",\"card_number\":\"1" + n + "\",\"email\":\"client" + n
               + "@example.test\",\"id\":" + n + ",\"name\":\"Иванова Мария\",\"note\":\"Позвонить заранее\","
               + "\"phone\":\"7910" + n + "\",\"updated_at\":\"2025-12-18 20:00:00\",\"active\":true}";
    }
    return out + "]";
}

// The rows it keeps are held for as long as the client runs: each is as
// compact as a copy of it can be, not as the parser left it.
TEST(JsonSplitDecode, KeepsItsRowsSmallerThanThePlainParse)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitiser's allocator is not the one asked";
#endif
    // With no figure to read, both differences would be 0 and the strict comparison at the end
    // would fail.
    if (test::allocatedBytes() == 0)
        GTEST_SKIP() << "this build cannot tell the bytes it holds";
    const QByteArray text = "{\"modules\":{\"core\":{\"clients\":" + clientRows(40000) + "}}}";
    JobThreads &pool = JobThreads::workers();
    const ParallelRuns parallel = [&pool](std::size_t n, const std::function<void(std::size_t)> &body) {
        pool.parallelFor(n, body);
    };
    // The second reading is taken while the map is still alive, because locals are destroyed after
    // the return value is computed. The map is gone before the next call starts, so the two
    // measurements do not add up.
    const auto held = [](const std::function<QJsonObject()> &decode) {
        const qint64 before = test::allocatedBytes();
        const QJsonObject map = decode();
        return test::allocatedBytes() - before;
    };
    const qint64 plain = held([&] { return decodeJsonMapFromUtf8(text); });
    const qint64 split = held([&] { return decodeJsonMapFromUtf8Split(text, parallel); });
    // Multiplying comes first because 9 / 10 in whole numbers is 0. For 1000 plain bytes the split
    // result must stay under 900.
    EXPECT_LT(split, plain * 9 / 10) << "plain " << plain << " bytes, split " << split;
}

} // namespace
} // namespace dorlemix

/*
 * Checks the JSON encoders and decoders and the length, 49,152 UTF-16 units, from which the
 * asynchronous forms hand the job to a worker thread. The synchronous functions serve as the
 * reference for the asynchronous and piecewise ones. Which path ran is read from workerJobsRun(),
 * taken before and after a call, so the jobs of earlier tests do not disturb the count.
 */
#include "core/errors.h"
#include "core/json_worker.h"

#include "support/sync_wait.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <limits>

using namespace dorlemix;
using dorlemix::test::syncWait;

namespace {

// {"k":"xxx..."} with exactly `length` characters of compact JSON.
QJsonObject mapOfEncodedLength(qsizetype length)
{
    // The braces, key, colon and quotes take 8 characters, so 49,152 leaves 49,144 letters. The
    // length must be at least 8, and x needs no escape that would make the text longer.
    return QJsonObject{{"k", QString(length - 8, u'x')}};
}

// The same text as mapOfEncodedLength encodes to, written directly so that the decoder tests do
// not lean on the encoder.
QString objectTextOfLength(qsizetype length)
{
    return QStringLiteral("{\"k\":\"") + QString(length - 8, u'x') + QStringLiteral("\"}");
}

} // namespace

TEST(JsonWorker, EncodesShortTextOnTheLoopAndLongTextOnAWorker)
{
    struct Case { qsizetype length; bool onWorker; };
    // The first two lengths sit on either side of the threshold: 49,151 is the last to run
    // directly and 49,152 the first to go to a worker.
    for (const Case c : {Case{49'151, false}, Case{49'152, true}, Case{10, false}}) {
        const QJsonObject map = mapOfEncodedLength(c.length);
        const int jobsBefore = json_worker::workerJobsRun();
        auto task = encodeJsonMapAsync(map);
        // The direct path finishes before the call returns. Whether a worker
        // has finished yet is up to the scheduler: wait, then count.
        if (!c.onWorker) {
            EXPECT_TRUE(task.isReady()) << c.length;
        }
        const QString text = syncWait(std::move(task));
        EXPECT_EQ(json_worker::workerJobsRun() - jobsBefore, c.onWorker ? 1 : 0) << c.length;
        EXPECT_EQ(text.size(), c.length);
        EXPECT_EQ(text, encodeJsonMapToString(map));
    }
}

TEST(JsonWorker, DecodesFromTheThresholdOnAWorker)
{
    struct Case { qsizetype length; bool onWorker; };
    for (const Case c : {Case{49'151, false}, Case{49'152, true}}) {
        const QString text = objectTextOfLength(c.length);
        const int jobsBefore = json_worker::workerJobsRun();
        auto task = decodeJsonMapAsync(text);
        if (!c.onWorker) {
            // A task that is ready at once has run entirely within the call; for the long text
            // nothing is claimed until syncWait has finished.
            EXPECT_TRUE(task.isReady()) << c.length;
        }
        const QJsonObject map = syncWait(std::move(task));
        EXPECT_EQ(json_worker::workerJobsRun() - jobsBefore, c.onWorker ? 1 : 0) << c.length;
        EXPECT_EQ(map.value("k").toString().size(), c.length - 8);
    }
}

TEST(JsonWorker, ThresholdCountsUtf16UnitsNotBytes)
{
    // 30,000 Cyrillic letters are 60,000 UTF-8 bytes but 30,008 UTF-16 units.
    const QJsonObject map{{"k", QString(30'000, QChar(0x0416))}};
    const int jobsBefore = json_worker::workerJobsRun();
    auto task = encodeJsonMapAsync(map);
    // 60,000 would be over the threshold and 30,008 is under it, so a task ready at once shows
    // which of the two was compared.
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(syncWait(std::move(task)).size(), 30'008);
    EXPECT_EQ(json_worker::workerJobsRun(), jobsBefore);
}

TEST(JsonWorker, DecodeFailuresKeepTheirTypeOnBothPaths)
{
    // With its 4 framing characters this is 49,204 units long, so its failure arises on the worker
    // and has to cross threads with its type kept.
    const QString longArray = QStringLiteral("[\"") + QString(49'200, u'a') + QStringLiteral("\"]");
    // The closing quote and brace are left out, so the text breaks off inside a string.
    const QString longBroken = QStringLiteral("{\"k\": \"") + QString(49'200, u'a');
    // Well-formed JSON whose root is not an object is a TypeError; text that does not parse, or no
    // text at all, is a FormatError.
    EXPECT_THROW(syncWait(decodeJsonMapAsync(QStringLiteral("[1,2]"))), TypeError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(longArray)), TypeError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(QString())), FormatError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(QStringLiteral("{\"a\":"))), FormatError);
    EXPECT_THROW(syncWait(decodeJsonMapAsync(longBroken)), FormatError);
}

TEST(JsonWorker, DecodeKeepsNestedValuesAndCyrillicText)
{
    const QJsonObject map = decodeJsonMapFromString(
        QStringLiteral("{\"ok\":true,\"modules\":{\"core\":{\"products\":[{\"id\":1,\"name\":\"Ковёр\"}]}}}"));
    const QJsonArray rows = map.value("modules").toObject().value("core").toObject().value("products").toArray();
    // Stops the test before rows[0] is read from an empty list.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value("name").toString(), QStringLiteral("Ковёр"));
}

TEST(JsonWorker, LengthIsCountedWithoutWritingTheText)
{
    // Each map is measured, then written; the two must agree to the unit.
    const QList<QJsonObject> maps = {
        QJsonObject{},
        QJsonObject{{"a", QJsonArray{}}, {"b", QJsonObject{}}, {"c", QJsonValue()}},
        QJsonObject{{"t", true}, {"f", false}, {"n", QJsonValue::Null}},
        QJsonObject{{"i", 0}, {"neg", -42}, {"big", qint64(9007199254740993LL)}, {"min", std::numeric_limits<qint64>::min()}},
        QJsonObject{{"r", 2.5}, {"tiny", 1e-7}, {"huge", 1e300}, {"third", 1.0 / 3}, {"whole", 3.0}},
        QJsonObject{{"esc", QStringLiteral("q\"b\\n\nt\tc\x01\x1f/")}, {"ключ", QStringLiteral("Ковёр №5 🙂")}},
        QJsonObject{{"rows", QJsonArray{QJsonObject{{"id", 1}, {"tags", QJsonArray{"x", 2, QJsonValue::Null}}}, 7, "s"}}},
    };
    for (const QJsonObject &map : maps) {
        const QString text = encodeJsonMapToString(map);
        // The limit is far above each map's length, so the count runs to the end and must be
        // exact: 2 for the empty map. Escapes count as written, and the emoji counts as two units.
        EXPECT_EQ(jsonLengthAtLeast(map, 1'000'000), text.size()) << text.toStdString();
    }
    // The count stops soon after the limit instead of walking everything.
    QJsonArray many;
    for (int i = 0; i < 10'000; ++i)
        many.append(QStringLiteral("0123456789"));
    // The whole text is 130,007 units: 10,000 strings of 12 with quotes, 9,999 commas and 8 for
    // the frame. A count between 100 and that shows the walk ended early.
    const qsizetype counted = jsonLengthAtLeast(QJsonObject{{"k", many}}, 100);
    EXPECT_GE(counted, 100);
    EXPECT_LT(counted, encodeJsonMapToString(QJsonObject{{"k", many}}).size());
}

TEST(JsonWorker, TheTextWrittenInPiecesIsTheTextWrittenWhole)
{
    QJsonArray rows;
    for (int i = 0; i < 5000; ++i)
        rows.append(QJsonObject{{"id", i}, {"name", QStringLiteral("Ковёр \"%1\"").arg(i)}, {"sum", i / 3.0}});
    // Beside the long list stand an empty one, a module that is a plain number and a null in an
    // array, so the pieces must also carry shapes that offer nothing to cut.
    const QJsonObject snapshot{
        {"ok", true},
        {"server_time", "2026-01-01T10:00:00"},
        {"modules", QJsonObject{{"core", QJsonObject{{"products", rows}, {"bonus_settings", QJsonObject{{"on", true}}}, {"empty", QJsonArray{}}}},
                                {"reports", 5}, {"crm_carpet", QJsonObject{{"orders", QJsonArray{1, "x", QJsonValue()}}}}}},
    };
    const auto inOrder = [](std::size_t n, const std::function<void(std::size_t)> &body) {
        // The test comes before the decrement, so the body sees n-1 down to 0 and an unsigned
        // index never wraps, even for n = 0. Running backwards shows that pieces are placed by
        // index and not by the order in which they finish.
        for (std::size_t i = n; i-- > 0;) // any order will do
            body(i);
    };
    const QByteArrayList pieces = encodeJsonMapPieces(snapshot, inOrder);
    // A single piece would equal the whole text trivially; this makes sure that it was cut.
    EXPECT_GT(pieces.size(), 3);
    EXPECT_EQ(pieces.join(), encodeJsonMapToUtf8(snapshot));
    EXPECT_EQ(syncWait(encodeJsonMapToUtf8Async(snapshot)), encodeJsonMapToUtf8(snapshot));
    EXPECT_EQ(encodeJsonMapPieces(QJsonObject{}, inOrder).join(), QByteArray("{}"));
}

TEST(JsonWorker, Utf8TextsTakeTheSamePathsWithoutConversion)
{
    const QJsonObject map{{"name", QStringLiteral("Чистка ковра")}, {"n", 3}};
    EXPECT_EQ(QString::fromUtf8(encodeJsonMapToUtf8(map)), encodeJsonMapToString(map));
    EXPECT_EQ(decodeJsonMapFromUtf8(encodeJsonMapToUtf8(map)), map);

    // The text is all ASCII, so its 60,000 characters are also 60,000 bytes, above the threshold
    // by either measure.
    const QByteArray longText = objectTextOfLength(60'000).toUtf8();
    auto decoding = decodeJsonUtf8Async(longText);
    EXPECT_FALSE(decoding.isReady()); // long: on a worker
    EXPECT_EQ(syncWait(std::move(decoding)).value("k").toString().size(), 60'000 - 8);
    auto encoding = encodeJsonMapToUtf8Async(mapOfEncodedLength(60'000));
    EXPECT_FALSE(encoding.isReady());
    EXPECT_EQ(syncWait(std::move(encoding)).size(), 60'000);

    EXPECT_THROW(syncWait(decodeJsonUtf8Async(QByteArray("[1]"))), TypeError);
    // Long enough for the worker and cut off inside a string, so this failure too has to come back
    // from another thread.
    EXPECT_THROW(syncWait(decodeJsonUtf8Async("{\"k\": \"" + QByteArray(60'000, 'a'))), FormatError);
}

/*
 * Checks that the index texts built from a snapshot are byte for byte the JSON of the records that
 * LocalRecord builds from the same rows, so the two ways of making them cannot drift apart.
 */
#include "data/models/local_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace dorlemix;

TEST(LocalRecordIndex, EntryTextsAreTheRecordsJson)
{
    const QJsonObject rows[] = {
        {{"id", 1}, {"updated_at", "2024-05-01T10:00:00.123456"}, {"name", "Ковёр"}},
        {{"id", "a\"b\\c"}, {"updated_at", "2024-05-01T10:00:00Z"}},
        {{"id", QString::fromUtf8("😀\t")}, {"updated_at", "not a time"}},
        {{"id", 4.5}, {"updated_at", QJsonValue::Null}, {"created_at", "2024-01-01"}},
    };
    QJsonArray list;
    for (const QJsonObject &r : rows)
        list.append(r);
    // Neither this entry nor the next yields a record: one has no id, the other is no map. They
    // stand last so that entries[i] still matches rows[i].
    list.append(QJsonObject{{"name", "no id"}});
    list.append(3);
    const QJsonObject snapshot{{"modules", QJsonObject{{"m", QJsonObject{{"c", list}, {"n", 5}}}, {"x", 1}}}};
    RowTimeParser parser;
    const RowInstant now = *parser.parse(u"2026-01-01T03:00:00.250");

    const auto entries = recordIndexEntries(snapshot, now);
    ASSERT_EQ(entries.size(), 4);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject &row = rows[i];
        RowTimeParser p;
        // section(':', 2) takes everything after the second colon, so m:c:1 gives the id 1.
        const LocalRecord record = LocalRecord::fromRow("m", "c", entries[i].first.section(':', 2), row, now, p);
        EXPECT_EQ(entries[i].first, record.key);
        EXPECT_EQ(entries[i].second, QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact)) << i;
    }
    EXPECT_EQ(entries[0].first, "m:c:1");
    const QJsonObject first = QJsonDocument::fromJson(entries[0].second).object();
    EXPECT_EQ(first.value("updated_at").toString(), "2024-05-01T10:00:00.123456");
    EXPECT_EQ(first.value("server_updated_at").toString(), "2026-01-01T03:00:00.250");
    // The unreadable time of the third row falls back to `now`.
    EXPECT_EQ(QJsonDocument::fromJson(entries[2].second).object().value("updated_at").toString(), "2026-01-01T03:00:00.250");
    EXPECT_EQ(entries[3].first, "m:c:4.5");
}

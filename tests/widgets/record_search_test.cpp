#include "widgets/record_card_list.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

QStringList fieldsOf(const QJsonObject &row)
{
    return {row.value("a").toString(), row.value("b").toString(), row.value("c").toString()};
}

QStringList namesOf(const QList<QJsonObject> &rows, const QList<int> &positions)
{
    QStringList names;
    for (const int i : positions)
        names << rows.at(i).value("a").toString();
    return names;
}

// The rule as it reads: each field lower-cased on its own, joined or not.
QList<int> reference(const QList<QJsonObject> &rows, RecordSearch::Mode mode, const QString &typed,
                     const std::function<bool(const QJsonObject &)> &keep = {})
{
    const QString query = typed.trimmed().toLower();
    QList<int> passed;
    for (int i = 0; i < rows.size(); ++i) {
        if (keep && !keep(rows.at(i)))
            continue;
        QStringList fields = fieldsOf(rows.at(i));
        for (QString &field : fields)
            field = field.toLower();
        const bool found = mode == RecordSearch::Mode::Joined
                               ? fields.join(' ').contains(query)
                               : std::any_of(fields.cbegin(), fields.cend(),
                                             [&](const QString &f) { return f.contains(query); });
        if (query.isEmpty() || found)
            passed.append(i);
    }
    return passed;
}

} // namespace

TEST(RecordSearch, FieldsJoinedOrEachOnItsOwn)
{
    const QList<QJsonObject> rows = {
        obj(R"({"a": "Анна", "b": "+7 900", "c": "AB-1"})"),
        obj(R"({"a": "Борис", "b": "строка\nвторая", "c": ""})"),
        obj(R"({"a": "İSTANBUL", "b": "ΣΟΦΊΑ"})"),
        obj(R"({"a": "конец"})"),
        obj(R"({"a": "начало", "b": "х"})"),
    };
    using Mode = RecordSearch::Mode;
    struct Case {
        Mode mode;
        const char *query;
        QStringList names;
    };
    const Case cases[] = {
        {Mode::AnyField, "  АННА ", {"Анна"}},
        // Never across two fields of a row, nor from one row into the next.
        {Mode::AnyField, "анна +7", {}},
        {Mode::AnyField, "900 ab", {}},
        {Mode::AnyField, "конец\nначало", {}},
        // A line break the query holds is looked for inside one field.
        {Mode::AnyField, "строка\nвторая", {"Борис"}},
        {Mode::AnyField, "борис\nстрока", {}},
        {Mode::AnyField, "вторая", {"Борис"}},
        {Mode::AnyField, "i̇stanbul", {"İSTANBUL"}},
        {Mode::AnyField, "σοφ", {"İSTANBUL"}},
        {Mode::AnyField, "ab-1", {"Анна"}},
        // Joined by blanks: a query may run over a blank into the next field.
        {Mode::Joined, "анна +7 900 ab", {"Анна"}},
        {Mode::Joined, "строка\nвторая ", {"Борис"}},
        {Mode::Joined, "начало х", {"начало"}},
        {Mode::Joined, "конец\nначало", {}},
        {Mode::Joined, "", {"Анна", "Борис", "İSTANBUL", "конец", "начало"}},
    };
    for (const auto &c : cases) {
        RecordSearch search(fieldsOf, c.mode);
        const QString query = QString::fromUtf8(c.query);
        EXPECT_EQ(namesOf(rows, search.match(rows, query)), c.names) << c.query;
        EXPECT_EQ(search.match(rows, query), reference(rows, c.mode, query)) << c.query;
    }
}

TEST(RecordSearch, ALongListReadInPartsMatchesAsOneByOne)
{
    // Long enough to be read in several parts by the worker pool; the
    // parts' texts must line up with their rows.
    const QStringList names = {"Анна", "БОРИС", "İpek", "вера", "Σκάλα", "  глеб  ", "", "Ёж"};
    QList<QJsonObject> rows;
    for (int i = 0; i < 20000; ++i) {
        QJsonObject row{{"a", names.at(i % names.size()) + QString::number(i)}, {"b", QString::number(i * 7)}};
        if (i % 3 == 0)
            row.insert("c", QStringLiteral("К-%1").arg(i));
        rows.append(row);
    }
    const auto even = [](const QJsonObject &row) { return row.value("b").toString().endsWith('4'); };
    for (const auto mode : {RecordSearch::Mode::AnyField, RecordSearch::Mode::Joined}) {
        RecordSearch search(fieldsOf, mode);
        for (const char *query : {"", "анна1", "борис19999", "i̇pek", "σκάλα7", "ёж", "1 7", "к-3", "9 к", "0"}) {
            const QString q = QString::fromUtf8(query);
            EXPECT_EQ(search.match(rows, q), reference(rows, mode, q)) << query;
            EXPECT_EQ(search.match(rows, q, even), reference(rows, mode, q, even)) << query;
        }
    }
}

TEST(RecordSearch, ANewListIsReadAnew)
{
    RecordSearch search(fieldsOf, RecordSearch::Mode::AnyField);
    QList<QJsonObject> rows = {obj(R"({"a": "Анна"})"), obj(R"({"a": "Борис"})")};
    EXPECT_EQ(search.match(rows, "анна"), QList<int>{0});
    // The same list handed out again: its prepared texts answer.
    const QList<QJsonObject> same = rows;
    EXPECT_EQ(search.match(same, "борис"), QList<int>{1});
    // A changed list is another list.
    rows[0] = obj(R"({"a": "Вера"})");
    EXPECT_TRUE(search.match(rows, "анна").isEmpty());
    EXPECT_EQ(search.match(rows, "вера"), QList<int>{0});
    EXPECT_TRUE(search.match(QList<QJsonObject>(), "вера").isEmpty());
}

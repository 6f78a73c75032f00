#include "core/json_split_decode.h"

#include "core/json_worker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cstring>
#include <optional>
#include <vector>

namespace dorlemix {

namespace {

// Lists shorter than this are left in the skeleton that is parsed whole.
constexpr qsizetype SplitListBytes = 1 << 20;
// About this many bytes of rows per parsed run.
constexpr qsizetype RunBytes = 1 << 20;

// A walk over JSON text that knows only where values begin and end; the
// parser proper checks everything else later.
class Scanner {
public:
    explicit Scanner(const QByteArray &text) : p(text.constData()), n(text.size()) {}

    qsizetype pos = 0;

    void skipSpace()
    {
        while (pos < n && (p[pos] == ' ' || p[pos] == '\n' || p[pos] == '\r' || p[pos] == '\t'))
            ++pos;
    }
    bool at(char c)
    {
        skipSpace();
        return pos < n && p[pos] == c;
    }
    bool eat(char c)
    {
        if (!at(c))
            return false;
        ++pos;
        return true;
    }
    // A string starting at pos; its raw bytes (escapes kept) in `raw`.
    bool string(QByteArray *raw = nullptr)
    {
        if (!at('"'))
            return false;
        const qsizetype start = ++pos;
        while (pos < n) {
            const char *hit = static_cast<const char *>(std::memchr(p + pos, '"', std::size_t(n - pos)));
            if (!hit)
                return false;
            qsizetype q = hit - p;
            qsizetype slashes = 0;
            while (q - 1 - slashes >= start && p[q - 1 - slashes] == '\\')
                ++slashes;
            pos = q + 1;
            if (slashes % 2 == 0) {
                if (raw)
                    *raw = QByteArray(p + start, q - start);
                return true;
            }
        }
        return false;
    }
    // Skips one value of any kind.
    bool value()
    {
        skipSpace();
        if (pos >= n)
            return false;
        const char c = p[pos];
        if (c == '"')
            return string();
        if (c == '{' || c == '[') {
            int depth = 0;
            while (pos < n) {
                const char d = p[pos];
                if (d == '"') {
                    if (!string())
                        return false;
                    continue;
                }
                ++pos;
                if (d == '{' || d == '[')
                    ++depth;
                else if (d == '}' || d == ']') {
                    if (--depth == 0)
                        return true;
                }
            }
            return false;
        }
        while (pos < n && p[pos] != ',' && p[pos] != '}' && p[pos] != ']' && p[pos] != ' ' && p[pos] != '\n'
               && p[pos] != '\r' && p[pos] != '\t')
            ++pos;
        return true;
    }

private:
    const char *p;
    qsizetype n;
};

// One long list of the text: where it stands, and the runs of its rows.
struct LongList {
    QString module;
    QString collection;
    qsizetype begin = 0; // '['
    qsizetype end = 0;   // after ']'
    std::vector<std::pair<qsizetype, qsizetype>> runs; // row text spans
    std::vector<std::optional<QJsonArray>> parsed;
};

bool plainKey(const QByteArray &raw) { return !raw.contains('\\'); }

// Finds the long lists under "modules"; false when the text is not of the
// shape expected (the whole text is then parsed at once).
bool findLongLists(const QByteArray &text, std::vector<LongList> &lists)
{
    Scanner s(text);
    if (!s.eat('{'))
        return false;
    bool first = true;
    bool sawModules = false;
    while (!s.at('}')) {
        if (!first && !s.eat(','))
            return false;
        first = false;
        QByteArray key;
        if (!s.string(&key) || !s.eat(':') || !plainKey(key))
            return false;
        if (key == "modules" && sawModules)
            return false;
        sawModules = sawModules || key == "modules";
        if (key != "modules" || !s.at('{')) {
            if (!s.value())
                return false;
            continue;
        }
        s.eat('{');
        QSet<QByteArray> moduleKeys;
        bool firstModule = true;
        while (!s.at('}')) {
            if (!firstModule && !s.eat(','))
                return false;
            firstModule = false;
            QByteArray module;
            if (!s.string(&module) || !s.eat(':') || !plainKey(module) || moduleKeys.contains(module))
                return false; // a key written twice: the plain parse decides
            moduleKeys.insert(module);
            if (!s.at('{')) {
                if (!s.value())
                    return false;
                continue;
            }
            s.eat('{');
            QSet<QByteArray> collectionKeys;
            bool firstCollection = true;
            while (!s.at('}')) {
                if (!firstCollection && !s.eat(','))
                    return false;
                firstCollection = false;
                QByteArray collection;
                if (!s.string(&collection) || !s.eat(':') || !plainKey(collection) || collectionKeys.contains(collection))
                    return false;
                collectionKeys.insert(collection);
                s.skipSpace();
                const qsizetype begin = s.pos;
                if (!s.at('[')) {
                    if (!s.value())
                        return false;
                    continue;
                }
                if (!s.value())
                    return false;
                const qsizetype end = s.pos;
                if (end - begin < SplitListBytes)
                    continue;
                LongList list;
                list.module = QString::fromUtf8(module);
                list.collection = QString::fromUtf8(collection);
                list.begin = begin;
                list.end = end;
                // Rows, cut into runs at row boundaries.
                Scanner rows(text);
                rows.pos = begin + 1;
                qsizetype runStart = -1;
                bool firstRow = true;
                while (!rows.at(']')) {
                    if (!firstRow && !rows.eat(','))
                        return false;
                    firstRow = false;
                    rows.skipSpace();
                    const qsizetype rowStart = rows.pos;
                    if (!rows.value())
                        return false;
                    if (runStart < 0)
                        runStart = rowStart;
                    if (rows.pos - runStart >= RunBytes) {
                        list.runs.emplace_back(runStart, rows.pos);
                        runStart = -1;
                    }
                }
                if (runStart >= 0)
                    list.runs.emplace_back(runStart, rows.pos);
                list.parsed.resize(list.runs.size());
                lists.push_back(std::move(list));
            }
            s.eat('}');
        }
        s.eat('}');
    }
    return true;
}

// The same rows, each object's list of keys and values cut to its length.
// The parser grows that list as it reads, leaving on average a fifth of a
// row's memory unused, and a snapshot holds its rows for as long as the
// client runs: some 80 MB at a year's data. A copy that is made writable
// gets a list of exactly its length; its texts stay shared, and the parsed
// row goes with the parsed list.
QJsonArray fittedRows(const QJsonArray &parsed)
{
    QJsonArray rows;
    for (const QJsonValue &value : parsed) {
        if (!value.isObject()) {
            rows.append(value);
            continue;
        }
        QJsonObject row = value.toObject();
        static_cast<void>(row.begin());
        rows.append(row);
    }
    return rows;
}

} // namespace

QJsonObject decodeJsonMapFromUtf8Split(const QByteArray &utf8, const ParallelRuns &parallel)
{
    std::vector<LongList> lists;
    if (!findLongLists(utf8, lists) || lists.empty())
        return decodeJsonMapFromUtf8(utf8);

    // The text without its long lists, each replaced by an empty one.
    QByteArray skeleton;
    qsizetype from = 0;
    for (const LongList &list : lists) {
        skeleton.append(utf8.constData() + from, list.begin - from);
        skeleton.append("[]");
        from = list.end;
    }
    skeleton.append(utf8.constData() + from, utf8.size() - from);

    struct Job {
        std::size_t list;
        std::size_t run;
    };
    std::vector<Job> jobs;
    for (std::size_t l = 0; l < lists.size(); ++l)
        for (std::size_t r = 0; r < lists[l].runs.size(); ++r)
            jobs.push_back({l, r});
    std::optional<QJsonObject> skeletonMap;
    bool failed = false;
    parallel(jobs.size() + 1, [&](std::size_t i) {
        if (i == jobs.size()) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(skeleton, &error);
            if (error.error == QJsonParseError::NoError && doc.isObject())
                skeletonMap = doc.object();
            return;
        }
        LongList &list = lists[jobs[i].list];
        const auto [begin, end] = list.runs[jobs[i].run];
        QByteArray piece;
        piece.reserve(end - begin + 2);
        piece.append('[');
        piece.append(utf8.constData() + begin, end - begin);
        piece.append(']');
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(piece, &error);
        if (error.error == QJsonParseError::NoError && doc.isArray())
            list.parsed[jobs[i].run] = fittedRows(doc.array());
    });
    for (const LongList &list : lists)
        for (const auto &run : list.parsed)
            failed = failed || !run;
    if (failed || !skeletonMap)
        return decodeJsonMapFromUtf8(utf8);

    // The lists go back where they stood. A key written twice would make
    // that ambiguous: the whole text is parsed then.
    QJsonObject modules = skeletonMap->value(u"modules").toObject();
    for (LongList &list : lists) {
        QJsonObject module = modules.value(list.module).toObject();
        const QJsonValue placeholder = module.value(list.collection);
        if (!placeholder.isArray() || !placeholder.toArray().isEmpty())
            return decodeJsonMapFromUtf8(utf8);
        QJsonArray rows;
        for (auto &run : list.parsed) {
            for (const QJsonValue &row : std::as_const(*run))
                rows.append(row);
            run.reset();
        }
        module.insert(list.collection, rows);
        modules.insert(list.module, module);
    }
    skeletonMap->insert(QStringLiteral("modules"), modules);
    return *skeletonMap;
}

} // namespace dorlemix

/*
 * Builds three lookups over a collection's rows: by id, by status and by age. rebuild makes them
 * from scratch in one pass and a sort, then stores them under the same "module:collection" key, so
 * they describe the same set of rows. Lists outside the fixed set are ignored.
 */
#include "data/local/collection_index.h"

#include "core/json_values.h"
#include "core/timestamps.h"

#include <algorithm>
#include <array>

namespace dorlemix {

namespace {

Clock::TimePoint rowTime(const QJsonObject &row)
{
    for (const char *key : {"updated_at", "created_at", "date"}) {
        const QJsonValue value = row.value(QLatin1String(key));
        if (value.isNull() || value.isUndefined())
            continue;
        // The first key that holds a value decides, even when it does not read as a time; the
        // later keys are then not tried.
        return parseTimestamp(textForm(value)).value_or(Clock::TimePoint{});
    }
    return Clock::TimePoint{};
}

} // namespace

bool CollectionIndexRegistry::isIndexed(const QString &listKey)
{
    static const std::array<QStringView, 7> indexed = {
        u"crm_carpet:orders", u"crm_carpet:database_orders", u"crm_carpet:salary_entries", u"core:products",
        u"core:clients",      u"crm_dry_cleaning:orders",    u"sales:orders",
    };
    return std::find(indexed.begin(), indexed.end(), QStringView(listKey)) != indexed.end();
}

void CollectionIndexRegistry::rebuild(const QString &module, const QString &collection, const QList<QJsonObject> &rows)
{
    const QString listKey = module + u':' + collection;
    if (!isIndexed(listKey))
        return;
    QHash<QString, QJsonObject> ids;
    QHash<QString, QStringList> statuses;
    QList<std::pair<Clock::TimePoint, QString>> timed;
    for (const QJsonObject &row : rows) {
        const QString id = textOf(row.value(u"id"));
        if (id.isEmpty())
            continue;
        // A later row with the same id replaces the earlier one here, while the two lists below
        // take an entry for each row.
        ids.insert(id, row);
        statuses[textOf(row.value(u"status"))].append(id);
        timed.append({rowTime(row), id});
    }
    // Stable, so rows with equal times, such as those without any, keep the order in which they
    // came.
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList newestFirst;
    newestFirst.reserve(timed.size());
    for (const auto &entry : timed)
        newestFirst.append(entry.second);
    // Whole tables are replaced, so ids and statuses no longer present disappear with the old
    // ones.
    byId.insert(listKey, ids);
    idsByStatus.insert(listKey, statuses);
    idsNewestFirst.insert(listKey, newestFirst);
}

void CollectionIndexRegistry::clear()
{
    byId.clear();
    idsByStatus.clear();
    idsNewestFirst.clear();
}

} // namespace dorlemix

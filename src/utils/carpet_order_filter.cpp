/*
 * Narrows a list of carpet orders to the rows that pass every search field in use, keeping their
 * order. An empty field, or a phone search under ten digits, filters nothing. The async form runs
 * the same filter, inline for short lists and on a worker for long ones.
 */
#include "utils/carpet_order_filter.h"

#include "core/json_values.h"
#include "core/json_worker.h"
#include "utils/phone_format.h"

namespace dorlemix {

namespace {

QString fieldText(const QJsonObject &row, QLatin1String key)
{
    return textOf(row.value(key));
}

} // namespace

QList<QJsonObject> filterCarpetOrders(const FilterCarpetOrdersArgs &args)
{
    // Both sides are lowercased, so number and street searches ignore case.
    const QString numberSearch = args.query.trimmed().toLower();
    const QString streetSearch = args.street.trimmed().toLower();
    const QString &phoneSearch = args.phoneLast10;
    const QString &deliveryType = args.deliveryTypeId;

    QList<QJsonObject> out;
    for (const QJsonObject &row : args.orders) {
        if (!deliveryType.isEmpty() && fieldText(row, QLatin1String("delivery_type_id")) != deliveryType)
            continue;
        if (!numberSearch.isEmpty()) {
            // The spaces keep neighbouring numbers apart: with 12 and 34, a search for "23" finds
            // nothing.
            const QString joined = fieldText(row, QLatin1String("display_no")) + u' '
                + fieldText(row, QLatin1String("external_no")) + u' ' + fieldText(row, QLatin1String("seq"));
            if (!joined.toLower().contains(numberSearch))
                continue;
        }
        if (!streetSearch.isEmpty() && !fieldText(row, QLatin1String("street")).toLower().contains(streetSearch))
            continue;
        // A partly typed number does not narrow the list; from ten digits on, either phone may
        // match.
        if (phoneSearch.size() >= 10) {
            const bool match = PhoneFormat::last10(fieldText(row, QLatin1String("phone"))) == phoneSearch
                || PhoneFormat::last10(fieldText(row, QLatin1String("phone2"))) == phoneSearch;
            if (!match)
                continue;
        }
        out.append(row); // QJsonObject copies on write: the caller's row never changes with ours
    }
    return out;
}

QCoro::Task<QList<QJsonObject>> filterCarpetOrdersAsync(FilterCarpetOrdersArgs args)
{
    if (args.orders.size() < CarpetFilterIsolateThreshold)
        co_return filterCarpetOrders(args);
    // The job owns the moved arguments, so nothing it reads depends on this coroutine's frame.
    auto task = json_worker::runOnWorker([args = std::move(args)] { return filterCarpetOrders(args); });
    QList<QJsonObject> rows = co_await task;
    co_return rows;
}

} // namespace dorlemix

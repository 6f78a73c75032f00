/*
 * Fills the fake platform with a year of shop data, one generated row list per collection, and
 * answers the deletion check quickly at that size. seedBusyShop lays down the small demo first,
 * then walks busyShopCollections(), gets a row builder from makerFor and replaces each listed
 * collection with the generated rows. The builders are arithmetic on the row number i, with no
 * random source, so two runs on the same day give the same rows. The route registered last reads
 * the platform's rows at request time, so the platform must outlive the server's use of it.
 */
#include "support/demo_busy_shop.h"

#include "core/json_values.h"
#include "support/demo_seed.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace dorlemix::test {

namespace {

const char *const Surnames[] = {"Иванова", "Петров", "Сидорова", "Кузнецов", "Смирнова", "Волков", "Орлова",
                                "Лебедев", "Морозова", "Григорьев", "Никитина", "Соколова", "Попов", "Фролов"};
const char *const Names[] = {"Мария", "Алексей", "Елена", "Дмитрий", "Анна", "Сергей", "Наталья", "Роман",
                             "Ирина", "Павел", "Дарья", "Вера", "Игорь", "Степан"};
const char *const Streets[] = {"ул. Лесная", "Варшавское ш.", "пр. Мира", "ул. Гагарина", "ул. Парковая",
                               "ул. Садовая", "ул. Новая", "Ленинский пр."};
const char *const Goods[] = {"Средство для ковров «Ваниш», 1 л", "Пятновыводитель кислородный, 500 г",
                             "Стиральный порошок на развес", "Кофе в зёрнах «Арабика»", "Сахар-песок",
                             "Вода питьевая 19 л", "Ковролин серый, ширина 3 м", "Щётка для ковров",
                             "Перчатки нитриловые", "Пакет упаковочный большой"};
const char *const Garments[] = {"Пальто", "Костюм двойка", "Платье", "Пуховик", "Брюки", "Рубашка"};

// Wraps i round the list, taking the length from the array's own type, so a list can grow or
// shrink with no other change here: with 14 entries, i = 20 gives entry 6.
template <std::size_t Size>
QString pick(const char *const (&list)[Size], int i)
{
    return QString::fromUtf8(list[std::size_t(i) % Size]);
}

// The surname moves on with each row and the name once in seven rows, so the pairs repeat after
// 98: i = 20 takes surname 6 and name 20 / 7 = 2.
QString person(int i) { return pick(Surnames, i) + u' ' + pick(Names, i / 7); }
// The remainder plus 100000000 has nine digits whatever i is, so the number keeps 11 digits: i = 1
// gives 79100007919. The product is worked out in int, which holds it for i up to 271181.
QString phone(int i) { return QStringLiteral("79%1").arg(100000000 + (i * 7919) % 900000000, 9, 10, QLatin1Char('0')); }
// Houses run from 1 to 120 and flats from 1 to 300: i = 125 gives street 5, house 6, flat 126.
QString street(int i) { return pick(Streets, i) + QStringLiteral(", %1, кв. %2").arg(1 + i % 120).arg(1 + i % 300); }

// A moment of the last year, the newest rows last; a sale every few minutes.
QString stamp(int i, int rows)
{
    // Worked out once, on the first call, so a run that passes midnight still measures all its
    // rows from the same end.
    static const QDateTime end = QDateTime(QDate::currentDate(), QTime(20, 0));
    const qint64 span = 365LL * 24 * 3600;
    // Multiplies before dividing, in 64 bits, to keep the steps even: 100000 rows stand about 315
    // seconds apart. Row 0 is a full year back and the last row one step short of the end. The
    // floor of 1 guards the division when rows is 0. Year-first text also sorts in time order.
    return end.addSecs(-span + span * i / std::max(rows, 1)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Stock runs from -3.5 to 92.5, so negative and fractional amounts both occur. The barcode is
// padded to 13 digits and multiplied in 64 bits: i = 1 gives 4600000007919.
QJsonObject product(int id, int i, int rows)
{
    return {{"id", id},
            {"name", pick(Goods, i) + QStringLiteral(" арт. %1").arg(i)},
            {"category_id", 1 + i % 4},
            {"category_name", QStringLiteral("Бытовая химия")},
            {"unit", i % 5 == 0 ? QStringLiteral("кг") : QStringLiteral("шт")},
            {"stock", (i % 97) - 3.5},
            {"sell_price", 35 + i % 1900},
            {"price", 35 + i % 1900},
            {"sku", QStringLiteral("SKU-%1").arg(i, 6, 10, QLatin1Char('0'))},
            {"barcode", QStringLiteral("46%1").arg(qint64(i) * 7919 % 100000000000LL, 11, 10, QLatin1Char('0'))},
            {"image_url", QStringLiteral("demo/catalog/%1.png").arg(id)},
            {"updated_at", stamp(i, rows)}};
}

// Card numbers start at 100000 and are stored as text, like the demo's own; the bonus balance
// stays within 0 to 4999.
QJsonObject client(int id, int i, int rows)
{
    return {{"id", id},
            {"name", person(i)},
            {"phone", phone(i)},
            {"card_number", QString::number(100000 + i)},
            {"bonus_balance", (i * 37) % 5000},
            {"email", QStringLiteral("client%1@example.test").arg(i)},
            {"updated_at", stamp(i, rows)}};
}

// The line's product_id cycles through the first 5000 product ids, which all exist once rows is at
// least 5000. As 5000 is a multiple of the ten goods, the goods name stays in step with that
// product's. The total is a figure of its own, not the sum of the line.
QJsonObject sale(int id, int i, int rows)
{
    static const char *const methods[] = {"CASH", "CARD", "MIXED"};
    QJsonObject row{{"id", id},
                    {"total", 100 + (i * 31) % 9000},
                    {"payment_method", pick(methods, i)},
                    {"client_id", 200000 + i % 5000},
                    {"client_name", person(i)},
                    {"created_at", stamp(i, rows)},
                    {"point_id", 1},
                    {"items", QJsonArray{QJsonObject{{"product_id", 100000 + i % 5000},
                                                     {"product_name", pick(Goods, i)},
                                                     {"quantity", 1 + i % 3},
                                                     {"price", 35 + i % 1900}}}}};
    return row;
}

// One supplier takes each third row and the other the rest; each fourth document is unpaid. The
// totals run from 1000 to 90999.
QJsonObject receiving(int id, int i, int rows)
{
    return {{"id", id},
            {"supplier_name", i % 3 ? QStringLiteral("ООО «Химпром»") : QStringLiteral("ИП Смирнов")},
            {"type_label", QStringLiteral("Закупка")},
            {"total", 1000 + (i * 53) % 90000},
            {"created_at", stamp(i, rows)},
            {"paid", i % 4 != 0},
            {"comment", QStringLiteral("Поставка по счёту №%1 от поставщика, проверено кладовщиком").arg(i)}};
}

// The status turns over in three rows and the payment flag in two, so six neighbouring rows show
// each status both paid and unpaid.
QJsonObject shipment(int id, int i, int rows)
{
    static const char *const statuses[] = {"assembly", "shipped", "delivered"};
    return {{"id", id},
            {"doc_no", QStringLiteral("ОТ-%1").arg(i, 6, 10, QLatin1Char('0'))},
            {"client_name", person(i)},
            {"status", pick(statuses, i)},
            {"items_qty", 1 + i % 20},
            {"created_at", stamp(i, rows)},
            {"paid", i % 2 == 0},
            {"amount", 500 + (i * 71) % 50000},
            {"address", street(i)}};
}

QJsonObject catalogOrder(int id, int i, int rows)
{
    static const char *const statuses[] = {"new", "assembly", "done"};
    return {{"id", id},
            {"display_no", QStringLiteral("К-%1").arg(i)},
            {"customer_name", person(i)},
            {"phone", phone(i)},
            {"status", pick(statuses, i)},
            {"total_amount", 300 + (i * 13) % 9000},
            {"created_at", stamp(i, rows)},
            {"items", QJsonArray{QJsonObject{{"product_name", pick(Goods, i)}, {"quantity", 1 + i % 4}, {"picked_qty", 0}}}}};
}

QJsonObject carpetOrder(int id, int i, int rows)
{
    // Read with the same i as the labels below, so both lists must keep the same length and order,
    // or a status would show another's label.
    static const char *const statuses[] = {"new", "assigned", "in_progress", "measured", "delivered", "cancelled"};
    static const char *const labels[] = {"Новая", "Назначена", "В работе", "Замерено", "Доставлена", "Отменена"};
    // Staff 21 and 22 and delivery type 1 are rows that seedDemoPlatform leaves in the carpet
    // module, so these orders point at a crew and a type that exist.
    return {{"id", id},
            {"seq", i + 1},
            {"display_no", QStringLiteral("Л-%1").arg(i + 1, 5, 10, QLatin1Char('0'))},
            {"status", pick(statuses, i)},
            {"status_label", pick(labels, i)},
            {"customer_name", person(i)},
            {"phone", phone(i)},
            {"city", QStringLiteral("Москва")},
            {"district", QStringLiteral("Северный")},
            {"street", street(i)},
            {"delivery_type_id", 1},
            {"dtype_name", QStringLiteral("Забор и доставка")},
            {"carpet_count_planned", 1 + i % 4},
            {"pickup_notes", QStringLiteral("Позвонить за час")},
            {"driver_staff_id", 21},
            {"partner_staff_id", 22},
            {"driver_staff_name", QStringLiteral("Сергей Волков")},
            {"partner_staff_name", QStringLiteral("Артём Белов")},
            {"updated_at", stamp(i, rows)}};
}

QJsonObject dryOrder(int id, int i, int rows)
{
    static const char *const statuses[] = {"new", "in_progress", "ready", "delivered"};
    const QString garment = pick(Garments, i);
    // The single line has quantity 1 and the same price formula as total_amount, so the two agree:
    // i = 4 gives 1100 in both. is_ready is true for remainders 2 and 3, which are "ready" and
    // "delivered" in the list above; a change to that list must keep the remainders in step.
    return {{"id", id},
            {"seq", i + 1},
            {"display_no", QStringLiteral("Х%1").arg(i + 1)},
            {"client_id", 200000 + i % 5000},
            {"customer_name", person(i)},
            {"phone", phone(i)},
            {"status", pick(statuses, i)},
            {"items_text", garment},
            {"total_amount", 700 + (i % 9) * 100},
            {"items", QJsonArray{QJsonObject{{"id", i + 1}, {"item_name", garment}, {"quantity", 1}, {"price", 700 + (i % 9) * 100},
                                             {"line_discount_percent", 0}, {"is_ready", i % 4 >= 2}}}},
            {"created_at", stamp(i, rows)}};
}

using RowMaker = QJsonObject (*)(int id, int i, int rows);

// Looks at the collection just for core, where whatever is not products gets client rows. A module
// with no branch here falls through to dry-cleaning orders without a warning, so a new entry in
// busyShopCollections() needs its branch too.
RowMaker makerFor(const QString &module, const QString &collection)
{
    if (module == QLatin1String("core"))
        return collection == QLatin1String("products") ? product : client;
    if (module == QLatin1String("sales"))
        return sale;
    if (module == QLatin1String("receiving"))
        return receiving;
    if (module == QLatin1String("shipments"))
        return shipment;
    if (module == QLatin1String("online_catalog"))
        return catalogOrder;
    if (module == QLatin1String("crm_carpet"))
        return carpetOrder;
    return dryOrder;
}

} // namespace

// The position in this list settles the id range seedBusyShop gives: products start at 100000,
// clients at 1100000 and dry-cleaning orders at 7100000. Moving an entry changes its ids. The
// carpet rows go to database_orders, and the demo's shorter "orders" list stays as it is.
QList<std::pair<QString, QString>> busyShopCollections()
{
    return {{"core", "products"},     {"core", "clients"},          {"sales", "orders"},
            {"receiving", "orders"},  {"shipments", "shipments"},   {"online_catalog", "orders"},
            {"crm_carpet", "database_orders"}, {"crm_dry_cleaning", "orders"}};
}

void seedBusyShop(FakePlatform &platform, FakeServer &server, int rows)
{
    // Must come first: it sets rows for these same collections, and run later it would put the
    // demo's short lists back.
    seedDemoPlatform(platform, server);
    // The step of 1000000 below keeps ids apart between collections for up to that many rows each;
    // the demo's own ids have three digits.
    int base = 100000;
    for (const auto &[module, collection] : busyShopCollections()) {
        const RowMaker make = makerFor(module, collection);
        QJsonArray list;
        for (int i = 0; i < rows; ++i) {
            QJsonObject row = make(base + i, i, rows);
            // What staff write beside a row: about half of a real row's size.
            row.insert(QStringLiteral("note"), QStringLiteral("Запись %1: клиент просил позвонить заранее, оплата при "
                                                              "получении, адрес уточнить у %2")
                                                   .arg(i)
                                                   .arg(person(i + 3)));
            list.append(row);
        }
        platform.setRows(module, collection, list);
        base += 1000000;
    }

    // The platform's own check looks every id up in its list; at a year's
    // size that is a set lookup or it never ends.
    server.onRoute(QStringLiteral("sync/deleted_check"), [&platform](const RecordedRequest &request) {
        // This handler sits on the server itself, so it asks for the bearer scheme on its own; it
        // does not look at which token follows.
        if (!request.header("authorization").startsWith("Bearer "))
            return FakeReply::unauthorized();
        QJsonObject deleted;
        // Module, then collection, then the ids the client holds. If {"core": {"products":
        // [100000, 5]}} is asked and 5 is not held, the answer carries {"core": {"products":
        // [5]}}.
        const QJsonObject asked = readObject(request.json().value(QStringLiteral("modules")));
        for (auto m = asked.begin(); m != asked.end(); ++m) {
            QJsonObject perCollection;
            const QJsonObject cols = m.value().toObject();
            for (auto c = cols.begin(); c != cols.end(); ++c) {
                // Built once per asked collection, so the cost is the rows plus the asked ids, not
                // their product. Both sides go through textForm, so ids are compared as text.
                QSet<QString> held;
                for (const QJsonValue &row : platform.rows(m.key(), c.key()))
                    held.insert(textForm(row.toObject().value(QStringLiteral("id"))));
                // With no rows to compare against, nothing is reported gone; otherwise each id the
                // client asked about would come back as deleted.
                if (held.isEmpty())
                    continue;
                QJsonArray gone;
                for (const QJsonValue &id : c.value().toArray())
                    if (!held.contains(textForm(id)))
                        gone.append(id);
                // Collections, and below them modules, with nothing gone are left out of the
                // answer, so "deleted" is an empty object when all ids are still held.
                if (!gone.isEmpty())
                    perCollection.insert(c.key(), gone);
            }
            if (!perCollection.isEmpty())
                deleted.insert(m.key(), perCollection);
        }
        return FakeReply::json(QJsonObject{{"ok", true}, {"deleted", deleted}});
    });
}

} // namespace dorlemix::test

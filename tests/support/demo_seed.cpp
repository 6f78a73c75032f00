/*
 * Builds the small demo company in the fakes: accounts and profile, catalog and clients, trade
 * documents, both CRMs and a few fixed replies. seedDemoPlatform runs the seeders one after
 * another; each fills its own collections, and they meet in the ids, phones and document numbers
 * they quote, which are repeated by hand and must be changed together. Times are counted back from
 * the moment of seeding, so the demo looks fresh on whatever day it starts. Rows also vary in
 * shape, with missing keys, numbers sent as text and negative amounts among them.
 */
#include "support/demo_seed.h"

#include "core/json_values.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"

#include <QBuffer>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

namespace dorlemix::test {

namespace {

// The clock time is pasted in as given, so day(1, "16:20:00") is yesterday at 16:20. With 0 days
// it could name an hour that has not come yet; rows of today use hoursAgo instead.
QString day(int daysAgo, const char *time = "10:15:00")
{
    return QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate) + QLatin1Char(' ') + QLatin1String(time);
}

// Earlier today, whenever the demo starts: the platform holds no row from
// the future (a shift opened now must not find "today's" sales after it).
QString hoursAgo(double hours)
{
    // Fractions of an hour count: 1.5 becomes 5400 seconds back. Soon after midnight the result
    // falls on the day before, as three hours back from 01:00 is 22:00.
    const QDateTime at = QDateTime::currentDateTime().addSecs(qint64(-hours * 3600));
    // The seconds are cut to zero, which can only move the moment earlier, so the row still never
    // lies in the future.
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(":00");
}

// A day with no clock time. A negative count looks ahead: date(-9) is nine days from now, which is
// how the subscription and add-on ends below are given.
QString date(int daysAgo)
{
    return QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate);
}

// A simple product picture: a tinted card with a round badge. Drawn with
// shapes only, so the demo needs no fonts to make it.
QByteArray picture(const QColor &color, int shape)
{
    // A new QImage holds undefined pixels, so the fill below has to cover it before anything is
    // painted. The format has no transparency, and the lighter tint becomes the card's background.
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(color.lighter(170));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The caller passes its row index, so neighbouring products get different shapes: 0 a circle,
    // 1 a rounded card, 2 a triangle. The default branch takes 2.
    switch (shape % 3) {
    case 0: p.drawEllipse(QRectF(90, 50, 140, 140)); break;
    case 1: p.drawRoundedRect(QRectF(80, 60, 160, 120), 18, 18); break;
    default: {
        QPainterPath tri;
        tri.moveTo(160, 40);
        tri.lineTo(250, 200);
        tri.lineTo(70, 200);
        tri.closeSubpath();
        p.drawPath(tri);
    }
    }
    // The white badge is centred on (160, 120), the middle of the image and of the circle and
    // rounded card too, so it lies inside whichever shape was drawn.
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(140, 100, 40, 40));
    // Painting has to be finished before the image is encoded; the painter would otherwise still
    // be active on it when save reads the pixels.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into bytes, and the format is named because a buffer has no file
    // name to take it from. The result of save is not looked at: if encoding failed, the caller
    // would get whatever was written, possibly nothing.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Makes differently written phones comparable by keeping digits alone and then the last ten, so a
// leading +7, 7 or 8 drops out: "+7 (916) 111-22-33" and "89161112233" both give 9161112233. A
// shorter number comes back with fewer digits, so the caller must check the length.
QString last10(const QString &phone)
{
    QString digits;
    for (const QChar c : phone)
        if (c.isDigit())
            digits.append(c);
    return digits.right(10);
}

QJsonArray menu()
{
    // Each entry is key, title, icon. The keys are the menu's own names and need not equal the
    // module names rows are stored under: the carpet section is crm_carpet_cleaning here and
    // crm_carpet in the data.
    const char *entries[][3] = {
        {"home", "Главная", "home"},
        {"sales", "Продажа", "pos"},
        {"shift", "Смена", "shift"},
        {"receiving", "Приёмка товара", "box"},
        {"shipments", "Отгрузки", "truck"},
        {"clients", "Клиенты", "users"},
        {"products", "Товары", "goods"},
        {"online_catalog", "Онлайн-каталог", "store"},
        {"money", "Деньги", "money"},
        {"warehouse", "Склад", "warehouse"},
        {"reports", "Отчёты", "chart"},
        {"crm_dry_cleaning", "CRM: Химчистка", "laundry"},
        {"crm_carpet_cleaning", "CRM: Ландерин", "carpet"},
        {"restaurant_pos", "Restaurant POS", "restaurant"},
        {"client_booking", "Запись клиента", "calendar"},
        {"used_purchase", "Закуп Б/У", "bag"},
        {"loyalty", "Программа лояльности", "star"},
        {"settings", "Настройки", "settings"},
    };
    QJsonArray out;
    for (const auto &e : entries) {
        QJsonObject entry{{"key", e[0]}, {"title", QString::fromUtf8(e[1])}, {"icon", e[2]}};
        // Compared as text, since two char pointers would compare by address. The flag is added to
        // this one entry and is absent from the others, not false; it agrees with the expired
        // add-on of the same key in seedProfile.
        if (QLatin1String(e[0]) == QLatin1String("used_purchase"))
            entry.insert("addon_expired", true);
        out.append(entry);
    }
    return out;
}

// Sets what the client learns about the company and its accounts. The fields set here refer to one
// another: the selected point must be one of the listed points, and the add-on keys repeat menu
// keys.
void seedProfile(FakePlatform &platform, FakeServer &server)
{
    platform.setCompany(7, QStringLiteral("ООО «Чистый дом»"));
    // Taken from the same function the header offers to callers, so the account registered here
    // and the one a caller signs in with cannot drift apart.
    const DemoAccount account = demoAccount();
    platform.addAccount(account.email, account.password, account.name);
    const DemoAccount second = secondDemoAccount();
    platform.addAccount(second.email, second.password, second.name);
    platform.setProfileField("menu_sections", menu());
    platform.setProfileField("permissions", QJsonArray{"sales", "products", "clients", "reports", "salaries"});
    // These are the module names the other seeders store their rows and values under. A module
    // seeded elsewhere in this code has its name in this list, so a new one should be added here
    // as well.
    platform.setProfileField("sync_modules",
                             QJsonArray{"core", "sales", "receiving", "shipments", "online_catalog", "reports",
                                        "crm_carpet", "crm_dry_cleaning"});
    // Two points are open to the user and the third is not, so both cases are present. The
    // selected point set below is 1, one of the open ones.
    platform.setProfileField("points_of_sale",
                             QJsonArray{QJsonObject{{"id", 1}, {"name", "Магазин на Ленина, 12"}, {"can_access", true}},
                                        QJsonObject{{"id", 2}, {"name", "Склад на Заводской"}, {"can_access", true}},
                                        QJsonObject{{"id", 3}, {"name", "Точка в ТЦ «Радуга»"}, {"can_access", false}}});
    platform.setProfileField("selected_point_id", 1);
    // The address is copied into the profile now, so the server must already have the address it
    // will answer at. The same holds for the absolute picture addresses and the update address
    // further down.
    platform.setProfileField("site_base_url", server.siteAddress() + QStringLiteral("/"));
    // The end date appears twice, as a date in ends_at and as text inside the message. Both are
    // nine days ahead and must be moved together: date(-9) and addDays(9) name the same day.
    platform.setProfileField(
        "subscription",
        QJsonObject{{"show_notice", true},
                    {"plan_label", "Бизнес"},
                    {"ends_at", date(-9)},
                    {"notice_message", QStringLiteral("Подписка «Бизнес» заканчивается %1. Продлите её в личном "
                                                      "кабинете на сайте, чтобы не потерять доступ к разделам.")
                                           .arg(QDate::currentDate().addDays(9).toString(QStringLiteral("dd.MM.yyyy")))}});
    // The two CRM add-ons end 60 days ahead, and the third ended 12 days ago, so its dates agree
    // with its flags.
    platform.setProfileField(
        "company_addons",
        // "active" is what Настройки reads; the menu marks the same add-on expired.
        QJsonArray{QJsonObject{{"key", "crm_carpet_cleaning"}, {"title", "CRM: Ландерин"}, {"active", true},
                               {"expired", false}, {"ends_at", date(-60)}},
                   QJsonObject{{"key", "crm_dry_cleaning"}, {"title", "CRM: Химчистка"}, {"active", true},
                               {"expired", false}, {"ends_at", date(-60)}},
                   QJsonObject{{"key", "used_purchase"}, {"title", "Закуп Б/У"}, {"active", false},
                               {"expired", true}, {"ends_at", date(12)}}});
}

// Fills categories, products with their pictures, clients and the bonus rules. Later seeders quote
// these rows: sales and dry-cleaning orders carry client ids from here, and catalog orders repeat
// product names and prices.
void seedCore(FakePlatform &platform, FakeServer &server)
{
    // The ids double as positions in categoryNames below, so a new category needs its name added
    // there at the same position.
    platform.setRows("core", "categories",
                     QJsonArray{QJsonObject{{"id", 1}, {"name", "Бытовая химия"}, {"sort_order", 1}},
                                QJsonObject{{"id", 2}, {"name", "Продукты"}, {"sort_order", 2}},
                                QJsonObject{{"id", 3}, {"name", "Ткани и ковры"}, {"sort_order", 3}},
                                QJsonObject{{"id", 4}, {"name", "Инвентарь"}, {"sort_order", 4}},
                                QJsonObject{{"id", 5}, {"name", "Химчистка"}, {"sort_order", 5}}});

    // One row of the table below, kept as plain literals; the texts are UTF-8 and are turned into
    // QString when the JSON row is made.
    struct Product {
        int id;
        const char *name;
        int category;
        const char *unit;
        double stock;
        double price;
        const char *sku;
        // A default QColor() is invalid and means the product has no picture; its row then carries
        // neither "image" nor "image_url".
        QColor color;
    };
    // Stock takes in whole, fractional, zero and negative amounts: 24, 37.5, 0 and -2.5. Products
    // 101 to 111 have a colour and so a picture, the rest have none.
    const Product products[] = {
        {101, "Средство для ковров «Ваниш», 1 л", 1, "шт", 24, 489, "VN-1000", QColor(0xE1, 0x1D, 0x48)},
        {102, "Пятновыводитель кислородный, 500 г", 1, "шт", 9, 259, "OX-500", QColor(0x25, 0x63, 0xEB)},
        {103, "Стиральный порошок на развес", 1, "кг", 37.5, 180, "PW-KG", QColor(0x0E, 0xA5, 0xE9)},
        {104, "Кофе в зёрнах «Арабика»", 2, "кг", 4.25, 1450, "CF-AR", QColor(0x92, 0x40, 0x0E)},
        {105, "Сахар-песок", 2, "кг", -2.5, 95, "SG-01", QColor(0xA3, 0xA3, 0xA3)},
        {106, "Вода питьевая 19 л", 2, "шт", 16, 320, "WT-19", QColor(0x06, 0xB6, 0xD4)},
        {107, "Ковролин серый, ширина 3 м", 3, "м", 42.8, 690, "KV-3G", QColor(0x64, 0x74, 0x8B)},
        {108, "Лента окантовочная", 3, "м", 120, 35, "LN-OK", QColor(0x7C, 0x3A, 0xED)},
        {109, "Щётка для ковров", 4, "шт", 11, 350, "BR-01", QColor(0xF5, 0x9E, 0x0B)},
        {110, "Перчатки нитриловые", 4, "шт", 0, 120, "GL-NT", QColor(0x10, 0xB9, 0x81)},
        {111, "Пакет упаковочный большой", 4, "шт", 250, 12, "PK-XL", QColor(0xEC, 0x48, 0x99)},
        {112, "Мешок для ковров", 4, "шт", 30, 45, "MS-KV", QColor()},
        // The dry-cleaning price list: the order dialog suggests these by name.
        {121, "Пальто", 5, "шт", 0, 1200, "DC-01", QColor()},
        {122, "Костюм двойка", 5, "шт", 0, 950, "DC-02", QColor()},
        {123, "Платье", 5, "шт", 0, 700, "DC-03", QColor()},
        {124, "Пуховик", 5, "шт", 0, 1500, "DC-04", QColor()},
        {125, "Брюки", 5, "шт", 0, 450, "DC-05", QColor()},
        {126, "Рубашка", 5, "шт", 0, 350.5, "DC-06", QColor()},
        {127, "Плед", 5, "шт", 0, 800, "DC-07", QColor()},
    };
    // Indexed by category id with no range check, so the empty first entry fills the place of id 0
    // and ids must stay within 1 to 5.
    const char *categoryNames[] = {"", "Бытовая химия", "Продукты", "Ткани и ковры", "Инвентарь", "Химчистка"};
    QJsonArray rows;
    // Counts all rows, with or without a picture, and decides both the shape drawn and the form of
    // the address.
    int index = 0;
    for (const Product &p : products) {
        // The price goes out under two keys with the same value. The barcode pads the product to
        // 11 digits after 46: 101 * 7919 = 799819 gives 4600000799819.
        QJsonObject row{{"id", p.id},
                        {"name", QString::fromUtf8(p.name)},
                        {"category_id", p.category},
                        {"category_name", QString::fromUtf8(categoryNames[p.category])},
                        {"unit", QString::fromUtf8(p.unit)},
                        {"stock", p.stock},
                        {"sell_price", p.price},
                        {"price", p.price},
                        {"sku", p.sku},
                        {"barcode", QStringLiteral("46%1").arg(p.id * 7919, 11, 10, QLatin1Char('0'))}};
        if (p.color.isValid()) {
            // Starts with a slash, as the server's path needs it; the three forms below are cut or
            // extended from this one text, so they all lead to the picture registered on the next
            // line.
            const QString path = QStringLiteral("/demo/pictures/%1.png").arg(p.id);
            // picture also takes index modulo 3, so shape and address form go together: circles
            // have the slashless form, rounded cards the "image" key and triangles the absolute
            // address. Product 101 gives demo/pictures/101.png, 102 gives /demo/pictures/102.png
            // under the other key, and 103 the full address.
            server.onPath(path, FakeReply::bytes(picture(p.color, index), "image/png"));
            // The three forms a picture address arrives in.
            if (index % 3 == 0)
                row.insert("image_url", path.mid(1)); // relative, no leading slash
            else if (index % 3 == 1)
                row.insert("image", path); // relative to the site
            else
                row.insert("image_url", server.siteAddress() + path); // absolute
        }
        rows.append(row);
        ++index;
    }
    platform.setRows("core", "products", rows);

    // The clients differ in what they carry. Client 203 has an empty card number and its points as
    // the text "75" under bonus_points, where the others have a numeric bonus_balance; 202 has a
    // fractional balance, 204 a zero one, and 201 alone has an email.
    platform.setRows(
        "core", "clients",
        QJsonArray{QJsonObject{{"id", 201}, {"name", "Иванова Мария"}, {"phone", "79161234567"}, {"card_number", "1001"},
                               {"bonus_balance", 340}, {"email", "maria@example.test"}},
                   QJsonObject{{"id", 202}, {"name", "Петров Алексей"}, {"phone", "79035557788"}, {"card_number", "1002"},
                               {"bonus_balance", 1250.5}},
                   QJsonObject{{"id", 203}, {"name", "Сидорова Елена"}, {"phone", "79267770011"}, {"card_number", ""},
                               {"bonus_points", "75"}},
                   QJsonObject{{"id", 204}, {"name", "Кузнецов Дмитрий"}, {"phone", "79852223344"}, {"card_number", "1004"},
                               {"bonus_balance", 0}},
                   QJsonObject{{"id", 205}, {"name", "ООО «Уют»"}, {"phone", "74951112233"}, {"card_number", "2001"},
                               {"bonus_balance", 5000}}});
    // The category limits are keyed by category id, written as text because JSON object keys are
    // strings: "2" is the second category above.
    platform.setModuleValue("core", "bonus_settings",
                            QJsonObject{{"enabled", true}, {"percent", 5}, {"points_to_ruble", 1},
                                        {"max_bonus_payment_percent", 50},
                                        {"category_bonus_limits", QJsonObject{{"2", 10}}}});
}

// Fills the trade side: sales, receiving, shipments, catalog orders and the report figures. The
// report figures are fixed numbers, not sums over the few sales seeded here, but they agree among
// themselves.
void seedWarehouse(FakePlatform &platform)
{
    // Sale 303 is paid both ways, so it alone carries the split, and 1000 + 1300 makes its total
    // of 2300. Sale 304 has a negative total, -259, the price of product 102 with the sign turned.
    // Sales 301 and 302 are timed by hoursAgo, so they lie in the past whatever the hour.
    platform.setRows(
        "sales", "orders",
        QJsonArray{QJsonObject{{"id", 301}, {"total", 1468}, {"payment_method", "CASH"}, {"client_id", 201},
                               {"client_name", "Иванова Мария"}, {"created_at", hoursAgo(3)}, {"point_id", 1}},
                   QJsonObject{{"id", 302}, {"total", 690}, {"payment_method", "CARD"}, {"created_at", hoursAgo(1.5)},
                               {"point_id", 1}},
                   QJsonObject{{"id", 303}, {"total", 2300}, {"payment_method", "MIXED"}, {"payment_cash", 1000},
                               {"payment_card", 1300}, {"created_at", day(1, "16:20:00")}, {"point_id", 1}},
                   QJsonObject{{"id", 304}, {"total", -259}, {"payment_method", "CASH"}, {"created_at", day(1, "17:45:00")},
                               {"point_id", 1}}});
    // "paid" comes as a boolean in two rows and as the text "true" in 403, and 402 has an empty
    // supplier name, so a reader of these rows meets both forms.
    platform.setRows(
        "receiving", "orders",
        QJsonArray{QJsonObject{{"id", 401}, {"supplier_name", "ООО «Химпром»"}, {"type_label", "Закупка"}, {"total", 15400},
                               {"created_at", day(2)}, {"paid", true}},
                   QJsonObject{{"id", 402}, {"supplier_name", ""}, {"type_label", "Закупка б/у"}, {"total", 3200},
                               {"created_at", day(4)}, {"paid", false}},
                   QJsonObject{{"id", 403}, {"supplier_name", "ИП Смирнов"}, {"type_label", "Закупка"}, {"total", 8900.5},
                               {"created_at", day(6)}, {"paid", "true"}}});
    // One shipment for each of the three statuses, the newest first; 502 is the unpaid one.
    platform.setRows(
        "shipments", "shipments",
        QJsonArray{QJsonObject{{"id", 501}, {"doc_no", "ОТ-0012"}, {"client_name", "ООО «Уют»"}, {"status", "assembly"},
                               {"items_qty", 5}, {"created_at", hoursAgo(2)}, {"paid", true}, {"amount", 12500}},
                   QJsonObject{{"id", 502}, {"doc_no", "ОТ-0011"}, {"client_name", "Петров Алексей"}, {"status", "shipped"},
                               {"items_qty", 2}, {"created_at", day(1)}, {"paid", false}, {"amount", 1840}},
                   QJsonObject{{"id", 503}, {"doc_no", "ОТ-0010"}, {"client_name", "Кафе «Берёзка»"}, {"status", "delivered"},
                               {"items_qty", 12}, {"created_at", day(3)}, {"paid", true}, {"amount", 30210}}});
    // The totals follow from the lines and the catalog prices: 2 * 489 = 978 for order 601 and 1 *
    // 1450 for 602. The first has nothing picked yet, the second is picked in full. A price
    // changed in the products table has to be changed here too.
    platform.setRows(
        "online_catalog", "orders",
        QJsonArray{QJsonObject{{"id", 601}, {"display_no", "К-105"}, {"customer_name", "Андреева Ольга"},
                               {"phone", "79998887766"}, {"status", "new"}, {"total_amount", 978},
                               {"items", QJsonArray{QJsonObject{{"product_name", "Средство для ковров «Ваниш», 1 л"},
                                                                {"quantity", 2}, {"picked_qty", 0}}}}},
                   QJsonObject{{"id", 602}, {"display_no", "К-104"}, {"customer_name", "Фролов Степан"},
                               {"phone", "79031112200"}, {"status", "assembly"}, {"total_amount", 1450},
                               {"items", QJsonArray{QJsonObject{{"product_name", "Кофе в зёрнах «Арабика»"}, {"quantity", 1},
                                                                {"picked_qty", 1}}}}}});
    // Read once, so both ends of the period come from the same day. The period starts on the first
    // of the current month; on that first day both ends are equal.
    const QDate today = QDate::currentDate();
    platform.setModuleValue("reports", "period_from", QDate(today.year(), today.month(), 1).toString(Qt::ISODate));
    platform.setModuleValue("reports", "period_to", today.toString(Qt::ISODate));
    // The parts below add up to this figure: cash 512000 plus card 722567.6 gives 1234567.6, and
    // so do the four category amounts. Change one and the others must follow.
    platform.setModuleValue("reports", "sales_total", 1234567.6);
    platform.setModuleValue("reports", "profit", 312400);
    platform.setModuleValue("reports", "sales_count", 842);
    platform.setModuleValue("reports", "purchases", 654300);
    platform.setModuleValue("reports", "expenses", 98500);
    platform.setModuleValue("reports", "sales_cash", 512000);
    platform.setModuleValue("reports", "sales_card", 722567.6);
    platform.setModuleValue("reports", "written_off_sum", 4300);
    platform.setModuleValue("reports", "categories",
                            QJsonArray{QJsonObject{{"name", "Бытовая химия"}, {"amount", 610200}},
                                       QJsonObject{{"name", "Продукты"}, {"amount", 402367.6}},
                                       QJsonObject{{"name", "Ткани и ковры"}, {"amount", 188000}},
                                       QJsonObject{{"name", "Инвентарь"}, {"amount", 34000}}});
}

// Fills the carpet CRM from the bottom up: roles, staff, delivery types, counterparties, then
// orders and salary entries that refer to them by id. Names are repeated beside the ids, so
// renaming a person or a role means changing each copy.
void seedCarpet(FakePlatform &platform)
{
    platform.setRows("crm_carpet", "roles",
                     QJsonArray{QJsonObject{{"id", 1}, {"name", "Водитель"}, {"slug", "driver"}},
                                QJsonObject{{"id", 2}, {"name", "Помощник"}, {"slug", "partner"}},
                                QJsonObject{{"id", 3}, {"name", "Мойщик"}, {"slug", "washer"}}});
    // role_id points into the roles above, with the role's name and slug repeated in the row.
    // Member 24 is the inactive one; 21 and 22 form the crew used in the orders below.
    platform.setRows(
        "crm_carpet", "staff",
        QJsonArray{QJsonObject{{"id", 21}, {"name", "Сергей Волков"}, {"login", "volkov"}, {"role_id", 1},
                               {"role_name", "Водитель"}, {"role_slug", "driver"}, {"active", 1}, {"phone", "79160001122"}},
                   QJsonObject{{"id", 22}, {"name", "Артём Белов"}, {"login", "belov"}, {"role_id", 2},
                               {"role_name", "Помощник"}, {"role_slug", "partner"}, {"active", 1}},
                   QJsonObject{{"id", 23}, {"name", "Наталья Орлова"}, {"login", "orlova"}, {"role_id", 3},
                               {"role_name", "Мойщик"}, {"role_slug", "washer"}, {"active", 1}},
                   QJsonObject{{"id", 24}, {"name", "Олег Зайцев"}, {"login", "zaitsev"}, {"role_id", 1},
                               {"role_name", "Водитель"}, {"role_slug", "driver"}, {"active", 0}}});
    platform.setRows("crm_carpet", "delivery_types",
                     QJsonArray{QJsonObject{{"id", 1}, {"name", "Забор и доставка"}, {"sort_order", 1}},
                                QJsonObject{{"id", 2}, {"name", "Самовывоз"}, {"sort_order", 2}}});
    // The second row has phone2 as well, which the counterparty lookup also searches; the first
    // has no such key.
    platform.setRows(
        "crm_carpet", "counterparties",
        QJsonArray{QJsonObject{{"id", 31}, {"name", "Морозова Анна"}, {"phone", "79161112233"}, {"city", "Москва"},
                               {"district", "Северный"}, {"street", "ул. Лесная, 5, кв. 12"}},
                   QJsonObject{{"id", 32}, {"name", "Григорьев Павел"}, {"phone", "79037778899"}, {"phone2", "74957001020"},
                               {"city", "Москва"}, {"district", "Южный"}, {"street", "Варшавское ш., 88"}}});
    // Kept apart from the order row, so an order without a crew lacks these four keys altogether
    // instead of holding empty values.
    const QJsonObject crew{{"driver_staff_id", 21}, {"partner_staff_id", 22}, {"driver_staff_name", "Сергей Волков"},
                           {"partner_staff_name", "Артём Белов"}};
    // Builds one order in the shape both lists below share. The number shown is made from seq,
    // padded to three digits, so seq 41 becomes Л-041; dry-cleaning orders quote such numbers as
    // text, so a changed seq has to be changed there too.
    auto order = [&](int id, int seq, const char *status, const char *label, const char *name, const char *phone,
                     const char *street, int planned, bool withCrew) {
        QJsonObject row{{"id", id},
                        {"seq", seq},
                        {"display_no", QStringLiteral("Л-%1").arg(seq, 3, 10, QLatin1Char('0'))},
                        {"status", status},
                        {"status_label", QString::fromUtf8(label)},
                        {"customer_name", QString::fromUtf8(name)},
                        {"phone", phone},
                        {"city", "Москва"},
                        {"district", "Северный"},
                        {"street", QString::fromUtf8(street)},
                        {"delivery_type_id", 1},
                        {"dtype_name", "Забор и доставка"},
                        {"carpet_count_planned", planned},
                        {"pickup_notes", ""},
                        {"updated_at", hoursAgo(6)}};
        if (withCrew)
            for (auto it = crew.begin(); it != crew.end(); ++it)
                row.insert(it.key(), it.value());
        return row;
    };
    // Picked up: its clothes went on to dry cleaning as order Х14.
    auto pickedUp = [](QJsonObject row) {
        row.insert("pickup_carpet_count", 3);
        row.insert("carpet_count", 3);
        row.insert("clothing_count", 3);
        row.insert("pickup_at", day(1, "15:30:00"));
        return row;
    };
    // The four orders still under way: one new and without a crew, one assigned and two in
    // progress.
    platform.setRows("crm_carpet", "orders",
                     QJsonArray{order(701, 41, "new", "Новая", "Морозова Анна", "79161112233", "ул. Лесная, 5, кв. 12", 2, false),
                                order(702, 40, "assigned", "Назначена", "Григорьев Павел", "79037778899",
                                      "Варшавское ш., 88", 3, true),
                                order(703, 39, "in_progress", "В работе", "Ткачёва Ирина", "79265554433",
                                      "пр. Мира, 101", 1, true),
                                order(704, 38, "in_progress", "В работе", "Лебедев Роман", "79153332211",
                                      "ул. Гагарина, 7", 4, true)});
    // The same four orders again, followed by four further along or closed. The first four are
    // written out twice, so an edit to one list has to be made in the other. Orders 692 and 690
    // are the pickups that dry-cleaning orders Х14 and Х13 name, with the same customers and
    // phones.
    platform.setRows("crm_carpet", "database_orders",
                     QJsonArray{order(701, 41, "new", "Новая", "Морозова Анна", "79161112233", "ул. Лесная, 5, кв. 12", 2, false),
                                order(702, 40, "assigned", "Назначена", "Григорьев Павел", "79037778899",
                                      "Варшавское ш., 88", 3, true),
                                order(703, 39, "in_progress", "В работе", "Ткачёва Ирина", "79265554433",
                                      "пр. Мира, 101", 1, true),
                                order(704, 38, "in_progress", "В работе", "Лебедев Роман", "79153332211",
                                      "ул. Гагарина, 7", 4, true),
                                pickedUp(order(692, 32, "pickup_done", "Забрано", "Белова Светлана", "79104445566",
                                               "ул. Чехова, 9", 3, true)),
                                order(691, 31, "measured", "Замерено", "Никитина Дарья", "79269990011",
                                      "ул. Парковая, 21", 2, true),
                                order(690, 30, "delivered", "Доставлена", "Соколова Вера", "79031239876",
                                      "ул. Садовая, 3", 2, true),
                                order(689, 29, "cancelled", "Отменена", "Попов Игорь", "79167654321",
                                      "ул. Новая, 15", 1, false)});
    // Must equal the number of rows in the list above, eight; it is a written number, not a count
    // taken from the list.
    platform.setModuleValue("crm_carpet", "database_orders_total", 8);
    platform.setModuleValue("crm_carpet", "can_salaries", true);
    // The dates have no clock time, which the crm/salaries route relies on when it compares them
    // as text. A penalty has a negative amount, and 802 has no area or rate, as those belong to
    // the bonus in 801.
    platform.setRows(
        "crm_carpet", "salary_entries",
        QJsonArray{QJsonObject{{"id", 801}, {"date", date(1)}, {"staff_id", 21}, {"emp_name", "Сергей Волков"},
                               {"emp_login", "volkov"}, {"entry_type", "bonus"}, {"entry_type_label", "Бонус"},
                               {"amount", 2500}, {"sqm", 18.5}, {"rate_per_sqm", 135}, {"comment", "Заказ Л-036"},
                               {"status", "approved"}, {"status_label", "проведено"}},
                   QJsonObject{{"id", 802}, {"date", date(0)}, {"staff_id", 23}, {"emp_name", "Наталья Орлова"},
                               {"emp_login", "orlova"}, {"entry_type", "penalty"}, {"entry_type_label", "Штраф"},
                               {"amount", -500}, {"comment", "Опоздание"}, {"status", "new"}, {"status_label", "новый"}}});
}

// Fills the dry-cleaning orders. In each order total_amount must equal the sum of quantity times
// price over its items, as 950 + 800 + 2 * 500 = 2750 for Х14, and items_text is a hand-written
// copy of the same lines. Х13 has no lines yet, so its total is 0. Order 954 is the paid one: its
// cash and card parts add up to amount_paid.
void seedDryCleaning(FakePlatform &platform)
{
    // Item ids are unique across all the orders, 1 to 9, not just within one; a new line needs a
    // number not yet used.
    auto item = [](int id, const char *name, double qty, double price, bool ready) {
        // is_ready goes out as the number 1 or 0, not as a JSON boolean. The discount is zero
        // throughout, so line sums need no correction.
        return QJsonObject{{"id", id}, {"item_name", QString::fromUtf8(name)}, {"quantity", qty}, {"price", price},
                           {"line_discount_percent", 0}, {"is_ready", ready ? 1 : 0}};
    };
    // The price list lives among the products ("Химчистка"), where the
    // order dialog looks for suggestions.
    platform.setRows(
        "crm_dry_cleaning", "orders",
        QJsonArray{// From the carpet pickup Л-032: itemised, one line already ready.
                   QJsonObject{{"id", 956}, {"seq", 14}, {"display_no", "Х14"}, {"customer_name", "Белова Светлана"},
                               {"phone", "79104445566"}, {"status", "in_progress"}, {"source", "carpet_pickup"},
                               {"carpet_pickup_no", "Л-032"}, {"items_text", "Куртка; Плед; Шторы x2"},
                               {"total_amount", 2750}, {"staff_filled", true},
                               {"items", QJsonArray{item(6, "Куртка", 1, 950, true), item(7, "Плед", 1, 800, false),
                                                    item(8, "Шторы", 2, 500, false)}},
                               {"created_at", day(1, "16:10:00")}},
                   // From a pickup, not yet itemised by staff.
                   QJsonObject{{"id", 955}, {"seq", 13}, {"display_no", "Х13"}, {"customer_name", "Соколова Вера"},
                               {"phone", "79031239876"}, {"status", "new"}, {"source", "carpet_pickup"},
                               {"carpet_pickup_no", "Л-030"}, {"items_text", "Вещи с забора ковров"},
                               {"total_amount", 0}, {"items", QJsonArray{}}, {"created_at", hoursAgo(2.5)}},
                   QJsonObject{{"id", 951}, {"seq", 12}, {"display_no", "Х12"}, {"client_id", 201},
                               {"customer_name", "Иванова Мария"}, {"phone", "79161234567"}, {"status", "new"},
                               {"items_text", "Пальто; Платье x2"}, {"total_amount", 2600},
                               {"items", QJsonArray{item(1, "Пальто", 1, 1200, false), item(2, "Платье", 2, 700, false)}},
                               {"created_at", hoursAgo(0.5)}},
                   QJsonObject{{"id", 952}, {"seq", 11}, {"display_no", "Х11"}, {"client_id", 202},
                               {"customer_name", "Петров Алексей"}, {"phone", "79035557788"}, {"status", "in_progress"},
                               {"items_text", "Костюм двойка"}, {"total_amount", 950},
                               {"items", QJsonArray{item(3, "Костюм двойка", 1, 950, false)}}, {"created_at", day(2)}},
                   QJsonObject{{"id", 953}, {"seq", 10}, {"display_no", "Х10"}, {"customer_name", "Сидорова Елена"},
                               {"phone", "79267770011"}, {"status", "ready"}, {"items_text", "Пуховик"},
                               {"total_amount", 1500}, {"items", QJsonArray{item(4, "Пуховик", 1, 1500, true)}},
                               {"created_at", day(5)}},
                   QJsonObject{{"id", 954}, {"seq", 9}, {"display_no", "Х09"}, {"customer_name", "Кузнецов Дмитрий"},
                               {"phone", "79852223344"}, {"status", "delivered"}, {"items_text", "Пальто"},
                               {"total_amount", 1200}, {"paid_at", day(3)}, {"payment_method", "CARD"},
                               {"amount_paid", 1200}, {"payment_card", 1200}, {"payment_cash", 0}, {"client_id", 204},
                               {"items", QJsonArray{item(5, "Пальто", 1, 1200, true)}}, {"created_at", day(8)}},
                   QJsonObject{{"id", 950}, {"seq", 8}, {"display_no", "Х08"}, {"customer_name", "ООО «Уют»"},
                               {"phone", "74951112233"}, {"client_id", 205}, {"status", "cancelled"},
                               {"items_text", "Костюм двойка"}, {"total_amount", 950},
                               {"items", QJsonArray{item(9, "Костюм двойка", 1, 950, false)}}, {"created_at", day(10)}}});
}

// Holds the one rule the platform needs beyond its own behaviour, and it is tied to this module
// and operation name alone.
void defineOperations(FakePlatform &platform)
{
    // The sales, dry-cleaning and carpet operations the client sends are the
    // platform's own; a cancel of an order the server never received is
    // answered as local only.
    platform.answerUnknownLocalAsLocalOnly("crm_carpet", "cancel_order");
}

// Registers the replies that are not plain synchronisation. The two CRM routes hold the platform
// by reference and read its rows when asked, so they see later changes, and the platform must
// still exist when a request arrives.
void seedRoutes(FakePlatform &platform, FakeServer &server)
{
    platform.onAuthorizedRoute("crm/counterparty_lookup", [&platform](const QString &, const RecordedRequest &r) {
        // Fully decoded, so an encoded plus sign or space reaches last10 as the character itself
        // and is dropped there with the other non-digits.
        const QString wanted = last10(r.query.queryItemValue(QStringLiteral("phone"), QUrl::FullyDecoded));
        // A number with fewer than ten digits is never searched for. Without this check an empty
        // query could match a row that has no phone2, since neither side would have digits.
        if (wanted.size() == 10) {
            for (const QJsonValue &v : platform.rows("crm_carpet", "counterparties")) {
                const QJsonObject row = v.toObject();
                // Either phone may match and the first row found wins. Asking for "+7 495
                // 700-10-20" gives 4957001020, which finds counterparty 32 through phone2.
                if (last10(readString(row.value("phone"))) == wanted || last10(readString(row.value("phone2"))) == wanted)
                    return FakeReply::json(QJsonObject{{"ok", true}, {"found", true}, {"counterparty", row}});
            }
        }
        // Reached both for a short number and when no row matches; either way the request itself
        // succeeds, with found set to false.
        return FakeReply::json(QJsonObject{{"ok", true}, {"found", false}});
    });
    // Lists salary entries through three filters, each of which is skipped when its parameter is
    // missing or empty, so a request with none of them gets all the entries.
    platform.onAuthorizedRoute("crm/salaries", [&platform](const QString &, const RecordedRequest &r) {
        const QString from = r.query.queryItemValue(QStringLiteral("date_from"), QUrl::FullyDecoded);
        const QString to = r.query.queryItemValue(QStringLiteral("date_to"), QUrl::FullyDecoded);
        const QString staff = r.query.queryItemValue(QStringLiteral("staff_id"), QUrl::FullyDecoded);
        QJsonArray entries;
        for (const QJsonValue &v : platform.rows("crm_carpet", "salary_entries")) {
            const QJsonObject row = v.toObject();
            const QString d = readString(row.value("date"));
            // Year-first dates of equal length sort as text in calendar order, so plain string
            // comparison is enough. Both ends are included: an entry dated on date_from or on
            // date_to stays in.
            if ((!from.isEmpty() && d < from) || (!to.isEmpty() && d > to))
                continue;
            // The row holds the id as a number and the query as text, so the row's id is turned
            // into text before comparing.
            if (!staff.isEmpty() && textForm(row.value("staff_id")) != staff)
                continue;
            entries.append(row);
        }
        // No match gives an empty list, still with ok set to true.
        return FakeReply::json(QJsonObject{{"ok", true}, {"entries", entries}});
    });
    // Built once, at seeding, and served unchanged after that, so the download address inside it
    // is the server address known now.
    server.onPath(QStringLiteral("/updates/version.json"),
                  FakeReply::json(QJsonObject{{"version", "0.1.0"},
                                              {"url", server.siteAddress() + "/updates/dorlemix-setup.exe"},
                                              {"description", "Демонстрационный выпуск."}}));
    server.onPath(QStringLiteral("/restaurant_pos_login.php"),
                  FakeReply::html("<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Restaurant POS</title>"
                                  "<body><h1>Restaurant POS</h1><p>Демонстрационная страница входа в кассу ресторана.</p>"
                                  "</body></html>"));
}

} // namespace

// Values are given by position: email, password, name, the order seedProfile reads them back by
// field. The two accounts must have different emails to stay separate on the platform.
DemoAccount demoAccount()
{
    return {QStringLiteral("demo@dorlemix.test"), QStringLiteral("demo2024"), QStringLiteral("Анна Смирнова")};
}

DemoAccount secondDemoAccount()
{
    return {QStringLiteral("kassir@dorlemix.test"), QStringLiteral("kassa2024"), QStringLiteral("Игорь Павлов")};
}

// Profile and rows come before the routes for reading's sake rather than need, since the route
// handlers look rows up when a request arrives. The server's address must be settled before this
// call, as several seeders copy it into their data.
void seedDemoPlatform(FakePlatform &platform, FakeServer &server)
{
    seedProfile(platform, server);
    seedCore(platform, server);
    seedWarehouse(platform);
    seedCarpet(platform);
    seedDryCleaning(platform);
    defineOperations(platform);
    seedRoutes(platform, server);
}

} // namespace dorlemix::test

/*
 * Checks how the warehouse row functions turn a JSON row into the texts of a card. No window or
 * service is involved: each row is parsed from a literal, made into a card and flattened into one
 * string for comparison. The rows mix numbers, numbers as text, missing fields and unknown
 * statuses, because the cards must show something sensible for each.
 */
#include "screens/warehouse/warehouse_rows.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::warehouse;
using dorlemix::test::obj;

namespace {

// Joins title, subtitle lines and trailing text with different separators, so an empty part stays
// visible in the expected strings: "|  /" is an empty first subtitle line.
QString cardText(const RecordCard &card)
{
    return card.title + " | " + card.subtitle.join(" / ") + " | " + card.trailing;
}

} // namespace

TEST(WarehouseRows, ReceivingCards)
{
    struct Case {
        const char *row;
        const char *text;
        bool paid;
    };
    // Totals are shown as they arrive, number or text: 1500.5 and "700" appear unchanged. A
    // missing total leaves the currency sign standing alone. The last row shows that the number 1
    // does not count as paid either.
    const Case cases[] = {
        {R"({"supplier_name": "ООО Ромашка", "type_label": "Закупка", "total": 1500.5, "created_at": "2026-03-01",
             "paid": true})",
         "ООО Ромашка · 1500.5 ₽ | 2026-03-01 / Оплачено | Закупка", true},
        // An empty supplier gives way to the type.
        {R"({"supplier_name": "", "type_label": "Закупка б/у", "total": "700", "paid": false})",
         "Закупка б/у · 700 ₽ |  / Не оплачено | Закупка б/у", false},
        // "paid" as text is not paid.
        {R"({"supplier_name": "ИП Петров", "total": 10, "paid": "true"})", "ИП Петров · 10 ₽ |  / Не оплачено | ", false},
        {R"({"paid": 1})", " ·  ₽ |  / Не оплачено | ", false},
    };
    for (const auto &c : cases) {
        const QJsonObject row = obj(c.row);
        EXPECT_EQ(cardText(receivingCard(row)), QString::fromUtf8(c.text)) << c.row;
        EXPECT_EQ(isPaid(row), c.paid) << c.row;
        EXPECT_EQ(receivingCard(row).trailingKind, RecordCard::Trailing::Chip);
    }
}

TEST(WarehouseRows, ShipmentCards)
{
    struct Case {
        const char *row;
        const char *text;
    };
    // The quantity is read from a number or from text ("2" gives «2 поз.») and is 0 when missing.
    // «оплачено» is added after the date only for a paid row.
    const Case cases[] = {
        {R"({"doc_no": "О-17", "client_name": "Стройторг", "status": "assembly", "items_qty": 3,
             "created_at": "2026-03-02 10:00", "paid": true, "amount": 12500})",
         "О-17 · Стройторг | Сборка · 3 поз. / 2026-03-02 10:00 · оплачено | 12500 ₽"},
        // Placeholders for missing values; nothing at the right without an amount.
        {R"({"status": "shipped"})", "— · — | Отгружена · 0 поз. /  | "},
        // A status outside the table shows its key.
        {R"({"doc_no": 5, "client_name": "Х", "status": "lost", "items_qty": "2", "amount": "99.90"})",
         "5 · Х | lost · 2 поз. /  | 99.90 ₽"},
        {R"({"doc_no": "1", "client_name": "Y"})", "1 · Y |  · 0 поз. /  | "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cardText(shipmentCard(obj(c.row))), QString::fromUtf8(c.text)) << c.row;
    // The trailing kind follows the amount: bold with one, none without.
    EXPECT_EQ(shipmentCard(obj(R"({"amount": 1})")).trailingKind, RecordCard::Trailing::Bold);
    EXPECT_EQ(shipmentCard(obj(R"({})")).trailingKind, RecordCard::Trailing::None);
}

TEST(WarehouseRows, CatalogOrderCards)
{
    struct Case {
        const char *row;
        const char *text;
    };
    // A missing customer becomes a dash, while a missing number or amount leaves its place empty.
    // The unknown "on_hold" shows its key.
    const Case cases[] = {
        {R"({"customer_name": "Мария", "display_no": "К-101", "status": "processing", "total_amount": 2300})",
         "Мария · К-101 | В обработке · 2300 ₽ | "},
        {R"({"status": "ready"})", "— ·  | Готов ·  ₽ | "},
        {R"({"customer_name": "Олег", "display_no": 7, "status": "on_hold", "total_amount": "10.50"})",
         "Олег · 7 | on_hold · 10.50 ₽ | "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cardText(catalogOrderCard(obj(c.row))), QString::fromUtf8(c.text)) << c.row;
    EXPECT_EQ(cardText(catalogItemCard(obj(R"({"product_name": "Клей", "quantity": 2, "picked_qty": 1})"))),
              "Клей × 2 | Собрано: 1 | ");
    // Without "picked_qty" the card says 0, and a fractional quantity keeps its fraction.
    EXPECT_EQ(cardText(catalogItemCard(obj(R"({"product_name": "Лента", "quantity": 1.5})"))),
              "Лента × 1.5 | Собрано: 0 | ");
}

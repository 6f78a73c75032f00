#include "utils/product_catalog.h"

#include "support/json_text.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace dorlemix;
using dorlemix::test::obj;

namespace {

QStringList namesOf(const QList<QJsonObject> &rows)
{
    QStringList names;
    for (const auto &row : rows)
        names << row.value("name").toString();
    return names;
}

} // namespace

TEST(ProductUnits, ClassesAndDecimals)
{
    struct Case {
        const char *unit;
        const char *normalized;
        int decimals;
    };
    const Case cases[] = {
        {"", "шт", 0},
        {"   ", "шт", 0},
        {"шт", "шт", 0},
        {"ШТ", "шт", 0},
        {" Шт. ", "шт", 0},
        {"штука", "шт", 0},
        {"штук", "шт", 0},
        {"Штуки", "шт", 0},
        {"упаковка", "шт", 0},
        {"уп", "шт", 0},
        {"м", "м", 2},
        {"М", "м", 2},
        {"мм", "мм", 2},
        {"см", "см", 2},
        {"м²", "м²", 2},
        {"м ³", "м³", 2},
        // A square metre typed with a plain digit is not a dimension.
        {"м2", "м2", 3},
        {"л", "литр", 3},
        {"Л.", "литр", 3},
        {"литр", "литр", 3},
        {"мл", "мл", 3},
        {"г", "г", 3},
        {"кг", "кг", 3},
        {"пачка", "пачка", 3},
    };
    for (const auto &c : cases) {
        const QString unit = QString::fromUtf8(c.unit);
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(productUnitNormalize(unit), QString::fromUtf8(c.normalized));
        EXPECT_EQ(productUnitDecimalPlaces(unit), c.decimals);
        EXPECT_EQ(productUnitIsPiece(unit), c.decimals == 0);
        EXPECT_EQ(productUnitIsDimension(unit), c.decimals == 2);
    }
    EXPECT_TRUE(productUnitIsVolumeWeight("л"));
    EXPECT_TRUE(productUnitIsVolumeWeight("КГ"));
    EXPECT_FALSE(productUnitIsVolumeWeight("пачка"));
    EXPECT_FALSE(productUnitIsVolumeWeight("шт"));
}

TEST(ProductUnits, QuantityTexts)
{
    struct Case {
        const char *unit;
        double quantity;
        const char *text;
    };
    const Case cases[] = {
        {"кг", 2.5, "2,5"},
        {"кг", 3, "3"},
        {"м", 1.256, "1,26"},
        {"л", 0.1234, "0,123"},
        {"кг", 0.0005, "0,001"},
        {"м", 2.005, "2,01"},
        {"шт", 3.6, "4"},
        {"шт", 2.5, "3"},
        {"шт", 0, "0"},
        {"шт", -2.5, "-3"},
        {"шт", -0.3, "-1"},
        {"шт", -0.5, "-1"},
        {"шт", -1.4, "-1"},
        {"кг", -2.25, "-2,25"},
        {"шт", 1e17, "100000000000000000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatProductQtyDisplay(QString::fromUtf8(c.unit), c.quantity), QString::fromUtf8(c.text))
            << c.unit << " " << c.quantity;
}

TEST(ProductStock, Lines)
{
    struct Case {
        const char *product;
        const char *line;
        bool negative;
    };
    const Case cases[] = {
        {R"({"stock": 3.6})", "Остаток: 4 шт", false},
        {R"({"stock": 3.6, "unit": "ШТ"})", "Остаток: 4 ШТ", false},
        {R"({"stock": "2,50", "unit": "кг"})", "Остаток: 2,5 кг", false},
        {R"({"stock": 3, "unit": "кг"})", "Остаток: 3 кг", false},
        {R"({"stock": -0.3, "unit": "шт"})", "Остаток: -1 шт", true},
        {R"({"stock": 0, "unit": "шт"})", "Остаток: 0 шт", false},
        {R"({"unit": "шт"})", "Остаток: 0 шт", false},
        {R"({"stock": 5, "unit": "уп"})", "Остаток: 5 уп", false},
        {R"({"stock": 1.5, "unit": " л "})", "Остаток: 1,5 л", false},
        {R"({"stock": "-1,256", "unit": "м"})", "Остаток: -1,26 м", true},
        {R"({"stock": "нет", "unit": "кг"})", "Остаток: 0 кг", false},
        {R"({"stock": null, "unit": ""})", "Остаток: 0 шт", false},
        {R"({"stock": true})", "Остаток: 0 шт", false},
    };
    for (const auto &c : cases) {
        const QJsonObject product = obj(c.product);
        EXPECT_EQ(formatProductStockLine(product), QString::fromUtf8(c.line)) << c.product;
        EXPECT_EQ(productStockIsNegative(product), c.negative) << c.product;
    }
}

TEST(ProductCategories, ListIsBuiltFromTheProducts)
{
    const QList<QJsonObject> categories = {
        obj(R"({"id": 1, "name": "Клей"})"),
        obj(R"({"id": "2", "name": " Абразивы "})"),
        obj(R"({"id": "3", "name": "Без товаров"})"),
        obj(R"({"id": "4", "name": ""})"),
        obj(R"({"id": "", "name": "Без id"})"),
        obj(R"({"id": "5", "name": "Старое имя"})"),
        obj(R"({"id": "5", "name": "Ёлки"})"),
    };
    const QList<QJsonObject> products = {
        obj(R"({"name": "a", "category_id": "1"})"),
        obj(R"({"name": "b", "category_id": 2})"),
        obj(R"({"name": "c", "category_id": "  "})"),
        obj(R"({"name": "d", "category_id": "4"})"),
        obj(R"({"name": "e", "category_id": "5"})"),
        obj(R"({"name": "f", "category_id": "9", "category_name": "первая"})"),
        obj(R"({"name": "g", "category_id": " 9 ", "category_name": " последняя "})"),
        obj(R"({"name": "h", "category_id": "Z1", "category_name": "Zeta"})"),
        obj(R"({"name": "i"})"),
    };
    const QList<ProductCategory> expected = {
        {"__none__", "— Без категории"},
        // Code-unit order: Latin before Cyrillic, "Ё" (U+0401) before "А"
        // (U+0410), capitals before small letters, "—" (U+2014) last.
        {"Z1", "Zeta"},
        {"5", "Ёлки"},
        {"2", "Абразивы"},
        {"1", "Клей"},
        {"9", "последняя"},
        {"4", "—"},
    };
    EXPECT_EQ(resolveProductCategories(products, categories), expected);
}

TEST(ProductCategories, NoUncategorisedEntryWhenEveryProductHasOne)
{
    const QList<QJsonObject> products = {obj(R"({"category_id": "1", "category_name": "Клей"})")};
    const QList<ProductCategory> expected = {{"1", "Клей"}};
    EXPECT_EQ(resolveProductCategories(products, {}), expected);
    EXPECT_TRUE(resolveProductCategories({}, {obj(R"({"id": "1", "name": "Клей"})")}).isEmpty());
}

TEST(ProductCatalogFilter, CategoryAndText)
{
    const QList<QJsonObject> products = {
        obj(R"({"name": "Клей ПВА", "sku": "K-1", "barcode": "4600001", "category_id": "12"})"),
        obj(R"({"name": "Лента", "sku": "L-2", "barcode": "4600002", "category_id": " 12"})"),
        obj(R"({"name": "Шпатель", "sku": "SH-3", "category_id": "   "})"),
        obj(R"({"name": "Кисть", "barcode": 4600004})"),
        obj(R"({"name": "Валик", "sku": "клей-совместимый", "category_id": 7})"),
        obj(R"({"sku": "NONAME", "category_id": ""})"),
    };
    struct Case {
        const char *category;
        const char *search;
        QStringList names;
    };
    const Case cases[] = {
        {"", "", {"Клей ПВА", "Лента", "Шпатель", "Кисть", "Валик", ""}},
        {"__none__", "", {"Шпатель", "Кисть", ""}},
        // A product listed under "12" for its id " 12" stays under it.
        {"12", "", {"Клей ПВА", "Лента"}},
        {" 12 ", "", {"Клей ПВА", "Лента"}},
        {"7", "", {"Валик"}},
        {"99", "", {}},
        {"", "  КЛЕЙ ", {"Клей ПВА", "Валик"}},
        {"", "k-1", {"Клей ПВА"}},
        {"", "4600004", {"Кисть"}},
        {"", "noname", {""}},
        // The three texts are joined by one blank each.
        {"", "пва k-1 4600001", {"Клей ПВА"}},
        {"", "лента  l-2", {}},
        {"12", "лента", {"Лента"}},
        {"__none__", "шпат", {"Шпатель"}},
        {"", "   ", {"Клей ПВА", "Лента", "Шпатель", "Кисть", "Валик", ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(namesOf(filterProductCatalog(products, QString::fromUtf8(c.category), QString::fromUtf8(c.search))),
                  c.names)
            << "category '" << c.category << "' search '" << c.search << "'";
}

TEST(ProductCatalogFilter, PreparedTextsFollowTheList)
{
    QList<QJsonObject> products = {obj(R"({"name": "Клей"})"), obj(R"({"name": "Лента"})")};
    EXPECT_EQ(namesOf(filterProductCatalog(products, "", "клей")), QStringList{"Клей"});
    // A changed list is a new list: its texts are prepared anew.
    products[0] = obj(R"({"name": "Грунт"})");
    EXPECT_TRUE(filterProductCatalog(products, "", "клей").isEmpty());
    EXPECT_EQ(namesOf(filterProductCatalog(products, "", "грунт")), QStringList{"Грунт"});

    const ProductCatalogIndex index(products);
    EXPECT_TRUE(index.isFor(products));
    const QList<QJsonObject> copy = products;
    EXPECT_TRUE(index.isFor(copy));
    QList<QJsonObject> changed = products;
    changed.append(obj(R"({"name": "Ещё"})"));
    EXPECT_FALSE(index.isFor(changed));
    EXPECT_EQ(index.match("", "лент"), QList<int>{1});
}

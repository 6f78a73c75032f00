/*
 * Checks unit classes, quantity texts, stock lines, category lists and catalogue filtering against
 * tables of input and expected output. Products and categories are JSON objects, so the tables can
 * mix strings, numbers, null and absent keys the way the rows may carry them. The rounding tried
 * out on bare quantities shows up again in the stock lines. Filtering is reached in two ways:
 * filterProductCatalog gives back rows, ProductCatalogIndex gives back positions in the list, and
 * both take the category before the search text. The last test holds the index against a plain
 * loop written here.
 */
#include "utils/product_catalog.h"

#include "support/json_text.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace dorlemix;
using dorlemix::test::obj;

namespace {

// Keeps the order of the rows and gives an empty string for a row without a name, so a comparison
// with the result also checks order and count.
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
        // Doubles as the expected class: 0 means a piece, 2 a dimension, and 3 anything else,
        // known or not.
        int decimals;
    };
    // Normalizing drops outer blanks, a final dot, letter case and the blank inside "м ³". A blank
    // unit counts as pieces. An unknown unit such as "пачка" keeps its name and gets three
    // decimals.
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
        // Ties the class checks to the decimals, so a unit cannot be a piece and show a fraction,
        // or be a dimension with other than two places.
        EXPECT_EQ(productUnitIsPiece(unit), c.decimals == 0);
        EXPECT_EQ(productUnitIsDimension(unit), c.decimals == 2);
    }
    // Three decimals alone do not make a unit one of volume or weight: "пачка" has them too, so
    // this predicate is checked by itself.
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
    // Halves round away from zero, with a decimal comma and no trailing zeros. 2.005 is stored as
    // a double slightly below that value, so rounding its binary value would give 2 instead of the
    // expected 2,01. A negative piece count never shows as zero: -0.3 gives -1, while -1.4 also
    // gives -1 by ordinary rounding. 1e17 is far beyond a 32-bit integer and must still come out
    // in full digits.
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
    // The unit is shown as it was typed apart from outer blanks, so "ШТ" stays in capitals
    // although it is rounded as pieces. A blank or absent unit reads "шт". Stock may be a number
    // or a text with a decimal comma; null, a boolean, a word or no key at all counts as 0.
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
        // The sign flag has to agree with the printed line: -0.3 pieces prints -1 and counts as
        // negative.
        EXPECT_EQ(productStockIsNegative(product), c.negative) << c.product;
    }
}

TEST(ProductCategories, ListIsBuiltFromTheProducts)
{
    // Id 1 is a number here and a string in the product, and they must still meet. Id "5" comes
    // twice, and the later name wins. Id "3" has no product and is left out; the row with an empty
    // id names nothing.
    const QList<QJsonObject> categories = {
        obj(R"({"id": 1, "name": "Клей"})"),
        obj(R"({"id": "2", "name": " Абразивы "})"),
        obj(R"({"id": "3", "name": "Без товаров"})"),
        obj(R"({"id": "4", "name": ""})"),
        obj(R"({"id": "", "name": "Без id"})"),
        obj(R"({"id": "5", "name": "Старое имя"})"),
        obj(R"({"id": "5", "name": "Ёлки"})"),
    };
    // Products c and i, with a blank and an absent category id, call for the entry without a
    // category. Products f and g both mean id 9 once blanks are trimmed; no category row names it,
    // so the last product's category_name is used, trimmed.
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
    // The entry without a category leads the list whatever its text, although a dash would sort
    // last. Id 4 has a blank name on file and its product brings none, so a bare dash stands in.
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
    // Categories without products give an empty list, not even the entry for products without a
    // category.
    EXPECT_TRUE(resolveProductCategories({}, {obj(R"({"id": "1", "name": "Клей"})")}).isEmpty());
}

TEST(ProductCatalogFilter, CategoryAndText)
{
    // The ids "12" and " 12" are one category. Blank, empty and absent ids all mean none, as for
    // Шпатель, the nameless row and Кисть. One barcode is a number, so the search must turn it
    // into text.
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
    // An empty category lets all products through, and a search of blanks counts as no search.
    // Outer blanks of the search are dropped but inner ones are kept: "лента  l-2" with two blanks
    // misses the joined text "лента l-2 4600002". "клей" also finds Валик, through its sku.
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

TEST(ProductCatalogFilter, LetterCaseOfAnyScript)
{
    // The row holding a line break stands right before "конец" on purpose: if the texts were
    // joined with line breaks and searched as one, "b\nконец" would wrongly hit. The letter 𐐀
    // takes two UTF-16 units, so lower-casing unit by unit would miss it.
    const QList<QJsonObject> products = {
        obj(R"({"name": "ЁЛКА Ѐ"})"),
        obj(R"({"name": "İSTANBUL"})"),
        obj(R"({"name": "ΣΟΦΊΑ"})"),
        obj(R"({"name": "Ägypten 𐐀"})"),
        obj(R"({"name": "a\nb"})"),
        obj(R"({"name": "конец", "sku": "начало"})"),
        obj(R"({"name": "Ⅻ века", "sku": "№ 5 × 2 — ₽"})"),
    };
    struct Case {
        const char *search;
        QStringList names;
    };
    // "конец нач" is found because name and sku of one product do join into "конец начало".
    const Case cases[] = {
        {"ёлка ѐ", {"ЁЛКА Ѐ"}},
        // Lower-cased as the search text is: the dotted capital I becomes
        // "i" and a combining dot.
        {"i̇stanbul", {"İSTANBUL"}},
        {"σοφ", {"ΣΟΦΊΑ"}},
        {"äg", {"Ägypten 𐐀"}},
        {"𐐨", {"Ägypten 𐐀"}},
        {"a\nb", {"a\nb"}},
        // A hit never runs from one product's text into the next one's.
        {"b\nконец", {}},
        {"конец нач", {"конец"}},
        {"ⅻ", {"Ⅻ века"}},
        {"№ 5 × 2 — ₽", {"Ⅻ века"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(namesOf(filterProductCatalog(products, QString(), QString::fromUtf8(c.search))), c.names)
            << c.search;
}

TEST(ProductCatalogFilter, PreparedTextsFollowTheList)
{
    QList<QJsonObject> products = {obj(R"({"name": "Клей"})"), obj(R"({"name": "Лента"})")};
    EXPECT_EQ(namesOf(filterProductCatalog(products, "", "клей")), QStringList{"Клей"});
    // A changed list is a new list: its texts are prepared anew.
    products[0] = obj(R"({"name": "Грунт"})");
    EXPECT_TRUE(filterProductCatalog(products, "", "клей").isEmpty());
    EXPECT_EQ(namesOf(filterProductCatalog(products, "", "грунт")), QStringList{"Грунт"});

    // An index belongs to the list it was built from. An unchanged copy still counts as that list,
    // while one more product makes the index unfit for it.
    const ProductCatalogIndex index(products);
    EXPECT_TRUE(index.isFor(products));
    const QList<QJsonObject> copy = products;
    EXPECT_TRUE(index.isFor(copy));
    QList<QJsonObject> changed = products;
    changed.append(obj(R"({"name": "Ещё"})"));
    EXPECT_FALSE(index.isFor(changed));
    // The result holds positions in the list, not rows: Лента is the second product, hence 1.
    EXPECT_EQ(index.match("", "лент"), QList<int>{1});
    EXPECT_EQ(index.categories({}), resolveProductCategories(products, {}));
    // An index built from no list has no texts and must answer with an empty result.
    EXPECT_TRUE(ProductCatalogIndex().match("", "x").isEmpty());
}

TEST(ProductCatalogFilter, ALongListReadInPartsFiltersAsOneByOne)
{
    // Long enough to be read in several parts; the parts' texts must line
    // up with their products.
    const QStringList names = {"Клей", "ЛЕНТА", "İpek", "грунт", "Σκάλα", "  клей-2  ", "", "Ёж"};
    QList<QJsonObject> products;
    // Names repeat every 8 products, while category ids and barcodes come at every 5th and 11th.
    // These steps share no factor, so the combinations vary along the list, and a shift between
    // texts and products would show.
    for (int i = 0; i < 20000; ++i) {
        QJsonObject p{{"name", names.at(i % names.size()) + QString::number(i)}, {"sku", QString::number(i * 7)}};
        if (i % 5 == 0)
            p.insert("category_id", QString::number(i % 3));
        if (i % 11 == 0)
            p.insert("barcode", 460000 + i);
        products.append(p);
    }
    QStringList ids;
    QStringList texts;
    for (const QJsonObject &p : std::as_const(products)) {
        ids << p.value("category_id").toString().trimmed();
        // Spells out the text under search: trimmed name, sku and barcode with one blank between
        // them, then lower-cased. Without a barcode it ends in a blank, which cannot matter
        // because the query is trimmed.
        texts << (p.value("name").toString().trimmed() + " " + p.value("sku").toString().trimmed() + " " +
                  (p.contains("barcode") ? QString::number(p.value("barcode").toInt()) : ""))
                     .toLower();
    }
    // The slow but plain answer: it walks the products in order, tests the category first and then
    // the text, and collects positions just as match does.
    const auto reference = [&](const QString &category, const QString &typed) {
        const QString query = typed.trimmed().toLower();
        QList<int> passed;
        for (int i = 0; i < products.size(); ++i) {
            if (!category.isEmpty() && (category == "__none__" ? !ids.at(i).isEmpty() : ids.at(i) != category))
                continue;
            if (!query.isEmpty() && !texts.at(i).contains(query))
                continue;
            passed.append(i);
        }
        return passed;
    };
    const ProductCatalogIndex index(products);
    // "1 7" and "9 6" can only hit across a joint: product 1 reads "лента1 7" and product 9
    // "лента9 63". "лента19999" finds nobody, since 19999 leaves 7 when divided by 8 and that
    // product is named Ёж.
    for (const char *query : {"", "клей1", "лента19999", "i̇pek", "σκάλα7", "ёж", "1 7", "4600", "9 6", "0"}) {
        for (const char *category : {"", "__none__", "2"}) {
            const QString q = QString::fromUtf8(query);
            EXPECT_EQ(index.match(category, q), reference(category, q)) << query << " / " << category;
        }
    }
    // Nothing names these ids, so their dashes tie and the order of first appearance decides.
    // Product 0 has id 0, product 5 has 5 % 3 = 2 and product 10 has 10 % 3 = 1, which gives 0, 2,
    // 1.
    const QList<ProductCategory> expected = {
        {"__none__", "— Без категории"}, {"0", "—"}, {"2", "—"}, {"1", "—"}};
    EXPECT_EQ(resolveProductCategories(products, {}), expected);
}

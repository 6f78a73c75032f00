/*
 * Classifies product units, turns stock into display text, and narrows a product list by category
 * and search text. The free functions for categories and filtering go through one prepared index
 * per thread, which reads the rows when it is built and then answers from its own arrays. Inside
 * the index, rows, search texts, category ids and category names are parallel: position i means
 * the same product in all of them, so a match is just a list of positions into the original list.
 */
#include "utils/product_catalog.h"

#include "core/json_values.h"
#include "utils/display_format.h"
#include "utils/search_texts.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace dorlemix {

namespace {

// Both the result of productUnitNormalize for pieces and the value productUnitIsPiece compares
// with, so the two must stay one constant.
const QString PieceUnit = QStringLiteral("шт");

QString trimmedText(const QJsonObject &row, QLatin1StringView key)
{
    return readString(row, key).trimmed();
}

// The view points into the caller's string and must not outlive it; appendSearchText uses each one
// up within a single statement.
QStringView trimmedView(const QString &text)
{
    return QStringView(text).trimmed();
}

// The search text of one product: name, article and barcode, each trimmed,
// joined by one blank, lower-cased.
void appendSearchText(QString &out, const QJsonObject &product)
{
    appendLowered(out, trimmedView(readString(product, QLatin1StringView("name"))));
    // The blank is added even beside an empty field, so name "Мыло" without an article and with
    // barcode "460" gives "мыло", two blanks, "460".
    out.append(QLatin1Char(' '));
    appendLowered(out, trimmedView(readString(product, QLatin1StringView("sku"))));
    out.append(QLatin1Char(' '));
    appendLowered(out, trimmedView(readString(product, QLatin1StringView("barcode"))));
}

// The category list from each product's trimmed "category_id" and
// "category_name".
template <typename IdAt, typename NameAt>
QList<ProductCategory> buildCategories(qsizetype count, IdAt idAt, NameAt nameAt,
                                       const QList<QJsonObject> &categoryRows)
{
    QHash<QString, QString> namesById;
    for (const QJsonObject &row : categoryRows) {
        const QString id = trimmedText(row, QLatin1StringView("id"));
        const QString name = trimmedText(row, QLatin1StringView("name"));
        // Rows lacking an id or a name add nothing; of several rows with one id, the last replaces
        // the earlier ones.
        if (!id.isEmpty() && !name.isEmpty())
            namesById.insert(id, name);
    }

    QList<ProductCategory> entries;
    QHash<QString, qsizetype> placeById;
    bool withoutCategory = false;
    for (qsizetype i = 0; i < count; ++i) {
        const QString id = idAt(i);
        if (id.isEmpty()) {
            withoutCategory = true;
            continue;
        }
        // The product's own category name comes first, then the category row's, then a dash, so an
        // entry is never nameless.
        QString name = nameAt(i);
        if (name.isEmpty())
            name = namesById.value(id);
        if (name.isEmpty())
            name = QStringLiteral("—");
        // Positions are stored rather than pointers because appending may move the entries. They
        // hold only until the sort below.
        const auto place = placeById.constFind(id);
        if (place == placeById.cend()) {
            placeById.insert(id, entries.size());
            entries.append({id, name});
        } else {
            // The last product of a category decides its name, while the entry keeps the place its
            // first product gave it.
            entries[*place].name = name;
        }
    }

    // Stable, so categories with equal names stay in the order in which the products first
    // mentioned them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProductCategory &a, const ProductCategory &b) { return a.name < b.name; });
    // Added after sorting, which keeps it in front whatever the other names are.
    if (withoutCategory)
        entries.prepend({QString::fromLatin1(NoCategoryId), QStringLiteral("— Без категории")});
    return entries;
}

} // namespace

QString productUnitNormalize(const QString &unit)
{
    const QString trimmed = unit.trimmed();
    if (trimmed.isEmpty())
        return PieceUnit;
    QString key;
    key.reserve(trimmed.size());
    // Blanks inside the text go too: " Шт . " becomes "шт.", which the list below turns into "шт".
    for (const QChar c : trimmed.toLower()) {
        if (!c.isSpace())
            key += c;
    }
    static const QStringList pieces = {QStringLiteral("шт."),     QStringLiteral("штука"),
                                       QStringLiteral("штук"),    QStringLiteral("штуки"),
                                       QStringLiteral("упаковка"), QStringLiteral("уп")};
    if (pieces.contains(key))
        return PieceUnit;
    // productUnitIsVolumeWeight knows only the long form, so the short spellings have to be mapped
    // here.
    if (key == QStringLiteral("л") || key == QStringLiteral("л."))
        return QStringLiteral("литр");
    // "шт" itself arrives here and is returned unchanged, as is any unit that is not recognised.
    return key;
}

bool productUnitIsPiece(const QString &unit)
{
    return productUnitNormalize(unit) == PieceUnit;
}

bool productUnitIsDimension(const QString &unit)
{
    static const QStringList units = {QStringLiteral("мм"), QStringLiteral("см"), QStringLiteral("м"),
                                      QStringLiteral("м²"), QStringLiteral("м³")};
    return units.contains(productUnitNormalize(unit));
}

bool productUnitIsVolumeWeight(const QString &unit)
{
    static const QStringList units = {QStringLiteral("мл"), QStringLiteral("литр"), QStringLiteral("г"),
                                      QStringLiteral("кг")};
    return units.contains(productUnitNormalize(unit));
}

int productUnitDecimalPlaces(const QString &unit)
{
    if (productUnitIsPiece(unit))
        return 0;
    if (productUnitIsDimension(unit))
        return 2;
    return 3;
}

QString productUnitLabel(const QJsonObject &product)
{
    const QString unit = trimmedText(product, QLatin1StringView("unit"));
    return unit.isEmpty() ? PieceUnit : unit;
}

QString formatProductQtyDisplay(const QString &unit, double quantity)
{
    // NaN and infinities count as zero, so neither the rounding nor the integer cast below sees
    // them.
    if (!std::isfinite(quantity))
        quantity = 0;
    const int decimals = productUnitDecimalPlaces(unit);
    const double rounded = roundHalfAwayFromZero(quantity, decimals);
    if (decimals == 0) {
        // -0.4 pieces round to zero and read "-1"; -0.6 needs no special case, as it rounds to -1
        // by itself.
        if (quantity < 0 && rounded == 0)
            return QStringLiteral("-1");
        // The bound keeps the cast inside the range of qint64, outside which converting a double
        // is undefined. Larger counts are printed from the double.
        if (std::fabs(rounded) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(rounded));
        return QString::number(rounded, 'f', 0);
    }
    QString text = QString::number(rounded, 'f', decimals);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    // At least two decimals are present here, so the loop stops at the comma at the latest and
    // whole zeros survive: 100 kilograms go "100,000", "100,", "100", while 2.5 goes "2,500",
    // "2,5".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char(',')))
        text.chop(1);
    return text;
}

double productStock(const QJsonObject &product)
{
    return readLenientNumber(product.value(QLatin1StringView("stock")));
}

QString formatProductStockLine(const QJsonObject &product)
{
    // The label keeps the product's own spelling and is classified only inside the formatting: 5
    // with unit "Штук" gives "Остаток: 5 Штук".
    const QString unit = productUnitLabel(product);
    return QStringLiteral("Остаток: ") + formatProductQtyDisplay(unit, productStock(product)) + QLatin1Char(' ') +
           unit;
}

bool productStockIsNegative(const QJsonObject &product)
{
    // Tests the unrounded value, so -0.4 pieces count as negative, in step with the "-1" shown for
    // them.
    return productStock(product) < 0;
}

namespace {

// The last product list this thread prepared: filtering and listing the
// categories of the same list again read nothing of the rows.
const ProductCatalogIndex &preparedIndex(const QList<QJsonObject> &products)
{
    // One slot per thread needs no lock, but a call with another list replaces the index and ends
    // the life of the reference returned before. Callers therefore use it within one expression.
    // The index holds a share of its list, so that list's memory cannot be freed and reused by a
    // different one while it is compared.
    thread_local std::optional<ProductCatalogIndex> last;
    if (!last || !last->isFor(products))
        last.emplace(products);
    return *last;
}

} // namespace

QList<ProductCategory> resolveProductCategories(const QList<QJsonObject> &products,
                                                const QList<QJsonObject> &categoryRows)
{
    return preparedIndex(products).categories(categoryRows);
}

ProductCatalogIndex::ProductCatalogIndex(const QList<QJsonObject> &products) : rows(products)
{
    // Reading a product's fields costs far more than the scan: a long list
    // is read in parts by the worker pool (SearchTexts::build), each row's
    // category fields with its text, written in place by the one thread
    // that reads the row.
    const qsizetype count = rows.size();
    categoryIds.resize(count);
    categoryNames.resize(count);
    // Taken once before the workers start: data() may detach the list, which must not happen while
    // several threads write. Each worker then writes only the elements of its own rows.
    QString *ids = categoryIds.data();
    QString *names = categoryNames.data();
    const QList<QJsonObject> &source = rows;
    texts = SearchTexts::build(count, [&source, ids, names](QString &out, qsizetype i) {
        const QJsonObject &product = source.at(i);
        appendSearchText(out, product);
        ids[i] = trimmedText(product, QLatin1StringView("category_id"));
        names[i] = trimmedText(product, QLatin1StringView("category_name"));
    });
}

bool ProductCatalogIndex::isFor(const QList<QJsonObject> &products) const
{
    // Compares the shared storage, not the contents, so the cost does not grow with the list. An
    // equal list built separately gives false and merely causes a new preparation.
    return rows.isSharedWith(products);
}

QList<int> ProductCatalogIndex::match(const QString &categoryId, const QString &searchText) const
{
    const QString category = categoryId.trimmed();
    // Trimmed and lower-cased like the prepared texts, otherwise "МЫЛО " would find nothing.
    const QString query = searchText.trimmed().toLower();
    const bool noCategory = category == QLatin1StringView(NoCategoryId);
    // Trimmed on both sides: a product listed under "12" because its id
    // reads " 12" must not vanish when "12" is chosen.
    const auto categoryPasses = [&](qsizetype i) {
        if (category.isEmpty())
            return true;
        const QString &own = categoryIds.at(i);
        return noCategory ? own.isEmpty() : own == category;
    };
    const qsizetype count = rows.size();
    // An empty query must take this branch, since rowsContaining finds nothing for it. With a
    // category chosen, the cheap id test runs first and only passing rows have their text
    // searched; a query alone is left to the single scan below.
    if (query.isEmpty() || !category.isEmpty()) {
        QList<int> passed;
        for (qsizetype i = 0; i < count; ++i) {
            if (categoryPasses(i) && (query.isEmpty() || texts.contains(i, query)))
                passed.append(static_cast<int>(i));
        }
        return passed;
    }
    return texts.rowsContaining(query);
}

QList<ProductCategory> ProductCatalogIndex::categories(const QList<QJsonObject> &categoryRows) const
{
    // The category rows are not part of the index but read at every call, so a changed category
    // list needs no new preparation.
    return buildCategories(
        rows.size(), [&](qsizetype i) { return categoryIds.at(i); }, [&](qsizetype i) { return categoryNames.at(i); },
        categoryRows);
}

QList<QJsonObject> filterProductCatalog(const QList<QJsonObject> &products, const QString &categoryId,
                                        const QString &searchText)
{
    // The positions fit `products` because the index was prepared for that very list.
    const QList<int> positions = preparedIndex(products).match(categoryId, searchText);
    QList<QJsonObject> passed;
    passed.reserve(positions.size());
    for (const int i : positions)
        passed.append(products.at(i));
    return passed;
}

} // namespace dorlemix

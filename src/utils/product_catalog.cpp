#include "utils/product_catalog.h"

#include "core/job_threads.h"
#include "core/json_values.h"
#include "utils/display_format.h"
#include "utils/search_texts.h"

#include <QHash>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace dorlemix {

namespace {

const QString PieceUnit = QStringLiteral("шт");

QString trimmedText(const QJsonObject &row, QLatin1StringView key)
{
    return readString(row, key).trimmed();
}

QStringView trimmedView(const QString &text)
{
    return QStringView(text).trimmed();
}

// The search text of one product: name, article and barcode, each trimmed,
// joined by one blank, lower-cased.
void appendSearchText(QString &out, const QJsonObject &product)
{
    appendLowered(out, trimmedView(readString(product, QLatin1StringView("name"))));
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
        QString name = nameAt(i);
        if (name.isEmpty())
            name = namesById.value(id);
        if (name.isEmpty())
            name = QStringLiteral("—");
        const auto place = placeById.constFind(id);
        if (place == placeById.cend()) {
            placeById.insert(id, entries.size());
            entries.append({id, name});
        } else {
            entries[*place].name = name;
        }
    }

    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProductCategory &a, const ProductCategory &b) { return a.name < b.name; });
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
    for (const QChar c : trimmed.toLower()) {
        if (!c.isSpace())
            key += c;
    }
    static const QStringList pieces = {QStringLiteral("шт."),     QStringLiteral("штука"),
                                       QStringLiteral("штук"),    QStringLiteral("штуки"),
                                       QStringLiteral("упаковка"), QStringLiteral("уп")};
    if (pieces.contains(key))
        return PieceUnit;
    if (key == QStringLiteral("л") || key == QStringLiteral("л."))
        return QStringLiteral("литр");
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
    if (!std::isfinite(quantity))
        quantity = 0;
    const int decimals = productUnitDecimalPlaces(unit);
    const double rounded = roundHalfAwayFromZero(quantity, decimals);
    if (decimals == 0) {
        if (quantity < 0 && rounded == 0)
            return QStringLiteral("-1");
        if (std::fabs(rounded) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(rounded));
        return QString::number(rounded, 'f', 0);
    }
    QString text = QString::number(rounded, 'f', decimals);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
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
    const QString unit = productUnitLabel(product);
    return QStringLiteral("Остаток: ") + formatProductQtyDisplay(unit, productStock(product)) + QLatin1Char(' ') +
           unit;
}

bool productStockIsNegative(const QJsonObject &product)
{
    return productStock(product) < 0;
}

namespace {

// The last product list this thread prepared: filtering and listing the
// categories of the same list again read nothing of the rows.
const ProductCatalogIndex &preparedIndex(const QList<QJsonObject> &products)
{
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

struct ProductCatalogIndex::Part {
    qsizetype from = 0;
    qsizetype to = 0;
    QString texts;
    // Relative to this part's texts.
    QList<qsizetype> starts;
    QStringList categoryIds;
    QStringList categoryNames;
};

ProductCatalogIndex::Part ProductCatalogIndex::prepare(const QList<QJsonObject> &rows, qsizetype from, qsizetype to)
{
    Part part;
    part.from = from;
    part.to = to;
    part.texts.reserve((to - from) * 48);
    part.starts.reserve(to - from);
    part.categoryIds.reserve(to - from);
    part.categoryNames.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) {
        const QJsonObject &product = rows.at(i);
        part.starts.append(part.texts.size());
        appendSearchText(part.texts, product);
        part.texts.append(QLatin1Char('\n'));
        part.categoryIds.append(trimmedText(product, QLatin1StringView("category_id")));
        part.categoryNames.append(trimmedText(product, QLatin1StringView("category_name")));
    }
    return part;
}

ProductCatalogIndex::ProductCatalogIndex(const QList<QJsonObject> &products) : rows(products)
{
    // Reading a product's fields costs far more than the scan: a long list
    // is read in parts by the worker pool, this thread taking its share.
    // The rows are only read, each part by one thread.
    // Parts small enough to spread evenly over busy workers, large enough
    // that a short list is read on this thread alone.
    constexpr qsizetype PartSize = 1024;
    const qsizetype count = rows.size();
    const qsizetype partCount =
        std::clamp<qsizetype>(count / PartSize, 1, 4 * std::max(1, QThread::idealThreadCount()));
    QList<Part> parts(partCount);
    for (qsizetype i = 0; i < partCount; ++i) {
        parts[i].from = count * i / partCount;
        parts[i].to = count * (i + 1) / partCount;
    }
    if (partCount == 1) {
        parts[0] = prepare(rows, 0, count);
    } else {
        const QList<QJsonObject> &source = rows;
        JobThreads::workers().parallelFor(static_cast<std::size_t>(partCount), [&source, &parts](std::size_t i) {
            Part &part = parts[static_cast<qsizetype>(i)];
            part = prepare(source, part.from, part.to);
        });
    }

    qsizetype textSize = 0;
    for (const Part &part : std::as_const(parts))
        textSize += part.texts.size();
    texts.reserve(textSize);
    starts.reserve(count + 1);
    categoryIds.reserve(count);
    categoryNames.reserve(count);
    for (const Part &part : std::as_const(parts)) {
        const qsizetype offset = texts.size();
        for (const qsizetype start : part.starts)
            starts.append(offset + start);
        texts.append(part.texts);
        categoryIds.append(part.categoryIds);
        categoryNames.append(part.categoryNames);
    }
    starts.append(texts.size());
}

bool ProductCatalogIndex::isFor(const QList<QJsonObject> &products) const
{
    return rows.isSharedWith(products);
}

QList<int> ProductCatalogIndex::match(const QString &categoryId, const QString &searchText) const
{
    const QString category = categoryId.trimmed();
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
    // A product's own text, without the line break after it.
    const auto textOf = [&](qsizetype i) {
        return QStringView(texts).sliced(starts.at(i), starts.at(i + 1) - starts.at(i) - 1);
    };

    QList<int> passed;
    const qsizetype count = rows.size();
    if (query.isEmpty() || !category.isEmpty()) {
        for (qsizetype i = 0; i < count; ++i) {
            if (categoryPasses(i) && (query.isEmpty() || textOf(i).contains(query)))
                passed.append(static_cast<int>(i));
        }
        return passed;
    }

    // One scan of all texts: after a hit, go on at the next product's text;
    // a hit that runs past its product's text is no hit.
    const QStringView all(texts);
    const qsizetype length = query.size();
    const QChar first = query.front();
    const QStringView rest = QStringView(query).sliced(1);
    qsizetype from = 0;
    qsizetype product = 0;
    while (from < all.size()) {
        // The query's first character is found by the vectorised search;
        // the rest is compared where it stands.
        const qsizetype at = all.indexOf(first, from);
        if (at < 0)
            break;
        if (!all.sliced(at + 1).startsWith(rest)) {
            from = at + 1;
            continue;
        }
        while (starts.at(product + 1) <= at)
            ++product;
        const qsizetype end = starts.at(product + 1) - 1;
        if (at + length <= end) {
            passed.append(static_cast<int>(product));
            from = starts.at(product + 1);
        } else {
            from = at + 1;
        }
    }
    return passed;
}

QList<ProductCategory> ProductCatalogIndex::categories(const QList<QJsonObject> &categoryRows) const
{
    return buildCategories(
        rows.size(), [&](qsizetype i) { return categoryIds.at(i); }, [&](qsizetype i) { return categoryNames.at(i); },
        categoryRows);
}

QList<QJsonObject> filterProductCatalog(const QList<QJsonObject> &products, const QString &categoryId,
                                        const QString &searchText)
{
    const QList<int> positions = preparedIndex(products).match(categoryId, searchText);
    QList<QJsonObject> passed;
    passed.reserve(positions.size());
    for (const int i : positions)
        passed.append(products.at(i));
    return passed;
}

} // namespace dorlemix

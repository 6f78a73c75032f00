#include "utils/product_catalog.h"

#include "utils/display_format.h"
#include "utils/json_values.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace dorlemix {

namespace {

const QString PieceUnit = QStringLiteral("шт");

QString trimmedText(const QJsonObject &row, QLatin1StringView key)
{
    return readString(row.value(key)).trimmed();
}

// The search text of one product: name, article and barcode.
QString searchTextOf(const QJsonObject &product)
{
    QString text = trimmedText(product, QLatin1StringView("name"));
    text += QLatin1Char(' ');
    text += trimmedText(product, QLatin1StringView("sku"));
    text += QLatin1Char(' ');
    text += trimmedText(product, QLatin1StringView("barcode"));
    return text.toLower();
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

QList<ProductCategory> resolveProductCategories(const QList<QJsonObject> &products,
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
    for (const QJsonObject &product : products) {
        const QString id = trimmedText(product, QLatin1StringView("category_id"));
        if (id.isEmpty()) {
            withoutCategory = true;
            continue;
        }
        QString name = trimmedText(product, QLatin1StringView("category_name"));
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

ProductCatalogIndex::ProductCatalogIndex(const QList<QJsonObject> &products) : rows(products)
{
    searchTexts.reserve(rows.size());
    categoryIds.reserve(rows.size());
    for (const QJsonObject &product : std::as_const(rows)) {
        searchTexts.append(searchTextOf(product));
        categoryIds.append(trimmedText(product, QLatin1StringView("category_id")));
    }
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
    QList<int> passed;
    passed.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!category.isEmpty()) {
            // Trimmed on both sides: a product listed under "12" because
            // its id reads " 12" must not vanish when "12" is chosen.
            const QString &own = categoryIds.at(i);
            if (noCategory ? !own.isEmpty() : own != category)
                continue;
        }
        if (!query.isEmpty() && !searchTexts.at(i).contains(query))
            continue;
        passed.append(static_cast<int>(i));
    }
    return passed;
}

QList<QJsonObject> filterProductCatalog(const QList<QJsonObject> &products, const QString &categoryId,
                                        const QString &searchText)
{
    // The last list filtered on this thread, prepared once.
    thread_local std::optional<ProductCatalogIndex> last;
    if (!last || !last->isFor(products))
        last.emplace(products);
    const QList<int> positions = last->match(categoryId, searchText);
    QList<QJsonObject> passed;
    passed.reserve(positions.size());
    for (const int i : positions)
        passed.append(products.at(i));
    return passed;
}

} // namespace dorlemix

#pragma once

#include "utils/search_texts.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace dorlemix {

// How the warehouse screens show a product's stock and narrow the catalog.
// Products are rows of "core" / "products", categories rows of
// "core" / "categories".

// The unit as classified: trimmed, lower-cased, blanks removed; empty gives
// "шт", the piece spellings and packs give "шт", "л"/"л." give "литр".
QString productUnitNormalize(const QString &unit);
bool productUnitIsPiece(const QString &unit);
// "мм", "см", "м", "м²", "м³".
bool productUnitIsDimension(const QString &unit);
// "мл", "литр", "г", "кг".
bool productUnitIsVolumeWeight(const QString &unit);
// 0 for pieces, 2 for dimensions, 3 for every other unit.
int productUnitDecimalPlaces(const QString &unit);

// The unit as shown: the product's "unit" trimmed, "шт" when empty.
QString productUnitLabel(const QJsonObject &product);

// The quantity with the unit's decimals (halves away from zero), a comma as
// separator and no trailing zeros. A negative piece count that rounds to 0
// reads "-1", so a shortage never shows as nothing.
QString formatProductQtyDisplay(const QString &unit, double quantity);

// The product's "stock": a number as it is, a text with "," read as ".",
// 0 when missing or unreadable.
double productStock(const QJsonObject &product);
// "Остаток: <quantity> <unit>".
QString formatProductStockLine(const QJsonObject &product);
bool productStockIsNegative(const QJsonObject &product);

// One entry of the category choice. `NoCategoryId` stands for the products
// without a category.
struct ProductCategory {
    QString id;
    QString name;
    bool operator==(const ProductCategory &) const = default;
};
inline constexpr const char *NoCategoryId = "__none__";

// The categories that have products, sorted by name in code-unit order, led
// by "— Без категории" when some product has no category.
QList<ProductCategory> resolveProductCategories(const QList<QJsonObject> &products,
                                                const QList<QJsonObject> &categoryRows);

// The products that pass the category (empty: all; NoCategoryId: those
// without one) and the search text (over name, article and barcode, any
// case), in stored order. Repeated calls with the same product list reuse
// its prepared search texts, so a keystroke is one scan.
QList<QJsonObject> filterProductCatalog(const QList<QJsonObject> &products, const QString &categoryId,
                                        const QString &searchText);

// A product list with its search texts prepared once: for the holders of a
// list that is filtered at every keystroke. The list is kept (shared, not
// copied) and recognised by identity: the snapshot hands out the same list
// until it is replaced, and any change to a list makes a new one.
class ProductCatalogIndex {
public:
    ProductCatalogIndex() = default;
    explicit ProductCatalogIndex(const QList<QJsonObject> &products);

    // Whether this index was prepared for that very list.
    bool isFor(const QList<QJsonObject> &products) const;
    const QList<QJsonObject> &products() const { return rows; }
    qsizetype size() const { return rows.size(); }

    // Positions in products() that pass, in stored order.
    QList<int> match(const QString &categoryId, const QString &searchText) const;

    // resolveProductCategories over the prepared fields.
    QList<ProductCategory> categories(const QList<QJsonObject> &categoryRows) const;

private:
    QList<QJsonObject> rows;
    // Each product's "name sku barcode" (trimmed, lower-cased): one text,
    // so a keystroke is one scan of memory.
    SearchTexts texts;
    // "category_id" and "category_name" as trimmed text.
    QStringList categoryIds;
    QStringList categoryNames;
};

} // namespace dorlemix

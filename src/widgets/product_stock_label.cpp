/*
 * Turns a product's JSON into its stock line with a matching font and colour.
 * ProductStockLook::of() works out the text and whether the stock is negative, and
 * ProductStockLabel keeps the product, prefix and colour it was given. Its setters each store a
 * value and end in apply(), which rebuilds the look from those fields, so they can be called in
 * any order.
 */
#include "widgets/product_stock_label.h"

#include "utils/product_catalog.h"
#include "widgets/crm_theme.h"

#include <QPalette>

namespace dorlemix {

ProductStockLook ProductStockLook::of(const QJsonObject &product, const QString &prefix)
{
    ProductStockLook look;
    look.text = formatProductStockLine(product);
    // This text is cut off the formatted line by its length of 8, not searched for, so it must
    // stay equal to the start of what formatProductStockLine() returns. With the prefix "Склад:",
    // "Остаток: 4 шт" becomes "Склад: 4 шт".
    const QString standard = QStringLiteral("Остаток:");
    if (prefix != standard)
        look.text = prefix + look.text.mid(standard.size());
    look.negative = productStockIsNegative(product);
    return look;
}

QFont ProductStockLook::font(const QFont &base) const
{
    QFont f = base;
    f.setPixelSize(13);
    f.setWeight(negative ? QFont::DemiBold : QFont::Normal);
    return f;
}

QColor ProductStockLook::color(const QColor &normal, const QColor &negativeColor) const
{
    return negative ? negativeColor : normal;
}

QColor ProductStockLabel::defaultNegativeColor()
{
    return theme::red;
}

ProductStockLabel::ProductStockLabel(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("productStockLabel"));
    setTextFormat(Qt::PlainText);
    apply();
}

ProductStockLabel::ProductStockLabel(const QJsonObject &product, QWidget *parent) : ProductStockLabel(parent)
{
    setProduct(product);
}

void ProductStockLabel::setProduct(const QJsonObject &value)
{
    product = value;
    apply();
}

void ProductStockLabel::setPrefix(const QString &value)
{
    prefix = value;
    apply();
}

void ProductStockLabel::setNegativeColor(const QColor &color)
{
    negativeColor = color;
    apply();
}

void ProductStockLabel::apply()
{
    look = ProductStockLook::of(product, prefix);
    setText(look.text);
    // Size and weight are set outright, so feeding the label's own font back in does not add up
    // over repeated calls.
    setFont(look.font(font()));
    if (look.negative) {
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, negativeColor);
        setPalette(pal);
    } else {
        // An empty palette resolves nothing: the label takes its parent's
        // colours again.
        setPalette(QPalette());
    }
}

} // namespace dorlemix

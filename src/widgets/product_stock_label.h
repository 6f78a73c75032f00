#pragma once

#include <QColor>
#include <QFont>
#include <QJsonObject>
#include <QLabel>
#include <QString>

namespace dorlemix {

// How a product's stock line looks, for the label and for list rows that
// paint it themselves.
struct ProductStockLook {
    QString text;
    bool negative = false;

    static ProductStockLook of(const QJsonObject &product, const QString &prefix = QStringLiteral("Остаток:"));
    // 13 px; semi-bold when the stock is negative.
    QFont font(const QFont &base) const;
    QColor color(const QColor &normal, const QColor &negativeColor) const;
};

// The stock line under a product: "Остаток: 4 шт", red and semi-bold when
// the stock is below 0.
class ProductStockLabel : public QLabel {
    Q_OBJECT
public:
    static QColor defaultNegativeColor();

    explicit ProductStockLabel(QWidget *parent = nullptr);
    ProductStockLabel(const QJsonObject &product, QWidget *parent = nullptr);

    void setProduct(const QJsonObject &product);
    // The text before the quantity; "Остаток:" unless set.
    void setPrefix(const QString &prefix);
    void setNegativeColor(const QColor &color);

    bool isNegative() const { return look.negative; }

private:
    void apply();

    QJsonObject product;
    QString prefix = QStringLiteral("Остаток:");
    QColor negativeColor = defaultNegativeColor();
    ProductStockLook look;
};

} // namespace dorlemix

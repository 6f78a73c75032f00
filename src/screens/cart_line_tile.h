#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

namespace dorlemix {

class ProductImageWidget;

// One line of the sales receipt, owned by the cart and edited in place by
// its row: "product_id", "product_name", "category_id", "quantity",
// "price", "line_discount_percent" and the three picture fields.
using CartLine = std::shared_ptr<QJsonObject>;

// A receipt row: thumbnail, name and remove button; minus, quantity, price
// and plus; the line total. The fields write the line when the user leaves
// them (or presses Enter); a field is never rewritten while it has the
// focus, so typing is never disturbed by a rebuild of the desk.
class CartLineTile : public QWidget {
    Q_OBJECT
public:
    CartLineTile(CartLine line, const QString &siteBaseUrl, std::function<void()> onChanged,
                 std::function<void()> onRemove, QWidget *parent = nullptr);

    const CartLine &line() const { return cartLine; }

    // The desk's rebuild: fields show the line's quantity and price (a field
    // being typed in keeps its text), the total follows.
    void syncFromLine();
    // The divider above the row; the first row has none.
    void setDividerShown(bool shown);

    QLineEdit *quantityField() const { return qty; }
    QLineEdit *priceField() const { return price; }

    // A field's text for a value: a whole value without decimals, any other
    // with two decimals and a point (1 -> "1", 1.5 -> "1.50", 0.001 ->
    // "0.00"); text is read as a number, 0 when it does not read.
    static QString fmtNum(const QJsonValue &value);
    // A quantity field's text: as fmtNum, but a weight keeps its third
    // decimal (0.375 -> "0.375", 1.5 -> "1.50", 0.001 -> "0.001").
    static QString fmtQty(const QJsonValue &value);
    // "quantity" × "price" of a line to the kopeck, absent values as 0.
    static double lineTotal(const QJsonObject &line);
    // A field holds a text that is no number, refused and not applied.
    bool hasRefusedField() const;

    void applyQty();
    void applyPrice();
    void stepQty(int step);

private:
    void showTotal();
    void writeField(QLineEdit *field, const QString &text);

    CartLine cartLine;
    std::function<void()> onChanged;
    std::function<void()> onRemove;
    QFrame *divider;
    ProductImageWidget *thumbnail;
    QLabel *name;
    QLineEdit *qty;
    QLineEdit *price;
    QLabel *total;
};

} // namespace dorlemix

/*
 * Shows one cart line as a tile with picture, name, quantity, price and total, and writes the
 * user's edits back into the JSON object behind cartLine. That object is the source for what is
 * shown: a typed value or a step is rounded, stored there, formatted back into its field, and then
 * the total is worked out from it. onChanged runs last, when line and fields agree. A change made
 * to the line elsewhere reaches the tile through syncFromLine. Stepping below the least quantity
 * calls onRemove instead of storing anything.
 */
#include "screens/cart_line_tile.h"

#include "core/json_values.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/icons.h"
#include "widgets/payment_choice_tile.h"
#include "widgets/plain_text.h"
#include "widgets/pos_icons.h"
#include "widgets/product_image_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace dorlemix {

namespace {

// A name in at most two lines, the second cut with an ellipsis.
class TwoLineLabel : public QLabel {
public:
    TwoLineLabel(const QString &text, QWidget *parent)
        : QLabel(parent)
        , full(text)
    {
        // relayout puts in the line break itself, so the label's own wrapping must stay off or it
        // could break the text again.
        setWordWrap(false);
        // A product name is shown as written, never as markup.
        setTextFormat(Qt::PlainText);
        setToolTip(plainToolTip(text));
        // With the width ignored, a long name cannot widen the tile; it gets the width left over
        // and is cut to fit.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    QString fullText() const { return full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        relayout();
    }

    // Room for two lines is reserved even for a short name, so the height does not depend on the
    // text.
    QSize minimumSizeHint() const override { return QSize(0, 2 * fontMetrics().height()); }
    QSize sizeHint() const override { return QSize(160, 2 * fontMetrics().height()); }

private:
    // Breaks the full name anew for the current width; it starts from full rather than from the
    // shown text, so a name cut earlier comes back when the label grows.
    void relayout()
    {
        // Before the first real layout the width may be 0, and the line needs a positive one.
        const int width = std::max(1, contentsRect().width());
        QTextLayout layout(full, font());
        layout.beginLayout();
        QStringList lines;
        while (lines.size() < 2) {
            QTextLine line = layout.createLine();
            // The name ended within the first line, so there is no second.
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The second line takes the rest of the name, cut to the width.
            if (lines.size() == 1)
                lines << fontMetrics().elidedText(full.mid(line.textStart()), Qt::ElideRight, width);
            else
                lines << full.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        const QString shown = lines.join(QLatin1Char('\n'));
        // Setting the text makes the label update its geometry, so this is done only when the
        // breaks really changed.
        if (text() != shown)
            setText(shown);
    }

    QString full;
};

QToolButton *stepButton(const QString &icon, const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(themedIcon(icon, theme::seed));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(34, 34);
    b->setAutoRaise(true);
    // Taking the focus on a click makes a field being typed in apply its
    // text before the step.
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace

// Both callbacks may be empty; they are tested before each call. The signals are connected at the
// end, after the fields have been filled, so building the tile does not report a change.
CartLineTile::CartLineTile(CartLine line, const QString &siteBaseUrl, std::function<void()> changed,
                           std::function<void()> remove, QWidget *parent)
    : QWidget(parent)
    , cartLine(std::move(line))
    , onChanged(std::move(changed))
    , onRemove(std::move(remove))
{
    ensurePosIcons();
    setObjectName(QStringLiteral("cartLine"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(6);

    divider = CrmTheme::divider(this);
    column->addWidget(divider);
    column->addSpacing(2);

    const QJsonObject &l = *cartLine;
    auto *top = new QHBoxLayout();
    top->setSpacing(8);
    QJsonObject picture;
    // A key the line lacks yields an undefined value, and inserting that into a QJsonObject adds
    // nothing, so missing pictures stay missing.
    for (const char *key : {"image_url", "image_local_path", "image"})
        picture.insert(QLatin1String(key), l.value(QLatin1String(key)));
    thumbnail = new ProductImageWidget(picture, 36, 8, siteBaseUrl, this);
    top->addWidget(thumbnail, 0, Qt::AlignTop);
    name = new TwoLineLabel(readString(l.value(QStringLiteral("product_name"))), this);
    name->setObjectName(QStringLiteral("cartLineName"));
    name->setFont(CrmTheme::font(13, 600));
    top->addWidget(name, 1);
    auto *removeButton = stepButton(QStringLiteral("close"), QStringLiteral("cartLineRemove"), this);
    removeButton->setIcon(themedIcon(QStringLiteral("close"), theme::textSecondary));
    removeButton->setToolTip(QStringLiteral("Удалить"));
    top->addWidget(removeButton, 0, Qt::AlignTop);
    column->addLayout(top);

    auto *fields = new QHBoxLayout();
    fields->setSpacing(6);
    auto *minus = stepButton(QStringLiteral("remove"), QStringLiteral("cartLineMinus"), this);
    fields->addWidget(minus, 0, Qt::AlignBottom);
    qty = new QLineEdit(fmtQty(l.value(QStringLiteral("quantity"))));
    qty->setObjectName(QStringLiteral("cartLineQty"));
    installDecimalTextFilter(qty);
    fields->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Кол-во"), qty), 1);
    price = new QLineEdit(fmtNum(l.value(QStringLiteral("price"))));
    price->setObjectName(QStringLiteral("cartLinePrice"));
    installDecimalTextFilter(price);
    fields->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Цена ₽"), price), 1);
    auto *plus = stepButton(QStringLiteral("plus"), QStringLiteral("cartLinePlus"), this);
    fields->addWidget(plus, 0, Qt::AlignBottom);
    column->addLayout(fields);

    total = CrmTheme::label(QString(), theme::bodyPx, 500, theme::textSecondary, this);
    total->setObjectName(QStringLiteral("cartLineTotal"));
    total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(total);
    // Needs both cartLine and the total label, so it comes after the label is made.
    showTotal();

    connect(removeButton, &QToolButton::clicked, this, [this] {
        if (onRemove)
            onRemove();
    });
    connect(minus, &QToolButton::clicked, this, [this] { stepQty(-1); });
    connect(plus, &QToolButton::clicked, this, [this] { stepQty(1); });
    // Enter in the quantity moves on to the price; leaving a field applies it.
    connect(qty, &QLineEdit::returnPressed, price, [this] { price->setFocus(Qt::TabFocusReason); });
    connect(qty, &QLineEdit::editingFinished, this, &CartLineTile::applyQty);
    connect(price, &QLineEdit::editingFinished, this, &CartLineTile::applyPrice);
}

// Whole numbers are written without a fraction and others with two digits: 1500 gives "1500" and
// 99.5 gives "99.50". Wholeness is tested before the rounding, so 99.999 gives "100.00".
QString CartLineTile::fmtNum(const QJsonValue &value)
{
    double v = 0;
    if (value.isDouble())
        v = value.toDouble();
    else if (!value.isNull() && !value.isUndefined())
        v = readTypedAmount(textForm(value)).value_or(0);
    // An infinite or undefined number would otherwise be written into the field as a word.
    if (!std::isfinite(v))
        v = 0;
    if (v == std::trunc(v))
        return QString::number(v, 'f', 0);
    return QString::number(roundHalfAwayFromZero(v, 2), 'f', 2);
}

QString CartLineTile::fmtQty(const QJsonValue &value)
{
    // A weight keeps its grams: 0.375 kg reads 0.375, not a rounded 0.38
    // the total would not follow.
    const double v = value.isDouble() ? value.toDouble() : readTypedAmount(textForm(value)).value_or(0);
    const double grams = roundHalfAwayFromZero(std::isfinite(v) ? v : 0, 3);
    // The third decimal decides the form: 1.125 differs from its two-digit rounding and is written
    // in full, while 1.5 goes to fmtNum and reads "1.50", and 2 reads "2".
    if (grams != roundHalfAwayFromZero(grams, 2))
        return QString::number(grams, 'f', 3);
    return fmtNum(grams);
}

// With 0.375 at a price of 499 the product is 187.125, which becomes 187.13.
double CartLineTile::lineTotal(const QJsonObject &line)
{
    // To the kopeck, as the receipt shows it and the sale is recorded.
    return roundHalfAwayFromZero(
        readDouble(line.value(QStringLiteral("quantity")), 0) * readDouble(line.value(QStringLiteral("price")), 0), 2);
}

// While a field carries an error, its text and the line differ: the line still holds the last
// value that was applied.
bool CartLineTile::hasRefusedField() const
{
    return !fieldError(qty).isEmpty() || !fieldError(price).isEmpty();
}

// A field with the focus is left alone so that text being typed is not overwritten. The total is
// refreshed regardless, because it depends on the line and not on the fields.
void CartLineTile::syncFromLine()
{
    const QString q = fmtQty(cartLine->value(QStringLiteral("quantity")));
    const QString p = fmtNum(cartLine->value(QStringLiteral("price")));
    if (!qty->hasFocus() && qty->text() != q)
        qty->setText(q);
    if (!price->hasFocus() && price->text() != p)
        price->setText(p);
    showTotal();
}

void CartLineTile::setDividerShown(bool shown)
{
    divider->setVisible(shown);
}

void CartLineTile::writeField(QLineEdit *field, const QString &text)
{
    // Setting even the same text would move the cursor, so an unchanged field is left as it is.
    if (field->text() == text)
        return;
    field->setText(text);
    field->setCursorPosition(int(text.size()));
}

void CartLineTile::applyQty()
{
    // A text that is no number is refused in the field; the line keeps its
    // quantity. An emptied field counts as 0, so the least quantity.
    const std::optional<double> typed = readNumberField(qty, 0.0);
    if (!typed)
        return;
    double q = roundHalfAwayFromZero(*typed, 3);
    // Typing cannot remove a line: 0, a negative number or 0.0004, which rounds to 0, all become
    // 0.001. Removal is left to the minus and close buttons.
    if (q < 0.001)
        q = 0.001;
    // The line is written before showTotal, which reads it back, and before onChanged, so the
    // listener finds the new quantity in place.
    cartLine->insert(QStringLiteral("quantity"), q);
    writeField(qty, fmtQty(q));
    showTotal();
    if (onChanged)
        onChanged();
}

void CartLineTile::applyPrice()
{
    const std::optional<double> typed = readNumberField(price, 0.0);
    if (!typed)
        return;
    double p = roundHalfAwayFromZero(*typed, 2);
    // Unlike the quantity, a price may be 0; only negative values are raised.
    if (p < 0)
        p = 0;
    cartLine->insert(QStringLiteral("price"), p);
    writeField(price, fmtNum(p));
    showTotal();
    if (onChanged)
        onChanged();
}

// Works from the quantity held in the line, not from the field's text. The fraction is kept: plus
// turns 1.5 into 2.5 and minus turns it into 0.5.
void CartLineTile::stepQty(int step)
{
    const QJsonValue held = cartLine->value(QStringLiteral("quantity"));
    // A line with no quantity counts as 1 here, so plus gives 2 and minus removes it.
    const double current = (held.isNull() || held.isUndefined()) ? 1.0 : readDouble(held, 0);
    const double q = current + step;
    // A step that leaves nothing is a removal: from 1 or from 0.5, minus calls onRemove and
    // returns with the line's quantity untouched.
    if (q < 0.001) {
        if (onRemove)
            onRemove();
        return;
    }
    cartLine->insert(QStringLiteral("quantity"), roundHalfAwayFromZero(q, 3));
    // The step replaces whatever the field held, so an earlier refusal no longer applies and must
    // be cleared, or hasRefusedField would go on reporting it.
    setFieldError(qty, QString());
    writeField(qty, fmtQty(roundHalfAwayFromZero(q, 3)));
    showTotal();
    if (onChanged)
        onChanged();
}

void CartLineTile::showTotal()
{
    // Calculated from the stored line, so text still being typed does not show in the total until
    // it is applied.
    total->setText(QStringLiteral("= ") + kopeckAmountText(lineTotal(*cartLine)) + QStringLiteral(" ₽"));
}

} // namespace dorlemix

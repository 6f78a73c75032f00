/*
 * Keeps number fields to digits and separators while they are edited, parses their text on request
 * and shows a message when it is no number. The validator corrects each edit in place;
 * readNumberField later parses the text with readTypedAmount and passes the outcome to
 * setFieldError. No pointer to the message label is kept: it is found by object name, the field's
 * own plus "Error", among the direct children of the field's parent.
 */
#include "widgets/decimal_text_filter.h"

#include "utils/display_format.h"
#include "widgets/crm_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace dorlemix {

namespace {

QLabel *errorLabelOf(const QLineEdit *field)
{
    if (!field->parentWidget())
        return nullptr;
    return field->parentWidget()->findChild<QLabel *>(field->objectName() + QStringLiteral("Error"),
                                                      Qt::FindDirectChildrenOnly);
}

bool allowed(QChar c)
{
    // An explicit range, as QChar::isDigit would also let in the digits of other scripts.
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char(',');
}

} // namespace

QString DecimalTextFilter::strip(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (allowed(c))
            out.append(c);
    return out;
}

QValidator::State DecimalTextFilter::validate(QString &input, int &pos) const
{
    // The line edit takes the corrected text and caret as they are given back
    // here, in the same edit: no second change reaches its listeners.
    QString out;
    out.reserve(input.size());
    int caret = pos;
    // Only characters dropped before the caret move it: pasting "1 000,50" with pos 8 gives
    // "1000,50" and caret 7.
    for (int i = 0; i < input.size(); ++i) {
        if (allowed(input.at(i)))
            out.append(input.at(i));
        else if (i < pos)
            --caret;
    }
    input = out;
    pos = qBound(0, caret, int(out.size()));
    // No edit is refused, so "1,,2" can stand in the field until readNumberField judges it.
    return Acceptable;
}

void installDecimalTextFilter(QLineEdit *field)
{
    field->setValidator(new DecimalTextFilter(field));
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
}

QString notANumberText()
{
    return QStringLiteral("Не число. Введите, например, 1500,50");
}

std::optional<double> readNumberField(QLineEdit *field, std::optional<double> whenEmpty)
{
    const QString text = field->text();
    QString bare = text;
    // Blanks are removed only for the emptiness test; the parser gets the text as typed.
    bare.removeIf([](QChar c) { return c.isSpace(); });
    // A lone separator is a number being started (",5"), not a typo.
    const bool nothing = bare.isEmpty() || bare == QLatin1String(",") || bare == QLatin1String(".");
    std::optional<double> value = nothing ? whenEmpty : readTypedAmount(text);
    setFieldError(field, value ? QString() : notANumberText());
    return value;
}

void setFieldError(QLineEdit *field, const QString &text)
{
    QLabel *label = errorLabelOf(field);
    if (text.isEmpty()) {
        if (label)
            label->hide();
        return;
    }
    QWidget *box = field->parentWidget();
    // The label is made at the first message and reused after that, since clearing only hides it.
    if (!label && box) {
        label = CrmTheme::label(QString(), theme::smallPx, 500, theme::red, box);
        label->setObjectName(field->objectName() + QStringLiteral("Error"));
        label->setWordWrap(true);
        // Under the field in its own column; beside it only when the field
        // stands in a row.
        if (auto *column = qobject_cast<QBoxLayout *>(box->layout())) {
            const int at = column->indexOf(field);
            column->insertWidget(at < 0 ? -1 : at + 1, label);
        }
    }
    if (!label)
        return;
    label->setText(text);
    label->show();
}

QString fieldError(const QLineEdit *field)
{
    const QLabel *label = errorLabelOf(field);
    // isHidden() rather than isVisible(), so the message is still reported while the page around
    // the field is not on screen.
    return label && !label->isHidden() ? label->text() : QString();
}

} // namespace dorlemix

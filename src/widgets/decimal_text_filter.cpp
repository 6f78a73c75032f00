#include "widgets/decimal_text_filter.h"

#include <QLineEdit>

namespace dorlemix {

namespace {

bool allowed(QChar c)
{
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
    for (int i = 0; i < input.size(); ++i) {
        if (allowed(input.at(i)))
            out.append(input.at(i));
        else if (i < pos)
            --caret;
    }
    input = out;
    pos = qBound(0, caret, int(out.size()));
    return Acceptable;
}

void installDecimalTextFilter(QLineEdit *field)
{
    field->setValidator(new DecimalTextFilter(field));
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
}

} // namespace dorlemix

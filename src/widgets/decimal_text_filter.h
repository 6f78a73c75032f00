#pragma once

#include <QValidator>

class QLineEdit;

namespace dorlemix {

// The filter of amount and quantity fields: only the digits 0-9, points and
// commas get in, typed or pasted ("1 000,50" arrives as "1000,50"). Other
// characters are dropped where they stood and the caret stays right after
// what the user typed, so the field is never reformatted under the caret.
class DecimalTextFilter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;

    // The text with every character outside the allowed set removed.
    static QString strip(const QString &text);
};

// Gives the field the filter and asks for the decimal-number keyboard.
void installDecimalTextFilter(QLineEdit *field);

} // namespace dorlemix

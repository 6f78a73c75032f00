#pragma once

#include <QString>
#include <QValidator>

#include <optional>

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

// What a field says under itself when its text is no number.
QString notANumberText();

// The number a field holds, read as a person types it (blanks dropped, a
// comma read as a point). A text that is no number ("1.500,50", "12,5,0")
// is refused: the field shows notANumberText() under itself and none is
// answered, so the caller sends and stores nothing. An empty field answers
// `whenEmpty` (none: refused as well). A number read clears the message.
std::optional<double> readNumberField(QLineEdit *field, std::optional<double> whenEmpty = std::nullopt);

// Shows a message in red under the field (an empty text removes it).
void setFieldError(QLineEdit *field, const QString &text);
// The message a field shows under itself; empty when none.
QString fieldError(const QLineEdit *field);

} // namespace dorlemix

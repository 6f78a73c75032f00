#pragma once

#include <QJsonValue>
#include <QString>

namespace dorlemix {

// Russian phone numbers: reduce to digits, bring to the eleven-digit form
// that begins with 7, group for display, compare by the last ten digits.
class PhoneFormat {
public:
    // Every character that is not an ASCII digit removed.
    static QString digitsOnly(const QString &text);

    // The form sent to the server and stored: eleven digits beginning with 8
    // become 7..., ten digits not beginning with 7 gain a leading 7, more than
    // eleven digits are cut to eleven. Empty when the text holds no digit.
    static QString normalize(const QString &text);

    // The normalised digits in groups of 1, 3, 3, 2 and 2 ("7 999 111 22 33");
    // a shorter number shows its leading groups only.
    static QString formatDisplay(const QString &text);

    // The last ten digits, or all of them when there are fewer.
    static QString last10(const QString &text);

    // Both hold at least ten digits and their last ten are equal, so 8... and
    // +7... spellings of one number match.
    static bool phonesMatch(const QString &a, const QString &b);

    // Up to eleven digits grouped 1-3-3-2-2 as they are, without normalising.
    static QString groupDigits(const QString &digits);

    // normalize() of a text that is already only digits.
    static QString normalizeDigits(const QString &digits);
};

// The value's text (numbers by their text form), trimmed, for display;
// empty for null, a missing value or blank text.
QString formatPhoneDisplay(const QJsonValue &value);
QString formatPhoneDisplay(const QString &text);

// The phone mask of text fields: called with the field's text and caret
// before and after every user change, answers what the field shows.
class RuPhoneInputFormatter {
public:
    struct EditValue {
        QString text;
        int caret = 0;
        bool operator==(const EditValue &) const = default;
    };

    static EditValue format(const EditValue &previous, const EditValue &next);
};

} // namespace dorlemix

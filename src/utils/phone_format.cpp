#include "utils/phone_format.h"

#include "core/json_values.h"

namespace dorlemix {

QString PhoneFormat::digitsOnly(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    }
    return out;
}

QString PhoneFormat::normalizeDigits(const QString &digits)
{
    QString d = digits;
    if (d.size() == 11 && d.front() == QLatin1Char('8'))
        d[0] = QLatin1Char('7');
    else if (d.size() == 10 && d.front() != QLatin1Char('7'))
        d.prepend(QLatin1Char('7'));
    if (d.size() > 11)
        d.truncate(11);
    return d;
}

QString PhoneFormat::normalize(const QString &text)
{
    return normalizeDigits(digitsOnly(text));
}

QString PhoneFormat::groupDigits(const QString &digits)
{
    static constexpr int groupStarts[] = {0, 1, 4, 7, 9};
    static constexpr int groupEnds[] = {1, 4, 7, 9, 11};
    QString out;
    const int n = static_cast<int>(digits.size());
    for (int g = 0; g < 5 && groupStarts[g] < n; ++g) {
        if (!out.isEmpty())
            out.append(QLatin1Char(' '));
        out.append(digits.mid(groupStarts[g], std::min(groupEnds[g], n) - groupStarts[g]));
    }
    return out;
}

QString PhoneFormat::formatDisplay(const QString &text)
{
    return groupDigits(normalize(text));
}

QString PhoneFormat::last10(const QString &text)
{
    const QString d = digitsOnly(text);
    return d.size() >= 10 ? d.right(10) : d;
}

bool PhoneFormat::phonesMatch(const QString &a, const QString &b)
{
    const QString x = last10(a);
    const QString y = last10(b);
    return x.size() >= 10 && y.size() >= 10 && x == y;
}

QString formatPhoneDisplay(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QString() : PhoneFormat::formatDisplay(t);
}

QString formatPhoneDisplay(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QString();
    return formatPhoneDisplay(textForm(value));
}

RuPhoneInputFormatter::EditValue RuPhoneInputFormatter::format(const EditValue &previous, const EditValue &next)
{
    // The previous value is not needed: the digits alone decide what shows.
    Q_UNUSED(previous);
    const QString digits = PhoneFormat::digitsOnly(next.text);
    if (digits.isEmpty())
        return {QString(), 0};
    // Ten digits beginning with 8 are a number still being typed in its 8...
    // form: prefixing a 7 now would turn it into a different number that the
    // eleventh digit could no longer repair. Group them as they are.
    const QString shown = (digits.size() == 10 && digits.front() == QLatin1Char('8'))
        ? PhoneFormat::groupDigits(digits)
        : PhoneFormat::formatDisplay(digits);
    return {shown, static_cast<int>(shown.size())};
}

} // namespace dorlemix

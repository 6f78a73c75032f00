/*
 * Turns HTML templates into printable invoice pages. load supplies the template text, fill puts
 * values into it, block reduces the result to one invoice, and document joins such blocks into a
 * page that prints itself. fill inserts values as they are, so text from users has to go through
 * esc first. Only load keeps changing state, a table of templates behind a mutex.
 */
#include "services/invoice_template.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace dorlemix::invoice {

// Works on the source characters once, so the & of an entity it has just written is not escaped
// again. Calling it twice on the same text does that: "<" becomes "&lt;" and then "&amp;lt;".
QString esc(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString fill(const QString &templateText, const QHash<QString, QString> &values)
{
    static const QRegularExpression placeholder(QStringLiteral("\\[\\[([A-Z0-9_]+)\\]\\]"));
    QString out;
    out.reserve(templateText.size() * 2);
    qsizetype pos = 0;
    auto it = placeholder.globalMatch(templateText);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const auto value = values.constFind(m.captured(1));
        // Leaving pos where it is keeps the unknown name in the output. With only Y set to 1,
        // "A[[X]]B[[Y]]C" skips X, then copies "A[[X]]B" in one piece, adds "1" and ends with "C".
        if (value == values.constEnd())
            continue;
        out += QStringView(templateText).mid(pos, m.capturedStart() - pos);
        out += *value;
        pos = m.capturedEnd();
    }
    out += QStringView(templateText).mid(pos);
    return out;
}

QString block(const QString &filled)
{
    // The lazy match keeps two style elements apart, and the option lets one span several lines.
    static const QRegularExpression style(QStringLiteral("<style[^>]*>(.*?)</style>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression body(QStringLiteral("<body[^>]*>(.*?)</body>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QStringList styles;
    auto it = style.globalMatch(filled);
    while (it.hasNext())
        styles.append(it.next().captured(1));
    const QRegularExpressionMatch b = body.match(filled);
    // A template without a body element is used whole.
    const QString content = b.hasMatch() ? b.captured(1) : filled;
    return QStringLiteral("<div class=\"invoice-container\"><div class=\"invoice-content\"><style type=\"text/css\">")
        + styles.join(QLatin1Char('\n')) + QStringLiteral("</style><div class=\"invoice-scale\">") + content
        + QStringLiteral("</div></div></div>");
}

QString fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // printf writes the exact binary value when given enough places; cutting
    // that text by hand gives halves-away-from-zero on the exact value, which
    // printf's own rounding (ties to even) does not.
    char buf[512];
    // The largest double has 309 digits before the point, so with 60 places the text fits the
    // buffer. decimals must lie between 0 and 59, as the digit after the last kept one decides the
    // rounding.
    std::snprintf(buf, sizeof buf, "%.60f", std::fabs(value));
    std::string digits(buf);
    const auto point = digits.find('.');
    std::string intPart = digits.substr(0, point);
    std::string frac = digits.substr(point + 1, decimals);
    const bool roundUp = digits[point + 1 + decimals] >= '5';
    std::string all = intPart + frac;
    if (roundUp) {
        // Carries through trailing nines. For 9.996 to 2 places, "999" becomes "000", a "1" goes
        // in front, and "1000" splits into "10.00".
        int i = static_cast<int>(all.size()) - 1;
        while (i >= 0 && all[i] == '9')
            all[i--] = '0';
        if (i >= 0)
            ++all[i];
        else
            all.insert(all.begin(), '1');
    }
    // Counted from the right, because a carry may have made the whole part one digit longer.
    std::string whole = all.substr(0, all.size() - decimals);
    std::string fraction = all.substr(all.size() - decimals);
    // Keeps a minus off a result rounded to nothing: -0.004 to 2 places gives "0.00".
    const bool zero = all.find_first_not_of('0') == std::string::npos;
    QString out = QString::fromStdString((value < 0 && !zero ? "-" : "") + whole);
    if (decimals > 0)
        out += QLatin1Char('.') + QString::fromStdString(fraction);
    return out;
}

QString load(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, QString> kept;
    {
        // The lock is released before the file is read, so a slow read does not hold up other
        // paths. Two threads asking first for the same path may both read it, and the later insert
        // replaces the earlier.
        QMutexLocker lock(&mutex);
        const auto it = kept.constFind(path);
        if (it != kept.constEnd())
            return *it;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Не удалось открыть шаблон печати %1: %2")
                                     .arg(path, file.errorString()).toStdString());
    const QString text = QString::fromUtf8(file.readAll());
    QMutexLocker lock(&mutex);
    kept.insert(path, text);
    return text;
}

// Only the company name is escaped here; the other parts must already be finished HTML, with html
// and body opened before the tail closes them. The script opens the print dialog 400 ms after the
// page has loaded.
QString document(const QString &head, const QString &companyName, const QString &middle, const QStringList &blocks)
{
    static const QString tail = QStringLiteral(
        "\n<script>window.addEventListener('load',function(){setTimeout(function(){window.print()},400)});</script>\n"
        "</body></html>");
    return head + esc(companyName) + middle + blocks.join(QLatin1Char('\n')) + tail;
}

} // namespace dorlemix::invoice

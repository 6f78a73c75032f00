#include "utils/search_texts.h"

#include "core/job_threads.h"

#include <QThread>

#include <algorithm>

namespace dorlemix {

namespace {

// Characters toLower leaves alone: Latin-1 signs, general punctuation,
// currency signs and "№".
bool isCaseless(char16_t u)
{
    return (u >= 0x0080 && u <= 0x00BF) || u == 0x00D7 || u == 0x00F7 || (u >= 0x2000 && u <= 0x206F) ||
           (u >= 0x20A0 && u <= 0x20CF) || u == 0x2116;
}

struct Part {
    qsizetype from = 0;
    qsizetype to = 0;
    QString texts;
    // Relative to this part's texts.
    QList<qsizetype> starts;
};

void fill(Part &part, const SearchTexts::AppendRow &appendRow)
{
    part.texts.reserve((part.to - part.from) * 48);
    part.starts.reserve(part.to - part.from);
    for (qsizetype row = part.from; row < part.to; ++row) {
        part.starts.append(part.texts.size());
        appendRow(part.texts, row);
        part.texts.append(QLatin1Char('\n'));
    }
}

} // namespace

void appendLowered(QString &out, QStringView text)
{
    // ASCII and Cyrillic letters map directly; any other character that may
    // have a case sends the whole text through toLower, which knows every
    // special case (toLower maps each character on its own, so lower-casing
    // the pieces of a text gives the lower-cased text).
    const qsizetype mark = out.size();
    out.resize(mark + text.size());
    QChar *to = out.data() + mark;
    for (const QChar c : text) {
        char16_t u = c.unicode();
        if (u < 0x80) {
            if (u >= 'A' && u <= 'Z')
                u += 0x20;
        } else if (u >= 0x0410 && u <= 0x042F) {
            u += 0x20;
        } else if (u >= 0x0400 && u <= 0x040F) {
            u += 0x50;
        } else if (!(u >= 0x0430 && u <= 0x045F) && !isCaseless(u)) {
            out.truncate(mark);
            out.append(text.toString().toLower());
            return;
        }
        *to++ = QChar(u);
    }
}

SearchTexts SearchTexts::build(qsizetype count, const AppendRow &appendRow)
{
    // Parts small enough to spread evenly over busy workers, large enough
    // that a short list is read on this thread alone. Each part is read by
    // one thread.
    constexpr qsizetype PartSize = 1024;
    const qsizetype partCount =
        std::clamp<qsizetype>(count / PartSize, 1, 4 * std::max(1, QThread::idealThreadCount()));
    QList<Part> parts(partCount);
    for (qsizetype i = 0; i < partCount; ++i) {
        parts[i].from = count * i / partCount;
        parts[i].to = count * (i + 1) / partCount;
    }
    if (partCount == 1) {
        fill(parts[0], appendRow);
    } else {
        JobThreads::workers().parallelFor(static_cast<std::size_t>(partCount), [&parts, &appendRow](std::size_t i) {
            fill(parts[static_cast<qsizetype>(i)], appendRow);
        });
    }

    SearchTexts out;
    qsizetype textSize = 0;
    for (const Part &part : std::as_const(parts))
        textSize += part.texts.size();
    out.texts.reserve(textSize);
    out.starts.reserve(count + 1);
    for (const Part &part : std::as_const(parts)) {
        const qsizetype offset = out.texts.size();
        for (const qsizetype start : part.starts)
            out.starts.append(offset + start);
        out.texts.append(part.texts);
    }
    out.starts.append(out.texts.size());
    return out;
}

QList<int> SearchTexts::rowsContaining(QStringView query) const
{
    QList<int> found;
    if (query.isEmpty())
        return found;
    const QStringView all(texts);
    const qsizetype length = query.size();
    const QChar first = query.front();
    const QStringView rest = query.sliced(1);
    qsizetype from = 0;
    qsizetype row = 0;
    while (from < all.size()) {
        // The query's first character is found by the vectorised search;
        // the rest is compared where it stands.
        const qsizetype at = all.indexOf(first, from);
        if (at < 0)
            break;
        if (!all.sliced(at + 1).startsWith(rest)) {
            from = at + 1;
            continue;
        }
        while (starts.at(row + 1) <= at)
            ++row;
        const qsizetype end = starts.at(row + 1) - 1;
        if (at + length <= end) {
            found.append(static_cast<int>(row));
            from = starts.at(row + 1);
        } else {
            from = at + 1;
        }
    }
    return found;
}

} // namespace dorlemix

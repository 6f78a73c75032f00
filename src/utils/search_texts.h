#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

namespace dorlemix {

// Appends `text` lower-cased exactly as QString::toLower does; ASCII and
// Cyrillic letters are mapped here without a copy of the text.
void appendLowered(QString &out, QStringView text);

// The search texts of a list's rows, lower-cased and prepared once, for
// lists searched at every keystroke: one string with each row's text
// followed by a line break, so a query is one scan of memory.
class SearchTexts {
public:
    // Appends the text of row `row` to `out`. Called from several threads at
    // once, each with rows of its own: it may only read shared data.
    using AppendRow = std::function<void(QString &out, qsizetype row)>;

    SearchTexts() = default;

    // The texts of rows 0 .. count - 1. A long list is read in parts by the
    // worker pool, the calling thread taking its share: reading the rows
    // costs far more than a scan.
    static SearchTexts build(qsizetype count, const AppendRow &appendRow);

    qsizetype size() const { return starts.isEmpty() ? 0 : starts.size() - 1; }
    // Row `row`'s own text, without the line break after it.
    QStringView textOf(qsizetype row) const
    {
        return QStringView(texts).sliced(starts.at(row), starts.at(row + 1) - starts.at(row) - 1);
    }
    bool contains(qsizetype row, QStringView query) const { return textOf(row).contains(query); }

    // The rows whose text contains the (non-empty) query, in order: one scan
    // of all texts; a hit that runs past its row's text is no hit.
    QList<int> rowsContaining(QStringView query) const;

private:
    QString texts;
    // Where each row's text begins in `texts`, and the end.
    QList<qsizetype> starts;
};

} // namespace dorlemix

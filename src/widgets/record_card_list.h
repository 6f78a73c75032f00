#pragma once

#include "utils/search_texts.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QListView>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

namespace dorlemix {

// What one row of a record list shows: a bold title, grey subtitle lines
// and, at the right, nothing, a text, a bold text or a small chip.
struct RecordCard {
    enum class Trailing { None, Text, Bold, Chip };

    QString title;
    QStringList subtitle;
    QString trailing;
    Trailing trailingKind = Trailing::None;
    // The row is at least this many subtitle lines tall.
    int minSubtitleLines = 0;
};

// Rows of one snapshot collection that pass a screen's filter. The list is
// shared with the snapshot (never copied or changed); a new filter resets
// the rows.
class RecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RecordRole = Qt::UserRole + 1 };

    explicit RecordListModel(QObject *parent = nullptr);

    // The rows at `positions` of `rows`, in that order.
    void setRows(const QList<QJsonObject> &rows, const QList<int> &positions);
    QJsonObject recordAt(int row) const;
    // The whole list the rows are taken from, and a row's place in it.
    const QList<QJsonObject> &allRows() const { return all; }
    int positionOf(int row) const { return shown.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<QJsonObject> all;
    QList<int> shown;
};

// Paints each record as a white card from the screen's card rule; a row is
// as tall as its subtitle lines need.
class RecordCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using CardOf = std::function<RecordCard(const QJsonObject &)>;

    RecordCardDelegate(CardOf cardOf, QObject *parent = nullptr);

    RecordCard cardFor(const QModelIndex &index) const;
    int heightFor(const RecordCard &card) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    CardOf cardOf;
    // The height of each record of the list last measured, by its place in
    // the list; 0 while not yet worked out.
    mutable QList<QJsonObject> measuredFor;
    mutable QList<int> heights;
};

// A list of record cards: no widget per row, rows laid out in batches.
class RecordListView : public QListView {
    Q_OBJECT
public:
    RecordListView(RecordCardDelegate::CardOf cardOf, QWidget *parent = nullptr);

    RecordListModel *records() const { return model; }
    RecordCardDelegate *cards() const { return delegate; }

private:
    RecordListModel *model;
    RecordCardDelegate *delegate;
};

// Rows whose search fields contain the query, for lists searched at every
// keystroke: each row's fields are read and lower-cased once per list, in
// parts over the worker pool, into one text per row; the list is recognised
// by identity, as the snapshot hands out the same list until it is replaced.
// A new list shown without a query (what a screen does when the snapshot
// changes) is read on a worker at once, so the first keystroke into it
// finds its texts ready.
class RecordSearch {
public:
    // Called from worker threads, several at once: it may only read the row.
    using FieldsOf = std::function<QStringList(const QJsonObject &)>;
    // Joined: the fields joined by single blanks must contain the query.
    // AnyField: one of the fields must contain it.
    enum class Mode { Joined, AnyField };

    RecordSearch(FieldsOf fieldsOf, Mode mode) : fieldsOf(std::move(fieldsOf)), mode(mode) {}

    // The positions of `rows` that pass `keep` and whose fields contain the
    // query (trimmed, lower-cased; empty keeps all), in stored order.
    QList<int> match(const QList<QJsonObject> &rows, const QString &query,
                     const std::function<bool(const QJsonObject &)> &keep = {});

private:
    struct Reading;

    static SearchTexts read(const QList<QJsonObject> &rows, const FieldsOf &fieldsOf, Mode mode);
    void readAhead(const QList<QJsonObject> &rows);
    void prepare(const QList<QJsonObject> &rows);
    // Whether one of the row's fields, lower-cased, contains the query: for
    // a query the prepared text cannot answer.
    bool anyFieldContains(const QJsonObject &row, const QString &query) const;

    FieldsOf fieldsOf;
    Mode mode;
    QList<QJsonObject> preparedFor;
    // Per row, its lower-cased fields joined by a blank (Joined) or by a line
    // break (AnyField): a query without a line break found in that text lies
    // inside one field.
    SearchTexts texts;
    bool prepared = false;
    // The list being read on a worker, if any.
    std::shared_ptr<Reading> ahead;
};

} // namespace dorlemix

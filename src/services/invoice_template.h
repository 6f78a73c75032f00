#pragma once

#include <QHash>
#include <QString>

namespace dorlemix::invoice {

// Shared steps of the printable invoices.

// HTML-escapes &, <, >, " and '.
QString esc(const QString &text);

// Replaces every [[NAME]] whose NAME has a value, in one pass over the
// template: inserted values are never searched again, so a customer name
// that reads "[[ITEMS_ROWS]]" stays that text. Unknown names stay as written.
QString fill(const QString &templateText, const QHash<QString, QString> &values);

// A filled template cut down to one invoice block: its styles and its body
// inside the invoice container markup.
QString block(const QString &filled);

// Fixed notation: the exact binary value rounded to `decimals` places,
// halves away from zero (0.125 gives "0.13", 2.675 gives "2.67"), no grouping.
QString fixed(double value, int decimals);

// The template text at a resource or file path, read once per process and
// kept; a failed read keeps nothing and throws std::runtime_error.
QString load(const QString &path);

// Head + escaped company name + middle + blocks joined by "\n" + tail.
QString document(const QString &head, const QString &companyName, const QString &middle, const QStringList &blocks);

} // namespace dorlemix::invoice

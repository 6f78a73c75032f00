#pragma once

#include <QString>

#include <ostream>

// Readable texts in failure messages. One definition for every test header
// that wants it, so a test may include several of them.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

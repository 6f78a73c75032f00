#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstddef>
#include <functional>

namespace dorlemix {

// Runs body(0) ... body(count - 1) in any order, on any threads, and returns
// when all have run.
using ParallelRuns = std::function<void(std::size_t count, const std::function<void(std::size_t)> &body)>;

// The same map as decodeJsonMapFromUtf8(utf8), with the long lists two
// levels under "modules" (a snapshot's collections) cut into runs of rows
// that are parsed side by side through `parallel`, each row kept no larger
// than a copy of it (the parser leaves room to spare in every row). Text
// whose shape it does not expect, or that fails to parse in pieces, is
// parsed whole, so the answer and the errors are those of the plain decoder.
QJsonObject decodeJsonMapFromUtf8Split(const QByteArray &utf8, const ParallelRuns &parallel);

} // namespace dorlemix

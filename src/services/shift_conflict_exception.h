#pragma once

#include "core/errors.h"

#include <QString>

namespace dorlemix {

// The server refused to open a cash shift because another shift is open on
// the point of sale (HTTP 409, "error": "conflict"). The message is the
// server's own explanation; the screen offers to close that shift instead.
class ShiftConflictException : public AppError {
public:
    explicit ShiftConflictException(QString message);
    const QString &message() const { return msg; }
    QString textForm() const override { return msg; }

private:
    QString msg;
};

} // namespace dorlemix

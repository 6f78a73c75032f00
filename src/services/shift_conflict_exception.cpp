/*
 * Moves the message into msg, then gives setText that copy.
 */
#include "services/shift_conflict_exception.h"

namespace dorlemix {

ShiftConflictException::ShiftConflictException(QString message)
    : msg(std::move(message))
{
    setText(msg);
}

} // namespace dorlemix

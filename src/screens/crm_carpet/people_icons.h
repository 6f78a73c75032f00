#pragma once

namespace dorlemix::carpet {

// Registers the icons of the counterparties, employees and salary views
// (search, calendar, edit, copy, remove, delete). Call before asking for
// any of them: the icon cache remembers a name it could not find.
void usePeopleIcons();

} // namespace dorlemix::carpet

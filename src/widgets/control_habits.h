#pragma once

class QApplication;
class QWidget;

namespace dorlemix {

// Habits every control of the application keeps, whatever screen or dialog
// it stands in, installed once on the application at start-up:
// - a drop-down, spin box or slider takes the mouse wheel only while it has
//   the keyboard focus; otherwise the wheel scrolls what holds it, so
//   scrolling a form never changes a value under the pointer, and the wheel
//   never gives such a control the focus;
// - a drop-down's list opens with all its entries (up to a screenful),
//   the last one not cut off.
void installControlHabits(QApplication &app);

// The control the wheel habit guards, or null (scroll bars are not guarded:
// they are what the wheel is for).
QWidget *wheelGuardedControl(QWidget *widget);

} // namespace dorlemix

#pragma once

class QLineEdit;

namespace dorlemix {

// Installs the Russian phone mask on a field and asks for the phone
// keyboard: after every edit by the user the text becomes the grouped digits
// with the caret at the end. Text set by the program stays as it is
// (textEdited only fires for the user's edits).
void installRuPhoneMask(QLineEdit *field);

} // namespace dorlemix

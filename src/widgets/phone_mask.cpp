/*
 * Regroups a line edit's text through the Russian phone formatter each time the user edits it.
 */
#include "widgets/phone_mask.h"

#include "utils/phone_format.h"

#include <QLineEdit>

namespace dorlemix {

void installRuPhoneMask(QLineEdit *field)
{
    field->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString &edited) {
        const RuPhoneInputFormatter::EditValue shown =
            RuPhoneInputFormatter::format({}, {edited, field->cursorPosition()});
        if (shown.text != edited)
            field->setText(shown.text);
        // setText moves the caret, so the formatter's position is applied after it.
        field->setCursorPosition(shown.caret);
    });
}

} // namespace dorlemix

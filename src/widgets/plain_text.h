#pragma once

#include <QString>

class QCoreApplication;
class QLabel;
class QWidget;

namespace dorlemix {

// Text from the server, the local data or a user is shown as written, never
// as markup: Qt renders any label, message box or tooltip text that looks
// like markup as rich text (a name with an <img> loads a local file or
// reaches a network share, a <font> turns a company name into a red
// headline). These make plain text the default of every control.

// Installed once on the application at start-up: every label is turned to
// plain text when it is first polished unless it is marked as carrying our
// own markup, and every widget's tooltip that would be read as markup is
// escaped. Installing twice does nothing more.
void installPlainTextGuard(QCoreApplication &app);

// The label's text (or the widget's tooltip) is markup we build ourselves,
// with each piece of data in it escaped (QString::toHtmlEscaped): the guard
// leaves it as it is.
void markOwnMarkup(QWidget *widget);
bool carriesOwnMarkup(const QWidget *widget);

// A tooltip (or an item's Qt::ToolTipRole) that shows `text` as written:
// text that Qt would read as markup is escaped into markup of our own.
QString plainToolTip(const QString &text);

// A caption for a button or a tab made from data: buttons read a lone "&"
// as the mark of a shortcut letter, so every "&" is doubled.
QString asButtonText(const QString &data);

// Turns the label to plain text: the shared controls call it for the labels
// they make, so a screen is safe without the guard too.
QLabel *asPlainText(QLabel *label);

} // namespace dorlemix

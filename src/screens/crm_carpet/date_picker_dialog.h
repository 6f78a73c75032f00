#pragma once

#include <QCoroTask>
#include <QDate>
#include <QString>

#include <optional>

class QWidget;

namespace dorlemix::carpet {

// The dates a picker offers: 1 January 2020 to 1 January 2100.
inline const QDate FirstPickableDate{2020, 1, 1};
inline const QDate LastPickableDate{2100, 1, 1};

// A month calendar in an in-window dialog, opened on `initial` (held within
// the offered dates). Answers the picked date, or none when the dialog was
// closed without one or its window went away. The dialog is named
// `objectName`; its calendar "datePickerCalendar", its buttons
// "datePickerCancel" and "datePickerOk".
QCoro::Task<std::optional<QDate>> pickDateInWindow(QWidget *anyWidgetInWindow, QDate initial, QString objectName);

} // namespace dorlemix::carpet

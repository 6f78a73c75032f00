/*
 * Builds a calendar dialog by hand and suspends the calling coroutine until it closes. The confirm
 * button and the calendar's own activation both store the date in a shared holder first and accept
 * the dialog second. After the wait resumes, the outcome is read from the result code and that
 * holder, not from the widgets.
 */
#include "screens/crm_carpet/date_picker_dialog.h"

#include "widgets/crm_theme.h"
#include "widgets/in_window_dialog.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace dorlemix::carpet {

QCoro::Task<std::optional<QDate>> pickDateInWindow(QWidget *anyWidgetInWindow, QDate initial, QString objectName)
{
    if (!anyWidgetInWindow)
        co_return std::nullopt;
    auto *dialog = new InWindowDialog(anyWidgetInWindow);
    dialog->setObjectName(objectName);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    auto *title = CrmTheme::label(QStringLiteral("Выберите дату"), theme::bodyPx + 2, 700, theme::textPrimary, dialog);
    title->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(title);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setDateRange(FirstPickableDate, LastPickableDate);
    // An invalid start opens on the first offered date, and one outside the range moves to the
    // nearer end: 5 March 2019 becomes 1 January 2020.
    calendar->setSelectedDate(std::clamp(initial.isValid() ? initial : FirstPickableDate, FirstPickableDate,
                                         LastPickableDate));
    calendar->setMinimumSize(320, 240);
    layout->addWidget(calendar);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    cancel->setObjectName(QStringLiteral("datePickerCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    auto *ok = new QPushButton(QStringLiteral("Выбрать"), dialog);
    ok->setObjectName(QStringLiteral("datePickerOk"));
    ok->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    dialog->setInitialFocus(calendar);

    // Owned jointly by the coroutine and the two handlers below, so the date can still be read
    // once the dialog and its calendar are gone.
    auto picked = std::make_shared<QDate>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, calendar, picked] {
        *picked = calendar->selectedDate();
        dialog->accept();
    });
    // A double click or Enter on a day picks it at once, without the confirm button.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, [dialog, picked](QDate date) {
        *picked = date;
        dialog->accept();
    });

    auto waiting = openAndWait(dialog);
    const std::optional<int> code = co_await waiting;
    // An empty code, left when the dialog ended without a result, also differs from Accepted and
    // so answers none.
    if (code != QDialog::Accepted || !picked->isValid())
        co_return std::nullopt;
    co_return *picked;
}

} // namespace dorlemix::carpet

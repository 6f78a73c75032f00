/*
 * Builds the form for one salary journal entry and turns its input into the JSON object given to
 * the save action. The constructor fills entryDate, chosenStaff and entryType from the setup or
 * the edited row; from then on these members, not the widgets, hold the date, staff member and
 * type, while amount, measures and comment are read from their fields on saving. The handlers
 * change a member first and then call showDate() or applyState() to bring the widgets in line.
 * save() checks the input, builds the payload and waits for the action. It and pickDate() are
 * coroutines, so both check that the dialog still exists before touching it again.
 */
#include "screens/crm_carpet/salary_entry_dialog.h"

#include "core/json_values.h"
#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/date_picker_dialog.h"
#include "screens/crm_carpet/people_icons.h"
#include "screens/crm_carpet/salary_rules.h"
#include "screens/crm_carpet/staff_rules.h"
#include "screens/crm_carpet/staff_search_field.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/icons.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace dorlemix::carpet {

namespace {

// Doubles as the first choice of the type list and as the fallback when that list reports an empty
// value.
const QString Bonus = QStringLiteral("bonus");

// A missing key reads as undefined and a stored null as null; both mean "no value". An empty
// string or a 0 is a value and is not absent.
bool absent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

// A row's date: year-month-day, optionally followed by a time.
std::optional<QDate> readEntryDate(const QString &text)
{
    // The time part is dropped without any time zone shift: "2024-03-05T23:30:00Z" gives 5 March.
    // "2024-3-5" does not match, as month and day need two digits.
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T].*)?$)"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks digits only, so 2024-02-30 gets this far and is turned away as an invalid
    // date.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QLineEdit *amountLikeField(const QString &name, const QString &text, QWidget *parent)
{
    auto *field = textField(name, text, parent);
    installDecimalTextFilter(field);
    return field;
}

} // namespace

// The parameter is called s so that setup means the member here. busy is read from that member
// after the move, which works because setup is declared before busy; swapping the two declarations
// would read it too early.
SalaryEntryDialog::SalaryEntryDialog(QWidget *anyWidgetInWindow, Setup s)
    : InWindowDialog(anyWidgetInWindow)
    , setup(std::move(s))
    , busy(setup.busy)
{
    usePeopleIcons();
    setObjectName(QStringLiteral("salaryEntryDialog"));

    // The starting values: a new entry opens on today with the first staff
    // member chosen; a changed one shows the row.
    QString sqmText;
    QString rateText;
    QString amountText;
    QString commentText;
    // A default-constructed now is invalid, and then the system clock decides.
    const QDate today = (setup.now.isValid() ? setup.now : QDateTime::currentDateTime()).date();
    if (!setup.edit) {
        entryDate = today;
        entryType = setup.entryType;
        // With an empty staff list nobody is chosen, and save() refuses the entry until someone
        // is.
        if (!setup.staff.isEmpty())
            chosenStaff = textValue(setup.staff.first().value(QStringLiteral("id")));
    } else {
        const QJsonObject &row = *setup.edit;
        // A row with a missing or unreadable date opens on today, and payload() sends that date
        // unless another is picked.
        entryDate = readEntryDate(textValue(row.value(QStringLiteral("date")))).value_or(today);
        const QJsonValue staffId = row.value(QStringLiteral("staff_id"));
        if (!absent(staffId))
            chosenStaff = textValue(staffId);
        const QJsonValue type = row.value(QStringLiteral("entry_type"));
        entryType = absent(type) ? setup.entryType : textValue(type);
        // A measure the row lacks leaves its field blank, and payload() leaves blank measures out;
        // a stored 0 counts as present and goes through textForm().
        if (!absent(row.value(QStringLiteral("sqm"))))
            sqmText = textForm(row.value(QStringLiteral("sqm")));
        if (!absent(row.value(QStringLiteral("rate_per_sqm"))))
            rateText = textForm(row.value(QStringLiteral("rate_per_sqm")));
        amountText = amountEditText(row.value(QStringLiteral("amount")));
        commentText = textValue(row.value(QStringLiteral("comment")));
    }

    setFixedWidth(MaxWidth);
    setMaximumHeight(MaxHeight);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 18, 16, 16);
    outer->setSpacing(12);

    auto *head = new QHBoxLayout();
    titleLabel = CrmTheme::label(QString(), theme::headlinePx, 700, theme::textPrimary, this);
    titleLabel->setObjectName(QStringLiteral("salaryEntryTitle"));
    head->addWidget(titleLabel, 1);
    closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("salaryEntryClose"));
    closeButton->setIcon(themedIcon(QStringLiteral("close"), theme::textSecondary));
    closeButton->setIconSize(QSize(20, 20));
    closeButton->setAutoRaise(true);
    closeButton->setToolTip(QStringLiteral("Закрыть"));
    head->addWidget(closeButton, 0, Qt::AlignTop);
    outer->addLayout(head);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(10);

    dateField = new QLineEdit(content);
    dateField->setObjectName(QStringLiteral("salaryEntryDate"));
    // Typing is off, so the date changes only through pickDate() and the text need not be parsed.
    dateField->setReadOnly(true);
    dateField->setMinimumHeight(38);
    dateField->setCursor(Qt::PointingHandCursor);
    QAction *calendarAction = dateField->addAction(themedIcon(QStringLiteral("calendar"), theme::textSecondary),
                                                   QLineEdit::TrailingPosition);
    // A line edit has no clicked signal, so the filter lets a click on the text open the calendar;
    // the icon has its own action, connected below.
    dateField->installEventFilter(this);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Дата"), dateField));

    // Becomes null once the dialog is destroyed, so the callbacks holding it can outlive the
    // dialog.
    QPointer<SalaryEntryDialog> self(this);
    staffPicker = new StaffSearchField(
        QStringLiteral("Выберите сотрудника"), QStringLiteral("salaryEntryStaff"), setup.staff, setup.staffLabel,
        chosenStaff,
        [self](std::optional<QString> id) {
            if (!self)
                return;
            // The choice is stored first and then handed back to the field, so both agree; no id
            // clears the choice.
            self->chosenStaff = id;
            self->staffPicker->setSelectedId(id);
        },
        content);
    column->addWidget(staffPicker);

    typeChoice = new ValueChoice(content);
    typeChoice->setObjectName(QStringLiteral("salaryEntryType"));
    // The first strings go out as "entry_type", the labels are only shown. The sign in a label is
    // not applied to the amount: a payout of 500 is sent as amount 500 with type "expense".
    typeChoice->setEntries({{Bonus, QStringLiteral("Начисление (+)")},
                            {QStringLiteral("expense"), QStringLiteral("Выдача (−)")},
                            {QStringLiteral("penalty"), QStringLiteral("Штраф (−)")}},
                           entryType);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Тип операции"), typeChoice));

    auto *measures = new QHBoxLayout();
    measures->setSpacing(10);
    sqmField = amountLikeField(QStringLiteral("salaryEntrySqm"), sqmText, content);
    rateField = amountLikeField(QStringLiteral("salaryEntryRate"), rateText, content);
    measures->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Кв.м"), sqmField), 1);
    measures->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Ставка ₽/м²"), rateField), 1);
    column->addLayout(measures);
    amountField = amountLikeField(QStringLiteral("salaryEntryAmount"), amountText, content);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Сумма"), amountField));

    commentField = new QPlainTextEdit(commentText, content);
    commentField->setObjectName(QStringLiteral("salaryEntryComment"));
    commentField->setTabChangesFocus(true);
    CrmTheme::setVisibleLines(commentField, 3);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Комментарий"), commentField));
    column->addStretch(1);
    // Comes after the last field because the height hint read next depends on them all. A hint of
    // 560 gives a minimum of min(560, 640 - 140) = 500, a hint of 420 stays 420.
    scroll->setWidget(content);
    // Scrolls only when the form is taller than the dialog may be.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), MaxHeight - 140));
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancelButton = dialogButton(QStringLiteral("Отмена"), QStringLiteral("salaryEntryCancel"), QStringLiteral("text"), this);
    saveButton = dialogButton(QStringLiteral("Сохранить"), QStringLiteral("salaryEntrySave"), QString(), this);
    buttons->addWidget(cancelButton);
    buttons->addWidget(saveButton);
    outer->addLayout(buttons);

    // Both calls use the widgets without null checks, so they wait until all of these exist.
    showDate();
    applyState();

    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, [self] { runOfPress(self, &SalaryEntryDialog::save); });
    connect(calendarAction, &QAction::triggered, this, [self] { runOfPress(self, &SalaryEntryDialog::pickDate); });
    connect(typeChoice, &ValueChoice::valueChosen, this, [this](const QString &value) {
        // After an empty value applyState() also sets the choice itself back to the accrual, and
        // the title follows the new type.
        entryType = value.isEmpty() ? Bonus : value;
        applyState();
    });
}

// Editing is tested first, so changing the type of an existing row leaves the title alone. When
// adding, a type other than "expense" or "penalty" gets the accrual title.
QString SalaryEntryDialog::title() const
{
    if (setup.edit)
        return QStringLiteral("Редактировать запись");
    if (entryType == QLatin1String("expense"))
        return QStringLiteral("Записать расход");
    if (entryType == QLatin1String("penalty"))
        return QStringLiteral("Штраф");
    return QStringLiteral("Добавить зарплату");
}

// busy is kept apart from saving: when a push ends during a save, the save button stays off until
// the save ends too.
void SalaryEntryDialog::setBusy(bool value)
{
    busy = value;
    applyState();
}

// Derives the controls from entryType, busy and saving, so it can be called after any change to
// them. With only busy set, Cancel still works; with only saving set, the type can still be
// changed, but the payload under way was built before and keeps the old one.
void SalaryEntryDialog::applyState()
{
    titleLabel->setText(title());
    typeChoice->setValue(entryType);
    typeChoice->setEnabled(!busy);
    cancelButton->setEnabled(!saving);
    saveButton->setText(saving ? QStringLiteral("Сохранение...") : QStringLiteral("Сохранить"));
    saveButton->setEnabled(!saving && !busy);
}

void SalaryEntryDialog::showDate()
{
    dateField->setText(fmtButtonDate(entryDate));
}

// The event is passed on after the calendar is started, so the field still handles the release
// itself.
bool SalaryEntryDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == dateField && event->type() == QEvent::MouseButtonRelease)
        runOfPress(QPointer<SalaryEntryDialog>(this), &SalaryEntryDialog::pickDate);
    return InWindowDialog::eventFilter(watched, event);
}

QCoro::Task<void> SalaryEntryDialog::pickDate()
{
    QPointer<SalaryEntryDialog> self(this);
    auto picking = pickDateInWindow(this, entryDate, QStringLiteral("salaryEntryDatePicker"));
    const std::optional<QDate> picked = co_await picking;
    // The dialog may have been destroyed while the calendar was open, so self is tested before any
    // member is used. Without a picked date the old one stays.
    if (!self || !picked)
        co_return;
    self->entryDate = *picked;
    self->showDate();
}

// The amount goes as a number, the measures as text. It checks nothing itself: without a chosen
// staff member "staff_id" is empty, which save() rules out beforehand.
QJsonObject SalaryEntryDialog::payload(double amount) const
{
    QJsonObject p;
    p.insert(QStringLiteral("staff_id"), chosenStaff.value_or(QString()));
    p.insert(QStringLiteral("entry_type"), entryType);
    p.insert(QStringLiteral("amount"), amount);
    p.insert(QStringLiteral("comment"), commentField->toPlainText().trimmed());
    p.insert(QStringLiteral("date"), fmtDate(entryDate));
    // The measures go as typed, a comma included.
    if (const QString sqm = sqmField->text().trimmed(); !sqm.isEmpty())
        p.insert(QStringLiteral("sqm"), sqm);
    if (const QString rate = rateField->text().trimmed(); !rate.isEmpty())
        p.insert(QStringLiteral("rate_per_sqm"), rate);
    if (setup.edit) {
        // The id is copied as the JSON value it was, so a number stays a number and a string a
        // string.
        const QJsonValue id = setup.edit->value(QStringLiteral("id"));
        if (!absent(id))
            p.insert(QStringLiteral("id"), id);
    }
    return p;
}

QCoro::Task<void> SalaryEntryDialog::save()
{
    // A typo is refused in its field, not taken for a missing amount.
    const std::optional<double> typed = readNumberField(amountField, 0.0);
    if (!typed)
        co_return;
    const double amount = *typed;
    // An amount of 0 or -5 is refused here as well, since the direction of an entry lies in its
    // type.
    if (!chosenStaff || chosenStaff->isEmpty() || amount <= 0) {
        carpetNotice(this, QStringLiteral("Выберите сотрудника и укажите сумму"));
        co_return;
    }
    if (saving || !setup.onSave)
        co_return;
    // Set before the first wait, so a second call during the save ends at the check above.
    saving = true;
    applyState();
    const QJsonObject entry = payload(amount);
    QPointer<SalaryEntryDialog> self(this);
    // The copy lives in the coroutine's own frame. If the dialog and its setup are destroyed
    // during the wait, the function object and what it captured must still exist for the running
    // action.
    SaveAction action = setup.onSave;
    std::exception_ptr failure;
    try {
        auto handing = action(entry);
        co_await handing;
    } catch (...) {
        // The failure is held back so that the buttons are restored after a failed save too, with
        // the input still there for another try.
        failure = std::current_exception();
    }
    // Closed meanwhile (the journal closes it once the change was kept):
    // nothing is left to update.
    if (self && self->isVisible()) {
        self->saving = false;
        self->applyState();
    }
    // Uses only local values, so the caller gets the failure even when the dialog is gone.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace dorlemix::carpet

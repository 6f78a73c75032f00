// What the carpet orders tab lets the operator do with one order or with the
// selected orders: the crew panel's save, the pickup, the crew of one
// order, the cancellation, the details and edit sheets, and the printing of
// delivery notes. Nothing here writes the snapshot or the outbox: the
// host's callbacks do.
#include "screens/crm_carpet/carpet_printing.h"
#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/orders_tab.h"
#include "screens/crm_carpet/staff_rules.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "data/local/local_database.h"
#include "services/auth_service.h"
#include "utils/phone_format.h"
#include "widgets/crm_theme.h"
#include "widgets/in_window_dialog.h"
#include "widgets/progress_spinner.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSet>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

namespace dorlemix::carpet {

namespace {

// The dialog methods share one path: build the widgets, copy the input into shared state when the
// confirming button is clicked, suspend until the dialog closes, then hand the values to a
// callback of the host's configuration and touch the card model. Each of them takes the order by
// value, so its fields stay readable in the coroutine after the wait. The tab itself may be gone
// by then, so a guarded pointer is checked before members are used again. Saving the session crew
// and printing go through the auth service instead, and printing also keeps a flag that must be
// cleared on every way out while the tab lives.
const QString Module = QStringLiteral("crm_carpet");

QString text(const QJsonObject &row, const char *key)
{
    return textValue(row.value(QLatin1String(key)));
}

// Tells a missing or null key from one that holds a value. An empty string counts as present, so
// callers that fall back to a dash or to another key do so only for missing or null, not for "".
bool present(const QJsonObject &row, const char *key)
{
    const QJsonValue v = row.value(QLatin1String(key));
    return !v.isNull() && !v.isUndefined();
}

QLabel *dialogTitle(const QString &title, QWidget *parent)
{
    auto *label = CrmTheme::label(title, theme::headlinePx, 700, theme::textPrimary, parent);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setWordWrap(true);
    return label;
}

QLineEdit *digitsField(const QString &name, const QString &value, QWidget *parent)
{
    auto *field = textField(name, value, parent);
    // The pattern also matches an empty text, so the field can be cleared; a caller that requires
    // a number has to check for emptiness itself. The validator's parent is the field, which
    // deletes it.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    return field;
}

// A text box of a few lines that takes at most `maxChars` characters.
QPlainTextEdit *notesField(const QString &name, const QString &value, int lines, int maxChars, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    // Tab moves on to the next control of the dialog instead of putting a tab character into the
    // text.
    field->setTabChangesFocus(true);
    // A limit of 0 or less means no limit: the whole value is shown and no handler is connected
    // below. With a limit of 500, a value of 620 characters starts as its first 500.
    field->setPlainText(value.left(maxChars > 0 ? maxChars : value.size()));
    CrmTheme::setVisibleLines(field, lines);
    if (maxChars > 0)
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, maxChars] {
            const QString t = field->toPlainText();
            if (t.size() <= maxChars)
                return;
            // Replacing the text emits textChanged again; blocking the field's signals keeps this
            // handler from re-entering itself. Other listeners on the field miss the shortened
            // text for the same reason.
            const QSignalBlocker block(field);
            field->setPlainText(t.left(maxChars));
            // setPlainText puts the cursor at the start, so without this step further typing would
            // land in front of the text.
            field->moveCursor(QTextCursor::End);
        });
    return field;
}

// A whole number from a field's text, 0 when it is not one.
int wholeNumber(const QString &t)
{
    bool ok = false;
    // toInt also fails for an empty text and for a number beyond the range of int, so both give 0:
    // " 12 " gives 12, "" gives 0 and "99999999999" gives 0.
    const int n = t.trimmed().toInt(&ok);
    return ok ? n : 0;
}

// Without decimals when whole, else with exactly one (rounded).
QString fmtQty(double x)
{
    // 2.0 becomes "2", while 2.5 becomes "2.5" and 2.04 becomes "2.0". Infinity equals its own
    // floor, so the finite check is what keeps it away from the integer conversion.
    if (x == std::floor(x) && std::isfinite(x))
        return QString::number(qint64(x));
    return QString::number(x, 'f', 1);
}

// One line of the details sheet. The label column has a fixed width so that the values of
// successive rows line up, and a long value wraps beside its label.
QWidget *detailRow(const QString &label, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto *l = CrmTheme::label(label, 13, 400, theme::textSecondary, row);
    l->setFixedWidth(110);
    auto *v = CrmTheme::label(value, 13, 400, theme::textPrimary, row);
    // The object name is built from the visible label, so rewording a label changes the name, and
    // rows with the same label under different linked orders share one name.
    v->setObjectName(QStringLiteral("detail_") + label);
    v->setWordWrap(true);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(l, 0, Qt::AlignTop);
    layout->addWidget(v, 1);
    return row;
}

// A dialog of one column under its title.
QVBoxLayout *dialogColumn(InWindowDialog *dialog, const QString &title)
{
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(dialogTitle(title, dialog));
    return layout;
}

// Filled by position at the call sites, so the order of these fields matters: all three are
// strings and a swap would still compile. An empty variant is passed for the ordinary confirming
// button.
struct ButtonSpec {
    QString text;
    QString name;
    QString variant;
};

// The closing row of a dialog: the dismissing button, then the confirming
// one, both at the right.
std::pair<QPushButton *, QPushButton *> buttonRow(QVBoxLayout *layout, const ButtonSpec &dismiss,
                                                  const ButtonSpec &confirm, QWidget *parent)
{
    // Created without a parent; addLayout below hands it to the dialog's layout, which then owns
    // it.
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *first = dialogButton(dismiss.text, dismiss.name, dismiss.variant, parent);
    auto *second = dialogButton(confirm.text, confirm.name, confirm.variant, parent);
    buttons->addWidget(first);
    buttons->addWidget(second);
    layout->addLayout(buttons);
    // The order is dismissing, then confirming, and callers unpack it that way. Neither button is
    // connected here: until the caller does so, a click does nothing.
    return {first, second};
}

// A bottom sheet whose card scrolls; the caller fills `column` and then
// calls `finish`.
struct ScrollingSheet {
    // These pointers own nothing. The struct is a local helper for building the sheet, and the
    // widgets outlive it through their Qt parents.
    BottomSheet *sheet = nullptr;
    QVBoxLayout *outer = nullptr;
    QScrollArea *scroll = nullptr;
    QWidget *card = nullptr;
    QVBoxLayout *column = nullptr;

    // Sets up the frame but leaves the card outside the scroll area. Widgets that should scroll go
    // into `column`; those that must stay in view, such as the closing button, go into `outer`
    // after `finish`.
    ScrollingSheet(QWidget *parent, const QString &name, int spacing)
    {
        sheet = new BottomSheet(parent);
        sheet->setObjectName(name);
        outer = new QVBoxLayout(sheet);
        outer->setContentsMargins(20, 18, 20, 14);
        outer->setSpacing(10);
        scroll = new QScrollArea(sheet);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        card = CrmTheme::cardDecoration(theme::surface);
        column = new QVBoxLayout(card);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(spacing);
    }

    void finish()
    {
        // The stretch has to come last: it takes up spare height below the content, so a short
        // card keeps its rows at the top.
        column->addStretch(1);
        // The scroll area takes ownership of the card here. This is done after the column is
        // filled because QScrollArea expects the widget's layout to be in place when it is set.
        scroll->setWidget(card);
        outer->addWidget(scroll, 1);
    }
};

} // namespace

// --- crew panel

QCoro::Task<void> OrdersTab::saveSessionCrew()
{
    if (!ctx.auth || flags.busy)
        co_return;
    // Becomes null if the tab is destroyed while the coroutine is suspended. After each wait it is
    // tested before anything of the tab is used.
    QPointer<OrdersTab> self(this);
    // One chosen person is enough for a crew: a driver without a partner is sent with an empty
    // partner. With neither chosen, two empty strings are sent, and the operator is told that the
    // pickup mode is off.
    const bool any = !sessionDriver.isEmpty() || !sessionPartner.isEmpty();
    const QString driver = any ? sessionDriver : QString();
    const QString partner = any ? sessionPartner : QString();
    try {
        auto saving = ctx.auth->saveCarpetOperatorCrew(driver, partner);
        co_await saving;
    } catch (...) {
        if (self)
            carpetNotice(self, QStringLiteral("Ошибка: ") + errorText(std::current_exception()), true);
        co_return;
    }
    if (!self)
        co_return;
    carpetNotice(self, any ? QStringLiteral("Состав сохранён. Нажмите на заявку для отметки забора.")
                           : QStringLiteral("Режим отметки заборов выключен"));
}

// --- pickup

QCoro::Task<void> OrdersTab::showPickupDialog(QJsonObject order)
{
    // Leaves silently when the host gave no pickup callback, when there is no auth service, or
    // when the order's status is a finished one.
    if (!cfg.onPickupOrder || !ctx.auth || CardContent::isFinished(text(order, "status")))
        co_return;
    // The pickup always uses the saved crew, never the panel's unsaved choice.
    const QJsonObject crew = ctx.auth->carpetOperatorCrew();
    const QString driver = textValue(crew.value(QStringLiteral("driver")));
    const QString partner = textValue(crew.value(QStringLiteral("partner")));
    // Either one of the two will do; only a crew with neither member stops the pickup. Both ids
    // are read before the dialog opens, and those same ids go into the payload after it closes.
    if (driver.isEmpty() && partner.isEmpty()) {
        carpetNotice(this, QStringLiteral("Сначала выберите водителя или напарника и нажмите «Сохранить» в блоке экипажа."));
        co_return;
    }
    QPointer<OrdersTab> self(this);

    // The first key that is present wins, from the count at pickup down to the planned one. With
    // pickup_carpet_count null, carpet_count 3 and carpet_count_planned 5, the field starts from
    // carpet_count, and the break keeps the planned count from replacing it.
    QString prefill;
    for (const char *key : {"pickup_carpet_count", "carpet_count", "carpet_count_planned"})
        if (present(order, key)) {
            prefill = text(order, key);
            break;
        }

    auto *dialog = new InWindowDialog(this);
    dialog->setObjectName(QStringLiteral("pickupDialog"));
    dialog->setFixedWidth(360);
    QVBoxLayout *layout = dialogColumn(dialog, QStringLiteral("Приёмка · ") + text(order, "display_no"));
    // Only a missing or null name becomes a dash; an empty name stays empty.
    auto *name = CrmTheme::label(present(order, "customer_name") ? text(order, "customer_name") : QStringLiteral("—"),
                                 theme::bodyPx, 600, theme::textPrimary, dialog);
    name->setObjectName(QStringLiteral("pickupCustomer"));
    layout->addWidget(name);
    auto *phone = CrmTheme::label(formatPhoneDisplay(order.value(QStringLiteral("phone"))), 13, 400,
                                  theme::textSecondary, dialog);
    phone->setObjectName(QStringLiteral("pickupPhone"));
    layout->addWidget(phone);
    auto *carpets = digitsField(QStringLiteral("pickupCarpetField"), prefill, dialog);
    auto *items = digitsField(QStringLiteral("pickupItemsField"), QStringLiteral("0"), dialog);
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Количество ковров *"), carpets));
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Количество вещей"), items));
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;
    std::tie(cancel, save) =
        buttonRow(layout, {QStringLiteral("Отмена"), QStringLiteral("pickupCancelButton"), QStringLiteral("text")},
                  {QStringLiteral("Сохранить"), QStringLiteral("pickupSaveButton"), QString()}, dialog);
    dialog->setInitialFocus(carpets);

    struct Values {
        QString carpets;
        QString items;
    };
    // Shared between the click handler and this coroutine, so the typed texts can be read after
    // the wait without touching the dialog's fields, which may no longer exist then.
    auto values = std::make_shared<Values>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, carpets, items, values] {
        // Only emptiness is refused: "0" is accepted as a count. Returning before accept keeps the
        // dialog open, so the operator can correct the field.
        if (carpets->text().trimmed().isEmpty()) {
            carpetNotice(dialog, QStringLiteral("Укажите количество ковров"));
            return;
        }
        values->carpets = carpets->text();
        values->items = items->text();
        dialog->accept();
    });

    auto waiting = openAndWait(dialog);
    const std::optional<int> code = co_await waiting;
    // A wait that ends without a code leaves the optional empty, and an empty optional also
    // differs from Accepted, so that case counts as dismissed.
    if (!self || code != QDialog::Accepted)
        co_return;

    QJsonObject payload;
    // The id is resolved after the wait, not when the dialog opened, because a push may have
    // remapped the order in the meantime.
    payload.insert(QStringLiteral("order_id"), self->resolvedOrderId(order));
    payload.insert(QStringLiteral("pickup_carpet_count"), wholeNumber(values->carpets));
    // The number of items is optional: a cleared field is sent as 0, the same as its initial
    // value.
    payload.insert(QStringLiteral("clothing_count"), wholeNumber(values->items));
    payload.insert(QStringLiteral("driver_staff_id"), driver);
    payload.insert(QStringLiteral("partner_staff_id"), partner);
    // The timestamp comes from the copy of the order the dialog was opened with, so it names the
    // version the operator saw, even if the list was reloaded since.
    payload.insert(QStringLiteral("updated_at"), text(order, "updated_at"));
    auto pushing = self->cfg.onPickupOrder(payload);
    co_await pushing;
    // The callback's answer is not looked at here: the cards are touched whether or not the change
    // was kept, provided the tab still exists.
    if (self)
        self->model->touchAll();
}

// --- crew of one order

QCoro::Task<void> OrdersTab::showAssignDialog(QJsonObject order)
{
    if (!cfg.onAssignCrew)
        co_return;
    QPointer<OrdersTab> self(this);
    struct Working {
        QString driver;
        QString partner;
    };
    // Starts from the order's present crew, so saving after changing only the driver sends the old
    // partner along unchanged.
    auto working = std::make_shared<Working>(Working{text(order, "driver_staff_id"), text(order, "partner_staff_id")});
    const QList<QJsonObject> r = roles();

    auto *dialog = new InWindowDialog(this);
    dialog->setObjectName(QStringLiteral("assignCrewDialog"));
    QVBoxLayout *layout = dialogColumn(dialog, QStringLiteral("Экипаж · ") + text(order, "display_no"));
    auto *content = new QWidget(dialog);
    content->setFixedWidth(380);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // This local and the partner choice below hide the tab's members of the same names. The crew
    // panel's own controls and the session crew are not affected by this dialog.
    auto *driverChoice = new ValueChoice(content);
    driverChoice->setObjectName(QStringLiteral("assignDriverChoice"));
    driverChoice->setEntries(staffEntries(drivers(staff, r), r), working->driver);
    auto *partnerChoice = new ValueChoice(content);
    partnerChoice->setObjectName(QStringLiteral("assignPartnerChoice"));
    partnerChoice->setEntries(staffEntries(activeStaff(staff), r), working->partner);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Водитель"), driverChoice));
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Напарник"), partnerChoice));
    layout->addWidget(content);
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;
    std::tie(cancel, save) =
        buttonRow(layout, {QStringLiteral("Отмена"), QStringLiteral("assignCancelButton"), QStringLiteral("text")},
                  {QStringLiteral("Сохранить"), QStringLiteral("assignSaveButton"), QString()}, dialog);
    // busyChanged reports later changes only, so the button needs its starting state here; the
    // connection below keeps it in step afterwards.
    save->setEnabled(!flags.busy);

    // The choice is recorded at once in `working`, and the code after the wait reads it from
    // there, not from the control. Cancelling simply leaves `working` unused.
    QObject::connect(driverChoice, &ValueChoice::valueChosen, dialog, [working, driverChoice](const QString &v) {
        working->driver = v;
        driverChoice->setValue(v);
    });
    QObject::connect(partnerChoice, &ValueChoice::valueChosen, dialog, [working, partnerChoice](const QString &v) {
        working->partner = v;
        partnerChoice->setValue(v);
    });
    // The sender is the tab, which can outlive the dialog. With the button as context object, Qt
    // drops the connection when the button is destroyed, so the lambda does not run on a deleted
    // widget.
    QObject::connect(this, &OrdersTab::busyChanged, save, [save](bool busy) { save->setEnabled(!busy); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);

    auto waiting = openAndWait(dialog);
    const std::optional<int> code = co_await waiting;
    if (!self || code != QDialog::Accepted)
        co_return;
    auto pushing = self->cfg.onAssignCrew(self->resolvedOrderId(order), working->driver, working->partner,
                                          text(order, "updated_at"));
    co_await pushing;
    if (self)
        self->model->touchAll();
}

// --- cancel

QCoro::Task<void> OrdersTab::showCancelDialog(QJsonObject order)
{
    if (!cfg.onCancelOrder)
        co_return;
    // Checked before any widget is built, so an order that is already cancelled gets a notice
    // instead of a dialog.
    if (text(order, "status") == QLatin1String("cancelled")) {
        carpetNotice(this, QStringLiteral("Заказ уже отменён"));
        co_return;
    }
    QPointer<OrdersTab> self(this);
    auto *dialog = new InWindowDialog(this);
    dialog->setObjectName(QStringLiteral("cancelOrderDialog"));
    QVBoxLayout *layout = dialogColumn(dialog, QStringLiteral("Отменить заказ · ") + text(order, "display_no"));
    // Three visible lines; the 0 means that the reason has no length limit.
    auto *reason = notesField(QStringLiteral("cancelReasonField"), QString(), 3, 0, dialog);
    reason->setMinimumWidth(360);
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Причина отмены"), reason));
    QPushButton *back = nullptr;
    QPushButton *confirm = nullptr;
    std::tie(back, confirm) =
        buttonRow(layout, {QStringLiteral("Назад"), QStringLiteral("cancelBackButton"), QStringLiteral("text")},
                  {QStringLiteral("Отменить заказ"), QStringLiteral("cancelConfirmButton"), QStringLiteral("danger")},
                  dialog);
    dialog->setInitialFocus(reason);

    auto given = std::make_shared<QString>();
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, reason, given] {
        const QString trimmed = reason->toPlainText().trimmed();
        // The text is trimmed first, so a reason of spaces or line breaks alone is refused and the
        // dialog stays open. The trimmed form is also what the callback receives.
        if (trimmed.isEmpty()) {
            carpetNotice(dialog, QStringLiteral("Укажите причину отмены"));
            return;
        }
        *given = trimmed;
        dialog->accept();
    });

    auto waiting = openAndWait(dialog);
    const std::optional<int> code = co_await waiting;
    if (!self || code != QDialog::Accepted)
        co_return;
    auto pushing = self->cfg.onCancelOrder(self->resolvedOrderId(order), *given, text(order, "updated_at"));
    co_await pushing;
    if (self)
        self->model->touchAll();
}

// --- details

QCoro::Task<void> OrdersTab::showDetailsSheet(QJsonObject order)
{
    if (!ctx.auth)
        co_return;
    QPointer<OrdersTab> self(this);
    const QList<QJsonObject> linked = ctx.auth->findDryCleaningForCarpetOrder(order);
    QString carpets = QStringLiteral("—");
    // The actual count goes before the planned one, and the dash stays when neither is present.
    // Unlike the pickup dialog, this does not look at pickup_carpet_count.
    for (const char *key : {"carpet_count", "carpet_count_planned"})
        if (present(order, key)) {
            carpets = text(order, key);
            break;
        }

    ScrollingSheet frame(this, QStringLiteral("orderDetailsSheet"), 6);
    BottomSheet *sheet = frame.sheet;
    QWidget *card = frame.card;
    QVBoxLayout *column = frame.column;
    card->setObjectName(QStringLiteral("detailsCard"));
    column->addWidget(dialogTitle(QStringLiteral("Подробнее · ") + text(order, "display_no"), card));
    column->addWidget(detailRow(QStringLiteral("Ковров"), carpets, card));

    if (linked.isEmpty()) {
        auto *none = CrmTheme::label(QStringLiteral("Связанных заказов химчистки не найдено."), 13, 400,
                                     theme::textSecondary, card);
        none->setObjectName(QStringLiteral("detailsNoLinked"));
        column->addWidget(none);
    }
    for (const QJsonObject &dry : linked) {
        column->addWidget(CrmTheme::divider(card));
        auto *heading = CrmTheme::label(QStringLiteral("Химчистка · ") + text(dry, "display_no"), theme::bodyPx, 700,
                                        theme::textPrimary, card);
        heading->setObjectName(QStringLiteral("detailsDryHeading"));
        column->addWidget(heading);
        column->addWidget(detailRow(QStringLiteral("Клиент"),
                                    present(dry, "customer_name") ? text(dry, "customer_name") : QStringLiteral("—"), card));
        const QString phone = text(dry, "phone").trimmed();
        // An empty phone gives an empty value here, not the dash used for a missing name, and does
        // not go through the formatter.
        column->addWidget(detailRow(QStringLiteral("Телефон"), phone.isEmpty() ? QString() : PhoneFormat::formatDisplay(phone), card));
        column->addWidget(detailRow(QStringLiteral("Сумма"),
                                    (present(dry, "total_amount") ? text(dry, "total_amount") : QStringLiteral("0"))
                                        + QStringLiteral(" ₽"),
                                    card));
        QList<QJsonObject> items;
        // Entries of the array that are not objects are dropped here, so they appear neither in
        // the count nor in the list of positions.
        for (const QJsonValue &v : readArray(dry.value(QStringLiteral("items"))))
            if (v.isObject())
                items.append(v.toObject());
        double sum = 0;
        for (const QJsonObject &item : std::as_const(items))
            sum += tryReadDouble(item.value(QStringLiteral("quantity"))).value_or(0.0);
        // Shows the summed quantities, or the number of items when the sum is not above zero. Two
        // items without a quantity add up to 0, so the row shows 2, which agrees with the "× 1"
        // each of them gets below.
        column->addWidget(detailRow(QStringLiteral("Вещей"), sum > 0 ? fmtQty(sum) : QString::number(items.size()), card));
        if (!items.isEmpty()) {
            column->addWidget(CrmTheme::label(QStringLiteral("Позиции:"), 13, 600, theme::textPrimary, card));
            for (const QJsonObject &item : std::as_const(items)) {
                const std::optional<double> qty = tryReadDouble(item.value(QStringLiteral("quantity")));
                QString lineText = QStringLiteral("• ")
                    + (present(item, "item_name") ? text(item, "item_name") : QStringLiteral("—")) + QStringLiteral(" × ")
                    + fmtQty(qty.value_or(1.0));
                const QJsonValue price = item.value(QStringLiteral("price"));
                // The price is added only when the JSON value is a number above zero; a price
                // stored as a string, or a zero, leaves the line without one.
                if (price.isDouble() && price.toDouble() > 0)
                    lineText += QStringLiteral(" — ") + textForm(price) + QStringLiteral(" ₽");
                if (!text(item, "notes").isEmpty())
                    lineText += QStringLiteral(" (") + text(item, "notes") + QStringLiteral(")");
                auto *l = CrmTheme::label(lineText, 13, 400, theme::textPrimary, card);
                l->setObjectName(QStringLiteral("detailsItem"));
                l->setWordWrap(true);
                column->addWidget(l);
            }
        } else if (!text(dry, "items_text").trimmed().isEmpty()) {
            // The free text is a fallback, shown only when the order has no item objects, so the
            // same goods are not listed twice.
            auto *l = CrmTheme::label(text(dry, "items_text"), 13, 400, theme::textSecondary, card);
            l->setObjectName(QStringLiteral("detailsItemsText"));
            l->setWordWrap(true);
            column->addWidget(l);
        }
    }
    frame.finish();
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *close = dialogButton(QStringLiteral("Закрыть"), QStringLiteral("detailsCloseButton"), QStringLiteral("text"), sheet);
    row->addWidget(close);
    // The button sits below the scroll area rather than in the card, so it stays in view however
    // long the details are.
    frame.outer->addLayout(row);
    // Leaves 90 pixels around the card for the margins and the button row, up to 620 in all: a
    // card of 300 gives 390, while one of 600 would need 690, gets 620 and scrolls.
    sheet->setMinimumHeight(std::min(card->sizeHint().height() + 90, 620));
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::accept);

    auto waiting = openAndWait(sheet);
    // The closing code is not needed: the sheet only shows data, and nothing of the tab is used
    // after the wait.
    co_await waiting;
}

// --- edit

QCoro::Task<void> OrdersTab::showEditOrderSheet(QJsonObject order)
{
    if (!cfg.editable || !cfg.onEditOrder)
        co_return;
    QPointer<OrdersTab> self(this);
    QString typeId = text(order, "delivery_type_id");
    // An order without a delivery type starts with the first type of the list, and saving without
    // touching the choice sends that type. With no types loaded, the id stays empty.
    if (typeId.isEmpty() && !deliveryTypes.isEmpty())
        typeId = textValue(deliveryTypes.first().value(QStringLiteral("id")));
    auto chosenType = std::make_shared<QString>(typeId);

    ScrollingSheet frame(this, QStringLiteral("editOrderSheet"), 10);
    BottomSheet *sheet = frame.sheet;
    QWidget *card = frame.card;
    QVBoxLayout *column = frame.column;
    column->addWidget(dialogTitle(QStringLiteral("Редактировать заказ"), card));
    column->addWidget(CrmTheme::label(QStringLiteral("Изменения только для этого заказа"), 13, 400,
                                      theme::textSecondary, card));
    // An order booked offline has no number yet, only the placeholder of
    // its card: that is never offered, sent or stored as its number.
    const QString offlinePlaceholder = QStringLiteral("оффлайн");
    // Recognised by comparing the displayed number with the placeholder, so this literal has to
    // match the text the card uses.
    const bool numberless = text(order, "display_no") == offlinePlaceholder;
    auto *number = textField(QStringLiteral("editOrderNo"), numberless ? QString() : text(order, "display_no"), card);
    // Shown as a hint in the empty field instead of as its content, so it does not come back as
    // typed text.
    if (numberless)
        number->setPlaceholderText(offlinePlaceholder);
    auto *name = textField(QStringLiteral("editCustomerName"), text(order, "customer_name"), card);
    auto *district = textField(QStringLiteral("editDistrict"), text(order, "district"), card);
    auto *street = textField(QStringLiteral("editStreet"), text(order, "street"), card);
    auto *city = textField(QStringLiteral("editCity"), text(order, "city"), card);
    auto *notes = notesField(QStringLiteral("editNotes"), text(order, "pickup_notes"), 2, 500, card);
    auto *type = new ValueChoice(card);
    type->setObjectName(QStringLiteral("editDeliveryType"));
    QList<ValueChoice::Entry> types;
    for (const QJsonObject &t : std::as_const(deliveryTypes)) {
        const QJsonValue n = t.value(QStringLiteral("name"));
        types.append({textValue(t.value(QStringLiteral("id"))),
                      (n.isNull() || n.isUndefined()) ? QStringLiteral("—") : textValue(n)});
    }
    type->setEntries(types, typeId);
    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("№ заказа *"), number), 0, 0);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Имя клиента *"), name), 0, 1);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Район"), district), 1, 0);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Улица"), street), 1, 1);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Город"), city), 2, 0);
    grid->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Тип доставки *"), type), 2, 1);
    column->addLayout(grid);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Примечание"), notes));
    // Has to come before the height is taken below, since it puts the card, with its complete
    // layout, into the scroll area.
    frame.finish();
    auto *save = dialogButton(QStringLiteral("Сохранить изменения"), QStringLiteral("editSaveButton"), QString(), sheet);
    save->setMinimumHeight(44);
    save->setEnabled(!flags.busy);
    frame.outer->addWidget(save);
    sheet->setMinimumHeight(std::min(card->sizeHint().height() + 100, 620));

    QObject::connect(type, &ValueChoice::valueChosen, sheet, [chosenType, type](const QString &v) {
        *chosenType = v;
        type->setValue(v);
    });
    QObject::connect(this, &OrdersTab::busyChanged, save, [save](bool busy) { save->setEnabled(!busy); });
    // Filled by the click handler just before it accepts the sheet. After a dismissal it is still
    // empty, and the check of the code below returns before it is read.
    auto payload = std::make_shared<QJsonObject>();
    QObject::connect(save, &QPushButton::clicked, sheet,
                     [sheet, payload, number, name, district, street, city, notes, chosenType, numberless,
                      offlinePlaceholder] {
                         // Nothing is validated: the asterisks belong to the labels only.
                         const QString typed = number->text().trimmed();
                         // An order that already has a number sends the field even when it was
                         // cleared. For a numberless one, "" and the placeholder typed by hand
                         // leave the key out, while "1204" is sent as its new number.
                         if (!numberless || (!typed.isEmpty() && typed != offlinePlaceholder))
                             payload->insert(QStringLiteral("order_no"), typed);
                         payload->insert(QStringLiteral("customer_name"), name->text().trimmed());
                         payload->insert(QStringLiteral("district"), district->text().trimmed());
                         payload->insert(QStringLiteral("street"), street->text().trimmed());
                         payload->insert(QStringLiteral("city"), city->text().trimmed());
                         payload->insert(QStringLiteral("pickup_notes"), notes->toPlainText().trimmed());
                         payload->insert(QStringLiteral("delivery_type_id"), *chosenType);
                         sheet->accept();
                     });

    auto waiting = openAndWait(sheet);
    const std::optional<int> code = co_await waiting;
    if (!self || code != QDialog::Accepted)
        co_return;
    // The form supplies only the editable fields. The id, the timestamp and both phones are added
    // here from the order itself; the sheet has no phone fields, so the existing numbers go along
    // in normalised form.
    QJsonObject sent = *payload;
    sent.insert(QStringLiteral("order_id"), self->resolvedOrderId(order));
    sent.insert(QStringLiteral("phone"), PhoneFormat::normalize(text(order, "phone")));
    sent.insert(QStringLiteral("phone2"), PhoneFormat::normalize(text(order, "phone2")));
    sent.insert(QStringLiteral("updated_at"), text(order, "updated_at"));
    auto pushing = self->cfg.onEditOrder(sent);
    co_await pushing;
    if (self)
        self->model->touchAll();
}

// --- printing

QCoro::Task<void> OrdersTab::printSelected()
{
    if (selection.isEmpty()) {
        carpetNotice(this, QStringLiteral("Выберите заказы для печати"));
        co_return;
    }
    // Printing suspends the coroutine, so a second click can arrive while the first job still
    // runs; the flag makes that click do nothing.
    if (printing || !ctx.auth)
        co_return;
    QPointer<OrdersTab> self(this);
    // Set before the first wait, which leaves no gap for a second job. Every path below that finds
    // the tab alive has to reset it, or printing would stay blocked.
    printing = true;
    updateSelectAll();

    // Ids selected before a push remapped an order name its server row too.
    LocalDatabase *db = database();
    // Holds resolved ids, or the ids as they are when there is no database. Being a set, it keeps
    // one entry for two selected ids that resolve to the same order.
    QSet<QString> wanted;
    for (const QString &id : std::as_const(selection))
        wanted.insert(db ? db->resolveOrderId(Module, id) : id);
    QList<QJsonObject> picked;
    // Goes through all rows, not the filtered ones, so a ticked order that the filter now hides is
    // still printed. The notes follow the order of the rows, not the order of ticking.
    for (const QJsonObject &row : std::as_const(rows)) {
        const QString id = text(row, "id");
        // Both forms are tried because the row may be older or newer than the remapping. If the
        // selected "a1" resolves to "b7", a row "b7" matches directly and a row still named "a1"
        // matches once resolved.
        if (wanted.contains(id) || wanted.contains(db ? db->resolveOrderId(Module, id) : id))
            picked.append(row);
    }
    try {
        auto printingTask = printDeliveryNotes(*ctx.auth, std::move(picked));
        co_await printingTask;
    } catch (...) {
        // No return here, unlike in the crew's save: a failed print has to reach the lines below
        // that clear the flag.
        if (self)
            carpetNotice(self, QStringLiteral("Ошибка печати: ") + errorText(std::current_exception()), true);
    }
    if (!self)
        co_return;
    self->printing = false;
    // Called again after the flag changes, as it was at the start, so the toolbar can follow the
    // end of the job.
    self->updateSelectAll();
}

} // namespace dorlemix::carpet

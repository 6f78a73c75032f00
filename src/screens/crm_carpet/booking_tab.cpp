/*
 * Takes a new carpet pickup order: the form is filled by hand or from a known client found by
 * phone, then handed to the create callback. reload has to run first, since it stores the context,
 * reads the delivery types and decides whether the form or the card about missing types is shown.
 * applyState then brings the type rows and both buttons in line with typeId, busy and lookingUp,
 * and must follow a change to one of these. Saving and the server lookup are coroutines that the
 * tab may not outlive, so after their awaits they reach it through a guarded pointer.
 */
#include "screens/crm_carpet/booking_tab.h"

#include "data/local/local_database.h"
#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/staff_rules.h"
#include "services/auth_service.h"
#include "utils/display_format.h"
#include "utils/phone_format.h"
#include "utils/reference_list_utils.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/phone_mask.h"
#include "widgets/progress_spinner.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace dorlemix::carpet {

namespace {

// The module name under which the local database is asked for delivery types, counterparties and
// past orders.
const QString Module = QStringLiteral("crm_carpet");

// One delivery type of the form: a radio mark and the name; the chosen one
// has an indigo border on a light indigo fill.
class TypeRow : public QAbstractButton {
public:
    TypeRow(const QString &name, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(name);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(46);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // QAbstractButton supplies no size hint of its own, and the Fixed vertical policy takes the
    // row's height from this one.
    QSize sizeHint() const override { return {320, 46}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = isChecked();
        p.setPen(QPen(on ? theme::seed : theme::border, on ? 1.6 : 1));
        p.setBrush(on ? theme::seedPale : theme::surface);
        // The outline is drawn half outside its path. At the chosen width of 1.6 that is 0.8 px,
        // so the inset of 1 px keeps the border from being clipped at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        // Centred vertically: at a height of 46 the mark starts at 23 - 9 = 14. It ends at x = 14
        // + 18 = 32, which leaves 12 px before the text at 44.
        const QRectF mark(14, height() / 2.0 - 9, 18, 18);
        const QColor markColor = isEnabled() ? (on ? theme::seed : theme::iconGrey) : theme::border;
        p.setPen(QPen(markColor, 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(mark);
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(markColor);
            // Taking 4.5 off each side of the 18 px ring leaves a dot 9 px across with the same
            // centre.
            p.drawEllipse(mark.adjusted(4.5, 4.5, -4.5, -4.5));
        }
        p.setFont(CrmTheme::font(theme::bodyPx, on ? 600 : 400));
        p.setPen(isEnabled() ? theme::textPrimary : theme::textSecondary);
        p.drawText(rect().adjusted(44, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

} // namespace

// Builds the widgets once, without data. The type rows, the banner's text and the choice between
// form and card come with the first reload. The create callback's task yields true when the order
// was kept, and submit clears the form on that answer alone.
BookingTab::BookingTab(std::function<QCoro::Task<bool>(QJsonObject)> create, QWidget *parent)
    : CarpetTab(parent)
    , onCreateOrder(std::move(create))
{
    const Page scrolling = addScrollingPage(QStringLiteral("bookingPage"), QStringLiteral("Запись клиента"), QStringLiteral("Новая заявка на забор ковров"));
    QWidget *page = scrolling.page;
    QVBoxLayout *column = scrolling.column;

    offlineBanner = new QLabel(page);
    offlineBanner->setObjectName(QStringLiteral("bookingOfflineBanner"));
    offlineBanner->setTextFormat(Qt::PlainText);
    offlineBanner->setWordWrap(true);
    offlineBanner->setStyleSheet(QStringLiteral(
        "QLabel { background: #FFF7ED; border: 1px solid #FED7AA; border-radius: 12px; color: #9A3412; padding: 10px 12px; }"));
    column->addWidget(offlineBanner);

    noTypesCard = CrmTheme::cardDecoration(theme::orangePale, page);
    noTypesCard->setObjectName(QStringLiteral("noDeliveryTypesCard"));
    noTypesCard->setBorderColor(theme::orangeBorder);
    {
        auto *l = new QVBoxLayout(noTypesCard);
        l->setContentsMargins(18, 14, 18, 14);
        l->setSpacing(4);
        auto *title = CrmTheme::label(QStringLiteral("Нет типов доставки"), theme::bodyPx + 1, 700, theme::orange, noTypesCard);
        title->setObjectName(QStringLiteral("noDeliveryTypesTitle"));
        l->addWidget(title);
        auto *line = CrmTheme::label(QStringLiteral("Синхронизируйте данные или настройте типы на сайте."), theme::bodyPx,
                                     400, theme::textPrimary, noTypesCard);
        line->setObjectName(QStringLiteral("noDeliveryTypesText"));
        line->setWordWrap(true);
        l->addWidget(line);
    }
    column->addWidget(noTypesCard);

    form = new QWidget(page);
    form->setObjectName(QStringLiteral("bookingForm"));
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(14);

    auto *fields = CrmTheme::cardDecoration(theme::surface, form);
    auto *fl = new QVBoxLayout(fields);
    fl->setContentsMargins(18, 16, 18, 16);
    fl->setSpacing(10);
    nameField = textField(QStringLiteral("bookingName"), QString(), fields);
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Имя клиента *"), nameField));
    nameError = CrmTheme::label(QStringLiteral("Укажите имя"), theme::smallPx, 400, theme::red, fields);
    nameError->setObjectName(QStringLiteral("bookingNameError"));
    nameError->hide();
    fl->addWidget(nameError);
    cityField = textField(QStringLiteral("bookingCity"), QString(), fields);
    districtField = textField(QStringLiteral("bookingDistrict"), QString(), fields);
    streetField = textField(QStringLiteral("bookingStreet"), QString(), fields);
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Город"), cityField));
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Район"), districtField));
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Улица"), streetField));
    auto *phoneRow = new QHBoxLayout();
    phoneRow->setSpacing(10);
    phoneField = textField(QStringLiteral("bookingPhone"), QString(), fields);
    installRuPhoneMask(phoneField);
    phoneRow->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Телефон"), phoneField, QStringLiteral("7 XXX XXX XX XX")), 1);
    lookupButton = new BusyButton(QString(), fields);
    lookupButton->setObjectName(QStringLiteral("bookingLookupButton"));
    lookupButton->setProperty("variant", QStringLiteral("tonal"));
    lookupButton->setSpinnerColor(theme::seed);
    lookupButton->setIdle(QStringLiteral("Из базы"), themedIcon(QStringLiteral("person_search"), QColor(0x37, 0x30, 0xA3)));
    lookupButton->setMinimumHeight(38);
    phoneRow->addWidget(lookupButton, 0, Qt::AlignBottom);
    fl->addLayout(phoneRow);
    phone2Field = textField(QStringLiteral("bookingPhone2"), QString(), fields);
    installRuPhoneMask(phone2Field);
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Доп. телефон"), phone2Field, QStringLiteral("7 XXX XXX XX XX")));
    noteField = new QPlainTextEdit(fields);
    noteField->setObjectName(QStringLiteral("bookingNote"));
    noteField->setTabChangesFocus(true);
    CrmTheme::setVisibleLines(noteField, 2);
    // Cuts a note that has grown past the limit, whether by typing or pasting. What remains is the
    // beginning, so a paste in the middle pushes the old tail out. The blocker keeps setPlainText
    // from sending textChanged a second time for the same edit, and the cursor is moved because
    // setPlainText puts it back at the start, where further typing would land in front of the
    // note.
    connect(noteField, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = noteField->toPlainText();
        if (t.size() <= NoteMaxChars)
            return;
        const QSignalBlocker block(noteField);
        noteField->setPlainText(t.left(NoteMaxChars));
        noteField->moveCursor(QTextCursor::End);
    });
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Примечание"), noteField));
    formLayout->addWidget(fields);

    auto *types = CrmTheme::cardDecoration(theme::surface, form);
    auto *tl = new QVBoxLayout(types);
    tl->setContentsMargins(18, 16, 18, 16);
    tl->setSpacing(8);
    tl->addWidget(CrmTheme::label(QStringLiteral("Тип доставки *"), theme::bodyPx, 700, theme::textPrimary, types));
    // The rows have a layout of their own so that rebuildTypes can empty it completely without
    // touching the heading above it.
    typesLayout = new QVBoxLayout();
    typesLayout->setSpacing(8);
    tl->addLayout(typesLayout);
    formLayout->addWidget(types);

    submitButton = new BusyButton(QString(), form);
    submitButton->setObjectName(QStringLiteral("bookingSubmitButton"));
    submitButton->setIdle(QStringLiteral("Создать заявку"), themedIcon(QStringLiteral("add"), Qt::white));
    submitButton->setFixedHeight(48);
    formLayout->addWidget(submitButton);
    column->addWidget(form);
    column->addStretch(1);

    phoneTimer = new QTimer(this);
    phoneTimer->setSingleShot(true);
    phoneTimer->setInterval(LookupDelayMs);
    // The pause after typing leads to a silent lookup, with no notices. A number still under ten
    // digits is passed over, and the next change of the field starts a new wait.
    connect(phoneTimer, &QTimer::timeout, this, [this] {
        if (PhoneFormat::digitsOnly(phoneField->text()).size() >= 10)
            lookupByPhone(false);
    });
    connect(phoneField, &QLineEdit::textChanged, this, [this] { onPhoneChanged(); });
    connect(lookupButton, &QPushButton::clicked, this, [this] { lookupByPhone(true); });
    connect(submitButton, &QPushButton::clicked, this, [this] { submit(); });
}

BookingTab::~BookingTab()
{
    phoneTimer->stop();
}

bool BookingTab::isLookupTimerActive() const
{
    return phoneTimer->isActive();
}

// Restarting a running single-shot timer discards the time already waited, so a burst of changes
// ends in one timeout, LookupDelayMs after the last of them.
void BookingTab::onPhoneChanged()
{
    // Every change starts the wait again: one lookup after the last key.
    phoneTimer->start();
}

// Brings the tab in line with a new context; typed text is left alone. busy is taken from the
// context here and nowhere else, so the form is blocked and released by calls to this method, not
// by submit.
void BookingTab::reload(const CarpetTabContext &context)
{
    ctx = context;
    busy = ctx.saving || ctx.syncing;
    QList<QJsonObject> types;
    // Duplicates by name are dropped before the list is used, so the preselected type is one of
    // the rows shown.
    if (ctx.auth)
        types = dedupeReferenceByName(ctx.auth->db().getModuleList(Module, QStringLiteral("delivery_types")));
    // The first type is preselected on the first reload only, so later ones do not replace the
    // user's choice. If that first list is empty, nothing is selected, and when types arrive later
    // the user has to pick one before submit goes on.
    if (!started) {
        started = true;
        if (!types.isEmpty()) {
            typeId = textValue(types.first().value(QStringLiteral("id")));
            hasTypeId = true;
        }
    }
    rebuildTypes(types);

    // The text matters only while the banner is visible, so it is composed offline only. With an
    // empty outbox it says that the order will be kept on the device; otherwise it gives the
    // number of operations waiting.
    if (!ctx.online) {
        const int pending = ctx.auth ? ctx.auth->outboxCount() : 0;
        offlineBanner->setText(pending == 0
                                   ? QStringLiteral("Оффлайн · заявка сохранится на устройстве и отправится при синхронизации.")
                                   : QStringLiteral("Оффлайн · в очереди %1. Нажмите «Синхронизация» при появлении сети.")
                                         .arg(operationsCount(pending)));
    }
    offlineBanner->setVisible(!ctx.online);
    noTypesCard->setVisible(types.isEmpty());
    form->setVisible(!types.isEmpty());
    applyState();
}

// Replaces the rows only when an id, a name or the order of the types has changed, so an ordinary
// reload leaves the existing buttons in place. New rows start unchecked and enabled; the
// applyState at the end of reload gives them their real state.
void BookingTab::rebuildTypes(const QList<QJsonObject> &types)
{
    QStringList signature;
    // The line break keeps id and name apart: id "1" with name "23" and id "12" with name "3"
    // would otherwise give the same signature.
    for (const QJsonObject &t : types)
        signature.append(textValue(t.value(QStringLiteral("id"))) + QLatin1Char('\n') + textValue(t.value(QStringLiteral("name"))));
    if (signature != shownTypes) {
        shownTypes = signature;
        // takeAt hands the layout item over to the caller, so it is deleted here, while the widget
        // it held is a separate object. deleteLater leaves the widget alive until control is back
        // in the event loop, so a row still handling an event is not destroyed under it.
        while (QLayoutItem *item = typesLayout->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        for (const QJsonObject &t : types) {
            const QString id = textValue(t.value(QStringLiteral("id")));
            const QJsonValue name = t.value(QStringLiteral("name"));
            auto *row = new TypeRow((name.isNull() || name.isUndefined()) ? QStringLiteral("—") : textValue(name), form);
            row->setObjectName(QStringLiteral("deliveryType_") + id);
            row->setProperty("typeId", id);
            // The rows belong to no exclusive group. A click on the row already chosen has
            // unchecked it by the time this runs, and applyState checks it again; a click on
            // another row is followed by unchecking the former one there.
            connect(row, &QAbstractButton::clicked, this, [this, id] {
                typeId = id;
                hasTypeId = true;
                applyState();
            });
            typesLayout->addWidget(row);
        }
    }
}

void BookingTab::applyState()
{
    // TypeRow has no Q_OBJECT of its own, so the rows are found by their base class and recognised
    // by the "typeId" property. hasTypeId is tested as well, because an empty typeId could
    // otherwise match a row whose id reads as empty text.
    for (int i = 0; i < typesLayout->count(); ++i)
        if (auto *row = qobject_cast<QAbstractButton *>(typesLayout->itemAt(i)->widget())) {
            row->setChecked(hasTypeId && row->property("typeId").toString() == typeId);
            row->setEnabled(!busy);
        }
    lookupButton->setIdleEnabled(!busy);
    lookupButton->setBusy(lookingUp, QStringLiteral("Из базы"));
    submitButton->setBusy(busy, QStringLiteral("Сохранение..."));
}

// Gathers the order from the form as it stands. It checks nothing: submit must have made sure of a
// name and a chosen type before calling it. Both phones are normalised and the other texts
// trimmed, while the planned carpet count is fixed at 1, as the form has no field for it.
QJsonObject BookingTab::payload() const
{
    QJsonObject p;
    p.insert(QStringLiteral("customer_name"), nameField->text().trimmed());
    p.insert(QStringLiteral("city"), cityField->text().trimmed());
    p.insert(QStringLiteral("district"), districtField->text().trimmed());
    p.insert(QStringLiteral("street"), streetField->text().trimmed());
    p.insert(QStringLiteral("phone"), PhoneFormat::normalize(phoneField->text()));
    p.insert(QStringLiteral("phone2"), PhoneFormat::normalize(phone2Field->text()));
    p.insert(QStringLiteral("delivery_type_id"), typeId);
    p.insert(QStringLiteral("pickup_notes"), noteField->toPlainText().trimmed());
    p.insert(QStringLiteral("carpet_count_planned"), 1);
    return p;
}

// Sends the order if the tab is not busy, the name is more than spaces and a type is chosen. A
// missing name shows its error line, which goes away at the next attempt with a name; a missing
// type ends the call without a message. The phone is not required.
QCoro::Task<void> BookingTab::submit()
{
    if (busy)
        co_return;
    const bool nameOk = !nameField->text().trimmed().isEmpty();
    nameError->setVisible(!nameOk);
    if (!nameOk || !hasTypeId)
        co_return;
    QPointer<BookingTab> self(this);
    bool kept = false;
    try {
        // The payload is built before the coroutine first waits, so edits made while the order is
        // being saved do not change what is sent. An exception counts as an order that was not
        // kept.
        auto creating = onCreateOrder(payload());
        kept = co_await creating;
    } catch (...) {
        kept = false;
    }
    // Cleared only once the change is stored (queued or pushed): a change
    // that was kept must not invite sending it again, one that was not
    // keeps every text for another try.
    if (!self || !kept)
        co_return;
    // The city and the delivery type are not cleared, so the next order starts with the same ones.
    for (QLineEdit *field : {self->nameField, self->districtField, self->streetField, self->phoneField, self->phone2Field})
        field->clear();
    self->noteField->clear();
    // Clearing a filled phone field emits textChanged, which starts the lookup wait. The stop
    // therefore has to come after the clearing.
    self->phoneTimer->stop();
}

// Searches the counterparties first and past orders second, comparing both phone fields of a row;
// the first match in list order wins. A match among the orders is rebuilt in the shape of a
// counterparty, with "customer_name" becoming "name", so fillFrom can read either kind by the same
// keys.
std::optional<QJsonObject> BookingTab::findLocally(const QString &phone, const QList<QJsonObject> &counterparties,
                                                   const QList<QJsonObject> &databaseOrders)
{
    const auto matches = [&phone](const QJsonObject &row, const char *key) {
        return PhoneFormat::phonesMatch(phone, textValue(row.value(QLatin1String(key))));
    };
    for (const QJsonObject &row : counterparties)
        if (matches(row, "phone") || matches(row, "phone2"))
            return row;
    for (const QJsonObject &row : databaseOrders)
        if (matches(row, "phone") || matches(row, "phone2"))
            return QJsonObject{{"name", row.value(QStringLiteral("customer_name"))},
                               {"city", row.value(QStringLiteral("city"))},
                               {"district", row.value(QStringLiteral("district"))},
                               {"street", row.value(QStringLiteral("street"))},
                               {"phone", row.value(QStringLiteral("phone"))},
                               {"phone2", row.value(QStringLiteral("phone2"))}};
    return std::nullopt;
}

// Replaces the name, the address and both phones, including what the user has typed there. The
// note and the delivery type are left alone.
void BookingTab::fillFrom(const QJsonObject &found)
{
    const auto value = [&found](const char *key) { return textValue(found.value(QLatin1String(key))); };
    nameField->setText(value("name"));
    cityField->setText(value("city"));
    districtField->setText(value("district"));
    streetField->setText(value("street"));
    phoneField->setText(formatPhoneDisplay(found.value(QStringLiteral("phone"))));
    phone2Field->setText(formatPhoneDisplay(found.value(QStringLiteral("phone2"))));
}

// Looks on the device first, even when online, and asks the server only if nothing matches there.
// withNotices is true for the button and false for the typing pause, which fills the form or gives
// up without a word. lookupFinished is emitted at the end of the server path alone; the earlier
// returns do not send it.
QCoro::Task<void> BookingTab::lookupByPhone(bool withNotices)
{
    if (!ctx.auth)
        co_return;
    const QString phone = phoneField->text();
    // Nine digits stop here, ten are enough to search.
    if (PhoneFormat::digitsOnly(phone).size() < 10) {
        if (withNotices)
            carpetNotice(this, QStringLiteral("Введите полный номер телефона"));
        co_return;
    }
    LocalDatabase &db = ctx.auth->db();
    const std::optional<QJsonObject> local = findLocally(phone, db.getModuleList(Module, QStringLiteral("counterparties")),
                                                         db.getModuleList(Module, QStringLiteral("database_orders")));
    if (local) {
        fillFrom(*local);
        if (withNotices)
            carpetNotice(this, QStringLiteral("Данные подставлены из базы"));
        co_return;
    }
    if (!ctx.online) {
        if (withNotices)
            carpetNotice(this, QStringLiteral("Клиент не найден в кэше"));
        co_return;
    }

    QPointer<BookingTab> self(this);
    // The number is remembered before the wait in the same last10 form that the field is reduced
    // to afterwards, so the two can be compared directly.
    const QString asked = PhoneFormat::last10(phone);
    lookingUp = true;
    applyState();
    std::optional<QJsonObject> found;
    try {
        auto asking = ctx.auth->lookupCounterpartyByPhone(phone);
        found = co_await asking;
    } catch (...) {
        found.reset(); // the lookup never fails visibly
    }
    if (!self)
        co_return;
    // An answer for a number that is no longer in the field would overwrite
    // what was typed since: it is dropped.
    const bool stillAsked = PhoneFormat::last10(self->phoneField->text()) == asked;
    if (stillAsked) {
        if (found) {
            self->fillFrom(*found);
            if (withNotices)
                carpetNotice(self, QStringLiteral("Данные подставлены с сервера"));
        } else if (withNotices) {
            carpetNotice(self, QStringLiteral("Клиент не найден"));
        }
    }
    // Done for a dropped or failed answer as well; otherwise the button would go on showing a
    // lookup that has ended.
    self->lookingUp = false;
    self->applyState();
    Q_EMIT self->lookupFinished();
}

} // namespace dorlemix::carpet

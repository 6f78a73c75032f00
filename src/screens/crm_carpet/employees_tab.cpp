/*
 * Lists the staff accounts as painted cards and creates or changes them through one form above the
 * list. The form's state is held in editingId, roleId and busy; handlers change these and call
 * render(), which derives captions, role entries and enabled states from them. A press on a card's
 * painted button goes from the delegate's editorEvent() through editRequested to startEdit(),
 * which fills the form. save() checks the form, hands a payload to the host's callback and waits,
 * and goes back to an empty form through cancelEdit() when the change was kept.
 */
#include "screens/crm_carpet/employees_tab.h"

#include "core/json_values.h"
#include "data/local/local_database.h"
#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/staff_rules.h"
#include "services/auth_service.h"
#include "widgets/crm_theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorlemix::carpet {

namespace {

const QString Module = QStringLiteral("crm_carpet");
constexpr int Gap = 5;
constexpr int EditWidth = 96;
constexpr int EditHeight = 32;

// Families are tried in order, with the system's own fixed font last, so logins keep a fixed pitch
// where neither named font is installed.
QFont monospaceFont(int pixelSize, int weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), f.family()});
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace

// Only a value whose text form is exactly "0" makes an account inactive; a record with a null or
// missing field counts as active.
bool isEmployeeActive(const QJsonObject &staff)
{
    const QJsonValue active = staff.value(QStringLiteral("active"));
    if (active.isNull() || active.isUndefined())
        return true;
    return textForm(active) != QLatin1String("0");
}

StaffCard StaffCard::of(const QJsonObject &row)
{
    StaffCard card;
    const QJsonValue login = row.value(QStringLiteral("login"));
    card.login = (login.isNull() || login.isUndefined()) ? QStringLiteral("—") : textValue(login);
    card.name = textValue(row.value(QStringLiteral("name")));
    card.roleName = textValue(row.value(QStringLiteral("role_name")));
    card.inactive = !isEmployeeActive(row);
    return card;
}

// --- list

StaffCardDelegate::StaffCardDelegate(const bool *busyFlag, QObject *parent)
    : QStyledItemDelegate(parent)
    , busy(busyFlag)
{
}

// The height is the same for each row; the list's uniform item sizes and the fixed height set in
// render() both rely on that. The width of 400 serves only when the option carries no usable
// rectangle.
QSize StaffCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width() > 0 ? option.rect.width() : 400, CardHeight};
}

// Painting, hit testing and the tab's editButtonRect() all use this one calculation, so the drawn
// button and the pressable area cannot drift apart. For an item 600 wide and 90 high at the
// origin, the box runs from x 1 to 598 and y 5 to 84, which puts the button at x 488, y 28.
QRect StaffCardDelegate::editButtonRect(const QRect &itemRect)
{
    const QRect box = itemRect.adjusted(1, Gap, -1, -Gap);
    return {box.right() - 14 - EditWidth, box.center().y() - EditHeight / 2, EditWidth, EditHeight};
}

// Lays the card out from right to left: the button is placed first, then the chip if there is one,
// and the text gets what remains. An index from another kind of model paints nothing.
void StaffCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const StaffCardsModel *>(index.model());
    if (!model)
        return;
    const StaffCard card = StaffCard::of(model->row(index.row()));
    p->save();
    const QRectF box = paintCardFrame(p, option.rect, Gap);

    const QRect edit = editButtonRect(option.rect);
    // The right limit for whatever comes next. With the button at x 488 it is 476; a chip 76 wide
    // then starts at 400 and moves the limit for the text to 390.
    int right = edit.left() - 12;
    if (card.inactive) {
        // The small grey chip before the button.
        const QFont chipFont = CrmTheme::font(11, 600);
        // The 16 extra pixels leave 8 on either side of the word.
        const int w = QFontMetrics(chipFont).horizontalAdvance(QStringLiteral("неактивен")) + 16;
        const QRectF chip(right - w, box.center().y() - 11, w, 22);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0xF1, 0xF5, 0xF9));
        p->drawRoundedRect(chip, 8, 8);
        p->setPen(theme::textSecondary);
        p->setFont(chipFont);
        p->drawText(chip, Qt::AlignCenter, QStringLiteral("неактивен"));
        right = int(chip.left()) - 10;
    }

    const int left = int(box.left()) + 16;
    // The floor of 40 keeps a positive width for eliding in a very narrow list. Text may then
    // reach under the button, which is painted later and covers it.
    const int width = std::max(40, right - left);
    int y = int(box.top()) + 10;
    p->setPen(theme::textPrimary);
    p->setFont(monospaceFont(14, 700));
    p->drawText(QRect(left, y, width, 22), Qt::AlignLeft | Qt::AlignVCenter,
                p->fontMetrics().elidedText(card.login, Qt::ElideRight, width));
    y += 23;
    p->setFont(CrmTheme::font(13));
    p->setPen(theme::textSecondary);
    // An empty name still takes up its 18 pixels, so the role sits at the same height on each
    // card.
    for (const QString &line : {card.name, card.roleName}) {
        p->drawText(QRect(left, y, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(line, Qt::ElideRight, width));
        y += 18;
    }

    // A delegate without a flag counts as enabled; editorEvent() applies the same test, so look
    // and behaviour agree.
    const bool enabled = !(busy && *busy);
    p->setPen(Qt::NoPen);
    p->setBrush(enabled ? theme::seedPale : QColor(0xF1, 0xF5, 0xF9));
    p->drawRoundedRect(QRectF(edit), 10, 10);
    p->setPen(enabled ? theme::seed : QColor(0xA5, 0xB4, 0xFC));
    p->setFont(CrmTheme::font(13, 600));
    p->drawText(edit, Qt::AlignCenter, QStringLiteral("Изменить"));
    p->restore();
}

// The button is only painted, so its click is recognised here, on release of the left button
// inside its rectangle. Other events return false and are left to the view.
bool StaffCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton || !editButtonRect(option.rect).contains(mouse->position().toPoint()))
        return false;
    // While a save is running the press is consumed without effect, matching the greyed button.
    if (busy && *busy)
        return true;
    Q_EMIT editRequested(index.row());
    return true;
}

// --- tab

EmployeesTab::EmployeesTab(CarpetHostActions hostActions, QWidget *parent)
    : CarpetTab(parent)
    , actions(std::move(hostActions))
{
    setObjectName(QStringLiteral("employeesTab"));
    const Page scrolling = addScrollingPage(QStringLiteral("employeesPage"), QStringLiteral("Сотрудники"), QStringLiteral("Учётные записи и роли CRM"));
    QWidget *page = scrolling.page;
    QVBoxLayout *column = scrolling.column;

    auto *form = CrmTheme::cardDecoration(theme::surface, page);
    form->setMaximumWidth(640);
    auto *fl = new QVBoxLayout(form);
    fl->setContentsMargins(18, 16, 18, 16);
    fl->setSpacing(10);
    formTitle = CrmTheme::label(QString(), theme::bodyPx + 2, 700, theme::textPrimary, form);
    formTitle->setObjectName(QStringLiteral("employeeFormTitle"));
    fl->addWidget(formTitle);
    loginField = textField(QStringLiteral("employeeLogin"), QString(), form);
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Логин *"), loginField));
    passwordField = textField(QStringLiteral("employeePassword"), QString(), form);
    passwordField->setEchoMode(QLineEdit::Password);
    auto *passwordBox = CrmTheme::fieldDecoration(QStringLiteral("Пароль *"), passwordField);
    // The caption is kept because render() rewords it between creating and editing; the lookup can
    // yield null, which render() checks for.
    passwordLabel = passwordBox->findChild<QLabel *>(QStringLiteral("employeePasswordLabel"));
    fl->addWidget(passwordBox);
    nameField = textField(QStringLiteral("employeeName"), QString(), form);
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Имя"), nameField));
    roleChoice = new ValueChoice(form);
    roleChoice->setObjectName(QStringLiteral("employeeRole"));
    fl->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Роль *"), roleChoice));
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    saveButton = new QPushButton(form);
    saveButton->setObjectName(QStringLiteral("employeeSave"));
    saveButton->setAutoDefault(false);
    saveButton->setMinimumHeight(40);
    cancelButton = new QPushButton(QStringLiteral("Отмена"), form);
    cancelButton->setObjectName(QStringLiteral("employeeCancel"));
    cancelButton->setProperty("variant", QStringLiteral("text"));
    cancelButton->setAutoDefault(false);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    fl->addLayout(buttons);
    column->addWidget(form);

    listTitle = CrmTheme::label(QString(), theme::bodyPx + 2, 700, theme::textPrimary, page);
    listTitle->setObjectName(QStringLiteral("employeesListTitle"));
    column->addWidget(listTitle);
    model = new StaffCardsModel(this);
    list = new QListView(page);
    list->setObjectName(QStringLiteral("employeeList"));
    list->setModel(model);
    // Takes the address of busy rather than its value, so a change made in reload() shows at the
    // next repaint without telling the delegate.
    delegate = new StaffCardDelegate(&busy, list);
    list->setItemDelegate(delegate);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setMouseTracking(true);
    list->setMaximumWidth(900);
    // The page scrolls; the list shows every card at full height.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(list);
    column->addStretch(1);

    // save() is a coroutine that can still be waiting when the tab is destroyed, hence the guarded
    // pointer. The other handlers finish before they return and can use this directly.
    QPointer<EmployeesTab> self(this);
    connect(saveButton, &QPushButton::clicked, this, [self] { runOfPress(self, &EmployeesTab::save); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelEdit(); });
    // An empty choice is stored as no role, which save() refuses.
    connect(roleChoice, &ValueChoice::valueChosen, this, [this](const QString &value) {
        roleId = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        render();
    });
    connect(delegate, &StaffCardDelegate::editRequested, this, [this](int row) { startEdit(model->row(row)); });
    render();
}

EmployeesTab::~EmployeesTab()
{
    // The typed password does not outlive the form.
    passwordField->clear();
}

// Reads the local database at each call instead of keeping a copy, so render() offers the roles as
// they are now. Without auth the list is empty.
QList<QJsonObject> EmployeesTab::roles() const
{
    return ctx.auth ? ctx.auth->db().getModuleList(Module, QStringLiteral("roles")) : QList<QJsonObject>();
}

// The rectangle is in the coordinates of the list's viewport, not of the tab.
QRect EmployeesTab::editButtonRect(int row) const
{
    return StaffCardDelegate::editButtonRect(list->visualRect(model->index(row, 0)));
}

// Both busy and the model's rows must be set before render(), which reads the flag for the buttons
// and the row count for the list's title and height.
void EmployeesTab::reload(const CarpetTabContext &context)
{
    ctx = context;
    busy = ctx.saving;
    // The first role is preselected only once; repeating this at later reloads would overwrite the
    // role the user has chosen.
    if (!started && ctx.auth) {
        started = true;
        const QList<QJsonObject> r = roles();
        if (!r.isEmpty())
            roleId = textValue(r.first().value(QStringLiteral("id")));
    }
    const QList<QJsonObject> staff = ctx.auth ? ctx.auth->db().getModuleList(Module, QStringLiteral("staff"))
                                              : QList<QJsonObject>();
    model->setRows(staff);
    render();
}

// Leaves the typed login, password and name alone, so a reload in the middle of typing loses
// nothing.
void EmployeesTab::render()
{
    const bool editingAccount = editingId.has_value();
    formTitle->setText(editingAccount ? QStringLiteral("Редактирование") : QStringLiteral("Новый сотрудник"));
    if (passwordLabel)
        passwordLabel->setText(editingAccount ? QStringLiteral("Новый пароль") : QStringLiteral("Пароль *"));
    passwordField->setPlaceholderText(editingAccount ? QStringLiteral("оставить без изменений") : QString());

    QList<ValueChoice::Entry> entries;
    for (const QJsonObject &r : roles()) {
        const QJsonValue name = r.value(QStringLiteral("name"));
        entries.append({textValue(r.value(QStringLiteral("id"))),
                        (name.isNull() || name.isUndefined()) ? QStringLiteral("—") : textValue(name)});
    }
    roleChoice->setEntries(entries, roleId.value_or(QString()));
    roleChoice->setEnabled(!busy);

    saveButton->setText(busy ? QStringLiteral("Сохранение...")
                             : (editingAccount ? QStringLiteral("Сохранить") : QStringLiteral("Создать")));
    saveButton->setEnabled(!busy);
    cancelButton->setVisible(editingAccount);

    listTitle->setText(QStringLiteral("Список (%1)").arg(model->rowCount()));
    // Must follow the row count: with the scroll bars off, cards beyond this height would be cut
    // off.
    list->setFixedHeight(model->rowCount() * StaffCardDelegate::CardHeight + 4);
    // A change of busy alone sends no model signal, so the cards' buttons need this explicit
    // repaint to change colour.
    list->viewport()->update();
}

// Switches the form to the given account. A row with no id leaves editingId unset, so the form is
// filled but still creates.
void EmployeesTab::startEdit(const QJsonObject &row)
{
    const QJsonValue id = row.value(QStringLiteral("id"));
    editingId = (id.isNull() || id.isUndefined()) ? std::nullopt : std::optional<QString>(textValue(id));
    loginField->setText(textValue(row.value(QStringLiteral("login"))));
    nameField->setText(textValue(row.value(QStringLiteral("name"))));
    const QJsonValue role = row.value(QStringLiteral("role_id"));
    roleId = (role.isNull() || role.isUndefined()) ? std::nullopt : std::optional<QString>(textValue(role));
    // Drops a password typed for another account, which would otherwise be saved to this one.
    passwordField->clear();
    render();
}

// Returns the form to creating, with the first role preselected if it has an id. It serves the
// cancel button and also a save that was kept.
void EmployeesTab::cancelEdit()
{
    editingId.reset();
    loginField->clear();
    passwordField->clear();
    nameField->clear();
    roleId.reset();
    const QList<QJsonObject> r = roles();
    if (!r.isEmpty()) {
        const QJsonValue id = r.first().value(QStringLiteral("id"));
        if (!(id.isNull() || id.isUndefined()))
            roleId = textValue(id);
    }
    render();
}

// The form is read and checked before anything is sent, and each failed check leaves it as typed.
QCoro::Task<void> EmployeesTab::save()
{
    // Trimming comes before the check, so a login of blanks alone is refused as empty.
    const QString login = loginField->text().trimmed();
    if (login.isEmpty() || !roleId || roleId->isEmpty()) {
        carpetNotice(this, QStringLiteral("Укажите логин и роль"));
        co_return;
    }
    // Not trimmed: blanks count as a password.
    const QString password = passwordField->text();
    // Only a new account needs a password. When editing, an empty one passes and goes out as an
    // empty string, which the field's placeholder presents as unchanged.
    if (!editingId && password.isEmpty()) {
        carpetNotice(this, QStringLiteral("Укажите пароль для нового сотрудника"));
        co_return;
    }
    if (!actions.saveStaff)
        co_return;
    QJsonObject payload;
    // An empty staff_id stands for a new account.
    payload.insert(QStringLiteral("staff_id"), editingId.value_or(QString()));
    payload.insert(QStringLiteral("login"), login);
    payload.insert(QStringLiteral("password"), password);
    payload.insert(QStringLiteral("name"), nameField->text().trimmed());
    payload.insert(QStringLiteral("role_id"), *roleId);
    QPointer<EmployeesTab> self(this);
    // Held here: the host's callback must outlive a tab closed meanwhile.
    const auto action = actions.saveStaff;
    auto saving = action(std::move(payload));
    // The tab may be deleted during this wait, so self has to be tested before any member is used
    // again; the locals stay valid in the coroutine's own frame.
    const bool kept = co_await saving;
    // A change that was not kept leaves the form as typed for another try.
    if (self && kept)
        self->cancelEdit();
}

} // namespace dorlemix::carpet

/*
 * Builds the order's widgets once and then keeps them current through refreshView(), which derives
 * sums, visibility and enabled states from the dialog's fields. Changes to the lines, the card,
 * the bonus box and the status first update those fields and then refresh. The actions are
 * coroutines: they copy the callbacks they need, raise inFlight, await the section's answer and
 * test a QPointer before touching the dialog again, because it may be destroyed during the wait.
 * Payment chains two of these waits, a save and then the payment itself. Amounts are worked out
 * anew at each use, so the screen and the payloads draw on the same functions.
 */
#include "screens/crm_dry_cleaning/dry_order_dialog.h"

#include "core/json_values.h"
#include "models/dry_cleaning_order_calc.h"
#include "screens/crm_dry_cleaning/dry_order_list.h"
#include "services/client_bonus_helper.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/dry_cleaning_payment_dialog.h"
#include "widgets/icons.h"
#include "widgets/notice_host.h"
#include "widgets/order_line_items_editor.h"
#include "widgets/payment_choice_tile.h"
#include "widgets/phone_mask.h"
#include "widgets/status_chip.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dorlemix {

namespace {

constexpr int DialogWidth = 640;
// Cap on the dialog's height as a share of its parent's: a parent 1000 pixels high allows 880.
constexpr double HeightShare = 0.88;

const QColor greenText{0x15, 0x80, 0x3D};

QString money(double amount)
{
    // Rounded by the shared money rule before formatting, so the text does not depend on how
    // QString::number() would round. Two decimals are always printed: 5 gives "5.00".
    return QString::number(roundMoney(amount), 'f', 2);
}

// Points as the write-off field shows them: whole points as an integer,
// others cut (never raised) to two decimals.
QString pointsText(double points)
{
    if (points == std::floor(points))
        return QString::number(qint64(points));
    // Cutting keeps the text from exceeding the number it stands for, which matters when that
    // number is the client's maximum. 12.349 becomes 12.34, where rounding would give 12.35.
    const double cut = std::floor(points * 100) / 100;
    QString t = QString::number(cut, 'f', 2);
    // Trailing zeros go first and then a bare point: 12.50 ends as "12.5", and 12.004, cut to
    // "12.00", ends as "12".
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t;
}

QToolButton *headerButton(const QString &icon, const QString &tip, const QString &objectName, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(themedIcon(icon, theme::textPrimary));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The ready-mark callback the editor runs: the dialog's own handling, which
// locks the dialog while the mark is pushed. Nothing when the dialog went.
QCoro::Task<void> runReadyMark(QPointer<DryOrderDialog> dialog,
                               std::function<QCoro::Task<bool>(QString, bool)> handle, QString lineId, bool ready)
{
    // The handler built in refreshView() uses the dialog pointer without a test of its own, so
    // this check has to stand before the call.
    if (!dialog)
        co_return;
    auto handling = handle(std::move(lineId), ready);
    co_await handling;
}

// Whether the section kept what it was handed: a push that threw was not
// kept (the section reports its own failures).
QCoro::Task<bool> keptBy(std::function<QCoro::Task<bool>()> push)
{
    // Starts as false so that a throw at any point leaves "not kept". The callback is also called
    // inside the try, so one that throws before its first suspension, or an empty std::function,
    // gives the same answer.
    bool kept = false;
    try {
        auto pushing = push();
        kept = co_await pushing;
    } catch (...) {
    }
    co_return kept;
}

} // namespace

// Members are initialised in the order the class declares them, so config already holds the moved
// argument when settings, busy and pickup read from it. Moving config below them in the class
// would make them read an object not yet built.
DryOrderDialog::DryOrderDialog(QWidget *anyWidgetInWindow, Config cfg)
    : InWindowDialog(anyWidgetInWindow)
    , config(std::move(cfg))
    , settings(config.bonusSettings.value_or(QJsonObject()))
    , busy(config.busy)
    , pickup(isCarpetPickupOrder(config.order))
{
    setObjectName(QStringLiteral("dryOrderDialog"));
    const QJsonObject &order = config.order;
    const QString status = readString(order.value(QStringLiteral("status")));
    // An order without a status is treated as new, so the chip, the status box and the save
    // payload have a code to work with.
    statusCode = status.isEmpty() ? QStringLiteral("new") : status;
    const QString linked = readString(order.value(QStringLiteral("client_id")));
    // A missing id leaves clientId without a value rather than with an empty string, because the
    // bonus chip and the write-off test has_value().
    if (!linked.isEmpty())
        clientId = linked;
    total = readDouble(order.value(QStringLiteral("total_amount")), 0);
    storedTotal = total;
    // True whenever the "items" maps give no line at all, including an order with no items.
    // storedTotalStands() then decides whether the stored amount is still the one to charge.
    textOnly = DryCleaningLineItem::fromOrderMaps(readArray(order.value(QStringLiteral("items")))).isEmpty();
    const QString method = readString(order.value(QStringLiteral("payment_method")));
    if (!method.isEmpty())
        paymentMethod = method;

    // Lines that came with a pickup carry the ready mark once they are stored.
    initialLines = DryCleaningLineItem::initialForOrder(order);
    // A line without an id has not been stored yet, so it is not flagged here.
    if (pickup)
        for (DryCleaningLineItem &line : initialLines)
            if (line.id && !line.id->isEmpty())
                line.fromPickup = true;

    // The order of these three calls matters: resolveClient() reads the phone field, so the
    // widgets must exist, and refreshView() shows the balance and client that the lookup found.
    buildView();
    resolveClient(std::nullopt);
    refreshView();
}

DryOrderDialog::~DryOrderDialog() = default;

void DryOrderDialog::buildView()
{
    setMaximumWidth(DialogWidth);
    // Shared by the lambdas below. They test it before use, so a callback that arrives after the
    // dialog is destroyed does nothing.
    QPointer<DryOrderDialog> self(this);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header band.
    header = new QFrame(this);
    header->setObjectName(QStringLiteral("dryDialogHeader"));
    header->setStyleSheet(QStringLiteral("QFrame#dryDialogHeader { background: %1; border-top-left-radius: 16px;"
                                         " border-top-right-radius: 16px; }")
                              .arg((pickup ? theme::orangePale : theme::seedPale).name()));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 14, 12, 14);
    headerRow->setSpacing(10);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(4);
    auto *title = CrmTheme::label(QStringLiteral("Заказ ") + dryCleaningOrderNumber(config.order), theme::headlinePx,
                                  700, theme::textPrimary, header);
    title->setObjectName(QStringLiteral("dryDialogTitle"));
    titles->addWidget(title);
    if (pickup) {
        auto *line = new QHBoxLayout();
        line->setSpacing(6);
        auto *truck = new QLabel(header);
        truck->setPixmap(iconPixmap(QStringLiteral("truck"), theme::orange, 16, devicePixelRatioF()));
        line->addWidget(truck);
        QString text = QStringLiteral("Вещи с забора");
        const QString pickupNo = readString(config.order.value(QStringLiteral("carpet_pickup_no")));
        if (!pickupNo.isEmpty())
            text += QStringLiteral(" · ") + pickupNo;
        auto *label = CrmTheme::label(text, theme::smallPx, 500, theme::orange, header);
        label->setObjectName(QStringLiteral("dryDialogPickup"));
        line->addWidget(label);
        line->addStretch(1);
        titles->addLayout(line);
    }
    headerRow->addLayout(titles, 1);
    statusChipLabel = statusChip(statusCode, dryCleaningStatusLabel(statusCode), header);
    statusChipLabel->setObjectName(QStringLiteral("dryDialogStatusChip"));
    headerRow->addWidget(statusChipLabel, 0, Qt::AlignVCenter);
    printButton = headerButton(QStringLiteral("print"), QStringLiteral("Распечатать накладную"),
                               QStringLiteral("dryDialogPrint"), header);
    headerRow->addWidget(printButton);
    closeIcon = headerButton(QStringLiteral("close"), QStringLiteral("Закрыть"), QStringLiteral("dryDialogCloseIcon"),
                             header);
    headerRow->addWidget(closeIcon);
    root->addWidget(header);

    // Body.
    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 12);
    // The body never gets less than its rows need: it scrolls instead.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setSpacing(12);

    paidBand = new QFrame(body);
    paidBand->setObjectName(QStringLiteral("dryPaidBand"));
    paidBand->setStyleSheet(QStringLiteral("QFrame#dryPaidBand { background: #F0FDF4; border: 1px solid #86EFAC;"
                                           " border-radius: 12px; }"));
    auto *paidRow = new QHBoxLayout(paidBand);
    paidRow->setContentsMargins(12, 8, 12, 8);
    auto *check = new QLabel(paidBand);
    check->setPixmap(iconPixmap(QStringLiteral("check_circle"), theme::green, 20, devicePixelRatioF()));
    paidRow->addWidget(check);
    paidText = CrmTheme::label(QString(), theme::bodyPx, 700, greenText, paidBand);
    paidText->setObjectName(QStringLiteral("dryPaidText"));
    paidRow->addWidget(paidText, 1);
    column->addWidget(paidBand);

    // The card field is created only for an order that is unpaid at opening, so card can stay null
    // and refreshView() tests it. After a payment taken here the existing field is hidden, not
    // deleted.
    if (!isPaid()) {
        card = new ClientCardLookupField(
            config.clients, QString(),
            [self](const std::optional<QJsonObject> &client) {
                if (self)
                    self->onCardResolved(client);
            },
            !busy, body);
        column->addWidget(card);
    }

    name = new QLineEdit(readString(config.order.value(QStringLiteral("customer_name"))));
    name->setObjectName(QStringLiteral("dryDialogName"));
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Клиент"), name));
    chip = clientBonusChip(0, body);
    chip->setObjectName(QStringLiteral("dryDialogBonusChip"));
    column->addWidget(chip, 0, Qt::AlignLeft);
    phone = new QLineEdit(readString(config.order.value(QStringLiteral("phone"))));
    phone->setObjectName(QStringLiteral("dryDialogPhone"));
    installRuPhoneMask(phone);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Телефон"), phone));
    // The list order, name and then phone, is the order in which onCardResolved() passes the new
    // values to link(). Change one and the other has to follow.
    linkedFields.emplace(QList<QLineEdit *>{name, phone});

    OrderLineItemsEditor::Config editorConfig;
    editorConfig.products = config.products;
    editorConfig.bonusSettings = config.bonusSettings;
    editorConfig.initialLines = initialLines;
    editorConfig.enabled = !busy;
    editorConfig.pickupOrder = pickup;
    // Only the new total is taken from the callback. The bonus limits ask the editor for its lines
    // when they need them, through linesForBonus().
    editorConfig.onChanged = [self](const QList<DryCleaningLineItem> &, double newTotal) {
        if (self)
            self->onLinesChanged(newTotal);
    };
    lines = new OrderLineItemsEditor(std::move(editorConfig), body);
    lines->setObjectName(QStringLiteral("dryDialogLines"));
    column->addWidget(lines);

    auto *sumBox = new QFrame(body);
    sumBox->setObjectName(QStringLiteral("drySumBox"));
    sumBox->setStyleSheet(QStringLiteral("QFrame#drySumBox { background: #F8FAFC; border: 1px solid #E2E8F0;"
                                         " border-radius: 12px; }"));
    auto *sumColumn = new QVBoxLayout(sumBox);
    sumColumn->setContentsMargins(12, 8, 12, 10);
    sumColumn->setSpacing(2);
    sumColumn->addWidget(CrmTheme::label(QStringLiteral("Сумма к оплате, ₽"), theme::smallPx, 500,
                                         theme::textSecondary, sumBox));
    sumLabel = CrmTheme::label(QString(), 22, 800, theme::seed, sumBox);
    sumLabel->setObjectName(QStringLiteral("dryDialogSum"));
    sumColumn->addWidget(sumLabel);
    column->addWidget(sumBox);

    statusBox = new QComboBox();
    statusBox->setObjectName(QStringLiteral("dryDialogStatus"));
    // The visible text is the label and the item data is the code. Everything else looks items up
    // and reads them by code, so labels can change freely.
    for (const auto &[code, label] : dryCleaningStatuses())
        statusBox->addItem(label, code);
    // A status that is not in the known list is added under its own code. Without it findData()
    // would fail in refreshView(), and the box would show some other status than the order has.
    if (statusBox->findData(statusCode) < 0)
        statusBox->addItem(statusCode, statusCode);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Статус"), statusBox));
    // QComboBox emits activated only when the user picks an item, even the current one. Picking
    // the same status again therefore does reach changeStatus(), which drops it.
    connect(statusBox, &QComboBox::activated, this, [self](int index) {
        if (!self || self->settingStatus)
            return;
        self->changeStatus(self->statusBox->itemData(index).toString());
    });

    bonusPanel = new QFrame(body);
    bonusPanel->setObjectName(QStringLiteral("dryBonusPanel"));
    bonusPanel->setStyleSheet(QStringLiteral("QFrame#dryBonusPanel { background: white; border: 1px solid #E2E8F0;"
                                             " border-radius: 12px; }"));
    auto *bonusColumn = new QVBoxLayout(bonusPanel);
    bonusColumn->setContentsMargins(14, 10, 14, 12);
    bonusColumn->setSpacing(8);
    bonusColumn->addWidget(CrmTheme::label(QStringLiteral("Бонусы"), theme::bodyPx + 1, 700, theme::textPrimary,
                                           bonusPanel));
    bonusHint = CrmTheme::label(QStringLiteral("Привяжите клиента по карте, чтобы списать бонусы."), theme::smallPx,
                                400, theme::textSecondary, bonusPanel);
    bonusHint->setObjectName(QStringLiteral("dryBonusHint"));
    bonusHint->setWordWrap(true);
    bonusColumn->addWidget(bonusHint);
    writeOffBox = new QCheckBox(bonusPanel);
    writeOffBox->setObjectName(QStringLiteral("dryWriteOffBonus"));
    bonusColumn->addWidget(writeOffBox);
    // QCheckBox emits clicked for a user's press but not for setChecked(). The setChecked() in
    // refreshView() thus cannot come back here and start the prefill.
    connect(writeOffBox, &QCheckBox::clicked, this, [self](bool ticked) {
        if (self)
            self->onWriteOffToggled(ticked);
    });
    bonusField = new QLineEdit(QStringLiteral("0"));
    bonusField->setObjectName(QStringLiteral("dryBonusPoints"));
    installDecimalTextFilter(bonusField);
    bonusFieldBox = CrmTheme::fieldDecoration(QStringLiteral("Списать бонусов"), bonusField);
    bonusFieldBox->setParent(bonusPanel);
    bonusColumn->addWidget(bonusFieldBox);
    // textChanged also fires for setText(), so the summary follows both typing and the values
    // written by the prefill or by tidyBonusField().
    connect(bonusField, &QLineEdit::textChanged, this, [self] {
        if (self)
            self->refreshView();
    });
    // The field is corrected only once editing ends, on Enter or loss of focus. Doing it at each
    // keystroke would rewrite a number the operator is still typing.
    connect(bonusField, &QLineEdit::editingFinished, this, [self] {
        if (self)
            self->tidyBonusField();
    });
    bonusSummary = CrmTheme::label(QString(), theme::bodyPx, 600, theme::textPrimary, bonusPanel);
    bonusSummary->setObjectName(QStringLiteral("dryBonusSummary"));
    bonusSummary->setWordWrap(true);
    bonusColumn->addWidget(bonusSummary);
    column->addWidget(bonusPanel);
    column->addStretch(1);
    root->addWidget(scroll, 1);

    // Footer.
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("dryDialogFooter"));
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(20, 10, 20, 16);
    footerColumn->setSpacing(8);
    readyButton = new QPushButton(themedIcon(QStringLiteral("check_circle"), Qt::white), QStringLiteral("Готово"), footer);
    readyButton->setObjectName(QStringLiteral("dryDialogReady"));
    // A push button with auto-default off does not take Enter while it has the focus, so the key
    // is left to the dialog's main button. The other footer buttons are set the same way.
    readyButton->setAutoDefault(false);
    footerColumn->addWidget(readyButton);
    payButton = new QPushButton(themedIcon(QStringLiteral("money"), Qt::white), QStringLiteral("Принять оплату"), footer);
    payButton->setObjectName(QStringLiteral("dryDialogPay"));
    payButton->setAutoDefault(false);
    payButton->setStyleSheet(QStringLiteral("QPushButton { background: #16A34A; } QPushButton:hover { background: #15803D; }"
                                            " QPushButton:disabled { background: #BBF7D0; color: #F0FDF4; }"));
    footerColumn->addWidget(payButton);
    auto *pair = new QHBoxLayout();
    pair->setSpacing(10);
    closeButton = new QPushButton(QStringLiteral("Закрыть"), footer);
    closeButton->setObjectName(QStringLiteral("dryDialogClose"));
    closeButton->setProperty("variant", QStringLiteral("outlined"));
    closeButton->setAutoDefault(false);
    saveButton = new QPushButton(QStringLiteral("Сохранить"), footer);
    saveButton->setObjectName(QStringLiteral("dryDialogSave"));
    saveButton->setAutoDefault(false);
    pair->addWidget(closeButton, 1);
    pair->addWidget(saveButton, 1);
    footerColumn->addLayout(pair);
    // The footer must stay the third item of the root layout, after the header and the scroll
    // area: sizeHint() fetches it by index 2.
    root->addWidget(footer);

    // Enter saves, as the main button does; Escape closes.
    setMainButton(saveButton);

    // Printing calls its callback directly and does not raise inFlight, but it is refused while
    // another action holds the lock. An empty callback makes the button do nothing.
    connect(printButton, &QToolButton::clicked, this, [self] {
        if (self && !self->isLocked() && self->config.onPrint)
            self->config.onPrint();
    });
    connect(closeIcon, &QToolButton::clicked, this, &DryOrderDialog::reject);
    connect(closeButton, &QPushButton::clicked, this, &DryOrderDialog::reject);
    connect(readyButton, &QPushButton::clicked, this, [self] {
        if (self)
            self->markReady();
    });
    connect(payButton, &QPushButton::clicked, this, [self] {
        if (self)
            self->acceptPayment();
    });
    connect(saveButton, &QPushButton::clicked, this, [self] {
        if (self)
            self->save();
    });
}

QSize DryOrderDialog::sizeHint() const
{
    // The natural height is header, full body, 8 spare pixels and footer. With 70, 900 and 150
    // that is 1128; under a parent 1000 high it is held to 880, and the scroll area absorbs the
    // missing 248.
    int natural = 0;
    if (header && scroll && scroll->widget())
        natural = header->sizeHint().height() + scroll->widget()->sizeHint().height() + 8;
    if (const QLayout *l = layout(); l && l->count() > 2 && l->itemAt(2)->widget())
        natural += l->itemAt(2)->widget()->sizeHint().height();
    int height = natural;
    if (parentWidget())
        height = std::min(natural, int(parentWidget()->height() * HeightShare));
    // The floor of 200 is applied after the cap and wins over it: a parent 200 high would allow
    // 176, yet 200 is returned.
    return {DialogWidth, std::max(height, 200)};
}

void DryOrderDialog::reject()
{
    // An action's change is on its way: the dialog stays until it is settled.
    if (inFlight)
        return;
    InWindowDialog::reject();
}

// --- derived values

double DryOrderDialog::rate() const
{
    return ClientBonusHelper::pointsToRuble(settings);
}

double DryOrderDialog::grossTotal() const
{
    // Must be asked before the editor's own sum, which is 0 for lines that came from text without
    // prices.
    if (storedTotalStands())
        return storedTotal;
    return lines ? lines->orderTotal() : total;
}

bool DryOrderDialog::storedTotalStands() const
{
    // Lines read from the order's text carry no prices: their sum of 0 is
    // not the order's amount.
    if (!textOnly)
        return false;
    // One named line with a price is enough to end the stored total. With 1500 stored and text
    // lines at price 0, the gross is 1500; once a named line costs 800, the gross becomes the
    // editor's total. A price on a line without a name changes nothing.
    for (const DryCleaningLineItem &line : linesForBonus())
        if (!line.itemName.trimmed().isEmpty() && line.price > 0)
            return false;
    return true;
}

QList<DryCleaningLineItem> DryOrderDialog::linesForBonus() const
{
    // Before the editor exists the lines read from the order stand in for it, so the derived
    // values can be asked for at any time.
    return lines ? lines->filledLines() : initialLines;
}

double DryOrderDialog::maxBonusPoints() const
{
    double sum = 0;
    double limit = 0;
    // Both sums are in rubles. A text-only order has lines at price 0, so its maximum is 0 points
    // even though its stored total may be payable: nothing can be written off until lines have
    // prices.
    for (const DryCleaningLineItem &line : linesForBonus()) {
        if (line.itemName.trimmed().isEmpty())
            continue;
        const double amount =
            DryCleaningOrderCalc::lineAfterDiscount(line.quantity * line.price, line.lineDiscountPercent);
        sum += amount;
        // Each line adds its own ceiling, since the allowed percent depends on its category. Lines
        // of 900 at 30 percent and 100 at 50 percent give 270 + 50 = 320 out of a sum of 1000.
        limit += amount * DryCleaningOrderCalc::maxLineDiscountPercent(settings, line.categoryId) / 100;
    }
    limit = roundMoney(limit);
    const double r = rate();
    // The balance is turned into rubles so that all three limits share a unit. With a sum of 1000,
    // a limit of 320 and a rate of 0.5, a balance of 400 points is worth 200 and wins, giving 400
    // points back; a balance of 1000 is worth 500, so the limit wins and gives 640 points.
    const double best = std::min({sum, limit, bonusBalance * r});
    // The argument order matters. A rate of 0 can make this 0 / 0, which is NaN, and std::max
    // returns its first argument when the comparison with NaN is false, so the result is 0.
    return std::max(0.0, best / r);
}

double DryOrderDialog::typedBonusPoints() const
{
    // Text that does not read counts as 0 here, which is enough for the live summary.
    // acceptPayment() checks the field separately, because there a typo has to stop the action.
    return bonusField ? readTypedNumber(bonusField->text()).value_or(0.0) : 0.0;
}

double DryOrderDialog::bonusSpendPoints() const
{
    if (!writeOffBonus)
        return 0;
    // Held within what the client may spend on this order, wherever it is
    // used: a typed number above the maximum never reaches the payment.
    return std::clamp(typedBonusPoints(), 0.0, maxBonusPoints());
}

double DryOrderDialog::bonusDiscountRub() const
{
    return bonusSpendPoints() * rate();
}

double DryOrderDialog::payable() const
{
    // With a gross of 1000 and 640 points at a rate of 0.5, the discount is 320 and 680 remains.
    // The floor covers a discount larger than the gross.
    return std::max(0.0, grossTotal() - bonusDiscountRub());
}

bool DryOrderDialog::refusesNumbers()
{
    // The actions that send the lines ask this before they build a payload. changeStatus() sends
    // only a code, so it does not need it.
    if (!lines || !lines->hasRefusedNumber())
        return false;
    notice(QStringLiteral("Исправьте количество, скидку или цену: ") + notANumberText());
    return true;
}

bool DryOrderDialog::isPaid() const
{
    // config.order stays as it was when the dialog opened, so a payment taken since then is known
    // only from paidHere.
    return paidHere || dryCleaningOrderPaid(config.order);
}

QJsonObject DryOrderDialog::buildSavePayload() const
{
    QJsonObject payload;
    payload.insert(QStringLiteral("customer_name"), name->text().trimmed());
    payload.insert(QStringLiteral("phone"), phone->text().trimmed());
    payload.insert(QStringLiteral("items_text"),
                   lines ? lines->itemsText() : DryCleaningLineItem::buildItemsText(initialLines));
    // Unpriced lines from the text are not sent as items: the stored total
    // would be worked out again from them as 0.
    payload.insert(QStringLiteral("items"),
                   lines && !storedTotalStands() ? lines->itemsPayload() : QJsonArray());
    // The amount before any write-off. Bonus points travel only in the payment, so saving an order
    // with the box ticked does not lower its total.
    payload.insert(QStringLiteral("total_amount"), grossTotal());
    payload.insert(QStringLiteral("status"), statusCode);
    // Without a client the key is left out altogether, not sent as an empty string.
    if (clientId && !clientId->isEmpty())
        payload.insert(QStringLiteral("client_id"), *clientId);
    return payload;
}

// --- view

void DryOrderDialog::refreshView()
{
    const bool locked = isLocked();
    const bool paid = isPaid();

    const StatusChipLook look = statusChipLook(statusCode, dryCleaningStatusLabel(statusCode));
    // The chip is rebuilt only when its text differs, so ordinary refreshes on typing leave it
    // alone.
    if (statusChipLabel->text() != look.text) {
        QLabel *fresh = statusChip(statusCode, dryCleaningStatusLabel(statusCode), header);
        fresh->setObjectName(QStringLiteral("dryDialogStatusChip"));
        // replaceWidget() hands the old layout item to the caller, hence the delete. That item
        // does not own the label, which is removed separately with deleteLater(), and the member
        // must then point to the new one.
        delete header->layout()->replaceWidget(statusChipLabel, fresh);
        statusChipLabel->deleteLater();
        statusChipLabel = fresh;
    }
    printButton->setEnabled(!locked);
    closeIcon->setEnabled(!locked);

    paidBand->setVisible(paid);
    if (paid) {
        const std::optional<QString> method =
            paymentMethod ? paymentMethod
                          : std::optional<QString>(readString(config.order.value(QStringLiteral("payment_method"))));
        QString text = QStringLiteral("Оплачено · ") + dryCleaningPaymentMethodLabel(method);
        // A spend stored on the order wins over anything known here, and a stored 0 shows no bonus
        // part. Only when it is absent or null is the amount remembered from this dialog's own
        // payment used.
        const QJsonValue stored = config.order.value(QStringLiteral("bonus_points_spend"));
        QString points;
        if (!stored.isUndefined() && !stored.isNull()) {
            if (readDouble(stored, 0) != 0)
                points = textForm(stored);
        } else {
            // spentHere was fixed at payment. bonusSpendPoints() would go on following the lines
            // and the balance after it.
            const double spent = paidHere ? spentHere : bonusSpendPoints();
            // Compared as text, so an amount too small to print as anything but "0" is left out
            // too.
            if (wholeAmountText(spent) != QLatin1String("0"))
                points = wholeAmountText(spent);
        }
        if (!points.isEmpty())
            text += QStringLiteral(" · бонусы: ") + points;
        paidText->setText(text);
    }
    if (card) {
        card->setVisible(!paid);
        card->setInputEnabled(!busy);
    }
    chip->setText(QStringLiteral("Бонусы: ") + formatBonusBalance(bonusBalance));
    chip->setVisible(clientId.has_value());

    lines->setEditingEnabled(!busy);
    // The ready marks are locked by taking their callback away. The refresh that follows the
    // unlock installs it again, so a second mark cannot start while the first is on its way.
    if (locked || !config.onToggleReady) {
        lines->setOnToggleReady(nullptr);
    } else {
        QPointer<DryOrderDialog> self(this);
        lines->setOnToggleReady([self](QString lineId, bool ready) {
            std::function<QCoro::Task<bool>(QString, bool)> handle = [self](QString id, bool mark) {
                return self->toggleReady(std::move(id), mark);
            };
            return runReadyMark(self, std::move(handle), std::move(lineId), ready);
        });
    }

    const double gross = grossTotal();
    sumLabel->setText(money(gross) + QStringLiteral(" ₽"));

    // Puts the box back on statusCode, which is how a choice that was refused or not kept
    // disappears. The flag keeps the index change from being taken for a user's choice.
    settingStatus = true;
    const int index = statusBox->findData(statusCode);
    if (index >= 0 && statusBox->currentIndex() != index)
        statusBox->setCurrentIndex(index);
    settingStatus = false;
    statusBox->setEnabled(!locked);

    // With nothing to pay there is nothing to write off, so the panel goes together with the pay
    // button.
    const bool showBonus = !paid && gross > 0;
    bonusPanel->setVisible(showBonus);
    if (showBonus) {
        const bool canWriteOff = ClientBonusHelper::bonusEnabled(settings) && clientId.has_value();
        bonusHint->setVisible(!canWriteOff);
        writeOffBox->setVisible(canWriteOff);
        writeOffBox->setText(QStringLiteral("Списать бонусы (доступно до ") + wholeAmountText(maxBonusPoints())
                             + QStringLiteral(" б.)"));
        writeOffBox->setChecked(writeOffBonus);
        writeOffBox->setEnabled(!locked);
        bonusFieldBox->setVisible(canWriteOff && writeOffBonus);
        const double discount = bonusDiscountRub();
        // For 1000 with a discount of 320 this reads 1000.00 − 320.00 = 680.00. The middle part is
        // dropped when the discount is 0.
        QString summary = QStringLiteral("Итого: ") + money(gross) + QStringLiteral(" ₽");
        if (discount > 0)
            summary += QStringLiteral(" − ") + money(discount) + QStringLiteral(" бон.");
        summary += QStringLiteral(" = ") + money(payable()) + QStringLiteral(" ₽");
        // Accrual is worked out from payable(), so in that example the base is 680, not 1000.
        if (ClientBonusHelper::accrualPercent(settings) > 0)
            summary += QStringLiteral("\nНачисление: +") + money(ClientBonusHelper::accrualPoints(settings, payable()))
                       + QStringLiteral(" б.");
        bonusSummary->setText(summary);
    }

    // "Ready" is offered only for a pickup order that has not yet reached one of these states.
    static const QStringList settled{QStringLiteral("ready"), QStringLiteral("delivered"), QStringLiteral("cancelled")};
    readyButton->setVisible(pickup && !settled.contains(statusCode));
    readyButton->setEnabled(!locked);
    payButton->setVisible(!paid && gross > 0);
    payButton->setEnabled(!locked);
    closeButton->setEnabled(!locked);
    saveButton->setEnabled(!locked);

    // The body may have grown or shrunk: the dialog takes its new height.
    QApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void DryOrderDialog::setInFlight(bool on)
{
    inFlight = on;
    // Refreshing on both edges is what disables the controls at the start of an action and gives
    // them back at its end. Setting inFlight directly would leave the screen behind.
    refreshView();
}

void DryOrderDialog::notice(const QString &text)
{
    NoticeHost::post(this, text, NoticeTone::Default, Notice::DefaultDuration, false);
}

// --- client

void DryOrderDialog::resolveClient(const std::optional<QString> &cardQuery)
{
    // No query and an empty query search alike, by client id and phone. They differ on a miss:
    // without a query, as at opening, the order's client id is kept, while an empty query clears
    // it.
    const std::optional<QJsonObject> found = ClientBonusHelper::resolveClient(
        config.clients, cardQuery.value_or(QString()), clientId.value_or(QString()), phone->text());
    if (found) {
        const QString id = readString(found->value(QStringLiteral("id")));
        clientId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        bonusBalance = ClientBonusHelper::bonusBalance(*found);
    } else if (cardQuery) {
        clientId.reset();
        bonusBalance = 0;
    }
}

void DryOrderDialog::onCardResolved(const std::optional<QJsonObject> &client)
{
    if (client) {
        const QString clientName = readString(client->value(QStringLiteral("name")));
        const QString clientPhone = readString(client->value(QStringLiteral("phone")));
        // Must run before clientId is overwritten below, since it records the client that unlink()
        // later gives back. A blank name or phone on the found client falls back to the field's
        // current text, so linking never empties a field.
        linkedFields->link({clientName.trimmed().isEmpty() ? name->text() : clientName,
                            clientPhone.trimmed().isEmpty() ? phone->text() : clientPhone},
                           clientId);
        const QString id = readString(client->value(QStringLiteral("id")));
        clientId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        bonusBalance = ClientBonusHelper::bonusBalance(*client);
    } else {
        // A card prefix may have linked another client and written their
        // details: the order's own client, name and phone come back first,
        // then the client is looked up again from them.
        if (const auto before = linkedFields->unlink())
            clientId = *before;
        // The empty query counts as a card lookup, so when neither the restored id nor the phone
        // finds anyone, the link and the balance are cleared.
        resolveClient(QString());
    }
    refreshView();
}

// --- lines and bonus

void DryOrderDialog::onLinesChanged(double newTotal)
{
    total = newTotal;
    refreshView();
}

void DryOrderDialog::onWriteOffToggled(bool ticked)
{
    // Set before the text changes: setText() triggers a refresh at once, and that refresh already
    // has to see the box as ticked.
    writeOffBonus = ticked;
    // Only an untouched "0" is filled with the maximum, so an amount typed earlier survives
    // unticking and ticking again. If the text comes out above the exact maximum,
    // bonusSpendPoints() still holds it down.
    if (ticked && bonusField->text() == QLatin1String("0"))
        bonusField->setText(wholeAmountText(maxBonusPoints()));
    refreshView();
}

void DryOrderDialog::tidyBonusField()
{
    if (!writeOffBonus)
        return;
    // A typo stays as typed with the field's message: rewriting it to a
    // number would hide it from the operator.
    const std::optional<double> typed = readNumberField(bonusField, 0.0);
    if (!typed)
        return;
    // Typing 500 against a maximum of 320.456 holds 320.456 and writes "320.45". Because the text
    // is cut, it lies within the maximum and is not corrected again the next time.
    const double held = bonusSpendPoints();
    if (!typed || *typed != held)
        bonusField->setText(pointsText(held));
}

// --- actions

QCoro::Task<bool> DryOrderDialog::toggleReady(QString lineId, bool ready)
{
    QPointer<DryOrderDialog> self(this);
    // Copied into the coroutine, because config is destroyed with the dialog and the push may
    // outlive it. The other actions copy their callbacks for the same reason.
    auto handle = config.onToggleReady;
    if (!handle)
        co_return false;
    setInFlight(true);
    auto pushing = keptBy([handle, lineId, ready] { return handle(lineId, ready); });
    const bool kept = co_await pushing;
    if (self)
        setInFlight(false);
    // The answer is returned even if the dialog is gone, as it tells the caller about the push and
    // not about the view.
    co_return kept;
}

QCoro::Task<void> DryOrderDialog::changeStatus(QString code)
{
    // The box already shows the user's choice at this point, so a refused change needs the refresh
    // to bring back the current status.
    if (code == statusCode || isLocked()) {
        refreshView();
        co_return;
    }
    QPointer<DryOrderDialog> self(this);
    auto handle = config.onStatusChange;
    setInFlight(true);
    auto pushing = keptBy([handle, code] { return handle(code); });
    const bool kept = co_await pushing;
    if (!self)
        co_return;
    // A status the section did not keep is not shown: the box goes back.
    if (kept)
        statusCode = code;
    setInFlight(false);
}

QCoro::Task<void> DryOrderDialog::save()
{
    if (isLocked())
        co_return;
    if (refusesNumbers())
        co_return;
    QPointer<DryOrderDialog> self(this);
    auto handle = config.onSave;
    // The payload is fixed before the wait, so what is sent is what the fields held when the
    // button was pressed.
    const QJsonObject payload = buildSavePayload();
    setInFlight(true);
    auto pushing = keptBy([handle, payload] { return handle(payload); });
    const bool kept = co_await pushing;
    if (!self)
        co_return;
    setInFlight(false);
    // A save that was not kept leaves the dialog open with its edits, ready for another try.
    if (kept)
        accept();
}

QCoro::Task<void> DryOrderDialog::markReady()
{
    if (isLocked())
        co_return;
    if (refusesNumbers())
        co_return;
    QPointer<DryOrderDialog> self(this);
    auto onSave = config.onSave;
    auto onStatus = config.onStatusChange;
    const QJsonObject payload = buildSavePayload();
    setInFlight(true);
    bool kept = false;
    try {
        // The save goes first and still carries the old status; the new one is sent only after the
        // save was kept. If the dialog was destroyed during the save, the status is not sent at
        // all.
        auto saving = onSave(payload);
        kept = co_await saving;
        if (kept && self) {
            auto marking = onStatus(QStringLiteral("ready"));
            kept = co_await marking;
        }
    } catch (...) {
        // Needed because kept may still be true from the save when the status call throws. Without
        // the reset the order would be shown as ready and the dialog closed.
        kept = false;
    }
    if (!self)
        co_return;
    if (kept)
        statusCode = QStringLiteral("ready");
    setInFlight(false);
    if (kept)
        accept();
}

QCoro::Task<void> DryOrderDialog::acceptPayment()
{
    // The isPaid() test stops a second payment from a caller other than the button, which is
    // hidden once the order is paid.
    if (isLocked() || isPaid())
        co_return;
    if (refusesNumbers())
        co_return;
    // Without a client the typed points could not be taken from anyone, so the operator is told
    // instead of being charged the full amount unawares.
    if (!clientId && writeOffBonus && typedBonusPoints() > 0) {
        notice(QStringLiteral("Для списания бонусов привяжите клиента по карте"));
        co_return;
    }
    // Points that do not read are refused in their field: no payment goes
    // out with the typo read as no points.
    if (writeOffBonus && !readNumberField(bonusField, 0.0))
        co_return;
    // Discount, amount and points are all read before the first wait. The sum the operator
    // confirms and the points sent with the payment therefore come from the same state.
    const double discount = bonusDiscountRub();
    std::optional<QString> hint;
    if (discount > 0)
        hint = QStringLiteral("С учётом бонусов −") + money(discount) + QStringLiteral(" ₽");
    const double amount = payable();
    const double spend = bonusSpendPoints();
    QPointer<DryOrderDialog> self(this);
    auto onSave = config.onSave;
    auto onPay = config.onPay;

    // The lock already covers the payment question, so no other action can start while it is open.
    setInFlight(true);
    std::optional<DryCleaningPaymentResult> choice;
    try {
        auto asking = showDryCleaningPaymentDialog(this, amount, hint);
        choice = co_await asking;
    } catch (...) {
    }
    if (!self)
        co_return;
    // Cancelling and a payment dialog that threw end alike: the lock is lifted and nothing has
    // been sent.
    if (!choice) {
        setInFlight(false);
        co_return;
    }

    const QJsonObject payload = buildSavePayload();
    // Unlike the save payload, this one always has a client_id, empty when nobody is linked. A
    // cash or card part missing from the choice goes out as 0, and the write-off is given in
    // points, not rubles.
    const QJsonObject payment{
        {QStringLiteral("client_id"), clientId.value_or(QString())},
        {QStringLiteral("payment_method"), choice->paymentMethod},
        {QStringLiteral("payment_cash"), choice->cash.value_or(0.0)},
        {QStringLiteral("payment_card"), choice->card.value_or(0.0)},
        {QStringLiteral("bonus_points_spend"), spend},
    };
    // paid is set only by the payment's own answer, so a throw in either step leaves it false
    // without a reset. If the save was kept but the payment was not, the order stays unpaid here
    // and the button can be pressed again.
    bool saved = false;
    bool paid = false;
    try {
        // The update goes first; the payment only after it was kept.
        auto saving = onSave(payload);
        saved = co_await saving;
        if (saved && self) {
            auto paying = onPay(payment);
            paid = co_await paying;
        }
    } catch (...) {
    }
    if (!self)
        co_return;
    // These fields are set before the lock is lifted, because the refresh in setInFlight() draws
    // the paid band from them.
    if (paid) {
        paidHere = true;
        paymentMethod = choice->paymentMethod;
        spentHere = spend;
    }
    setInFlight(false);
    // The dialog stays open after a payment, unlike after a save, and now shows the band in place
    // of the pay button.
    if (paid)
        notice(QStringLiteral("Оплачено · ") + dryCleaningPaymentMethodLabel(paymentMethod));
}

} // namespace dorlemix

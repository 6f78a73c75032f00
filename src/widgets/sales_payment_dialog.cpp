/*
 * Asks how a sale is paid and returns the method, the client and the bonus discount, or nothing
 * when the dialog is cancelled. showSalesPaymentDialog() opens the dialog and suspends until it
 * finishes. Meanwhile a client look-up goes through takeClient() and a points write-off through
 * applyBonus(), and both end in refresh(), which shows the state again. The cash and card tiles
 * call finishWith() directly, while the mixed one starts pickMixed(), which asks for the two parts
 * first. finishWith() stores the answer and accepts the dialog, and the waiting coroutine then
 * reads it.
 */
#include "widgets/sales_payment_dialog.h"

#include "core/json_values.h"
#include "services/client_bonus_helper.h"
#include "utils/display_format.h"
#include "widgets/client_card_lookup_field.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/in_window_dialog.h"
#include "widgets/mixed_payment_form.h"
#include "widgets/notice_host.h"
#include "widgets/payment_choice_tile.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dorlemix {

namespace {

// Width of the scrolling body; the outer layout adds a margin of 24 on either side.
constexpr int DialogWidth = 420;

// A scroll area that asks for its whole content, so the dialog is as tall as
// it needs and scrolls only when the window is lower than that. The content
// grows and shrinks (a found client, the discount line): the dialog hears of
// it through this area's size hint.
class WholeContentScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return inner + QSize(2 * frameWidth(), 2 * frameWidth());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A layout request on the content means its size hint may have changed. updateGeometry()
        // makes the layout around this area ask for sizeHint() again, and the event still goes on
        // to the base class.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// Holds the state of one payment: the fixed total and cart, the selected client and the discount
// in roubles. The bonus widgets stay null when bonuses are off, so code that touches them must
// test bonusOn or the pointer first. The chosen answer stays empty unless finishWith() ran.
class SalesPaymentDialog : public InWindowDialog {
public:
    SalesPaymentDialog(QWidget *context, double total, QJsonArray clients, QJsonArray items,
                       std::optional<QJsonObject> bonusSettings);

    std::optional<SalesPaymentResult> answer() const { return chosen; }
    // The discount comes off the rounded total, and the result is rounded again to drop
    // floating-point residue: 999.50 less 100 is 899.50. It does not go below 0.
    double payable() const { return std::max(0.0, roundHalfAwayFromZero(total - bonusDiscount, 2)); }
    std::optional<QString> clientId() const;
    double discount() const { return bonusDiscount; }
    void finishWith(SalesPaymentResult result)
    {
        // The answer is stored before accept(), because finishing the dialog is what lets the
        // waiting coroutine go on to read it.
        chosen = std::move(result);
        accept();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == points && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                applyBonus();
                // Returning true ends the key press here. Passed on, the same Enter could reach
                // the dialog's main button and pay in cash.
                return true;
            }
        }
        return InWindowDialog::eventFilter(watched, event);
    }

private:
    void takeClient(const std::optional<QJsonObject> &client);
    void applyBonus();
    void refresh();

    const double total;
    const QJsonArray items;
    const QJsonObject settings; // empty: no bonus settings
    // Its initialiser reads settings, so it must stay declared after that member.
    const bool bonusOn;
    std::optional<QJsonObject> selectedClient;
    double bonusDiscount = 0;
    std::optional<SalesPaymentResult> chosen;

    QLabel *balanceLine = nullptr;
    QLineEdit *points = nullptr;
    QPushButton *apply = nullptr;
    QLabel *maxLine = nullptr;
    QLabel *payableLine = nullptr;
};

// Runs on its own after "Смешанная оплата": the split dialog over this one,
// then this one closes with the parts, unless it went away meanwhile.
QCoro::Task<void> pickMixed(QPointer<SalesPaymentDialog> dialog)
{
    try {
        if (!dialog)
            co_return;
        // The payable written as the form reads and writes amounts: a payable
        // of 999.50 is asked for as 999.50, not as a rounded 1000 the form
        // would then refuse.
        const double payable = dialog->payable();
        const QString amountText = formatMixedPaymentAmount(payable) + QStringLiteral(" ₽");
        MixedPaymentDialogTexts texts{
            QStringLiteral("Смешанная оплата · ") + amountText,
            QStringLiteral("Наличные, ₽"),
            QStringLiteral("Безнал, ₽"),
            QStringLiteral("Сумма должна быть ") + amountText,
        };
        auto asking = askMixedPayment(dialog.data(), payable, std::move(texts));
        const std::optional<MixedPaymentValues> values = co_await asking;
        // Three things can have happened during the wait: the dialog was deleted, the split was
        // cancelled, or the dialog was closed but not yet deleted. The last is what isVisible()
        // tells, and accepting then would answer a payment already given up.
        if (!dialog || !values || !dialog->isVisible())
            co_return;
        dialog->finishWith(SalesPaymentResult{QStringLiteral("MIXED"), dialog->clientId(), dialog->discount(),
                                              values->cash, values->card});
    } catch (...) {
        // Nothing to report: the dialog stays as it was.
    }
}

SalesPaymentDialog::SalesPaymentDialog(QWidget *context, double totalAmount, QJsonArray clients,
                                       QJsonArray cartItems, std::optional<QJsonObject> bonusSettings)
    : InWindowDialog(context)
    , total(std::isfinite(totalAmount) ? roundHalfAwayFromZero(totalAmount, 2) : 0)
    , items(std::move(cartItems))
    , settings(bonusSettings.value_or(QJsonObject()))
    , bonusOn(ClientBonusHelper::bonusEnabled(settings))
{
    setObjectName(QStringLiteral("salesPaymentDialog"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 16);
    outer->setSpacing(12);
    auto *title = CrmTheme::label(QStringLiteral("Оплата · ") + kopeckAmountText(total) + QStringLiteral(" ₽"),
                                  theme::headlinePx, 700, theme::textPrimary, this);
    title->setObjectName(QStringLiteral("salesPaymentTitle"));
    outer->addWidget(title);

    auto *scroll = new WholeContentScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    scroll->setWidget(body);
    body->installEventFilter(scroll);
    scroll->setFixedWidth(DialogWidth);
    outer->addWidget(scroll, 1);

    layout->addWidget(CrmTheme::label(QStringLiteral("Выбор контрагента"), theme::bodyPx, 700, theme::textPrimary, body));
    // The callback leads to refresh(), which writes to payableLine, so it may run only after that
    // label has been created further down.
    auto *lookup = new ClientCardLookupField(
        std::move(clients), QString(), [this](const std::optional<QJsonObject> &client) { takeClient(client); }, true,
        body);
    layout->addWidget(lookup);

    // Without bonuses none of these widgets is made, and the dialog offers just the client and the
    // ways to pay.
    if (bonusOn) {
        balanceLine = CrmTheme::label(QString(), theme::bodyPx, 600, theme::textPrimary, body);
        balanceLine->setObjectName(QStringLiteral("salesPaymentBalance"));
        layout->addWidget(balanceLine);
        auto *row = new QHBoxLayout();
        row->setSpacing(10);
        points = new QLineEdit(QStringLiteral("0"), body);
        points->setObjectName(QStringLiteral("salesPaymentPoints"));
        installDecimalTextFilter(points);
        row->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Сумма баллов"), points), 1);
        apply = new QPushButton(QStringLiteral("Списать"), body);
        apply->setObjectName(QStringLiteral("salesPaymentApply"));
        // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would
        // take Enter. The same holds for the cancel button below.
        apply->setAutoDefault(false);
        row->addWidget(apply, 0, Qt::AlignBottom);
        layout->addLayout(row);
        maxLine = CrmTheme::label(QString(), theme::smallPx, 400, theme::textSecondary, body);
        maxLine->setObjectName(QStringLiteral("salesPaymentMax"));
        layout->addWidget(maxLine);
        connect(apply, &QPushButton::clicked, this, [this] { applyBonus(); });
        points->installEventFilter(this);
    }

    payableLine = CrmTheme::label(QString(), theme::bodyPx + 1, 700, theme::green, body);
    payableLine->setObjectName(QStringLiteral("salesPaymentPayable"));
    payableLine->setWordWrap(true);
    layout->addWidget(payableLine);
    layout->addWidget(CrmTheme::divider(body));

    auto *cash = paymentChoiceTile(QStringLiteral("money"), theme::green, QStringLiteral("Наличными"),
                                   QStringLiteral("payCash"), body);
    auto *card = paymentChoiceTile(QStringLiteral("credit_card"), theme::seed, QStringLiteral("Безналичный"),
                                   QStringLiteral("payCard"), body);
    auto *mixed = paymentChoiceTile(QStringLiteral("wallet"), QColor(0x0E, 0xA5, 0xE9),
                                    QStringLiteral("Смешанная оплата"), QStringLiteral("payMixed"), body);
    layout->addWidget(cash);
    layout->addWidget(card);
    layout->addWidget(mixed);
    layout->addStretch(1);

    auto *footer = new QHBoxLayout();
    footer->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("salesPaymentCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    footer->addWidget(cancel);
    outer->addLayout(footer);

    // Rejecting leaves chosen empty, so the caller gets no result.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cash, &QPushButton::clicked, this, [this] {
        // The two empty values are the cash and card parts, which are filled in for "MIXED" alone.
        finishWith(SalesPaymentResult{QStringLiteral("CASH"), clientId(), bonusDiscount, std::nullopt, std::nullopt});
    });
    connect(card, &QPushButton::clicked, this, [this] {
        finishWith(SalesPaymentResult{QStringLiteral("CARD"), clientId(), bonusDiscount, std::nullopt, std::nullopt});
    });
    connect(mixed, &QPushButton::clicked, this, [this] { pickMixed(QPointer<SalesPaymentDialog>(this)); });

    setInitialFocus(lookup->cardField());
    // Enter pays in cash, the desk's usual way; after a card number it only
    // looks the card up, and in the points field it writes the points off.
    setMainButton(cash);
    // Sets the starting state: no client, the points field and its button disabled, and the
    // payable line hidden while there is no discount.
    refresh();
}

std::optional<QString> SalesPaymentDialog::clientId() const
{
    if (!selectedClient)
        return std::nullopt;
    const QString id = readString(selectedClient->value(QStringLiteral("id")));
    // A client whose id reads as empty is reported as no client, so the result does not carry an
    // empty id.
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

void SalesPaymentDialog::takeClient(const std::optional<QJsonObject> &client)
{
    // Every look-up result, the same client found again included, starts
    // the write-off over.
    selectedClient = client;
    // The discount was worked out from the former client's balance and must not carry over to
    // another one. Field and discount are reset together, so the dialog does not show points that
    // are no longer written off.
    bonusDiscount = 0;
    if (points)
        points->setText(QStringLiteral("0"));
    refresh();
}

void SalesPaymentDialog::applyBonus()
{
    if (!selectedClient) {
        NoticeHost::post(this, QStringLiteral("Выберите контрагента для списания баллов"), NoticeTone::Default,
                         Notice::DefaultDuration, false);
        return;
    }
    // Text that is not a number counts as 0, and 0 removes a discount applied earlier.
    const double typed = readTypedNumber(points->text()).value_or(0);
    if (typed > 0) {
        const double balance = ClientBonusHelper::bonusBalance(*selectedClient);
        // The limit is next cut down to whole kopecks: 123.456 becomes 12345.6, then 12345, then
        // 123.45. Rounding to six decimals before the floor matters because 1.15 * 100 is
        // 114.99999999999999 in a double; floored directly it would lose a kopeck and give 1.14.
        const double maxOff = ClientBonusHelper::maxBonusDiscountForCart(items, settings, balance);
        // To the kopeck, and never a kopeck above what may be written off.
        const double cap = std::floor(roundHalfAwayFromZero(maxOff * 100, 6)) / 100;
        // Points become roubles before they meet the cap. At 0.5 roubles a point and a cap of
        // 123.45, 200 points give 100.00, while 300 points give 150.00 and are held at 123.45. The
        // outer max keeps a negative limit from turning into a surcharge.
        bonusDiscount = std::max(
            0.0, std::min(roundHalfAwayFromZero(typed * ClientBonusHelper::pointsToRuble(settings), 2), cap));
    } else {
        bonusDiscount = 0;
    }
    refresh();
}

// Writes the current client and discount into the widgets and changes neither, so it can be called
// after any change of state.
void SalesPaymentDialog::refresh()
{
    const double balance = selectedClient ? ClientBonusHelper::bonusBalance(*selectedClient) : 0;
    if (bonusOn) {
        const double maxOff = ClientBonusHelper::maxBonusDiscountForCart(items, settings, balance);
        balanceLine->setText(QStringLiteral("Баллы: ") + wholeAmountText(balance));
        points->setEnabled(selectedClient.has_value());
        apply->setEnabled(selectedClient.has_value());
        maxLine->setVisible(maxOff > 0);
        // Cut to kopecks in the same way as the cap in applyBonus(), so the maximum shown is the
        // one that can be applied. The two must change together.
        maxLine->setText(QStringLiteral("Макс. списание: ") + kopeckAmountText(std::floor(roundHalfAwayFromZero(maxOff * 100, 6)) / 100) + QStringLiteral(" ₽"));
    }
    // The title already shows the full total, so this line appears only once a discount makes the
    // payable differ from it.
    payableLine->setVisible(bonusDiscount > 0);
    payableLine->setText(QStringLiteral("К оплате: ") + kopeckAmountText(payable()) +
                         QStringLiteral(" ₽ (скидка баллами −") + kopeckAmountText(bonusDiscount) +
                         QStringLiteral(" ₽)"));
}

} // namespace

QCoro::Task<std::optional<SalesPaymentResult>> showSalesPaymentDialog(QWidget *context, double total,
                                                                      QJsonArray clients, QJsonArray items,
                                                                      std::optional<QJsonObject> bonusSettings)
{
    // The context is a bare pointer and is used only before the first wait, since the widget may
    // be gone afterwards. The JSON arguments are taken by value, so they belong to the coroutine.
    if (!context)
        co_return std::nullopt;
    QPointer<SalesPaymentDialog> dialog =
        new SalesPaymentDialog(context, total, std::move(clients), std::move(items), std::move(bonusSettings));
    // open() returns at once, and the wait below suspends this coroutine without blocking the
    // event loop.
    dialog->open();
    DialogFinished finished(dialog.data());
    const std::optional<int> code = co_await finished;
    std::optional<SalesPaymentResult> result;
    // The dialog can be destroyed during the wait, for instance together with its window; the
    // result is then empty.
    if (dialog) {
        if (code == QDialog::Accepted)
            result = dialog->answer();
        // The answer is copied out first. Deletion is put off to the event loop, because this code
        // may be resumed from within the dialog's own finishing signal.
        dialog->deleteLater();
    }
    co_return result;
}

} // namespace dorlemix

/*
 * Asks how an order is paid and hands the answer to an awaiting caller.
 * showDryCleaningPaymentDialog opens the dialog and sleeps until it finishes; the cash and card
 * tiles answer at once through finishWith, while the mixed tile starts pickMixed, which asks for
 * the parts in a second dialog and then finishes the first. The dialog can vanish with its window
 * during either wait, so both coroutines hold it by QPointer and test it again after each
 * co_await.
 */
#include "widgets/dry_cleaning_payment_dialog.h"

#include "models/dry_cleaning_order_calc.h"
#include "widgets/crm_theme.h"
#include "widgets/in_window_dialog.h"
#include "widgets/mixed_payment_form.h"
#include "widgets/payment_choice_tile.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace dorlemix {

namespace {

constexpr int DialogWidth = 420;

QString amountWithKopecks(double amount)
{
    // Two decimals are kept even for whole amounts, so 1500 reads "1500.00 ₽".
    return QString::number(roundMoney(amount), 'f', 2) + QStringLiteral(" ₽");
}

class DryCleaningPaymentDialog : public InWindowDialog {
public:
    DryCleaningPaymentDialog(QWidget *context, double amount, const std::optional<QString> &hint);

    double amount() const { return payAmount; }
    std::optional<DryCleaningPaymentResult> answer() const { return chosen; }
    void finishWith(DryCleaningPaymentResult result)
    {
        // The answer is stored before accept(), because the waiting coroutine reads it once the
        // dialog has finished.
        chosen = std::move(result);
        accept();
    }

private:
    const double payAmount;
    std::optional<DryCleaningPaymentResult> chosen;
};

// The split dialog over the method dialog; the method dialog closes with the
// parts unless it went away meanwhile. Cancelling the split leaves the method
// dialog open for another choice.
QCoro::Task<void> pickMixed(QPointer<DryCleaningPaymentDialog> dialog)
{
    // The click handler drops the task of this coroutine, so nobody could receive an exception
    // thrown here.
    try {
        if (!dialog)
            co_return;
        const double amount = dialog->amount();
        const QString amountText = amountWithKopecks(amount);
        MixedPaymentDialogTexts texts{
            QStringLiteral("Смешанная оплата · ") + amountText,
            QStringLiteral("Наличный, ₽"),
            QStringLiteral("Безналичный, ₽"),
            QStringLiteral("Сумма должна быть ") + amountText,
        };
        auto asking = askMixedPayment(dialog.data(), amount, std::move(texts));
        const std::optional<MixedPaymentValues> values = co_await asking;
        // The method dialog may have been closed during the wait yet still await its deferred
        // deletion, so a live pointer is not enough: a hidden dialog must not be finished a second
        // time.
        if (!dialog || !values || !dialog->isVisible())
            co_return;
        dialog->finishWith(DryCleaningPaymentResult{QStringLiteral("MIXED"), values->cash, values->card});
    } catch (...) {
        // Nothing to report: the method dialog stays as it was.
    }
}

// An amount that is NaN or infinite is taken as 0, so the tiles and the split dialog work with a
// finite number.
DryCleaningPaymentDialog::DryCleaningPaymentDialog(QWidget *context, double amountToPay,
                                                   const std::optional<QString> &hint)
    : InWindowDialog(context)
    , payAmount(std::isfinite(amountToPay) ? amountToPay : 0)
{
    setObjectName(QStringLiteral("dryCleaningPaymentDialog"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(10);
    auto *title = CrmTheme::label(QStringLiteral("Способ оплаты"), theme::headlinePx, 700, theme::textPrimary, this);
    title->setObjectName(QStringLiteral("dryPaymentTitle"));
    // The fixed title width sets the least width of the whole dialog: 420 plus the side margins of
    // 24 each makes 468.
    title->setFixedWidth(DialogWidth);
    layout->addWidget(title);

    auto *amountLine = CrmTheme::label(QStringLiteral("К оплате: ") + amountWithKopecks(payAmount), 24, 800,
                                       theme::seed, this);
    amountLine->setObjectName(QStringLiteral("dryPaymentAmount"));
    layout->addWidget(amountLine);
    if (hint && !hint->trimmed().isEmpty()) {
        auto *note = CrmTheme::label(*hint, theme::smallPx, 400, theme::textSecondary, this);
        note->setObjectName(QStringLiteral("dryPaymentHint"));
        note->setWordWrap(true);
        // Plain text shows a hint containing markup characters as it was written instead of
        // rendering it.
        note->setTextFormat(Qt::PlainText);
        layout->addWidget(note);
    }
    layout->addWidget(CrmTheme::divider(this));

    auto *cash = paymentChoiceTile(QStringLiteral("money"), theme::green, QStringLiteral("Наличный"),
                                   QStringLiteral("dryPayCash"), this);
    auto *card = paymentChoiceTile(QStringLiteral("credit_card"), theme::seed, QStringLiteral("Безналичный"),
                                   QStringLiteral("dryPayCard"), this);
    auto *mixed = paymentChoiceTile(QStringLiteral("wallet"), QColor(0x0E, 0xA5, 0xE9),
                                    QStringLiteral("Смешанная оплата"), QStringLiteral("dryPayMixed"), this);
    layout->addWidget(cash);
    layout->addWidget(card);
    layout->addWidget(mixed);

    auto *footer = new QHBoxLayout();
    footer->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("dryPaymentCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // Without this the button would become the default one when it gets the focus.
    cancel->setAutoDefault(false);
    footer->addWidget(cancel);
    layout->addLayout(footer);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cash, &QPushButton::clicked, this, [this] {
        // Cash and card put the whole amount in their own part and leave the other unset, not 0;
        // only "MIXED" sets both.
        finishWith(DryCleaningPaymentResult{QStringLiteral("CASH"), payAmount, std::nullopt});
    });
    connect(card, &QPushButton::clicked, this, [this] {
        finishWith(DryCleaningPaymentResult{QStringLiteral("CARD"), std::nullopt, payAmount});
    });
    // The coroutine goes on after this handler returns and its task is dropped, so it gets a
    // guarded pointer instead of a bare `this`.
    connect(mixed, &QPushButton::clicked, this, [this] { pickMixed(QPointer<DryCleaningPaymentDialog>(this)); });
    setInitialFocus(cash);
    // Enter pays in cash, the desk's usual way.
    setMainButton(cash);
}

} // namespace

QCoro::Task<std::optional<DryCleaningPaymentResult>> showDryCleaningPaymentDialog(QWidget *context, double amount,
                                                                                  std::optional<QString> hint)
{
    // The dialog takes its window from `context`, so there is nowhere to show it without one. The
    // pointer is not used after the first co_await.
    if (!context)
        co_return std::nullopt;
    QPointer<DryCleaningPaymentDialog> dialog = new DryCleaningPaymentDialog(context, amount, hint);
    dialog->open();
    DialogFinished finished(dialog.data());
    const std::optional<int> code = co_await finished;
    std::optional<DryCleaningPaymentResult> result;
    // If the window took the dialog with it, there is nothing to read or delete and the result
    // stays empty.
    if (dialog) {
        // The answer counts only on acceptance; Escape and the cancel button finish with
        // QDialog::Rejected.
        if (code == QDialog::Accepted)
            result = dialog->answer();
        dialog->deleteLater();
    }
    co_return result;
}

QString dryCleaningPaymentMethodLabel(const std::optional<QString> &code)
{
    // A missing code becomes an empty text and falls through to the cash name, just as an unknown
    // one does.
    const QString upper = code.value_or(QString()).toUpper();
    if (upper == QLatin1String("CARD"))
        return QStringLiteral("Безналичный");
    if (upper == QLatin1String("MIXED"))
        return QStringLiteral("Смешанная оплата");
    return QStringLiteral("Наличный");
}

} // namespace dorlemix

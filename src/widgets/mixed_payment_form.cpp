/*
 * Splits a payment total between cash and card, as a form and as a modal dialog around that form.
 * A change in one field runs syncOther(), which writes the remainder into the other under the
 * `updatingOther` guard. valuesIfValid() reads both fields afresh on confirmation and checks their
 * sum. askMixedPayment() builds the dialog, waits for it as a coroutine, and gets the parts from
 * the confirm handler through a shared slot.
 */
#include "widgets/mixed_payment_form.h"

#include "models/dry_cleaning_order_calc.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/in_window_dialog.h"
#include "widgets/notice_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace dorlemix {

namespace {

// Two kopecks either way; the epsilon keeps a split of exactly two kopecks
// from failing on binary rounding (1000.02 - 1000 is 0.0200000000000955).
constexpr double Tolerance = 0.02 + 1e-9;

} // namespace

double parseMixedPaymentAmount(const QString &text)
{
    // "1 000,50" becomes "1000.50" and reads as 1000.5.
    QString s = text.trimmed();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    bool ok = false;
    const double value = s.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    return value;
}

QString formatMixedPaymentAmount(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Despite its name this holds roubles, rounded to two decimals. Rounding before the
    // whole-number test makes 49.999 come out as "50" and not "50.00".
    const double kopecks = roundMoney(value);
    if (kopecks == std::floor(kopecks))
        return QString::number(qint64(kopecks));
    return QString::number(kopecks, 'f', 2);
}

// `amount` is never negative or non-finite after this, which syncOther() needs for its clamp. It
// is declared before `totalLine`, whose text is built from it.
MixedPaymentForm::MixedPaymentForm(double total, const QString &cashLabel, const QString &cardLabel,
                                   bool autofocusCash, QWidget *parent)
    : QWidget(parent)
    , amount(std::isfinite(total) && total > 0 ? total : 0)
    , autofocus(autofocusCash)
    , cash(new QLineEdit(this))
    , card(new QLineEdit(this))
    , totalLine(CrmTheme::label(QStringLiteral("Итого: ") + QString::number(roundMoney(amount), 'f', 2) +
                                    QStringLiteral(" ₽"),
                                theme::smallPx + 1, 400, theme::textSecondary, this))
{
    setObjectName(QStringLiteral("mixedPaymentForm"));
    cash->setObjectName(QStringLiteral("mixedCashField"));
    card->setObjectName(QStringLiteral("mixedCardField"));
    totalLine->setObjectName(QStringLiteral("mixedPaymentTotal"));
    installDecimalTextFilter(cash);
    installDecimalTextFilter(card);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(CrmTheme::fieldDecoration(cashLabel, cash));
    layout->addWidget(CrmTheme::fieldDecoration(cardLabel, card));
    layout->addWidget(totalLine);

    connect(cash, &QLineEdit::textChanged, this, [this] { syncOther(MixedField::Cash); });
    connect(card, &QLineEdit::textChanged, this, [this] { syncOther(MixedField::Card); });
}

void MixedPaymentForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes again whenever the form is hidden and shown; the flag keeps later ones
    // from pulling the focus back to the cash field.
    if (autofocus && !focusedOnce) {
        focusedOnce = true;
        cash->setFocus(Qt::OtherFocusReason);
    }
}

void MixedPaymentForm::syncOther(MixedField changed)
{
    // setText() on the other field emits textChanged at once, which leads back here. Without this
    // return the answer would overwrite the field being typed in.
    if (updatingOther)
        return;
    QLineEdit *source = changed == MixedField::Cash ? cash : card;
    QLineEdit *other = changed == MixedField::Cash ? card : cash;
    QString text = source->text().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    // Clearing a field leaves the other as it is.
    if (text.isEmpty())
        return;
    // A text that is no number writes nothing into the other field: the
    // typo is refused where it stands, not taken as 0.
    const std::optional<double> read = readNumberField(source, 0.0);
    if (!read)
        return;
    const double part = *read;
    // With a total of 1000, cash of 1200 leaves -200, written as 0; the pair is then 200 over and
    // valuesIfValid() refuses it. A negative part cannot push the rest above the total.
    const double rest = std::clamp(amount - part, 0.0, amount);
    // Only the other field is written: the one being typed in keeps the
    // user's text and caret.
    updatingOther = true;
    other->setText(formatMixedPaymentAmount(rest));
    updatingOther = false;
}

std::optional<MixedPaymentValues> MixedPaymentForm::valuesIfValid() const
{
    const std::optional<double> readCash = readNumberField(cash, 0.0);
    const std::optional<double> readCard = readNumberField(card, 0.0);
    if (!readCash || !readCard)
        return std::nullopt;
    const double c = *readCash;
    const double k = *readCard;
    // For a total of 1000, 700.01 and 300 differ by 0.01 and pass. The parts are returned as read,
    // so their sum may differ from the total by that much.
    const double diff = c + k - amount;
    if (diff != 0 && std::abs(diff) > Tolerance)
        return std::nullopt;
    return MixedPaymentValues{c, k};
}

QCoro::Task<std::optional<MixedPaymentValues>> askMixedPayment(QWidget *anyWidgetInWindow, double total,
                                                              MixedPaymentDialogTexts texts)
{
    if (!anyWidgetInWindow)
        co_return std::nullopt;
    QPointer<InWindowDialog> dialog = new InWindowDialog(anyWidgetInWindow);
    dialog->setObjectName(QStringLiteral("mixedPaymentDialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(16);
    auto *title = CrmTheme::label(texts.title, theme::headlinePx, 700, theme::textPrimary, dialog);
    title->setObjectName(QStringLiteral("mixedPaymentTitle"));
    title->setWordWrap(true);
    layout->addWidget(title);
    auto *form = new MixedPaymentForm(total, texts.cashLabel, texts.cardLabel, true, dialog);
    form->setFixedWidth(360);
    layout->addWidget(form);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    cancel->setObjectName(QStringLiteral("mixedPaymentCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a dialog are auto-default, so a focused cancel button would otherwise answer
    // Enter in place of the confirm button.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(QStringLiteral("Подтвердить"), dialog);
    confirm->setObjectName(QStringLiteral("mixedPaymentConfirm"));
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    dialog->setInitialFocus(form->cashField());

    // Shared by the click handler and this coroutine, because the dialog, and the handler with it,
    // may be destroyed while the coroutine still waits.
    auto answer = std::make_shared<std::optional<MixedPaymentValues>>();
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog.data(),
                     [dialog = dialog.data(), form, answer, refusal = texts.refusal] {
                         const std::optional<MixedPaymentValues> values = form->valuesIfValid();
                         if (!values) {
                             // Returning without accept() keeps the dialog open with both texts in
                             // place, so the user can correct them.
                             NoticeHost::post(dialog, refusal, NoticeTone::Default, Notice::DefaultDuration, false);
                             return;
                         }
                         *answer = values;
                         // The answer is stored before this call, since accept() finishes the
                         // dialog and the waiting coroutine then reads the slot.
                         dialog->accept();
                     });

    auto waiting = openAndWait(dialog.data());
    const std::optional<int> code = co_await waiting;
    // No code means the dialog was destroyed first; a code other than Accepted means it was turned
    // down. The slot is not read in either case.
    if (!code || *code != QDialog::Accepted)
        co_return std::nullopt;
    const std::optional<MixedPaymentValues> result = *answer;
    co_return result;
}

} // namespace dorlemix

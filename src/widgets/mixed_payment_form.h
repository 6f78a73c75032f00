#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace dorlemix {

// An amount typed by the user, read leniently: trimmed, commas read as
// points, blanks removed; anything unreadable (the empty text too) is 0.
double parseMixedPaymentAmount(const QString &text);

// What the form writes into a field: a whole amount as an integer ("700"),
// any other with two decimals ("49.99"). Rounded to kopecks first.
QString formatMixedPaymentAmount(double value);

struct MixedPaymentValues {
    double cash = 0;
    double card = 0;
    bool operator==(const MixedPaymentValues &) const = default;
};

// Splits one amount into a cash part and a card part: typing one part writes
// the remainder into the other. The owner asks valuesIfValid() when the user
// confirms. Nothing here writes data.
class MixedPaymentForm : public QWidget {
    Q_OBJECT
public:
    MixedPaymentForm(double total, const QString &cashLabel, const QString &cardLabel, bool autofocus,
                     QWidget *parent = nullptr);

    // Both parts, when they add up to the total within two kopecks either
    // way (an empty field counts as 0); none otherwise.
    std::optional<MixedPaymentValues> valuesIfValid() const;

    double total() const { return amount; }
    QLineEdit *cashField() const { return cash; }
    QLineEdit *cardField() const { return card; }
    // Set while the form writes the other field itself.
    bool isUpdatingOther() const { return updatingOther; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class MixedField { Cash, Card };
    void syncOther(MixedField changed);

    double amount;
    bool autofocus;
    bool focusedOnce = false;
    bool updatingOther = false;
    QLineEdit *cash;
    QLineEdit *card;
    QLabel *totalLine;
};

// The texts of the split dialog that a payment dialog opens over itself.
struct MixedPaymentDialogTexts {
    QString title;
    QString cashLabel;
    QString cardLabel;
    // The notice when the parts do not add up; the dialog stays open.
    QString refusal;
};

// Opens the split dialog over `anyWidgetInWindow`'s window (in-window
// modal) and answers the two parts on "Подтвердить", or none on "Отмена",
// Escape, a click outside, or when the window goes away.
QCoro::Task<std::optional<MixedPaymentValues>> askMixedPayment(QWidget *anyWidgetInWindow, double total,
                                                              MixedPaymentDialogTexts texts);

} // namespace dorlemix

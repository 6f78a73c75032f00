#pragma once

#include "screens/section_screen.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace dorlemix {

class PendingShiftBanner;
class ShiftRow;

// The cash shift of the section "shift": whether a shift is open on a point
// of sale, the running summary of the open shift, and the four actions
// (open, deposit, payout, close). The screen reads the shift through the
// session service and carries out every action through it; the service goes
// to the server when it can and otherwise applies the action to the stored
// shift and queues it. Every successful load makes the shell rebuild (its
// sidebar shows the open shift's point and the outbox count).
class ShiftScreen : public SectionView {
    Q_OBJECT
public:
    explicit ShiftScreen(QWidget *parent = nullptr);

    void refresh(const SectionContext &context) override;

    // Reads the shift again; only the latest started load sets the state.
    QCoro::Task<void> load();

    const std::optional<QJsonObject> &shiftState() const { return state; }
    bool isLoading() const { return loading; }
    const std::optional<QString> &loadError() const { return error; }
    // An action runs: from the dialog's yes until the action and its load end.
    bool isActing() const { return acting; }

    // --- the screen's texts and readings
    // A number as a real; anything else by its text with "," read as "."; 0
    // when absent or unreadable.
    static double num(const QJsonValue &value);
    // An integer unchanged; anything else by its text as a decimal integer;
    // 0 otherwise (a real such as 3.0 reads 0).
    static qint64 integer(const QJsonValue &value);
    // Whole units grouped the Russian way, no currency sign.
    static QString money(double amount);
    // "dd.MM.yyyy в HH:mm" of an ISO-8601 time (a zone converted to local
    // time); "—" for none or empty text; text that does not read unchanged.
    static QString fmtOpened(const QJsonValue &openedAt);
    // The text shown for a failed load.
    static QString formatError(const QString &failureText);
    // The point an opening starts with: the profile's selected point when it
    // is one of the available points, else the only available point, else
    // none (the empty text).
    static QString initialPoint(const QList<QJsonObject> &available, const std::optional<QString> &selected);
    // The cash left in the register that a typed amount stands for: 0 when
    // unreadable, below 0 raised to 0, then above the cash lowered to it.
    static double boundedLeft(const QString &typed, double cash);

private:
    void render();
    void startLoad();
    // Sets whether an action runs and shows it.
    void setActing(bool on);
    void snack(const QString &text);
    QCoro::Task<void> openShift();
    QCoro::Task<void> closeShift(double cash);
    QCoro::Task<void> cashDialog(bool payout);

    SectionContext ctx;
    bool refreshed = false;
    bool wasBusy = false;
    std::optional<QJsonObject> state;
    bool loading = true;
    std::optional<QString> error;
    bool acting = false;
    quint64 loadsStarted = 0;

    QStackedWidget *pages;
    QWidget *loadingPage;
    QWidget *closedPage;
    QWidget *openPage;
    QLabel *closedMessage;
    QPushButton *openButton;
    PendingShiftBanner *closedBanner;
    PendingShiftBanner *openBanner;
    QMetaObject::Connection outboxWatch;
    QLabel *openedTitle;
    QLabel *pointLine;
    QList<ShiftRow *> rows;
    QPushButton *depositButton;
    QPushButton *payoutButton;
    QPushButton *closeButton;
};

} // namespace dorlemix

#pragma once

#include "helpers/crm_push_refresh.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace dorlemix {

class AuthService;
class BusyButton;
class NetworkInfo;
class SectionScreen;
class StatusDot;
struct SectionContext;

// The main window after sign-in: the sidebar (product name, company, the
// section menu, the online state, the open shift's point, synchronisation
// and sign-out) beside the selected section. It owns the flags every
// section receives (online, syncing, busy), runs the manual
// synchronisation and offers the sections the push-and-refresh routine.
class ShellScreen : public QWidget {
    Q_OBJECT
public:
    ShellScreen(AuthService &auth, std::unique_ptr<NetworkInfo> network, std::function<void()> onLoggedOut,
                QWidget *parent = nullptr);
    ~ShellScreen() override;

    bool isOnline() const { return online; }
    bool isSyncing() const { return syncing; }
    bool isBusy() const { return busy; }
    // A sale stored in the outbox is being pushed in the background.
    bool isSending() const { return sending > 0; }
    const QString &selectedKey() const { return selected; }
    SectionScreen *sectionScreen() const { return section; }

    // The menu of the current profile, computed at every use.
    QList<QJsonObject> menu() const;
    // The menu that a profile yields: its "menu_sections" copied, "home"
    // put first when missing, "shift" added for the "sales" permission,
    // built-in titles for known keys, sorted by rank then key.
    static QList<QJsonObject> menuFor(const std::optional<QJsonObject> &profile);
    // The icon of a section key.
    static QString iconFor(const QString &key);
    // The summary notice after a manual synchronisation, counted from the
    // answered snapshot.
    static QString syncSummary(const QJsonObject &snapshot, int deleted, int pruned, const QStringList &pullWarnings);
    // The shell's wording of the push-and-refresh notices.
    static const CrmPushRefreshStyle &pushStyle();

    void selectSection(const QString &key);
    // One connection check; a check that answers after a later-started one
    // has answered is dropped.
    QCoro::Task<void> refreshOnline();
    // The manual synchronisation (the sections' onSync).
    QCoro::Task<void> sync();
    QCoro::Task<void> logout();
    // Queues the operations (the sales desk's onPushAndRefresh) and answers
    // as soon as they are stored; online, the push and the pull after it
    // go on in the background, shown on the synchronisation button.
    QCoro::Task<bool> pushAndRefresh(QList<QJsonObject> operations);
    // Reads the profile, the counters and the flags again and refreshes the
    // shown section (the sections' onChanged).
    void rebuild();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> runSync(bool isRetry);
    QCoro::Task<void> pushInBackground();
    QCoro::Task<bool> ensureSyncAuth(bool passwordDemanded);
    QCoro::Task<std::optional<QString>> promptPasswordForSync();
    void maybeShowSubscriptionNotice();
    void notice(const QString &text, int tone, int millis = 4000);
    // The synchronisation button with the number of operations waiting.
    void showOutboxCount();
    SectionContext contextFor(const QList<QJsonObject> &entries) const;
    void rebuildMenu(const QList<QJsonObject> &entries);

    AuthService &auth;
    std::shared_ptr<NetworkInfo> network;
    std::function<void()> onLoggedOut;

    bool online = true;
    bool syncing = false;
    bool busy = false;
    int sending = 0;
    // The synchronisation button had the focus when it turned busy.
    bool focusReturnsToSync = false;
    bool noticeShown = false;
    bool started = false;
    QString selected = QStringLiteral("home");
    quint64 checksStarted = 0;
    quint64 lastAnsweredCheck = 0;

    QTimer *onlinePollTimer;
    QLabel *companyLabel;
    QVBoxLayout *menuLayout;
    QStringList shownMenu;
    StatusDot *statusDot;
    QLabel *statusLabel;
    QWidget *shiftPointRow;
    QLabel *shiftPointLabel;
    BusyButton *syncButton;
    QPushButton *logoutButton;
    SectionScreen *section;
};

} // namespace dorlemix

#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace dorlemix {

class AuthService;

// What the shell hands the section it shows, at every rebuild of the shell.
// Sections never change these values; they only call the callbacks. A
// callback called after the shell has gone does nothing (a task that was
// asked for then completes at once, a push answers false).
struct SectionContext {
    // The key of the selected menu entry ("home" when the shell starts).
    QString sectionKey;
    // The entry's title as the shell's menu holds it; only notice cards show it.
    QString title;
    // The one session service of the process.
    AuthService *auth = nullptr;
    // The shell's latest connection check (a network is there; it does not
    // say that the API answers).
    bool online = true;
    // A manual synchronisation runs: sections disable their synchronisation
    // buttons and show progress on them; data is read again when it ends.
    bool syncing = false;
    // The shell signs out, or a push through onPushAndRefresh runs. Only the
    // cash-shift and sales screens look at it, and always as
    // busyOrSyncing(): all their actions are disabled while it is set.
    bool busy = false;
    // Starts the shell's manual synchronisation; completes when it has ended.
    std::function<QCoro::Task<void>()> onSync;
    // Pushes the outbox operations or queues them; answers true when they
    // were pushed or queued, false when a step failed for another reason than
    // the network (an "Ошибка: " notice has then been shown). Only the sales
    // screen uses it.
    std::function<QCoro::Task<bool>(QList<QJsonObject>)> onPushAndRefresh;
    // Makes the shell rebuild at once (outbox counter, open-shift point, the
    // section's refresh). The cash-shift and sales screens use it.
    std::function<void()> onChanged;

    bool busyOrSyncing() const { return busy || syncing; }
};

// The view of one section. The router makes it when its key is selected and
// hands it the shell's values at every rebuild through refresh(); a rebuild
// never makes it again, so its own state (search texts, filters, forms)
// lives until another section is chosen. Every refresh reads the data again
// from the local database: views keep no copy of the snapshot.
class SectionView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Called right after the view is made and at every rebuild of the shell.
    virtual void refresh(const SectionContext &context) = 0;
};

// The router: shows the view of the selected section beside the sidebar.
// A context with the key of the view shown refreshes that view; a new key
// replaces it, so the new section starts afresh (the sales desk is kept
// aside meanwhile, so its receipt stays until it is paid or cleared).
class SectionScreen : public QWidget {
    Q_OBJECT
public:
    explicit SectionScreen(QWidget *parent = nullptr);

    void setContext(const SectionContext &context);
    const SectionContext &context() const { return ctx; }
    SectionView *view() const { return current; }

    // The key table: the view that shows a section key. Keys without a view
    // of their own get the general notice.
    static SectionView *createView(const SectionContext &context);

private:
    SectionContext ctx;
    QString shownKey;
    QPointer<SectionView> current;
    // The sales desk while another section is shown: its receipt stays.
    QPointer<SectionView> keptDesk;
};

// A card that points to the service's web site for a section the
// application has no working view of; with an address, a button opens it in
// the system browser.
class WebSectionNotice : public SectionView {
    Q_OBJECT
public:
    WebSectionNotice(const QString &title, const QString &message, const QString &icon, const QUrl &url,
                     const QString &buttonLabel, QWidget *parent = nullptr);

    void refresh(const SectionContext &context) override;

    // Opens an address in the system browser; answers false when it could
    // not. Tests put a recorder here.
    using UrlOpener = std::function<bool(const QUrl &)>;
    static void setUrlOpener(UrlOpener opener);
    // Only a plain or secure web address with a host is opened.
    static bool isOpenableAddress(const QUrl &url);
    // The host of the configured site address, as the notice texts show it.
    static QString siteHost();

private:
    void openAddress();

    QUrl url;
    QLabel *titleLabel;
    QLabel *messageLabel;
};

} // namespace dorlemix

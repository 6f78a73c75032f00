#pragma once

#include "app/app_services.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace dorlemix {

class AuthService;
class LoginScreen;
class ShellScreen;
class SyncService;

// The root of the window: decides at start-up whether a session can be
// restored and then shows the sign-in screen or the shell. It owns the one
// session service of the process and the background synchronisation kept in
// the process-wide slot activeSyncService().
class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppServices services, QWidget *parent = nullptr);
    ~RootView() override;

    AuthService &auth() { return *service; }
    bool isLoading() const { return loading; }
    bool isLoggedIn() const { return loggedIn; }
    // The screen shown now (the progress page, the restore failure, the
    // sign-in screen or the shell).
    QWidget *currentScreen() const { return screen; }
    ShellScreen *shell() const;
    LoginScreen *login() const;

    // The sign-in callback: makes the background service when the slot is
    // empty, starts the one in the slot, shows the shell.
    void onSignedIn();
    // The sign-out callback: stops the background service, shows the sign-in.
    void onSignedOut();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> bootstrap();
    void rebuild();
    void setScreen(QWidget *next);
    QWidget *progressPage();
    QWidget *restoreFailurePage(const QString &text);

    AppServices services;
    std::unique_ptr<AuthService> service;
    std::unique_ptr<SyncService> background;
    bool loading = true;
    bool loggedIn = false;
    bool started = false;
    QString restoreFailure;
    QStackedLayout *stack;
    QPointer<QWidget> screen;
};

} // namespace dorlemix

#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dorlemix {

class AuthService;
class BusyButton;

// The sign-in screen: e-mail and password, the offline entry when the device
// was synchronised before, and an automatic entry into a stored session.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    LoginScreen(AuthService &auth, std::function<void()> onLoggedIn, QWidget *parent = nullptr);

    bool isBusy() const { return busy; }
    std::optional<QString> errorText() const { return error; }
    bool isOfflineAvailable() const { return offlineAvailable; }

    // The failure's text without a leading "Exception: ".
    static QString friendlyError(const std::exception_ptr &failure);
    // Whether the online sign-in failed for want of the server (a transport
    // failure or the client's own time-out), so the stored password may
    // stand in; a refusal by the server never qualifies.
    static bool serverUnreachable(const std::exception_ptr &failure);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Hands over to the shell. A failure while it is built stays on this
    // screen as "Ошибка: " and the failure's text; answers whether the shell
    // took over.
    bool openShell();

    QCoro::Task<void> init();
    QCoro::Task<void> submit();
    QCoro::Task<void> continueOffline();
    void rebuild();

    AuthService &auth;
    std::function<void()> onLoggedIn;
    bool busy = false;
    std::optional<QString> error;
    bool offlineAvailable = false;
    bool initStarted = false;

    QLineEdit *emailField;
    QLineEdit *passwordField;
    QLabel *errorLabel;
    BusyButton *loginButton;
    QPushButton *offlineButton;
};

} // namespace dorlemix

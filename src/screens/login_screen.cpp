#include "screens/login_screen.h"

#include "core/errors.h"
#include "services/auth_service.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/progress_spinner.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorlemix {

LoginScreen::LoginScreen(AuthService &service, std::function<void()> loggedIn, QWidget *parent)
    : QWidget(parent)
    , auth(service)
    , onLoggedIn(std::move(loggedIn))
{
    setObjectName(QStringLiteral("loginScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *card = CrmTheme::cardDecoration(theme::surface, this);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setFixedWidth(420);
    row->addWidget(card);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(14);
    auto *title = CrmTheme::label(QStringLiteral("Дорлемикс"), 28, 700, theme::textPrimary, card);
    title->setObjectName(QStringLiteral("loginTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *subtitle = CrmTheme::label(QStringLiteral("Offline-First · данные хранятся локально"), theme::bodyPx, 400,
                                     theme::textSecondary, card);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(6);

    offlineButton = new QPushButton(themedIcon(QStringLiteral("cloud_off"), theme::seed),
                                    QStringLiteral("Продолжить оффлайн"), card);
    offlineButton->setObjectName(QStringLiteral("offlineButton"));
    offlineButton->setProperty("variant", QStringLiteral("outlined"));
    offlineButton->setMinimumHeight(42);
    layout->addWidget(offlineButton);

    emailField = new QLineEdit(card);
    emailField->setObjectName(QStringLiteral("emailField"));
    emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Email"), emailField));

    passwordField = new QLineEdit(card);
    passwordField->setObjectName(QStringLiteral("passwordField"));
    passwordField->setEchoMode(QLineEdit::Password);
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Пароль"), passwordField));

    errorLabel = CrmTheme::label(QString(), theme::bodyPx, 500, theme::red, card);
    errorLabel->setObjectName(QStringLiteral("loginError"));
    errorLabel->setWordWrap(true);
    layout->addWidget(errorLabel);

    loginButton = new BusyButton(QString(), card);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setIdle(QStringLiteral("Войти"));
    loginButton->setFixedHeight(48);
    layout->addWidget(loginButton);

    connect(loginButton, &QPushButton::clicked, this, [this] { submit(); });
    // Enter in the password field signs in, but not while a sign-in runs.
    connect(passwordField, &QLineEdit::returnPressed, this, [this] {
        if (!busy)
            submit();
    });
    // Enter in the e-mail moves on to the password, or signs in when the
    // password is there already.
    connect(emailField, &QLineEdit::returnPressed, this, [this] {
        if (passwordField->text().isEmpty())
            passwordField->setFocus(Qt::TabFocusReason);
        else if (!busy)
            submit();
    });
    connect(offlineButton, &QPushButton::clicked, this, [this] { continueOffline(); });
    rebuild();
}

void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (initStarted)
        return;
    initStarted = true;
    init();
}

QString LoginScreen::friendlyError(const std::exception_ptr &failure)
{
    QString text = dorlemix::errorText(failure);
    if (text.startsWith(QLatin1String("Exception: ")))
        text.remove(0, 11);
    return text;
}

bool LoginScreen::serverUnreachable(const std::exception_ptr &failure)
{
    if (AuthService::isNetworkError(failure))
        return true;
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutException &) {
        return true;
    } catch (...) {
    }
    return false;
}

void LoginScreen::rebuild()
{
    offlineButton->setVisible(offlineAvailable);
    offlineButton->setEnabled(!busy);
    errorLabel->setVisible(error.has_value());
    errorLabel->setText(error.value_or(QString()));
    loginButton->setBusy(busy, QString());
}

QCoro::Task<void> LoginScreen::init()
{
    QPointer<LoginScreen> self(this);
    try {
        const std::optional<QString> email = auth.cachedLoginEmail();
        auto checking = auth.hasLocalSession();
        const bool hasSession = co_await checking;
        if (!self)
            co_return;
        offlineAvailable = auth.canLoginOffline();
        if (email && !email->isEmpty())
            emailField->setText(*email);
        rebuild();
        if (!hasSession)
            co_return;
        // The stored session is entered without the user touching the form.
        auto entering = auth.enterCachedSession();
        const bool entered = co_await entering;
        if (self && entered && !openShell())
            rebuild();
    } catch (...) {
        // An automatic entry that fails leaves the form to the user.
    }
}

bool LoginScreen::openShell()
{
    if (!onLoggedIn)
        return false;
    try {
        onLoggedIn();
        return true;
    } catch (...) {
        error = QStringLiteral("Ошибка: ") + dorlemix::errorText(std::current_exception());
        return false;
    }
}

QCoro::Task<void> LoginScreen::submit()
{
    QPointer<LoginScreen> self(this);
    busy = true;
    error.reset();
    rebuild();
    const QString email = emailField->text().trimmed();
    const QString password = passwordField->text();
    bool signedIn = false;
    std::exception_ptr failure;
    try {
        auto device = auth.getOrCreateDeviceId();
        const QString deviceId = co_await device;
        auto online = auth.login(deviceId, email, password);
        co_await online;
        signedIn = true;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (!signedIn && failure && serverUnreachable(failure)) {
            // Only without the server may the stored password stand in: a
            // password the server refused must not open the device.
            auto offline = auth.loginOffline(email, password);
            signedIn = co_await offline;
            if (self && !signedIn) {
                if (auth.canLoginOffline())
                    error = QStringLiteral("Неверный пароль");
                else
                    error = friendlyError(failure);
            }
        } else if (self && !signedIn) {
            error = friendlyError(failure);
        }
    } catch (...) {
        // A failing offline check ends the sign-in without an error line.
    }
    if (!self)
        co_return;
    if (signedIn)
        openShell();
    if (!self)
        co_return;
    busy = false;
    rebuild();
}

QCoro::Task<void> LoginScreen::continueOffline()
{
    QPointer<LoginScreen> self(this);
    busy = true;
    error.reset();
    rebuild();
    bool entered = false;
    try {
        auto entering = auth.enterOfflineSession();
        entered = co_await entering;
        if (self && !entered && !passwordField->text().isEmpty()) {
            auto offline = auth.loginOffline(emailField->text().trimmed(), passwordField->text());
            entered = co_await offline;
        }
    } catch (...) {
        entered = false;
    }
    if (!self)
        co_return;
    if (entered) {
        openShell();
    } else {
        error = QStringLiteral("Нет сохранённых данных. Сначала войдите онлайн и нажмите «Синхронизация».");
    }
    if (!self)
        co_return;
    busy = false;
    rebuild();
}

} // namespace dorlemix

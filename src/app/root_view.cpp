#include "app/root_view.h"

#include "core/errors.h"
#include "core/network/network_info.h"
#include "screens/login_screen.h"
#include "screens/shell_screen.h"
#include "services/auth_service.h"
#include "services/sync_service.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/progress_spinner.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace dorlemix {

RootView::RootView(AppServices appServices, QWidget *parent)
    : QWidget(parent)
    , services(std::move(appServices))
    , service(services.makeAuth())
    , stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("rootView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::pageBackground);
    setPalette(pal);
    setScreen(progressPage());
}

RootView::~RootView()
{
    // The screens (and the old ones waiting for deletion) use the services:
    // they go first.
    // One by one behind a guard: deleting one child may delete another (a
    // control's popup that lives on the window goes with its control).
    QList<QPointer<QWidget>> children;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        children.append(child);
    for (const QPointer<QWidget> &child : std::as_const(children))
        delete child.data();
    if (background) {
        background->stop();
        if (activeSyncService() == background.get())
            setActiveSyncService(nullptr);
    }
    background.reset();
}

ShellScreen *RootView::shell() const
{
    return qobject_cast<ShellScreen *>(screen.data());
}

LoginScreen *RootView::login() const
{
    return qobject_cast<LoginScreen *>(screen.data());
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (started)
        return;
    started = true;
    bootstrap();
}

QCoro::Task<void> RootView::bootstrap()
{
    QPointer<RootView> self(this);
    loading = true;
    restoreFailure.clear();
    rebuild();
    bool restored = false;
    try {
        // Always a fresh background service in the slot before the check.
        if (background) {
            background->stop();
            if (activeSyncService() == background.get())
                setActiveSyncService(nullptr);
        }
        background = services.makeSync(*service);
        setActiveSyncService(background.get());
        auto restoring = service->restoreSession();
        restored = co_await restoring;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // Storage errors: show the text and let the user try again.
        restoreFailure = errorText(e);
    } catch (...) {
        if (!self)
            co_return;
        restoreFailure = QStringLiteral("Неизвестная ошибка");
    }
    if (!self)
        co_return;
    if (!restoreFailure.isEmpty()) {
        rebuild();
        co_return;
    }
    if (restored)
        if (SyncService *slot = activeSyncService())
            slot->start();
    loading = false;
    loggedIn = restored;
    try {
        rebuild();
    } catch (...) {
        // The shell could not be built from the stored session: the sign-in
        // screen enters it again and shows the failure.
        if (SyncService *slot = activeSyncService())
            slot->stop();
        loggedIn = false;
        rebuild();
    }
}

void RootView::onSignedIn()
{
    if (!activeSyncService()) {
        background = services.makeSync(*service);
        setActiveSyncService(background.get());
    }
    // Starting again replaces the earlier subscription.
    activeSyncService()->start();
    loggedIn = true;
    try {
        rebuild();
    } catch (...) {
        // The shell could not be built: the sign-in screen stays and says why.
        activeSyncService()->stop();
        loggedIn = false;
        throw;
    }
}

void RootView::onSignedOut()
{
    if (SyncService *slot = activeSyncService())
        slot->stop();
    loggedIn = false;
    rebuild();
}

void RootView::rebuild()
{
    if (!restoreFailure.isEmpty()) {
        setScreen(restoreFailurePage(restoreFailure));
        return;
    }
    if (loading) {
        if (!screen || screen->objectName() != QLatin1String("startupProgress"))
            setScreen(progressPage());
        return;
    }
    QPointer<RootView> self(this);
    if (loggedIn) {
        if (!shell()) {
            setScreen(new ShellScreen(*service, services.makeNetwork(), [self] {
                if (self)
                    self->onSignedOut();
            }));
        }
    } else if (!login()) {
        setScreen(new LoginScreen(*service, [self] {
            if (self)
                self->onSignedIn();
        }));
    }
}

void RootView::setScreen(QWidget *next)
{
    QPointer<QWidget> old = screen;
    screen = next;
    stack->addWidget(next);
    stack->setCurrentWidget(next);
    if (old) {
        stack->removeWidget(old);
        old->hide();
        // Later: the old screen may be the one whose callback got us here.
        old->deleteLater();
    }
}

QWidget *RootView::progressPage()
{
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("startupProgress"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(new ProgressSpinner(40, theme::seed, page), 0, Qt::AlignCenter);
    layout->addStretch(1);
    return page;
}

QWidget *RootView::restoreFailurePage(const QString &text)
{
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("restoreFailure"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *card = CrmTheme::cardDecoration(theme::surface, page);
    card->setFixedWidth(480);
    auto *inner = new QVBoxLayout(card);
    inner->setContentsMargins(28, 28, 28, 24);
    inner->setSpacing(14);
    auto *icon = new QLabel(card);
    icon->setPixmap(iconPixmap(QStringLiteral("error"), theme::red, 44, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    inner->addWidget(icon);
    // The failure's own text may be a storage error in English: a heading
    // says what it means for the user.
    auto *heading = CrmTheme::label(QStringLiteral("Не удалось открыть сохранённые данные"), theme::headlinePx, 700,
                                    theme::textPrimary, card);
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    inner->addWidget(heading);
    auto *message = CrmTheme::label(text, theme::bodyPx, 500, theme::textSecondary, card);
    message->setObjectName(QStringLiteral("restoreFailureText"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    inner->addWidget(message);
    auto *retry = new QPushButton(QStringLiteral("Повторить"), card);
    retry->setObjectName(QStringLiteral("restoreRetryButton"));
    QPointer<RootView> self(this);
    connect(retry, &QPushButton::clicked, this, [self] {
        if (self)
            self->bootstrap();
    });
    inner->addWidget(retry, 0, Qt::AlignCenter);
    layout->addWidget(card, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return page;
}

} // namespace dorlemix

/*
 * Builds a centred card with a synchronise button and keeps that button in step with two values,
 * the callback and the loading flag. Both setters store their value and go through applyState,
 * which sends both to the button again, so they may be called in any order. The click handler
 * reads the same fields when it runs, so replacing the callback needs no new connection.
 */
#include "widgets/empty_sync_state.h"

#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/progress_spinner.h"

#include <QLabel>
#include <QVBoxLayout>

namespace dorlemix {

EmptySyncState::EmptySyncState(const QString &title, const QString &message, const QString &icon,
                               std::function<void()> sync, bool loadingNow, QWidget *parent)
    : QWidget(parent)
    , onSync(std::move(sync))
    , loading(loadingNow)
{
    setObjectName(QStringLiteral("emptySyncState"));
    // A plain child widget does not paint its palette's background by itself; without this the
    // colour set below would not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::pageBackground);
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);

    auto *card = CrmTheme::cardDecoration(theme::surface, this);
    card->setMaximumWidth(440);
    // The Maximum policy keeps the card from growing taller than its content, leaving the spare
    // height to the stretches above and below.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(12);

    auto *iconLabel = new QLabel(card);
    iconLabel->setObjectName(QStringLiteral("emptySyncIcon"));
    iconLabel->setPixmap(iconPixmap(icon, theme::blue, 52, devicePixelRatioF()));
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel);

    auto *titleLabel = CrmTheme::label(title, theme::titleLargePx, 700, theme::textPrimary, card);
    titleLabel->setObjectName(QStringLiteral("emptySyncTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);

    auto *messageLabel = CrmTheme::label(message, theme::bodyPx, 400, theme::textSecondary, card);
    messageLabel->setObjectName(QStringLiteral("emptySyncMessage"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
    layout->addSpacing(8);

    button = new BusyButton(QString(), card);
    button->setObjectName(QStringLiteral("emptySyncButton"));
    button->setIdle(QStringLiteral("Синхронизировать"), themedIcon(QStringLiteral("sync"), Qt::white));
    button->setMinimumHeight(44);
    connect(button, &QPushButton::clicked, this, [this] {
        // Tested at each click, so no synchronisation starts without a callback or while one is
        // running.
        if (onSync && !loading)
            onSync();
    });
    layout->addWidget(button);

    auto *row = new QHBoxLayout();
    row->addStretch(1);
    // Stretch 10 between two of 1 gives the card about ten twelfths of the row, some 300 of 360
    // pixels, until its maximum of 440 is reached.
    row->addWidget(card, 10);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    // Runs last because it needs the button to exist.
    applyState();
}

void EmptySyncState::setLoading(bool value)
{
    loading = value;
    applyState();
}

void EmptySyncState::setOnSync(std::function<void()> sync)
{
    onSync = std::move(sync);
    applyState();
}

void EmptySyncState::applyState()
{
    button->setIdleEnabled(bool(onSync));
    button->setBusy(loading, QStringLiteral("Загрузка..."));
}

} // namespace dorlemix

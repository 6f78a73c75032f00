#include "screens/section_screen.h"

#include "core/settings.h"
#include "screens/clients_screen.h"
#include "screens/products_content.h"
#include "screens/settings_screen.h"
#include "screens/warehouse/online_catalog_screen.h"
#include "screens/warehouse/receiving_screen.h"
#include "screens/warehouse/reports_screen.h"
#include "screens/warehouse/shipments_screen.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/notice_host.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace dorlemix {

namespace {

WebSectionNotice::UrlOpener &urlOpener()
{
    static WebSectionNotice::UrlOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// The general notice of a section without a view of its own.
SectionView *generalNotice(const SectionContext &c)
{
    return new WebSectionNotice(c.title,
                                QStringLiteral("Раздел «") + c.title + QStringLiteral("» доступен в меню.\n")
                                    + QStringLiteral("Рабочий интерфейс подключается поэтапно — как на сайте ")
                                    + WebSectionNotice::siteHost() + QLatin1Char('.'),
                                QStringLiteral("folder_open"), QUrl(), QString());
}

SectionView *clientBookingNotice(const SectionContext &c)
{
    return new WebSectionNotice(c.title,
                                QStringLiteral("Запись клиента: заявки, статусы, поля.\n")
                                    + QStringLiteral("Оффлайн-режим подключается в следующем обновлении."),
                                QStringLiteral("calendar_note"), QUrl(), QString());
}

struct SectionEntry {
    const char *key;
    SectionView *(*make)(const SectionContext &);
};

// The key table, in the order the keys are compared. A key whose view is
// not built yet shows the general notice.
const SectionEntry sectionTable[] = {
    // home
    {"home", generalNotice},
    // products
    {"products", [](const SectionContext &) -> SectionView * { return new ProductsContent(); }},
    // shift
    {"shift", generalNotice},
    // clients
    {"clients", [](const SectionContext &) -> SectionView * { return new ClientsScreen(); }},
    // settings
    {"settings", [](const SectionContext &) -> SectionView * { return new SettingsScreen(); }},
    // crm_dry_cleaning
    {"crm_dry_cleaning", generalNotice},
    // crm_carpet_cleaning
    {"crm_carpet_cleaning", generalNotice},
    // sales
    {"sales", generalNotice},
    // receiving
    {"receiving", [](const SectionContext &) -> SectionView * { return new ReceivingScreen(); }},
    // shipments
    {"shipments", [](const SectionContext &) -> SectionView * { return new ShipmentsScreen(); }},
    // online_catalog
    {"online_catalog", [](const SectionContext &) -> SectionView * { return new OnlineCatalogScreen(); }},
    // reports
    {"reports", [](const SectionContext &) -> SectionView * { return new ReportsScreen(); }},
    // client_booking
    {"client_booking", clientBookingNotice},
    // restaurant_pos
    {"restaurant_pos", generalNotice},
};

} // namespace

// --- router

SectionScreen::SectionScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sectionScreen"));
    auto *layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

SectionView *SectionScreen::createView(const SectionContext &context)
{
    for (const SectionEntry &entry : sectionTable)
        if (context.sectionKey == QLatin1String(entry.key))
            return entry.make(context);
    return generalNotice(context);
}

void SectionScreen::setContext(const SectionContext &context)
{
    ctx = context;
    if (!current || shownKey != ctx.sectionKey) {
        // A new key: the old view and all its state go.
        if (current)
            current->deleteLater();
        shownKey = ctx.sectionKey;
        current = createView(ctx);
        current->setParent(this);
        static_cast<QStackedLayout *>(layout())->addWidget(current);
        static_cast<QStackedLayout *>(layout())->setCurrentWidget(current);
    }
    current->refresh(ctx);
}

// --- web notice

WebSectionNotice::WebSectionNotice(const QString &title, const QString &message, const QString &icon,
                                   const QUrl &address, const QString &buttonLabel, QWidget *parent)
    : SectionView(parent)
    , url(address)
{
    setObjectName(QStringLiteral("webSectionNotice"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *card = CrmTheme::cardDecoration(theme::surface, this);
    card->setMaximumWidth(480);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(12);

    auto *iconLabel = new QLabel(card);
    iconLabel->setPixmap(iconPixmap(icon, theme::blue, 56, devicePixelRatioF()));
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel);

    titleLabel = CrmTheme::label(title, theme::headlinePx, 700, theme::textPrimary, card);
    titleLabel->setObjectName(QStringLiteral("noticeTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);

    messageLabel = CrmTheme::label(message, theme::bodyPx, 400, theme::textSecondary, card);
    messageLabel->setObjectName(QStringLiteral("noticeMessage"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
    layout->addSpacing(6);

    if (url.isEmpty()) {
        auto *foot = CrmTheme::label(
            QStringLiteral("Полный функционал (создание, редактирование) — в следующем обновлении приложения.\n")
                + QStringLiteral("Пока используйте ") + siteHost(),
            theme::smallPx, 400, theme::iconGrey, card);
        foot->setObjectName(QStringLiteral("noticeFootnote"));
        foot->setAlignment(Qt::AlignCenter);
        foot->setWordWrap(true);
        layout->addWidget(foot);
    } else {
        auto *button = new QPushButton(themedIcon(QStringLiteral("open_in_new"), Qt::white), buttonLabel, card);
        button->setObjectName(QStringLiteral("noticeOpenButton"));
        button->setMinimumHeight(42);
        connect(button, &QPushButton::clicked, this, &WebSectionNotice::openAddress);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }

    auto *row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(card, 10);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(2);
}

void WebSectionNotice::refresh(const SectionContext &) {}

void WebSectionNotice::setUrlOpener(UrlOpener opener)
{
    urlOpener() = opener ? std::move(opener) : [](const QUrl &u) { return QDesktopServices::openUrl(u); };
}

bool WebSectionNotice::isOpenableAddress(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    return address.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !address.host().isEmpty();
}

QString WebSectionNotice::siteHost()
{
    const QUrl site(settings::siteAddress());
    return site.host().isEmpty() ? settings::siteAddress() : site.host();
}

void WebSectionNotice::openAddress()
{
    // The address comes from the server's profile: only a web page is
    // handed to the system, never a file or another program's scheme.
    const bool opened = isOpenableAddress(url) && urlOpener()(url);
    if (!opened)
        NoticeHost::post(this, QStringLiteral("Не удалось открыть ссылку"), NoticeTone::Default,
                         Notice::DefaultDuration, false);
}

} // namespace dorlemix

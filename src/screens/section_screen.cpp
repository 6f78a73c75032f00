/*
 * Turns a section key into a view and keeps that view supplied with the shell's context. The
 * router looks the key up in a table of factory functions, shows the view that results and then
 * refreshes it; while the key stays the same, only the refresh runs. Keys without a table row get
 * a notice card, which can also carry a button that opens a web page. The home dashboard lives
 * here too: it builds its widgets once and fills them from the auth service's cached data at each
 * refresh.
 */
#include "screens/section_screen.h"

#include "core/json_values.h"
#include "core/settings.h"
#include "screens/clients_screen.h"
#include "screens/crm_carpet/crm_carpet_screen.h"
#include "screens/crm_dry_cleaning/crm_dry_cleaning_screen.h"
#include "screens/products_content.h"
#include "screens/sales_screen.h"
#include "screens/settings_screen.h"
#include "screens/shift_screen.h"
#include "screens/warehouse/online_catalog_screen.h"
#include "screens/warehouse/receiving_screen.h"
#include "screens/warehouse/reports_screen.h"
#include "screens/warehouse/shipments_screen.h"
#include "services/auth_service.h"
#include "widgets/crm_theme.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/notice_host.h"
#include "widgets/plain_text.h"
#include "widgets/progress_spinner.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace dorlemix {

namespace {

// Holds the one opener that every notice uses. As a function-local static it is built on first
// use, and returning a reference lets setUrlOpener() replace it in place.
WebSectionNotice::UrlOpener &urlOpener()
{
    static WebSectionNotice::UrlOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// The general notice of a section without a view of its own.
SectionView *generalNotice(const SectionContext &c)
{
    // The empty QUrl makes the notice show its footnote where the button would be.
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

// The address is worked out once, when the view is made. A base address that changes later shows
// up only after the section has been left and entered again, because the notice ignores refreshes.
SectionView *restaurantNotice(const SectionContext &c)
{
    // Without an auth service the address from the settings stands in. The page path is appended
    // as plain text and brings its own leading slash.
    const QString site = c.auth ? c.auth->siteBaseUrl() : settings::siteAddress();
    return new WebSectionNotice(c.title,
                                QStringLiteral("Касса для ресторана: столы, заказы, кухня.\n")
                                    + QStringLiteral("Откроется в браузере — как на сайте ") + WebSectionNotice::siteHost()
                                    + QLatin1Char('.'),
                                QStringLiteral("restaurant"), QUrl(site + QStringLiteral("/restaurant_pos_login.php")),
                                QStringLiteral("Открыть Restaurant POS"));
}

// Null and missing both become an empty string; other values go through textForm, so a numeric key
// or title still yields text.
QString textOrEmpty(const QJsonValue &v)
{
    return (v.isNull() || v.isUndefined()) ? QString() : textForm(v);
}

// One figure of the home dashboard: a coloured icon, the value large and
// extra bold, the label small and grey.
class StatCard : public Card {
public:
    // The value stays blank until the first setValue(). setLook() has to come last, because it
    // draws into the icon label created above.
    StatCard(const QString &label, const QString &icon, const QColor &color, QWidget *parent)
        : Card(parent)
    {
        setFixedSize(208, 112);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->setSpacing(4);
        iconLabel = new QLabel(this);
        layout->addWidget(iconLabel);
        valueLabel = CrmTheme::label(QString(), 26, 800, theme::textPrimary, this);
        valueLabel->setObjectName(QStringLiteral("statValue"));
        layout->addWidget(valueLabel);
        auto *caption = CrmTheme::label(label, theme::smallPx, 400, theme::textSecondary, this);
        caption->setObjectName(QStringLiteral("statLabel"));
        layout->addWidget(caption);
        setLook(icon, color);
    }

    // The colour is set on every call, so a call without one returns the number to the primary
    // text colour, whatever an earlier call chose.
    void setValue(const QString &value, const QColor &color = theme::textPrimary)
    {
        valueLabel->setText(value);
        QPalette pal = valueLabel->palette();
        pal.setColor(QPalette::WindowText, color);
        valueLabel->setPalette(pal);
    }

    // The pixmap is drawn for the current device pixel ratio, so that the 24-pixel icon stays
    // sharp on dense screens.
    void setLook(const QString &icon, const QColor &color)
    {
        iconLabel->setPixmap(iconPixmap(icon, color, 24, devicePixelRatioF()));
    }

private:
    QLabel *iconLabel;
    QLabel *valueLabel;
};

// Ids are compared whole. Another id starting with "crm_" passes the filter in refreshSolutions()
// and ends up here with the puzzle icon.
QString solutionIcon(const QString &id)
{
    if (id == QLatin1String("crm_dry_cleaning"))
        return QStringLiteral("laundry");
    if (id == QLatin1String("crm_carpet_cleaning"))
        return QStringLiteral("cleaning");
    if (id == QLatin1String("client_booking"))
        return QStringLiteral("calendar_note");
    if (id == QLatin1String("used_purchase"))
        return QStringLiteral("shopping_bag");
    if (id == QLatin1String("restaurant_pos"))
        return QStringLiteral("restaurant");
    return QStringLiteral("puzzle");
}

// The home dashboard: greeting, offline hint, key figures, the connected
// solutions and the quick synchronisation. Reads everything again at every
// refresh; keeps nothing of its own.
class HomeContent : public SectionView {
public:
    // Builds the fixed frame only. Texts, figures and visibility that depend on data are left for
    // refresh(), which the router calls right after creating the view.
    HomeContent()
    {
        setObjectName(QStringLiteral("homeContent"));
        const CrmTheme::ScrollingPage scrolling = CrmTheme::scrollingPage(this, QMargins(28, 26, 28, 28), 18);
        QWidget *page = scrolling.page;
        QVBoxLayout *column = scrolling.column;

        greeting = CrmTheme::label(QString(), 26, 700, theme::textPrimary, page);
        greeting->setObjectName(QStringLiteral("homeGreeting"));
        greeting->setWordWrap(true);
        column->addWidget(greeting);

        offlineCard = new Card(page, theme::orangePale, 14, false);
        offlineCard->setObjectName(QStringLiteral("homeOfflineCard"));
        offlineCard->setBorderColor(theme::orangeBorder);
        auto *offline = new QHBoxLayout(offlineCard);
        offline->setContentsMargins(16, 12, 16, 12);
        offline->setSpacing(14);
        auto *cloud = new QLabel(offlineCard);
        cloud->setPixmap(iconPixmap(QStringLiteral("cloud_off"), theme::orange, 28, devicePixelRatioF()));
        offline->addWidget(cloud);
        auto *offlineText = new QVBoxLayout();
        offlineText->setSpacing(2);
        offlineText->addWidget(CrmTheme::label(QStringLiteral("Вы работаете офлайн"), theme::bodyPx + 1, 700,
                                               theme::textPrimary, offlineCard));
        offlineText->addWidget(CrmTheme::label(QStringLiteral("Данные из последней синхронизации."), theme::bodyPx,
                                               400, theme::textSecondary, offlineCard));
        offline->addLayout(offlineText, 1);
        column->addWidget(offlineCard);

        auto *statsBox = new QWidget(page);
        auto *stats = new FlowLayout(statsBox, 14, 14);
        // The order matters: refresh() addresses the cards by position, so index 0 is the status
        // and index 6 the shipments. A row inserted or moved here needs the same change there.
        const struct {
            const char *name;
            const char *label;
            const char *icon;
            QColor color;
        } cards[] = {
            {"statStatus", "Статус", "wifi", theme::green},
            {"statPoints", "Точки продаж", "shop", theme::blue},
            {"statProducts", "Товаров", "goods", theme::purple},
            {"statCarpet", "Заявок Ландерин", "cleaning", theme::teal},
            {"statDryCleaning", "Заказов химчистки", "laundry", QColor(0xDB, 0x27, 0x77)},
            {"statSales", "Продаж", "cash_register", theme::green},
            {"statShipments", "Отгрузок", "truck", theme::orange},
        };
        for (const auto &c : cards) {
            auto *card = new StatCard(QString::fromUtf8(c.label), QString::fromUtf8(c.icon), c.color, statsBox);
            card->setObjectName(QString::fromUtf8(c.name));
            stats->addWidget(card);
            statCards.append(card);
        }
        column->addWidget(statsBox);

        solutionsHeading = CrmTheme::label(QStringLiteral("Подключённые решения"), theme::headlinePx - 2, 700,
                                           theme::textPrimary, page);
        solutionsHeading->setObjectName(QStringLiteral("homeSolutionsHeading"));
        column->addWidget(solutionsHeading);
        solutionsBox = new QWidget(page);
        solutions = new FlowLayout(solutionsBox, 10, 10);
        column->addWidget(solutionsBox);

        auto *actions = CrmTheme::cardDecoration(theme::surface, page);
        actions->setObjectName(QStringLiteral("homeQuickActions"));
        auto *actionsLayout = new QVBoxLayout(actions);
        actionsLayout->setContentsMargins(20, 18, 20, 18);
        actionsLayout->setSpacing(12);
        actionsLayout->addWidget(CrmTheme::label(QStringLiteral("Быстрые действия"), theme::bodyPx + 2, 700,
                                                 theme::textPrimary, actions));
        syncButton = new BusyButton(QString(), actions);
        syncButton->setObjectName(QStringLiteral("homeSyncButton"));
        syncButton->setIdle(QStringLiteral("Синхронизировать все данные"), themedIcon(QStringLiteral("sync"), Qt::white));
        syncButton->setMinimumHeight(44);
        // The Maximum policy keeps the button at the width of its text; otherwise the column would
        // stretch it across the card.
        syncButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // The lambda reads ctx at the moment of the click, so it uses the callback and the syncing
        // flag of the latest refresh. A click during a running synchronisation does nothing.
        connect(syncButton, &QPushButton::clicked, this, [this] {
            if (ctx.onSync && !ctx.syncing)
                ctx.onSync();
        });
        actionsLayout->addWidget(syncButton);
        lastSync = CrmTheme::label(QString(), theme::bodyPx, 400, theme::textSecondary, actions);
        lastSync->setObjectName(QStringLiteral("homeLastSync"));
        lastSync->setWordWrap(true);
        actionsLayout->addWidget(lastSync);
        column->addWidget(actions);
        // The stretch takes up spare height, which keeps the cards together at the top of a tall
        // window.
        column->addStretch(1);
    }

    // Works without an auth service and without a stored profile: both lead to an empty profile
    // object, from which the greeting has no name, the points count is 0 and the solutions are
    // hidden.
    void refresh(const SectionContext &context) override
    {
        // The copy must come first, as the button's click handler and the lines below read ctx and
        // not the parameter.
        ctx = context;
        AuthService *auth = ctx.auth;
        const std::optional<QJsonObject> profile = auth ? auth->bootstrap() : std::nullopt;
        const QJsonObject p = profile.value_or(QJsonObject());

        greeting->setText(QStringLiteral("Добро пожаловать, ")
                          + textOrEmpty(p.value(QStringLiteral("user")).toObject().value(QStringLiteral("name"))));
        offlineCard->setVisible(!ctx.online);

        statCards[0]->setLook(ctx.online ? QStringLiteral("wifi") : QStringLiteral("wifi_off"),
                              ctx.online ? theme::green : theme::orange);
        statCards[0]->setValue(ctx.online ? QStringLiteral("Онлайн") : QStringLiteral("Оффлайн"),
                               ctx.online ? theme::green : theme::orange);
        // Anything but an array counts as no points: a list of three shows "3", while null or a
        // missing key shows "0".
        const QJsonValue points = p.value(QStringLiteral("points_of_sale"));
        statCards[1]->setValue(QString::number(points.isArray() ? points.toArray().size() : 0));
        // Without an auth service these five cards keep the text they had, which is blank if no
        // earlier refresh has filled them.
        if (auth) {
            statCards[2]->setValue(QString::number(auth->cachedProductCount()));
            statCards[3]->setValue(QString::number(auth->cachedCarpetOrders().size()));
            statCards[4]->setValue(QString::number(auth->cachedDryCleaningOrders().size()));
            statCards[5]->setValue(QString::number(auth->cachedSalesOrders().size()));
            statCards[6]->setValue(QString::number(auth->cachedShipments().size()));
        }

        refreshSolutions(p);

        syncButton->setBusy(ctx.syncing, QStringLiteral("Синхронизация..."));
        // The button is usable when idle only if the shell gave a callback. std::function converts
        // to bool only explicitly, hence the cast.
        syncButton->setIdleEnabled(bool(ctx.onSync));
        const std::optional<QJsonObject> snapshot = auth ? auth->db().getLastSyncSnapshot() : std::nullopt;
        // No snapshot means nothing has been synchronised yet, so the line invites the user to
        // start. A snapshot that lacks its server time still counts as a synchronisation and shows
        // a dash.
        if (!snapshot) {
            lastSync->setText(QStringLiteral("Нажмите синхронизацию, чтобы загрузить товары, CRM и клиентов."));
        } else {
            const QJsonValue time = snapshot->value(QStringLiteral("server_time"));
            const QString shown = (time.isNull() || time.isUndefined()) ? QStringLiteral("—") : textForm(time);
            lastSync->setText(QStringLiteral("Последняя синхронизация: ") + shown);
        }
    }

private:
    // Picks the solution entries out of the profile's menu and rebuilds the chips only when that
    // list has changed. A profile without the menu array gives an empty list, since toArray() then
    // returns an empty array.
    void refreshSolutions(const QJsonObject &profile)
    {
        QList<std::pair<QString, QJsonValue>> entries;
        for (const QJsonValue &v : profile.value(QStringLiteral("menu_sections")).toArray()) {
            const QJsonObject e = v.toObject();
            const QString id = textOrEmpty(e.value(QStringLiteral("key")));
            if (id.startsWith(QLatin1String("crm_")) || id == QLatin1String("client_booking")
                || id == QLatin1String("used_purchase") || id == QLatin1String("restaurant_pos"))
                entries.append({id, e.value(QStringLiteral("title"))});
        }
        // One string per entry, the id and the title joined by a line break, such as
        // "client_booking" over its title. Comparing the lists catches entries that are added,
        // removed, renamed or reordered.
        QStringList signature;
        for (const auto &[id, title] : entries)
            signature.append(id + QLatin1Char('\n') + textOrEmpty(title));
        // Visibility is set before the early return, so an empty menu hides the heading and the
        // box on the first refresh too, when the signature equals the initially empty list.
        solutionsHeading->setVisible(!entries.isEmpty());
        solutionsBox->setVisible(!entries.isEmpty());
        if (signature == shownSolutions)
            return;
        shownSolutions = signature;
        // takeAt() hands the layout item to the caller, so the item is deleted here. The chip is a
        // separate object owned by its parent and goes through deleteLater(), which lets any event
        // it is still handling finish first.
        while (QLayoutItem *item = solutions->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        for (const auto &[id, titleValue] : entries) {
            // An entry without a title shows its id on the chip instead.
            const bool hasTitle = !(titleValue.isNull() || titleValue.isUndefined());
            const QString title = textOrEmpty(titleValue);
            auto *chip = new QPushButton(themedIcon(solutionIcon(id), theme::seed), asButtonText(hasTitle ? title : id), solutionsBox);
            chip->setObjectName(QStringLiteral("solution_") + id);
            chip->setProperty("variant", QStringLiteral("tonal"));
            chip->setCursor(Qt::PointingHandCursor);
            // A click on one of these two chips only posts a hint naming the menu entry; it does
            // not switch the section.
            if (id == QLatin1String("crm_carpet_cleaning") || id == QLatin1String("crm_dry_cleaning")) {
                connect(chip, &QPushButton::clicked, this, [this, title] {
                    NoticeHost::post(this, QStringLiteral("Откройте «") + title + QStringLiteral("» в меню слева"),
                                     NoticeTone::Default, Notice::DefaultDuration, false);
                });
            }
            solutions->addWidget(chip);
        }
    }

    // The context of the last refresh, kept for the click handler of the synchronisation button.
    SectionContext ctx;
    QLabel *greeting;
    Card *offlineCard;
    QList<StatCard *> statCards;
    QLabel *solutionsHeading;
    QWidget *solutionsBox;
    FlowLayout *solutions;
    // The signature of the chips now on screen, which refreshSolutions() compares with the new
    // one.
    QStringList shownSolutions;
    BusyButton *syncButton;
    QLabel *lastSync;
};

SectionView *homeContent(const SectionContext &)
{
    return new HomeContent();
}

SectionView *dryCleaningScreen(const SectionContext &)
{
    return new CrmDryCleaningScreen();
}

SectionView *carpetScreen(const SectionContext &)
{
    return new CrmCarpetScreen();
}

// Pairs a key with the function that makes its view. A plain function pointer is enough because
// the lambdas in the table capture nothing, and their explicit return type gives them all the same
// signature.
struct SectionEntry {
    const char *key;
    SectionView *(*make)(const SectionContext &);
};

// The key table, in the order the keys are compared. A key whose view is
// not built yet shows the general notice.
const SectionEntry sectionTable[] = {
    // home
    {"home", homeContent},
    // products
    {"products", [](const SectionContext &) -> SectionView * { return new ProductsContent(); }},
    // shift
    {"shift", [](const SectionContext &) -> SectionView * { return new ShiftScreen(); }},
    // clients
    {"clients", [](const SectionContext &) -> SectionView * { return new ClientsScreen(); }},
    // settings
    {"settings", [](const SectionContext &) -> SectionView * { return new SettingsScreen(); }},
    // crm_dry_cleaning
    {"crm_dry_cleaning", dryCleaningScreen},
    // crm_carpet_cleaning
    {"crm_carpet_cleaning", carpetScreen},
    // sales
    {"sales", [](const SectionContext &) -> SectionView * { return new SalesScreen(); }},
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
    {"restaurant_pos", restaurantNotice},
};

} // namespace

// --- router

SectionScreen::SectionScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sectionScreen"));
    // Shows one child at a time, so a view set aside stays alive but hidden. setContext() casts
    // layout() back to this type, so the layout must remain a QStackedLayout.
    auto *layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// The first row with an equal key wins, and the comparison is case-sensitive. "used_purchase", for
// example, has no row and falls through to the general notice. The caller must give the new view a
// parent.
SectionView *SectionScreen::createView(const SectionContext &context)
{
    for (const SectionEntry &entry : sectionTable)
        if (context.sectionKey == QLatin1String(entry.key))
            return entry.make(context);
    return generalNotice(context);
}

// Going from "sales" to "shift" and back shows the course: the desk is set aside and a shift view
// is made; on return the shift view is scheduled for deletion and the same desk comes up again.
// With an unchanged key the whole block is skipped and the view is only refreshed.
void SectionScreen::setContext(const SectionContext &context)
{
    ctx = context;
    if (!current || shownKey != ctx.sectionKey) {
        // A new key: the old view and all its state go, except the sales
        // desk's: a cashier who looks at another section mid-sale comes back
        // to the receipt as it was, for as long as the window is open.
        const QLatin1String sales("sales");
        // This must run before shownKey is overwritten, as it asks which section is being left.
        // deleteLater() allows for a switch started from inside the old view, whose code may still
        // be running.
        if (current && shownKey == sales)
            keptDesk = current;
        else if (current)
            current->deleteLater();
        shownKey = ctx.sectionKey;
        // On the first visit to the desk there is nothing to bring back, so it is created like any
        // other view. A kept desk is already in the layout and must not be added again.
        if (ctx.sectionKey == sales && keptDesk) {
            current = keptDesk;
        } else {
            current = createView(ctx);
            current->setParent(this);
            static_cast<QStackedLayout *>(layout())->addWidget(current);
        }
        // Needed for new views as well: a stacked layout makes only its first widget current by
        // itself.
        static_cast<QStackedLayout *>(layout())->setCurrentWidget(current);
    }
    // Runs on every call, for a returning desk too, so a view gets the present context even if the
    // key changed while it was hidden.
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

    // The address decides how the card ends: with none it closes with a footnote naming the site,
    // otherwise with the button, whose label is used only in this case.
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

    // The side stretches centre the card, which takes ten of twelve parts of the width until it
    // reaches its maximum of 480 pixels. Vertically the stretches are 1 above and 2 below, so of
    // 300 spare pixels about 100 lie above the card.
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(card, 10);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(2);
}

// Nothing to update: the texts and the address are fixed in the constructor.
void WebSectionNotice::refresh(const SectionContext &) {}

// Replaces the opener for all notices at once, those already on screen included, because each
// click looks it up afresh. An empty function restores the system's own opener.
void WebSectionNotice::setUrlOpener(UrlOpener opener)
{
    urlOpener() = opener ? std::move(opener) : [](const QUrl &u) { return QDesktopServices::openUrl(u); };
}

// Accepts only a valid http or https address with a host. A "file" or "mailto" address fails on
// its scheme, and a web scheme with nothing after it fails on the missing host.
bool WebSectionNotice::isOpenableAddress(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    return address.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !address.host().isEmpty();
}

// QUrl reads an address written without a scheme as a bare path and finds no host in it; the whole
// setting is then shown, so the sentence never ends in a blank.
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

/*
 * Shows the account, its add-ons, the application version and the permitted sections as a column
 * of cards inside a scroll area. The constructor sets up the scroll area and builds a first page
 * without a profile. Each refresh then passes the session's bootstrap data to build(), which makes
 * a whole new page and swaps it for the old one, so no label is updated in place. The update
 * button leads to a coroutine that nobody waits for and that reports back through a notice
 * callback.
 */
#include "screens/settings_screen.h"

#include "core/json_values.h"
#include "core/settings.h"
#include "screens/section_page.h"
#include "services/auth_service.h"
#include "utils/display_format.h"
#include "widgets/catalog_icons.h"
#include "widgets/crm_theme.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/notice_host.h"
#include "widgets/update_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace dorlemix {

namespace {

// A missing key is passed on as an undefined value, so formatAsReceived() alone decides what text
// stands for it.
QString textAt(const QJsonObject &map, const char *key)
{
    return formatAsReceived(map.value(QLatin1String(key)));
}

// Appends the card to the end of the column, so the order of the calls is the order on screen, and
// returns the inner layout for the caller to fill. An empty title leaves the heading out. The
// heading's object name is derived from the card's: "settingsAddons" gives "settingsAddonsTitle".
QVBoxLayout *titledCard(const QString &title, const QString &objectName, QVBoxLayout *column, QWidget *page)
{
    auto *card = CrmTheme::cardDecoration(theme::surface, page);
    card->setObjectName(objectName);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);
    if (!title.isEmpty()) {
        auto *heading = CrmTheme::label(title, 16, 700, theme::textPrimary, card);
        heading->setObjectName(objectName + QStringLiteral("Title"));
        layout->addWidget(heading);
    }
    column->addWidget(card);
    return layout;
}

// Both parameters are taken by value because they must live in the coroutine's own frame:
// checkForUpdates() may have returned long before the check ends, and references to its locals
// would dangle.
QCoro::Task<void> runUpdateCheck(std::shared_ptr<UpdateView> view, UpdateEnvironment env)
{
    // The check tells every outcome itself and never raises; nothing may
    // escape a task nobody waits for all the same.
    try {
        auto check = UpdateService::checkUpdate(std::move(view), std::move(env));
        co_await check;
    } catch (...) {
    }
}

} // namespace

SettingsScreen::SettingsScreen(QWidget *parent) : SectionView(parent)
{
    // Comes before build(), which asks for icons by name.
    ensureCatalogIcons();
    setObjectName(QStringLiteral("settingsScreen"));
    scroll = new QScrollArea(this);
    // The page follows the width of the viewport, so long values wrap. With the horizontal bar
    // off, content wider than the viewport could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // Gives the scroll area a page before the first refresh() arrives.
    build(std::nullopt);
}

QString SettingsScreen::applicationVersion()
{
    // Read once, at the first call; later calls return the same text, even if it was empty.
    static const QString version = settings::appVersion();
    return version;
}

// Stores a factory, not an environment: it is called anew for each check. An empty function brings
// back the standard environment.
void SettingsScreen::setUpdateEnvironment(std::function<UpdateEnvironment()> environment)
{
    updateEnvironment = std::move(environment);
}

void SettingsScreen::checkForUpdates()
{
    // Notices go to the window's notice host, at the foot of the window:
    // errors red for 5 s, the others 3 s, as the check asks.
    QPointer<SettingsScreen> self(this);
    // The check can outlive this screen, so the callback holds a guarded pointer: once the screen
    // is deleted, self is null and the notice is dropped.
    auto view = std::make_shared<WidgetUpdateView>(
        this, [self](const QString &text, bool isError, std::chrono::milliseconds duration) {
            if (self)
                NoticeHost::post(self, text, isError ? NoticeTone::Red : NoticeTone::Default, duration, false);
        });
    // The returned task is let go on purpose; the coroutine has already started and runs on
    // without it.
    runUpdateCheck(std::move(view), updateEnvironment ? updateEnvironment() : UpdateEnvironment::standard());
}

void SettingsScreen::refresh(const SectionContext &context)
{
    // Without a session service the page is built as in the constructor, from no profile.
    build(context.auth ? context.auth->bootstrap() : std::nullopt);
}

// Builds the complete page first and puts it in place last. A missing profile becomes an empty
// object, so the code below needs no separate path for it.
void SettingsScreen::build(const std::optional<QJsonObject> &profile)
{
    const QJsonObject p = profile.value_or(QJsonObject());
    const QJsonObject user = readObject(p.value(QLatin1StringView("user")));
    const QJsonObject company = readObject(p.value(QLatin1StringView("company")));
    const QJsonObject subscription = readObject(p.value(QLatin1StringView("subscription")));
    const QJsonArray addons = readArray(p.value(QLatin1StringView("company_addons")));
    const QJsonArray permissions = readArray(p.value(QLatin1StringView("permissions")));

    // Cards and labels are created with this page as parent, so deleting the page later removes
    // them all.
    QWidget *page = sectionPageWidget();
    page->setObjectName(QStringLiteral("settingsPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(CrmTheme::sectionHeader(QStringLiteral("Настройки"), QString(), page));

    // Account.
    {
        QVBoxLayout *card = titledCard(QString(), QStringLiteral("settingsAccount"), column, page);
        auto *grid = new QGridLayout();
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(10);
        grid->setColumnMinimumWidth(0, 120);
        grid->setColumnStretch(1, 1);
        // Kept as a raw value, because an absent end date is shown in words as unlimited instead
        // of going through formatAsReceived().
        const QJsonValue endsAt = subscription.value(QLatin1StringView("ends_at"));
        const struct {
            const char *label;
            const char *name;
            QString value;
        } rows[] = {
            {"Пользователь", "settingsUser", textAt(user, "name")},
            {"Email", "settingsEmail", textAt(user, "email")},
            {"Компания", "settingsCompany", textAt(company, "name")},
            {"Тариф", "settingsPlan", textAt(subscription, "plan_label")},
            {"Подписка до", "settingsEndsAt",
             isAbsent(endsAt) ? QStringLiteral("без ограничения") : formatAsReceived(endsAt)},
        };
        int r = 0;
        for (const auto &row : rows) {
            // The row labels are Cyrillic and need UTF-8 decoding; the object names below are
            // plain ASCII, so Latin-1 is enough for them.
            auto *label = CrmTheme::label(QString::fromUtf8(row.label), theme::bodyPx, 400, theme::textSecondary, page);
            // Matches the minimum width of column 0, so the values start at one common edge and
            // column 1 takes the remaining width.
            label->setFixedWidth(120);
            auto *value = CrmTheme::label(row.value, theme::bodyPx, 500, theme::textPrimary, page);
            value->setObjectName(QLatin1String(row.name));
            value->setWordWrap(true);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(label, r, 0);
            grid->addWidget(value, r, 1);
            ++r;
        }
        card->addLayout(grid);
    }

    // Connected add-ons.
    {
        QVBoxLayout *card =
            titledCard(QStringLiteral("Подключённые решения"), QStringLiteral("settingsAddons"), column, page);
        if (addons.isEmpty()) {
            auto *none = CrmTheme::label(QStringLiteral("Нет подключённых решений"), theme::bodyPx, 400,
                                         theme::textSecondary, page);
            none->setObjectName(QStringLiteral("settingsNoAddons"));
            card->addWidget(none);
        }
        for (const QJsonValue &entry : addons) {
            // An entry that is not an object becomes an empty one and still gets a row, marked
            // active.
            const QJsonObject addon = entry.toObject();
            // Only the value false is expired; a missing mark is active.
            const QJsonValue active = addon.value(QLatin1StringView("active"));
            // The type is tested first because toBool() alone also answers false for a missing
            // mark, which would then look expired. So false gives a red "истекло", while null, 0
            // or the string "false" give a green "активно".
            const bool expired = active.isBool() && !active.toBool();
            auto *row = new QHBoxLayout();
            auto *icon = new QLabel(page);
            icon->setPixmap(iconPixmap(QStringLiteral("puzzle"), expired ? theme::red : theme::blue, 20,
                                       page->devicePixelRatioF()));
            row->addWidget(icon);
            auto *title = CrmTheme::label(textAt(addon, "title"), theme::bodyPx, 500, theme::textPrimary, page);
            title->setObjectName(QStringLiteral("settingsAddonTitle"));
            // The stretch gives the title the spare width and pushes the state to the right edge.
            row->addWidget(title, 1);
            auto *state = CrmTheme::label(expired ? QStringLiteral("истекло") : QStringLiteral("активно"), theme::smallPx,
                                          600, expired ? theme::red : theme::green, page);
            state->setObjectName(QStringLiteral("settingsAddonState"));
            row->addWidget(state);
            card->addLayout(row);
        }
    }

    // The application.
    {
        QVBoxLayout *card = titledCard(QStringLiteral("Приложение"), QStringLiteral("settingsApp"), column, page);
        const QString version = applicationVersion();
        auto *versionLabel = CrmTheme::label(
            QStringLiteral("Версия: ") + (version.isEmpty() ? QStringLiteral("…") : version), theme::bodyPx, 400,
            theme::textPrimary, page);
        versionLabel->setObjectName(QStringLiteral("settingsVersion"));
        card->addWidget(versionLabel);
        auto *check = new QPushButton(themedIcon(QStringLiteral("system_update"), Qt::white),
                                      QStringLiteral("Проверить обновления"), page);
        check->setObjectName(QStringLiteral("settingsCheckUpdates"));
        check->setMinimumHeight(40);
        // The button is new in each build, and its connection goes with it when the old page is
        // deleted, so rebuilds do not add up to several checks per click.
        connect(check, &QPushButton::clicked, this, &SettingsScreen::checkForUpdates);
        card->addWidget(check, 0, Qt::AlignLeft);
    }

    // Permissions.
    {
        QVBoxLayout *card =
            titledCard(QStringLiteral("Доступные разделы (%1)").arg(permissions.size()),
                       QStringLiteral("settingsPermissions"), column, page);
        auto *chips = new QWidget(page);
        chips->setObjectName(QStringLiteral("settingsPermissionChips"));
        auto *flow = new FlowLayout(chips, 8, 8);
        for (const QJsonValue &permission : permissions) {
            auto *chip = CrmTheme::label(formatAsReceived(permission), theme::smallPx, 500, QColor(0x37, 0x30, 0xA3),
                                         chips);
            chip->setObjectName(QStringLiteral("settingsPermission"));
            chip->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 4px 10px;")
                                    .arg(theme::seedPale.name()));
            flow->addWidget(chip);
        }
        card->addWidget(chips);
    }
    // Takes up the spare height when the viewport is taller than the cards, keeping them at the
    // top.
    column->addStretch(1);

    // takeWidget() hands ownership of the old page back, so it has to be deleted here; in the
    // first build it returns null, which delete accepts. The deletion is immediate: pointers to
    // widgets of the old page must not be kept across a build, and build() must not be called from
    // a signal of one of them.
    delete scroll->takeWidget();
    // Comes after the page has its layout and content, as QScrollArea expects; the scroll area
    // owns the page from here on.
    scroll->setWidget(page);
}

} // namespace dorlemix

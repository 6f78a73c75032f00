/*
 * Builds the signed-in user's workspace: a sidebar with the menu, connection state, sync and
 * sign-out buttons beside one section view. State changes end in rebuild(), which reads the
 * AuthService again and hands the section a fresh SectionContext, whose callbacks lead back to
 * sync(), pushAndRefresh() and rebuild(). The coroutines share online, syncing, busy and the
 * counter sending, which decide what the buttons show and whether a sign-out may start. The first
 * show event starts polling and the subscription notice. A QPointer to the shell is tested after
 * waits, because the shell can be destroyed while a coroutine is suspended.
 */
#include "screens/shell_screen.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/repositories/sync_repository.h"
#include "screens/section_screen.h"
#include "services/auth_service.h"
#include "services/sync_service.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/icons.h"
#include "widgets/in_window_dialog.h"
#include "widgets/notice_host.h"
#include "widgets/plain_text.h"
#include "widgets/progress_spinner.h"
#include "widgets/status_dot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace dorlemix {

namespace {

// The key is compared as Latin-1, so it has to stay plain ASCII; title and icon are decoded as
// UTF-8.
struct BuiltInSection {
    const char *key;
    const char *title;
    const char *icon;
};

// Rank = position in this table; other keys rank 1000.
const BuiltInSection builtInSections[] = {
    {"home", "Главная", "home"},
    {"sales", "Продажа", "cash_register"},
    {"shift", "Смена", "clock"},
    {"receiving", "Приемка", "box"},
    {"shipments", "Отгрузки", "truck"},
    {"clients", "Клиент", "people"},
    {"products", "Товары", "goods"},
    {"online_catalog", "Онлайн-каталог", "storefront"},
    {"money", "Деньги", "folder"},
    {"warehouse", "Склад", "warehouse"},
    {"reports", "Отчёты", "bar_chart"},
    {"crm_dry_cleaning", "CRM: Химчистка", "laundry"},
    {"crm_carpet_cleaning", "CRM: Ландерин", "cleaning"},
    {"restaurant_pos", "Restaurant POS", "restaurant"},
    {"client_booking", "Запись клиента", "calendar_note"},
    {"used_purchase", "Закуп Б/У", "folder"},
    {"settings", "Настройки", "gear"},
};

// The result serves both as sort weight and as index into builtInSections, so callers test it
// against 1000 before indexing: "sales" gives 1, an unlisted key gives 1000.
int rankOf(const QString &key)
{
    for (int i = 0; i < int(std::size(builtInSections)); ++i)
        if (key == QLatin1String(builtInSections[i].key))
            return i;
    // Works as "not built in" as long as the table has fewer than 1000 rows.
    return 1000;
}

// A missing or null key becomes an empty string, which ranks 1000 and sorts ahead of other
// unlisted keys; a value of another type goes through textForm().
QString keyText(const QJsonObject &entry)
{
    const QJsonValue v = entry.value(QStringLiteral("key"));
    return (v.isNull() || v.isUndefined()) ? QString() : textForm(v);
}

// Follows the same rule as keyText(). For built-in keys menuFor() has already replaced the title
// by the time the sidebar reads it.
QString titleText(const QJsonObject &entry)
{
    const QJsonValue v = entry.value(QStringLiteral("title"));
    return (v.isNull() || v.isUndefined()) ? QString() : textForm(v);
}

// Drops one occurrence, so "Exception: Exception: x" becomes "Exception: x". Text without the
// marker comes back unchanged.
QString withoutFirstException(QString text)
{
    const int at = int(text.indexOf(QLatin1String("Exception: ")));
    // 11 is the length of "Exception: " with its trailing space.
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

// A missing module, a missing collection or a value of the wrong type turns into an empty object
// or array on the way, so the count is 0 and the summary can be built from a partial snapshot.
int rowsOf(const QJsonObject &modules, const char *module, const char *collection)
{
    return int(modules.value(QLatin1String(module)).toObject().value(QLatin1String(collection)).toArray().size());
}

// An exception_ptr can't be inspected directly, so it is thrown again and sorted by the catch
// clauses; types derived from ReauthRequiredException match too. The pointer must not be null:
// rethrowing a null one is undefined.
bool isReauthDemand(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ReauthRequiredException &) {
        return true;
    } catch (...) {
    }
    return false;
}

// One entry of the sidebar menu.
class MenuEntryButton : public QAbstractButton {
public:
    // The icon and the expired mark are fixed for the button's life. When an entry's mark changes,
    // rebuildMenu() sees a different signature and creates new buttons.
    MenuEntryButton(const QString &title, const QString &icon, bool expired, QWidget *parent)
        : QAbstractButton(parent)
        , icon(icon)
        , expired(expired)
    {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Changes the look without recreating the button, which lets rebuildMenu() move the selection
    // while the entries stay the same.
    void setSelected(bool value)
    {
        selected = value;
        update();
    }
    bool isSelected() const { return selected; }
    bool hasExpiredBadge() const { return expired; }

protected:
    // QAbstractButton draws nothing itself, so the whole entry is painted here, back to front:
    // background, icon, text, badge. Selection takes precedence over hover.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The layout puts no spacing between entries; trimming 2 pixels above and below turns the
        // 32-pixel button into a 28-pixel shape and leaves 4 pixels between neighbours.
        const QRectF r = QRectF(rect()).adjusted(0, 2, 0, -2);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::seedPale);
            p.drawRoundedRect(r, 10, 10);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xF1, 0xF5, 0xF9));
            p.drawRoundedRect(r, 10, 10);
        }
        const int iconSide = 20;
        const QRect iconRect(12, (height() - iconSide) / 2, iconSide, iconSide);
        // The device pixel ratio goes along so that the pixmap can match a scaled display.
        p.drawPixmap(iconRect, iconPixmap(icon, selected ? theme::seed : theme::iconGrey, iconSide, devicePixelRatioF()));
        QFont f = font();
        f.setPixelSize(theme::bodyPx);
        f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(selected ? theme::seed : theme::textPrimary);
        // QRect::right() is left + width - 1, so the text starts at 12 + 20 - 1 + 12 = 43.
        const int textLeft = iconRect.right() + 12;
        const int badge = expired ? 18 : 0;
        // Room for the badge is taken from the text before eliding. In a button 212 wide, an
        // expired entry has 212 - 43 - 8 - 18 = 143 for its text; the dot then ends at 43 + 143 +
        // 6 + 16 = 208 at the latest, still inside the button.
        const QRect textRect(textLeft, 0, width() - textLeft - 8 - badge, height());
        const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
        if (expired) {
            // Measures the elided text, not the full title, so the dot sits right after what is
            // really drawn.
            const int textWidth = QFontMetrics(f).horizontalAdvance(shown);
            const QRectF dot(textLeft + textWidth + 6, (height() - 16) / 2.0, 16, 16);
            p.setPen(Qt::NoPen);
            p.setBrush(theme::red);
            p.drawEllipse(dot);
            QFont bf = f;
            bf.setPixelSize(11);
            bf.setWeight(QFont::Bold);
            p.setFont(bf);
            p.setPen(Qt::white);
            p.drawText(dot, Qt::AlignCenter, QStringLiteral("!"));
        }
    }

    // The hover background depends on underMouse() at paint time, so both entering and leaving
    // have to request a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    QString icon;
    bool expired;
    bool selected = false;
};

} // namespace

// Creates the widgets first, connects the signals next and fills in the texts last. The order
// matters because rebuild() uses the labels, both buttons, the menu layout and the section, and
// signals can lead to it as well.
ShellScreen::ShellScreen(AuthService &service, std::unique_ptr<NetworkInfo> net, std::function<void()> loggedOut,
                         QWidget *parent)
    : QWidget(parent)
    , auth(service)
    // A check still waiting for its probes keeps the checker alive; it goes
    // from the event loop, never from inside its own reply.
    , network(net.release(), [](NetworkInfo *n) { n->deleteLater(); })
    , onLoggedOut(std::move(loggedOut))
    , onlinePollTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("shellScreen"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(240);
    sidebar->setAutoFillBackground(true);
    QPalette sp = sidebar->palette();
    sp.setColor(QPalette::Window, theme::surface);
    sidebar->setPalette(sp);
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(14, 18, 14, 14);
    side->setSpacing(4);

    auto *product = CrmTheme::label(QStringLiteral("Дорлемикс"), 24, 800, theme::seed, sidebar);
    product->setObjectName(QStringLiteral("productName"));
    side->addWidget(product);
    companyLabel = CrmTheme::label(QString(), theme::bodyPx, 400, theme::textSecondary, sidebar);
    companyLabel->setObjectName(QStringLiteral("companyName"));
    companyLabel->setWordWrap(true);
    side->addWidget(companyLabel);
    side->addSpacing(8);

    auto *menuScroll = new QScrollArea(sidebar);
    menuScroll->setWidgetResizable(true);
    menuScroll->setFrameShape(QFrame::NoFrame);
    menuScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *menuBox = new QWidget(menuScroll);
    menuBox->setObjectName(QStringLiteral("menu"));
    menuLayout = new QVBoxLayout(menuBox);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->setSpacing(0);
    // The stretch stays the last item for good: rebuildMenu() inserts buttons before it and clears
    // the menu down to this one item.
    menuLayout->addStretch(1);
    menuScroll->setWidget(menuBox);
    // The menu takes the spare height and scrolls by itself, so the status row and the buttons
    // below it keep their place however many entries there are.
    side->addWidget(menuScroll, 1);
    side->addSpacing(8);

    auto *statusRow = new QHBoxLayout();
    statusRow->setSpacing(8);
    statusDot = new StatusDot(10, sidebar);
    statusDot->setObjectName(QStringLiteral("onlineDot"));
    statusLabel = CrmTheme::label(QString(), theme::smallPx + 1, 500, theme::textSecondary, sidebar);
    statusLabel->setObjectName(QStringLiteral("onlineStatus"));
    statusRow->addWidget(statusDot);
    statusRow->addWidget(statusLabel, 1);
    side->addLayout(statusRow);

    // The icon and the label share one widget so that rebuild() can hide the row as a whole when
    // no shift point is known.
    shiftPointRow = new QWidget(sidebar);
    auto *shiftRow = new QHBoxLayout(shiftPointRow);
    shiftRow->setContentsMargins(0, 4, 0, 0);
    shiftRow->setSpacing(8);
    auto *shopIcon = new QLabel(shiftPointRow);
    shopIcon->setPixmap(iconPixmap(QStringLiteral("shop"), theme::textSecondary, 16, devicePixelRatioF()));
    shopIcon->setAlignment(Qt::AlignTop);
    shiftPointLabel = CrmTheme::label(QString(), theme::smallPx, 400, theme::textSecondary, shiftPointRow);
    shiftPointLabel->setObjectName(QStringLiteral("openShiftPoint"));
    shiftPointLabel->setWordWrap(true);
    // Limits a long wrapped name to two text lines plus 2 pixels, so it can't push the buttons
    // down.
    shiftPointLabel->setMaximumHeight(QFontMetrics(shiftPointLabel->font()).lineSpacing() * 2 + 2);
    shiftRow->addWidget(shopIcon, 0, Qt::AlignTop);
    shiftRow->addWidget(shiftPointLabel, 1);
    side->addWidget(shiftPointRow);
    side->addSpacing(10);

    syncButton = new BusyButton(QString(), sidebar);
    syncButton->setObjectName(QStringLiteral("syncButton"));
    syncButton->setMinimumHeight(40);
    // The returned task is dropped on purpose: a QCoro task starts running when it is called and
    // goes on without anyone awaiting it.
    connect(syncButton, &QPushButton::clicked, this, [this] { sync(); });
    side->addWidget(syncButton);

    logoutButton = new QPushButton(themedIcon(QStringLiteral("logout"), theme::textSecondary), QString(), sidebar);
    logoutButton->setObjectName(QStringLiteral("logoutButton"));
    logoutButton->setProperty("variant", QStringLiteral("text"));
    logoutButton->setStyleSheet(QStringLiteral("QPushButton { color: #475569; text-align: left; }"));
    connect(logoutButton, &QPushButton::clicked, this, [this] { logout(); });
    side->addWidget(logoutButton);

    auto *divider = new QFrame(this);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, theme::border);
    divider->setPalette(dp);

    section = new SectionScreen(this);
    layout->addWidget(sidebar);
    layout->addWidget(divider);
    layout->addWidget(section, 1);

    // The interval is only set here; the timer starts with the first show event.
    onlinePollTimer->setInterval(5000);
    connect(onlinePollTimer, &QTimer::timeout, this, [this] { refreshOnline(); });
    // A connectivity signal is not taken as the answer itself. It starts the same check as the
    // timer, so the probe's result decides what is shown.
    connect(network.get(), &NetworkInfo::connectivityChanged, this, [this] { refreshOnline(); });
    // The background synchronisation changes the data and the outbox without
    // telling anyone: read them again after each of its attempts.
    if (SyncService *background = activeSyncService())
        connect(background, &SyncService::attemptFinished, this, &ShellScreen::rebuild);
    // The counter follows the outbox itself, whoever changed it.
    connect(&auth.db().outboxNotifier(), &OutboxNotifier::changed, this, &ShellScreen::showOutboxCount);
    // The company, status and shift labels and both buttons were created with empty texts; this
    // first pass gives them their content before the shell is shown.
    rebuild();
}

ShellScreen::~ShellScreen() = default;

// Qt sends a show event each time the widget becomes visible again. The started flag keeps later
// ones from restarting the timer or repeating the first check.
void ShellScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (started)
        return;
    started = true;
    refreshOnline();
    onlinePollTimer->start();
    maybeShowSubscriptionNotice();
}

// --- menu

QList<QJsonObject> ShellScreen::menuFor(const std::optional<QJsonObject> &profile)
{
    // Starts from the profile's own entries, adds home and shift where they are missing, puts
    // built-in titles in place and sorts last, so it doesn't matter where an added entry was
    // inserted. A profile listing "reports", "foo" and "sales" gives home (0), sales (1), reports
    // (10), foo (1000), plus shift (2) after sales if the user may sell. Without a profile the
    // result is home alone.
    QList<QJsonObject> entries;
    if (profile) {
        for (const QJsonValue &v : profile->value(QStringLiteral("menu_sections")).toArray())
            if (v.isObject())
                entries.append(v.toObject());
    }
    const auto hasKey = [&](const QString &key) {
        return std::any_of(entries.begin(), entries.end(), [&](const QJsonObject &e) { return keyText(e) == key; });
    };
    // Home is present in any result, which is what lets selectSection() fall back to it.
    if (!hasKey(QStringLiteral("home")))
        entries.prepend(QJsonObject{{"key", "home"}, {"title", "Главная"}, {"icon", "home"}});
    // Needs a permissions array holding exactly the string "sales". A missing or non-array value
    // means no, so no shift entry is added on doubtful data.
    bool sellsHere = false;
    if (profile) {
        const QJsonValue permissions = profile->value(QStringLiteral("permissions"));
        if (permissions.isArray())
            for (const QJsonValue &p : permissions.toArray())
                sellsHere |= p.isString() && p.toString() == QLatin1String("sales");
    }
    if (!hasKey(QStringLiteral("shift")) && sellsHere)
        entries.append(QJsonObject{{"key", "shift"}, {"title", "Смена"}, {"icon", "shift"}});
    for (QJsonObject &entry : entries) {
        const int rank = rankOf(keyText(entry));
        // Built-in sections get the application's title even if the profile sent another; unlisted
        // ones keep the title they came with.
        if (rank < 1000)
            entry.insert(QStringLiteral("title"), QString::fromUtf8(builtInSections[rank].title));
    }
    // Distinct built-in keys never tie on rank, so the comparison by key orders just the unlisted
    // ones. Being stable, the sort keeps entries with the same key in the order they arrived.
    std::stable_sort(entries.begin(), entries.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const QString ka = keyText(a), kb = keyText(b);
        const int ra = rankOf(ka), rb = rankOf(kb);
        if (ra != rb)
            return ra < rb;
        return ka < kb;
    });
    return entries;
}

// Computed anew from the held profile on each call, so a refreshed profile shows up at the next
// rebuild without any cache to reset.
QList<QJsonObject> ShellScreen::menu() const
{
    return menuFor(auth.bootstrap());
}

// The sidebar icon follows from the key alone; an icon value carried by the menu entry plays no
// part. Unlisted keys share the folder icon.
QString ShellScreen::iconFor(const QString &key)
{
    const int rank = rankOf(key);
    return rank < 1000 ? QString::fromUtf8(builtInSections[rank].icon) : QStringLiteral("folder");
}

// Checks the key against the menu as it is now, not against the buttons on screen: a button
// clicked just after its section disappeared from the profile leads to home.
void ShellScreen::selectSection(const QString &key)
{
    const QList<QJsonObject> entries = menu();
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const QJsonObject &e) { return keyText(e) == key; });
    selected = known ? key : QStringLiteral("home");
    rebuild();
}

// --- building

void ShellScreen::rebuildMenu(const QList<QJsonObject> &entries)
{
    // One string per entry, such as "sales\nПродажа\n-", with "!" at the end for an expired
    // add-on. Buttons are recreated when this list differs from the one shown, so the frequent
    // rebuilds leave focus and hover alone. The icon needs no place in it because it depends on
    // the key.
    QStringList signature;
    for (const QJsonObject &e : entries)
        signature.append(keyText(e) + QLatin1Char('\n') + titleText(e) + QLatin1Char('\n')
                         + (readBool(e.value(QStringLiteral("addon_expired"))) ? QLatin1Char('!') : QLatin1Char('-')));
    if (signature != shownMenu) {
        shownMenu = signature;
        // Stops at one remaining item, the trailing stretch.
        while (menuLayout->count() > 1) {
            QLayoutItem *item = menuLayout->takeAt(0);
            // This can run inside the clicked signal of one of these very buttons, by way of
            // selectSection() and rebuild(); deleting the widget at once would destroy the sender
            // during its own signal. Deleting the layout item below does not delete the widget.
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        int at = 0;
        for (const QJsonObject &e : entries) {
            const QString key = keyText(e);
            auto *button = new MenuEntryButton(titleText(e), iconFor(key),
                                               readBool(e.value(QStringLiteral("addon_expired"))), menuLayout->parentWidget());
            button->setObjectName(QStringLiteral("menu_") + key);
            button->setProperty("sectionKey", key);
            button->setProperty("addonExpired", readBool(e.value(QStringLiteral("addon_expired"))));
            // The key is captured by value because the entries list is gone by the time of the
            // click.
            connect(button, &QAbstractButton::clicked, this, [this, key] { selectSection(key); });
            // Counting up from 0 keeps the sorted order and leaves the stretch at the end.
            menuLayout->insertWidget(at++, button);
        }
    }
    // Runs even when the buttons were kept, since a changed selection is not part of the
    // signature. The stretch has no widget, so the cast gives null and it is skipped.
    for (int i = 0; i < menuLayout->count(); ++i)
        if (auto *b = dynamic_cast<MenuEntryButton *>(menuLayout->itemAt(i)->widget()))
            b->setSelected(b->property("sectionKey").toString() == selected);
}

// Copies the shell's state as it stands now. A section sees a later change of online, syncing or
// busy through the next context that rebuild() gives it.
SectionContext ShellScreen::contextFor(const QList<QJsonObject> &entries) const
{
    SectionContext c;
    c.sectionKey = selected;
    const QJsonObject *entry = nullptr;
    for (const QJsonObject &e : entries)
        if (keyText(e) == selected) {
            entry = &e;
            break;
        }
    // When the selected key is not in the menu, the title comes from the first entry while
    // sectionKey keeps the selected key.
    if (!entry && !entries.isEmpty())
        entry = &entries.first();
    c.title = entry ? titleText(*entry) : QString();
    c.auth = &auth;
    c.online = online;
    c.syncing = syncing;
    c.busy = busy;
    // Callbacks that outlive the shell do nothing.
    QPointer<ShellScreen> self(const_cast<ShellScreen *>(this));
    // A coroutine lambda's captures belong to the lambda object, not to the coroutine's frame, and
    // a rebuild during the synchronisation may replace the context holding it. So self is read
    // before the first wait and not after it; the same holds for the next callback.
    c.onSync = [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto running = self->sync();
        co_await running;
    };
    c.onPushAndRefresh = [self](QList<QJsonObject> operations) -> QCoro::Task<bool> {
        // With the shell gone nothing was queued, so the caller is told the operations were not
        // kept.
        if (!self)
            co_return false;
        auto pushing = self->pushAndRefresh(std::move(operations));
        const bool kept = co_await pushing;
        co_return kept;
    };
    c.onChanged = [self] {
        if (self)
            self->rebuild();
    };
    return c;
}

// Must follow each change of online, syncing, busy, sending or selected, because nothing else
// carries these to the widgets. The menu is computed once and used for both the sidebar and the
// section, so the two agree within one pass.
void ShellScreen::rebuild()
{
    const QList<QJsonObject> entries = menu();
    const QString company = auth.companyDisplayName();
    companyLabel->setText(company.isEmpty() ? QStringLiteral("Компания") : company);
    rebuildMenu(entries);

    statusDot->setColor(online ? theme::green : theme::orange);
    statusLabel->setText(online ? QStringLiteral("Онлайн") : QStringLiteral("Оффлайн"));

    const std::optional<QString> point = auth.openShiftPointName();
    // Having a value decides about visibility, not the text: a present but empty name still shows
    // the row.
    shiftPointRow->setVisible(point.has_value());
    shiftPointLabel->setText(point.value_or(QString()));

    showOutboxCount();

    const std::optional<QJsonObject> profile = auth.bootstrap();
    // A missing profile, user or name ends as an empty text, and the button then says "Выйти";
    // otherwise the sign-out button carries the user's name.
    const QJsonValue userName = profile ? profile->value(QStringLiteral("user")).toObject().value(QStringLiteral("name"))
                                        : QJsonValue();
    const QString name = (userName.isNull() || userName.isUndefined()) ? QString() : textForm(userName);
    logoutButton->setText(name.isEmpty() ? QStringLiteral("Выйти") : asButtonText(name));

    section->setContext(contextFor(entries));
}

void ShellScreen::showOutboxCount()
{
    // Runs both from rebuild() and directly from the outbox notifier. In the second case just the
    // sync button is touched, so a counter change doesn't give the section a new context.
    const int pending = auth.outboxCount();
    const QString syncText =
        pending > 0 ? QStringLiteral("Синхронизация (%1)").arg(pending) : QStringLiteral("Синхронизация");
    // A busy button gives its focus away to the next control, the sign-out
    // button: the focus comes back when it is free again, so a Space
    // pressed after a synchronisation never signs out.
    const bool syncBusy = syncing || sending > 0;
    // Has to be looked at before setBusy(), after which the button has already lost the focus.
    if (syncBusy && syncButton->hasFocus())
        focusReturnsToSync = true;
    syncButton->setIdle(syncText, themedIcon(QStringLiteral("sync"), Qt::white));
    // A manual synchronisation keeps the counter text, even when a background push runs at the
    // same time. With 3 operations waiting, sending = 1 alone shows "Отправка…", while syncing
    // shows "Синхронизация (3)".
    syncButton->setBusy(syncBusy, syncing || sending == 0 ? syncText : QStringLiteral("Отправка…"));
    // While the button is busy the remembered focus stays untouched; the first free pass uses it
    // up.
    if (!syncBusy && std::exchange(focusReturnsToSync, false)) {
        QWidget *focus = QApplication::focusWidget();
        // If the user has moved on to some other control meanwhile, the focus stays there.
        if (!focus || focus == logoutButton)
            syncButton->setFocus(Qt::OtherFocusReason);
    }
}

// The tone travels as an int and is cast back here, so callers pass int(NoticeTone::…) and no
// other numbers.
void ShellScreen::notice(const QString &text, int tone, int millis)
{
    NoticeHost::post(this, text, NoticeTone(tone), std::chrono::milliseconds(millis), true);
}

// --- connection

QCoro::Task<void> ShellScreen::refreshOnline()
{
    // Called by the timer, by connectivity changes and twice within a synchronisation, so several
    // checks can be under way at once.
    QPointer<ShellScreen> self(this);
    // This copy keeps the checker alive through the wait even if the shell is destroyed meanwhile.
    std::shared_ptr<NetworkInfo> checker = network;
    // Numbers the checks in starting order. If check 5 answers before check 4, lastAnsweredCheck
    // becomes 5 and the late answer of check 4 is ignored, so a slow probe can't overwrite a newer
    // result.
    const quint64 generation = ++checksStarted;
    bool answer = false;
    try {
        auto checking = checker->isOnline();
        answer = co_await checking;
    } catch (...) {
        // A check that fails counts as offline.
        answer = false;
    }
    if (!self)
        co_return;
    // An answer older than one already taken is dropped.
    if (generation > lastAnsweredCheck) {
        lastAnsweredCheck = generation;
        // Without a change nothing is rebuilt, so the poll every five seconds doesn't keep giving
        // the section a new context.
        if (answer != online) {
            online = answer;
            rebuild();
            // The connection is back: what waits in the outbox goes now,
            // whether or not the background service heard of it itself.
            SyncService *background = activeSyncService();
            if (online && background && background->isSubscribed())
                background->requestAttempt();
        }
    }
    // The background synchronisation leaves its warning in the repository; the regular checks pick
    // it up here, whether or not their own answer was dropped.
    SyncRepository &repository = auth.syncRepository();
    if (repository.backgroundSyncWarning) {
        // Copied before the warning is cleared, because the notice still needs the text
        // afterwards.
        const QString warning = *repository.backgroundSyncWarning;
        auth.clearBackgroundSyncWarning();
        notice(warning, int(NoticeTone::Orange), 8000);
    }
}

// --- subscription notice

void ShellScreen::maybeShowSubscriptionNotice()
{
    // Acts at most once in the shell's life. Without a profile it leaves noticeShown unset.
    const std::optional<QJsonObject> profile = auth.bootstrap();
    if (!profile || noticeShown)
        return;
    const QJsonObject subscription = profile->value(QStringLiteral("subscription")).toObject();
    const QJsonValue show = subscription.value(QStringLiteral("show_notice"));
    // Requires a real JSON true; a string "true" or the number 1 doesn't open the dialog.
    if (!(show.isBool() && show.toBool()))
        return;
    // Set before the dialog is scheduled, not when it opens: if the shell is hidden by then, the
    // notice counts as shown all the same.
    noticeShown = true;
    const QJsonValue messageValue = subscription.value(QStringLiteral("notice_message"));
    const QString message = (messageValue.isNull() || messageValue.isUndefined()) ? QString() : textForm(messageValue);
    QPointer<ShellScreen> self(this);
    // After the first frame, and only while the shell is shown.
    QTimer::singleShot(0, this, [self, message] {
        if (!self || !self->isVisible())
            return;
        auto asking = askInWindow(self, QStringLiteral("Подписка"), message,
                                  {{QStringLiteral("Понятно"), QStringLiteral("subscriptionOkButton"), QStringLiteral("filled")}},
                                  true, QStringLiteral("subscriptionDialog"));
        Q_UNUSED(asking);
    });
}

// --- password prompt

QCoro::Task<std::optional<QString>> ShellScreen::promptPasswordForSync()
{
    // Gives the typed text on confirmation and nullopt when the user cancels or when the shell or
    // the field no longer exists. A confirmed empty field comes back as an empty string, which
    // ensureSyncAuth() treats like a refusal.
    QPointer<ShellScreen> self(this);
    const QString email = auth.cachedLoginEmail().value_or(QString());
    auto *dialog = new InWindowDialog(this);
    dialog->setObjectName(QStringLiteral("syncPasswordDialog"));
    dialog->setDismissible(false);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(12);
    auto *title = CrmTheme::label(QStringLiteral("Пароль для синхронизации"), theme::headlinePx, 700,
                                  theme::textPrimary, dialog);
    title->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(title);
    auto *hint = CrmTheme::label(
        QStringLiteral("Для отправки очереди на сервер нужен пароль. Выходить из приложения не нужно."), theme::bodyPx,
        400, theme::textSecondary, dialog);
    hint->setWordWrap(true);
    hint->setFixedWidth(380);
    layout->addWidget(hint);
    // The address tells the user whose password is wanted; the line is left out when none is
    // cached.
    if (!email.isEmpty()) {
        auto *emailLabel = CrmTheme::label(email, theme::bodyPx, 600, theme::textPrimary, dialog);
        emailLabel->setObjectName(QStringLiteral("syncPasswordEmail"));
        layout->addWidget(emailLabel);
    }
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("syncPasswordField"));
    field->setEchoMode(QLineEdit::Password);
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Пароль"), field));
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    cancel->setObjectName(QStringLiteral("syncPasswordCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // In a dialog an auto-default button takes over Enter while it has the focus. Turning that off
    // leaves Enter to the confirm button.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(QStringLiteral("Синхронизировать"), dialog);
    confirm->setObjectName(QStringLiteral("syncPasswordConfirm"));
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    dialog->setInitialFocus(field);

    // The field belongs to the dialog, which may be gone when the wait ends, so it is followed by
    // a guarded pointer before its text is read.
    QPointer<QLineEdit> typed(field);
    auto answering = openAndWait(dialog);
    const std::optional<int> result = co_await answering;
    if (!self || !result || *result != QDialog::Accepted || !typed)
        co_return std::nullopt;
    co_return typed->text();
}

// True means the synchronisation may go on. With passwordDemanded the question whether a password
// is needed is skipped and the prompt comes straight away. A failed sign-in is reported here, so
// callers treat false as a quiet stop.
QCoro::Task<bool> ShellScreen::ensureSyncAuth(bool passwordDemanded)
{
    QPointer<ShellScreen> self(this);
    if (!passwordDemanded) {
        auto asking = auth.needsSyncReauth();
        const bool needed = co_await asking;
        if (!needed)
            co_return true;
        if (!self)
            co_return false;
    }
    auto prompting = promptPasswordForSync();
    const std::optional<QString> password = co_await prompting;
    if (!self || !password || password->isEmpty())
        co_return false;
    std::exception_ptr failure;
    try {
        auto signing = auth.reauthenticate(*password);
        co_await signing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    if (self)
        notice(withoutFirstException(errorText(failure)), int(NoticeTone::Red));
    co_return false;
}

// --- manual synchronisation

QString ShellScreen::syncSummary(const QJsonObject &snapshot, int deleted, int pruned, const QStringList &pullWarnings)
{
    // Counts what the pulled snapshot contains, not what changed locally.
    const QJsonObject m = snapshot.value(QStringLiteral("modules")).toObject();
    const int a = rowsOf(m, "crm_carpet", "orders");
    const int b = rowsOf(m, "crm_carpet", "database_orders");
    // The database count appears when it is the larger one: 5 and 5 give "ландерин 5", 5 and 8
    // give "ландерин 5 (в базе 8)".
    const QString carpet = a >= b ? QStringLiteral("ландерин %1").arg(a) : QStringLiteral("ландерин %1 (в базе %2)").arg(a).arg(b);
    // Each arg() fills the lowest-numbered marker still left, so the calls below must keep the
    // order of the numbers.
    QString text = QStringLiteral("Загружено: товаров %1, клиентов %2, продаж %3, приёмок %4, отгрузок %5, каталог %6, %7, химчистка %8.")
                       .arg(rowsOf(m, "core", "products"))
                       .arg(rowsOf(m, "core", "clients"))
                       .arg(rowsOf(m, "sales", "orders"))
                       .arg(rowsOf(m, "receiving", "orders"))
                       .arg(rowsOf(m, "shipments", "shipments"))
                       .arg(rowsOf(m, "online_catalog", "orders"))
                       .arg(carpet)
                       .arg(rowsOf(m, "crm_dry_cleaning", "orders"));
    // Both kinds of removal are added up: 2 deleted and 3 pruned are reported as 5. With none the
    // sentence is omitted.
    if (deleted + pruned > 0)
        text += QStringLiteral(" Удалено устаревших: %1.").arg(deleted + pruned);
    if (!pullWarnings.isEmpty())
        text += QStringLiteral(" Частично: ") + pullWarnings.join(QStringLiteral("; "));
    return text;
}

// Entry point for a press of the button or a section's request; the re-run after a new sign-in
// calls runSync() directly with true.
QCoro::Task<void> ShellScreen::sync()
{
    auto running = runSync(false);
    co_await running;
}

// Checks the connection, settles the sign-in, sends the outbox, then refreshes the profile, pulls
// and reconciles. Sending comes before pulling, so the server has the local changes when its data
// is read. isRetry marks the second pass, which may not start a third.
QCoro::Task<void> ShellScreen::runSync(bool isRetry)
{
    QPointer<ShellScreen> self(this);
    // Set before the first wait, so logout() refuses to start and the button shows busy from the
    // first moment.
    syncing = true;
    rebuild();
    std::exception_ptr failure;
    // Marks an early end without leaving the function, because the flag cleared at the bottom
    // would otherwise stay set and keep the button busy.
    bool stopped = false;
    // A password the user declined (or that failed) in this press is not
    // asked for again by the failure handling.
    bool passwordDeclined = false;
    try {
        auto checking = refreshOnline();
        co_await checking;
        if (!self)
            co_return;
        // Offline nothing is sent or pulled; the message depends on whether operations are
        // waiting.
        if (!online) {
            const int pending = auth.outboxCount();
            notice(pending == 0 ? QStringLiteral("Нет сети. Показаны сохранённые данные.")
                                : QStringLiteral("Нет сети. В очереди %1 — отправятся при подключении.").arg(operationsCount(pending)),
                   int(NoticeTone::Default));
            stopped = true;
        }
        if (!stopped) {
            auto authorising = ensureSyncAuth(false);
            const bool mayGoOn = co_await authorising;
            if (!self)
                co_return;
            stopped = !mayGoOn;
        }
        if (!stopped) {
            // With nothing to send the local state is reconciled at once; after the pull it is
            // reconciled again in both cases.
            if (auth.outboxCount() == 0) {
                auto reconciling = auth.reconcileLocalStateAfterSync();
                co_await reconciling;
            } else {
                bool reauthDemanded = false;
                std::exception_ptr flushFailure;
                try {
                    auto flushing = auth.flushOutbox();
                    const int applied = co_await flushing;
                    // Success and partial failure can both be reported for one flush, since some
                    // operations may go through while others are refused.
                    if (self && applied > 0)
                        notice(QStringLiteral("Отправлено из очереди: %1").arg(applied), int(NoticeTone::Default));
                    const QStringList errors = auth.syncRepository().lastPushErrors;
                    if (self && !errors.isEmpty())
                        notice(QStringLiteral("Часть операций не отправлена (%1 в очереди): ").arg(auth.outboxCount())
                                   + errors.join(QStringLiteral("; ")),
                               int(NoticeTone::Orange), 8000);
                } catch (const ReauthRequiredException &) {
                    // Just a flag, because co_await is not allowed inside a catch handler and the
                    // password prompt has to wait for the user. The outer handler stores its
                    // exception for the same reason.
                    reauthDemanded = true;
                } catch (...) {
                    flushFailure = std::current_exception();
                }
                if (!self)
                    co_return;
                if (reauthDemanded) {
                    // The server demanded the password: always ask, whatever
                    // the stored token's expiry says.
                    auto authorising = ensureSyncAuth(true);
                    const bool mayGoOn = co_await authorising;
                    // Declining doesn't end the run: the pull is still tried. If that fails over
                    // the sign-in too, this flag prevents a second prompt.
                    passwordDeclined = !mayGoOn;
                    if (self && mayGoOn) {
                        // Second attempt with the new sign-in. An exception from here goes to the
                        // outer handler, unlike one from the first flush.
                        auto flushing = auth.flushOutbox();
                        const int applied = co_await flushing;
                        if (self && applied > 0)
                            notice(QStringLiteral("Отправлено из очереди: %1").arg(applied), int(NoticeTone::Default));
                    }
                } else if (flushFailure) {
                    // A failed flush is a warning, not the end: the run goes on to refresh the
                    // profile and pull.
                    notice(QStringLiteral("Очередь не отправлена: ") + withoutFirstException(errorText(flushFailure)),
                           int(NoticeTone::Orange), 8000);
                }
            }
            if (!self)
                co_return;
            auto refreshing = auth.refreshBootstrap();
            co_await refreshing;
            // The module list is asked for after the profile refresh, so it isn't drawn up before
            // the new profile is in.
            auto pulling = auth.syncPull(auth.effectiveSyncModules());
            const QJsonObject snapshot = co_await pulling;
            auto reconciling = auth.reconcileLocalStateAfterSync();
            co_await reconciling;
            if (!self)
                co_return;
            // The pull may have taken long, so the connection state is checked once more before
            // the result is shown.
            auto checkingAgain = refreshOnline();
            co_await checkingAgain;
            if (!self)
                co_return;
            const SyncRepository &repository = auth.syncRepository();
            notice(syncSummary(snapshot, repository.lastDeletedCount, repository.lastPrunedCount,
                               repository.lastPullWarnings),
                   int(NoticeTone::Default));
            rebuild();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        // A second guard around the failure handling itself: an exception from the prompt or the
        // re-run must not skip the lines that clear syncing.
        try {
            bool retried = false;
            // Some sign-in failures arrive as plain errors and are recognised by their wording, in
            // lower case: "Токен истёк" contains "токен" and qualifies. For these ensureSyncAuth()
            // gets false and first asks whether a password is needed at all; a typed demand
            // prompts directly.
            const QString lower = errorText(failure).toLower();
            const bool reauth = isReauthDemand(failure);
            // One re-run per press at most: a failing re-run is reported.
            if (!isRetry && !passwordDeclined
                && (reauth || lower.contains(QStringLiteral("токен")) || lower.contains(QStringLiteral("авториза")))) {
                auto authorising = ensureSyncAuth(reauth);
                const bool mayGoOn = co_await authorising;
                if (self && mayGoOn) {
                    // The re-run reports its own outcome, so the first failure is not shown on top
                    // of it.
                    retried = true;
                    auto again = runSync(true);
                    co_await again;
                }
            }
            if (self && !retried)
                notice(QStringLiteral("Ошибка синхронизации: ") + errorText(failure), int(NoticeTone::Red));
        } catch (...) {
            // Only the flag is cleared below.
        }
    }
    if (!self)
        co_return;
    // Cleared before the rebuild, so the section's context and the button both see the finished
    // state. After a re-run this repeats what the inner call has done, which changes nothing.
    syncing = false;
    rebuild();
}

// --- sign-out

QCoro::Task<void> ShellScreen::logout()
{
    // Refuses while another sign-out, a synchronisation or a background push is running, as they
    // work on the same outbox and session.
    QPointer<ShellScreen> self(this);
    if (busy || syncing || sending > 0)
        co_return;
    const int pending = auth.outboxCount();
    if (pending > 0) {
        // Unsent work is deleted with the rest: the user decides.
        auto asking = askInWindow(this, QStringLiteral("Выход"),
                                  QStringLiteral("В очереди %1. При выходе они будут удалены без отправки на сервер.")
                                      .arg(operationsCount(pending)),
                                  {{QStringLiteral("Отмена"), QStringLiteral("logoutCancelButton")},
                                   {QStringLiteral("Выйти"), QStringLiteral("logoutConfirmButton"), QStringLiteral("danger")}},
                                  false, QStringLiteral("logoutDialog"));
        const std::optional<int> answer = co_await asking;
        // The answer is the button's index: 1 is "Выйти", while "Отмена" or no answer ends here.
        // The flags are tested again because a synchronisation or a push may have started while
        // the dialog was open.
        if (!self || answer != 1 || busy || syncing || sending > 0)
            co_return;
    }
    busy = true;
    rebuild();
    bool signedOut = false;
    try {
        auto ending = auth.logout();
        co_await ending;
        signedOut = true;
    } catch (...) {
        // A failed sign-out leaves the user in the shell, without a notice.
    }
    if (!self)
        co_return;
    // The callback may destroy the shell, hence the second test of self before the members below
    // are touched.
    if (signedOut && onLoggedOut)
        onLoggedOut();
    if (!self)
        co_return;
    // Reached after a failed sign-out, or when the shell outlives a successful one; the controls
    // become usable again.
    busy = false;
    rebuild();
}

// --- push and refresh

const CrmPushRefreshStyle &ShellScreen::pushStyle()
{
    // Built on first use and shared by later calls. The number given to the texts is the count of
    // operations in the queue.
    static const CrmPushRefreshStyle style = [] {
        CrmPushRefreshStyle s;
        s.offlineText = [](int n) { return QStringLiteral("Сохранено оффлайн (%1 в очереди).").arg(n); };
        s.pushFailedText = [](int n, bool online) {
            return online ? QStringLiteral("Продажа сохранена локально (%1 в очереди). Нажмите «Синхронизация».").arg(n)
                          : QStringLiteral("Нет связи. Сохранено локально (%1 в очереди).").arg(n);
        };
        s.networkText = [](int n) { return QStringLiteral("Нет связи. Сохранено локально (%1 в очереди).").arg(n); };
        s.savedText = QStringLiteral("Сохранено");
        s.floating = true;
        return s;
    }();
    return style;
}

// The result tells whether the operations were stored on this machine, not whether the server has
// them: false comes from a failed store, true even if sending fails later.
QCoro::Task<bool> ShellScreen::pushAndRefresh(QList<QJsonObject> operations)
{
    QPointer<ShellScreen> self(this);
    // Taken before the wait, so the choice between sending and the offline notice follows the
    // state the user saved in, even if a check changes online meanwhile.
    const bool wasOnline = online;
    // Stored first, whatever the network does: a hung platform must not keep
    // the sale in the cart and the desk waiting.
    try {
        auto queueing = auth.queueCrmOps(std::move(operations));
        co_await queueing;
    } catch (const ChangeKeptError &kept) {
        // The change is stored although something after it lagged behind, so this is a warning and
        // the flow goes on to the push as after a normal store.
        if (self)
            notice(CrmPushRefresh::keptButLaggingText(kept.textForm()), int(NoticeTone::Orange), 8000);
    } catch (...) {
        if (self)
            notice(QStringLiteral("Ошибка: ") + errorText(std::current_exception()), int(NoticeTone::Default));
        co_return false;
    }
    // The operations are already stored, so the answer stays true even though the shell is gone.
    if (!self)
        co_return true;
    rebuild();
    if (wasOnline) {
        // Not awaited: the caller gets its answer as soon as the data is stored, and the network
        // takes its own time.
        pushInBackground();
    } else {
        NoticeHost::post(this, pushStyle().offlineText(auth.outboxCount()), NoticeTone::Default,
                         CrmPushRefresh::DefaultNoticeDuration, true);
    }
    co_return true;
}

// Sends what the outbox holds and reports through the steps below, which receive the shell as an
// argument instead of capturing it.
QCoro::Task<void> ShellScreen::pushInBackground()
{
    CrmPushRefresh::ScreenSteps<ShellScreen> steps;
    steps.onStart = [](ShellScreen &shell) {
        // A counter rather than a flag, because pushes can overlap: two quick sales take it to 2,
        // and the button is free again when both are done and it is back at 0.
        ++shell.sending;
        shell.rebuild();
    };
    steps.onDone = [](ShellScreen &shell) {
        --shell.sending;
        shell.rebuild();
    };
    steps.onRefresh = [](ShellScreen &shell) { shell.rebuild(); };
    steps.showError = [](ShellScreen &shell, QString text) { shell.notice(text, int(NoticeTone::Default)); };
    steps.showNotice = [](ShellScreen &shell, CrmNotice n) {
        // A notice without a duration of its own gets the same default as the offline notice in
        // pushAndRefresh().
        NoticeHost::post(&shell, n.text, NoticeTone::Default, n.duration.value_or(CrmPushRefresh::DefaultNoticeDuration),
                         n.floating);
    };
    try {
        // The operations are in the outbox already: this pushes the outbox
        // and pulls after it, with the shell's notices.
        auto running = CrmPushRefresh::runFor(*this, auth, true, {}, std::move(steps), pushStyle());
        co_await running;
    } catch (...) {
        // Nothing escapes a task nobody waits for; the sale waits in the
        // outbox for the next synchronisation.
    }
}

} // namespace dorlemix

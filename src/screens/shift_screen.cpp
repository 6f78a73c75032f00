/*
 * Shows the state of the cash shift and lets the user open it, close it, pay money in or pay it
 * out. The first refresh, and later ones that find busy work just ended, start load, which fetches
 * the state; render then picks the loading, closed or open page. The button actions are
 * coroutines: they ask in a dialog, lock the buttons through setActing, call the AuthService and
 * load again after success. They hold the screen in a QPointer because it can be destroyed while
 * they wait.
 */
#include "screens/shift_screen.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "core/settings.h"
#include "core/timestamps.h"
#include "data/local/local_database.h"
#include "screens/point_choice.h"
#include "services/auth_service.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/icons.h"
#include "widgets/in_window_dialog.h"
#include "widgets/notice_host.h"
#include "widgets/pos_icons.h"
#include "widgets/progress_spinner.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace dorlemix {

// One line of the summary: label, count (or none) and amount.
class ShiftRow : public QWidget {
public:
    // Sub is a small grey line under a group, Ordinary a group's own line, Total the large bold
    // one at the bottom. The kind also steers the gaps put between rows when the open page is
    // built.
    enum class Kind { Sub, Ordinary, Total };

    // The kind alone decides size, weight and colour, so the labels of one row match. Object names
    // grow from one stem: "shiftSales" gives "shiftSalesLabel", "shiftSalesCount" and
    // "shiftSalesAmount", so renaming a stem renames the three together.
    ShiftRow(const QString &name, const QString &label, bool hasCount, Kind kind, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(name);
        const int px = kind == Kind::Sub ? theme::smallPx + 1 : kind == Kind::Total ? 18 : theme::bodyPx + 1;
        const int weight = kind == Kind::Sub ? 400 : kind == Kind::Total ? 800 : 600;
        const QColor color = kind == Kind::Sub ? theme::textSecondary : theme::textPrimary;
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, kind == Kind::Total ? 6 : 2, 0, 2);
        layout->setSpacing(8);
        auto *title = CrmTheme::label(label, px, weight, color, this);
        title->setObjectName(name + QStringLiteral("Label"));
        // Sub-rows stand indented under their group; the columns stay aligned.
        if (kind == Kind::Sub)
            title->setIndent(18);
        layout->addWidget(title, 3);
        // A row without a count gets no count label and the member stays null, which setValues
        // relies on. The fixed width keeps the count column equally wide from row to row, since
        // each row lays itself out separately.
        if (hasCount) {
            count = CrmTheme::label(QString(), px, weight, color, this);
            count->setObjectName(name + QStringLiteral("Count"));
            count->setAlignment(Qt::AlignCenter);
            count->setFixedWidth(56);
            layout->addWidget(count);
        }
        amount = CrmTheme::label(QString(), px, weight, color, this);
        amount->setObjectName(name + QStringLiteral("Amount"));
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(amount, 2);
    }

    // An absent countValue clears the label instead of showing 0. A row built without a count
    // ignores the argument, so the caller need not know which rows have one.
    void setValues(std::optional<qint64> countValue, double amountValue)
    {
        if (count)
            count->setText(countValue ? QString::number(*countValue) : QString());
        amount->setText(ShiftScreen::money(amountValue));
    }

private:
    QLabel *count = nullptr;
    QLabel *amount = nullptr;
};

// The tinted card shown while shift data waits for the server.
class PendingShiftBanner : public Card {
public:
    explicit PendingShiftBanner(QWidget *parent)
        : Card(parent, theme::orangePale, 14, false)
    {
        setObjectName(QStringLiteral("shiftPendingBanner"));
        setBorderColor(theme::orangeBorder);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 12);
        layout->setSpacing(14);
        auto *icon = new QLabel(this);
        icon->setPixmap(iconPixmap(QStringLiteral("upload"), theme::orange, 28, devicePixelRatioF()));
        layout->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *title = CrmTheme::label(QStringLiteral("Ожидает отправки на сервер"), theme::bodyPx + 1, 700,
                                      theme::textPrimary, this);
        title->setObjectName(QStringLiteral("shiftPendingTitle"));
        texts->addWidget(title);
        line = CrmTheme::label(QString(), theme::bodyPx, 400, theme::textSecondary, this);
        line->setObjectName(QStringLiteral("shiftPendingLine"));
        line->setWordWrap(true);
        texts->addWidget(line);
        layout->addLayout(texts, 1);
    }

    // Visibility follows the shift's need to be sent, not the length of the queue, so the banner
    // can show while the outbox is empty; the line then leaves the number out. The name hides
    // QWidget::update(), so a plain repaint request on this type has to be qualified with the base
    // class.
    void update(AuthService &auth)
    {
        const bool pending = auth.shiftNeedsSync();
        setVisible(pending);
        if (!pending)
            return;
        const int waiting = auth.outboxCount();
        line->setText(waiting > 0
                          ? QStringLiteral("В очереди %1. Нажмите «Синхронизация» в меню.").arg(operationsCount(waiting))
                          : QStringLiteral("Нажмите «Синхронизация» в меню для отправки"));
    }

private:
    QLabel *line;
};

namespace {

// The summary's lines, top to bottom; a count is the sum of its keys.
struct RowSpec {
    // Stem of the row's object names. The constructor also compares it with "shiftRevenue" to
    // place the divider, so that name cannot change here alone.
    const char *name;
    const char *label;
    // Empty for a row that shows no count. With two keys the counts are added: 12 sales and 2
    // returns give 14 in the revenue row, while its amount is read ready-made from amountKey.
    QList<const char *> countKeys;
    const char *amountKey;
    ShiftRow::Kind kind;
};

// Built once, at the first call. The constructor creates the rows in this order and render writes
// row i from spec i, so the order is both what the user sees and the link between a label and its
// value. Names and keys are read as Latin-1 and must stay ASCII; the labels go through fromUtf8.
const QList<RowSpec> &rowSpecs()
{
    using K = ShiftRow::Kind;
    static const QList<RowSpec> specs = {
        {"shiftSales", "Продажи", {"salesCount"}, "salesTotal", K::Ordinary},
        {"shiftSalesCash", "Наличными", {"salesCashCount"}, "salesCash", K::Sub},
        {"shiftSalesCard", "Безналичными", {"salesCardCount"}, "salesCard", K::Sub},
        {"shiftReturns", "Возвраты", {"returnsCount"}, "returnsTotal", K::Ordinary},
        {"shiftReturnsCash", "Наличными", {"returnsCashCount"}, "returnsCash", K::Sub},
        {"shiftReturnsCard", "Безналичными", {"returnsCardCount"}, "returnsCard", K::Sub},
        {"shiftDeposits", "Внесения", {"depositsCount"}, "depositsTotal", K::Ordinary},
        {"shiftPayouts", "Выплаты", {"payoutsCount"}, "payoutsTotal", K::Ordinary},
        {"shiftRevenue", "Выручка", {"salesCount", "returnsCount"}, "revenueTotal", K::Ordinary},
        {"shiftRevenueCash", "Наличными", {"salesCashCount", "returnsCashCount"}, "revenueCash", K::Sub},
        {"shiftRevenueCard", "Безналичными", {"salesCardCount", "returnsCardCount"}, "revenueCard", K::Sub},
        {"shiftCashInRegister", "Денег в кассе", {}, "cashInRegister", K::Total},
    };
    return specs;
}

// An amount the screen writes into a field: two decimals and a point.
QString fieldAmount(double value)
{
    // QString::number ignores the user's locale, so the text has a point and no group separators:
    // 1234.5 becomes "1234.50". The closing dialog reads such text back from its fields, so the
    // format must stay readable to them.
    return QString::number(roundHalfAwayFromZero(value, 2), 'f', 2);
}

QPushButton *button(const QString &text, const QString &name, const QString &variant, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    if (!variant.isEmpty())
        b->setProperty("variant", variant);
    b->setMinimumHeight(40);
    return b;
}

QLabel *greyLine(const QString &text, QWidget *parent)
{
    auto *label = CrmTheme::label(text, theme::bodyPx, 400, theme::textSecondary, parent);
    label->setWordWrap(true);
    return label;
}

QLineEdit *amountField(const QString &name, const QString &text)
{
    auto *field = new QLineEdit(text);
    field->setObjectName(name);
    installDecimalTextFilter(field);
    return field;
}

// The filter of the amount fields as the user's edits only: the program
// may write a negative amount (a register below zero) that a validator
// would strip. The caret stays right after what was typed.
void stripUserEdits(QLineEdit *field)
{
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // textEdited is emitted for the user's edits and not for setText. That lets program-written
    // amounts pass unfiltered, and it keeps the setText below from calling this handler again.
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString &text) {
        const QString kept = DecimalTextFilter::strip(text);
        if (kept == text)
            return;
        // The caret has to be read before setText, which moves it. Filtering just the part left of
        // it counts the characters that survive there: with "12a3", the caret after the "a" and
        // that letter dropped, "12" remains and the caret goes to 2.
        const int caret = field->cursorPosition();
        const int keptBefore = int(DecimalTextFilter::strip(text.left(caret)).size());
        field->setText(kept);
        field->setCursorPosition(keptBefore);
    });
}

// False while nothing has been loaded, and also when the key is missing, null or holds something
// other than an object.
bool isMap(const std::optional<QJsonObject> &state, const char *key)
{
    return state && state->value(QLatin1String(key)).isObject();
}

} // namespace

ShiftScreen::ShiftScreen(QWidget *parent)
    : SectionView(parent)
{
    ensurePosIcons();
    setObjectName(QStringLiteral("shiftScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::pageBackground);
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages = new QStackedWidget(this);
    outer->addWidget(pages);

    // Loading: the progress indicator alone.
    loadingPage = new QWidget(pages);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    auto *spinner = new ProgressSpinner(40, theme::seed, loadingPage);
    spinner->setObjectName(QStringLiteral("shiftLoading"));
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    pages->addWidget(loadingPage);

    // Closed view.
    closedPage = new QWidget(pages);
    {
        auto *column = new QVBoxLayout(closedPage);
        column->setContentsMargins(28, 24, 28, 24);
        column->setSpacing(16);
        column->addWidget(CrmTheme::sectionHeader(QStringLiteral("Смена"), QStringLiteral("Касса и выручка как на сайте"),
                                                  closedPage));
        // The closed and the open page each own a banner, since both pages exist from the start.
        // The outbox handler in refresh updates the two together, so the hidden one is current
        // when its page comes up.
        closedBanner = new PendingShiftBanner(closedPage);
        column->addWidget(closedBanner);
        auto *card = CrmTheme::cardDecoration(theme::surface, closedPage);
        card->setObjectName(QStringLiteral("shiftClosedCard"));
        card->setMaximumWidth(560);
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(28, 26, 28, 24);
        inner->setSpacing(12);
        auto *clock = new QLabel(card);
        clock->setPixmap(iconPixmap(QStringLiteral("clock"), theme::iconGrey, 48, devicePixelRatioF()));
        clock->setAlignment(Qt::AlignCenter);
        inner->addWidget(clock);
        auto *title = CrmTheme::label(QStringLiteral("Смена не открыта"), theme::headlinePx, 700, theme::textPrimary, card);
        title->setObjectName(QStringLiteral("shiftClosedTitle"));
        title->setAlignment(Qt::AlignCenter);
        inner->addWidget(title);
        closedMessage = CrmTheme::label(QString(), theme::bodyPx, 400, theme::textSecondary, card);
        closedMessage->setObjectName(QStringLiteral("shiftClosedMessage"));
        closedMessage->setAlignment(Qt::AlignCenter);
        closedMessage->setWordWrap(true);
        inner->addWidget(closedMessage);
        inner->addSpacing(4);
        openButton = button(QStringLiteral("Открыть смену"), QStringLiteral("shiftOpenButton"), QString(), card);
        openButton->setIcon(themedIcon(QStringLiteral("play_arrow"), Qt::white));
        inner->addWidget(openButton);
        auto *reload = button(QStringLiteral("Обновить"), QStringLiteral("shiftRefreshButton"), QStringLiteral("outlined"),
                              card);
        inner->addWidget(reload);
        column->addWidget(card, 0, Qt::AlignHCenter);
        column->addStretch(1);
        connect(openButton, &QPushButton::clicked, this, [this] { openShift(); });
        connect(reload, &QPushButton::clicked, this, [this] { startLoad(); });
    }
    pages->addWidget(closedPage);

    // Open view, scrolling when the window is low.
    openPage = new QWidget(pages);
    {
        const CrmTheme::ScrollingPage scrolling = CrmTheme::scrollingPage(openPage, QMargins(28, 24, 28, 24), 16);
        QWidget *body = scrolling.page;
        QVBoxLayout *column = scrolling.column;

        auto *titleRow = new QHBoxLayout();
        auto *titles = new QVBoxLayout();
        titles->setSpacing(4);
        openedTitle = CrmTheme::label(QString(), theme::titleLargePx, 800, theme::textPrimary, body);
        openedTitle->setObjectName(QStringLiteral("shiftOpenedTitle"));
        openedTitle->setWordWrap(true);
        titles->addWidget(openedTitle);
        pointLine = CrmTheme::label(QString(), theme::bodyPx, 400, theme::textSecondary, body);
        pointLine->setObjectName(QStringLiteral("shiftPointLine"));
        pointLine->setWordWrap(true);
        titles->addWidget(pointLine);
        titleRow->addLayout(titles, 1);
        auto *reload = button(QStringLiteral("Обновить"), QStringLiteral("shiftRefreshButton"), QStringLiteral("outlined"),
                              body);
        titleRow->addWidget(reload, 0, Qt::AlignTop);
        column->addLayout(titleRow);
        connect(reload, &QPushButton::clicked, this, [this] { startLoad(); });

        openBanner = new PendingShiftBanner(body);
        column->addWidget(openBanner);

        auto *card = CrmTheme::cardDecoration(theme::surface, body);
        card->setObjectName(QStringLiteral("shiftSummaryCard"));
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(22, 18, 22, 18);
        inner->setSpacing(4);
        // The rows list is filled in the order of rowSpecs, which render depends on. Each Ordinary
        // row opens a group with a gap above it, except the first one, where rows is still empty;
        // the revenue group gets a divider as well.
        for (const RowSpec &spec : rowSpecs()) {
            const QString name = QString::fromLatin1(spec.name);
            if (name == QLatin1String("shiftRevenue")) {
                inner->addSpacing(6);
                inner->addWidget(CrmTheme::divider(card));
                inner->addSpacing(6);
            } else if (spec.kind == ShiftRow::Kind::Ordinary && !rows.isEmpty()) {
                inner->addSpacing(6);
            }
            auto *row = new ShiftRow(name, QString::fromUtf8(spec.label), !spec.countKeys.isEmpty(), spec.kind, card);
            inner->addWidget(row);
            rows.append(row);
        }
        inner->addSpacing(12);
        auto *moves = new QHBoxLayout();
        moves->setSpacing(12);
        depositButton = button(QStringLiteral("Внести деньги"), QStringLiteral("shiftDepositButton"),
                               QStringLiteral("tonal"), card);
        payoutButton = button(QStringLiteral("Выплатить деньги"), QStringLiteral("shiftPayoutButton"), QString(), card);
        payoutButton->setStyleSheet(QStringLiteral("QPushButton { background: #2563EB; }"
                                                   "QPushButton:hover { background: #1D4ED8; }"
                                                   "QPushButton:disabled { background: #BFDBFE; }"));
        moves->addWidget(depositButton, 1);
        moves->addWidget(payoutButton, 1);
        inner->addLayout(moves);
        column->addWidget(card);

        closeButton = button(QStringLiteral("Закрыть смену"), QStringLiteral("shiftCloseButton"), QStringLiteral("danger"),
                             body);
        closeButton->setMinimumHeight(46);
        column->addWidget(closeButton);
        column->addStretch(1);

        connect(depositButton, &QPushButton::clicked, this, [this] { cashDialog(false); });
        connect(payoutButton, &QPushButton::clicked, this, [this] { cashDialog(true); });
        // The cash is taken from the state at the moment of the click, not when the page is built,
        // so the dialog starts from the last loaded summary.
        connect(closeButton, &QPushButton::clicked, this, [this] {
            const QJsonObject summary = state ? state->value(QStringLiteral("summary")).toObject() : QJsonObject();
            closeShift(num(summary.value(QStringLiteral("cashInRegister"))));
        });
    }
    pages->addWidget(openPage);
    // The loading page stays up until the first refresh brings a context, because render does
    // nothing without ctx.auth.
    pages->setCurrentWidget(loadingPage);
}

void ShiftScreen::refresh(const SectionContext &context)
{
    // The banners' queue count follows the outbox between refreshes too.
    if (context.auth && context.auth != ctx.auth) {
        // Removing the old connection first keeps a single outbox watch when the service changes.
        // The handler reads ctx.auth when it runs instead of capturing the pointer, so it follows
        // the current context.
        disconnect(outboxWatch);
        outboxWatch = connect(&context.auth->db().outboxNotifier(), &OutboxNotifier::changed, this, [this] {
            if (!ctx.auth)
                return;
            openBanner->update(*ctx.auth);
            closedBanner->update(*ctx.auth);
        });
    }
    // Assigned after the comparison above, which needs the previous auth, and before startLoad and
    // render, which read the new one.
    ctx = context;
    const bool busyNow = ctx.busyOrSyncing();
    // The first refresh loads whether or not the shell is busy. Recording the flag here means that
    // work already running at that moment still causes a second load when it ends.
    if (!refreshed) {
        refreshed = true;
        wasBusy = busyNow;
        startLoad();
        return;
    }
    // A synchronisation, a push or a sign-out that ended may have changed the
    // shift: read it again.
    const bool ended = wasBusy && !busyNow;
    // Stored only after the comparison with the old value. Over refreshes that are idle, busy,
    // busy, idle, just the last one reloads; the others redraw what is already known.
    wasBusy = busyNow;
    if (ended)
        startLoad();
    else
        render();
}

// The returned task is dropped and the coroutine carries on by itself, so callers such as the
// reload buttons do not wait for the answer.
void ShiftScreen::startLoad()
{
    load();
}

// Fetches the shift state and redraws twice: once to show the loading page, once with the result.
// A failed fetch does not throw to the caller but ends up in the error text, so the actions that
// wait for this task continue normally after it.
QCoro::Task<void> ShiftScreen::load()
{
    QPointer<ShiftScreen> self(this);
    AuthService *auth = ctx.auth;
    if (!auth)
        co_return;
    // Each start takes the next number. If load 1 answers after load 2 has started, it finds 1
    // against 2 and leaves the state, the error and the loading flag to load 2.
    const quint64 generation = ++loadsStarted;
    loading = true;
    error.reset();
    render();
    // The exception is kept for later so that success and failure pass through the same check for
    // a destroyed screen or a newer load before any member is touched.
    std::exception_ptr failure;
    QJsonObject received;
    try {
        auto fetching = auth->fetchShiftState();
        received = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the latest started load sets the state.
    if (!self || generation != loadsStarted)
        co_return;
    loading = false;
    // A failure sets the error but leaves the state of the last successful load in place.
    if (failure) {
        error = formatError(errorText(failure));
        render();
        co_return;
    }
    state = received;
    render();
    // Runs last, once the new state is drawn, because the callback refreshes the shown section and
    // so may come back into refresh. That call normally ends in render, since the first load is
    // done; it loads again only if it also sees busy work end.
    if (ctx.onChanged)
        ctx.onChanged();
}

// Redraws the whole screen from ctx, state, error, loading and acting, and changes none of them,
// so it can be called after any change to these.
void ShiftScreen::render()
{
    if (!ctx.auth)
        return;
    // Button states are set before the early return for loading. The buttons on the hidden pages
    // are then already right when a page appears, also while an action waits for its load with
    // acting still set.
    const bool locked = ctx.busyOrSyncing() || acting;
    openButton->setEnabled(!locked);
    depositButton->setEnabled(!locked);
    payoutButton->setEnabled(!locked);
    closeButton->setEnabled(!locked);
    if (loading) {
        pages->setCurrentWidget(loadingPage);
        return;
    }
    // The open page needs both objects. A shift without a summary, or no state at all, falls
    // through to the closed page.
    if (isMap(state, "shift") && isMap(state, "summary")) {
        const QJsonObject shift = state->value(QStringLiteral("shift")).toObject();
        const QJsonObject summary = state->value(QStringLiteral("summary")).toObject();
        openedTitle->setText(QStringLiteral("Смена открыта ") + fmtOpened(shift.value(QStringLiteral("opened_at"))));
        const QJsonValue point = shift.value(QStringLiteral("point_name"));
        const bool hasPoint = !point.isNull() && !point.isUndefined();
        pointLine->setVisible(hasPoint);
        pointLine->setText(hasPoint ? QStringLiteral("Точка: ") + textForm(point) : QString());
        const QList<RowSpec> &specs = rowSpecs();
        for (int i = 0; i < specs.size(); ++i) {
            std::optional<qint64> count;
            // A spec with no count keys passes an absent count. Otherwise the sum starts at 0, so
            // keys missing from the summary add nothing.
            if (!specs[i].countKeys.isEmpty()) {
                count = 0;
                for (const char *key : specs[i].countKeys)
                    *count += integer(summary.value(QLatin1String(key)));
            }
            rows[i]->setValues(count, num(summary.value(QLatin1String(specs[i].amountKey))));
        }
        openBanner->update(*ctx.auth);
        pages->setCurrentWidget(openPage);
        return;
    }
    QPalette pal = closedMessage->palette();
    const QJsonValue blocking = state ? state->value(QStringLiteral("blocking_message")) : QJsonValue();
    // The error of the last load comes first, then the service's blocking message, then the plain
    // invitation to open a shift. Each branch sets its own colour, so that a red or orange left by
    // an earlier redraw does not stay.
    if (error) {
        closedMessage->setText(*error);
        pal.setColor(QPalette::WindowText, theme::red);
    } else if (blocking.isString() && !blocking.toString().isEmpty()) {
        closedMessage->setText(blocking.toString());
        pal.setColor(QPalette::WindowText, theme::orange);
    } else {
        closedMessage->setText(QStringLiteral("Откройте смену, чтобы принимать продажи и вести кассу."));
        pal.setColor(QPalette::WindowText, theme::textSecondary);
    }
    // pal is a copy, so the chosen colour takes effect only when it is set back on the label.
    closedMessage->setPalette(pal);
    closedBanner->update(*ctx.auth);
    pages->setCurrentWidget(closedPage);
}

// acting does two jobs: render disables the buttons by it, and the actions test it before they
// start. Whoever sets it must clear it on each path on which the screen still exists, or the
// buttons stay locked.
void ShiftScreen::setActing(bool on)
{
    acting = on;
    render();
}

void ShiftScreen::snack(const QString &text)
{
    NoticeHost::post(this, text, NoticeTone::Default, Notice::DefaultDuration, true);
}

// --- opening

QCoro::Task<void> ShiftScreen::openShift()
{
    // The coroutine outlives the click that started it. After each wait the screen may be gone, so
    // self is tested before members are used again.
    QPointer<ShiftScreen> self(this);
    AuthService *auth = ctx.auth;
    if (!auth || acting || ctx.busyOrSyncing())
        co_return;
    try {
        const QList<QJsonObject> available = accessiblePoints(auth->pointsOfSale());
        if (available.isEmpty()) {
            snack(QStringLiteral("Нет доступных точек продаж"));
            co_return;
        }
        const QString preselected = initialPoint(available, auth->selectedPointId());
        const double suggested = state ? num(state->value(QStringLiteral("suggested_opening_cash"))) : 0.0;
        // Copied before the dialog opens and used for the button text, the warning box and the
        // action sent. The three agree even if a refresh replaces the state while the user is
        // deciding.
        const QJsonValue blocking = state ? state->value(QStringLiteral("blocking_shift")) : QJsonValue();

        QPointer<MessageDialog> dialog = new MessageDialog(
            this, QStringLiteral("Открыть смену"), QString(),
            {{QStringLiteral("Отмена"), QStringLiteral("shiftOpenCancel"), QStringLiteral("text")},
             {blocking.isObject() ? QStringLiteral("Закрыть чужую и открыть") : QStringLiteral("Открыть смену"),
              QStringLiteral("shiftOpenConfirm"), QStringLiteral("filled")}});
        dialog->setObjectName(QStringLiteral("shiftOpenDialog"));
        dialog->setFixedWidth(400);
        QVBoxLayout *body = dialog->bodyLayout();
        body->addWidget(greyLine(QStringLiteral("Укажите сумму в кассе при открытии смены"), dialog));
        if (blocking.isObject()) {
            const QJsonValue user = blocking.toObject().value(QStringLiteral("user_name"));
            auto *box = new Card(dialog, theme::orangePale, 10, false);
            box->setBorderColor(theme::orangeBorder);
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(12, 10, 12, 10);
            auto *text = CrmTheme::label(QStringLiteral("Уже открыта смена: ")
                                             + ((user.isNull() || user.isUndefined()) ? QStringLiteral("—") : textForm(user)),
                                         theme::bodyPx, 600, theme::orange, box);
            text->setObjectName(QStringLiteral("shiftOpenBlocking"));
            text->setWordWrap(true);
            boxLayout->addWidget(text);
            body->addWidget(box);
        }
        auto *points = new PointChoice(available, preselected, QStringLiteral("shiftOpenPoint"), false, dialog);
        body->addWidget(points);
        QLineEdit *amount = amountField(QStringLiteral("shiftOpenAmount"), fieldAmount(suggested));
        body->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Сумма в кассе, ₽"), amount));
        auto asking = askShiftOpening(dialog, points, amount);
        const std::optional<ShiftOpeningChoice> choice = co_await asking;
        // An empty choice means no opening was confirmed. Nothing is locked at this point, so
        // leaving needs no cleanup.
        if (!self || !choice)
            co_return;
        const QString action = blocking.isObject() ? QStringLiteral("close_and_open") : QString();

        // No second press until the opening and its load have ended.
        setActing(true);
        auto sending = openShiftAskingOnConflict(this, auth, action, choice->pointId, choice->openingCash);
        const ShiftOpeningOutcome outcome = co_await sending;
        if (!self)
            co_return;
        using Result = ShiftOpeningOutcome::Result;
        // Both results mean the shown state is out of date, so both load it again. The load is
        // awaited with the buttons still locked, which puts the notice after the new state is
        // drawn. Only Opened gets the success text below.
        if (outcome.result == Result::Opened || outcome.result == Result::Reopened) {
            auto loading = load();
            co_await loading;
            if (!self)
                co_return;
        }
        if (outcome.result == Result::Opened) {
            // The queue length is added only offline and only when something waits: with three
            // operations the notice ends in "· в очереди 3".
            const int waiting = auth->outboxCount();
            QString text = QStringLiteral("Смена открыта");
            if (!ctx.online) {
                text = QStringLiteral("Смена открыта офлайн");
                if (waiting > 0)
                    text += QStringLiteral(" · в очереди ") + QString::number(waiting);
            }
            snack(text);
        }
        if (outcome.failure)
            snack(errorText(outcome.failure));
        setActing(false);
    } catch (...) {
        // A task nobody waits for lets nothing escape.
        if (self)
            self->setActing(false);
    }
}

// --- closing

QCoro::Task<void> ShiftScreen::closeShift(double cash)
{
    // The user splits the cash in the register between what is taken out and what stays. Only the
    // amount that stays is sent to the service; the take-out field counts through what it writes
    // into the other one.
    QPointer<ShiftScreen> self(this);
    AuthService *auth = ctx.auth;
    if (!auth || acting || ctx.busyOrSyncing())
        co_return;
    // Called after the close whether or not the screen is still shown: the
    // shell's callback does nothing once the shell has gone.
    const std::function<void()> changed = ctx.onChanged;
    try {
        QPointer<MessageDialog> dialog = new MessageDialog(
            this, QStringLiteral("Закрыть смену"), QString(),
            {{QStringLiteral("Отмена"), QStringLiteral("shiftCloseCancel"), QStringLiteral("text")},
             {QStringLiteral("Закрыть смену"), QStringLiteral("shiftCloseConfirm"), QStringLiteral("danger")}});
        dialog->setObjectName(QStringLiteral("shiftCloseDialog"));
        dialog->setFixedWidth(380);
        QVBoxLayout *body = dialog->bodyLayout();
        auto *now = CrmTheme::label(QStringLiteral("Сейчас в кассе: ") + money(cash) + QStringLiteral(" ₽"), theme::bodyPx + 1,
                                    700, theme::textPrimary, dialog);
        now->setObjectName(QStringLiteral("shiftCloseCash"));
        body->addWidget(now);
        QLineEdit *takeOut = amountField(QStringLiteral("shiftCloseTakeOut"), QStringLiteral("0"));
        // The two fields start out consistent: 0 taken out and the full cash left. The handlers
        // below keep their sum equal to the cash while the entries are within range.
        auto *leave = new QLineEdit(fieldAmount(cash));
        leave->setObjectName(QStringLiteral("shiftCloseLeave"));
        stripUserEdits(leave);
        body->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Сумма в инкассацию, ₽"), takeOut));
        body->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Оставить в кассе, ₽"), leave));
        // Each field writes the other; the field being typed in keeps what was
        // typed unless it leaves the range of the cash in the register.
        // A text that is no number writes nothing into the other field: it
        // is refused under itself, and the closing waits until it reads.
        connect(takeOut, &QLineEdit::textEdited, leave, [leave, takeOut, cash](const QString &text) {
            const std::optional<double> typed = readNumberField(takeOut, 0.0);
            if (!typed)
                return;
            // With 5000 in the register, typing 1200 writes "3800.00" into the other field. Typing
            // 7000 counts as 5000 and leaves "0.00" there.
            const double out = std::min(std::max(*typed, 0.0), cash);
            leave->setText(fieldAmount(cash - out));
            setFieldError(leave, QString());
        });
        connect(leave, &QLineEdit::textEdited, takeOut, [leave, takeOut, cash] {
            // Reads the field and not the signal's argument: the filter from stripUserEdits was
            // connected earlier, so it has already run and may have shortened the text.
            const QString text = leave->text();
            if (!readNumberField(leave, 0.0))
                return;
            const double left = boundedLeft(text, cash);
            // The field is rewritten only when the bound changed the number, so half-typed text is
            // not reformatted under the caret. With 5000 in the register, "300" stays as typed and
            // the other field gets "4700.00", while "6000" turns into "5000.00" and the other into
            // "0.00".
            if (readTypedAmount(text).value_or(0) != left)
                leave->setText(fieldAmount(left));
            takeOut->setText(fieldAmount(cash - left));
            setFieldError(takeOut, QString());
        });
        connect(leave, &QLineEdit::editingFinished, leave, [leave, cash] {
            // A text that does not read as a number is left for the user to correct. An empty
            // field passes this test and is filled in as zero, "0.00" for a register that is not
            // negative; "300" becomes "300.00".
            if (!readTypedAmount(leave->text()) && !leave->text().trimmed().isEmpty())
                return;
            const QString tidy = fieldAmount(boundedLeft(leave->text(), cash));
            if (leave->text() != tidy)
                leave->setText(tidy);
        });
        dialog->setCheck([takeOut, leave](int index) {
            if (index != 1)
                return true;
            // Both fields are read into variables before they are combined. A direct && would skip
            // the second reading when the first fails, and its field would then show no message of
            // its own.
            const bool outReads = readNumberField(takeOut, 0.0).has_value();
            const bool leftReads = readNumberField(leave, 0.0).has_value();
            return outReads && leftReads;
        });

        dialog->open();
        DialogFinished finished(dialog.data());
        const std::optional<int> code = co_await finished;
        if (!dialog)
            co_return;
        const double closingCash = boundedLeft(leave->text(), cash);
        dialog->deleteLater();
        // The check above sees the confirm button as index 1, while the finished dialog reports it
        // as code 2. An absent code also differs from 2 and so counts as cancelling.
        if (!self || code != 2)
            co_return;

        setActing(true);
        // Catches the failure of the closing alone, which is reported to the user. Exceptions
        // thrown elsewhere in this coroutine reach the outer catch, which just unlocks the
        // buttons.
        std::exception_ptr failure;
        try {
            auto closing = auth->closeShift(closingCash);
            co_await closing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (self) {
                auto loading = load();
                co_await loading;
            }
            // A successful load has already made this call, but a failed or superseded one has
            // not, and with the screen gone there is no load. Calling the copy here covers those
            // cases. The callback can also lead to the screen's removal, so self is tested again
            // afterwards.
            if (changed)
                changed();
            if (self)
                snack(QStringLiteral("Смена закрыта"));
        } else if (self) {
            snack(errorText(failure));
        }
        if (self)
            setActing(false);
    } catch (...) {
        if (self)
            self->setActing(false);
    }
}

// --- deposit and payout

QCoro::Task<void> ShiftScreen::cashDialog(bool payout)
{
    // One dialog serves both directions; payout selects the texts, the rule about the comment and
    // the service call. The entry is checked before setActing, so the early returns below leave no
    // lock behind.
    QPointer<ShiftScreen> self(this);
    AuthService *auth = ctx.auth;
    if (!auth || acting || ctx.busyOrSyncing())
        co_return;
    try {
        QPointer<MessageDialog> dialog = new MessageDialog(
            this, payout ? QStringLiteral("Выплатить деньги") : QStringLiteral("Внести деньги"), QString(),
            {{QStringLiteral("Отмена"), QStringLiteral("shiftCashCancel"), QStringLiteral("text")},
             {QStringLiteral("Подтвердить"), QStringLiteral("shiftCashConfirm"), QStringLiteral("filled")}});
        dialog->setObjectName(QStringLiteral("shiftCashDialog"));
        dialog->setFixedWidth(360);
        QVBoxLayout *body = dialog->bodyLayout();
        QLineEdit *amount = amountField(QStringLiteral("shiftCashAmount"), QString());
        body->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Сумма, ₽"), amount));
        auto *comment = new QPlainTextEdit();
        comment->setObjectName(QStringLiteral("shiftCashComment"));
        comment->setTabChangesFocus(true);
        CrmTheme::setVisibleLines(comment, 2);
        body->addWidget(CrmTheme::fieldDecoration(
            payout ? QStringLiteral("Комментарий (обязательно)") : QStringLiteral("Комментарий"), comment));
        dialog->setInitialFocus(amount);
        // A typo keeps the dialog open with the field's message; an empty
        // field reads as nothing and is answered below.
        dialog->setCheck([amount](int index) { return index != 1 || readNumberField(amount, 0.0).has_value(); });

        dialog->open();
        DialogFinished finished(dialog.data());
        const std::optional<int> code = co_await finished;
        if (!dialog)
            co_return;
        // The amount and the comment are read before deleteLater, while the fields still exist. An
        // unreadable or empty amount becomes 0 and is refused by the test that follows.
        const double value = readNumberField(amount, 0.0).value_or(0);
        const QString note = comment->toPlainText().trimmed();
        dialog->deleteLater();
        if (!self || code != 2)
            co_return;
        // Written as a negated comparison so that a NaN is refused together with zero and negative
        // amounts.
        if (!(value > 0)) {
            snack(QStringLiteral("Введите сумму больше 0"));
            co_return;
        }
        if (payout && note.isEmpty()) {
            snack(QStringLiteral("Для выплаты укажите комментарий"));
            co_return;
        }

        setActing(true);
        std::exception_ptr failure;
        try {
            if (payout) {
                auto paying = auth->shiftCashOut(note, value);
                co_await paying;
            } else {
                // A deposit may go without a comment, and an empty one is passed as no value
                // instead of an empty string. For a payout the check above has already ensured
                // some text.
                auto depositing = auth->shiftCashIn(note.isEmpty() ? std::nullopt : std::optional<QString>(note), value);
                co_await depositing;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure) {
            auto loading = load();
            co_await loading;
            if (!self)
                co_return;
            snack(payout ? QStringLiteral("Выплата записана") : QStringLiteral("Внесение записано"));
        } else {
            snack(errorText(failure));
        }
        setActing(false);
    } catch (...) {
        if (self)
            self->setActing(false);
    }
}

// --- texts and readings

double ShiftScreen::num(const QJsonValue &value)
{
    return readLenientNumber(value);
}

qint64 ShiftScreen::integer(const QJsonValue &value)
{
    // QJsonValue reports integers as doubles too, so the variant's type tells the two apart.
    // toInteger then returns the whole number without a detour through double, which could not
    // hold large values exactly.
    if (value.isDouble()) {
        // A count the service computed is an integer; a real such as 3.0,
        // as sent, is not read as a count.
        const QVariant held = value.toVariant();
        if (held.typeId() == QMetaType::LongLong || held.typeId() == QMetaType::Int)
            return value.toInteger();
    }
    // Reals that did not pass the test above end here as 0 and are not parsed as text.
    if (value.isNull() || value.isUndefined() || value.isDouble())
        return 0;
    bool ok = false;
    // Counts may also arrive as strings: " 12 " gives 12, while "3.0", plain words and numbers
    // beyond 64 bits fail to parse and give 0.
    const qint64 parsed = textForm(value).trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

QString ShiftScreen::money(double amount)
{
    return formatGroupedWhole(amount);
}

// Falls back in two steps: a missing or empty value shows a dash, and a text that cannot be read
// as a time is shown exactly as it came, so the title never loses what the service sent.
QString ShiftScreen::fmtOpened(const QJsonValue &openedAt)
{
    if (openedAt.isNull() || openedAt.isUndefined())
        return QStringLiteral("—");
    const QString text = textForm(openedAt);
    if (text.isEmpty())
        return QStringLiteral("—");
    const std::optional<TimestampText> fields = readTimestampText(text);
    if (!fields)
        return text;
    QDateTime shown;
    // A time with an offset is a fixed instant and is converted to the computer's zone: 09:30 at
    // +00:00 shows as 12:30 where local time is three hours ahead. Without an offset the fields
    // are labelled UTC merely to keep them from being shifted, so 09:30 shows as 09:30 in any
    // zone.
    if (fields->offsetMicros) {
        const std::optional<qint64> instant = timestampInstantMicros(*fields, *fields->offsetMicros);
        if (!instant)
            return text;
        shown = QDateTime::fromMSecsSinceEpoch(*instant / 1000, Qt::LocalTime);
    } else {
        // Local wall-clock fields stand as they are.
        shown = QDateTime::fromMSecsSinceEpoch(fields->wallMicros / 1000, Qt::UTC);
    }
    if (!shown.isValid())
        return text;
    // The quotes make the letter between date and time literal text in the pattern, as in
    // "05.03.2024 в 09:30".
    return shown.toString(QStringLiteral("dd.MM.yyyy 'в' HH:mm"));
}

// Turns the text of a failed load into a message for the user by searching it for known fragments,
// case-sensitively. The first match wins, so the specific cases must stay above the general
// clean-up at the end.
QString ShiftScreen::formatError(const QString &failureText)
{
    // Both fragments are required: a parse failure alone does not show that the server answered
    // with a web page in place of data.
    if (failureText.contains(QLatin1String("FormatException")) && failureText.contains(QLatin1String("<html>")))
        return QStringLiteral("Сервер вернул неверный ответ. Обновите приложение или обратитесь к администратору.");
    if (failureText.contains(QLatin1String("CERTIFICATE_VERIFY_FAILED"))
        || failureText.contains(QLatin1String("HandshakeException"))
        || failureText.contains(QLatin1String("Hostname mismatch"))) {
        const QUrl site(settings::siteAddress());
        return QStringLiteral("Ошибка защищённого соединения с сервером (SSL). Проверьте, что на сервере настроен "
                              "сертификат для домена ")
            + site.host() + QLatin1Char('.');
    }
    if (failureText.contains(QLatin1String("404")) && failureText.contains(QLatin1String("not_found")))
        return QStringLiteral("На сервере нет API смены. Загрузите обновлённые файлы app_api на хостинг.");
    QString text = failureText;
    // The 11 removed characters are the length of "Exception: " with its space, so the number must
    // change with the text. "Exception: timeout" becomes "timeout", and only the first occurrence
    // is cut.
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

// An empty string stands for no preselection, so the dialog's point choice receives a plain
// QString in either case.
QString ShiftScreen::initialPoint(const QList<QJsonObject> &available, const std::optional<QString> &selected)
{
    return preselectedPoint(available, selected).value_or(QString());
}

// Text that is not a number counts as 0. With 5000 in the register, "6000" gives 5000 and "300"
// gives 300. The upper bound is applied last, so for a register at -200 the result is -200
// whatever was typed; std::clamp would be undefined there, its lower limit being above the upper
// one.
double ShiftScreen::boundedLeft(const QString &typed, double cash)
{
    return std::min(std::max(readTypedAmount(typed).value_or(0), 0.0), cash);
}

} // namespace dorlemix

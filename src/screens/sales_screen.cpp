#include "screens/sales_screen.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "screens/point_choice.h"
#include "screens/section_page.h"
#include "services/auth_service.h"
#include "services/shift_offline_helper.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/icons.h"
#include "widgets/in_window_dialog.h"
#include "widgets/notice_host.h"
#include "widgets/payment_choice_tile.h"
#include "widgets/pos_icons.h"
#include "widgets/product_catalog_filter_bar.h"
#include "widgets/product_list_view.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <utility>

namespace dorlemix {

namespace {

constexpr int ReceiptWidth = 320;

QLabel *centredGrey(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = CrmTheme::label(text, theme::bodyPx, 400, theme::textSecondary, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The fields a history search looks in, joined by blanks: the payment is
// found by its code, not by its label.
QStringList historyFields(const QJsonObject &row)
{
    return {readString(row.value(QStringLiteral("client_name"))), readString(row.value(QStringLiteral("id"))),
            readString(row.value(QStringLiteral("payment_method")))};
}

} // namespace

SalesScreen::SalesScreen(QWidget *parent)
    : SectionView(parent)
    , search(historyFields, RecordSearch::Mode::Joined)
{
    ensurePosIcons();
    setObjectName(QStringLiteral("salesScreen"));
    QWidget *page = sectionPageWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 12);
    column->setSpacing(12);

    column->addWidget(CrmTheme::sectionHeader(QStringLiteral("Продажи"), QStringLiteral("Касса и история как на сайте"), page));

    auto *shiftRow = new QHBoxLayout();
    shiftLine = CrmTheme::label(QString(), theme::bodyPx + 1, 600, theme::textSecondary, page);
    shiftLine->setObjectName(QStringLiteral("salesShiftLine"));
    shiftRow->addWidget(shiftLine, 1);
    openShiftButton = new QPushButton(themedIcon(QStringLiteral("play_arrow"), Qt::white), QStringLiteral("Открыть смену"), page);
    openShiftButton->setObjectName(QStringLiteral("salesOpenShiftButton"));
    shiftRow->addWidget(openShiftButton);
    column->addLayout(shiftRow);
    connect(openShiftButton, &QPushButton::clicked, this, [this] { showOpenShiftDialog(); });

    tabWidget = new QTabWidget(page);
    tabWidget->setObjectName(QStringLiteral("salesTabs"));
    tabWidget->setDocumentMode(true);
    column->addWidget(tabWidget, 1);

    // --- tab "Касса": catalog beside the receipt
    auto *desk = new QWidget(tabWidget);
    auto *deskLayout = new QHBoxLayout(desk);
    deskLayout->setContentsMargins(0, 12, 0, 0);
    deskLayout->setSpacing(16);

    auto *catalogColumn = new QVBoxLayout();
    catalogColumn->setSpacing(10);
    bar = new ProductCatalogFilterBar(desk);
    catalogColumn->addWidget(bar);
    catalogResults = new QStackedWidget(desk);
    products = new ProductListView(catalogResults);
    products->rowDelegate()->setThumbnailSize(44);
    products->rowDelegate()->setArticleShown(false);
    // A click on the catalog takes the focus, so a receipt field being typed
    // in applies its text before the product is added.
    products->setFocusPolicy(Qt::ClickFocus);
    nothingFound = centredGrey(QStringLiteral("Ничего не найдено"), QStringLiteral("salesNothingFound"), catalogResults);
    catalogResults->addWidget(products);
    catalogResults->addWidget(nothingFound);
    catalogColumn->addWidget(catalogResults, 1);
    deskLayout->addLayout(catalogColumn, 1);

    auto *receipt = CrmTheme::cardDecoration(theme::surface, desk);
    receipt->setObjectName(QStringLiteral("salesReceipt"));
    receipt->setFixedWidth(ReceiptWidth);
    auto *receiptLayout = new QVBoxLayout(receipt);
    receiptLayout->setContentsMargins(16, 14, 16, 14);
    receiptLayout->setSpacing(10);
    auto *receiptTitle = CrmTheme::label(QStringLiteral("Чек"), theme::headlinePx - 2, 700, theme::textPrimary, receipt);
    receiptLayout->addWidget(receiptTitle);
    receiptPages = new QStackedWidget(receipt);
    emptyReceipt = centredGrey(QStringLiteral("Добавьте товары"), QStringLiteral("salesEmptyReceipt"), receiptPages);
    receiptScroll = new QScrollArea(receiptPages);
    receiptScroll->setWidgetResizable(true);
    receiptScroll->setFrameShape(QFrame::NoFrame);
    receiptScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rowsBox = new QWidget(receiptScroll);
    receiptRows = new QVBoxLayout(rowsBox);
    receiptRows->setContentsMargins(0, 0, 4, 0);
    receiptRows->setSpacing(0);
    receiptRows->addStretch(1);
    receiptScroll->setWidget(rowsBox);
    receiptScroll->viewport()->setAutoFillBackground(false);
    rowsBox->setAutoFillBackground(false);
    receiptPages->addWidget(emptyReceipt);
    receiptPages->addWidget(receiptScroll);
    receiptLayout->addWidget(receiptPages, 1);
    totalLabel = CrmTheme::label(QString(), 18, 800, theme::textPrimary, receipt);
    totalLabel->setObjectName(QStringLiteral("salesTotal"));
    receiptLayout->addWidget(totalLabel);
    payButton = new QPushButton(QStringLiteral("ОПЛАТИТЬ"), receipt);
    payButton->setObjectName(QStringLiteral("salesPayButton"));
    payButton->setMinimumHeight(46);
    receiptLayout->addWidget(payButton);
    deskLayout->addWidget(receipt);
    tabWidget->addTab(desk, QString());

    // --- tab "История"
    auto *historyTab = new QWidget(tabWidget);
    auto *historyLayout = new QVBoxLayout(historyTab);
    historyLayout->setContentsMargins(0, 12, 0, 0);
    historyLayout->setSpacing(10);
    historySearch = new QLineEdit();
    historySearch->setObjectName(QStringLiteral("salesHistorySearch"));
    historySearch->setClearButtonEnabled(true);
    historyLayout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Поиск"), historySearch, QStringLiteral("Клиент, № чека...")));
    historyPages = new QStackedWidget(historyTab);
    historyList = new RecordListView(&SalesScreen::historyCard, historyPages);
    historyList->setObjectName(QStringLiteral("salesHistoryList"));
    noSales = centredGrey(QStringLiteral("Нет продаж за период"), QStringLiteral("salesNoHistory"), historyPages);
    historyPages->addWidget(historyList);
    historyPages->addWidget(noSales);
    historyLayout->addWidget(historyPages, 1);
    tabWidget->addTab(historyTab, QString());

    stack = new PlaceholderOrContent(QStringLiteral("Продажи"),
                                     QStringLiteral("Синхронизируйте данные для загрузки товаров и истории продаж."),
                                     QStringLiteral("cash_register"), page, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stack);

    connect(bar, &ProductCatalogFilterBar::searchChanged, this, &SalesScreen::applyCatalogFilter);
    connect(bar, &ProductCatalogFilterBar::categoryChanged, this, [this](const QString &id) {
        categoryId = id;
        bar->setCategoryId(id);
        applyCatalogFilter();
    });
    // The delegate opens the picture of a clicked thumbnail before the
    // view reports the click.
    connect(products->rowDelegate(), &ProductRowDelegate::pictureClicked, this, [this] { pictureOpened = true; });
    connect(products, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (std::exchange(pictureOpened, false))
            return;
        addToCart(products->productModel()->productAt(index.row()));
    });
    connect(payButton, &QPushButton::clicked, this, [this] { checkout(); });
    connect(historySearch, &QLineEdit::textChanged, this, [this] { renderHistory(); });
}

// --- rebuild

void SalesScreen::refresh(const SectionContext &context)
{
    ctx = context;
    render();
}

void SalesScreen::render()
{
    if (!ctx.auth)
        return;
    if (!ctx.auth->hasSyncData()) {
        stack->showPlaceholder(ctx);
        return;
    }
    stack->showContent();
    renderShiftLine();

    ProductListModel &model = *products->productModel();
    model.setProducts(ctx.auth->db().getModuleList(QStringLiteral("core"), QStringLiteral("products")));
    products->rowDelegate()->setSiteBaseUrl(ctx.auth->siteBaseUrl());
    bar->setCategories(model.categories(ctx.auth->cachedCategories()));
    bar->setCategoryId(categoryId);
    applyCatalogFilter();

    renderReceipt();
    renderHistory();
    renderTabs();
}

bool SalesScreen::locked() const
{
    return ctx.busyOrSyncing();
}

std::optional<QJsonObject> SalesScreen::shiftEntry() const
{
    if (!ctx.auth)
        return std::nullopt;
    const std::optional<QJsonObject> profile = ctx.auth->bootstrap();
    if (!profile)
        return std::nullopt;
    const QJsonValue shift = profile->value(QStringLiteral("shift"));
    if (!shift.isObject())
        return std::nullopt;
    return shift.toObject();
}

void SalesScreen::renderShiftLine()
{
    const bool open = ctx.auth->isShiftOpen();
    QString text = QStringLiteral("Смена: ") + (open ? QStringLiteral("открыта") : QStringLiteral("закрыта"));
    if (const std::optional<QJsonObject> shift = shiftEntry()) {
        const QString point = formatAsReceived(shift->value(QStringLiteral("point_name")));
        if (!point.isEmpty())
            text += QStringLiteral(" · ") + point;
    }
    shiftLine->setText(text);
    QPalette pal = shiftLine->palette();
    pal.setColor(QPalette::WindowText, open ? theme::green : theme::textSecondary);
    shiftLine->setPalette(pal);
    openShiftButton->setVisible(!open);
    // Disabled from the dialog's yes until the opening has ended, too.
    openShiftButton->setEnabled(!locked() && !opening);
}

void SalesScreen::applyCatalogFilter()
{
    ProductListModel &model = *products->productModel();
    model.setFilter(categoryId, bar->searchText());
    catalogResults->setCurrentWidget(model.rowCount() == 0 ? static_cast<QWidget *>(nothingFound) : products);
}

void SalesScreen::renderReceipt()
{
    // Rows of lines that left the cart go; new lines get a row; every row
    // shows its own line's values.
    QSet<const QJsonObject *> present;
    for (const CartLine &line : std::as_const(lines))
        present.insert(line.get());
    for (auto it = tiles.begin(); it != tiles.end();) {
        if (!present.contains(it.key())) {
            CartLineTile *gone = it.value();
            receiptRows->removeWidget(gone);
            gone->hide();
            // Later: the row may be the sender of the click that removed it.
            gone->deleteLater();
            it = tiles.erase(it);
        } else {
            ++it;
        }
    }
    QWidget *rowsBox = receiptScroll->widget();
    for (int i = 0; i < lines.size(); ++i) {
        const CartLine &line = lines.at(i);
        CartLineTile *tile = tiles.value(line.get());
        if (!tile) {
            QPointer<SalesScreen> self(this);
            std::weak_ptr<QJsonObject> weak = line;
            tile = new CartLineTile(
                line, ctx.auth->siteBaseUrl(),
                [self] {
                    if (self)
                        self->render();
                },
                [self, weak] {
                    if (self)
                        if (CartLine held = weak.lock())
                            self->removeLine(held);
                },
                rowsBox);
            tiles.insert(line.get(), tile);
        }
        if (receiptRows->indexOf(tile) != i) {
            receiptRows->removeWidget(tile);
            receiptRows->insertWidget(i, tile);
        }
        tile->setDividerShown(i > 0);
        tile->syncFromLine();
        tile->show();
    }
    receiptPages->setCurrentWidget(lines.isEmpty() ? static_cast<QWidget *>(emptyReceipt) : receiptScroll);
    totalLabel->setText(QStringLiteral("Итого: ") + kopeckAmountText(cartTotal()) + QStringLiteral(" ₽"));
    payButton->setEnabled(!locked() && !lines.isEmpty());
}

void SalesScreen::renderHistory()
{
    if (!ctx.auth)
        return;
    const RowList rows = ctx.auth->cachedSalesOrders();
    QList<int> shown = search.match(rows, historySearch->text());
    // A sale whose push lost its reply is listed by the platform already.
    const QSet<QString> twice = ShiftOfflineHelper::salesListedTwice(rows);
    if (!twice.isEmpty())
        shown.removeIf([&](int i) { return twice.contains(textOf(rows.at(i).value(QLatin1String("id")))); });
    historyList->records()->setRows(rows, shown);
    historyPages->setCurrentWidget(shown.isEmpty() ? static_cast<QWidget *>(noSales) : historyList);
}

void SalesScreen::renderTabs()
{
    tabWidget->setTabText(0, QStringLiteral("Касса (%1)").arg(lines.size()));
    const RowList rows = ctx.auth->cachedSalesOrders();
    tabWidget->setTabText(1, QStringLiteral("История (%1)").arg(rows.size() - ShiftOfflineHelper::salesListedTwice(rows).size()));
}

QList<CartLineTile *> SalesScreen::receiptTiles() const
{
    QList<CartLineTile *> out;
    for (const CartLine &line : lines)
        if (CartLineTile *tile = tiles.value(line.get()))
            out.append(tile);
    return out;
}

double SalesScreen::cartTotal() const
{
    double sum = 0;
    for (const CartLine &line : lines)
        sum += CartLineTile::lineTotal(*line);
    return roundHalfAwayFromZero(sum, 2);
}

void SalesScreen::notice(const QString &text)
{
    NoticeHost::post(this, text, NoticeTone::Default, Notice::DefaultDuration, false);
}

// --- the cart

QJsonObject SalesScreen::cartLineFor(const QJsonObject &product)
{
    auto stored = [&](const char *key) {
        const QJsonValue v = product.value(QLatin1String(key));
        return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
    };
    return QJsonObject{
        {QStringLiteral("product_id"), formatAsReceived(product.value(QStringLiteral("id")))},
        {QStringLiteral("product_name"), stored("name")},
        {QStringLiteral("category_id"), formatAsReceived(product.value(QStringLiteral("category_id")))},
        {QStringLiteral("quantity"), 1.0},
        {QStringLiteral("price"), roundHalfAwayFromZero(sellPrice(product.value(QStringLiteral("sell_price"))), 2)},
        {QStringLiteral("line_discount_percent"), 0},
        {QStringLiteral("image_url"), stored("image_url")},
        {QStringLiteral("image_local_path"), stored("image_local_path")},
        {QStringLiteral("image"), stored("image")},
    };
}

double SalesScreen::sellPrice(const QJsonValue &value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble()) ? value.toDouble() : 0;
    if (!value.isString())
        return 0;
    // A price sent as text ("1 500,50") is read as a person writes it.
    return readTypedAmount(value.toString()).value_or(0);
}

void SalesScreen::addToCart(const QJsonObject &product)
{
    const QString id = formatAsReceived(product.value(QStringLiteral("id")));
    // A line of the sale being pushed is not grown: the product starts a
    // line of the next sale.
    for (const CartLine &line : std::as_const(lines)) {
        if (paying.contains(line.get()))
            continue;
        if (line->value(QStringLiteral("product_id")).toString() == id) {
            const QJsonValue held = line->value(QStringLiteral("quantity"));
            line->insert(QStringLiteral("quantity"), readDouble(held, 0) + 1);
            render();
            return;
        }
    }
    lines.append(std::make_shared<QJsonObject>(cartLineFor(product)));
    render();
}

void SalesScreen::removeLine(const CartLine &line)
{
    lines.removeIf([&](const CartLine &l) { return l.get() == line.get(); });
    render();
}

// --- paying

QJsonObject SalesScreen::salePayload(const QList<QJsonObject> &paidLines, const SalesPaymentResult &payment,
                                     const QString &saleId, const std::optional<QJsonObject> &shift)
{
    QJsonArray items;
    for (QJsonObject item : paidLines) {
        item.remove(QStringLiteral("image_url"));
        item.remove(QStringLiteral("image_local_path"));
        items.append(item);
    }
    QJsonObject payload{
        {QStringLiteral("items"), items},
        {QStringLiteral("payment_method"), payment.paymentMethod},
        {QStringLiteral("offline_sync_id"), saleId},
    };
    if (payment.clientId && !payment.clientId->isEmpty())
        payload.insert(QStringLiteral("client_id"), *payment.clientId);
    if (payment.bonusDiscount > 0)
        payload.insert(QStringLiteral("bonus_discount_rub"),
                       QString::number(roundHalfAwayFromZero(payment.bonusDiscount, 2), 'f', 2));
    if (shift) {
        const QJsonValue point = shift->value(QStringLiteral("point_id"));
        if (!point.isUndefined() && !point.isNull())
            payload.insert(QStringLiteral("point_id"), point);
    }
    if (payment.paymentMethod == QLatin1String("MIXED")) {
        payload.insert(QStringLiteral("payment_cash"), roundHalfAwayFromZero(payment.cash.value_or(0), 2));
        payload.insert(QStringLiteral("payment_card"), roundHalfAwayFromZero(payment.card.value_or(0), 2));
    } else if (payment.paymentMethod == QLatin1String("CASH")) {
        // The cash the customer hands over: the lines as the desk showed
        // them less the bonus discount, so the drawer and the platform agree.
        double lines = 0;
        for (const QJsonObject &item : paidLines)
            lines += CartLineTile::lineTotal(item);
        const double bonus = payment.bonusDiscount > 0 ? roundHalfAwayFromZero(payment.bonusDiscount, 2) : 0.0;
        payload.insert(QStringLiteral("payment_cash"), roundHalfAwayFromZero(std::max(0.0, lines - bonus), 2));
    }
    return payload;
}

QCoro::Task<void> SalesScreen::checkout()
{
    QPointer<SalesScreen> self(this);
    AuthService *auth = ctx.auth;
    if (!auth || lines.isEmpty() || locked() || !paying.isEmpty())
        co_return;
    try {
        if (!auth->isShiftOpen()) {
            notice(QStringLiteral("Сначала откройте смену"));
            co_return;
        }
        // A number refused in the receipt is not guessed at: the cashier
        // corrects it first.
        for (CartLineTile *tile : receiptTiles()) {
            if (tile->hasRefusedField()) {
                notice(QStringLiteral("Исправьте количество или цену в чеке"));
                co_return;
            }
        }
        QJsonArray clients;
        for (const QJsonObject &client : auth->cachedClients())
            clients.append(client);
        QJsonArray items;
        for (const CartLine &line : std::as_const(lines))
            items.append(*line);
        auto asking = showSalesPaymentDialog(this, cartTotal(), clients, items, auth->bonusSettings());
        const std::optional<SalesPaymentResult> payment = co_await asking;
        if (!self || !payment)
            co_return;
        if (payment->paymentMethod == QLatin1String("MIXED") && (!payment->cash || !payment->card))
            co_return;
        // The push can take a while: the sale carries the lines as they are
        // now, and only these lines leave the cart afterwards.
        if (lines.isEmpty() || locked() || !paying.isEmpty())
            co_return;
        const QList<CartLine> paid = lines;
        QList<QJsonObject> paidCopies;
        for (const CartLine &line : paid) {
            paidCopies.append(*line);
            paying.insert(line.get());
        }
        const QString id = auth->newSaleSyncId();
        const QJsonObject operation{
            {QStringLiteral("id"), id},
            {QStringLiteral("module"), QStringLiteral("sales")},
            {QStringLiteral("type"), QStringLiteral("create_sale")},
            {QStringLiteral("payload"), salePayload(paidCopies, *payment, id, shiftEntry())},
        };
        const std::function<QCoro::Task<bool>(QList<QJsonObject>)> push = ctx.onPushAndRefresh;
        bool kept = false;
        if (push) {
            auto pushing = push(QList<QJsonObject>{operation});
            kept = co_await pushing;
        }
        if (!self)
            co_return;
        paying.clear();
        if (kept) {
            lines.removeIf([&](const CartLine &line) { return paid.contains(line); });
            tabWidget->setCurrentIndex(1);
        }
        render();
    } catch (...) {
        // The shell shows the failures of a push; nothing escapes a task
        // nobody waits for.
        if (self) {
            self->paying.clear();
            self->render();
        }
    }
}

// --- history

QString SalesScreen::paymentLabel(const QJsonValue &method)
{
    const QString code = formatAsReceived(method);
    if (code == QLatin1String("CARD"))
        return QStringLiteral("Безналичный");
    if (code == QLatin1String("MIXED"))
        return QStringLiteral("Смешанная");
    return QStringLiteral("Наличный");
}

RecordCard SalesScreen::historyCard(const QJsonObject &row)
{
    RecordCard card;
    const QString client = formatAsReceived(row.value(QStringLiteral("client_name")));
    // A number to the kopeck, as the desk showed it (the local row of an
    // unsent sale carries a real number); a text as received.
    const QJsonValue total = row.value(QStringLiteral("total"));
    card.title = (client.isEmpty() ? QStringLiteral("Без клиента") : client) + QStringLiteral(" · ")
        + (total.isDouble() ? kopeckAmountText(total.toDouble()) : formatAsReceived(total)) + QStringLiteral(" ₽");
    card.subtitle << paymentLabel(row.value(QStringLiteral("payment_method"))) + QStringLiteral(" · ")
            + formatAsReceived(row.value(QStringLiteral("created_at")));
    const bool dryCleaning = formatAsReceived(row.value(QStringLiteral("source"))) == QLatin1String("dry_cleaning");
    const QString note = formatAsReceived(row.value(QStringLiteral("note")));
    if (dryCleaning)
        card.subtitle << (note.isEmpty() ? QStringLiteral("Химчистка") : QStringLiteral("Химчистка · ") + note);
    else if (!note.isEmpty())
        card.subtitle << note;
    if (readBool(row.value(QStringLiteral("pending_offline")), false))
        card.subtitle << QStringLiteral("⏳ ожидает синхронизации");
    return card;
}

// --- opening the shift

std::optional<QString> SalesScreen::defaultPointId(const std::optional<QJsonObject> &shift,
                                                   const std::optional<QString> &selected,
                                                   const QList<QJsonObject> &accessible)
{
    if (shift) {
        const QString point = formatAsReceived(shift->value(QStringLiteral("point_id")));
        if (const std::optional<QString> found = pointAmong(accessible, point))
            return found;
    }
    return preselectedPoint(accessible, selected);
}

QCoro::Task<void> SalesScreen::showOpenShiftDialog()
{
    QPointer<SalesScreen> self(this);
    AuthService *auth = ctx.auth;
    if (!auth || opening || locked())
        co_return;
    // Runs after a successful opening whether or not the desk is still shown.
    const std::function<void()> changed = ctx.onChanged;
    try {
        if (!ctx.online) {
            notice(QStringLiteral("Открытие смены доступно только онлайн"));
            co_return;
        }
        const QList<QJsonObject> accessible = accessiblePoints(auth->pointsOfSale());
        if (accessible.isEmpty()) {
            notice(QStringLiteral("Нет доступных точек продаж"));
            co_return;
        }
        const QString start = defaultPointId(shiftEntry(), auth->selectedPointId(), accessible)
                                  .value_or(pointIdText(accessible.first()));

        QPointer<MessageDialog> dialog = new MessageDialog(
            this, QStringLiteral("Открыть смену"), QString(),
            {{QStringLiteral("Отмена"), QStringLiteral("salesOpenShiftCancel"), QStringLiteral("text")},
             {QStringLiteral("Открыть смену"), QStringLiteral("salesOpenShiftConfirm"), QStringLiteral("filled")}});
        dialog->setObjectName(QStringLiteral("salesOpenShiftDialog"));
        dialog->setFixedWidth(360);
        QVBoxLayout *body = dialog->bodyLayout();
        auto *hint = CrmTheme::label(QStringLiteral("Как на сайте: укажите сумму в кассе и точку продаж"), theme::bodyPx,
                                     400, theme::textSecondary, dialog);
        hint->setWordWrap(true);
        body->addWidget(hint);
        auto *points = new PointChoice(accessible, start, QStringLiteral("salesOpenShiftPoint"), true, dialog);
        body->addWidget(points);
        auto *amount = new QLineEdit(QStringLiteral("0"));
        amount->setObjectName(QStringLiteral("salesOpenShiftAmount"));
        installDecimalTextFilter(amount);
        body->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Сумма в кассе, ₽"), amount));
        auto asking = askShiftOpening(dialog, points, amount);
        const std::optional<ShiftOpeningChoice> choice = co_await asking;
        if (!self || !choice)
            co_return;

        // No second opening until this one has ended.
        opening = true;
        render();
        auto sending = openShiftAskingOnConflict(this, auth, QString(), choice->pointId, choice->openingCash);
        const ShiftOpeningOutcome outcome = co_await sending;
        using Result = ShiftOpeningOutcome::Result;
        if (outcome.result == Result::Opened || outcome.result == Result::Reopened) {
            if (changed)
                changed();
            if (self && outcome.result == Result::Opened)
                notice(QStringLiteral("Смена открыта"));
        }
        if (!self)
            co_return;
        if (outcome.failure)
            notice(errorText(outcome.failure));
        opening = false;
        render();
    } catch (...) {
        if (self) {
            self->opening = false;
            self->render();
        }
    }
}

} // namespace dorlemix

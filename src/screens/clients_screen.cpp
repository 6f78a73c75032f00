/*
 * Shows the clients cached on the device as a searchable list of cards, or a placeholder when
 * there is no synchronisation snapshot or no client. refresh takes a fresh copy of the list from
 * the auth service, and from then on each change of the search text runs over that copy without
 * going back to the database. The model receives the list together with the rows that pass, and
 * the delegate turns a client into a card through the static clientCard.
 */
#include "screens/clients_screen.h"

#include "core/json_values.h"
#include "data/local/local_database.h"
#include "screens/section_page.h"
#include "services/auth_service.h"
#include "services/client_bonus_helper.h"
#include "widgets/catalog_icons.h"
#include "widgets/crm_theme.h"
#include "widgets/data_list_scaffold.h"
#include "widgets/icons.h"

#include <QLineEdit>
#include <QListView>
#include <QVBoxLayout>

#include <cmath>

namespace dorlemix {

ClientsScreen::ClientsScreen(QWidget *parent)
    : SectionView(parent), clientSearch(&ClientsScreen::searchFields, RecordSearch::Mode::AnyField)
{
    ensureCatalogIcons();
    setObjectName(QStringLiteral("clientsScreen"));

    QWidget *page = sectionPageWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    search = new QLineEdit(page);
    search->setObjectName(QStringLiteral("clientsSearchField"));
    search->setPlaceholderText(QStringLiteral("Имя, телефон или номер карты"));
    search->addAction(themedIcon(QStringLiteral("search"), theme::textSecondary), QLineEdit::LeadingPosition);
    auto *searchRow = new QVBoxLayout();
    searchRow->setContentsMargins(20, 20, 20, 0);
    searchRow->addWidget(search);
    column->addLayout(searchRow);

    model = new RecordListModel(this);
    auto *delegate = new RecordCardDelegate(&ClientsScreen::clientCard, this);
    scaffold = new DataListScaffold(QStringLiteral("Клиенты"), model, delegate, page);
    QListView *list = scaffold->listView();
    // Batched layout places 500 rows at a time and returns to the event loop in between, so a long
    // list does not block the window: 1200 clients take three passes of 500, 500 and 200.
    list->setLayoutMode(QListView::Batched);
    list->setBatchSize(500);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->viewport()->setAutoFillBackground(false);
    column->addWidget(scaffold, 1);

    stack = new PlaceholderOrContent(QStringLiteral("Клиенты"),
                                     QStringLiteral("Синхронизируйте данные, чтобы увидеть список клиентов."),
                                     QStringLiteral("people"), page, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);

    connect(search, &QLineEdit::textChanged, this, &ClientsScreen::applyFilter);
}

QStringList ClientsScreen::searchFields(const QJsonObject &client)
{
    return {readString(client.value(QLatin1StringView("name"))), readString(client.value(QLatin1StringView("phone"))),
            ClientBonusHelper::cardNumber(client)};
}

QString ClientsScreen::balanceText(double balance)
{
    // The bound is 2^53, which keeps the cast to qint64 within range. Larger whole values and
    // infinities take the other branch, as do fractions, which are rounded to two decimals: -20
    // gives "-20", while 99.999 gives "100.00".
    const QString number = balance == std::floor(balance) && std::fabs(balance) < 9007199254740992.0
                               ? QString::number(static_cast<qint64>(balance))
                               : QString::number(balance, 'f', 2);
    return number + QStringLiteral(" б.");
}

RecordCard ClientsScreen::clientCard(const QJsonObject &client)
{
    RecordCard card;
    const QJsonValue name = client.value(QLatin1StringView("name"));
    card.title = isAbsent(name) ? QStringLiteral("—") : readString(name);
    const QString phone = readString(client.value(QLatin1StringView("phone")));
    if (!phone.isEmpty())
        card.subtitle.append(phone);
    const QString cardNumber = ClientBonusHelper::cardNumber(client);
    if (!cardNumber.isEmpty()) {
        card.subtitle.append(QStringLiteral("Карта: ") + cardNumber);
        // A client with a card takes a three-line row, with or without a phone.
        card.minSubtitleLines = 2;
    }
    card.trailing = balanceText(ClientBonusHelper::bonusBalance(client));
    card.trailingKind = RecordCard::Trailing::Bold;
    return card;
}

// Without an auth service the view keeps what it showed before. The search text is not reset, so a
// new list is narrowed by it at once, and the rows are set before the content is shown.
void ClientsScreen::refresh(const SectionContext &c)
{
    context = c;
    if (!context.auth)
        return;
    clients = context.auth->cachedClients();
    if (!context.auth->db().getLastSyncSnapshot() || clients.isEmpty()) {
        stack->showPlaceholder(context);
        return;
    }
    applyFilter();
    stack->showContent();
}

QList<int> ClientsScreen::filter(const QList<QJsonObject> &rows)
{
    return clientSearch.match(rows, search->text());
}

void ClientsScreen::applyFilter()
{
    // The filter's result refers to rows of the list it was given, so the model must get that same
    // list in the same call.
    model->setRows(clients, filter(clients));
}

} // namespace dorlemix

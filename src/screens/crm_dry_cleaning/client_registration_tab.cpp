/*
 * Builds the registration form, links it to a client found by card and hands the finished order to
 * the section through a callback. A card result arrives in onCardResolved, which fills name and
 * phone, sets clientId and the bonus balance, and refreshes the chip. Submitting checks the form,
 * takes a payload from the fields and the line editor, and waits for the callback's answer before
 * it empties anything. clientId ties these paths together: it decides whether the chip shows and
 * whether the payload names a client.
 */
#include "screens/crm_dry_cleaning/client_registration_tab.h"

#include "core/json_values.h"
#include "services/client_bonus_helper.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/icons.h"
#include "widgets/notice_host.h"
#include "widgets/order_line_items_editor.h"
#include "widgets/phone_mask.h"
#include "widgets/progress_spinner.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace dorlemix {

ClientRegistrationTab::ClientRegistrationTab(QJsonArray clientRows, QJsonArray products,
                                             std::optional<QJsonObject> bonusSettings, SubmitCallback submitCallback,
                                             QWidget *parent)
    : QWidget(parent)
    , onSubmit(std::move(submitCallback))
    , clients(std::move(clientRows))
    , card(nullptr)
    , name(new QLineEdit())
    , phone(new QLineEdit())
    , chip(nullptr)
    , lines(nullptr)
    , submitButton(nullptr)
    , linkedFields({name, phone})
{
    setObjectName(QStringLiteral("clientRegistrationTab"));
    const CrmTheme::ScrollingPage scrolling = CrmTheme::scrollingPage(this, QMargins(4, 12, 12, 20), 14);
    scrolling.scroll->setObjectName(QStringLiteral("regScroll"));
    QWidget *page = scrolling.page;
    QVBoxLayout *column = scrolling.column;

    column->addWidget(CrmTheme::sectionHeader(QStringLiteral("Запись клиента"),
                                              QStringLiteral("Карта, контакты и перечень вещей / услуг"), page));

    // Child widgets hold the callbacks below, so each one tests this guarded pointer before it
    // touches the tab.
    QPointer<ClientRegistrationTab> self(this);
    card = new ClientCardLookupField(
        clients, QString(),
        [self](const std::optional<QJsonObject> &client) {
            if (self)
                self->onCardResolved(client);
        },
        true, page);
    column->addWidget(card);

    name->setObjectName(QStringLiteral("regName"));
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Имя клиента"), name));
    // The chip starts hidden with a zero balance; showChip reveals it once a client is linked.
    chip = clientBonusChip(0, page);
    chip->setObjectName(QStringLiteral("regBonusChip"));
    chip->hide();
    column->addWidget(chip, 0, Qt::AlignLeft);
    phone->setObjectName(QStringLiteral("regPhone"));
    installRuPhoneMask(phone);
    column->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Телефон"), phone));

    OrderLineItemsEditor::Config config;
    config.products = std::move(products);
    config.bonusSettings = std::move(bonusSettings);
    config.enabled = true;
    config.pickupOrder = false;
    // Only the latest total is remembered here. buildPayload does not use it and asks the editor
    // for its total afresh.
    config.onChanged = [self](const QList<DryCleaningLineItem> &, double total) {
        if (self)
            self->linesTotal = total;
    };
    lines = new OrderLineItemsEditor(std::move(config), page);
    lines->setObjectName(QStringLiteral("regLines"));
    column->addWidget(lines);

    submitButton = new BusyButton(QString(), page);
    submitButton->setObjectName(QStringLiteral("regSubmit"));
    submitButton->setIdle(QStringLiteral("Записать клиента"), themedIcon(QStringLiteral("person_add"), Qt::white));
    submitButton->setMinimumHeight(44);
    column->addWidget(submitButton);
    column->addStretch(1);
    // The task that submit returns is dropped: a QCoro task starts at once and runs on to its end
    // without its handle.
    connect(submitButton, &QPushButton::clicked, this, [self] {
        if (self)
            self->submit();
    });
}

void ClientRegistrationTab::setBusy(bool on)
{
    // busy follows the section, while submitting belongs to submit alone; either one blocks a new
    // submission.
    busy = on;
    card->setInputEnabled(!busy);
    lines->setEditingEnabled(!busy);
    submitButton->setBusy(busy, QStringLiteral("Сохранение..."));
}

void ClientRegistrationTab::setClients(QJsonArray rows)
{
    // The tab keeps its own list beside the card's, because onCardResolved looks up a restored
    // client in it.
    clients = std::move(rows);
    card->setClients(clients);
}

void ClientRegistrationTab::setProducts(QJsonArray products)
{
    lines->setProducts(std::move(products));
}

void ClientRegistrationTab::setBonusSettings(std::optional<QJsonObject> settings)
{
    lines->setBonusSettings(std::move(settings));
}

void ClientRegistrationTab::onCardResolved(const std::optional<QJsonObject> &client)
{
    if (client) {
        const QString clientName = readString(client->value(QStringLiteral("name")));
        const QString clientPhone = readString(client->value(QStringLiteral("phone")));
        // Written as stored, not through the mask; a blank value leaves the field.
        linkedFields.link({clientName.trimmed().isEmpty() ? name->text() : clientName,
                           clientPhone.trimmed().isEmpty() ? phone->text() : clientPhone},
                          clientId);
        // clientId may change only after link has taken its previous value, since unlink can hand
        // an earlier id back when a later lookup finds nobody.
        const QString id = readString(client->value(QStringLiteral("id")));
        // A client record without an id still fills the fields, but counts as not linked: the chip
        // stays hidden and the payload gets no "client_id".
        clientId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        bonusBalance = ClientBonusHelper::bonusBalance(*client);
    } else {
        // A prefix of the card may have linked someone and written their
        // details; the full number finding nobody gives the form back.
        if (const auto before = linkedFields.unlink())
            clientId = *before;
        else
            clientId.reset();
        // The balance of a restored client is not remembered, so it is read again from the current
        // rows by id. It stays 0 when there is no restored client or the id is no longer found.
        bonusBalance = 0;
        if (clientId) {
            QJsonArray rows = clients;
            if (const auto again = ClientBonusHelper::resolveClient(rows, QString(), *clientId, QString()))
                bonusBalance = ClientBonusHelper::bonusBalance(*again);
        }
    }
    showChip();
}

void ClientRegistrationTab::showChip()
{
    chip->setText(QStringLiteral("Бонусы: ") + formatBonusBalance(bonusBalance));
    // Visibility depends on the link and not on the balance, so a linked client with no bonuses
    // still shows the chip.
    chip->setVisible(clientId.has_value());
}

void ClientRegistrationTab::notice(const QString &text)
{
    NoticeHost::post(this, text, NoticeTone::Default, Notice::DefaultDuration, false);
}

QJsonObject ClientRegistrationTab::buildPayload()
{
    QJsonObject payload;
    payload.insert(QStringLiteral("customer_name"), name->text().trimmed());
    payload.insert(QStringLiteral("phone"), phone->text().trimmed());
    // The readable text and the structured items both come from the editor at this moment, so they
    // describe the same state of the lines.
    payload.insert(QStringLiteral("items_text"), DryCleaningLineItem::buildItemsText(lines->filledLines()));
    payload.insert(QStringLiteral("items"), lines->itemsPayload());
    payload.insert(QStringLiteral("total_amount"), lines->orderTotal());
    payload.insert(QStringLiteral("status"), QStringLiteral("new"));
    // Without a linked client the key is left out rather than sent empty.
    if (clientId && !clientId->isEmpty())
        payload.insert(QStringLiteral("client_id"), *clientId);
    return payload;
}

QCoro::Task<void> ClientRegistrationTab::submit()
{
    // submitting covers the time in which the section has the payload but may not have called
    // setBusy yet; without it a second click could send the order twice.
    if (busy || submitting)
        co_return;
    // Each failed check ends the attempt with one notice, so the operator deals with one problem
    // at a time and the fields stay as typed.
    if (name->text().trimmed().isEmpty()) {
        notice(QStringLiteral("Укажите имя клиента"));
        co_return;
    }
    // A number that does not read is marked in the table; nothing goes out
    // until it is mended.
    if (lines->hasRefusedNumber()) {
        notice(QStringLiteral("Исправьте количество, скидку или цену: ") + notANumberText());
        co_return;
    }
    if (lines->itemsPayload().isEmpty()) {
        notice(QStringLiteral("Добавьте хотя бы один товар или услугу"));
        co_return;
    }
    const QJsonObject payload = buildPayload();
    QPointer<ClientRegistrationTab> self(this);
    // The callback is copied into the coroutine because the tab can be destroyed during the wait,
    // and onSubmit with its captures would go with it.
    SubmitCallback callback = onSubmit;
    submitting = true;
    // This stays false when the callback throws, so a failure is handled like an order that was
    // not kept.
    bool kept = false;
    try {
        auto handing = callback(payload);
        kept = co_await handing;
    } catch (...) {
        // The section reports its own failures; the form keeps its input.
    }
    // The tab may be gone after the wait, so no member may be touched before this test.
    if (!self)
        co_return;
    submitting = false;
    // Only a kept order empties the form: after a failure the operator still
    // has everything typed and can try again.
    if (kept)
        clearForm();
}

void ClientRegistrationTab::clearForm()
{
    name->clear();
    phone->clear();
    lines->clear();
    clientId.reset();
    bonusBalance = 0;
    linesTotal = 0;
    // The next card link starts a new run from the emptied fields.
    linkedFields = CardLinkedFields({name, phone});
    // clientId is empty by now, so this hides the chip and resets its text to a zero balance.
    showChip();
}

} // namespace dorlemix

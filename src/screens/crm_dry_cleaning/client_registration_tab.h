#pragma once

#include "widgets/client_card_lookup_field.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace dorlemix {

class BusyButton;
class OrderLineItemsEditor;

// The second tab of the dry-cleaning section: registers a new order for a
// client (card, name, phone and the order lines) and hands its payload to the
// section, which stores it, prints it and shows the orders.
class ClientRegistrationTab : public QWidget {
    Q_OBJECT
public:
    // Completes when the section has finished with the payload: true when the
    // order was kept (pushed or queued), false otherwise.
    using SubmitCallback = std::function<QCoro::Task<bool>(QJsonObject payload)>;

    ClientRegistrationTab(QJsonArray clients, QJsonArray products, std::optional<QJsonObject> bonusSettings,
                          SubmitCallback onSubmit, QWidget *parent = nullptr);

    // The section's values at every rebuild.
    void setBusy(bool busy);
    void setClients(QJsonArray clients);
    void setProducts(QJsonArray products);
    void setBonusSettings(std::optional<QJsonObject> settings);

    // "Записать клиента": checks the form, builds the payload and hands it
    // over; the form is emptied only when the order was kept.
    QCoro::Task<void> submit();
    // The payload the form stands for now, keys in the order the server
    // expects; none without an editor.
    QJsonObject buildPayload();

    std::optional<QString> linkedClientId() const { return clientId; }
    double linkedBonusBalance() const { return bonusBalance; }
    double lastLinesTotal() const { return linesTotal; }
    OrderLineItemsEditor *editor() const { return lines; }
    ClientCardLookupField *cardLookup() const { return card; }
    QLineEdit *nameField() const { return name; }
    QLineEdit *phoneField() const { return phone; }

private:
    void onCardResolved(const std::optional<QJsonObject> &client);
    void showChip();
    void clearForm();
    void notice(const QString &text);

    SubmitCallback onSubmit;
    QJsonArray clients;
    bool busy = false;
    bool submitting = false;

    ClientCardLookupField *card;
    QLineEdit *name;
    QLineEdit *phone;
    QLabel *chip;
    OrderLineItemsEditor *lines;
    BusyButton *submitButton;
    CardLinkedFields linkedFields;

    std::optional<QString> clientId;
    double bonusBalance = 0;
    double linesTotal = 0;
};

} // namespace dorlemix

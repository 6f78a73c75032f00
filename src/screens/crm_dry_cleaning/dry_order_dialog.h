#pragma once

#include "models/dry_cleaning_line_item.h"
#include "widgets/client_card_lookup_field.h"
#include "widgets/in_window_dialog.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace dorlemix {

class OrderLineItemsEditor;

// One dry-cleaning order in an in-window modal dialog: its client (card,
// name, phone), its lines, its status and the ready marks of a pickup order,
// and the payment with an optional bonus write-off. It builds no operation:
// it hands plain payloads to the section's callbacks, which push or queue
// them and answer whether the change was kept.
//
// From an action's first callback to its last the dialog's actions are
// locked as while the section is busy, so one press sends one change; a step
// that follows another runs only when that one was kept, and nothing is shown
// as done (paid, closed, a new status) unless it was kept.
class DryOrderDialog : public InWindowDialog {
    Q_OBJECT
public:
    struct Config {
        QJsonObject order;
        bool busy = false; // the section's busy state when the dialog opened
        QJsonArray clients;
        QJsonArray products;
        std::optional<QJsonObject> bonusSettings;
        std::function<void()> onPrint;
        std::function<QCoro::Task<bool>(QString status)> onStatusChange;
        std::function<QCoro::Task<bool>(QJsonObject savePayload)> onSave;
        std::function<QCoro::Task<bool>(QString lineId, bool ready)> onToggleReady;
        std::function<QCoro::Task<bool>(QJsonObject payment)> onPay;
    };

    // Throws OrderItemsFormatError when the order's lines cannot be read.
    DryOrderDialog(QWidget *anyWidgetInWindow, Config config);
    ~DryOrderDialog() override;

    QSize sizeHint() const override;
    void reject() override;

    // --- derived values, computed at each use
    double grossTotal() const;
    bool storedTotalStands() const;
    // True, with a notice, while a line holds a number that does not read.
    bool refusesNumbers();
    // The points to write off: what is typed, held within 0 and
    // maxBonusPoints(); 0 while the box is not ticked.
    double bonusSpendPoints() const;
    double bonusDiscountRub() const;
    double payable() const;
    double maxBonusPoints() const;
    bool isPaid() const;
    bool isPickup() const { return pickup; }
    bool isLocked() const { return busy || inFlight; }
    QJsonObject buildSavePayload() const;

    std::optional<QString> linkedClientId() const { return clientId; }
    double linkedBonusBalance() const { return bonusBalance; }
    QString status() const { return statusCode; }
    OrderLineItemsEditor *editor() const { return lines; }
    ClientCardLookupField *cardLookup() const { return card; }
    QLineEdit *nameField() const { return name; }
    QLineEdit *phoneField() const { return phone; }

    // The actions, as the buttons run them.
    QCoro::Task<void> acceptPayment();
    QCoro::Task<void> markReady();
    QCoro::Task<void> save();
    QCoro::Task<void> changeStatus(QString code);

private:
    void buildView();
    void refreshView();
    void resolveClient(const std::optional<QString> &cardQuery);
    void onCardResolved(const std::optional<QJsonObject> &client);
    void onLinesChanged(double newTotal);
    void onWriteOffToggled(bool ticked);
    void tidyBonusField();
    double typedBonusPoints() const;
    double rate() const;
    QList<DryCleaningLineItem> linesForBonus() const;
    void setInFlight(bool on);
    void notice(const QString &text);
    QCoro::Task<bool> toggleReady(QString lineId, bool ready);

    Config config;
    QJsonObject settings; // empty: none
    bool busy;
    bool pickup;
    bool inFlight = false;

    QString statusCode;
    std::optional<QString> clientId;
    double bonusBalance = 0;
    double total = 0;
    // The order's stored "total_amount" and whether its lines were only
    // text: such a total stands until lines with prices replace it.
    double storedTotal = 0;
    bool textOnly = false;
    QList<DryCleaningLineItem> initialLines;
    bool writeOffBonus = false;
    bool paidHere = false;
    std::optional<QString> paymentMethod;
    double spentHere = 0;

    QFrame *header = nullptr;
    QLabel *statusChipLabel = nullptr;
    QToolButton *printButton = nullptr;
    QToolButton *closeIcon = nullptr;
    QScrollArea *scroll = nullptr;
    QFrame *paidBand = nullptr;
    QLabel *paidText = nullptr;
    ClientCardLookupField *card = nullptr;
    QLineEdit *name = nullptr;
    QLabel *chip = nullptr;
    QLineEdit *phone = nullptr;
    OrderLineItemsEditor *lines = nullptr;
    QLabel *sumLabel = nullptr;
    QComboBox *statusBox = nullptr;
    QFrame *bonusPanel = nullptr;
    QLabel *bonusHint = nullptr;
    QCheckBox *writeOffBox = nullptr;
    QWidget *bonusFieldBox = nullptr;
    QLineEdit *bonusField = nullptr;
    QLabel *bonusSummary = nullptr;
    QPushButton *readyButton = nullptr;
    QPushButton *payButton = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *saveButton = nullptr;
    std::optional<CardLinkedFields> linkedFields;
    bool settingStatus = false;
};

} // namespace dorlemix

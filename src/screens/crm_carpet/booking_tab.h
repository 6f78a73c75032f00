#pragma once

#include "screens/crm_carpet/carpet_tab.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QVBoxLayout;

namespace dorlemix {

class BusyButton;
class Card;

namespace carpet {

// The booking form: a new pickup request (create_order) with the client's
// details looked up by phone number in the local lists and, online, on the
// server.
class BookingTab : public CarpetTab {
    Q_OBJECT
public:
    static constexpr int LookupDelayMs = 450;
    static constexpr int NoteMaxChars = 500;

    // `onCreateOrder` answers, later, whether the change was kept.
    explicit BookingTab(std::function<QCoro::Task<bool>(QJsonObject payload)> onCreateOrder, QWidget *parent = nullptr);
    ~BookingTab() override;

    void reload(const CarpetTabContext &context) override;

    QCoro::Task<void> submit();
    // The lookup by phone; `withNotices` for the "Из базы" button, silent
    // when the timer runs it.
    QCoro::Task<void> lookupByPhone(bool withNotices);
    // The payload the form gives now (keys of create_order).
    QJsonObject payload() const;

    // The local match of a phone number: a counterparty (its row), else an
    // order of the database (as {"name", "city", "district", "street",
    // "phone", "phone2"}); none when nothing matches.
    static std::optional<QJsonObject> findLocally(const QString &phone, const QList<QJsonObject> &counterparties,
                                                  const QList<QJsonObject> &databaseOrders);

    bool isLookingUp() const { return lookingUp; }
    bool isBusy() const { return busy; }
    QString deliveryTypeId() const { return typeId; }
    bool isLookupTimerActive() const;

Q_SIGNALS:
    // A server lookup ended (whatever its outcome); tests wait for it.
    void lookupFinished();

private:
    void rebuildTypes(const QList<QJsonObject> &types);
    void applyState();
    void fillFrom(const QJsonObject &found);
    void onPhoneChanged();

    std::function<QCoro::Task<bool>(QJsonObject)> onCreateOrder;
    CarpetTabContext ctx;
    bool started = false;
    bool busy = false;
    bool lookingUp = false;
    QString typeId;
    bool hasTypeId = false;
    QStringList shownTypes;

    QLabel *offlineBanner = nullptr;
    Card *noTypesCard = nullptr;
    QWidget *form = nullptr;
    QLineEdit *nameField = nullptr;
    QLabel *nameError = nullptr;
    QLineEdit *cityField = nullptr;
    QLineEdit *districtField = nullptr;
    QLineEdit *streetField = nullptr;
    QLineEdit *phoneField = nullptr;
    QLineEdit *phone2Field = nullptr;
    QPlainTextEdit *noteField = nullptr;
    BusyButton *lookupButton = nullptr;
    QVBoxLayout *typesLayout = nullptr;
    BusyButton *submitButton = nullptr;
    QTimer *phoneTimer = nullptr;
};

} // namespace carpet
} // namespace dorlemix

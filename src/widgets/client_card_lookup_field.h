#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;

namespace dorlemix {

// A bonus balance for display: a whole balance without decimals ("12"),
// any other with two ("12.50").
QString formatBonusBalance(double balance);

// The small green chip "Бонусы: 12" shown under a bound client's name.
QLabel *clientBonusChip(double balance, QWidget *parent = nullptr);

// The card-number field that binds a client: the user or a barcode scanner
// types the number on the client's card, the field finds the client among
// the cached client rows (no server contact), shows who was found with the
// bonus balance, and tells its owner. It writes nothing.
//
// The owner hears the result of every look-up — once shortly after the field
// is made (with the starting text), then after every change of the text and
// on Enter, also when the result did not change — always from the event
// loop after the current frame, never while its own code runs and never
// after the field is gone.
class ClientCardLookupField : public QWidget {
    Q_OBJECT
public:
    using ResolvedCallback = std::function<void(const std::optional<QJsonObject> &client)>;

    ClientCardLookupField(QJsonArray clients, const QString &initialCard, ResolvedCallback onResolved,
                          bool enabled = true, QWidget *parent = nullptr);

    // A new client list takes effect at the next change of the text: the
    // last result stands until then.
    void setClients(QJsonArray clients);
    void setOnResolved(ResolvedCallback callback);
    // Whether the card field takes input; at once.
    void setInputEnabled(bool enabled);
    bool inputEnabled() const;

    std::optional<QJsonObject> resolvedClient() const { return resolved; }
    QLineEdit *cardField() const { return card; }

    // The tail of a phone for the found-client line: trimmed; longer than
    // four characters gives "…" and the last four.
    static QString formatPhoneShort(const std::optional<QString> &phone);

protected:
    // Enter after a card number (a scanner ends with it) looks the card up
    // and goes no further: it never presses the dialog's main button.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void resolve(const QString &text);
    void settle(QPointer<ClientCardLookupField> self, std::optional<QJsonObject> found);
    void showResult();

    QJsonArray clients;
    ResolvedCallback onResolved;
    std::optional<QJsonObject> resolved;
    QLineEdit *card;
    QLabel *notFound;
    QFrame *foundBox;
    QLabel *foundName;
    QLabel *foundBalance;
};

// What an owner's form fields held before a card look-up first wrote a found
// client's details into them, so that a look-up that ends on nobody (the full
// card number matches no card, though a prefix of it did) gives the form back
// instead of leaving another client's name and phone in it.
//
// The owner calls link() with the found client's texts, one per field, each
// time the field reports a client, and unlink() when it reports none. Only
// the first link of a run remembers; a field the user has edited since the
// link keeps the user's text.
class CardLinkedFields {
public:
    explicit CardLinkedFields(QList<QLineEdit *> fields);

    // Writes the texts into the fields; the first call of a run first
    // remembers what the fields and the owner's client id held.
    void link(const QStringList &texts, const std::optional<QString> &ownerClientId);
    // Ends a run: every field still showing what the link wrote gets its
    // remembered text back. Answers the client id the owner held before the
    // run, or none when no run was going (nothing to give back).
    std::optional<std::optional<QString>> unlink();
    bool isLinked() const { return linked; }

private:
    QList<QPointer<QLineEdit>> fields;
    QStringList before;
    QStringList written;
    std::optional<QString> clientIdBefore;
    bool linked = false;
};

} // namespace dorlemix

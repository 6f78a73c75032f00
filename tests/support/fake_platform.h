#pragma once

#include "core/clock.h"
#include "support/fake_server.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace dorlemix::test {

// A working model of the platform's API for one company, on top of a
// FakeServer: accounts with passwords, access tokens that expire ("exp") and
// refresh tokens that rotate, the company profile, modules with collections,
// and the three synchronisation routes. "sync/push" applies each operation
// once by its id: a repeated id is answered as before and changes nothing.
//
// The operations the client sends are applied as the platform applies them
// (sales, the dry-cleaning and carpet CRMs, staff and salaries): new rows get
// the server's ids, numbers, names and times, and the rows the client pulls
// afterwards read as the platform would show them. Other operation types act
// as defineOperation() says.
//
// Cash shifts: one open shift per account and per point of sale; the shift
// routes and queued "shift" operations of "sync/push" keep a ledger of what
// the server did, in order, which tests read. A shift counts the sales booked
// into it and its movements; shiftFigures() gives the platform's view. A
// closing or a movement that names its shift ("shift_id") is refused once
// that shift is no longer the account's open one.
//
// Times the platform writes into rows ("created_at", "paid_at", "opened_at")
// are its local time without a zone, "yyyy-MM-dd HH:mm:ss", in its time zone
// (the machine's unless setTimeZone() says otherwise).
//
// Faults are injected per request; a fault that loses the reply (Drop,
// Delay) strikes after the server has done the work, the others before.
class FakePlatform {
public:
    enum class Fault {
        None,
        Drop,         // the work is done, the connection is cut mid-reply
        Http500,      // refused before any work
        Delay,        // the work is done, the reply comes after faultDelay
        Unauthorized, // a 401 before any work, as for an expired token
        Cut,          // the work is done, the connection closes before any byte of the reply
    };

    enum class OpKind { Create, Update, Delete };

    // How a wrong password is refused by "auth/login".
    enum class LoginRefusal { Http401, OkFalse };

    FakePlatform(FakeServer &server, const Clock &clock = Clock::system());
    FakePlatform(const FakePlatform &) = delete;
    FakePlatform &operator=(const FakePlatform &) = delete;

    // --- company and accounts
    void setCompany(const QJsonValue &id, const QString &name);
    void addAccount(const QString &email, const QString &password, const QString &name = QString());
    // A new password; the old one is refused from now on.
    void setPassword(const QString &email, const QString &password);
    // Ends every session: access and refresh tokens are refused.
    void revokeSessions();
    // Extra keys of every profile (e.g. "sync_modules", "shift", "menu").
    void setProfileField(const QString &key, const QJsonValue &value);
    QJsonObject profileFor(const QString &email) const;

    std::chrono::seconds accessTokenLifetime{3600};
    LoginRefusal loginRefusal = LoginRefusal::Http401;

    // --- tokens
    // An access token for a live session of the account, as "auth/login" gives.
    struct Session {
        QString email;
        QString accessToken;
        QString refreshToken;
    };
    Session openSession(const QString &email);
    // Every access token issued so far is refused (the refresh tokens stay).
    void expireAccessTokens();
    int liveSessionCount() const { return int(sessions.size()); }

    // --- data
    void setRows(const QString &module, const QString &collection, const QJsonArray &rows);
    QJsonArray rows(const QString &module, const QString &collection) const;
    // The row of the collection whose "id" reads as the given id, if any.
    std::optional<QJsonObject> row(const QString &module, const QString &collection, const QJsonValue &id) const;
    // The row a pushed operation created (a sale, an order, a staff account,
    // a salary entry), if it still stands in the collection.
    std::optional<QJsonObject> rowCreatedBy(const QString &module, const QString &collection, const QString &opId) const;
    QStringList moduleNames() const { return modules.keys(); }
    // What an operation type the platform does not know itself does, and to
    // which collection of its module.
    void defineOperation(const QString &module, const QString &type, const QString &collection, OpKind kind);
    // A value of a module that is not a list of rows (the period figures of
    // "reports", "bonus_settings" of "core"), sent with every pull of it.
    void setModuleValue(const QString &module, const QString &key, const QJsonValue &value);
    // An operation of this type naming a "local:" row that the server never
    // created changes nothing and is answered "ok" with "local_only": true
    // (a cancel of an order that never reached the server).
    void answerUnknownLocalAsLocalOnly(const QString &module, const QString &type);
    // Runs once for every operation the server applies, after its own change
    // (e.g. a payment that also books a sale).
    void setAppliedHook(std::function<void(const QString &opId, const QJsonObject &op)> hook) { appliedHook = std::move(hook); }

    // --- further routes
    // A route answered only for a live, unexpired access token, with the
    // account's e-mail; faults and route delays apply as to the others.
    using AuthorizedHandler = std::function<FakeReply(const QString &email, const RecordedRequest &request)>;
    void onAuthorizedRoute(const QString &route, AuthorizedHandler handler);

    // --- push outcomes
    // Every push of this operation id is answered with this error.
    void rejectOperation(const QString &opId, const QString &error);
    // Pushes of the operation id are applied again from now on.
    void acceptOperation(const QString &opId);
    // The next push of this operation id is answered as a conflict carrying
    // the server's version of its row (the operation counts as processed).
    void conflictOnce(const QString &opId, const QJsonObject &serverVersion);
    // How many times the server applied the operation (0 or 1 unless broken).
    int applyCount(const QString &opId) const { return applied.value(opId, 0); }
    QStringList appliedIds() const { return appliedOrder; }
    QString serverIdFor(const QString &opId) const { return createdIds.value(opId); }
    // The operations the client sent that the server had already applied.
    int repeatedOperations() const { return repeats; }

    // --- cash shifts
    // One thing the server did to a shift.
    struct ShiftEvent {
        QString kind;    // "open", "close", "cash_in", "cash_out"
        QString shiftId;
        QString pointId;
        QString user;    // e-mail of the account that did it
        double amount = 0; // opening cash, closing cash or the movement's amount
        std::optional<QString> comment; // movements: as received, none when not sent
        QString via;     // "route", "push", or "conflict" for a shift closed by another's opening
        QString opId;    // the pushed operation's id
        QString at;      // the platform's local time of it
    };
    struct Shift {
        QString id;
        QString pointId;
        QString user;
        double openingCash = 0;
        QString openedAt;
        bool open = true;
        std::optional<double> closingCash;
        double cashIn = 0;
        double cashOut = 0;
        QString closedAt;
    };
    // What the platform counts for one shift: the sales booked into it (a
    // negative total is a return), its deposits and payouts, and the cash
    // the register should hold.
    struct ShiftFigures {
        double openingCash = 0;
        int salesCount = 0;
        double salesTotal = 0;
        double salesCash = 0; // the cash parts of the sales
        double salesCard = 0; // the card parts
        QMap<QString, int> salesCountByMethod;     // "CASH", "CARD", "MIXED", ...
        QMap<QString, double> salesTotalByMethod;
        int returnsCount = 0;
        double returnsTotal = 0;
        double returnsCash = 0;
        double returnsCard = 0;
        int depositsCount = 0;
        double deposits = 0;
        int payoutsCount = 0;
        double payouts = 0;
        // opening cash + cash of sales and returns + deposits - payouts
        double expectedCash = 0;
        QList<ShiftEvent> movements; // the deposits and payouts, in order
        QJsonArray sales;            // the rows booked into the shift, newest first
    };
    const QList<ShiftEvent> &shiftLedger() const { return ledger; }
    QList<ShiftEvent> shiftEvents(const QString &kind) const;
    const QList<Shift> &shifts() const { return shiftList; }
    std::optional<Shift> openShiftOf(const QString &email) const;
    std::optional<Shift> openShiftOn(const QString &pointId) const;
    // The account's open shift, else the last one it had.
    std::optional<Shift> currentShiftOf(const QString &email) const;
    std::optional<Shift> shiftById(const QString &shiftId) const;
    std::optional<ShiftFigures> shiftFigures(const QString &shiftId) const;
    // A shift opened on the server by the account, as from another device.
    QString openShiftFor(const QString &email, const QString &pointId, double openingCash);
    // The account's open shift closed on the server, as from another device.
    void closeShiftFor(const QString &email, double closingCash);
    // Off: "shift/open" and "shift/close" answer {"ok": true} without "shift".
    bool shiftRepliesCarryShift = true;

    // --- faults
    // The next requests of the route meet these faults, in order.
    void injectFault(const QString &route, Fault fault);
    // Consulted for every API request without a queued fault.
    void setFaultHook(std::function<Fault(const QString &route)> hook) { faultHook = std::move(hook); }
    std::chrono::milliseconds faultDelay{200};
    // Every reply of the route comes this late (e.g. a pull held back).
    void setRouteDelay(const QString &route, std::chrono::milliseconds delay);
    QString serverTime() const;
    // The platform's time zone; the machine's until set.
    void setTimeZone(const QTimeZone &zone) { platformZone = zone; }
    // The platform's local time as it writes it into rows.
    QString localTime() const;

    // --- state kept across a restart (the demo server)
    // Everything the platform's work changes: rows and module values,
    // shifts and their ledger, sessions and the operations already applied.
    // Accounts, routes, operation definitions and faults are set up anew.
    QJsonObject saveState() const;
    // Lays a saved state over the set-up one; false when it does not read.
    bool restoreState(const QJsonObject &state);

private:
    struct Account {
        QString password;
        QString name;
        int userId = 0;
    };
    struct LiveSession {
        QString email;
        QString refreshToken;
        QSet<QString> accessTokens;
    };
    struct OpDef {
        QString collection;
        OpKind kind;
    };
    struct Outcome {
        QString error;    // non-empty: rejected
        QJsonValue entityId;
        bool ok = false;
        bool localOnly = false;
    };

    void install();
    FakeReply handle(const QString &route, const RecordedRequest &request);
    FakeReply process(const QString &route, const RecordedRequest &request);
    FakeReply login(const RecordedRequest &request);
    FakeReply refresh(const RecordedRequest &request);
    FakeReply logout(const RecordedRequest &request);
    FakeReply bootstrap(const RecordedRequest &request);
    FakeReply push(const RecordedRequest &request);
    FakeReply pull(const RecordedRequest &request);
    FakeReply deletedCheck(const RecordedRequest &request);
    FakeReply shiftState(const QString &email);
    FakeReply shiftOpen(const QString &email, const QJsonObject &body);
    FakeReply shiftClose(const QString &email, const QJsonObject &body);
    FakeReply shiftCash(const QString &email, const QString &kind, const QJsonObject &body);

    // The outcome of one shift action: an error text, or the shift it touched.
    struct ShiftOutcome {
        QString error;
        QString code; // "conflict" or "already_open" for a refused opening
        int shift = -1; // index into shiftList
    };
    ShiftOutcome doOpenShift(const QString &email, const QJsonObject &body, const QString &via, const QString &opId);
    ShiftOutcome doCloseShift(const QString &email, const QJsonObject &body, const QString &via, const QString &opId);
    ShiftOutcome doShiftCash(const QString &email, const QString &kind, const QJsonObject &body, const QString &via,
                             const QString &opId);
    Outcome applyShiftOperation(const QString &opId, const QString &type, const QJsonObject &payload,
                                const QString &email);
    int openShiftIndex(const QString &email) const;
    // The refusal of a request that names a shift other than the open one.
    QString otherShiftNamed(const QJsonObject &body, const QString &openId) const;
    int openShiftIndexOn(const QString &pointId) const;
    QJsonValue pointNameOf(const QString &pointId) const;
    QJsonObject shiftMap(const Shift &shift) const;
    // The account's current shift for its profile and "shift/state", or none.
    std::optional<QJsonObject> currentShiftMap(const QString &email) const;

    // The e-mail of the request's live, unexpired access token.
    std::optional<QString> authorized(const RecordedRequest &request) const;
    static FakeReply unauthorized();
    QString issueAccessToken(const QString &email);
    QString issueRefreshToken();
    Outcome applyOperation(const QString &opId, const QJsonObject &op, const QString &email);
    Outcome applyDefined(const QString &opId, const QString &module, const QString &type, const QJsonObject &payload);
    // The operations the platform applies by its own rules (fake_platform_ops.cpp).
    static bool knowsOperation(const QString &module, const QString &type);
    Outcome applyKnown(const QString &opId, const QString &module, const QString &type, const QJsonObject &payload,
                       const QString &email);
    Outcome createSale(const QString &opId, const QJsonObject &payload, const QString &email);
    Outcome applyDryCleaning(const QString &opId, const QString &type, const QJsonObject &payload,
                             const QString &email);
    Outcome payDryOrder(const QJsonObject &payload, const QString &email);
    Outcome applyCarpet(const QString &opId, const QString &type, const QJsonObject &payload);
    Outcome applyCarpetPeople(const QString &opId, const QString &type, const QJsonObject &payload);
    // The row an operation names ("order_id", "id", ...), its local id resolved.
    QJsonValue targetOf(const QJsonObject &payload, const char *key) const;
    QJsonValue orderTarget(const QJsonObject &payload) const;
    QString refText(const QJsonObject &payload, const char *key) const; // empty when absent
    bool isLocalOnly(const QString &module, const QString &type, const QJsonValue &target) const;
    // Points taken from and added to a client's balance; the client's name.
    QString moveClientBonus(const QString &clientId, double spent, double accrued);
    QJsonObject bonusSettings() const;
    // Where a sale the account books now belongs: its open shift, if any.
    void stampShift(QJsonObject &sale, const QString &email, const QJsonValue &pointId) const;
    QDateTime now() const;
    QJsonValue resolveEntity(const QJsonValue &ref) const;
    int findRow(const QJsonArray &rows, const QJsonValue &id) const;

    FakeServer &server;
    const Clock &clock;
    QJsonValue companyId = 1;
    QString companyName = QStringLiteral("Чистый дом");
    QJsonObject profileExtras;
    QMap<QString, Account> accounts;
    QList<LiveSession> sessions;
    QSet<QString> expiredAccess;
    int tokenSerial = 0;
    // module -> collection -> rows
    QMap<QString, QMap<QString, QJsonArray>> modules;
    QMap<QString, QJsonObject> moduleValues;
    QHash<QString, AuthorizedHandler> authorizedRoutes;
    QHash<QString, OpDef> opDefs; // "module/type"
    QSet<QString> localOnlyTypes; // "module/type"
    std::function<void(const QString &, const QJsonObject &)> appliedHook;
    QHash<QString, QString> rejected;
    QHash<QString, QJsonObject> conflicts;
    QHash<QString, QJsonObject> answeredConflicts;
    QHash<QString, int> applied;
    QStringList appliedOrder;
    QHash<QString, Outcome> outcomes;
    QHash<QString, QString> createdIds; // op id -> server id text
    int repeats = 0;
    qint64 nextRowId = 1000;
    QHash<QString, std::deque<Fault>> queuedFaults;
    std::function<Fault(const QString &)> faultHook;
    QHash<QString, std::chrono::milliseconds> routeDelays;
    QList<Shift> shiftList;
    QList<ShiftEvent> ledger;
    int shiftSerial = 500;
    qint64 nextLineId = 7000;
    std::optional<QTimeZone> platformZone;
};

} // namespace dorlemix::test

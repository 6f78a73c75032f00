#pragma once

#include "core/clock.h"
#include "support/fake_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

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
    QStringList moduleNames() const { return modules.keys(); }
    // What an operation type does, and to which collection of its module.
    void defineOperation(const QString &module, const QString &type, const QString &collection, OpKind kind);

    // --- push outcomes
    // Every push of this operation id is answered with this error.
    void rejectOperation(const QString &opId, const QString &error);
    // The next push of this operation id is answered as a conflict carrying
    // the server's version of its row (the operation counts as processed).
    void conflictOnce(const QString &opId, const QJsonObject &serverVersion);
    // How many times the server applied the operation (0 or 1 unless broken).
    int applyCount(const QString &opId) const { return applied.value(opId, 0); }
    QStringList appliedIds() const { return appliedOrder; }
    QString serverIdFor(const QString &opId) const { return createdIds.value(opId); }
    // The operations the client sent that the server had already applied.
    int repeatedOperations() const { return repeats; }

    // --- faults
    // The next requests of the route meet these faults, in order.
    void injectFault(const QString &route, Fault fault);
    // Consulted for every API request without a queued fault.
    void setFaultHook(std::function<Fault(const QString &route)> hook) { faultHook = std::move(hook); }
    std::chrono::milliseconds faultDelay{200};
    // Every reply of the route comes this late (e.g. a pull held back).
    void setRouteDelay(const QString &route, std::chrono::milliseconds delay);
    QString serverTime() const;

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

    // The e-mail of the request's live, unexpired access token.
    std::optional<QString> authorized(const RecordedRequest &request) const;
    static FakeReply unauthorized();
    QString issueAccessToken(const QString &email);
    QString issueRefreshToken();
    Outcome applyOperation(const QString &opId, const QJsonObject &op);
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
    QHash<QString, OpDef> opDefs; // "module/type"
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
};

} // namespace dorlemix::test

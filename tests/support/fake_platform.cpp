/*
 * Answers the platform's HTTP routes in tests from in-memory state, so a client can log in, push
 * operations, pull rows and run cash shifts without a real server. A request enters through
 * handle, which picks a fault and adds delays, then process, which checks the access token and
 * calls the function for the route. Pushed operations and direct shift routes end in the same
 * shift functions, so both obey the same rules and write to one ledger. Sessions, rows, shifts and
 * the outcomes of earlier operations are shared by these paths, and a repeated push is answered
 * from the stored outcome. Time comes from the injected clock. Saving and restoring the state lets
 * a test replace the platform without the client losing its session or its queued work.
 */
#include "support/fake_platform.h"

#include "core/json_values.h"
#include "support/fake_platform_values.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

namespace dorlemix::test {

using namespace platform_values;

namespace {

// "ok" is inserted last, so it replaces a value of that name in the given fields. Without
// arguments the result is just {"ok": true}.
QJsonObject okReply(QJsonObject fields = {})
{
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

} // namespace

// The handlers registered here capture this, so the object has to stay at its address for as long
// as the server may call them.
FakePlatform::FakePlatform(FakeServer &server, const Clock &clock)
    : server(server)
    , clock(clock)
{
    install();
}

// Each route gets the same handler bound to its own name, which is how handle finds the faults and
// delays queued under that name.
void FakePlatform::install()
{
    const QStringList routes{"auth/login", "auth/refresh", "auth/logout", "bootstrap",
                             "sync/push", "sync/pull", "sync/deleted_check", "health",
                             "shift/state", "shift/open", "shift/close", "shift/cash-in", "shift/cash-out"};
    for (const QString &route : routes)
        server.onRoute(route, [this, route](const RecordedRequest &r) { return handle(route, r); });
    // Ping is given a ready reply instead of a handler, so it bypasses handle: injected faults,
    // route delays and token checks do not touch it.
    server.onPath(QStringLiteral("/ping.php"), FakeReply::json(okReply()));
}

// --- company and accounts

void FakePlatform::setCompany(const QJsonValue &id, const QString &name)
{
    // The company id is kept as a JSON value, so a test can send a number or a string and
    // profileFor passes it on in that form.
    companyId = id;
    companyName = name;
}

// Accounts are keyed by the trimmed, lower-case email. login brings its input to the same form, so
// case and outer spaces do not matter there.
void FakePlatform::addAccount(const QString &email, const QString &password, const QString &name)
{
    Account account;
    account.password = password;
    // Without a name the part of the email before the "@" is used.
    account.name = name.isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : name;
    // Taken before the insertion, so the first account gets 1 and the second 2.
    account.userId = int(accounts.size()) + 1;
    accounts.insert(email.trimmed().toLower(), account);
}

// Changes only what login compares; sessions already open keep working. An email not added before
// gets an entry with default fields, because operator[] inserts one.
void FakePlatform::setPassword(const QString &email, const QString &password)
{
    accounts[email.trimmed().toLower()].password = password;
}

// Ends both halves of a session: access tokens are refused from now on, and with the session gone
// refresh finds no match and answers 401. The client has to log in again.
void FakePlatform::revokeSessions()
{
    // The tokens must be copied out before the sessions are cleared, as the sessions hold the only
    // list of them.
    for (const auto &s : sessions)
        for (const auto &t : s.accessTokens)
            expiredAccess.insert(t);
    sessions.clear();
}

// Fields set here are laid over the profile that login and bootstrap send. "points_of_sale" is
// also read by pointNameOf to name the point of a shift.
void FakePlatform::setProfileField(const QString &key, const QJsonValue &value)
{
    profileExtras.insert(key, value);
}

// Expects the email in the stored form, trimmed and lower case. An unknown one does not fail but
// yields a profile with default account fields.
QJsonObject FakePlatform::profileFor(const QString &email) const
{
    const Account account = accounts.value(email);
    QJsonObject profile{
        {"user", QJsonObject{{"id", account.userId}, {"email", email}, {"name", account.name}}},
        {"company", QJsonObject{{"id", companyId}, {"name", companyName}}},
        {"sync_modules", QJsonArray{"core"}},
        {"permissions", QJsonObject{}},
    };
    // The user's open shift or, failing that, the last one opened; without either the key is
    // absent rather than null.
    if (const auto shift = currentShiftMap(email))
        profile.insert("shift", *shift);
    // Extras go in last, so one named "user", "company" or "shift" replaces the whole built-in
    // value and is not merged into it.
    for (auto it = profileExtras.begin(); it != profileExtras.end(); ++it)
        profile.insert(it.key(), it.value());
    return profile;
}

// --- tokens

QString FakePlatform::issueAccessToken(const QString &email)
{
    using namespace std::chrono;
    // The expiry is in whole seconds of the injected clock, the same unit and clock that
    // authorized compares with.
    const qint64 exp = duration_cast<seconds>(clock.now().time_since_epoch()).count() + accessTokenLifetime.count();
    // The serial in "jti" keeps two tokens apart when one user gets both within the same second.
    // Equal tokens would share one entry in expiredAccess, and expiring one would expire the
    // other.
    return mintAccessToken(exp, QJsonObject{{"sub", email}, {"jti", ++tokenSerial}});
}

QString FakePlatform::issueRefreshToken()
{
    // The serial is shared with access tokens, so a number is used for one token of either kind.
    return QStringLiteral("rt-%1").arg(++tokenSerial);
}

// Adds a session and leaves older ones of the same user alone, so one account can be logged in
// from several clients. The returned value is a copy of the tokens; later rotation does not change
// it.
FakePlatform::Session FakePlatform::openSession(const QString &email)
{
    LiveSession s;
    s.email = email.trimmed().toLower();
    s.refreshToken = issueRefreshToken();
    const QString access = issueAccessToken(s.email);
    s.accessTokens.insert(access);
    sessions.append(s);
    return Session{s.email, access, s.refreshToken};
}

// Unlike revokeSessions this keeps the sessions, so the refresh tokens still work and a client can
// recover without logging in.
void FakePlatform::expireAccessTokens()
{
    for (const auto &s : sessions)
        for (const auto &t : s.accessTokens)
            expiredAccess.insert(t);
}

// Gives the email of the session that owns the bearer token. The token must be absent from
// expiredAccess, belong to a live session and have an "exp" in the future; otherwise the result is
// empty.
std::optional<QString> FakePlatform::authorized(const RecordedRequest &request) const
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    // 7 is the length of "Bearer " with its space.
    const QString token = QString::fromUtf8(header.mid(7));
    // Checked before the sessions, because expireAccessTokens leaves the token listed in its
    // session as well.
    if (expiredAccess.contains(token))
        return std::nullopt;
    for (const auto &s : sessions) {
        if (!s.accessTokens.contains(token))
            continue;
        // The server checks "exp" against its own clock.
        const QByteArray payload = QByteArray::fromBase64(token.section(QLatin1Char('.'), 1, 1).toLatin1(),
                                                          QByteArray::Base64UrlEncoding);
        // A payload that cannot be read, or has no numeric "exp", gives 0 here and is refused by
        // the comparison below.
        const double exp = QJsonDocument::fromJson(payload).object().value(QLatin1String("exp")).toDouble();
        using namespace std::chrono;
        // The second named by "exp" is already too late: with exp 1000 the token works at 999 and
        // is refused at 1000.
        if (exp <= double(duration_cast<seconds>(clock.now().time_since_epoch()).count()))
            return std::nullopt;
        return s.email;
    }
    return std::nullopt;
}

// One answer for a missing, unknown or expired token and for an injected Unauthorized fault, so
// the client cannot tell them apart.
FakeReply FakePlatform::unauthorized()
{
    return FakeReply::json(QJsonObject{{"ok", false}, {"error", "unauthorized"}, {"message", "Требуется авторизация"}}, 401);
}

// --- data

void FakePlatform::setRows(const QString &module, const QString &collection, const QJsonArray &rows)
{
    // Replaces the whole collection. The module is created if needed, and pull then answers for it
    // instead of refusing.
    modules[module][collection] = rows;
}

// An unknown module or collection gives an empty array and is not created by asking.
QJsonArray FakePlatform::rows(const QString &module, const QString &collection) const
{
    return modules.value(module).value(collection);
}

// Ids are matched in text form by findRow, which lets rowCreatedBy pass its stored string id here.
std::optional<QJsonObject> FakePlatform::row(const QString &module, const QString &collection,
                                             const QJsonValue &id) const
{
    const QJsonArray list = rows(module, collection);
    const int index = findRow(list, id);
    return index < 0 ? std::nullopt : std::optional<QJsonObject>(list.at(index).toObject());
}

// Finds the row through the id recorded when the operation was applied. The result is empty both
// when the operation created nothing and when its row has been deleted since.
std::optional<QJsonObject> FakePlatform::rowCreatedBy(const QString &module, const QString &collection,
                                                      const QString &opId) const
{
    const QString id = createdIds.value(opId);
    if (id.isEmpty())
        return std::nullopt;
    return row(module, collection, id);
}

// These values travel beside the collections in pull. On a shared name the collection wins there.
void FakePlatform::setModuleValue(const QString &module, const QString &key, const QJsonValue &value)
{
    moduleValues[module].insert(key, value);
}

// The handler runs only after the token check and receives the email of the session. process
// compares the built-in names first, so a handler registered under one of those is not reached.
void FakePlatform::onAuthorizedRoute(const QString &route, AuthorizedHandler handler)
{
    authorizedRoutes.insert(route, std::move(handler));
    server.onRoute(route, [this, route](const RecordedRequest &r) { return handle(route, r); });
}

// Definitions are keyed "module/type", and a second one for the same key replaces the first.
// applyOperation consults them last, after the shift module and the operations accepted by
// knowsOperation.
void FakePlatform::defineOperation(const QString &module, const QString &type, const QString &collection, OpKind kind)
{
    opDefs.insert(module + QLatin1Char('/') + type, OpDef{collection, kind});
}

// For such a type applyDefined reports success with local_only set when the "local:" reference has
// no server id yet. Other types get a "not found" error in that case.
void FakePlatform::answerUnknownLocalAsLocalOnly(const QString &module, const QString &type)
{
    localOnlyTypes.insert(module + QLatin1Char('/') + type);
}

// Stays in force for each push of this id until acceptOperation. push looks here first, so it also
// outranks a pending conflict and a stored outcome.
void FakePlatform::rejectOperation(const QString &opId, const QString &error) { rejected.insert(opId, error); }

// A rejection stores no outcome, so an operation that was only ever rejected is applied normally
// at its next push.
void FakePlatform::acceptOperation(const QString &opId) { rejected.remove(opId); }

// Consumed by the first push of the id. The answer given then is remembered, and a repeated push
// gets the same conflict instead of having the operation applied.
void FakePlatform::conflictOnce(const QString &opId, const QJsonObject &serverVersion)
{
    conflicts.insert(opId, serverVersion);
}

// --- faults

void FakePlatform::injectFault(const QString &route, Fault fault) { queuedFaults[route].push_back(fault); }

// Holds for each request to the route until set again, unlike a queued fault, which is spent by
// one request.
void FakePlatform::setRouteDelay(const QString &route, std::chrono::milliseconds delay)
{
    routeDelays.insert(route, delay);
}

// Without a platform zone the moment is expressed in the machine's local zone, so localTime then
// depends on where the test runs.
QDateTime FakePlatform::now() const
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
    return platformZone ? QDateTime::fromMSecsSinceEpoch(ms, *platformZone) : QDateTime::fromMSecsSinceEpoch(ms);
}

// The instant is the same in both forms. For noon UTC a zone at +03:00 gives 15:00 with "+03:00",
// while without a zone the text is 12:00 with "Z".
QString FakePlatform::serverTime() const
{
    // With a zone of its own the platform says its offset; otherwise UTC.
    if (platformZone && *platformZone != QTimeZone::utc())
        return now().toString(Qt::ISODateWithMs);
    return now().toTimeZone(QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

// Wall-clock text without an offset, used for the opening, closing and ledger times of shifts. Row
// times use serverTime instead.
QString FakePlatform::localTime() const
{
    return now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// --- dispatch

FakeReply FakePlatform::handle(const QString &route, const RecordedRequest &request)
{
    // A queued fault is taken from the front and spent on this request. The hook is asked only
    // when nothing is queued, so an explicitly injected fault takes precedence.
    Fault fault = Fault::None;
    if (auto it = queuedFaults.find(route); it != queuedFaults.end() && !it->empty()) {
        fault = it->front();
        it->pop_front();
    } else if (faultHook) {
        fault = faultHook(route);
    }

    FakeReply reply;
    // The cases differ in whether the request takes effect. Unauthorized and Http500 answer
    // without calling process, so the state stays as it was.
    switch (fault) {
    case Fault::Unauthorized: reply = unauthorized(); break;
    case Fault::Http500:
        reply = FakeReply::json(QJsonObject{{"ok", false}, {"error", "Internal Server Error"}}, 500);
        break;
    // Drop and Cut process the request first and then withhold the reply: the platform has booked
    // it, the client does not know. The client's retry then meets the stored outcome in push.
    case Fault::Drop: process(route, request); return FakeReply::drop();
    case Fault::Cut: process(route, request); return FakeReply::closeBeforeReply();
    case Fault::Delay: reply = process(route, request).delayed(faultDelay); break;
    case Fault::None: reply = process(route, request); break;
    }
    // The longer delay wins and they are not added: a fault delay of 500 ms with a route delay of
    // 200 ms waits 500 ms.
    if (auto it = routeDelays.find(route); it != routeDelays.end())
        reply = reply.delayed(std::max(reply.delay, *it));
    return reply;
}

FakeReply FakePlatform::process(const QString &route, const RecordedRequest &request)
{
    // The routes down to logout come before the token check, since a client uses them without a
    // valid access token.
    if (route == QLatin1String("health"))
        return FakeReply::json(okReply());
    if (route == QLatin1String("auth/login"))
        return login(request);
    if (route == QLatin1String("auth/refresh"))
        return refresh(request);
    if (route == QLatin1String("auth/logout"))
        return logout(request);
    // bootstrap and push dereference the result of authorized without testing it. They rely on
    // this check, so their dispatch has to stay below it.
    if (!authorized(request))
        return unauthorized();
    if (route == QLatin1String("bootstrap"))
        return bootstrap(request);
    if (route == QLatin1String("sync/push"))
        return push(request);
    if (route == QLatin1String("sync/pull"))
        return pull(request);
    if (route == QLatin1String("sync/deleted_check"))
        return deletedCheck(request);
    const QString email = *authorized(request);
    if (route == QLatin1String("shift/state"))
        return shiftState(email);
    if (route == QLatin1String("shift/open"))
        return shiftOpen(email, request.json());
    if (route == QLatin1String("shift/close"))
        return shiftClose(email, request.json());
    if (route == QLatin1String("shift/cash-in"))
        return shiftCash(email, QStringLiteral("cash_in"), request.json());
    if (route == QLatin1String("shift/cash-out"))
        return shiftCash(email, QStringLiteral("cash_out"), request.json());
    // Routes added by a test are tried after the built-in ones and share the token check above.
    if (const auto extra = authorizedRoutes.constFind(route); extra != authorizedRoutes.constEnd())
        return (*extra)(email, request);
    return FakeReply::json(QJsonObject{{"ok", false}, {"error", "unknown route"}}, 404);
}

FakeReply FakePlatform::login(const RecordedRequest &request)
{
    const QJsonObject body = request.json();
    const QString email = readString(body.value("email")).trimmed().toLower();
    const QString password = readString(body.value("password"));
    const auto it = accounts.constFind(email);
    // An unknown email and a wrong password get the same refusal.
    if (it == accounts.constEnd() || it->password != password) {
        const QJsonObject refusal{{"ok", false}, {"message", "Неверный email или пароль"}};
        // loginRefusal chooses how the refusal travels, as status 401 or as a reply without that
        // status whose "ok" is false, so a client can be tested against both.
        return loginRefusal == LoginRefusal::Http401 ? FakeReply::json(refusal, 401) : FakeReply::json(refusal);
    }
    const Session s = openSession(email);
    // The profile is sent along with the tokens, under the same key bootstrap uses, so the client
    // needs no second request after login.
    return FakeReply::json(okReply({{"access_token", s.accessToken},
                                    {"refresh_token", s.refreshToken},
                                    {"bootstrap", profileFor(email)}}));
}

FakeReply FakePlatform::refresh(const RecordedRequest &request)
{
    const QString token = readString(request.json().value("refresh_token"));
    for (auto &s : sessions) {
        // An empty token matches nothing, even if a session should hold an empty refresh token, as
        // one restored from incomplete data could.
        if (token.isEmpty() || s.refreshToken != token)
            continue;
        // Rotation: the refresh token is good for one use.
        s.refreshToken = issueRefreshToken();
        const QString access = issueAccessToken(s.email);
        // The new token joins the earlier ones of the session. Those stay usable until their own
        // "exp" or until expired explicitly, so requests already under way are not refused by a
        // refresh.
        s.accessTokens.insert(access);
        return FakeReply::json(okReply({{"access_token", access}, {"refresh_token", s.refreshToken}}));
    }
    return FakeReply::json(QJsonObject{{"ok", false}, {"error", "invalid_refresh_token"}}, 401);
}

// Finds the session by its refresh token and needs no valid access token. An unknown token is
// answered with ok too, so repeating a logout does no harm.
FakeReply FakePlatform::logout(const RecordedRequest &request)
{
    const QString token = readString(request.json().value("refresh_token"));
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        if (sessions[i].refreshToken == token) {
            // Tokens of this session alone are expired; other sessions of the same user go on.
            for (const auto &t : sessions[i].accessTokens)
                expiredAccess.insert(t);
            sessions.removeAt(i);
            // Removal shifts the later entries, so the loop must stop here. A refresh token
            // belongs to one session, so there is nothing more to find.
            break;
        }
    }
    return FakeReply::json(okReply());
}

FakeReply FakePlatform::bootstrap(const RecordedRequest &request)
{
    return FakeReply::json(okReply({{"bootstrap", profileFor(*authorized(request))}}));
}

// Index of the first row whose id has the same text form, or -1. Comparing text lets an id arrive
// as a number in one place and a string in another.
int FakePlatform::findRow(const QJsonArray &rows, const QJsonValue &id) const
{
    const QString wanted = textForm(id);
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (textForm(rows.at(i).toObject().value("id")) == wanted)
            return int(i);
    return -1;
}

// Turns "local:op-5" into 42 when createdIds holds "42" for op-5. Any other reference, including a
// local one without a recorded id, comes back unchanged, so the caller can still see the prefix.
QJsonValue FakePlatform::resolveEntity(const QJsonValue &ref) const
{
    // An operation queued before its row had a server id names "local:<op id>".
    const QString text = textForm(ref);
    if (text.startsWith(QLatin1String("local:"))) {
        // 6 is the length of "local:".
        const QString serverId = createdIds.value(text.mid(6));
        if (!serverId.isEmpty())
            return serverId.toLongLong();
    }
    return ref;
}

// Chooses the handler in a fixed order: the shift module, then operations accepted by
// knowsOperation, then those defined by the test. push calls this only for ids without a stored
// outcome.
FakePlatform::Outcome FakePlatform::applyOperation(const QString &opId, const QJsonObject &op, const QString &email)
{
    const QString module = readString(op.value("module"));
    const QString type = readString(op.value("type"));
    const QJsonObject payload = readObject(op.value("payload"));
    Outcome out;
    if (module == QLatin1String("shift"))
        out = applyShiftOperation(opId, type, payload, email);
    else if (knowsOperation(module, type))
        out = applyKnown(opId, module, type, payload, email);
    else
        out = applyDefined(opId, module, type, payload);
    // A failed operation is neither counted nor listed, and the hook is not told of it.
    if (!out.ok)
        return out;
    // Counts how often the id really took effect. A replayed outcome does not pass here, so a
    // value above 1 means the operation was applied twice.
    applied[opId] += 1;
    appliedOrder.append(opId);
    if (appliedHook)
        appliedHook(opId, op);
    return out;
}

FakePlatform::Outcome FakePlatform::applyDefined(const QString &opId, const QString &module, const QString &type,
                                                 const QJsonObject &payload)
{
    Outcome out;
    const auto def = opDefs.constFind(module + QLatin1Char('/') + type);
    if (def == opDefs.constEnd()) {
        out.error = QStringLiteral("неизвестная операция %1/%2").arg(module, type);
        return out;
    }
    // A reference into the stored data, so the changes below take effect directly. operator[]
    // creates the module and collection on first use.
    QJsonArray &rows = modules[module][def->collection];
    switch (def->kind) {
    case OpKind::Create: {
        QJsonObject row = payload;
        const qint64 id = nextRowId++;
        // Set after the payload is copied, so a client's own "id" or "updated_at" gives way to the
        // server's.
        row.insert("id", double(id));
        row.insert("updated_at", serverTime());
        row.insert("created_by_op", opId);
        rows.append(row);
        out.entityId = double(id);
        // Later operations may name this row as "local:<op id>"; resolveEntity finds the server id
        // through this entry.
        createdIds.insert(opId, QString::number(id));
        break;
    }
    case OpKind::Update:
    case OpKind::Delete: {
        // The row may be named by "order_id", "id" or "entity_id". The first that is neither
        // missing nor null is used, in that order.
        QJsonValue ref = payload.value("order_id");
        if (ref.isUndefined() || ref.isNull())
            ref = payload.value("id");
        if (ref.isUndefined() || ref.isNull())
            ref = payload.value("entity_id");
        const QJsonValue target = resolveEntity(ref);
        // Reached with the prefix only when resolveEntity found no server id. Types marked for it
        // succeed without changing a row and return the local reference as the entity.
        if (localOnlyTypes.contains(module + QLatin1Char('/') + type) && textForm(target).startsWith(QLatin1String("local:"))) {
            out.entityId = target;
            out.localOnly = true;
            break;
        }
        const int index = findRow(rows, target);
        if (index < 0) {
            // Reports the reference as the client sent it, not the resolved id.
            out.error = QStringLiteral("запись %1 не найдена").arg(textForm(ref));
            return out;
        }
        // Read before the deletion below, after which the row is no longer there to ask.
        out.entityId = rows.at(index).toObject().value("id");
        if (def->kind == OpKind::Delete) {
            rows.removeAt(index);
        } else {
            QJsonObject row = rows.at(index).toObject();
            // Merges the payload into the row: {status: a, note: b} updated with {status: c}
            // becomes {status: c, note: b}. The naming keys are skipped, or a "local:" reference
            // could overwrite the row's server id.
            for (auto it = payload.begin(); it != payload.end(); ++it)
                if (it.key() != QLatin1String("order_id") && it.key() != QLatin1String("id")
                    && it.key() != QLatin1String("entity_id"))
                    row.insert(it.key(), it.value());
            row.insert("updated_at", serverTime());
            rows.replace(index, row);
        }
        break;
    }
    }
    out.ok = true;
    return out;
}

// Takes the operations in the order sent and sorts each into applied, conflicts or errors. One
// failure does not stop the rest, and the reply as a whole is still ok, so the client must read
// the lists.
FakeReply FakePlatform::push(const RecordedRequest &request)
{
    QJsonArray appliedIdsOut, results, conflictsOut, errors;
    const QString email = *authorized(request);
    const QJsonArray ops = readArray(request.json().value("operations"));
    for (const QJsonValue &value : ops) {
        const QJsonObject op = value.toObject();
        const QString opId = textForm(op.value("id"));
        const QString module = readString(op.value("module"));
        const QString type = readString(op.value("type"));

        // Nothing is recorded for a rejected id, which leaves it free to succeed after
        // acceptOperation.
        if (const auto r = rejected.constFind(opId); r != rejected.constEnd()) {
            errors.append(QJsonObject{{"operation_id", opId}, {"error", *r}});
            continue;
        }
        if (const auto c = conflicts.find(opId); c != conflicts.end()) {
            const QJsonObject payload = readObject(op.value("payload"));
            QJsonValue ref = payload.value("order_id");
            if (ref.isUndefined() || ref.isNull())
                ref = payload.value("id");
            // The entity id is resolved here, so the client learns the server id even if it named
            // the row by a local one. The stored version is copied into the answer, which must
            // happen before the erase below.
            const QJsonObject answer{{"operation_id", opId}, {"entity_id", resolveEntity(ref)}, {"server_version", *c}};
            conflictsOut.append(answer);
            conflicts.erase(c);
            // Kept for a client that lost this reply and pushes the operation again: it gets the
            // same conflict, not a second decision.
            answeredConflicts.insert(opId, answer);
            continue;
        }
        // Repeats are counted whether the stored answer is a conflict or an outcome, so a test can
        // see how often the client resent something.
        if (const auto a = answeredConflicts.constFind(opId); a != answeredConflicts.constEnd()) {
            ++repeats;
            conflictsOut.append(*a);
            continue;
        }
        Outcome outcome;
        // This makes a push idempotent. An id that succeeded before is answered with its old
        // outcome and not applied again, so a retry after a lost reply creates no second row or
        // shift.
        if (const auto known = outcomes.constFind(opId); known != outcomes.constEnd()) {
            ++repeats;
            outcome = *known;
        } else {
            outcome = applyOperation(opId, op, email);
            if (!outcome.ok) {
                // Failures are not stored, so the same id is tried afresh next time. An update
                // refused for a missing row succeeds once the row exists.
                errors.append(QJsonObject{{"operation_id", opId}, {"error", outcome.error}});
                continue;
            }
            outcomes.insert(opId, outcome);
        }
        appliedIdsOut.append(opId);
        results.append(QJsonObject{{"status", "ok"}, {"module", module}, {"type", type}, {"operation_id", opId},
                                   {"entity_id", outcome.entityId}, {"local_only", outcome.localOnly}});
    }
    return FakeReply::json(okReply({{"applied", appliedIdsOut}, {"results", results},
                                    {"conflicts", conflictsOut}, {"errors", errors}}));
}

FakeReply FakePlatform::pull(const RecordedRequest &request)
{
    // The parameter is used whole, as the name of one module.
    const QString module = request.query.queryItemValue(QStringLiteral("modules"), QUrl::FullyDecoded);
    // A module counts as known if it has either rows or plain values; otherwise the refusal is a
    // reply with "ok" false.
    if (!modules.contains(module) && !moduleValues.contains(module))
        return FakeReply::json(QJsonObject{{"ok", false}, {"message", QStringLiteral("Модуль %1 не подключён").arg(module)}});
    QJsonObject collections = moduleValues.value(module);
    const auto cols = modules.value(module);
    // Collections go in after the plain values and replace one of the same name. They are sent in
    // full at each pull.
    for (auto it = cols.begin(); it != cols.end(); ++it)
        collections.insert(it.key(), it.value());
    return FakeReply::json(okReply({{"server_time", serverTime()}, {"modules", QJsonObject{{module, collections}}}}));
}

FakeReply FakePlatform::deletedCheck(const RecordedRequest &request)
{
    // Ids the client holds that the server no longer has.
    QJsonObject deleted;
    // The request maps module to collection to a list of ids. Asking for 1, 2 and 3 when the
    // server holds 1 and 3 returns 2 under the same names.
    const QJsonObject asked = readObject(request.json().value("modules"));
    for (auto m = asked.begin(); m != asked.end(); ++m) {
        QJsonObject perCollection;
        const QJsonObject cols = m.value().toObject();
        for (auto c = cols.begin(); c != cols.end(); ++c) {
            if (!modules.value(m.key()).contains(c.key()))
                continue; // a collection the server does not keep: no verdict
            const QJsonArray serverRows = modules.value(m.key()).value(c.key());
            QJsonArray gone;
            for (const QJsonValue &id : c.value().toArray())
                if (findRow(serverRows, id) < 0)
                    gone.append(id);
            // Collections and modules with nothing gone are left out of the reply rather than sent
            // empty.
            if (!gone.isEmpty())
                perCollection.insert(c.key(), gone);
        }
        if (!perCollection.isEmpty())
            deleted.insert(m.key(), perCollection);
    }
    return FakeReply::json(okReply({{"deleted", deleted}}));
}

// --- cash shifts

QList<FakePlatform::ShiftEvent> FakePlatform::shiftEvents(const QString &kind) const
{
    // Events come out in ledger order, the order in which they were booked, whichever user or
    // shift they belong to.
    QList<ShiftEvent> out;
    for (const ShiftEvent &e : ledger)
        if (e.kind == kind)
            out.append(e);
    return out;
}

// Expects the stored form of the email. doOpenShift refuses a second open shift for the same user,
// so the first match is the only one.
int FakePlatform::openShiftIndex(const QString &email) const
{
    for (qsizetype i = 0; i < shiftList.size(); ++i)
        if (shiftList[i].open && shiftList[i].user == email)
            return int(i);
    return -1;
}

// The same rule holds per point: doOpenShift closes or refuses to join an open shift there, so one
// match is enough.
int FakePlatform::openShiftIndexOn(const QString &pointId) const
{
    for (qsizetype i = 0; i < shiftList.size(); ++i)
        if (shiftList[i].open && shiftList[i].pointId == pointId)
            return int(i);
    return -1;
}

std::optional<FakePlatform::Shift> FakePlatform::openShiftOf(const QString &email) const
{
    const int i = openShiftIndex(email.trimmed().toLower());
    return i < 0 ? std::nullopt : std::optional<Shift>(shiftList[i]);
}

std::optional<FakePlatform::Shift> FakePlatform::openShiftOn(const QString &pointId) const
{
    const int i = openShiftIndexOn(pointId);
    return i < 0 ? std::nullopt : std::optional<Shift>(shiftList[i]);
}

// Sets up an open shift by the same rules as the route and returns its id, or an empty string if
// refused. No conflict_action is sent, so a point already in use is a refusal.
QString FakePlatform::openShiftFor(const QString &email, const QString &pointId, double openingCash)
{
    const ShiftOutcome out = doOpenShift(email.trimmed().toLower(),
                                         QJsonObject{{"point_id", pointId}, {"opening_cash", openingCash}},
                                         QStringLiteral("route"), QString());
    return out.shift < 0 ? QString() : shiftList[out.shift].id;
}

// Names come from the "points_of_sale" profile field a test sets. A point not listed there gets
// null.
QJsonValue FakePlatform::pointNameOf(const QString &pointId) const
{
    for (const QJsonValue &p : readArray(profileExtras.value("points_of_sale"))) {
        const QJsonObject point = p.toObject();
        if (textForm(point.value("id")) == pointId)
            return point.value("name");
    }
    return QJsonValue::Null;
}

QJsonObject FakePlatform::shiftMap(const Shift &shift) const
{
    QJsonObject map{
        {"shift_id", shift.id},
        {"open", shift.open},
        {"status", shift.open ? "open" : "closed"},
        {"point_id", shift.pointId},
        {"point_name", pointNameOf(shift.pointId)},
        {"opened_at", shift.openedAt},
        {"opening_cash", shift.openingCash},
        {"user_name", accounts.value(shift.user).name},
        {"cash_in_total", shift.cashIn},
        {"cash_out_total", shift.cashOut},
    };
    // Present only if an amount was given at closing. A shift closed by another user taking over
    // its point has "closed_at" but not this.
    if (shift.closingCash)
        map.insert("closing_cash", *shift.closingCash);
    if (!shift.closedAt.isEmpty())
        map.insert("closed_at", shift.closedAt);
    // The platform's own figures of the shift, as its cash page shows them.
    if (const auto figures = shiftFigures(shift.id)) {
        // The figures are computed anew from the current orders and ledger, so an order changed
        // after closing still alters what a closed shift shows.
        map.insert("sales_count", figures->salesCount);
        map.insert("sales_total", money(figures->salesTotal));
        map.insert("sales_cash", money(figures->salesCash));
        map.insert("sales_card", money(figures->salesCard));
        map.insert("returns_count", figures->returnsCount);
        map.insert("returns_total", money(figures->returnsTotal));
        map.insert("returns_cash", money(figures->returnsCash));
        map.insert("returns_card", money(figures->returnsCard));
        map.insert("cash_in_count", figures->depositsCount);
        map.insert("cash_out_count", figures->payoutsCount);
        map.insert("expected_cash", money(figures->expectedCash));
        QJsonArray movements;
        for (const ShiftEvent &e : figures->movements) {
            QJsonObject m{{"type", e.kind}, {"amount", e.amount}, {"created_at", e.at},
                          {"user_name", accounts.value(e.user).name}};
            // A pushed movement names its operation, so a client can tell
            // whether a request whose reply it lost was booked.
            m.insert("operation_id", e.opId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(e.opId));
            m.insert("comment", e.comment ? QJsonValue(*e.comment) : QJsonValue(QJsonValue::Null));
            movements.append(m);
        }
        map.insert("movements", movements);
    }
    return map;
}

std::optional<FakePlatform::Shift> FakePlatform::shiftById(const QString &shiftId) const
{
    for (const Shift &s : shiftList)
        if (s.id == shiftId)
            return s;
    return std::nullopt;
}

// Prefers the open shift and otherwise gives the one opened last, so a just closed shift can still
// be examined.
std::optional<FakePlatform::Shift> FakePlatform::currentShiftOf(const QString &email) const
{
    const QString who = email.trimmed().toLower();
    if (const int i = openShiftIndex(who); i >= 0)
        return shiftList[i];
    // Shifts are appended as they open, so walking backwards meets the newest first.
    for (qsizetype i = shiftList.size() - 1; i >= 0; --i)
        if (shiftList[i].user == who)
            return shiftList[i];
    return std::nullopt;
}

// Adds up one shift from two sources: the rows of sales/orders that carry its id, and its cash
// movements in the ledger.
std::optional<FakePlatform::ShiftFigures> FakePlatform::shiftFigures(const QString &shiftId) const
{
    const std::optional<Shift> shift = shiftById(shiftId);
    if (!shift)
        return std::nullopt;
    ShiftFigures f;
    f.openingCash = shift->openingCash;
    for (const QJsonValue &value : rows("sales", "orders")) {
        const QJsonObject sale = value.toObject();
        if (textForm(sale.value("shift_id")) != shiftId)
            continue;
        f.sales.append(sale);
        const double total = amountOf(sale.value("total"));
        // The method is compared in upper case, and an order without one counts as cash.
        QString method = readString(sale.value("payment_method")).toUpper();
        if (method.isEmpty())
            method = QStringLiteral("CASH");
        double cash = 0;
        double card = 0;
        // A mixed order is split by its own two amounts. With a method other than these three the
        // total is counted but goes to neither cash nor card.
        if (method == QLatin1String("MIXED")) {
            cash = amountOf(sale.value("payment_cash"));
            card = amountOf(sale.value("payment_card"));
        } else if (method == QLatin1String("CASH")) {
            cash = total;
        } else if (method == QLatin1String("CARD")) {
            card = total;
        }
        // A negative total marks a return, and its sums stay negative. A total of exactly zero
        // counts as a sale.
        if (total < 0) {
            ++f.returnsCount;
            f.returnsTotal += total;
            f.returnsCash += cash;
            f.returnsCard += card;
        } else {
            ++f.salesCount;
            f.salesTotal += total;
            f.salesCash += cash;
            f.salesCard += card;
            // The breakdown by method covers sales only; returns are not in it.
            f.salesCountByMethod[method] += 1;
            f.salesTotalByMethod[method] += total;
        }
    }
    for (const ShiftEvent &e : ledger) {
        if (e.shiftId != shiftId)
            continue;
        // Opening and closing events are passed over here. The opening cash was already taken from
        // the shift, and adding its event would count it twice.
        if (e.kind == QLatin1String("cash_in")) {
            ++f.depositsCount;
            f.deposits += e.amount;
            f.movements.append(e);
        } else if (e.kind == QLatin1String("cash_out")) {
            ++f.payoutsCount;
            f.payouts += e.amount;
            f.movements.append(e);
        }
    }
    // Returns are added because they are already negative. Opening 100, cash sales 500, returns
    // -50, deposits 30 and payouts 80 give 500. Card amounts play no part.
    f.expectedCash = money(f.openingCash + f.salesCash + f.returnsCash + f.deposits - f.payouts);
    return f;
}

// Makes the same choice as currentShiftOf but gives the JSON form, and needs the email already in
// its stored form.
std::optional<QJsonObject> FakePlatform::currentShiftMap(const QString &email) const
{
    if (const int i = openShiftIndex(email); i >= 0)
        return shiftMap(shiftList[i]);
    for (qsizetype i = shiftList.size() - 1; i >= 0; --i)
        if (shiftList[i].user == email)
            return shiftMap(shiftList[i]);
    return std::nullopt;
}

// Shared by the route, the push and the test helper; via and opId record in the ledger which way
// it came. On success shift is the index in shiftList. On refusal error is set, and code too when
// another open shift is the cause.
FakePlatform::ShiftOutcome FakePlatform::doOpenShift(const QString &email, const QJsonObject &body,
                                                     const QString &via, const QString &opId)
{
    ShiftOutcome out;
    const QString pointId = body.value("point_id").isNull() ? QString() : textForm(body.value("point_id"));
    if (body.value("point_id").isUndefined() || pointId.isEmpty()) {
        out.error = QStringLiteral("Не выбрана точка продаж");
        return out;
    }
    // The user's own shift is checked before the point, so close_and_open cannot be used to
    // replace it.
    if (openShiftIndex(email) >= 0) {
        out.code = QStringLiteral("already_open");
        out.error = QStringLiteral("У вас уже открыта смена");
        return out;
    }
    if (const int other = openShiftIndexOn(pointId); other >= 0) {
        // Only this action lets the user take over an occupied point; otherwise the refusal names
        // the holder of the shift.
        if (readString(body.value("conflict_action")) != QLatin1String("close_and_open")) {
            out.code = QStringLiteral("conflict");
            out.error = QStringLiteral("На точке уже открыта смена пользователя %1")
                            .arg(accounts.value(shiftList[other].user).name);
            return out;
        }
        // This reference is finished with before shiftList grows below, as appending may move the
        // elements.
        Shift &blocking = shiftList[other];
        // closingCash stays unset because nobody counted the drawer, so shiftState does not
        // suggest an amount from this shift.
        blocking.open = false;
        blocking.closedAt = localTime();
        // The user recorded is the one taking over, not the owner of the closed shift, and
        // "conflict" sets it apart from an ordinary closing.
        ledger.append(ShiftEvent{"close", blocking.id, blocking.pointId, email, 0, std::nullopt,
                                 QStringLiteral("conflict"), opId, localTime()});
    }
    Shift shift;
    shift.id = QString::number(++shiftSerial);
    shift.pointId = pointId;
    shift.user = email;
    shift.openingCash = readDouble(body.value("opening_cash"));
    shift.openedAt = localTime();
    shiftList.append(shift);
    ledger.append(ShiftEvent{"open", shift.id, pointId, email, shift.openingCash, std::nullopt, via, opId, localTime()});
    out.shift = int(shiftList.size() - 1);
    return out;
}

// Returns the refusal text if the body names a shift other than openId, and an empty string if the
// request may go on. A body naming none is accepted for the open shift.
QString FakePlatform::otherShiftNamed(const QJsonObject &body, const QString &openId) const
{
    // A request may name the shift it belongs to ("shift_id", a local id of
    // a queued opening included); the platform books it into no other.
    const QString named = textOf(body.value("shift_id"));
    if (named.isEmpty())
        return QString();
    QString id = named;
    if (named.startsWith(QLatin1String("local:"))) {
        // A queued opening that has been pushed has its server id here. If it has not, the request
        // belongs to a shift the platform does not know and is refused.
        id = createdIds.value(named.mid(6));
        if (id.isEmpty())
            return QStringLiteral("Смена %1 не открыта на сервере").arg(named);
    }
    // With shift 7 open, "local:op-1" standing for 6 is refused as already closed, while "7"
    // passes.
    return id == openId ? QString() : QStringLiteral("Смена %1 уже закрыта").arg(id);
}

FakePlatform::ShiftOutcome FakePlatform::doCloseShift(const QString &email, const QJsonObject &body,
                                                      const QString &via, const QString &opId)
{
    ShiftOutcome out;
    const int i = openShiftIndex(email);
    if (i < 0) {
        out.error = QStringLiteral("Смена не открыта");
        return out;
    }
    // Without this a late closing meant for an earlier shift would close the one open now.
    if (const QString other = otherShiftNamed(body, shiftList[i].id); !other.isEmpty()) {
        out.error = other;
        return out;
    }
    Shift &shift = shiftList[i];
    shift.open = false;
    // A set closing amount marks a counted closing; shiftMap then shows it and shiftState can
    // suggest it for the next opening.
    shift.closingCash = readDouble(body.value("closing_cash"));
    shift.closedAt = localTime();
    ledger.append(ShiftEvent{"close", shift.id, shift.pointId, email, *shift.closingCash, std::nullopt, via, opId,
                             localTime()});
    out.shift = i;
    return out;
}

FakePlatform::ShiftOutcome FakePlatform::doShiftCash(const QString &email, const QString &kind,
                                                     const QJsonObject &body, const QString &via,
                                                     const QString &opId)
{
    ShiftOutcome out;
    const int i = openShiftIndex(email);
    if (i < 0) {
        out.error = QStringLiteral("Смена не открыта");
        return out;
    }
    if (const QString other = otherShiftNamed(body, shiftList[i].id); !other.isEmpty()) {
        out.error = other;
        return out;
    }
    const double amount = readDouble(body.value("amount"));
    // Written as a negation so that NaN is refused together with zero and negative amounts.
    if (!(amount > 0)) {
        out.error = QStringLiteral("Сумма должна быть больше нуля");
        return out;
    }
    // The running total is kept on the shift, while the ledger entry below feeds shiftFigures.
    // Both must be updated for the two to agree.
    Shift &shift = shiftList[i];
    (kind == QLatin1String("cash_in") ? shift.cashIn : shift.cashOut) += amount;
    // An absent comment stays distinct from an empty one: the first is shown as null, the second
    // as text.
    std::optional<QString> comment;
    if (body.contains("comment"))
        comment = readString(body.value("comment"));
    ledger.append(ShiftEvent{kind, shift.id, shift.pointId, email, amount, comment, via, opId, localTime()});
    out.shift = i;
    return out;
}

// "shift" is the caller's open shift or null, while "shift_info" falls back to the last closed one
// and then to a bare closed status.
FakeReply FakePlatform::shiftState(const QString &email)
{
    QJsonObject reply = okReply();
    const std::optional<QJsonObject> current = currentShiftMap(email);
    reply.insert("shift_info", current ? QJsonValue(*current) : QJsonValue(QJsonObject{{"open", false}, {"status", "closed"}}));
    const int own = openShiftIndex(email);
    reply.insert("shift", own >= 0 ? QJsonValue(shiftMap(shiftList[own])) : QJsonValue(QJsonValue::Null));
    QJsonValue blockingMessage = QJsonValue::Null;
    QJsonValue blockingShift = QJsonValue::Null;
    // With no open shift of the caller's own, any open one belongs to someone else. The first
    // found is reported, whatever its point.
    if (own < 0) {
        for (const Shift &s : shiftList) {
            if (!s.open)
                continue;
            const QString userName = accounts.value(s.user).name;
            blockingMessage = QStringLiteral("На точке открыта смена пользователя %1").arg(userName);
            blockingShift = QJsonObject{{"shift_id", s.id}, {"point_id", s.pointId}, {"user_name", userName}};
            break;
        }
    }
    reply.insert("blocking_message", blockingMessage);
    reply.insert("blocking_shift", blockingShift);
    // The last assignment wins, so this is the amount of the latest opened shift that has one:
    // after 200 and then 350 it is 350. With none it is 0.
    double suggested = 0;
    for (const Shift &s : shiftList)
        if (s.closingCash)
            suggested = *s.closingCash;
    reply.insert("suggested_opening_cash", suggested);
    return FakeReply::json(reply);
}

FakeReply FakePlatform::shiftOpen(const QString &email, const QJsonObject &body)
{
    const ShiftOutcome out = doOpenShift(email, body, QStringLiteral("route"), QString());
    // Clashes with an open shift carry a code and answer 409. A missing point has only a text and
    // comes without that status, its "ok" false.
    if (!out.code.isEmpty())
        return FakeReply::json(QJsonObject{{"ok", false}, {"error", out.code}, {"message", out.error}}, 409);
    if (!out.error.isEmpty())
        return FakeReply::json(QJsonObject{{"ok", false}, {"error", out.error}});
    // With the flag off the reply is a bare ok, and the client has to ask for the shift by another
    // route.
    if (!shiftRepliesCarryShift)
        return FakeReply::json(okReply());
    return FakeReply::json(okReply({{"shift", shiftMap(shiftList[out.shift])}}));
}

FakeReply FakePlatform::shiftClose(const QString &email, const QJsonObject &body)
{
    const ShiftOutcome out = doCloseShift(email, body, QStringLiteral("route"), QString());
    if (!out.error.isEmpty())
        return FakeReply::json(QJsonObject{{"ok", false}, {"error", out.error}});
    if (!shiftRepliesCarryShift)
        return FakeReply::json(okReply());
    return FakeReply::json(okReply({{"shift", shiftMap(shiftList[out.shift])}}));
}

FakeReply FakePlatform::shiftCash(const QString &email, const QString &kind, const QJsonObject &body)
{
    // The empty operation id marks a movement made by the route; shiftMap shows it as null.
    const ShiftOutcome out = doShiftCash(email, kind, body, QStringLiteral("route"), QString());
    if (!out.error.isEmpty())
        return FakeReply::json(QJsonObject{{"ok", false}, {"error", out.error}});
    return FakeReply::json(okReply());
}

// Applies a queued shift operation with the same functions as the routes, but notes "push" and the
// operation id in the ledger, so a client can recognise its own movement.
FakePlatform::Outcome FakePlatform::applyShiftOperation(const QString &opId, const QString &type,
                                                        const QJsonObject &payload, const QString &email)
{
    ShiftOutcome shift;
    if (type == QLatin1String("open"))
        shift = doOpenShift(email, payload, QStringLiteral("push"), opId);
    else if (type == QLatin1String("close"))
        shift = doCloseShift(email, payload, QStringLiteral("push"), opId);
    else if (type == QLatin1String("cash_in") || type == QLatin1String("cash_out"))
        shift = doShiftCash(email, type, payload, QStringLiteral("push"), opId);
    else
        shift.error = QStringLiteral("неизвестная операция shift/%1").arg(type);

    Outcome out;
    if (!shift.error.isEmpty()) {
        // The text alone is passed on. The code that becomes a 409 on the route has no place in a
        // push result.
        out.error = shift.error;
        return out;
    }
    out.ok = true;
    out.entityId = shiftList[shift.shift].id;
    // Cash and closing operations queued offline name their shift as "local:<op id>" of the
    // opening; otherShiftNamed resolves that through this entry.
    if (type == QLatin1String("open"))
        createdIds.insert(opId, shiftList[shift.shift].id);
    return out;
}

// The result is dropped, so calling this for a user without an open shift changes nothing.
void FakePlatform::closeShiftFor(const QString &email, double closingCash)
{
    doCloseShift(email.trimmed().toLower(), QJsonObject{{"closing_cash", closingCash}}, QStringLiteral("route"), QString());
}

} // namespace dorlemix::test

// --- state kept across a restart

namespace dorlemix::test {

namespace {

// Null stands for no text, so that restoreState can tell it from an empty string.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonArray textList(const QStringList &texts)
{
    QJsonArray out;
    for (const QString &t : texts)
        out.append(t);
    return out;
}

} // namespace

// Holds what the platform learned while running. Accounts, company, profile extras, operation
// definitions, faults and pending rejections or conflicts are not included, so a test has to set
// them up again on the new object.
QJsonObject FakePlatform::saveState() const
{
    QJsonObject data;
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        QJsonObject collections;
        for (auto c = m.value().begin(); c != m.value().end(); ++c)
            collections.insert(c.key(), c.value());
        data.insert(m.key(), collections);
    }
    QJsonObject values;
    for (auto m = moduleValues.begin(); m != moduleValues.end(); ++m)
        values.insert(m.key(), m.value());

    QJsonArray shifts;
    for (const Shift &s : shiftList) {
        QJsonObject shift{{"id", s.id},           {"point_id", s.pointId}, {"user", s.user},
                          {"opening_cash", s.openingCash}, {"opened_at", s.openedAt}, {"open", s.open},
                          {"cash_in", s.cashIn},  {"cash_out", s.cashOut}, {"closed_at", s.closedAt}};
        // Null means the shift was not counted at closing or is still open; a 0 would be read back
        // as a real amount.
        shift.insert("closing_cash", s.closingCash ? QJsonValue(*s.closingCash) : QJsonValue(QJsonValue::Null));
        shifts.append(shift);
    }
    QJsonArray events;
    for (const ShiftEvent &e : ledger)
        events.append(QJsonObject{{"kind", e.kind}, {"shift_id", e.shiftId}, {"point_id", e.pointId},
                                  {"user", e.user}, {"amount", e.amount}, {"comment", optionalText(e.comment)},
                                  {"via", e.via}, {"op_id", e.opId}, {"at", e.at}});

    QJsonArray liveSessions;
    // Tokens are saved with their sessions, so a client that keeps its own across the restart is
    // still recognised.
    for (const LiveSession &s : sessions)
        liveSessions.append(QJsonObject{{"email", s.email}, {"refresh_token", s.refreshToken},
                                        {"access_tokens", textList(s.accessTokens.values())}});

    QJsonObject appliedCounts;
    for (auto it = applied.begin(); it != applied.end(); ++it)
        appliedCounts.insert(it.key(), it.value());
    QJsonObject outcomeMap;
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it)
        outcomeMap.insert(it.key(), QJsonObject{{"error", it->error}, {"entity_id", it->entityId},
                                                {"ok", it->ok}, {"local_only", it->localOnly}});
    QJsonObject created;
    for (auto it = createdIds.begin(); it != createdIds.end(); ++it)
        created.insert(it.key(), it.value());
    QJsonObject conflictsDone;
    for (auto it = answeredConflicts.begin(); it != answeredConflicts.end(); ++it)
        conflictsDone.insert(it.key(), it.value());

    // "format" is what restoreState checks first, so a change to the layout needs a new number in
    // both places.
    return QJsonObject{{"format", 1},
                       {"modules", data},
                       {"module_values", values},
                       {"shifts", shifts},
                       {"shift_ledger", events},
                       {"shift_serial", shiftSerial},
                       {"sessions", liveSessions},
                       {"expired_access", textList(expiredAccess.values())},
                       {"token_serial", tokenSerial},
                       {"applied", appliedCounts},
                       {"applied_order", textList(appliedOrder)},
                       {"outcomes", outcomeMap},
                       {"created_ids", created},
                       {"answered_conflicts", conflictsDone},
                       {"repeats", repeats},
                       {"next_row_id", double(nextRowId)},
                       {"next_line_id", double(nextLineId)}};
}

// Replaces the running state with a saved one and does not merge the two. If the format or the
// modules do not fit, it returns false before anything is changed.
bool FakePlatform::restoreState(const QJsonObject &state)
{
    if (state.value("format").toInt() != 1 || !state.value("modules").isObject())
        return false;

    QMap<QString, QMap<QString, QJsonArray>> data;
    const QJsonObject savedModules = state.value("modules").toObject();
    for (auto m = savedModules.begin(); m != savedModules.end(); ++m) {
        const QJsonObject collections = m.value().toObject();
        for (auto c = collections.begin(); c != collections.end(); ++c)
            data[m.key()][c.key()] = c.value().toArray();
    }
    QMap<QString, QJsonObject> values;
    const QJsonObject savedValues = state.value("module_values").toObject();
    for (auto m = savedValues.begin(); m != savedValues.end(); ++m)
        values.insert(m.key(), m.value().toObject());

    QList<Shift> shifts;
    for (const QJsonValue &v : state.value("shifts").toArray()) {
        const QJsonObject o = v.toObject();
        Shift s;
        s.id = o.value("id").toString();
        s.pointId = o.value("point_id").toString();
        s.user = o.value("user").toString();
        s.openingCash = o.value("opening_cash").toDouble();
        s.openedAt = o.value("opened_at").toString();
        s.open = o.value("open").toBool();
        // A null leaves the amount unset, which keeps the difference between an uncounted shift
        // and one closed with 0.
        if (o.value("closing_cash").isDouble())
            s.closingCash = o.value("closing_cash").toDouble();
        s.cashIn = o.value("cash_in").toDouble();
        s.cashOut = o.value("cash_out").toDouble();
        s.closedAt = o.value("closed_at").toString();
        shifts.append(s);
    }
    QList<ShiftEvent> events;
    for (const QJsonValue &v : state.value("shift_ledger").toArray()) {
        const QJsonObject o = v.toObject();
        std::optional<QString> comment;
        if (o.value("comment").isString())
            comment = o.value("comment").toString();
        events.append(ShiftEvent{o.value("kind").toString(), o.value("shift_id").toString(),
                                 o.value("point_id").toString(), o.value("user").toString(),
                                 o.value("amount").toDouble(), comment, o.value("via").toString(),
                                 o.value("op_id").toString(), o.value("at").toString()});
    }

    QList<LiveSession> liveSessions;
    for (const QJsonValue &v : state.value("sessions").toArray()) {
        const QJsonObject o = v.toObject();
        LiveSession s;
        s.email = o.value("email").toString();
        s.refreshToken = o.value("refresh_token").toString();
        for (const QJsonValue &t : o.value("access_tokens").toArray())
            s.accessTokens.insert(t.toString());
        liveSessions.append(s);
    }

    // The members are assigned from here on, after the lists above have been read in full.
    modules = data;
    moduleValues = values;
    shiftList = shifts;
    ledger = events;
    // If the serial is missing the current one is kept, so numbering does not fall back to zero.
    // The token serial and the two next ids below follow the same rule.
    shiftSerial = state.value("shift_serial").toInt(shiftSerial);
    sessions = liveSessions;
    expiredAccess.clear();
    for (const QJsonValue &t : state.value("expired_access").toArray())
        expiredAccess.insert(t.toString());
    tokenSerial = state.value("token_serial").toInt(tokenSerial);
    applied.clear();
    const QJsonObject appliedCounts = state.value("applied").toObject();
    for (auto it = appliedCounts.begin(); it != appliedCounts.end(); ++it)
        applied.insert(it.key(), it.value().toInt());
    appliedOrder.clear();
    for (const QJsonValue &id : state.value("applied_order").toArray())
        appliedOrder.append(id.toString());
    // With the outcomes back, an operation applied before the restart and pushed again after it is
    // answered from here and not applied twice.
    outcomes.clear();
    const QJsonObject outcomeMap = state.value("outcomes").toObject();
    for (auto it = outcomeMap.begin(); it != outcomeMap.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        outcomes.insert(it.key(), Outcome{o.value("error").toString(), o.value("entity_id"), o.value("ok").toBool(),
                                          o.value("local_only").toBool()});
    }
    // Needed for operations still queued at the client, whose "local:" references point to rows
    // and shifts created before the restart.
    createdIds.clear();
    const QJsonObject created = state.value("created_ids").toObject();
    for (auto it = created.begin(); it != created.end(); ++it)
        createdIds.insert(it.key(), it.value().toString());
    answeredConflicts.clear();
    const QJsonObject conflictsDone = state.value("answered_conflicts").toObject();
    for (auto it = conflictsDone.begin(); it != conflictsDone.end(); ++it)
        answeredConflicts.insert(it.key(), it.value().toObject());
    repeats = state.value("repeats").toInt();
    // Read through double, which holds whole numbers exactly up to 2^53.
    nextRowId = qint64(state.value("next_row_id").toDouble(double(nextRowId)));
    nextLineId = qint64(state.value("next_line_id").toDouble(double(nextLineId)));
    return true;
}

} // namespace dorlemix::test

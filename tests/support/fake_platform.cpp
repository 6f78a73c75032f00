#include "support/fake_platform.h"

#include "core/json_values.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>

namespace dorlemix::test {

namespace {

QJsonObject okReply(QJsonObject fields = {})
{
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

} // namespace

FakePlatform::FakePlatform(FakeServer &server, const Clock &clock)
    : server(server)
    , clock(clock)
{
    install();
}

void FakePlatform::install()
{
    const QStringList routes{"auth/login", "auth/refresh", "auth/logout", "bootstrap",
                             "sync/push", "sync/pull", "sync/deleted_check", "health",
                             "shift/state", "shift/open", "shift/close", "shift/cash-in", "shift/cash-out"};
    for (const QString &route : routes)
        server.onRoute(route, [this, route](const RecordedRequest &r) { return handle(route, r); });
    server.onPath(QStringLiteral("/ping.php"), FakeReply::json(okReply()));
}

// --- company and accounts

void FakePlatform::setCompany(const QJsonValue &id, const QString &name)
{
    companyId = id;
    companyName = name;
}

void FakePlatform::addAccount(const QString &email, const QString &password, const QString &name)
{
    Account account;
    account.password = password;
    account.name = name.isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : name;
    account.userId = int(accounts.size()) + 1;
    accounts.insert(email.trimmed().toLower(), account);
}

void FakePlatform::setPassword(const QString &email, const QString &password)
{
    accounts[email.trimmed().toLower()].password = password;
}

void FakePlatform::revokeSessions()
{
    for (const auto &s : sessions)
        for (const auto &t : s.accessTokens)
            expiredAccess.insert(t);
    sessions.clear();
}

void FakePlatform::setProfileField(const QString &key, const QJsonValue &value)
{
    profileExtras.insert(key, value);
}

QJsonObject FakePlatform::profileFor(const QString &email) const
{
    const Account account = accounts.value(email);
    QJsonObject profile{
        {"user", QJsonObject{{"id", account.userId}, {"email", email}, {"name", account.name}}},
        {"company", QJsonObject{{"id", companyId}, {"name", companyName}}},
        {"sync_modules", QJsonArray{"core"}},
        {"permissions", QJsonObject{}},
    };
    if (const auto shift = currentShiftMap(email))
        profile.insert("shift", *shift);
    for (auto it = profileExtras.begin(); it != profileExtras.end(); ++it)
        profile.insert(it.key(), it.value());
    return profile;
}

// --- tokens

QString FakePlatform::issueAccessToken(const QString &email)
{
    using namespace std::chrono;
    const qint64 exp = duration_cast<seconds>(clock.now().time_since_epoch()).count() + accessTokenLifetime.count();
    return mintAccessToken(exp, QJsonObject{{"sub", email}, {"jti", ++tokenSerial}});
}

QString FakePlatform::issueRefreshToken()
{
    return QStringLiteral("rt-%1").arg(++tokenSerial);
}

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

void FakePlatform::expireAccessTokens()
{
    for (const auto &s : sessions)
        for (const auto &t : s.accessTokens)
            expiredAccess.insert(t);
}

std::optional<QString> FakePlatform::authorized(const RecordedRequest &request) const
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(header.mid(7));
    if (expiredAccess.contains(token))
        return std::nullopt;
    for (const auto &s : sessions) {
        if (!s.accessTokens.contains(token))
            continue;
        // The server checks "exp" against its own clock.
        const QByteArray payload = QByteArray::fromBase64(token.section(QLatin1Char('.'), 1, 1).toLatin1(),
                                                          QByteArray::Base64UrlEncoding);
        const double exp = QJsonDocument::fromJson(payload).object().value(QLatin1String("exp")).toDouble();
        using namespace std::chrono;
        if (exp <= double(duration_cast<seconds>(clock.now().time_since_epoch()).count()))
            return std::nullopt;
        return s.email;
    }
    return std::nullopt;
}

FakeReply FakePlatform::unauthorized()
{
    return FakeReply::json(QJsonObject{{"ok", false}, {"error", "unauthorized"}, {"message", "Требуется авторизация"}}, 401);
}

// --- data

void FakePlatform::setRows(const QString &module, const QString &collection, const QJsonArray &rows)
{
    modules[module][collection] = rows;
}

QJsonArray FakePlatform::rows(const QString &module, const QString &collection) const
{
    return modules.value(module).value(collection);
}

void FakePlatform::setModuleValue(const QString &module, const QString &key, const QJsonValue &value)
{
    moduleValues[module].insert(key, value);
}

void FakePlatform::onAuthorizedRoute(const QString &route, AuthorizedHandler handler)
{
    authorizedRoutes.insert(route, std::move(handler));
    server.onRoute(route, [this, route](const RecordedRequest &r) { return handle(route, r); });
}

void FakePlatform::defineOperation(const QString &module, const QString &type, const QString &collection, OpKind kind)
{
    opDefs.insert(module + QLatin1Char('/') + type, OpDef{collection, kind});
}

void FakePlatform::answerUnknownLocalAsLocalOnly(const QString &module, const QString &type)
{
    localOnlyTypes.insert(module + QLatin1Char('/') + type);
}

void FakePlatform::rejectOperation(const QString &opId, const QString &error) { rejected.insert(opId, error); }

void FakePlatform::acceptOperation(const QString &opId) { rejected.remove(opId); }

void FakePlatform::conflictOnce(const QString &opId, const QJsonObject &serverVersion)
{
    conflicts.insert(opId, serverVersion);
}

// --- faults

void FakePlatform::injectFault(const QString &route, Fault fault) { queuedFaults[route].push_back(fault); }

void FakePlatform::setRouteDelay(const QString &route, std::chrono::milliseconds delay)
{
    routeDelays.insert(route, delay);
}

QString FakePlatform::serverTime() const
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

// --- dispatch

FakeReply FakePlatform::handle(const QString &route, const RecordedRequest &request)
{
    Fault fault = Fault::None;
    if (auto it = queuedFaults.find(route); it != queuedFaults.end() && !it->empty()) {
        fault = it->front();
        it->pop_front();
    } else if (faultHook) {
        fault = faultHook(route);
    }

    FakeReply reply;
    switch (fault) {
    case Fault::Unauthorized: reply = unauthorized(); break;
    case Fault::Http500:
        reply = FakeReply::json(QJsonObject{{"ok", false}, {"error", "Internal Server Error"}}, 500);
        break;
    case Fault::Drop: process(route, request); return FakeReply::drop();
    case Fault::Cut: process(route, request); return FakeReply::closeBeforeReply();
    case Fault::Delay: reply = process(route, request).delayed(faultDelay); break;
    case Fault::None: reply = process(route, request); break;
    }
    if (auto it = routeDelays.find(route); it != routeDelays.end())
        reply = reply.delayed(std::max(reply.delay, *it));
    return reply;
}

FakeReply FakePlatform::process(const QString &route, const RecordedRequest &request)
{
    if (route == QLatin1String("health"))
        return FakeReply::json(okReply());
    if (route == QLatin1String("auth/login"))
        return login(request);
    if (route == QLatin1String("auth/refresh"))
        return refresh(request);
    if (route == QLatin1String("auth/logout"))
        return logout(request);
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
    if (it == accounts.constEnd() || it->password != password) {
        const QJsonObject refusal{{"ok", false}, {"message", "Неверный email или пароль"}};
        return loginRefusal == LoginRefusal::Http401 ? FakeReply::json(refusal, 401) : FakeReply::json(refusal);
    }
    const Session s = openSession(email);
    return FakeReply::json(okReply({{"access_token", s.accessToken},
                                    {"refresh_token", s.refreshToken},
                                    {"bootstrap", profileFor(email)}}));
}

FakeReply FakePlatform::refresh(const RecordedRequest &request)
{
    const QString token = readString(request.json().value("refresh_token"));
    for (auto &s : sessions) {
        if (token.isEmpty() || s.refreshToken != token)
            continue;
        // Rotation: the refresh token is good for one use.
        s.refreshToken = issueRefreshToken();
        const QString access = issueAccessToken(s.email);
        s.accessTokens.insert(access);
        return FakeReply::json(okReply({{"access_token", access}, {"refresh_token", s.refreshToken}}));
    }
    return FakeReply::json(QJsonObject{{"ok", false}, {"error", "invalid_refresh_token"}}, 401);
}

FakeReply FakePlatform::logout(const RecordedRequest &request)
{
    const QString token = readString(request.json().value("refresh_token"));
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        if (sessions[i].refreshToken == token) {
            for (const auto &t : sessions[i].accessTokens)
                expiredAccess.insert(t);
            sessions.removeAt(i);
            break;
        }
    }
    return FakeReply::json(okReply());
}

FakeReply FakePlatform::bootstrap(const RecordedRequest &request)
{
    return FakeReply::json(okReply({{"bootstrap", profileFor(*authorized(request))}}));
}

int FakePlatform::findRow(const QJsonArray &rows, const QJsonValue &id) const
{
    const QString wanted = textForm(id);
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (textForm(rows.at(i).toObject().value("id")) == wanted)
            return int(i);
    return -1;
}

QJsonValue FakePlatform::resolveEntity(const QJsonValue &ref) const
{
    // An operation queued before its row had a server id names "local:<op id>".
    const QString text = textForm(ref);
    if (text.startsWith(QLatin1String("local:"))) {
        const QString serverId = createdIds.value(text.mid(6));
        if (!serverId.isEmpty())
            return serverId.toLongLong();
    }
    return ref;
}

FakePlatform::Outcome FakePlatform::applyOperation(const QString &opId, const QJsonObject &op, const QString &email)
{
    Outcome out;
    const QString module = readString(op.value("module"));
    const QString type = readString(op.value("type"));
    const QJsonObject payload = readObject(op.value("payload"));
    if (module == QLatin1String("shift"))
        return applyShiftOperation(opId, type, payload, email);
    const auto def = opDefs.constFind(module + QLatin1Char('/') + type);
    if (def == opDefs.constEnd()) {
        out.error = QStringLiteral("неизвестная операция %1/%2").arg(module, type);
        return out;
    }
    QJsonArray &rows = modules[module][def->collection];
    switch (def->kind) {
    case OpKind::Create: {
        QJsonObject row = payload;
        const qint64 id = nextRowId++;
        row.insert("id", double(id));
        row.insert("updated_at", serverTime());
        row.insert("created_by_op", opId);
        rows.append(row);
        out.entityId = double(id);
        createdIds.insert(opId, QString::number(id));
        break;
    }
    case OpKind::Update:
    case OpKind::Delete: {
        QJsonValue ref = payload.value("order_id");
        if (ref.isUndefined() || ref.isNull())
            ref = payload.value("id");
        if (ref.isUndefined() || ref.isNull())
            ref = payload.value("entity_id");
        const QJsonValue target = resolveEntity(ref);
        if (localOnlyTypes.contains(module + QLatin1Char('/') + type) && textForm(target).startsWith(QLatin1String("local:"))) {
            out.entityId = target;
            out.localOnly = true;
            break;
        }
        const int index = findRow(rows, target);
        if (index < 0) {
            out.error = QStringLiteral("запись %1 не найдена").arg(textForm(ref));
            return out;
        }
        out.entityId = rows.at(index).toObject().value("id");
        if (def->kind == OpKind::Delete) {
            rows.removeAt(index);
        } else {
            QJsonObject row = rows.at(index).toObject();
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
    applied[opId] += 1;
    appliedOrder.append(opId);
    if (appliedHook)
        appliedHook(opId, op);
    return out;
}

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

        if (const auto r = rejected.constFind(opId); r != rejected.constEnd()) {
            errors.append(QJsonObject{{"operation_id", opId}, {"error", *r}});
            continue;
        }
        if (const auto c = conflicts.find(opId); c != conflicts.end()) {
            const QJsonObject payload = readObject(op.value("payload"));
            QJsonValue ref = payload.value("order_id");
            if (ref.isUndefined() || ref.isNull())
                ref = payload.value("id");
            const QJsonObject answer{{"operation_id", opId}, {"entity_id", resolveEntity(ref)}, {"server_version", *c}};
            conflictsOut.append(answer);
            conflicts.erase(c);
            answeredConflicts.insert(opId, answer);
            continue;
        }
        if (const auto a = answeredConflicts.constFind(opId); a != answeredConflicts.constEnd()) {
            ++repeats;
            conflictsOut.append(*a);
            continue;
        }
        Outcome outcome;
        if (const auto known = outcomes.constFind(opId); known != outcomes.constEnd()) {
            ++repeats;
            outcome = *known;
        } else {
            outcome = applyOperation(opId, op, email);
            if (!outcome.ok) {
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
    const QString module = request.query.queryItemValue(QStringLiteral("modules"), QUrl::FullyDecoded);
    if (!modules.contains(module) && !moduleValues.contains(module))
        return FakeReply::json(QJsonObject{{"ok", false}, {"message", QStringLiteral("Модуль %1 не подключён").arg(module)}});
    QJsonObject collections = moduleValues.value(module);
    const auto cols = modules.value(module);
    for (auto it = cols.begin(); it != cols.end(); ++it)
        collections.insert(it.key(), it.value());
    return FakeReply::json(okReply({{"server_time", serverTime()}, {"modules", QJsonObject{{module, collections}}}}));
}

FakeReply FakePlatform::deletedCheck(const RecordedRequest &request)
{
    // Ids the client holds that the server no longer has.
    QJsonObject deleted;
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
    QList<ShiftEvent> out;
    for (const ShiftEvent &e : ledger)
        if (e.kind == kind)
            out.append(e);
    return out;
}

int FakePlatform::openShiftIndex(const QString &email) const
{
    for (qsizetype i = 0; i < shiftList.size(); ++i)
        if (shiftList[i].open && shiftList[i].user == email)
            return int(i);
    return -1;
}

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

QString FakePlatform::openShiftFor(const QString &email, const QString &pointId, double openingCash)
{
    const ShiftOutcome out = doOpenShift(email.trimmed().toLower(),
                                         QJsonObject{{"point_id", pointId}, {"opening_cash", openingCash}},
                                         QStringLiteral("route"), QString());
    return out.shift < 0 ? QString() : shiftList[out.shift].id;
}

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
    if (shift.closingCash)
        map.insert("closing_cash", *shift.closingCash);
    return map;
}

std::optional<QJsonObject> FakePlatform::currentShiftMap(const QString &email) const
{
    if (const int i = openShiftIndex(email); i >= 0)
        return shiftMap(shiftList[i]);
    for (qsizetype i = shiftList.size() - 1; i >= 0; --i)
        if (shiftList[i].user == email)
            return shiftMap(shiftList[i]);
    return std::nullopt;
}

FakePlatform::ShiftOutcome FakePlatform::doOpenShift(const QString &email, const QJsonObject &body,
                                                     const QString &via, const QString &opId)
{
    ShiftOutcome out;
    const QString pointId = body.value("point_id").isNull() ? QString() : textForm(body.value("point_id"));
    if (body.value("point_id").isUndefined() || pointId.isEmpty()) {
        out.error = QStringLiteral("Не выбрана точка продаж");
        return out;
    }
    if (openShiftIndex(email) >= 0) {
        out.code = QStringLiteral("already_open");
        out.error = QStringLiteral("У вас уже открыта смена");
        return out;
    }
    if (const int other = openShiftIndexOn(pointId); other >= 0) {
        if (readString(body.value("conflict_action")) != QLatin1String("close_and_open")) {
            out.code = QStringLiteral("conflict");
            out.error = QStringLiteral("На точке уже открыта смена пользователя %1")
                            .arg(accounts.value(shiftList[other].user).name);
            return out;
        }
        Shift &blocking = shiftList[other];
        blocking.open = false;
        ledger.append(ShiftEvent{"close", blocking.id, blocking.pointId, email, 0, std::nullopt,
                                 QStringLiteral("conflict"), opId});
    }
    Shift shift;
    shift.id = QString::number(++shiftSerial);
    shift.pointId = pointId;
    shift.user = email;
    shift.openingCash = readDouble(body.value("opening_cash"));
    shift.openedAt = serverTime();
    shiftList.append(shift);
    ledger.append(ShiftEvent{"open", shift.id, pointId, email, shift.openingCash, std::nullopt, via, opId});
    out.shift = int(shiftList.size() - 1);
    return out;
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
    Shift &shift = shiftList[i];
    shift.open = false;
    shift.closingCash = readDouble(body.value("closing_cash"));
    ledger.append(ShiftEvent{"close", shift.id, shift.pointId, email, *shift.closingCash, std::nullopt, via, opId});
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
    const double amount = readDouble(body.value("amount"));
    if (!(amount > 0)) {
        out.error = QStringLiteral("Сумма должна быть больше нуля");
        return out;
    }
    Shift &shift = shiftList[i];
    (kind == QLatin1String("cash_in") ? shift.cashIn : shift.cashOut) += amount;
    std::optional<QString> comment;
    if (body.contains("comment"))
        comment = readString(body.value("comment"));
    ledger.append(ShiftEvent{kind, shift.id, shift.pointId, email, amount, comment, via, opId});
    out.shift = i;
    return out;
}

FakeReply FakePlatform::shiftState(const QString &email)
{
    QJsonObject reply = okReply();
    const std::optional<QJsonObject> current = currentShiftMap(email);
    reply.insert("shift_info", current ? QJsonValue(*current) : QJsonValue(QJsonObject{{"open", false}, {"status", "closed"}}));
    const int own = openShiftIndex(email);
    reply.insert("shift", own >= 0 ? QJsonValue(shiftMap(shiftList[own])) : QJsonValue(QJsonValue::Null));
    QJsonValue blockingMessage = QJsonValue::Null;
    QJsonValue blockingShift = QJsonValue::Null;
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
    if (!out.code.isEmpty())
        return FakeReply::json(QJsonObject{{"ok", false}, {"error", out.code}, {"message", out.error}}, 409);
    if (!out.error.isEmpty())
        return FakeReply::json(QJsonObject{{"ok", false}, {"error", out.error}});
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
    const ShiftOutcome out = doShiftCash(email, kind, body, QStringLiteral("route"), QString());
    if (!out.error.isEmpty())
        return FakeReply::json(QJsonObject{{"ok", false}, {"error", out.error}});
    return FakeReply::json(okReply());
}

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
        out.error = shift.error;
        return out;
    }
    out.ok = true;
    out.entityId = shiftList[shift.shift].id;
    if (type == QLatin1String("open"))
        createdIds.insert(opId, shiftList[shift.shift].id);
    applied[opId] += 1;
    appliedOrder.append(opId);
    return out;
}

void FakePlatform::closeShiftFor(const QString &email, double closingCash)
{
    doCloseShift(email.trimmed().toLower(), QJsonObject{{"closing_cash", closingCash}}, QStringLiteral("route"), QString());
}

} // namespace dorlemix::test

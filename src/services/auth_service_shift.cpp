// Cash shift of the session service: the server first, the stored shift and
// the outbox when the server cannot be reached.
#include "services/auth_service.h"

#include "core/json_values.h"
#include "core/network/network_info.h"
#include "core/timestamps.h"
#include "data/remote/api_client.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"
#include "services/shift_offline_helper.h"

#include <QJsonArray>
#include <QDateTime>
#include <QHash>

#include <cmath>
#include <functional>
#include <utility>

namespace dorlemix {

namespace {

const QString ShiftModule = QStringLiteral("shift");

// A reply without "ok": true. The server has spoken: its refusal is shown
// as it is and never taken for a missing network, whatever its words.
class ServerRefusal : public PlainException {
public:
    using PlainException::PlainException;
};

bool replyIsOk(const QJsonObject &reply)
{
    const QJsonValue ok = reply.value(QLatin1String("ok"));
    return ok.isBool() && ok.toBool();
}

// The reply's "error" (else its `alsoKey`, when given) as text, else the fallback.
QString replyText(const QJsonObject &reply, const QString &fallback, const char *alsoKey = nullptr)
{
    for (const char *key : {"error", alsoKey}) {
        if (!key)
            continue;
        const QJsonValue v = reply.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull())
            return textForm(v);
    }
    return fallback;
}

QJsonValue asReceived(const QJsonObject &reply, const char *key)
{
    const QJsonValue v = reply.value(QLatin1String(key));
    return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
}

bool hasPendingOp(const QList<SyncOperation> &ops, const QString &module)
{
    for (const SyncOperation &op : ops)
        if (op.module == module)
            return true;
    return false;
}

// How a failed online attempt ends: raised as it is, or carried on offline.
enum class Fallback { Offline, Raise };

Fallback networkOnly(const std::exception_ptr &failure)
{
    return AuthService::isNetworkError(failure) ? Fallback::Offline : Fallback::Raise;
}

// Whether the stored shift is open; none when its "shift" does not read.
std::optional<bool> storedShiftOpen(AuthService &service)
{
    try {
        return service.isShiftOpen();
    } catch (const TypeError &) {
        return std::nullopt;
    }
}

// Whether the stored shift is an open one on the point of sale.
bool storedShiftOpenOn(AuthService &service, const QString &pointId)
{
    if (storedShiftOpen(service) != true)
        return false;
    const QJsonObject shift = service.bootstrap()->value(QLatin1String("shift")).toObject();
    return textOf(shift.value(QLatin1String("point_id"))) == pointId;
}

// One shift request sent to the server: its "ok" reply, or the failure to
// judge for the offline path. A refusal and a lost session are raised.
struct ShiftReply {
    std::optional<QJsonObject> reply;
    std::exception_ptr failure;
};

QCoro::Task<ShiftReply> postShift(AuthService &service, QString route, QJsonObject body, QString failureText)
{
    ShiftReply out;
    try {
        auto request = service.api().postJson(route, body);
        const QJsonObject reply = co_await request;
        if (!replyIsOk(reply))
            throw ServerRefusal(replyText(reply, failureText));
        out.reply = reply;
    } catch (const SessionEndedException &) {
        throw;
    } catch (const ServerRefusal &) {
        throw;
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

// The bootstrap fetched again after the server did a shift operation;
// false when it could not be fetched.
QCoro::Task<bool> refreshAfterDone(AuthService &service)
{
    try {
        auto refresh = service.authRepository().refreshBootstrap();
        co_await refresh;
    } catch (...) {
        co_return false;
    }
    co_return true;
}

// The server did the shift operation, so it is never queued a second time.
// The reply's "shift" is stored as it is; without one the bootstrap is fetched
// again, and when that fails or the stored shift does not `show` the
// operation, the `known` shift is stored in its place.
QCoro::Task<void> storeShiftDone(AuthService &service, SessionGate::Ticket ticket, QJsonObject reply,
                                 std::function<bool()> shows, std::function<QJsonObject()> known)
{
    const QJsonValue shift = reply.value(QLatin1String("shift"));
    if (shift.isObject()) {
        auto lease = service.sessionWriteLease(ticket);
        auto stored = service.authRepository().patchBootstrapShift(shift.toObject());
        co_await stored;
        co_return;
    }
    const AuthService::Presence here = service.presence();
    auto refresh = refreshAfterDone(service);
    const bool refreshed = co_await refresh;
    here.check();
    auto lease = service.sessionWriteLease(ticket);
    if (!refreshed || !shows()) {
        const QJsonObject fallback = known();
        auto stored = service.authRepository().patchBootstrapShift(fallback);
        co_await stored;
    }
}

QJsonObject shiftOp(const QString &opId, const QString &type, const QJsonObject &payload)
{
    return QJsonObject{{QStringLiteral("id"), opId},
                       {QStringLiteral("module"), ShiftModule},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("payload"), payload}};
}

// --- requests that may have reached the platform

// The payload key of a queued operation whose request may have reached the
// platform without its answer: what the platform showed before it, to tell
// at the next connection whether it happened. Never sent.
const QString UnconfirmedKey = QStringLiteral("unconfirmed");
// The payload key naming the shift a movement or closing was made in.
const QString ShiftIdKey = QStringLiteral("shift_id");

bool mayHaveArrived(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkException &error) {
        return error.mayHaveArrived();
    } catch (const TimeoutException &error) {
        return error.mayHaveArrived();
    } catch (...) {
        // A failure known only by its words: nothing says it never left.
        return true;
    }
}

// What the platform showed before a shift request, and the request itself.
struct Probe {
    QString type;        // "open", "close", "cash_in", "cash_out"
    QString pointId;     // opening
    QString shiftBefore; // the shift the request was made in (none for an opening on no shift)
    double amount = 0;   // movement
    double reportedBefore = 0; // the platform's total of this kind of movement before it

    QJsonObject mark() const
    {
        return QJsonObject{{QStringLiteral("shift_before"), shiftBefore},
                           {QStringLiteral("reported_before"), reportedBefore}};
    }
    static Probe of(const SyncOperation &op)
    {
        Probe probe;
        probe.type = op.type;
        const QJsonObject mark = op.payload.value(UnconfirmedKey).toObject();
        probe.pointId = textOf(op.payload.value(QLatin1String("point_id")));
        probe.shiftBefore = textOf(mark.value(QLatin1String("shift_before")));
        probe.amount = std::fabs(ShiftOfflineHelper::num(op.payload.value(QLatin1String("amount"))));
        probe.reportedBefore = ShiftOfflineHelper::num(mark.value(QLatin1String("reported_before")));
        return probe;
    }
};

double reportedOf(const QJsonObject &shift, const QString &type)
{
    const ShiftOfflineHelper::Movements moves = ShiftOfflineHelper::reportedMovements(shift);
    return type == QLatin1String("cash_in") ? moves.deposits : moves.payouts;
}

// The cashier's own open shift in a "shift/state" reply, or none.
std::optional<QJsonObject> ownShiftOf(const QJsonObject &state)
{
    const QJsonValue own = state.value(QLatin1String("shift"));
    if (!own.isObject() || !ShiftOfflineHelper::isOpen(own))
        return std::nullopt;
    return own.toObject();
}

// Whether the platform's state shows the request done.
bool happened(const Probe &probe, const QJsonObject &state)
{
    const std::optional<QJsonObject> own = ownShiftOf(state);
    const QString ownId = own ? textOf(own->value(QLatin1String("shift_id"))) : QString();
    if (probe.type == QLatin1String("open"))
        return own && textOf(own->value(QLatin1String("point_id"))) == probe.pointId && ownId != probe.shiftBefore;
    if (probe.type == QLatin1String("close"))
        return !own || ownId != probe.shiftBefore;
    return own && ownId == probe.shiftBefore
        && reportedOf(*own, probe.type) >= probe.reportedBefore + probe.amount - 0.005;
}

// The platform's shift state, or none when it cannot be had.
QCoro::Task<std::optional<QJsonObject>> askShiftState(AuthService &service)
{
    std::optional<QJsonObject> out;
    try {
        auto request = service.api().getJson(QStringLiteral("shift/state"));
        const QJsonObject reply = co_await request;
        if (replyIsOk(reply))
            out = reply;
    } catch (const SessionEndedException &) {
        throw;
    } catch (...) {
    }
    co_return out;
}

// The stored shift as the probe of a request starts from.
Probe probeFrom(AuthService &service, const QString &type)
{
    Probe probe;
    probe.type = type;
    const std::optional<QJsonObject> profile = service.bootstrap();
    const QJsonObject shift = profile ? profile->value(QLatin1String("shift")).toObject() : QJsonObject();
    if (storedShiftOpen(service) == true)
        probe.shiftBefore = textOf(shift.value(QLatin1String("shift_id")));
    if (type == QLatin1String("cash_in") || type == QLatin1String("cash_out"))
        probe.reportedBefore = reportedOf(shift, type);
    return probe;
}

// After a transport failure: whether the platform shows the request done
// (its state stored then), not done, or cannot tell now.
enum class Settled { Done, NotDone, Unknown };

QCoro::Task<Settled> settleNow(AuthService &service, SessionGate::Ticket ticket, Probe probe)
{
    const AuthService::Presence here = service.presence();
    auto asking = askShiftState(service);
    const std::optional<QJsonObject> state = co_await asking;
    here.check();
    if (!state)
        co_return Settled::Unknown;
    if (!happened(probe, *state))
        co_return Settled::NotDone;
    QJsonValue shift = state->value(QLatin1String("shift"));
    if (!shift.isObject())
        shift = state->value(QLatin1String("shift_info"));
    QJsonObject stored = shift.isObject() ? shift.toObject() : ShiftOfflineHelper::localClosing(0);
    stored.insert(QStringLiteral("pending_offline"), false);
    auto lease = service.sessionWriteLease(ticket);
    auto storing = service.authRepository().patchBootstrapShift(stored);
    co_await storing;
    co_return Settled::Done;
}

// The payload of a queued movement or closing names the shift it was made in.
QJsonObject withShiftIdentity(AuthService &service, QJsonObject payload)
{
    const std::optional<QJsonObject> profile = service.bootstrap();
    if (profile && storedShiftOpen(service) == true) {
        const QString id = textOf(profile->value(QLatin1String("shift")).toObject().value(QLatin1String("shift_id")));
        if (!id.isEmpty())
            payload.insert(ShiftIdKey, id);
    }
    return payload;
}

bool shiftOpsWait(AuthService &service)
{
    return hasPendingOp(service.db().getPendingSyncOps(), ShiftModule);
}

// Operations queued behind waiting ones go out at once when the server can
// be reached; what is not sent waits for the next push.
QCoro::Task<void> pushQueued(AuthService &service)
{
    try {
        auto pushing = service.flushOutbox();
        co_await pushing;
    } catch (const SessionEndedException &) {
        throw;
    } catch (...) {
    }
}

} // namespace

QCoro::Task<bool> AuthService::tryShiftOnline()
{
    const Presence here = presence();
    const bool reachable = co_await net->isApiReachable();
    here.check();
    if (!reachable)
        co_return false;
    const bool haveToken = co_await authRepo->ensureAccessToken();
    here.check();
    if (!haveToken)
        co_return false;
    // The check may have refreshed the token: send the one it confirmed.
    copyToken();
    co_return true;
}

QString AuthService::platformTimestampNow() const
{
    return formatTimestampIn(clk->now(), database.platformUtcOffset());
}

bool AuthService::isShiftOpen()
{
    const std::optional<QJsonObject> profile = bootstrap();
    if (!profile)
        return false;
    return ShiftOfflineHelper::isOpen(profile->value(QLatin1String("shift")));
}

bool AuthService::shiftNeedsSync()
{
    const QList<SyncOperation> pending = database.getPendingSyncOps();
    if (hasPendingOp(pending, ShiftModule))
        return true;
    if (isShiftOpen() && hasPendingOp(pending, QStringLiteral("sales")))
        return true;
    const std::optional<QJsonObject> profile = bootstrap();
    return profile && ShiftOfflineHelper::hasPendingExpense(profile->value(QLatin1String("shift")));
}

std::optional<QString> AuthService::openShiftPointName()
{
    if (!isShiftOpen())
        return std::nullopt;
    const QJsonObject shift = bootstrap()->value(QLatin1String("shift")).toObject();
    const QString name = textOf(shift.value(QLatin1String("point_name")));
    if (!name.isEmpty())
        return name;
    const QString pointId = textOf(shift.value(QLatin1String("point_id")));
    if (pointId.isEmpty())
        return std::nullopt;
    return ShiftOfflineHelper::pointName(pointsOfSale(), pointId);
}

QCoro::Task<QJsonObject> AuthService::fetchShiftState()
{
    const SessionGate::Ticket ticket = sessionTicket();
    const Presence here = presence();
    const bool online = co_await tryShiftOnline();
    if (!online)
        co_return ShiftOfflineHelper::buildLocalState(*this);

    std::exception_ptr failure;
    try {
        auto request = client->getJson(QStringLiteral("shift/state"));
        const QJsonObject reply = co_await request;
        here.check();
        if (!replyIsOk(reply))
            throw ServerRefusal(replyText(reply, QStringLiteral("Ошибка загрузки смены"), "message"));

        auto lease = sessionWriteLease(ticket);
        // While shift operations wait in the outbox the stored shift is the
        // newer truth: the server has not seen them yet.
        const bool queued = hasPendingOp(database.getPendingSyncOps(), ShiftModule);
        const QJsonValue info = reply.value(QLatin1String("shift_info"));
        if (!queued && info.isObject()) {
            QJsonObject shift = info.toObject();
            if (!shiftNeedsSync())
                shift.insert(QStringLiteral("pending_offline"), false);
            auto stored = authRepo->patchBootstrapShift(shift);
            co_await stored;
            here.check();
        }

        QJsonObject state = ShiftOfflineHelper::buildLocalState(*this);
        state.insert(QStringLiteral("offline"), false);
        state.insert(QStringLiteral("blocking_message"), asReceived(reply, "blocking_message"));
        state.insert(QStringLiteral("blocking_shift"), asReceived(reply, "blocking_shift"));
        state.insert(QStringLiteral("suggested_opening_cash"), asReceived(reply, "suggested_opening_cash"));
        const QJsonValue shown = reply.value(QLatin1String("shift"));
        if (!queued && shown.isObject()) {
            QJsonObject shift = shown.toObject();
            shift.insert(QStringLiteral("pending_offline"), shiftNeedsSync());
            state.insert(QStringLiteral("shift"), shift);
        }
        co_return state;
    } catch (const SessionEndedException &) {
        throw;
    } catch (const ServerRefusal &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    here.check();

    bool local = isNetworkError(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        local = error.statusCode() == 401;
    } catch (...) {
    }
    if (!local)
        std::rethrow_exception(failure);
    co_return ShiftOfflineHelper::buildLocalState(*this);
}

QCoro::Task<void> AuthService::openShift(QString conflictAction, QString pointId, double openingCash)
{
    const SessionGate::Ticket ticket = sessionTicket();
    // One shift's operations reach the platform in the order made: behind
    // any that still wait, a new one waits too.
    const bool behind = shiftOpsWait(*this);
    const Presence here = presence();
    const bool online = co_await tryShiftOnline();
    std::optional<QJsonObject> unconfirmed;
    if (online && !behind) {
        Probe probe = probeFrom(*this, QStringLiteral("open"));
        probe.pointId = pointId;
        QJsonObject body{{QStringLiteral("point_id"), pointId}, {QStringLiteral("opening_cash"), openingCash}};
        if (!conflictAction.isEmpty())
            body.insert(QStringLiteral("conflict_action"), conflictAction);

        auto sent = postShift(*this, QStringLiteral("shift/open"), body, QStringLiteral("Не удалось открыть смену"));
        const ShiftReply answer = co_await sent;
        here.check();
        const std::exception_ptr failure = answer.failure;
        if (!failure) {
            const std::function<bool()> shows = [this, pointId] { return storedShiftOpenOn(*this, pointId); };
            const std::function<QJsonObject()> known = [this, pointId, openingCash] {
                QJsonObject opened = ShiftOfflineHelper::localOpening(pointsOfSale(), QString(), pointId, openingCash,
                                                                      platformTimestampNow());
                opened.remove(QStringLiteral("shift_id"));
                opened.insert(QStringLiteral("pending_offline"), false);
                return opened;
            };
            auto storing = storeShiftDone(*this, ticket, *answer.reply, shows, known);
            co_await storing;
            co_return;
        }

        bool refusedToken = false;
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException &error) {
            const std::optional<QJsonObject> replyBody = error.body();
            if (error.statusCode() == 409 && replyBody
                && textOf(replyBody->value(QLatin1String("error"))) == QLatin1String("conflict")) {
                const QJsonValue message = replyBody->value(QLatin1String("message"));
                throw ShiftConflictException(message.isUndefined() || message.isNull() ? error.message()
                                                                                         : textForm(message));
            }
            if (error.statusCode() != 401)
                throw PlainException(error.message());
            refusedToken = true;
        } catch (...) {
        }
        if (!refusedToken && networkOnly(failure) == Fallback::Raise)
            std::rethrow_exception(failure);
        // Refused for its token, the request did nothing; cut off, it may have
        // opened the shift: the platform's state says, or the next connection does.
        if (!refusedToken && mayHaveArrived(failure)) {
            auto settling = settleNow(*this, ticket, probe);
            const Settled settled = co_await settling;
            here.check();
            if (settled == Settled::Done)
                co_return;
            if (settled == Settled::Unknown)
                unconfirmed = probe.mark();
        }
    }

    auto lease = sessionWriteLease(ticket);
    const QString opId = newOpId();
    auto opened = ShiftOfflineHelper::openLocal(*this, opId, pointId, openingCash);
    co_await opened;
    here.check();
    QJsonObject payload{{QStringLiteral("point_id"), pointId}, {QStringLiteral("opening_cash"), openingCash}};
    if (!conflictAction.isEmpty())
        payload.insert(QStringLiteral("conflict_action"), conflictAction);
    if (unconfirmed)
        payload.insert(UnconfirmedKey, *unconfirmed);
    const QJsonObject op = shiftOp(opId, QStringLiteral("open"), payload);
    auto queued = enqueueOutbox(op);
    co_await queued;
    here.check();
    if (online && behind) {
        auto pushing = pushQueued(*this);
        co_await pushing;
    }
}

QCoro::Task<void> AuthService::closeShift(double closingCash)
{
    const SessionGate::Ticket ticket = sessionTicket();
    const bool behind = shiftOpsWait(*this);
    const Presence here = presence();
    const bool online = co_await tryShiftOnline();
    std::optional<QJsonObject> unconfirmed;
    if (online && !behind) {
        const Probe probe = probeFrom(*this, QStringLiteral("close"));
        auto sent = postShift(*this, QStringLiteral("shift/close"), QJsonObject{{QStringLiteral("closing_cash"), closingCash}},
                              QStringLiteral("Не удалось закрыть смену"));
        const ShiftReply answer = co_await sent;
        here.check();
        const std::exception_ptr failure = answer.failure;
        if (!failure) {
            // Closed on the server: a queued closing would close whichever
            // shift is open when it arrives.
            const std::function<bool()> shows = [this] { return storedShiftOpen(*this) == false; };
            const std::function<QJsonObject()> known = [closingCash] {
                return ShiftOfflineHelper::localClosing(closingCash);
            };
            auto storing = storeShiftDone(*this, ticket, *answer.reply, shows, known);
            co_await storing;
            co_return;
        }
        if (networkOnly(failure) == Fallback::Raise)
            std::rethrow_exception(failure);
        if (mayHaveArrived(failure)) {
            auto settling = settleNow(*this, ticket, probe);
            const Settled settled = co_await settling;
            here.check();
            if (settled == Settled::Done)
                co_return;
            if (settled == Settled::Unknown)
                unconfirmed = probe.mark();
        }
    }

    auto lease = sessionWriteLease(ticket);
    const QString opId = newOpId();
    // The closing names its shift before the stored one is closed.
    QJsonObject payload = withShiftIdentity(*this, QJsonObject{{QStringLiteral("closing_cash"), closingCash}});
    if (unconfirmed)
        payload.insert(UnconfirmedKey, *unconfirmed);
    auto closed = ShiftOfflineHelper::closeLocal(*this, closingCash);
    co_await closed;
    here.check();
    const QJsonObject op = shiftOp(opId, QStringLiteral("close"), payload);
    auto queued = enqueueOutbox(op);
    co_await queued;
    here.check();
    if (online && behind) {
        auto pushing = pushQueued(*this);
        co_await pushing;
    }
}

namespace {

struct CashMovement {
    const char *route;
    const char *expenseType;
    const char *failureText;
};

QCoro::Task<void> moveCash(AuthService &service, CashMovement kind, std::optional<QString> comment,
                           bool alwaysSendComment, double amount)
{
    const SessionGate::Ticket ticket = service.sessionTicket();
    const QString type = QString::fromLatin1(kind.expenseType);
    QJsonObject body{{QStringLiteral("amount"), amount}};
    const QString trimmed = comment.value_or(QString()).trimmed();
    if (alwaysSendComment || !trimmed.isEmpty())
        body.insert(QStringLiteral("comment"), trimmed);

    const bool behind = shiftOpsWait(service);
    const AuthService::Presence here = service.presence();
    const bool online = co_await service.tryShiftOnline();
    std::optional<QJsonObject> unconfirmed;
    if (online && !behind) {
        Probe probe = probeFrom(service, type);
        probe.amount = std::fabs(amount);
        auto sent = postShift(service, QString::fromLatin1(kind.route), body, QString::fromUtf8(kind.failureText));
        const ShiftReply answer = co_await sent;
        here.check();
        if (!answer.failure) {
            auto noting = ShiftOfflineHelper::noteOnlineMovement(service, ticket, type, amount);
            co_await noting;
            co_return;
        }
        if (networkOnly(answer.failure) == Fallback::Raise)
            std::rethrow_exception(answer.failure);
        if (mayHaveArrived(answer.failure)) {
            auto settling = settleNow(service, ticket, probe);
            const Settled settled = co_await settling;
            here.check();
            if (settled == Settled::Done)
                co_return;
            if (settled == Settled::Unknown)
                unconfirmed = probe.mark();
        }
    }

    auto lease = service.sessionWriteLease(ticket);
    const QString opId = service.newOpId();
    QJsonObject payload = withShiftIdentity(service, body);
    if (unconfirmed)
        payload.insert(UnconfirmedKey, *unconfirmed);
    auto recorded = ShiftOfflineHelper::addLocalExpense(service, comment, type, amount, opId);
    co_await recorded;
    here.check();
    const QJsonObject op = shiftOp(opId, type, payload);
    auto queued = service.enqueueOutbox(op);
    co_await queued;
    here.check();
    if (online && behind) {
        auto pushing = pushQueued(service);
        co_await pushing;
    }
}

} // namespace

QCoro::Task<void> AuthService::shiftCashIn(std::optional<QString> comment, double amount)
{
    const CashMovement kind{"shift/cash-in", "cash_in", "Не удалось внести деньги"};
    auto task = moveCash(*this, kind, std::move(comment), false, amount);
    co_await task;
}

QCoro::Task<void> AuthService::shiftCashOut(QString comment, double amount)
{
    const CashMovement kind{"shift/cash-out", "cash_out", "Не удалось выплатить деньги"};
    auto task = moveCash(*this, kind, std::optional<QString>(std::move(comment)), true, amount);
    co_await task;
}

namespace {

// "Выплата 100,00 ₽ от 18.12.2026 10:15" and how it reads in a sentence.
QString movementText(const SyncOperation &op)
{
    const bool deposit = op.type == QLatin1String("cash_in");
    const double amount = std::fabs(ShiftOfflineHelper::num(op.payload.value(QLatin1String("amount"))));
    QString text = (deposit ? QStringLiteral("Внесение ") : QStringLiteral("Выплата "))
        + QString::number(amount, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" ₽");
    if (op.queuedAt) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(op.queuedAt->time_since_epoch()).count();
        text += QStringLiteral(" от ") + QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }
    return text + (deposit ? QStringLiteral(" не проведено: смена, в которой оно сделано, уже закрыта")
                           : QStringLiteral(" не проведена: смена, в которой она сделана, уже закрыта"));
}

bool isServerShiftId(const QString &id)
{
    return !id.isEmpty() && !id.startsWith(QLatin1String("local:"));
}

} // namespace

QCoro::Task<QSet<QString>> AuthService::settleShiftQueue()
{
    const SessionGate::Ticket ticket = sessionTicket();
    QList<SyncOperation> ops;
    for (const SyncOperation &op : database.getPendingSyncOps())
        if (op.module == ShiftModule)
            ops.append(op);
    bool needState = false;
    for (const SyncOperation &op : ops)
        needState = needState || op.payload.contains(UnconfirmedKey)
            || isServerShiftId(textOf(op.payload.value(ShiftIdKey)));
    if (!needState)
        co_return QSet<QString>();

    copyToken();
    const Presence here = presence();
    auto asking = askShiftState(*this);
    const std::optional<QJsonObject> state = co_await asking;
    here.check();
    QSet<QString> held;
    if (!state) {
        // Unsettled, they keep their order: none goes before the others, and
        // no sale made after the first goes before it (it would be booked
        // outside its shift).
        const std::optional<Clock::TimePoint> from = ops.first().queuedAt;
        for (const SyncOperation &op : database.getPendingSyncOps()) {
            const bool after = !from || (op.queuedAt && *op.queuedAt >= *from);
            if (op.module == ShiftModule || (op.module == QLatin1String("sales") && after))
                held.insert(op.id);
        }
        co_return held;
    }

    auto lease = sessionWriteLease(ticket);
    const std::optional<QJsonObject> own = ownShiftOf(*state);
    // The shift the platform will hold open when each operation arrives, as
    // the queue goes: an opening sent makes a shift known by its "local:" id.
    QString current = own ? textOf(own->value(QLatin1String("shift_id"))) : QString();
    QHash<QString, QString> opened; // "local:" id of an opening found done -> the platform's id
    QStringList done;
    QStringList gone;
    QStringList told;
    for (SyncOperation op : ops) {
        QString shiftId = textOf(op.payload.value(ShiftIdKey));
        shiftId = opened.value(shiftId, shiftId);
        const bool marked = op.payload.contains(UnconfirmedKey);
        const bool movement = op.type == QLatin1String("cash_in") || op.type == QLatin1String("cash_out");
        // Made in a shift the platform no longer holds open: never booked elsewhere.
        if ((movement || op.type == QLatin1String("close")) && isServerShiftId(shiftId) && shiftId != current
            && !(marked && op.type == QLatin1String("close"))) {
            gone.append(op.id);
            if (movement)
                told.append(movementText(op));
            continue;
        }
        if (marked) {
            Probe probe = Probe::of(op);
            if (probe.type != QLatin1String("open"))
                probe.shiftBefore = shiftId;
            if (happened(probe, *state)) {
                done.append(op.id);
                if (op.type == QLatin1String("open")) {
                    opened.insert(QStringLiteral("local:") + op.id, current);
                } else if (op.type == QLatin1String("close")) {
                    current.clear();
                }
                continue;
            }
            // Not done: it goes now, once, without its mark.
            op.payload.remove(UnconfirmedKey);
            auto rewriting = database.enqueueSync(op);
            co_await rewriting;
            here.check();
        }
        if (op.type == QLatin1String("open"))
            current = QStringLiteral("local:") + op.id;
        else if (op.type == QLatin1String("close"))
            current.clear();
    }

    for (const QString &id : done + gone) {
        auto marking = database.markSynced(id);
        co_await marking;
        here.check();
    }
    if (!done.isEmpty() || !gone.isEmpty()) {
        auto removing = database.removeSyncedOps();
        co_await removing;
        here.check();
    }
    if (!gone.isEmpty()) {
        auto dropping = ShiftOfflineHelper::dropLocalExpenses(*this, gone);
        co_await dropping;
        here.check();
    }
    if (!told.isEmpty()) {
        shiftNotices += told;
        syncRepo->backgroundSyncWarning = told.join(QLatin1Char('\n'));
    }
    co_return held;
}

QStringList AuthService::takeShiftNotices()
{
    return std::exchange(shiftNotices, {});
}

} // namespace dorlemix

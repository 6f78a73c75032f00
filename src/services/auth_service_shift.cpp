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

#include <functional>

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
    auto refresh = refreshAfterDone(service);
    const bool refreshed = co_await refresh;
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

} // namespace

QCoro::Task<bool> AuthService::tryShiftOnline()
{
    const bool reachable = co_await net->isApiReachable();
    if (!reachable)
        co_return false;
    const bool haveToken = co_await authRepo->ensureAccessToken();
    if (!haveToken)
        co_return false;
    // The check may have refreshed the token: send the one it confirmed.
    copyToken();
    co_return true;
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
    const bool online = co_await tryShiftOnline();
    if (!online)
        co_return ShiftOfflineHelper::buildLocalState(*this);

    std::exception_ptr failure;
    try {
        auto request = client->getJson(QStringLiteral("shift/state"));
        const QJsonObject reply = co_await request;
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
    const bool online = co_await tryShiftOnline();
    if (online) {
        QJsonObject body{{QStringLiteral("point_id"), pointId}, {QStringLiteral("opening_cash"), openingCash}};
        if (!conflictAction.isEmpty())
            body.insert(QStringLiteral("conflict_action"), conflictAction);

        auto sent = postShift(*this, QStringLiteral("shift/open"), body, QStringLiteral("Не удалось открыть смену"));
        const ShiftReply answer = co_await sent;
        const std::exception_ptr failure = answer.failure;
        if (!failure) {
            const std::function<bool()> shows = [this, pointId] { return storedShiftOpenOn(*this, pointId); };
            const std::function<QJsonObject()> known = [this, pointId, openingCash] {
                QJsonObject opened = ShiftOfflineHelper::localOpening(pointsOfSale(), QString(), pointId, openingCash,
                                                                      localTimestampNow(*clk));
                opened.remove(QStringLiteral("shift_id"));
                opened.insert(QStringLiteral("pending_offline"), false);
                return opened;
            };
            auto storing = storeShiftDone(*this, ticket, *answer.reply, shows, known);
            co_await storing;
            co_return;
        }

        Fallback next = networkOnly(failure);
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
            next = Fallback::Offline;
        } catch (...) {
        }
        if (next == Fallback::Raise)
            std::rethrow_exception(failure);
    }

    auto lease = sessionWriteLease(ticket);
    const QString opId = newOpId();
    auto opened = ShiftOfflineHelper::openLocal(*this, opId, pointId, openingCash);
    co_await opened;
    QJsonObject payload{{QStringLiteral("point_id"), pointId}, {QStringLiteral("opening_cash"), openingCash}};
    if (!conflictAction.isEmpty())
        payload.insert(QStringLiteral("conflict_action"), conflictAction);
    const QJsonObject op = shiftOp(opId, QStringLiteral("open"), payload);
    auto queued = enqueueOutbox(op);
    co_await queued;
}

QCoro::Task<void> AuthService::closeShift(double closingCash)
{
    const SessionGate::Ticket ticket = sessionTicket();
    const bool online = co_await tryShiftOnline();
    if (online) {
        auto sent = postShift(*this, QStringLiteral("shift/close"), QJsonObject{{QStringLiteral("closing_cash"), closingCash}},
                              QStringLiteral("Не удалось закрыть смену"));
        const ShiftReply answer = co_await sent;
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
    }

    auto lease = sessionWriteLease(ticket);
    const QString opId = newOpId();
    auto closed = ShiftOfflineHelper::closeLocal(*this, closingCash);
    co_await closed;
    const QJsonObject op = shiftOp(opId, QStringLiteral("close"), QJsonObject{{QStringLiteral("closing_cash"), closingCash}});
    auto queued = enqueueOutbox(op);
    co_await queued;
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
    QJsonObject body{{QStringLiteral("amount"), amount}};
    const QString trimmed = comment.value_or(QString()).trimmed();
    if (alwaysSendComment || !trimmed.isEmpty())
        body.insert(QStringLiteral("comment"), trimmed);

    const bool online = co_await service.tryShiftOnline();
    if (online) {
        auto sent = postShift(service, QString::fromLatin1(kind.route), body, QString::fromUtf8(kind.failureText));
        const ShiftReply answer = co_await sent;
        if (!answer.failure)
            co_return;
        if (networkOnly(answer.failure) == Fallback::Raise)
            std::rethrow_exception(answer.failure);
    }

    auto lease = service.sessionWriteLease(ticket);
    const QString opId = service.newOpId();
    auto recorded = ShiftOfflineHelper::addLocalExpense(service, comment, QString::fromLatin1(kind.expenseType), amount);
    co_await recorded;
    const QJsonObject op = shiftOp(opId, QString::fromLatin1(kind.expenseType), body);
    auto queued = service.enqueueOutbox(op);
    co_await queued;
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

} // namespace dorlemix

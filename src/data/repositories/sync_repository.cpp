/*
 * Sends the queued local operations to the server, merges the modules it answers with, and removes
 * what it reports as deleted. The public operations take a session ticket, then queue their step
 * on one chain through runExclusive; fullSync queues push, pull, deletion check and compaction one
 * after another under a single ticket. A step checks that its ticket is still current around its
 * waits and takes a write lease before it touches the database. A 401 answer leads to one token
 * renewal and one repeat. Most of the care goes into pullModules, where the next module's request
 * overlaps the merge of the current one.
 */
#include "data/repositories/sync_repository.h"

#include "core/json_values.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/models/sync_operation.h"
#include "data/remote/api_client.h"
#include "data/remote/api_reply.h"
#include "data/repositories/auth_repository.h"

#include <QJsonArray>
#include <QSet>

#include <exception>
#include <optional>

namespace dorlemix {

namespace {

// One text for both ways of running out of a token: requireAuth finding none usable, and
// renewRefusedToken failing to get a new one.
const QString ReauthMessage = QStringLiteral("Требуется пароль для синхронизации с сервером");

// A field as text; none and null count as empty.
QString fieldText(const QJsonObject &map, const char *key)
{
    return textOf(map.value(QLatin1String(key)));
}

} // namespace

SyncRepository::SyncRepository()
    : SyncRepository(Options{})
{
}

// The database is held by reference and must outlive this object; the client and the network
// source are owned, whether handed in or made here.
SyncRepository::SyncRepository(Options options)
    : db(options.db ? *options.db : LocalDatabase::instance())
    , client(options.api ? std::move(options.api) : std::make_unique<ApiClient>())
    , net(options.network ? std::move(options.network) : std::make_unique<NetworkInfo>())
{
}

// Defined here because the header only forward-declares NetworkInfo, and destroying the unique_ptr
// needs the complete type.
SyncRepository::~SyncRepository() = default;

void SyncRepository::bindAuth(AuthRepository &authRepository)
{
    // Kept as a plain pointer, so the bound repository must outlive this one.
    auth = &authRepository;
    // This client is separate from the one the authentication repository owns, so a renewed token
    // does not reach it by itself: requireAuth and renewRefusedToken copy it again.
    client->setAccessToken(auth->accessToken());
}

int SyncRepository::pendingCount() const { return db.pendingSyncCount(); }

// --- session of a step

SessionGate::Ticket SyncRepository::currentTicket() const
{
    // Without a bound repository the ticket is 0 and ensureSession lets it pass; it is requireAuth
    // that turns such a step away.
    return auth ? auth->sessionGate().ticket() : 0;
}

void SyncRepository::ensureSession(SessionGate::Ticket ticket) const
{
    if (auth && !auth->sessionGate().isCurrent(ticket))
        throw SessionEndedException(QStringLiteral("Синхронизация прервана: выполнен выход из учётной записи"));
}

// Callers hold the returned lease in a local variable for as long as they write. The gate can
// still refuse the ticket after the first check, so an empty answer from beginWrite ends the step
// in the same way.
SessionGate::Lease SyncRepository::writeLease(SessionGate::Ticket ticket)
{
    ensureSession(ticket);
    auto lease = auth->sessionGate().beginWrite(ticket);
    if (!lease)
        throw SessionEndedException(QStringLiteral("Синхронизация прервана: выполнен выход из учётной записи"));
    return std::move(*lease);
}

// The token belongs to whoever is signed in now: a step of a session that
// has ended never reads it, renews it or sends with it. Checked before and
// after every wait.
QCoro::Task<void> SyncRepository::requireAuth(SessionGate::Ticket ticket)
{
    if (!auth)
        throw PlainException(QStringLiteral("Требуется вход с паролем при включённом интернете"));
    ensureSession(ticket);
    const bool usable = co_await auth->ensureAccessToken();
    ensureSession(ticket);
    // Copied before the result is looked at, so the client holds the current state of the token
    // even when the step is about to ask for the password.
    client->setAccessToken(auth->accessToken());
    if (!usable)
        throw ReauthRequiredException(ReauthMessage);
}

QCoro::Task<void> SyncRepository::renewRefusedToken(SessionGate::Ticket ticket)
{
    ensureSession(ticket);
    const bool refreshed = co_await auth->refreshAccessToken();
    ensureSession(ticket);
    if (!refreshed)
        throw ReauthRequiredException(ReauthMessage);
    client->setAccessToken(auth->accessToken());
}

QJsonObject SyncRepository::snapshotOrEmpty() const
{
    // Before the first stored snapshot, callers get the same shape with no modules in it, so they
    // need no case of their own for a new device.
    if (auto snapshot = db.getLastSyncSnapshot())
        return *snapshot;
    return QJsonObject{{"ok", true}, {"modules", QJsonObject{}}};
}

// --- the whole run

QCoro::Task<QJsonObject> SyncRepository::fullSync(QStringList modules)
{
    // The run belongs to the session it was started in; a sign-out between
    // its steps ends it.
    const SessionGate::Ticket ticket = currentTicket();

    // The lambda is not a coroutine itself: it returns the task of pushStep, which holds its own
    // copy of the ticket. The captures therefore need to live only until the job has been called,
    // not until it ends.
    std::function<QCoro::Task<int>()> push = [this, ticket]() { return pushStep(ticket); };
    auto pushed = runExclusive<int>(std::move(push));
    try {
        // A failure other than the rejection caught below leaves fullSync here, before anything is
        // pulled.
        co_await pushed;
    } catch (const PushRejectedException &) {
        // Operations the server keeps refusing stay queued with their errors
        // in lastPushErrors; they must not keep the rest of the company's
        // data from arriving.
    }

    std::function<QCoro::Task<QJsonObject>()> pullJob = [this, modules, ticket]() {
        // With false the step leaves the merged snapshot unwritten; the saveHeld call below does
        // that outside the chain, while the deletion check runs on it.
        return pullStep(modules, ticket, false);
    };
    auto pulled = runExclusive<QJsonObject>(std::move(pullJob));
    // Kept instead of thrown at once: modules merged before the failure still have to be saved,
    // and C++ allows no co_await inside a handler.
    std::exception_ptr failure;
    QJsonObject pullAnswer;
    try {
        pullAnswer = co_await pulled;
    } catch (...) {
        failure = std::current_exception();
    }
    // The merged snapshot's text is written while the platform checks the
    // deletions: at a year's data both take seconds. The deletion check
    // reads the snapshot in memory, and a save of its own comes after this
    // one in the order of saves.
    auto saving = saveHeld(ticket);
    // A failed pull skips the deletion check, but not the save that has already started.
    if (!failure) {
        try {
            std::function<QCoro::Task<int>()> deletions = [this, modules, ticket]() {
                return deletionStep(modules, ticket, false);
            };
            auto checked = runExclusive<int>(std::move(deletions));
            co_await checked;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Awaited whatever the deletion check did. The first failure wins: an error of the save is
    // kept only when nothing failed before it.
    try {
        co_await saving;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Reached only after the save has ended, so the caller sees the error with no write of this
    // run still going on. Compaction is skipped then.
    if (failure)
        std::rethrow_exception(failure);
    std::function<QCoro::Task<void>()> compaction = [this, ticket]() { return compactionStep(ticket); };
    auto compacted = runExclusive<void>(std::move(compaction));
    co_await compacted;

    // Read again because pullAnswer dates from before the deletion check; it serves only when no
    // snapshot is stored.
    if (auto snapshot = db.getLastSyncSnapshot())
        co_return *snapshot;
    co_return pullAnswer;
}

// --- push

QCoro::Task<int> SyncRepository::pushPending()
{
    // Taken when the call is made, not when the job gets its turn, so a job that waited behind
    // others through a sign-out is stopped by its first session check.
    const SessionGate::Ticket ticket = currentTicket();
    std::function<QCoro::Task<int>()> job = [this, ticket]() { return pushStep(ticket); };
    auto run = runExclusive<int>(std::move(job));
    const int applied = co_await run;
    co_return applied;
}

QCoro::Task<int> SyncRepository::pushStep(SessionGate::Ticket ticket)
{
    ensureSession(ticket);
    const QList<SyncOperation> ops = db.getPendingSyncOps();
    // Looked at before the network, so an empty outbox costs neither a reachability check nor a
    // token refresh.
    if (ops.isEmpty())
        co_return 0;
    const bool reachable = co_await net->isApiReachable();
    // Being offline is no error for a push: the operations stay queued and the answer is 0.
    if (!reachable)
        co_return 0;
    co_await requireAuth(ticket);

    try {
        auto choosing = opsToSend(ticket);
        const QList<SyncOperation> sending = co_await choosing;
        auto once = pushPendingOnce(sending, ticket);
        const int applied = co_await once;
        co_return applied;
    } catch (const ApiException &error) {
        // Only a 401 falls through to the renewal below; other statuses become a plain error with
        // the server's message.
        if (error.statusCode() != 401)
            throw PlainException(error.message());
    }
    // Placed after the handler because co_await is not allowed inside it. The second attempt has
    // no handler, so another 401 goes up to the caller.
    co_await renewRefusedToken(ticket);
    // Read afresh: operations queued during the refresh go along.
    auto choosing = opsToSend(ticket);
    const QList<SyncOperation> again = co_await choosing;
    auto retried = pushPendingOnce(again, ticket);
    const int applied = co_await retried;
    co_return applied;
}

QCoro::Task<QList<SyncOperation>> SyncRepository::opsToSend(SessionGate::Ticket ticket)
{
    if (!beforePush)
        co_return db.getPendingSyncOps();
    auto settling = beforePush();
    const QSet<QString> held = co_await settling;
    ensureSession(ticket);
    // Read after the hook, which may have settled or dropped operations. With a, b and c queued
    // and b held back, a and c are sent and b stays in the outbox.
    QList<SyncOperation> ops = db.getPendingSyncOps();
    ops.removeIf([&held](const SyncOperation &op) { return held.contains(op.id); });
    co_return ops;
}

// Sends one batch and books its reply: conflicts first, then the check for a wholly rejected
// batch, then results and applied ids, and last the removal of synced operations. A failed request
// or a reply that is not ok leaves before the first write.
QCoro::Task<int> SyncRepository::pushPendingOnce(QList<SyncOperation> ops, SessionGate::Ticket ticket)
{
    if (ops.isEmpty())
        co_return 0;
    QJsonArray operations;
    for (const SyncOperation &op : ops)
        operations.append(op.toApiPayload());
    QJsonObject body;
    body.insert(QStringLiteral("operations"), operations);
    ensureSession(ticket);
    auto request = client->postJson(QStringLiteral("sync/push"), body);
    const QJsonObject reply = co_await request;
    if (!replyIsOk(reply))
        throw PlainException(replyMessage(reply, QStringLiteral("Ошибка sync/push")));

    // Taken only once the reply is there and held to the end of the method, so one lease covers
    // every write below.
    auto lease = writeLease(ticket);

    QStringList applied;
    // Ids repeated in the reply count once: "a", "b", "a" gives two marked operations and a return
    // value of 2.
    QSet<QString> seen;
    for (const QJsonValue &id : readArray(reply.value(QLatin1String("applied")))) {
        const QString text = textForm(id);
        if (!seen.contains(text)) {
            seen.insert(text);
            applied.append(text);
        }
    }

    const QJsonArray results = readArray(reply.value(QLatin1String("results")));
    QJsonArray conflicts = readArray(reply.value(QLatin1String("conflicts")));
    // A reply may name its conflicts only as results with the status "conflict"; they are gathered
    // from there when the separate list is empty. A list that is filled is taken as it is, so no
    // conflict is added twice.
    if (conflicts.isEmpty()) {
        for (const QJsonValue &entry : results)
            if (entry.isObject() && fieldText(entry.toObject(), "status") == QLatin1String("conflict"))
                conflicts.append(entry.toObject());
    }
    if (!conflicts.isEmpty())
        co_await db.applyPushConflicts(conflicts);

    const QJsonArray errors = readArray(reply.value(QLatin1String("errors")));
    QStringList errorLines;
    QStringList errorTexts;
    for (const QJsonValue &entry : errors) {
        if (!entry.isObject())
            continue;
        const QString opId = fieldText(entry.toObject(), "operation_id");
        const QString error = fieldText(entry.toObject(), "error");
        // For id 7 and error "no stock" the line is "7: no stock"; with one of the two missing,
        // the other stands alone, and an entry with neither gives no line.
        if (!opId.isEmpty() && !error.isEmpty())
            errorLines.append(opId + QStringLiteral(": ") + error);
        else if (!error.isEmpty())
            errorLines.append(error);
        else if (!opId.isEmpty())
            errorLines.append(opId);
        if (!error.isEmpty())
            errorTexts.append(error);
    }
    // Set before the throw below, since fullSync swallows that exception and the lines are then
    // the only trace of the refusal.
    lastPushErrors = errorLines;

    // One applied id or one conflict is enough to go on: the errors then stay in lastPushErrors
    // and the rest of the reply is booked. The exception carries the bare error texts, without
    // operation ids.
    if (!errors.isEmpty() && applied.isEmpty() && conflicts.isEmpty())
        throw PushRejectedException(errorTexts.isEmpty() ? QStringLiteral("ошибка отправки") : errorTexts.join(QStringLiteral("; ")));

    if (!results.isEmpty())
        co_await db.applyPushResults(results);
    for (const QString &id : applied)
        co_await db.markSynced(id);
    co_await db.removeSyncedOps();
    co_return int(applied.size());
}

// --- pull

QCoro::Task<QJsonObject> SyncRepository::pull(QStringList modules)
{
    const SessionGate::Ticket ticket = currentTicket();
    std::function<QCoro::Task<QJsonObject>()> job = [this, modules, ticket]() { return pullStep(modules, ticket); };
    auto run = runExclusive<QJsonObject>(std::move(job));
    const QJsonObject snapshot = co_await run;
    co_return snapshot;
}

QCoro::Task<ApiClient::Received> SyncRepository::pullModule(QString module, SessionGate::Ticket ticket)
{
    ensureSession(ticket);
    ApiClient::Query query;
    query.append({QStringLiteral("modules"), module});
    auto request = client->getBytes(QStringLiteral("sync/pull"), query);
    ApiClient::Received received = co_await request;
    co_return received;
}

QCoro::Task<void> SyncRepository::saveHeld(SessionGate::Ticket ticket)
{
    // A session that has ended has nothing left to write.
    if (currentTicket() != ticket)
        co_return;
    auto lease = writeLease(ticket);
    auto saving = db.saveHeldSnapshot();
    co_await saving;
}

QCoro::Task<void> SyncRepository::compactionStep(SessionGate::Ticket ticket)
{
    auto lease = writeLease(ticket);
    // The last step of a synchronisation: the dead copies its snapshot
    // saves left go now, not at some later save.
    auto compacting = db.compactStoredTexts();
    co_await compacting;
}

// Pulls the modules one by one and answers with the whole stored snapshot, not just the modules
// asked for. Unlike a push, an unreachable server is an error here, because the caller is waiting
// for data.
QCoro::Task<QJsonObject> SyncRepository::pullStep(QStringList modules, SessionGate::Ticket ticket, bool writeHeld)
{
    ensureSession(ticket);
    const bool reachable = co_await net->isApiReachable();
    if (!reachable)
        throw PlainException(QStringLiteral("Сервер недоступен. Проверьте интернет и повторите синхронизацию."));
    co_await requireAuth(ticket);

    // Blank names and repeats are dropped and the order is kept: "core", "", "stock", "core"
    // becomes "core", "stock". Names are compared as given, untrimmed.
    QStringList list;
    for (const QString &m : modules)
        if (!m.trimmed().isEmpty() && !list.contains(m))
            list.append(m);
    if (list.isEmpty())
        list.append(QStringLiteral("core"));

    // Both are filled through references by pullModules. They live in this coroutine's frame,
    // which waits for that task to end, so the references stay valid.
    QStringList warnings;
    bool anyMerged = false;
    std::exception_ptr failure;
    try {
        auto pulling = pullModules(list, ticket, warnings, anyMerged);
        co_await pulling;
    } catch (...) {
        failure = std::current_exception();
    }
    // What did merge is written even when a later step failed.
    if (writeHeld) {
        try {
            auto saving = saveHeld(ticket);
            co_await saving;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);

    // The pull fails only when every module did. If "core" merged and "stock" gave a warning, the
    // call succeeds and the warning goes to lastPullWarnings; a pull without warnings empties that
    // list.
    if (!anyMerged && !warnings.isEmpty())
        throw PlainException(warnings.join(QStringLiteral("; ")));
    lastPullWarnings = anyMerged && !warnings.isEmpty() ? warnings : QStringList();
    co_return snapshotOrEmpty();
}

// --- deletion check

QCoro::Task<int> SyncRepository::syncDeletions(QStringList modules)
{
    const SessionGate::Ticket ticket = currentTicket();
    std::function<QCoro::Task<int>()> job = [this, modules, ticket]() { return deletionStep(modules, ticket); };
    auto run = runExclusive<int>(std::move(job));
    const int removed = co_await run;
    co_return removed;
}

QCoro::Task<void> SyncRepository::pullModules(QStringList modules, SessionGate::Ticket ticket, QStringList &warnings,
                                              bool &anyMerged)
{
    // Holds the request sent ahead for the next module; empty on the first pass, where fetchModule
    // sends the request itself.
    std::optional<QCoro::Task<ApiClient::Received>> asked;
    std::exception_ptr failure;
    for (qsizetype i = 0; i < modules.size(); ++i) {
        try {
            auto fetching = fetchWithRenewal(modules[i], ticket, std::move(asked));
            // A moved-from optional still counts as filled. Without the reset, the check after the
            // loop would wait for a task that has been given away.
            asked.reset();
            ModulePull fetched = co_await fetching;
            // The next module is asked for while this one merges: the
            // platform's answer and the device's work overlap. Only one
            // request is under way at a time, and its reply is decoded only
            // once this merge is over, so that two decoded replies are never
            // held at once.
            if (i + 1 < modules.size())
                asked.emplace(pullModule(modules[i + 1], ticket));
            // A QCoro task starts running when it is called, so the request made just above is
            // already under way while this merge is awaited.
            auto merging = mergeModule(modules[i], std::move(fetched), ticket);
            const ModulePull outcome = co_await merging;
            anyMerged = anyMerged || outcome.merged;
            if (!outcome.warning.isEmpty())
                warnings.append(outcome.warning);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            break;
    }
    // A request still under way is waited for, never left running.
    if (asked) {
        // Filled at this point only when the loop broke off early. The outcome of this request is
        // dropped, because failure already holds the reason the pull ends.
        try {
            auto leftover = std::move(*asked);
            asked.reset();
            co_await leftover;
        } catch (...) {
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<SyncRepository::ModulePull> SyncRepository::fetchWithRenewal(
    QString module, SessionGate::Ticket ticket, std::optional<QCoro::Task<ApiClient::Received>> asked)
{
    auto first = fetchModule(module, ticket, true, std::move(asked));
    // A request sent ahead may have gone out with a token that expired meanwhile. Its 401 arrives
    // here as well, and the module is then asked for again with the new token.
    ModulePull fetched = co_await first;
    if (!fetched.unauthorized)
        co_return fetched;
    co_await renewRefusedToken(ticket);
    // With a fresh token, whatever goes wrong now is about this module,
    // not about the password.
    auto again = fetchModule(module, ticket, false, std::nullopt);
    ModulePull retried = co_await again;
    co_return retried;
}

// Turns one request into a reply, a warning or the unauthorized mark. Only a session that has
// ended is thrown on, so trouble with one module does not keep the next ones from being pulled.
QCoro::Task<SyncRepository::ModulePull> SyncRepository::fetchModule(
    QString module, SessionGate::Ticket ticket, bool reportUnauthorized,
    std::optional<QCoro::Task<ApiClient::Received>> asked)
{
    ModulePull out;
    try {
        if (!asked)
            asked.emplace(pullModule(module, ticket));
        ApiClient::Received received = co_await *asked;
        asked.reset();
        ensureSession(ticket);
        auto decoding = ApiClient::decode(received.status, std::move(received.body), true);
        QJsonObject reply = co_await decoding;
        if (replyIsOk(reply))
            out.reply = std::move(reply);
        else
            out.warning = module + QStringLiteral(": ") + replyMessage(reply, QStringLiteral("ошибка"));
    } catch (const SessionEndedException &) {
        // Caught ahead of the general handler, which would turn the end of the session into a mere
        // warning and let the loop go on.
        throw;
    } catch (const ApiException &error) {
        // On the second attempt reportUnauthorized is false, so a repeated 401 becomes this
        // module's warning instead of another renewal.
        if (reportUnauthorized && error.statusCode() == 401)
            out.unauthorized = true;
        else
            out.warning = module + QStringLiteral(": ") + error.message();
    } catch (const std::exception &error) {
        out.warning = module + QStringLiteral(": ") + errorText(error);
    }
    co_return out;
}

QCoro::Task<SyncRepository::ModulePull> SyncRepository::mergeModule(QString module, ModulePull fetched,
                                                                     SessionGate::Ticket ticket)
{
    ModulePull out;
    out.warning = fetched.warning;
    // No reply means the fetch ended in a warning; it is passed on with merged left false.
    if (!fetched.reply)
        co_return out;
    // Moved, not copied: QJsonObject shares its data between copies, and one left here would keep
    // the whole reply in memory after the merge lets go of it.
    QJsonObject reply = std::move(*fetched.reply);
    fetched.reply.reset();
    try {
        auto lease = writeLease(ticket);
        // Its clock first, while the reply is fresh: its offset is read
        // against the moment of receipt.
        co_await db.notePlatformTime(fieldText(reply, "server_time"));
        // Handed over whole: the merge frees the reply off the loop.
        auto merging = db.mergeServerPull(std::move(reply), LocalDatabase::SnapshotText::Held);
        // Only the snapshot in memory is up to date after this; its text stays held back until
        // saveHeld writes it.
        co_await merging;
        out.merged = true;
    } catch (const SessionEndedException &) {
        throw;
    } catch (const std::exception &error) {
        out.warning = module + QStringLiteral(": ") + errorText(error);
    }
    co_return out;
}

QCoro::Task<int> SyncRepository::deletionStep(QStringList modules, SessionGate::Ticket ticket, bool compact)
{
    ensureSession(ticket);
    const bool reachable = co_await net->isApiReachable();
    if (!reachable)
        co_return 0;
    co_await requireAuth(ticket);

    // Collected once and used for both rounds. A 401 comes from the request, ahead of the round's
    // first write, so the second round can simply start over with the same ids.
    auto collecting = db.collectLocalEntityIdsOffLoop(modules);
    const QJsonObject ids = co_await collecting;
    try {
        auto round = deletionRound(ids, ticket, compact);
        const int removed = co_await round;
        co_return removed;
    } catch (const ApiException &error) {
        if (error.statusCode() != 401)
            throw;
    }
    co_await renewRefusedToken(ticket);
    auto again = deletionRound(ids, ticket, compact);
    const int removed = co_await again;
    co_return removed;
}

// With no local ids the server is not asked, yet the pruning still runs. A reply that is not ok
// counts as nothing deleted and does not stop the round either.
QCoro::Task<int> SyncRepository::deletionRound(QJsonObject ids, SessionGate::Ticket ticket, bool compact)
{
    int deleted = 0;
    if (!ids.isEmpty()) {
        QJsonObject body;
        body.insert(QStringLiteral("modules"), ids);
        ensureSession(ticket);
        auto request = client->postJson(QStringLiteral("sync/deleted_check"), body);
        const QJsonObject reply = co_await request;
        if (replyIsOk(reply)) {
            // This lease ends with the block; the pruning below takes its own, which checks the
            // session once more.
            auto lease = writeLease(ticket);
            deleted = co_await db.applyDeletedIds(readObject(reply.value(QLatin1String("deleted"))));
        }
    }
    auto lease = writeLease(ticket);
    const int pruned = co_await db.pruneStaleLocalCarpetOrders();
    // The last step of a synchronisation: the dead copies its snapshot
    // saves left go now, not at some later save.
    if (compact) {
        auto compacting = db.compactStoredTexts();
        co_await compacting;
    }
    // Stored separately for the readers of the last run, while the caller gets the sum: 3 deleted
    // and 2 pruned return 5.
    lastDeletedCount = deleted;
    lastPrunedCount = pruned;
    co_return deleted + pruned;
}

} // namespace dorlemix

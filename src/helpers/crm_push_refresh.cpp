// The push-or-queue routine: the one road by which the sales desk and the
// CRM sections hand over their changes.
#include "helpers/crm_push_refresh.h"

#include "core/errors.h"
#include "services/auth_service.h"

#include <exception>

namespace dorlemix {

namespace {

bool failureAfterStoring(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ChangeKeptError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QString CrmPushRefresh::keptButLaggingText(const QString &cause)
{
    return QStringLiteral("Изменение сохранено и будет отправлено при синхронизации; экран может не показывать его "
                          "до следующей синхронизации. Ошибка: ")
        + cause;
}

QCoro::Task<bool> CrmPushRefresh::run(AuthService &auth, std::function<bool()> isMounted, std::function<void()> onDone,
                                      std::function<void()> onStart, std::function<void()> onRefresh, bool online,
                                      QList<QJsonObject> operations, std::function<void(QString)> showError,
                                      std::function<void(CrmNotice)> showNotice, CrmPushRefreshStyle style)
{
    // Outside the handling below: a failing start leaves nothing to finish.
    onStart();

    const auto notice = [&showNotice, &style](QString text, std::optional<std::chrono::milliseconds> duration) {
        showNotice(CrmNotice{std::move(text), duration, style.floating});
    };
    // Counted when the notice is made: the whole outbox, not this change.
    const auto pending = [&auth] { return auth.outboxCount(); };

    // Once the operations are in the outbox (and perhaps on the server) the
    // change is kept, whatever fails after: answering false then would
    // invite the user to hand the same change over again.
    bool kept = false;
    std::exception_ptr failure;
    try {
        if (online) {
            auto pushing = auth.pushCrmOrQueue(operations);
            const bool pushed = co_await pushing;
            kept = true;
            // A server that refused says why; that is what the user must
            // read now, not a guess about the connection.
            const std::optional<QString> refusal = auth.lastPushRefusal();
            if (pushed) {
                auto pulling = auth.syncPull(auth.effectiveSyncModules());
                co_await pulling;
                if (isMounted()) {
                    onRefresh();
                    if (refusal)
                        showError(QStringLiteral("Ошибка: ") + *refusal);
                    else
                        notice(QStringLiteral("Сохранено"), std::nullopt);
                }
            } else if (isMounted()) {
                onRefresh();
                if (refusal)
                    showError(QStringLiteral("Ошибка: ") + *refusal);
                else
                    notice(style.pushFailedText(pending(), true), style.pushFailedDuration);
            }
        } else {
            auto queueing = auth.queueCrmOps(operations);
            co_await queueing;
            kept = true;
            if (isMounted()) {
                onRefresh();
                notice(style.offlineText(pending()), style.offlineDuration);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    bool answer = true;
    if (failure) {
        const bool storedFirst = failureAfterStoring(failure);
        kept = kept || storedFirst;
        try {
            const QString text = QStringLiteral("Ошибка: ") + errorText(failure);
            if (storedFirst) {
                if (isMounted()) {
                    onRefresh();
                    notice(keptButLaggingText(errorText(failure)), std::chrono::milliseconds(8000));
                }
            } else if (!kept) {
                if (isMounted())
                    showError(text);
                answer = false;
            } else if (AuthService::isNetworkError(failure)) {
                if (isMounted()) {
                    onRefresh();
                    notice(style.networkText(pending()), style.networkDuration);
                }
            } else if (isMounted()) {
                onRefresh();
                showError(text);
            }
        } catch (...) {
            onDone();
            throw;
        }
    }
    onDone();
    co_return answer;
}

CrmNotice CrmPushRefresh::snackBar(QString text, std::optional<std::chrono::milliseconds> duration,
                                   std::optional<bool> floating)
{
    return CrmNotice{std::move(text), duration.value_or(DefaultNoticeDuration), floating.value_or(false)};
}

} // namespace dorlemix

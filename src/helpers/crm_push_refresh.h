#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace dorlemix {

class AuthService;

// A notice as the shell shows it: the text, how long it stays (none: the
// default of four seconds) and whether it floats above the content or sits
// at the foot of the view.
struct CrmNotice {
    QString text;
    std::optional<std::chrono::milliseconds> duration;
    bool floating = false;
};

// One screen's wording and timing of the push-or-queue notices. The counts
// handed to the texts are the operations waiting in the whole outbox.
struct CrmPushRefreshStyle {
    std::function<QString(int pending)> offlineText;
    std::function<QString(int pending, bool online)> pushFailedText;
    std::function<QString(int pending)> networkText;
    QString savedText = QStringLiteral("Сохранено");
    std::optional<std::chrono::milliseconds> offlineDuration;
    std::optional<std::chrono::milliseconds> pushFailedDuration;
    std::optional<std::chrono::milliseconds> networkDuration;
    bool floating = false;
};

// The one road by which a screen hands over its operations: push them when
// online, queue them otherwise, pull after a push that went through, rebuild
// the view and tell the user in the screen's own words.
class CrmPushRefresh {
public:
    static constexpr std::chrono::milliseconds DefaultNoticeDuration{4000};

    // True when the change was kept (pushed or queued), also when the pull
    // after a push or the view's refresh fails afterwards (the failure is
    // shown); false when the operations could not be queued. onStart runs
    // first, onDone last on every path past onStart.
    static QCoro::Task<bool> run(AuthService &auth, std::function<bool()> isMounted, std::function<void()> onDone,
                                 std::function<void()> onStart, std::function<void()> onRefresh, bool online,
                                 QList<QJsonObject> operations, std::function<void(QString)> showError,
                                 std::function<void(CrmNotice)> showNotice, CrmPushRefreshStyle style);

    // What a screen does at each step of run(), given the screen itself.
    template <typename Screen>
    struct ScreenSteps {
        std::function<void(Screen &)> onStart;
        std::function<void(Screen &)> onDone;
        std::function<void(Screen &)> onRefresh;
        std::function<void(Screen &, QString)> showError;
        std::function<void(Screen &, CrmNotice)> showNotice;
    };

    // run() for a screen: it counts as mounted while it lives, and each
    // step is skipped once it has gone.
    template <typename Screen>
    static QCoro::Task<bool> runFor(Screen &screen, AuthService &auth, bool online, QList<QJsonObject> operations,
                                    ScreenSteps<Screen> steps, CrmPushRefreshStyle style)
    {
        // Not a coroutine itself: every callable is made here and handed to
        // run() whole.
        const QPointer<Screen> self(&screen);
        const auto whileShown = [self](std::function<void(Screen &)> step) -> std::function<void()> {
            return [self, step = std::move(step)] {
                if (self)
                    step(*self);
            };
        };
        std::function<bool()> isMounted = [self] { return !self.isNull(); };
        std::function<void(QString)> showError = [self, step = std::move(steps.showError)](QString text) {
            if (self)
                step(*self, std::move(text));
        };
        std::function<void(CrmNotice)> showNotice = [self, step = std::move(steps.showNotice)](CrmNotice notice) {
            if (self)
                step(*self, std::move(notice));
        };
        return run(auth, std::move(isMounted), whileShown(std::move(steps.onDone)),
                   whileShown(std::move(steps.onStart)), whileShown(std::move(steps.onRefresh)), online,
                   std::move(operations), std::move(showError), std::move(showNotice), std::move(style));
    }

    // What the user reads when the change reached the outbox but a later
    // step failed: kept, to be sent, the screen may lag.
    static QString keptButLaggingText(const QString &cause);

    // The notice for the text: the given duration or four seconds, floating
    // only when the flag is true.
    static CrmNotice snackBar(QString text, std::optional<std::chrono::milliseconds> duration,
                              std::optional<bool> floating);
};

} // namespace dorlemix

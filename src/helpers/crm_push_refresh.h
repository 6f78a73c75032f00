#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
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

    // The notice for the text: the given duration or four seconds, floating
    // only when the flag is true.
    static CrmNotice snackBar(QString text, std::optional<std::chrono::milliseconds> duration,
                              std::optional<bool> floating);
};

} // namespace dorlemix

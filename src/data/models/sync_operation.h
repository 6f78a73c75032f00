#pragma once

#include "core/clock.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace dorlemix {

// A queued change as stored in the outbox, keyed by its id.
struct SyncOperation {
    QString id;
    QString module;
    QString type;
    QJsonObject payload;
    bool isSynced = false;
    std::optional<Clock::TimePoint> queuedAt; // local time when queued here
    std::optional<QString> lastError;

    // The stored form: "queued_at" is always written (null when unknown),
    // "last_error" only when there is one.
    QJsonObject toJson() const;

    // Lenient reading of the stored form; throws std::invalid_argument when
    // "payload" is present but not a map.
    static SyncOperation fromJson(const QJsonObject &json);

    // What the server receives for this operation.
    QJsonObject toApiPayload() const;

    bool operator==(const SyncOperation &) const = default;
};

} // namespace dorlemix

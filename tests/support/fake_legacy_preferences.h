/*
 * Typed reads look in a map the test fills directly, and removals edit that map and are logged as
 * well.
 */
#pragma once

#include "data/local/legacy_preferences.h"

#include <QHash>
#include <QStringList>
#include <QVariant>

namespace dorlemix::test {

// An in-memory preferences store of an older client version.
class FakeLegacyPreferences final : public LegacyPreferences {
public:
    QHash<QString, QVariant> values;
    QStringList removed; // every remove call, in order

    std::optional<QString> getString(const QString &key) override
    {
        const auto it = values.constFind(key);
        if (it == values.constEnd() || it->typeId() != QMetaType::QString)
            return std::nullopt;
        return it->toString();
    }

    std::optional<bool> getBool(const QString &key) override
    {
        const auto it = values.constFind(key);
        // The stored type must match exactly: an int 1 or the string "true" gives nullopt, though
        // toBool() would convert either to true.
        if (it == values.constEnd() || it->typeId() != QMetaType::Bool)
            return std::nullopt;
        return it->toBool();
    }

    void remove(const QString &key) override
    {
        values.remove(key);
        // Logged even when the key was absent, so removing one key twice leaves two entries.
        removed.append(key);
    }
};

} // namespace dorlemix::test

#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace dorlemix {

// The preferences store where an older version of the client kept its
// session, read once at start-up to move it into the local database.
class LegacyPreferences {
public:
    virtual ~LegacyPreferences() = default;

    // The text under the key, or nullopt when the key is absent or holds no text.
    virtual std::optional<QString> getString(const QString &key) = 0;
    // The flag under the key, or nullopt when the key is absent or holds no flag.
    virtual std::optional<bool> getBool(const QString &key) = 0;
    virtual void remove(const QString &key) = 0;
};

// The platform's preferences store of this application (registry on
// Windows, a settings file elsewhere).
class SettingsLegacyPreferences final : public LegacyPreferences {
public:
    // Empty names take the application's organisation and name.
    explicit SettingsLegacyPreferences(QString organization = {}, QString application = {});

    std::optional<QString> getString(const QString &key) override;
    std::optional<bool> getBool(const QString &key) override;
    void remove(const QString &key) override;

private:
    QString organization;
    QString application;
};

std::unique_ptr<LegacyPreferences> makeDefaultLegacyPreferences();

} // namespace dorlemix

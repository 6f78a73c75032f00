#pragma once

#include "data/local/local_database.h"
#include "services/auth_service.h"

#include "support/fake_legacy_preferences.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace dorlemix::test {

// The local database of a test device, its box files in "documents" and its
// key in "appdata" below `folder`, opened before it is handed over.
// `wrapBox`, when set, stands between the database and each box it opens.
inline std::unique_ptr<LocalDatabase> openTestDatabase(
    const QString &folder, const Clock &clock, std::shared_ptr<FakeLegacyPreferences> preferences,
    std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox = {})
{
    LocalDatabaseOptions options;
    options.storageHome = QDir(folder).filePath(QStringLiteral("documents"));
    options.appDataPath = QDir(folder).filePath(QStringLiteral("appdata"));
    options.legacyPreferences = std::move(preferences);
    options.clock = &clock;
    options.wrapBox = std::move(wrapBox);
    auto db = std::make_unique<LocalDatabase>(std::move(options));
    syncWait(db->init());
    return db;
}

// The options of a test device's session service over its database, talking
// to the fake server's site and API; a probe gives up after `probeTimeout`.
inline AuthService::Options testServiceOptions(LocalDatabase &db, const Clock &clock, ConnectivitySource &connectivity,
                                               const FakeServer &server,
                                               std::shared_ptr<FakeLegacyPreferences> preferences,
                                               std::chrono::milliseconds probeTimeout)
{
    AuthService::Options o;
    o.db = &db;
    o.clock = &clock;
    o.connectivity = &connectivity;
    o.siteAddress = server.siteAddress();
    o.apiAddress = server.apiAddress();
    o.probeTimeout = probeTimeout;
    o.legacyPreferences = std::move(preferences);
    return o;
}

} // namespace dorlemix::test

#pragma once

#include "data/local/local_database.h"
#include "data/local/sodium_data_protector.h"

#include "support/fake_clock.h"
#include "support/fake_legacy_preferences.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <memory>

namespace dorlemix::test {

// A database over a temporary home, with a fake legacy store and a fixed
// clock; `reopen` closes its engine and opens the same files again.
class LocalDatabaseTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        QDir().mkpath(homePath());
        legacy = std::make_shared<FakeLegacyPreferences>();
    }

    void TearDown() override { db.reset(); }

    QString homePath() const { return filePath(QStringLiteral("Документы")); }
    QString appDataPath() const { return filePath(QStringLiteral("appdata")); }

    virtual LocalDatabaseOptions makeOptions()
    {
        LocalDatabaseOptions o;
        o.storageHome = homePath();
        o.appDataPath = appDataPath();
        o.legacyPreferences = legacy;
        o.clock = &clock;
        return o;
    }

    LocalDatabase &open()
    {
        db.reset(); // its engine lets go of the box files first
        db = std::make_unique<LocalDatabase>(makeOptions());
        syncWait(db->init());
        return *db;
    }

    LocalDatabase &reopen()
    {
        db.reset();
        return open();
    }

    // Every byte of every file under the storage home.
    QByteArray storedBytes() const
    {
        QByteArray all;
        QDirIterator it(homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    FakeClock clock;
    std::shared_ptr<FakeLegacyPreferences> legacy;
    std::unique_ptr<LocalDatabase> db;
};

inline QJsonObject row(const QString &id, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("id"), id);
    return extra;
}

inline QJsonObject snapshotWith(const QString &module, const QString &collection, const QJsonArray &rows)
{
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("modules"), QJsonObject{{module, QJsonObject{{collection, rows}}}}}};
}

} // namespace dorlemix::test

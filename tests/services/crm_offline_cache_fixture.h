#pragma once

#include "data/local_database_fixture.h"
#include "services/auth_service.h"
#include "services/crm_offline_cache.h"

#include "core/timestamps.h"
#include "support/fake_connectivity.h"
#include "support/json_text.h"
#include "support/sync_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <ostream>

static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace dorlemix::test {

// A session service over a database in a temporary folder (real box
// files), with a fixed clock; the appliers run against a small snapshot
// that each test lays down with `seed`.
class CrmOfflineCacheTest : public LocalDatabaseTest {
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        open();
        connectivity = std::make_unique<FakeConnectivity>();
        auth = makeService();
    }

    void TearDown() override
    {
        auth.reset();
        connectivity.reset();
        LocalDatabaseTest::TearDown();
    }

    std::unique_ptr<AuthService> makeService()
    {
        AuthService::Options o;
        o.db = db.get();
        o.clock = &clock;
        o.connectivity = connectivity.get();
        // Nothing here talks to a server: a closed local port.
        o.siteAddress = QStringLiteral("http://127.0.0.1:9");
        o.apiAddress = QStringLiteral("http://127.0.0.1:9/api/app/index.php");
        o.legacyPreferences = legacy;
        o.clearPictures = []() -> QCoro::Task<void> { co_return; };
        return std::make_unique<AuthService>(std::move(o));
    }

    // {"ok": true, "modules": modules}
    void seed(const QJsonObject &modules)
    {
        syncWait(db->saveLastSyncSnapshot(QJsonObject{{"ok", true}, {"modules", modules}}));
    }

    void apply(const QJsonObject &op) { syncWait(CrmOfflineCache::apply(*auth, op)); }

    static QJsonObject op(const char *module, const char *type, const QJsonValue &payload, const QString &id = "1001")
    {
        QJsonObject o{{"id", id}, {"module", module}, {"type", type}};
        if (!payload.isUndefined())
            o.insert("payload", payload);
        return o;
    }

    QJsonObject snapshot() const { return db->getLastSyncSnapshot().value_or(QJsonObject()); }

    QJsonObject module(const char *name) const
    {
        return snapshot().value("modules").toObject().value(name).toObject();
    }

    QJsonArray list(const char *moduleName, const char *collection) const
    {
        return module(moduleName).value(collection).toArray();
    }

    // The row of the list with this id; an empty map when there is none.
    QJsonObject rowById(const char *moduleName, const char *collection, const QString &id) const
    {
        for (const QJsonValue &v : list(moduleName, collection))
            if (v.toObject().value("id").toVariant().toString() == id)
                return v.toObject();
        return {};
    }

    QStringList ids(const char *moduleName, const char *collection) const
    {
        QStringList out;
        for (const QJsonValue &v : list(moduleName, collection))
            out << v.toObject().value("id").toVariant().toString();
        return out;
    }

    QString now() const { return formatLocalTimestamp(clock.now()); }

    std::unique_ptr<FakeConnectivity> connectivity;
    std::unique_ptr<AuthService> auth;
};

// The list of the given rows.
inline QJsonArray rows(std::initializer_list<QJsonObject> items)
{
    QJsonArray out;
    for (const QJsonObject &r : items)
        out.append(r);
    return out;
}

inline QJsonArray numberedRows(int count)
{
    QJsonArray out;
    for (int i = 1; i <= count; ++i)
        out.append(QJsonObject{{"id", i}, {"seq", i}});
    return out;
}

} // namespace dorlemix::test

/*
 * Checks that tokens, the password hash and a queued staff password read back equal while the
 * files hold them only in sealed form, and how the key file and the sealed texts behave when
 * something is wrong with them. The first group of tests works through the whole local database,
 * then closes it to search its raw bytes or to write directly into the box "secure". The later
 * tests use the protector and the text helpers alone, in temporary folders. Both fixture helpers
 * close the database before they touch its files, so references taken from an earlier open() are
 * dead after them.
 */
#include "data/local/local_database.h"
#include "data/local/orlet_json.h"
#include "data/local/protected_text.h"
#include "data/local/sodium_data_protector.h"

#include "local_database_fixture.h"

#include <orlet/orlet.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

const QString AccessToken = QStringLiteral("eyJhbGciOi.access-token-5f3a");
const QString RefreshToken = QStringLiteral("refresh-token-9c1e");
const QString PasswordHash = QStringLiteral("offline-hash-0d2b77");
const QString StaffPassword = QStringLiteral("Пароль-сотрудника-31");

class Secrets : public LocalDatabaseTest {
protected:
    void expectNoSecretInBoxFiles()
    {
        db.reset();
        const QByteArray bytes = storedBytes();
        // An empty read would let the searches below pass without proving anything.
        ASSERT_FALSE(bytes.isEmpty());
        for (const QString &secret : {AccessToken, RefreshToken, PasswordHash, StaffPassword})
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString();
    }

    // Writes through an engine of its own, past the sealing done by the database. The engine is
    // destroyed on return, so the next open() meets the value exactly as given here.
    void putRawSecure(const char *key, const QString &value)
    {
        db.reset();
        orlet::OrletImpl engine;
        engine.init(std::filesystem::path(homePath().toStdU16String()));
        engine.openBox("secure")->put(orlet::Key(std::string(key)), orlet::Value(value.toStdString()));
    }

    // The id "900" is fixed because the conflict reply in the first test refers to it.
    SyncOperation staffSave(const QString &password)
    {
        return SyncOperation{"900", "crm_carpet", "staff_save",
                             QJsonObject{{"id", "s1"}, {"name", "Иван"}, {"password", password}}, false, clock.now(),
                             std::nullopt};
    }
};

} // namespace

TEST_F(Secrets, ReadBackEqualWhileNoBoxFileHoldsThem)
{
    LocalDatabase &d = open();
    syncWait(d.tokenStore().saveTokens(AccessToken, RefreshToken));
    syncWait(d.tokenStore().savePasswordHash(PasswordHash));
    syncWait(d.enqueueSync(staffSave(StaffPassword)));
    // Rewrites of the entry keep the password sealed.
    syncWait(d.applyPushConflicts(QJsonArray{QJsonObject{{"operation_id", "900"}}}));

    EXPECT_EQ(syncWait(d.tokenStore().readAccessToken()), AccessToken);
    EXPECT_EQ(syncWait(d.tokenStore().readRefreshToken()), RefreshToken);
    EXPECT_EQ(syncWait(d.tokenStore().readPasswordHash()), PasswordHash);
    ASSERT_EQ(d.getPendingSyncOps().size(), 1);
    // Callers get the plain password both in the payload and in the form sent to the server;
    // sealing concerns the stored form alone.
    EXPECT_EQ(d.getPendingSyncOps()[0].payload["password"], StaffPassword);
    EXPECT_EQ(d.getPendingSyncOps()[0].toApiPayload()["payload"].toObject()["password"], StaffPassword);
    expectNoSecretInBoxFiles();

    // The database was closed by the search above, so these values can come only from the files.
    LocalDatabase &again = open();
    EXPECT_EQ(syncWait(again.tokenStore().readAccessToken()), AccessToken);
    EXPECT_EQ(again.getPendingSyncOps()[0].payload["password"], StaffPassword);
}

TEST_F(Secrets, TokenStoreOperations)
{
    SecureTokenStore &tokens = open().tokenStore();
    syncWait(tokens.saveTokens("a1", QString("r1")));
    syncWait(tokens.saveTokens("a2", std::nullopt)); // keeps the stored refresh token
    EXPECT_EQ(syncWait(tokens.readAccessToken()), "a2");
    EXPECT_EQ(syncWait(tokens.readRefreshToken()), "r1");
    // Dropping the access token must leave the refresh token, which is still needed to obtain a
    // new one.
    syncWait(tokens.clearAccessToken());
    EXPECT_FALSE(syncWait(tokens.readAccessToken()));
    EXPECT_EQ(syncWait(tokens.readRefreshToken()), "r1");
}

TEST_F(Secrets, PlainValuesOfAnOlderVersionAreReadAndSealedAtTheNextWrite)
{
    open();
    // Puts the token in unsealed, so the next open finds plain text where it would itself have
    // written a sealed one.
    putRawSecure("access_token", AccessToken);
    SecureTokenStore &tokens = open().tokenStore();
    EXPECT_EQ(syncWait(tokens.readAccessToken()), AccessToken);
    syncWait(tokens.saveTokens(AccessToken, std::nullopt));
    db.reset();
    // The old frame is still in the file until compaction; the new one is sealed.
    orlet::OrletImpl engine;
    // A bare engine shows the stored form; the token store would hand the value back already
    // unsealed.
    engine.init(std::filesystem::path(homePath().toStdU16String()));
    const auto stored = dorlemix::detail::fromStoredValue(engine.openBox("secure")->get(orlet::Key(std::string("access_token"))));
    EXPECT_TRUE(isProtectedText(stored.toString()));
}

TEST_F(Secrets, AValueSealedUnderAnotherKeyReadsAsAbsent)
{
    // The second folder gives the other protector a key of its own, so its texts are well formed
    // but cannot be opened by the database.
    QTemporaryDir otherAppData;
    SodiumDataProtector other(std::filesystem::path(otherAppData.path().toStdString()));
    open();
    putRawSecure("access_token", protectText(other, AccessToken));
    // Another way to fail: the marker is right but the body cannot be decoded. Both cases must
    // read as absent, without an exception and without the raw text leaking out as a token.
    putRawSecure("offline_password_hash", ProtectedTextMarker.toString() + "!!not base64!!");
    LocalDatabase &d = open();
    EXPECT_FALSE(syncWait(d.tokenStore().readAccessToken()));
    EXPECT_FALSE(syncWait(d.tokenStore().readPasswordHash()));

    // A queued staff password sealed under another key is not sent as its sealed bytes.
    SyncOperation op = staffSave(protectText(other, StaffPassword));
    syncWait(d.enqueueSync(op));
    // Unlike a token, the field stays in the payload and holds an empty text.
    EXPECT_EQ(d.getPendingSyncOps()[0].payload["password"], "");
}

TEST(SodiumDataProtector, KeyFileIsPrivateAndARoundTripNeedsTheSameKey)
{
    QTemporaryDir dir;
    const std::filesystem::path appData = std::filesystem::path(dir.path().toStdString()) / "nested" / "app";
    SodiumDataProtector protector(appData);
    // Sixty bytes are more than the 40 that sealing an empty text yields below, so the input is
    // not refused for its length alone. Unsealing must not create a key as a side effect.
    EXPECT_FALSE(protector.unprotect(std::string(60, 'x'))); // nothing sealed yet, no key made
    EXPECT_FALSE(std::filesystem::exists(protector.keyFilePath()));

    // The first protect() creates the missing folders and the key file.
    const std::string sealed = protector.protect("секрет");
    EXPECT_EQ(protector.unprotect(sealed), "секрет");
    EXPECT_EQ(protector.protect("").size(), 40u);
    struct stat st {};
    ASSERT_EQ(::stat(protector.keyFilePath().c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // A second protector (next start) finds the same key.
    SodiumDataProtector next(appData);
    EXPECT_EQ(next.unprotect(sealed), "секрет");
    std::string damaged = sealed;
    // One flipped bit is enough: the sealed text is authenticated, so damage gives no value
    // instead of garbled text.
    damaged.back() ^= 1;
    EXPECT_FALSE(next.unprotect(damaged));
    EXPECT_FALSE(next.unprotect("short"));
}

TEST(SodiumDataProtector, RefusesAKeyFileOthersCanRead)
{
    QTemporaryDir dir;
    const std::filesystem::path appData(dir.path().toStdString());
    const std::string sealed = SodiumDataProtector(appData).protect("секрет");
    ::chmod((appData / SodiumDataProtector::KeyFileName).c_str(), 0644);
    // A new protector has to read the key from the file, whose mode now also lets the group and
    // others read it. Sealing then throws, so a secret cannot be stored by mistake, while
    // unsealing just reports no value.
    SodiumDataProtector exposed(appData);
    EXPECT_THROW(exposed.protect("x"), DataProtectionError);
    EXPECT_FALSE(exposed.unprotect(sealed));
}

TEST(SodiumDataProtector, NeverFollowsASymbolicLinkInPlaceOfTheKeyFile)
{
    // A private key of another folder, and a link to it where this
    // protector's key file belongs: reading through the link would let
    // anyone who can write the folder choose the key.
    QTemporaryDir dir;
    const std::filesystem::path root(dir.path().toStdString());
    const std::filesystem::path elsewhere = root / "elsewhere";
    // Sealed with the key the link points to, so unprotect() would succeed below if the link were
    // followed.
    const std::string sealed = SodiumDataProtector(elsewhere).protect("секрет");
    const std::filesystem::path appData = root / "app";
    std::filesystem::create_directories(appData);
    std::filesystem::create_symlink(elsewhere / SodiumDataProtector::KeyFileName,
                                    appData / SodiumDataProtector::KeyFileName);

    SodiumDataProtector linked(appData);
    EXPECT_FALSE(linked.unprotect(sealed));
    EXPECT_THROW(linked.protect("x"), DataProtectionError);
    // The link is still there: the refused protect() did not replace it with a new key file.
    EXPECT_TRUE(std::filesystem::is_symlink(appData / SodiumDataProtector::KeyFileName));
}

TEST(ProtectedText, MarksSealedValuesAndPassesPlainOnesThrough)
{
    QTemporaryDir dir;
    SodiumDataProtector protector(std::filesystem::path(dir.path().toStdString()));
    const QString stored = protectText(protector, "токен");
    EXPECT_TRUE(isProtectedText(stored));
    EXPECT_FALSE(stored.contains("токен"));
    EXPECT_EQ(unprotectText(protector, stored), "токен");
    EXPECT_EQ(unprotectText(protector, "plain-old-token"), "plain-old-token");
    // Cutting the end leaves the marker at the front, so the text still counts as sealed and is
    // refused, not passed through as plain.
    EXPECT_FALSE(unprotectText(protector, stored.left(stored.size() - 4)));
}

/*
 * Pins down the helpers behind sign-in with fixed inputs: hashes for offline passwords, the expiry
 * check of access tokens, and the reading of company data from a server reply. Token times are
 * taken from a fake clock, so cases one second apart give the same result on each run. The
 * bootstrap cases show how missing, blank or wrongly typed values turn into an empty optional.
 */
#include "core/utils/bootstrap_profile.h"
#include "core/utils/jwt.h"
#include "core/utils/offline_password.h"

#include "support/fake_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Takes raw bytes instead of a JSON object, so that broken payloads can be built too. The parts
// use the URL form of Base64 without padding, as tokens require; the third is only an encoded
// word, since the cases turn on the payload.
QString tokenWithPayload(const QByteArray &payloadJson)
{
    const auto enc = [](const QByteArray &b) {
        return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return enc(R"({"alg":"HS256","typ":"JWT"})") + "." + enc(payloadJson) + "." + enc("signature");
}

// JSON numbers are held as double here, which is exact for whole seconds of this size.
QString tokenWithExp(qint64 exp)
{
    return tokenWithPayload(QJsonDocument(QJsonObject{{"sub", "1"}, {"exp", double(exp)}}).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(OfflinePasswordHash, MatchesTheStoredFormat)
{
    // Known digests: stored hashes from earlier versions must keep matching.
    EXPECT_EQ(offlinePasswordHash(" Anna@Firm.RU ", "Pa ss"),
              "4c6ae383d34491dd59ec5b777b0e429d8a9dbd66cf1f3330f9e2bda689e2ddc6");
    // The older format is pinned as well, because verifyOfflinePassword still accepts hashes
    // stored in it.
    EXPECT_EQ(offlinePasswordHashV1("anna@firm.ru", "Pa ss"),
              "950967b719e0545e6436bad54fee702b96bb20fb38931e73bf4fc8ff269847c7");
    // Cyrillic e-mails are lower-cased by full case folding and hashed as UTF-8.
    EXPECT_EQ(offlinePasswordHash("МАРИЯ@фирма.РФ", QString::fromUtf8("пароль")),
              "18f92fc1c8dadbecc2257d4f8443bed16cd60bb47b77ee886342e4ac1210fbc0");
    EXPECT_EQ(offlineHashPrefix().size(), 20);
    EXPECT_EQ(offlineHashLegacyPrefix().size(), 20);
}

TEST(OfflinePasswordHash, VerifiesCurrentAndLegacyButNotAnAlteredPassword)
{
    const QString current = offlinePasswordHash("anna@firm.ru", "secret");
    const QString legacy = offlinePasswordHashV1("anna@firm.ru", "secret");
    EXPECT_NE(current, legacy);
    // The e-mail is trimmed and lower-cased before hashing, so " Anna" and "anna" style variants
    // lead to the same hash. The password goes in unchanged, and a leading space or a capital
    // letter is enough to fail.
    EXPECT_TRUE(verifyOfflinePassword("ANNA@firm.ru ", "secret", current));
    EXPECT_TRUE(verifyOfflinePassword("anna@firm.ru", "secret", legacy));
    EXPECT_FALSE(verifyOfflinePassword("anna@firm.ru", " secret", current)); // the password is not trimmed
    EXPECT_FALSE(verifyOfflinePassword("anna@firm.ru", "Secret", current));
    EXPECT_FALSE(verifyOfflinePassword("boris@firm.ru", "secret", current));
    // An empty stored hash gives false, not an error.
    EXPECT_FALSE(verifyOfflinePassword("anna@firm.ru", "secret", ""));
}

// A token counts as expired when exp is at most 30 seconds ahead: now + 30 is expired, now + 31 is
// not. One that cannot be read counts as expired too, but a readable payload without a numeric exp
// does not.
TEST(IsJwtExpired, ReadsExpWithAThirtySecondMargin)
{
    FakeClock clock;
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    struct Case {
        const char *name;
        QString token;
        bool expired;
    };
    const Case cases[] = {
        {"two parts", "aaa.bbb", true},
        {"four parts", tokenWithExp(now + 3600) + ".x", true},
        {"empty", "", true},
        {"payload not base64", "a.@@@.c", true},
        {"payload not json", tokenWithPayload("not json"), true},
        {"payload a list", tokenWithPayload("[1,2]"), true},
        {"payload not utf-8", tokenWithPayload("\xff\xfe{}"), true},
        {"no exp", tokenWithPayload(R"({"sub":"1"})"), false},
        {"exp as text", tokenWithPayload(R"({"exp":"1"})"), false},
        {"exp now + 29", tokenWithExp(now + 29), true},
        {"exp now + 30", tokenWithExp(now + 30), true},
        {"exp now + 31", tokenWithExp(now + 31), false},
        {"exp long past", tokenWithExp(1), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isJwtExpired(c.token, clock), c.expired) << c.name;

    // The fraction of the current second counts.
    clock.advance(std::chrono::milliseconds(500));
    // The clock now stands at now + 0.5, which moves the limit to now + 30.5: 30.6 is still valid
    // and 30.5 is expired. Fixed notation with one decimal keeps all digits, where the default
    // format would round to six.
    EXPECT_FALSE(isJwtExpired(tokenWithPayload(QByteArray("{\"exp\":") + QByteArray::number(double(now) + 30.6, 'f', 1) + "}"), clock));
    EXPECT_TRUE(isJwtExpired(tokenWithPayload(QByteArray("{\"exp\":") + QByteArray::number(double(now) + 30.5, 'f', 1) + "}"), clock));
}

TEST(BootstrapProfile, NormalizesTheReplyAndReadsTheCompany)
{
    const QJsonObject inner{{"company", QJsonObject{{"id", 7}, {"name", " Чистый дом "}}}, {"sync_modules", QJsonArray{"core"}}};
    // When "bootstrap" holds an object, that object is the result and the fields around it are
    // dropped.
    EXPECT_EQ(normalizeBootstrapPayload(QJsonObject{{"ok", true}, {"access_token", "a"}, {"bootstrap", inner}}), inner);

    // Here "bootstrap" is text, so the reply itself is used without the ok flag and the tokens.
    // The odd "bootstrap" entry stays in.
    const QJsonObject flat = normalizeBootstrapPayload(QJsonObject{
        {"ok", true}, {"access_token", "a"}, {"refresh_token", "r"}, {"company_name", "Флэт"}, {"bootstrap", "not a map"}});
    EXPECT_EQ(flat, (QJsonObject{{"company_name", "Флэт"}, {"bootstrap", "not a map"}}));

    // A numeric id is returned as text, 7 as "7", and surrounding spaces are cut from names and
    // text ids.
    EXPECT_EQ(bootstrapCompanyId(inner), "7");
    EXPECT_EQ(bootstrapCompanyName(inner), "Чистый дом");
    EXPECT_EQ(bootstrapCompanyName(flat), "Флэт");

    EXPECT_EQ(bootstrapCompanyId(std::nullopt), std::nullopt);
    EXPECT_EQ(bootstrapCompanyName(std::nullopt), std::nullopt);
    // A blank id, a null id and a company that is not an object all count as no company.
    EXPECT_EQ(bootstrapCompanyId(QJsonObject{{"company", QJsonObject{{"id", "  "}}}}), std::nullopt);
    EXPECT_EQ(bootstrapCompanyId(QJsonObject{{"company", QJsonObject{{"id", QJsonValue::Null}}}}), std::nullopt);
    EXPECT_EQ(bootstrapCompanyId(QJsonObject{{"company", "7"}}), std::nullopt);
    EXPECT_EQ(bootstrapCompanyId(QJsonObject{{"company", QJsonObject{{"id", " c-9 "}}}}), "c-9");
    // A blank name inside the company falls back to company_name, which is trimmed as well. If
    // that is empty too, there is no name.
    EXPECT_EQ(bootstrapCompanyName(QJsonObject{{"company", QJsonObject{{"name", " "}}}, {"company_name", " Б "}}), "Б");
    EXPECT_EQ(bootstrapCompanyName(QJsonObject{{"company", QJsonObject{}}, {"company_name", ""}}), std::nullopt);
}

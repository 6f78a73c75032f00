/*
 * Decides from a token's payload alone whether it is worth sending. The middle part is decoded
 * from Base64url, checked as UTF-8, parsed as JSON and its "exp" compared with the clock; a
 * failure at any of these steps counts as expired.
 */
#include "core/utils/jwt.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <chrono>

namespace dorlemix {

namespace {

constexpr double ExpiryMarginSeconds = 30.0;

} // namespace

bool isJwtExpired(const QString &token, const Clock &clock)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return true;

    QByteArray encoded = parts.at(1).toLatin1();
    if (parts.at(1).size() != encoded.size())
        return true; // non-Latin characters cannot be Base64
    // Tokens leave out the trailing "=", so it is put back up to a multiple of four: ten
    // characters get two.
    while (encoded.size() % 4 != 0)
        encoded.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return true;

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return true;

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return true;

    const QJsonValue exp = doc.object().value(QLatin1String("exp"));
    // A missing "exp", or one written as text, gives no time to compare.
    if (!exp.isDouble())
        return false;

    using namespace std::chrono;
    const double nowSeconds = double(duration_cast<milliseconds>(clock.now().time_since_epoch()).count()) / 1000.0;
    // With an "exp" of 1000 the token counts as expired from second 970 on, the limit included.
    return exp.toDouble() <= nowSeconds + ExpiryMarginSeconds;
}

} // namespace dorlemix

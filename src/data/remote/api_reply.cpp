/*
 * Judges a decoded reply map and picks the wording for a refusal.
 */
#include "data/remote/api_reply.h"

#include "core/json_values.h"

namespace dorlemix {

bool replyIsOk(const QJsonObject &reply)
{
    const QJsonValue ok = reply.value(QLatin1String("ok"));
    return ok.isBool() && ok.toBool();
}

QString replyMessage(const QJsonObject &reply, const QString &fallback)
{
    for (const char *key : {"message", "error"}) {
        const QJsonValue v = reply.value(QLatin1String(key));
        if (v.isNull() || v.isUndefined())
            continue;
        const QString text = textForm(v);
        // An empty text counts as absent: with "message" empty and "error" set to "x", the result
        // is "x".
        if (!text.isEmpty())
            return text;
    }
    return fallback;
}

} // namespace dorlemix

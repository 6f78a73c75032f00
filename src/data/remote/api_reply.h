#pragma once

#include <QJsonObject>
#include <QString>

namespace dorlemix {

// The server confirms a request only with "ok": true; anything else,
// including "ok": "true", is a refusal.
bool replyIsOk(const QJsonObject &reply);

// The server's own words for a refusal: "message", else "error" (by their
// text form), else the fallback.
QString replyMessage(const QJsonObject &reply, const QString &fallback);

} // namespace dorlemix

#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <gtest/gtest.h>

namespace dorlemix::test {

// A map written as JSON text in a test; a typo in the text fails the test
// instead of giving an empty map.
inline QJsonObject obj(const QByteArray &json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << json.constData();
    EXPECT_TRUE(doc.isObject()) << json.constData();
    return doc.object();
}

// Compact JSON of any value, for comparisons and failure messages.
inline QByteArray text(const QJsonValue &v)
{
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
}

} // namespace dorlemix::test

/*
 * Converts values recursively between QJsonValue and the engine's orlet::Value, each nested
 * element going through the same function as the outermost one. The two directions are not exact
 * mirrors: JSON null and undefined are both stored as the empty value, which reads back as
 * undefined, or as null when it sits inside a list or a map. Map keys that are not texts are
 * turned into text on the way out, since a JSON object has string keys only.
 */
#include "data/local/orlet_json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace dorlemix::detail {

namespace {

// The length is passed along, so a text with a zero byte inside is not cut there.
QString text(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString mapKeyText(const orlet::Value &key)
{
    if (const auto *s = key.getIf<std::string>())
        return text(*s);
    if (const auto *i = key.getIf<std::int64_t>())
        return QString::number(*i);
    return text(orlet::toString(key));
}

} // namespace

orlet::Value toStoredValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return orlet::Value(value.toBool());
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Up to 2^53 a double holds every whole number exactly, so the cast loses nothing: 3.0 is
        // stored as the integer 3, while 2.5 stays a real. Infinity fails the range test and NaN
        // the equality, so neither reaches the cast, which is undefined for them.
        if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0)
            return orlet::Value(static_cast<std::int64_t>(d));
        return orlet::Value(d);
    }
    case QJsonValue::String: return orlet::Value(value.toString().toStdString());
    case QJsonValue::Array: {
        orlet::List list;
        const QJsonArray array = value.toArray();
        list.reserve(static_cast<size_t>(array.size()));
        for (const QJsonValue &element : array)
            list.push_back(toStoredValue(element));
        return orlet::Value(std::move(list));
    }
    case QJsonValue::Object: {
        orlet::Map map;
        const QJsonObject object = value.toObject();
        map.reserve(static_cast<size_t>(object.size()));
        // A QJsonObject holds each key once, so entries can be appended without looking for an
        // earlier one.
        for (auto it = object.begin(); it != object.end(); ++it)
            map.append(orlet::Value(it.key().toStdString()), toStoredValue(it.value()));
        return orlet::Value(std::move(map));
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return orlet::Value();
}

QJsonValue fromStoredValue(const orlet::Value &value)
{
    using K = orlet::ValueKind;
    switch (value.kind()) {
    case K::None: return QJsonValue(QJsonValue::Undefined);
    case K::Integer: return QJsonValue(static_cast<qint64>(value.as<std::int64_t>()));
    case K::Real: return QJsonValue(value.as<double>());
    case K::Boolean: return QJsonValue(value.as<bool>());
    case K::Text: return QJsonValue(text(value.as<std::string>()));
    case K::IntList: {
        QJsonArray array;
        for (auto i : value.as<orlet::IntList>())
            array.append(static_cast<qint64>(i));
        return array;
    }
    case K::RealList: {
        QJsonArray array;
        for (auto d : value.as<orlet::RealList>())
            array.append(d);
        return array;
    }
    case K::BoolList: {
        QJsonArray array;
        for (bool b : value.as<orlet::BoolList>())
            array.append(b);
        return array;
    }
    case K::TextList: {
        QJsonArray array;
        for (const auto &s : value.as<orlet::TextList>())
            array.append(text(s));
        return array;
    }
    case K::List: {
        QJsonArray array;
        for (const auto &element : value.as<orlet::List>()) {
            const QJsonValue converted = fromStoredValue(element);
            // Null keeps the place of an element without a JSON form: 1, none, 3 becomes [1, null,
            // 3], and later indexes do not shift.
            array.append(converted.isUndefined() ? QJsonValue(QJsonValue::Null) : converted);
        }
        return array;
    }
    case K::Map: {
        QJsonObject object;
        for (const auto &entry : value.as<orlet::Map>()) {
            const QJsonValue converted = fromStoredValue(entry.value);
            // Inserting undefined into a QJsonObject removes the key, so null is what keeps the
            // member. An integer key 7 and a text key "7" both become "7"; the later entry then
            // replaces the earlier.
            object.insert(mapKeyText(entry.key), converted.isUndefined() ? QJsonValue(QJsonValue::Null) : converted);
        }
        return object;
    }
    // Given as text, so a large number is not rounded into a double.
    case K::BigInt: return QJsonValue(text(value.as<orlet::BigInt>().text()));
    default: break;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QString keyText(const orlet::Key &key)
{
    if (const auto *s = std::get_if<std::string>(&key))
        return text(*s);
    // std::get throws std::bad_variant_access if the key holds neither of the two types.
    return QString::number(std::get<std::int64_t>(key));
}

} // namespace dorlemix::detail

#pragma once

// Compact JSON text written straight into one growing buffer: byte for byte
// what QJsonDocument::toJson(QJsonDocument::Compact) makes of a value (keys
// in the map's order, whole numbers as integers, other numbers in their
// shortest form, texts escaped alike), at a fraction of its cost: a pull
// writes every row of the snapshot.

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string_view>

namespace dorlemix {

class CompactJsonWriter {
public:
    explicit CompactJsonWriter(qsizetype expectedBytes = 0);

    void write(const QJsonValue &value);
    void write(const QJsonObject &object);
    void write(const QJsonArray &array);
    // A character of the text's own, such as a list's comma.
    void put(char c) { *room(1) = c; }

    qsizetype size() const { return used; }
    std::string_view view(qsizetype from, qsizetype length) const
    {
        return std::string_view(buffer.constData() + from, static_cast<std::size_t>(length));
    }
    // The text written; the writer is empty afterwards.
    QByteArray take();

private:
    void write(const QCborValue &value);
    void writeMap(const QCborMap &map);
    void writeArray(const QCborArray &array);
    void writeQuoted(const QString &text);
    void writeAsTheJsonWriterDoes(const QJsonValue &value);
    void append(const char *bytes, qsizetype count);

    // Room for `count` more bytes at the end of the text.
    char *room(qsizetype count)
    {
        if (used + count > buffer.size())
            grow(count);
        char *at = buffer.data() + used;
        used += count;
        return at;
    }
    void grow(qsizetype count);

    QByteArray buffer; // its size is the room; `used` is the text
    qsizetype used = 0;
};

QByteArray compactJson(const QJsonObject &object);

} // namespace dorlemix

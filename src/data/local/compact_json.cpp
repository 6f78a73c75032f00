/*
 * Writes JSON values as compact text into one growing byte buffer. Objects and arrays are
 * converted to CBOR containers once at the top, and the writer then walks these recursively.
 * Strings and most numbers are formatted here; the rarer cases are handed to Qt's own JSON writer
 * so that the text agrees with it. take ends a run and hands over the bytes.
 */
#include "data/local/compact_json.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace dorlemix {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

} // namespace

// The expected size only reserves bytes up front; the text's length is kept in "used", and a wrong
// guess costs no more than growing or trimming.
CompactJsonWriter::CompactJsonWriter(qsizetype expectedBytes)
{
    if (expectedBytes > 0)
        buffer.resize(expectedBytes);
}

void CompactJsonWriter::grow(qsizetype count)
{
    // Growing does not clear the new bytes: each is written once.
    buffer.resize(std::max(buffer.size() * 2, used + count + 4096));
}

void CompactJsonWriter::append(const char *bytes, qsizetype count)
{
    std::memcpy(room(count), bytes, static_cast<std::size_t>(count));
}

QByteArray CompactJsonWriter::take()
{
    // The buffer is usually larger than the text, so the unwritten tail is cut before the bytes
    // are moved out. Resetting the count matches the buffer given away.
    buffer.resize(used);
    used = 0;
    return std::move(buffer);
}

void CompactJsonWriter::write(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: writeMap(QCborMap::fromJsonObject(value.toObject())); break;
    case QJsonValue::Array: writeArray(QCborArray::fromJsonArray(value.toArray())); break;
    default: write(QCborValue::fromJsonValue(value)); break;
    }
}

void CompactJsonWriter::write(const QJsonObject &object)
{
    writeMap(QCborMap::fromJsonObject(object));
}

void CompactJsonWriter::write(const QJsonArray &array)
{
    writeArray(QCborArray::fromJsonArray(array));
}

void CompactJsonWriter::write(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Map: writeMap(value.toMap()); break;
    case QCborValue::Array: writeArray(value.toArray()); break;
    case QCborValue::String: writeQuoted(value.toString()); break;
    case QCborValue::Integer: {
        // The longest 64-bit integer takes 20 characters with its sign, and to_chars writes no
        // terminator, so it cannot run out of room.
        char digits[24];
        const char *end = std::to_chars(digits, digits + sizeof digits, value.toInteger()).ptr;
        append(digits, end - digits);
        break;
    }
    case QCborValue::Double: {
        const double d = value.toDouble();
        // JSON has no form for infinities and NaN.
        if (!std::isfinite(d)) {
            append("null", 4);
        } else if (std::trunc(d) == d && std::abs(d) <= 9007199254740992.0) {
            // Whole numbers of this size reach the JSON side as integers;
            // should one come otherwise, the JSON writer decides its form.
            writeAsTheJsonWriterDoes(value.toJsonValue());
        } else {
            // The fewest digits that read back as the same double, so 0.1 stays "0.1".
            const QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            append(text.constData(), text.size());
        }
        break;
    }
    case QCborValue::True: append("true", 4); break;
    case QCborValue::False: append("false", 5); break;
    case QCborValue::Null:
    case QCborValue::Undefined: append("null", 4); break;
    // CBOR types without a direct JSON counterpart take the form Qt converts them to.
    default: writeAsTheJsonWriterDoes(value.toJsonValue()); break;
    }
}

void CompactJsonWriter::writeMap(const QCborMap &map)
{
    put('{');
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            put(',');
        first = false;
        writeQuoted(it.key().toString());
        put(':');
        // The value is already CBOR, so nested containers recurse without another conversion.
        write(it.value());
    }
    put('}');
}

void CompactJsonWriter::writeArray(const QCborArray &array)
{
    put('[');
    bool first = true;
    for (const QCborValue &element : array) {
        if (!first)
            put(',');
        first = false;
        write(element);
    }
    put(']');
}

// The text between quotes, as the JSON writer escapes it: quote, backslash
// and control characters escaped (the short forms where there are some),
// everything else as UTF-8, and a surrogate without its partner as a \u
// escape of its own.
void CompactJsonWriter::writeQuoted(const QString &text)
{
    // The longest form a UTF-16 unit takes is six bytes (\uXXXX).
    char *d = room(text.size() * 6 + 2);
    *d++ = '"';
    const auto *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = p + text.size();
    while (p != end) {
        const char16_t u = *p++;
        // Printable ASCII, the common case, is tested first and copied as one byte. Room for the
        // worst case was taken above, so the loop needs no bounds checks.
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            *d++ = static_cast<char>(u);
        } else if (u < 0x80) {
            *d++ = '\\';
            switch (u) {
            case u'"': *d++ = '"'; break;
            case u'\\': *d++ = '\\'; break;
            case u'\b': *d++ = 'b'; break;
            case u'\f': *d++ = 'f'; break;
            case u'\n': *d++ = 'n'; break;
            case u'\r': *d++ = 'r'; break;
            case u'\t': *d++ = 't'; break;
            default:
                *d++ = 'u';
                *d++ = '0';
                *d++ = '0';
                *d++ = HexDigits[u >> 4];
                *d++ = HexDigits[u & 0xF];
            }
        } else if (u < 0x800) {
            *d++ = static_cast<char>(0xC0 | (u >> 6));
            *d++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0xD800 || u > 0xDFFF) {
            *d++ = static_cast<char>(0xE0 | (u >> 12));
            *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *d++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (u <= 0xDBFF && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
            // Joins the two halves and consumes the second: D83D and DE00 give 0x10000 + 0xF400 +
            // 0x200, that is 0x1F600, written as four bytes.
            const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
            *d++ = static_cast<char>(0xF0 | (c >> 18));
            *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *d++ = '\\';
            *d++ = 'u';
            *d++ = HexDigits[(u >> 12) & 0xF];
            *d++ = HexDigits[(u >> 8) & 0xF];
            *d++ = HexDigits[(u >> 4) & 0xF];
            *d++ = HexDigits[u & 0xF];
        }
    }
    *d++ = '"';
    // Give back the room not taken.
    used = d - buffer.constData();
}

void CompactJsonWriter::writeAsTheJsonWriterDoes(const QJsonValue &value)
{
    // A document holds only an array or an object, so the value is wrapped in an array and the
    // brackets are cut off again: "[42]" yields the two bytes between them.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    append(wrapped.constData() + 1, wrapped.size() - 2);
}

QByteArray compactJson(const QJsonObject &object)
{
    CompactJsonWriter writer;
    writer.write(object);
    return writer.take();
}

} // namespace dorlemix

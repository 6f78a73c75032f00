/*
 * Seals a text's UTF-8 bytes with a DataProtector and reverses that, the marker alone deciding
 * whether unprotectText unseals a stored text or returns it unchanged.
 */
#include "data/local/protected_text.h"

#include <QByteArray>

namespace dorlemix {

bool isProtectedText(const QString &stored)
{
    return stored.startsWith(ProtectedTextMarker);
}

QString protectText(DataProtector &protector, const QString &plain)
{
    const QByteArray utf8 = plain.toUtf8();
    const std::string sealed = protector.protect(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    // fromRawData does not copy, so `sealed` must stay alive until toBase64 has made its own
    // bytes.
    const QByteArray encoded = QByteArray::fromRawData(sealed.data(), static_cast<qsizetype>(sealed.size())).toBase64();
    return ProtectedTextMarker.toString() + QString::fromLatin1(encoded);
}

std::optional<QString> unprotectText(DataProtector &protector, const QString &stored)
{
    if (!isProtectedText(stored))
        return stored;
    const QByteArray encoded = stored.mid(ProtectedTextMarker.size()).toLatin1();
    // The default decoding would skip stray characters; aborting instead reports a damaged text
    // before the protector is asked.
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray &bytes = *decoded;
    auto plain = protector.unprotect(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(plain->data(), static_cast<qsizetype>(plain->size()));
}

} // namespace dorlemix

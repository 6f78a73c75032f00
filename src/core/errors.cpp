/*
 * Builds the failure types and turns any failure into text or a network verdict. Each constructor
 * stores its fields first and then passes its text to setText, which keeps what() equal to
 * textForm(). The verdict rests on that text, so rewording a message can change how a failure is
 * classified.
 */
#include "core/errors.h"

#include <array>

namespace dorlemix {

PlainException::PlainException(QString message)
    : msg(std::move(message))
{
    // Inside a constructor the virtual call resolves to this class's own version, which needs msg
    // already set.
    setText(textForm());
}

QString PlainException::textForm() const
{
    return QStringLiteral("Exception: ") + msg;
}

ApiException::ApiException(QString message, int statusCode, std::optional<QJsonObject> body)
    : msg(std::move(message)), status(statusCode), replyBody(std::move(body))
{
    setText(msg);
}

ReauthRequiredException::ReauthRequiredException(QString message)
    : msg(std::move(message))
{
    setText(msg);
}

TimeoutException::TimeoutException(int seconds, bool mayHaveArrived)
    : secs(seconds), arrived(mayHaveArrived)
{
    setText(textForm());
}

QString TimeoutException::textForm() const
{
    // With 30 seconds the text says "за 30 с" and contains none of the phrases isNetworkError
    // searches for.
    return QStringLiteral("Сервер не ответил за %1 с. Повторите попытку позже.").arg(secs);
}

NetworkException::NetworkException(QString text, bool mayHaveArrived)
    : txt(std::move(text)), arrived(mayHaveArrived)
{
    setText(txt);
}

FormatError::FormatError(QString message)
    : msg(std::move(message))
{
    setText(textForm());
}

TypeError::TypeError(QString message)
    : msg(std::move(message))
{
    setText(textForm());
}

QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const AppError *>(&error))
        return own->textForm();
    // what() is read as UTF-8, the encoding setText stores.
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    // A null pointer must be caught here, because rethrowing one is undefined behaviour.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isNetworkError(const std::exception &error)
{
    // Checked before the text, since a server's message may itself contain a word such as
    // "connection".
    if (dynamic_cast<const ApiException *>(&error))
        return false;
    // Phrases must be lower case, because they are compared with lowered text; "SocketException:
    // Connection refused" matches on the first one.
    static const std::array<QString, 9> phrases = {
        QStringLiteral("socketexception"),
        QStringLiteral("failed host lookup"),
        QStringLiteral("clientexception"),
        QStringLiteral("handshakeexception"),
        QStringLiteral("connection"),
        QStringLiteral("network is unreachable"),
        QStringLiteral("timed out"),
        QStringLiteral("connection terminated"),
        QStringLiteral("нет сети"),
    };
    const QString lowered = errorText(error).toLower();
    for (const auto &phrase : phrases)
        if (lowered.contains(phrase))
            return true;
    return false;
}

bool isNetworkError(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isNetworkError(e);
    } catch (...) {
        // Something thrown that is not a std::exception has no text to search, so it does not
        // count as a network failure.
        return false;
    }
}

} // namespace dorlemix

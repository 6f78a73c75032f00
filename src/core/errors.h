#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace dorlemix {

// Every failure the application raises on purpose. Notices are built from
// textForm(); what() is the same text in UTF-8 for code that only knows
// std::exception.
class AppError : public std::exception {
public:
    const char *what() const noexcept override { return utf8.c_str(); }
    virtual QString textForm() const = 0;

protected:
    // Derived constructors call this once their text form is known.
    void setText(const QString &text) { utf8 = text.toStdString(); }

private:
    std::string utf8;
};

// A failure that carries only a message for the user. Its text form is
// "Exception: " + message; notices strip that prefix again.
class PlainException : public AppError {
public:
    explicit PlainException(QString message);
    const QString &message() const { return msg; }
    QString textForm() const override;

private:
    QString msg;
};

// The server answered, but not with what the client can use: an HTML page,
// or HTTP 400 and above. Never a network failure, whatever the status.
class ApiException : public AppError {
public:
    ApiException(QString message, int statusCode, std::optional<QJsonObject> body = std::nullopt);
    const QString &message() const { return msg; }
    int statusCode() const { return status; }
    // The decoded reply; none for a reply that was HTML.
    const std::optional<QJsonObject> &body() const { return replyBody; }
    QString textForm() const override { return msg; }

private:
    QString msg;
    int status;
    std::optional<QJsonObject> replyBody;
};

// The password must be entered again before synchronising.
class ReauthRequiredException : public AppError {
public:
    explicit ReauthRequiredException(QString message);
    const QString &message() const { return msg; }
    QString textForm() const override { return msg; }

private:
    QString msg;
};

// A request ran past the client's own deadline. Deliberately worded so that
// isNetworkError does not take it for a transport failure: the server may
// have received and applied the request.
class TimeoutException : public AppError {
public:
    explicit TimeoutException(int seconds, bool mayHaveArrived = true);
    int seconds() const { return secs; }
    // False only when the request certainly never left the device (the
    // connection was still being made when the time ran out).
    bool mayHaveArrived() const { return arrived; }
    QString textForm() const override;

private:
    int secs;
    bool arrived;
};

// The request never got an HTTP answer: refused, reset, unknown host, TLS
// handshake, no route. The text always names the transport failure in the
// words isNetworkError looks for ("SocketException: Connection refused",
// "SocketException: Failed host lookup: 'host'", "HandshakeException: ...").
class NetworkException : public AppError {
public:
    explicit NetworkException(QString text, bool mayHaveArrived = true);
    QString textForm() const override { return txt; }
    // False only when the request certainly never left the device (refused
    // connection, unknown host, failed TLS handshake); after a cut reply the
    // server may have received it and acted on it.
    bool mayHaveArrived() const { return arrived; }

private:
    QString txt;
    bool arrived;
};

// Text that is not valid JSON or not valid UTF-8.
class FormatError : public AppError {
public:
    explicit FormatError(QString message);
    QString textForm() const override { return QStringLiteral("FormatException: ") + msg; }

private:
    QString msg;
};

// A value of the wrong kind, e.g. JSON whose top level is not an object.
class TypeError : public AppError {
public:
    explicit TypeError(QString message);
    QString textForm() const override { return QStringLiteral("TypeError: ") + msg; }

private:
    QString msg;
};

// The text form of any failure: textForm() for ours, what() for the rest.
QString errorText(const std::exception &error);
QString errorText(const std::exception_ptr &error);

// A failure counts as a network failure when it is not a server answer
// (ApiException) and its lower-cased text names a transport failure.
bool isNetworkError(const std::exception &error);
bool isNetworkError(const std::exception_ptr &error);

} // namespace dorlemix

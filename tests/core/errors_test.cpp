/*
 * Checks the text each exception type yields and whether that text is taken for a network failure.
 * The first test compares textForm(), what() and errorText() for the same kinds of error. The
 * second runs a table of exception pointers through isNetworkError, so a new wording to recognise
 * needs one more row.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace dorlemix;

TEST(Errors, TextForms)
{
    EXPECT_EQ(PlainException("Нет данных").textForm(), QStringLiteral("Exception: Нет данных"));
    EXPECT_STREQ(PlainException("x").what(), "Exception: x");
    EXPECT_EQ(ApiException("Неверный пароль", 401).textForm(), QStringLiteral("Неверный пароль"));
    EXPECT_EQ(QString::fromUtf8(ApiException("Неверный пароль", 401).what()), QStringLiteral("Неверный пароль"));
    EXPECT_EQ(ReauthRequiredException("Войдите снова").textForm(), QStringLiteral("Войдите снова"));
    EXPECT_EQ(errorText(std::runtime_error("plain std")), QStringLiteral("plain std"));
    // errorText takes an exception pointer as well as a reference; the prefix that PlainException
    // adds must survive the trip through the pointer.
    EXPECT_EQ(errorText(std::make_exception_ptr(PlainException("p"))), QStringLiteral("Exception: p"));
}

TEST(Errors, IsNetworkErrorReadsOnlyTheText)
{
    struct Case {
        const char *name;
        // A pointer lets one table hold unrelated exception types, and the empty pointer of the
        // last row must answer false.
        std::exception_ptr error;
        bool expected;
    };
    // An ApiException is false whatever its text says: "Connection refused" with status 500 is
    // false, yet the same words in a NetworkException are true. Letter case does not matter, as
    // "CONNECTION lost" shows.
    const Case cases[] = {
        {"server answer saying no network", std::make_exception_ptr(ApiException("Нет сети", 503)), false},
        {"server answer naming a connection", std::make_exception_ptr(ApiException("Connection refused", 500)), false},
        {"plain no network", std::make_exception_ptr(PlainException("Нет сети")), true},
        {"capital CONNECTION", std::make_exception_ptr(PlainException("CONNECTION lost")), true},
        {"reauth naming a connection", std::make_exception_ptr(ReauthRequiredException("connection")), true},
        {"pull failure text", std::make_exception_ptr(PlainException("Сервер недоступен. Проверьте интернет и повторите синхронизацию.")), false},
        {"client deadline", std::make_exception_ptr(TimeoutException(30)), false},
        {"refused", std::make_exception_ptr(NetworkException("SocketException: Connection refused")), true},
        {"host lookup", std::make_exception_ptr(NetworkException("SocketException: Failed host lookup: 'x.invalid'")), true},
        {"tls", std::make_exception_ptr(NetworkException("HandshakeException: certificate expired")), true},
        {"std error timed out", std::make_exception_ptr(std::runtime_error("Operation timed out")), true},
        {"unrelated", std::make_exception_ptr(std::runtime_error("bad value")), false},
        {"no error", std::exception_ptr(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isNetworkError(c.error), c.expected) << c.name;
}

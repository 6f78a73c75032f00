#pragma once

#include <stdexcept>
#include <string>

namespace orlet {

// The engine's own failure; its message is English and shown as is.
// what() is the bare message; toString() is the text form with its prefix.
class OrletError : public std::runtime_error {
public:
    explicit OrletError(const std::string &message) : std::runtime_error(message) {}

    std::string message() const { return what(); }
    std::string toString() const { return "OrletError: " + message(); }
};

// A read past the bytes a frame or file holds, or a stored number outside the
// range its kind allows.
class RangeError : public std::out_of_range {
public:
    static constexpr const char *notEnoughBytes = "Not enough bytes available.";

    RangeError() : std::out_of_range(notEnoughBytes) {}
    explicit RangeError(const std::string &message) : std::out_of_range(message) {}
};

// Bytes that do not form what they claim to be: text that is not valid UTF-8,
// a big integer whose digits do not parse.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string &message) : std::runtime_error(message) {}
};

// A value of the wrong kind where another was required (an element of a
// reference list that is not a referenceable object).
class TypeError : public std::logic_error {
public:
    explicit TypeError(const std::string &message) : std::logic_error(message) {}
};

} // namespace orlet

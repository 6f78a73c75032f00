#pragma once

#include <stdexcept>
#include <string>

namespace orlet {

// The engine's own failure; its message is English and shown as is.
class OrletError : public std::runtime_error {
public:
    explicit OrletError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace orlet

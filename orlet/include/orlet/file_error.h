#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace orlet {

// A failure of the operating system's file calls (open, read, write, lock,
// rename...). The engine passes these through unchanged; the message names
// the action and the file, the code is the system's own.
namespace detail {
// The system's text for the code, in UTF-8 (on Windows the C++ library gives
// it in the ANSI code page, Windows-1251 on a Russian machine).
std::string systemMessage(const std::error_code &code);
} // namespace detail

class FileSystemError : public std::system_error {
public:
    FileSystemError(std::error_code code, const std::string &action, std::filesystem::path path)
        : std::system_error(code, action + " " + utf8(path)),
          message_(action + " " + utf8(path) + ": " + detail::systemMessage(code)), path_(std::move(path))
    {
    }

    // "<action> <path>: <the system's text>", all of it UTF-8.
    const char *what() const noexcept override { return message_.c_str(); }

    const std::filesystem::path &path() const noexcept { return path_; }

private:
    // Narrow text in UTF-8 whatever the platform's code page.
    static std::string utf8(const std::filesystem::path &p)
    {
        const std::u8string text = p.u8string();
        return std::string(text.begin(), text.end());
    }

    std::string message_;
    std::filesystem::path path_;
};

} // namespace orlet

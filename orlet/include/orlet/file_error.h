#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace orlet {

// A failure of the operating system's file calls (open, read, write, lock,
// rename...). The engine passes these through unchanged; the message names
// the action and the file, the code is the system's own.
class FileSystemError : public std::system_error {
public:
    FileSystemError(std::error_code code, const std::string &action, std::filesystem::path path)
        : std::system_error(code, action + " " + utf8(path)), path_(std::move(path))
    {
    }

    const std::filesystem::path &path() const noexcept { return path_; }

private:
    // Narrow text in UTF-8 whatever the platform's code page.
    static std::string utf8(const std::filesystem::path &p)
    {
        const std::u8string text = p.u8string();
        return std::string(text.begin(), text.end());
    }

    std::filesystem::path path_;
};

} // namespace orlet

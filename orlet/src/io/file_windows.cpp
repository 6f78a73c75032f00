/*
 * Carries out the file layer with Win32 calls on a handle that File owns from open to close. Calls
 * that tests can make fail ask the fault hook first; a failing system call then turns its
 * GetLastError code into a FileSystemError. Each read or write carries its offset in an
 * OVERLAPPED, though the handle is opened for synchronous use, so the calls still block until
 * done. Files are not mapped here, and error texts are fetched from the system as UTF-8.
 */
#ifdef _WIN32

#include "io/file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

namespace orlet::io {

namespace {

// The system category marks the number as a Win32 code, which systemMessage relies on to choose
// how it looks up the text.
[[noreturn]] void fail(DWORD error, const std::string &action, const fs::path &path)
{
    throw FileSystemError(std::error_code(static_cast<int>(error), std::system_category()), action, path);
}

void check(Op op, const std::string &action, const fs::path &path)
{
    if (detail::askHook(op, path) != Fault::None)
        throw FileSystemError(detail::injectedError(), action, path);
}

HANDLE native(void *handle)
{
    return static_cast<HANDLE>(handle);
}

// Splits the offset into the two 32-bit halves Win32 expects: 0x100000010 becomes Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// Single calls move at most this much, to stay within a DWORD.
constexpr std::size_t maxChunk = 1u << 30;

} // namespace

File File::open(const fs::path &path, Mode mode)
{
    check(Op::Open, "Cannot open", path);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case Mode::Read:
        break;
    case Mode::ReadWrite:
        access |= GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    case Mode::Truncate:
        access |= GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    }
    // Sharing delete lets the compacted file be moved over a box file that
    // still has a handle open, and lets a lock file be deleted by its holder.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as the null that marks a closed
    // File, so it must be caught before it is stored or isOpen() would answer true.
    if (handle == INVALID_HANDLE_VALUE)
        fail(::GetLastError(), "Cannot open", path);
    File file;
    file.handle_ = handle;
    file.path_ = path;
    return file;
}

bool File::isOpen() const
{
    return handle_ != nullptr;
}

std::uint64_t File::size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(native(handle_), &size))
        fail(::GetLastError(), "Cannot read the size of", path_);
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::readAt(std::uint64_t offset, void *data, std::size_t n) const
{
    check(Op::Read, "Cannot read", path_);
    auto *out = static_cast<char *>(data);
    std::size_t done = 0;
    while (done < n) {
        // A request of 2.5 GiB takes three calls, of 1, 1 and 0.5 GiB, each at its own offset.
        const DWORD want = static_cast<DWORD>(std::min(n - done, maxChunk));
        OVERLAPPED overlapped = at(offset + done);
        DWORD got = 0;
        if (!::ReadFile(native(handle_), out + done, want, &got, &overlapped)) {
            const DWORD error = ::GetLastError();
            // A read that starts at or past the end fails with this code when it carries an
            // OVERLAPPED; it is the normal end of the file, not an error.
            if (error == ERROR_HANDLE_EOF)
                break;
            fail(error, "Cannot read", path_);
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void File::writeAt(std::uint64_t offset, const void *data, std::size_t n)
{
    const Fault fault = detail::askHook(Op::Write, path_);
    if (fault == Fault::Fail)
        throw FileSystemError(detail::injectedError(), "Cannot write", path_);
    // Half the bytes, rounded down, go to the file before the failure is raised below; a one-byte
    // write leaves nothing behind.
    if (fault == Fault::Partial)
        n /= 2;
    const auto *in = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < n) {
        const DWORD want = static_cast<DWORD>(std::min(n - done, maxChunk));
        OVERLAPPED overlapped = at(offset + done);
        DWORD put = 0;
        if (!::WriteFile(native(handle_), in + done, want, &put, &overlapped))
            fail(::GetLastError(), "Cannot write", path_);
        done += put;
    }
    if (fault == Fault::Partial)
        throw FileSystemError(detail::injectedError(), "Cannot write", path_);
}

void File::truncate(std::uint64_t length)
{
    check(Op::Truncate, "Cannot truncate", path_);
    // Sets the end directly from a 64-bit length, without moving the handle's file pointer first
    // as SetEndOfFile would need.
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(native(handle_), FileEndOfFileInfo, &info, sizeof info))
        fail(::GetLastError(), "Cannot truncate", path_);
}

void File::sync()
{
    check(Op::Sync, "Cannot flush", path_);
    if (!::FlushFileBuffers(native(handle_)))
        fail(::GetLastError(), "Cannot flush", path_);
}

void File::lockExclusive()
{
    check(Op::Lock, "Cannot lock", path_);
    // The zeroed structure starts the range at offset 0, and the two MAXDWORD halves stretch it
    // past any real file end, so an empty file can be locked too. Unlike flock, this lock is
    // enforced: reads and writes through other handles fail while it is held.
    OVERLAPPED overlapped{};
    if (!::LockFileEx(native(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &overlapped))
        fail(::GetLastError(), "Cannot lock", path_);
    locked_ = true;
}

bool File::isStillAtPath() const
{
    // Deleting a file that is open removes its name at once where the
    // system deletes with POSIX semantics (Windows 10 and later on NTFS), so
    // a new file may already stand under the name: compare identities. A
    // name still pending deletion refuses the opening below, which also
    // means the file is on its way out.
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(native(handle_), FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending)
        return false;
    BY_HANDLE_FILE_INFORMATION mine{};
    if (!::GetFileInformationByHandle(native(handle_), &mine))
        return false;
    // Access 0 asks only for the file's attributes, so the opening needs no read or write
    // permission on the data. Full sharing keeps it from clashing with handles already open.
    HANDLE named = ::CreateFileW(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool known = ::GetFileInformationByHandle(named, &theirs);
    ::CloseHandle(named);
    return known && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

// Windows reads box files through a window instead (see the backend).
std::optional<FileMapping> FileMapping::of(const File &)
{
    // Sends every caller down the path that reads the file instead.
    return std::nullopt;
}

// With no mapping ever made, there are no pages to give back and no range to unmap.
void FileMapping::releaseBefore(std::uint64_t) {}

void FileMapping::unmap() noexcept {}

void File::close() noexcept
{
    if (handle_ != nullptr)
        ::CloseHandle(native(handle_));
    handle_ = nullptr;
    locked_ = false;
}

bool exists(const fs::path &path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeFile(const fs::path &path)
{
    check(Op::Remove, "Cannot delete", path);
    if (!::DeleteFileW(path.c_str())) {
        const DWORD error = ::GetLastError();
        // The second code means that a folder on the way is missing, in which case the file is
        // gone as well.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            fail(error, "Cannot delete", path);
    }
}

void renameReplace(const fs::path &from, const fs::path &to)
{
    check(Op::Rename, "Cannot rename", from);
    // Write-through makes the call return only once the move has reached the disk. Copying is not
    // allowed, so a move to another volume fails instead of turning into a copy that could stop
    // halfway.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(::GetLastError(), "Cannot rename", from);
}

} // namespace orlet::io

namespace orlet::detail {

std::string systemMessage(const std::error_code &code)
{
    // Codes of other categories, such as the generic one of an injected failure, are not Win32
    // numbers and would fetch an unrelated text.
    if (code.category() != std::system_category())
        return code.message();
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as there
    // are no arguments to fill them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr)
        ::LocalFree(text);
    // System texts end in a full stop and a line break: "Access is denied.\r\n" becomes "Access is
    // denied", fit to stand inside a longer message.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    if (wide.empty())
        return "system error " + std::to_string(code.value());
    // The first call only measures. As the length is given explicitly, the count includes no
    // terminating null and is the exact size of the string.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                              nullptr);
    return utf8;
}

} // namespace orlet::detail

#endif // _WIN32

/*
 * Holds the parts of the file layer that do not differ between systems: the fault hook, moving of
 * handles and mappings, and whole-file reads. Assignment and destruction end in close or unmap,
 * which each platform supplies. One process-wide hook, guarded by a mutex, serves every thread.
 */
#include "io/file.h"

#include <mutex>

namespace orlet::io {

namespace {
std::mutex hookMutex;
FaultHook currentHook;
} // namespace

void setFaultHook(FaultHook hook)
{
    std::lock_guard lock(hookMutex);
    currentHook = std::move(hook);
}

namespace detail {

Fault askHook(Op op, const fs::path &path)
{
    FaultHook hook;
    {
        std::lock_guard lock(hookMutex);
        if (!currentHook)
            return Fault::None;
        // Copied so that the hook runs with the mutex free; called under the lock, a hook that
        // itself calls setFaultHook would deadlock.
        hook = currentHook;
    }
    return hook(op, path);
}

std::error_code injectedError()
{
    return std::make_error_code(std::errc::io_error);
}

} // namespace detail

File::File(File &&other) noexcept
{
    *this = std::move(other);
}

File &File::operator=(File &&other) noexcept
{
    if (this != &other) {
        // Gives up this object's own handle and lock first; overwriting the handle would leak
        // both.
        close();
#ifdef _WIN32
        handle_ = other.handle_;
        other.handle_ = nullptr;
#else
        fd_ = other.fd_;
        other.fd_ = -1;
#endif
        path_ = std::move(other.path_);
        locked_ = other.locked_;
        other.locked_ = false;
    }
    return *this;
}

File::~File()
{
    close();
}

void createDirectories(const fs::path &path)
{
    if (detail::askHook(Op::CreateDirectories, path) != Fault::None)
        throw FileSystemError(detail::injectedError(), "Cannot create the folder", path);
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        throw FileSystemError(error, "Cannot create the folder", path);
}

FileMapping::FileMapping(FileMapping &&other) noexcept
{
    *this = std::move(other);
}

FileMapping &FileMapping::operator=(FileMapping &&other) noexcept
{
    if (this != &other) {
        unmap();
        data_ = other.data_;
        size_ = other.size_;
        released_ = other.released_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.released_ = 0;
    }
    return *this;
}

FileMapping::~FileMapping()
{
    unmap();
}

FileBytes readAll(const File &file)
{
    const auto size = static_cast<std::size_t>(file.size());
    FileBytes bytes;
    bytes.data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    // Keeps the count really read, so a file that shrank after size() gives a shorter span and not
    // uninitialized bytes.
    bytes.size = file.readAt(0, bytes.data.get(), size);
    return bytes;
}

} // namespace orlet::io

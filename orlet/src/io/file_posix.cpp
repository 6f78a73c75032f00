/*
 * Carries out the file layer with POSIX calls on a descriptor that File owns from open to close.
 * Calls that tests can make fail ask the fault hook first; a failing system call then turns its
 * errno into a FileSystemError. Reads and writes hand their offset to pread and pwrite, so the
 * descriptor's own position plays no part. A mapping is made from an open File but owns its
 * address range separately, until unmap.
 */
#ifndef _WIN32

#include "io/file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orlet::io {

namespace {

[[noreturn]] void fail(int error, const std::string &action, const fs::path &path)
{
    throw FileSystemError(std::error_code(error, std::generic_category()), action, path);
}

// Any fault counts as a plain failure here, Partial included; writeAt asks the hook itself because
// it alone can do half its work.
void check(Op op, const std::string &action, const fs::path &path)
{
    if (detail::askHook(op, path) != Fault::None)
        throw FileSystemError(detail::injectedError(), action, path);
}

} // namespace

File File::open(const fs::path &path, Mode mode)
{
    check(Op::Open, "Cannot open", path);
    // Without O_CLOEXEC a program started by exec would inherit the descriptor and could keep the
    // lock alive after close().
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR | O_CREAT;
        break;
    case Mode::Truncate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(errno, "Cannot open", path);
    File file;
    // Stored before the path is copied: should that copy throw, the destructor still closes the
    // descriptor.
    file.fd_ = fd;
    file.path_ = path;
    return file;
}

bool File::isOpen() const
{
    return fd_ >= 0;
}

std::uint64_t File::size() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        fail(errno, "Cannot read the size of", path_);
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::readAt(std::uint64_t offset, void *data, std::size_t n) const
{
    check(Op::Read, "Cannot read", path_);
    auto *out = static_cast<char *>(data);
    std::size_t done = 0;
    // pread may return less than asked, so only 0 means the end. Asking 60 bytes at offset 80 of a
    // 100-byte file gets 20, then 0, and returns 20.
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "Cannot read", path_);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void File::writeAt(std::uint64_t offset, const void *data, std::size_t n)
{
    const Fault fault = detail::askHook(Op::Write, path_);
    if (fault == Fault::Fail)
        throw FileSystemError(detail::injectedError(), "Cannot write", path_);
    if (fault == Fault::Partial)
        n /= 2;
    const auto *in = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "Cannot write", path_);
        }
        done += static_cast<std::size_t>(put);
    }
    if (fault == Fault::Partial)
        throw FileSystemError(detail::injectedError(), "Cannot write", path_);
}

void File::truncate(std::uint64_t length)
{
    check(Op::Truncate, "Cannot truncate", path_);
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        fail(errno, "Cannot truncate", path_);
}

void File::sync()
{
    check(Op::Sync, "Cannot flush", path_);
#if defined(__APPLE__)
    const int rc = ::fsync(fd_);
#else
    // fdatasync leaves out timestamps but does flush a changed file size, without which appended
    // data could not be read back.
    const int rc = ::fdatasync(fd_);
#endif
    if (rc != 0)
        fail(errno, "Cannot flush", path_);
}

void File::lockExclusive()
{
    check(Op::Lock, "Cannot lock", path_);
    // flock locks belong to the open file description, so a second handle in
    // this same process is refused too, as another process would be.
    int rc;
    // With LOCK_NB a lock held elsewhere gives EWOULDBLOCK at once, which is raised like any other
    // error; only an interrupted call is repeated.
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        fail(errno, "Cannot lock", path_);
    locked_ = true;
}

bool File::isStillAtPath() const
{
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_, &mine) != 0 || ::stat(path_.c_str(), &named) != 0)
        return false;
    // Inode numbers are unique only within one device, so both must match. The open descriptor
    // keeps our inode from being reused.
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void File::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    locked_ = false;
}

std::optional<FileMapping> FileMapping::of(const File &file)
{
    check(Op::Read, "Cannot read", file.path_);
    const std::uint64_t size = file.size();
    // mmap refuses a length of zero, and a 32-bit process cannot address a larger file.
    if (size == 0 || size > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    void *data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.fd_, 0);
    if (data == MAP_FAILED)
        return std::nullopt;
    ::madvise(data, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    FileMapping mapping;
    mapping.data_ = static_cast<const std::uint8_t *>(data);
    mapping.size_ = static_cast<std::size_t>(size);
    return mapping;
}

void FileMapping::releaseBefore(std::uint64_t offset)
{
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down so the page holding the offset stays. With 4096-byte pages, offset 10000 gives
    // 8192; a later 12000 gives 8192 again and returns early, while 12288 releases one more page.
    // Released pages remain readable, faulted in again from the file.
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(offset, size_)) / page * page;
    if (end <= released_)
        return;
    ::madvise(const_cast<std::uint8_t *>(data_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
}

void FileMapping::unmap() noexcept
{
    // Takes the full size whatever releaseBefore gave back, since that freed memory but left the
    // address range mapped.
    if (data_)
        ::munmap(const_cast<std::uint8_t *>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    released_ = 0;
}

bool exists(const fs::path &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void removeFile(const fs::path &path)
{
    check(Op::Remove, "Cannot delete", path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail(errno, "Cannot delete", path);
}

void renameReplace(const fs::path &from, const fs::path &to)
{
    check(Op::Rename, "Cannot rename", from);
    if (::rename(from.c_str(), to.c_str()) != 0)
        fail(errno, "Cannot rename", from);
}

} // namespace orlet::io

namespace orlet::detail {

std::string systemMessage(const std::error_code &code)
{
    return code.message();
}

} // namespace orlet::detail

#endif // !_WIN32

#pragma once

// The engine's thin layer over the operating system's file calls. Every call
// either does all it was asked or raises FileSystemError; nothing is
// buffered, so a write that returned is in the operating system's hands.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orlet/file_error.h"

namespace orlet::io {

namespace fs = std::filesystem;

// Fault injection for tests: a hook asked before each file call. Production
// code never sets one.
enum class Op { Open, Read, Write, Truncate, Sync, Lock, Rename, Remove, CreateDirectories };

enum class Fault {
    None,
    Fail,    // the call fails before doing anything
    Partial, // a write puts the first half of its bytes in place, then fails
};

using FaultHook = std::function<Fault(Op op, const fs::path &path)>;

void setFaultHook(FaultHook hook);

// Installs a hook for the lifetime of the object.
class ScopedFaultHook {
public:
    explicit ScopedFaultHook(FaultHook hook) { setFaultHook(std::move(hook)); }
    ~ScopedFaultHook() { setFaultHook({}); }
    ScopedFaultHook(const ScopedFaultHook &) = delete;
    ScopedFaultHook &operator=(const ScopedFaultHook &) = delete;
};

namespace detail {
Fault askHook(Op op, const fs::path &path);
// The error code an injected failure reports (EIO or its Windows twin).
std::error_code injectedError();
} // namespace detail

// One open file. Reads and writes name their offset, so there is no shared
// file position to get out of step.
class File {
public:
    enum class Mode {
        Read,      // existing file, read only
        ReadWrite, // created when missing, never emptied
        Truncate,  // created when missing, emptied when present
    };

    File() = default;
    ~File();
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    static File open(const fs::path &path, Mode mode);

    bool isOpen() const;
    const fs::path &path() const { return path_; }

    std::uint64_t size() const;
    // Reads up to n bytes at offset; fewer only at the end of the file.
    std::size_t readAt(std::uint64_t offset, void *data, std::size_t n) const;
    // Writes all n bytes at offset, or raises.
    void writeAt(std::uint64_t offset, const void *data, std::size_t n);
    void truncate(std::uint64_t length);
    // Forces the file's data to the storage device.
    void sync();
    // Takes an exclusive lock on the whole file without waiting; raises when
    // another holder has it (another process, or another handle here).
    void lockExclusive();
    bool isLocked() const { return locked_; }
    // Whether the path still names this very file (a lock file deleted and
    // made again by someone else no longer does).
    bool isStillAtPath() const;
    // Closes the handle, which also releases a lock. Never raises.
    void close() noexcept;

private:
    friend class FileMapping;
#ifdef _WIN32
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    fs::path path_;
    bool locked_ = false;
};

// A whole file mapped read-only, so its bytes are read without a copy into
// the process. Pages already read can be given back (they stay in the
// system's file cache): the process holds only what it is reading.
class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(FileMapping &&other) noexcept;
    FileMapping &operator=(FileMapping &&other) noexcept;
    FileMapping(const FileMapping &) = delete;
    FileMapping &operator=(const FileMapping &) = delete;

    // The mapping of the file as it is now; none where the system cannot map
    // it (or it is empty), and the caller reads it instead. Raises what a
    // read would.
    static std::optional<FileMapping> of(const File &file);

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Gives back the whole pages before the offset.
    void releaseBefore(std::uint64_t offset);

private:
    void unmap() noexcept;

    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

bool exists(const fs::path &path);
// Deletes a file; a file that is already gone is not an error.
void removeFile(const fs::path &path);
// Moves a file onto another path, replacing what is there.
void renameReplace(const fs::path &from, const fs::path &to);
void createDirectories(const fs::path &path);
// A file's bytes read whole into memory (the buffer is not zero-filled
// first: boxes of many megabytes are read at every start).
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// The whole content of an open file.
FileBytes readAll(const File &file);

} // namespace orlet::io

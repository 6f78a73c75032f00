/*
 * Encrypts and decrypts short texts with libsodium's secretbox under a device key kept in a file.
 * Sealing loads the key on first use and creates the file if there is none; unsealing only loads
 * it. Creation is followed by a fresh read of the file, so processes that start together end up
 * with the same key. One mutex covers the loading and the use of the cached key.
 */
#include "data/local/sodium_data_protector.h"

#ifndef _WIN32

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorlemix {

namespace {

void ensureSodium()
{
    // sodium_init answers 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        throw DataProtectionError("The cryptography library could not be started.");
}

// Owns a descriptor and closes it on every way out, exceptions included. After release() it holds
// -1 and the caller has to close.
class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd; }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }

private:
    int fd;
};

// A write may take fewer bytes than asked or be interrupted by a signal, so it goes on until
// nothing is left. On false, errno still tells the cause.
bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string systemMessage(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

} // namespace

SodiumDataProtector::SodiumDataProtector(std::filesystem::path appDataDir)
    : dir(std::move(appDataDir)), keyPath(dir / KeyFileName)
{
}

SodiumDataProtector::~SodiumDataProtector()
{
    // sodium_memzero is not optimised away, as a plain memset before destruction could be.
    sodium_memzero(keyBytes.data(), keyBytes.size());
}

// Answers false only when the file does not exist, which is what lets key() create one. Every
// other trouble throws, so an unreadable or damaged key is not taken for a missing one and
// replaced.
bool SodiumDataProtector::readKeyFile(std::array<unsigned char, 32> &out) const
{
    // With O_NOFOLLOW a symbolic link in place of the key file makes the open fail. The checks
    // below use the open descriptor, so they concern the very file that is read.
    Fd fd(::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return false;
        throw DataProtectionError(systemMessage("Cannot open the device key file", errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw DataProtectionError(systemMessage("Cannot inspect the device key file", errno));
    if (!S_ISREG(st.st_mode))
        throw DataProtectionError("The device key file is not a regular file.");
    // A key that others can read protects nothing.
    if (st.st_mode & (S_IRGRP | S_IROTH))
        throw DataProtectionError("The device key file is readable by other users; it is not used.");
    if (st.st_size != static_cast<off_t>(out.size()))
        throw DataProtectionError("The device key file is damaged.");
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before 32 bytes came, although its size was right a moment
        // ago.
        if (n <= 0)
            throw DataProtectionError("The device key file is damaged.");
        got += static_cast<size_t>(n);
    }
    return true;
}

void SodiumDataProtector::createKeyFile() const
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw DataProtectionError("Cannot create the application data folder: " + ec.message());

    std::array<unsigned char, 32> fresh{};
    randombytes_buf(fresh.data(), fresh.size());

    // Written whole under a temporary name and then linked into place, so
    // a crash or a second process never sees a half-written key.
    std::string tmpl = (dir / ".device_secret.XXXXXX").string();
    // mkostemp writes the chosen name into tmpl, which the link and unlink calls below use. The
    // file sits in the key's own folder because a hard link cannot cross file systems.
    Fd tmp(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (tmp.get() < 0)
        throw DataProtectionError(systemMessage("Cannot create the device key file", errno));
    ::fchmod(tmp.get(), S_IRUSR | S_IWUSR);
    // The bytes are flushed before the link makes them visible under the final name.
    bool written = writeAll(tmp.get(), fresh.data(), fresh.size()) && ::fsync(tmp.get()) == 0;
    sodium_memzero(fresh.data(), fresh.size());
    ::close(tmp.release());
    if (!written) {
        int error = errno;
        ::unlink(tmpl.c_str());
        throw DataProtectionError(systemMessage("Cannot write the device key file", error));
    }
    // link never replaces an existing name. On EEXIST another process was first: its key stays and
    // ours is dropped with the temporary file.
    int linked = ::link(tmpl.c_str(), keyPath.c_str());
    int linkError = errno;
    if (linked != 0 && linkError != EEXIST) {
        // File systems without hard links: exclusive creation in place.
        ::unlink(tmpl.c_str());
        Fd fd(::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                return;
            throw DataProtectionError(systemMessage("Cannot create the device key file", errno));
        }
        // The first key has been wiped by now, so this path draws its own.
        std::array<unsigned char, 32> direct{};
        randombytes_buf(direct.data(), direct.size());
        bool ok = writeAll(fd.get(), direct.data(), direct.size()) && ::fsync(fd.get()) == 0;
        sodium_memzero(direct.data(), direct.size());
        if (!ok)
            throw DataProtectionError(systemMessage("Cannot write the device key file", errno));
        return;
    }
    ::unlink(tmpl.c_str());
}

// Call with the mutex held, as protect and unprotect do; the reference points at the cached
// member. A failed read may leave some bytes in keyBytes, but keyLoaded is set only after a full
// one, so they are not used.
const std::array<unsigned char, 32> &SodiumDataProtector::key(bool create)
{
    if (keyLoaded)
        return keyBytes;
    ensureSodium();
    if (!readKeyFile(keyBytes)) {
        if (!create)
            throw DataProtectionError("There is no device key yet.");
        createKeyFile(); // another process may have won the race: read what is there
        if (!readKeyFile(keyBytes))
            throw DataProtectionError("The device key file vanished while it was created.");
    }
    keyLoaded = true;
    return keyBytes;
}

std::string SodiumDataProtector::protect(std::string_view plain)
{
    std::lock_guard lock(mutex);
    const auto &k = key(true);
    // Layout: 24 bytes of nonce, 16 of authentication tag, then the ciphertext, as long as the
    // plain text. Five plain bytes give 45.
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    // A new nonce for each call: the same text seals differently each time, and a nonce must not
    // repeat under one key.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.data()),
                          plain.size(), out, k.data());
    return sealed;
}

std::optional<std::string> SodiumDataProtector::unprotect(std::string_view sealed)
{
    // Keeps the subtraction below from wrapping around. Exactly 40 bytes is allowed and stands for
    // an empty text.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    std::lock_guard lock(mutex);
    const std::array<unsigned char, 32> *k = nullptr;
    try {
        // No key is created here, since a new one could not open what an earlier one sealed. A
        // missing or refused key file therefore reads as "cannot be unsealed".
        k = &key(false);
    } catch (const DataProtectionError &) {
        return std::nullopt;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(sealed.data());
    std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The tag is checked first: a changed byte or another key gives a nonzero result and no text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, in, k->data())
        != 0)
        return std::nullopt;
    return plain;
}

std::unique_ptr<DataProtector> makePlatformDataProtector(const std::filesystem::path &appDataDir)
{
    return std::make_unique<SodiumDataProtector>(appDataDir);
}

} // namespace dorlemix

#endif

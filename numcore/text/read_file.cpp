/*
 * Loads a regular file into a string under a byte limit and words sizes for the error messages.
 * The path is opened once; the type check, the size check and the reads all go through that
 * descriptor, which a local guard closes on return or throw. The fstat size only sets the first
 * buffer length, and the read loop finds the actual end.
 */
#include "numcore/text/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace numcore {

namespace {

std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "is a folder";
    }
    if (S_ISFIFO(mode)) {
        return "is not a regular file (a FIFO)";
    }
    if (S_ISSOCK(mode)) {
        return "is not a regular file (a socket)";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "is not a regular file (a device)";
    }
    return "is not a regular file";
}

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        // The guard also runs when a failed open throws, and then there is no descriptor to close.
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

std::string size_text(std::size_t bytes)
{
    constexpr std::size_t mib = std::size_t(1) << 20;
    constexpr std::size_t kib = std::size_t(1) << 10;
    // A unit is used only when it divides exactly, so nothing is rounded: 65536 gives "64 KiB",
    // 1536 gives "1536 bytes".
    if (bytes >= mib && bytes % mib == 0) {
        return std::to_string(bytes / mib) + " MiB";
    }
    if (bytes >= kib && bytes % kib == 0) {
        return std::to_string(bytes / kib) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

std::string read_regular_file(const std::string& path, std::size_t limit)
{
    // Always throws, and the code after each call relies on it not returning.
    const auto fail = [&](const std::string& what) { throw std::runtime_error(path + ": " + what); };
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        // Saved at once, before building the message can change errno.
        const int err = errno;
        fail("cannot open: " + (err == ENOENT ? std::string("no such file") : std::string(std::strerror(err))));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        fail(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        fail(kind_of(st.st_mode));
    }
    const auto too_large = [&](const std::string& size) {
        fail("is larger than " + size_text(limit) + " (" + size + "), more than such a file holds");
    };
    if (std::size_t(st.st_size) > limit) {
        too_large(std::to_string(st.st_size) + " bytes");
    }
    // Sized by fstat, grown (up to the limit) for a file that yields more.
    std::string text(std::size_t(st.st_size), '\0');
    std::size_t have = 0;
    for (;;) {
        // A full buffer does not prove the end of the file. Starting from size 0 it grows to 4096,
        // then 12288, never past the limit.
        if (have == text.size()) {
            if (text.size() >= limit) {
                // One byte read outside the buffer tells a file that ends exactly at the limit
                // from a longer one.
                char probe = 0;
                ssize_t got = 0;
                while ((got = ::read(file.fd, &probe, 1)) < 0 && errno == EINTR) {
                }
                if (got > 0) {
                    too_large("it grew while read");
                }
                break;
            }
            text.resize(std::min(limit, 2 * text.size() + 4096));
        }
        // At least one byte is free here, so a result of 0 means end of file and not an empty
        // request. Short reads add up in have.
        const ssize_t got = ::read(file.fd, text.data() + have, text.size() - have);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        have += std::size_t(got);
    }
    // Cuts the unused zero-filled tail.
    text.resize(have);
    return text;
}

} // namespace numcore

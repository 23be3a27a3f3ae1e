#include "apps/flex/output.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace flexapp {

namespace {

namespace fs = std::filesystem;

// The longest suffix a working file adds to the output's name.
constexpr std::size_t longest_suffix = sizeof(".partial-link") - 1;

std::string reason(int err) { return std::strerror(err); }

} // namespace

OutputLock::~OutputLock()
{
    if (fd_ >= 0) {
        // Unlinked while still held: a run waiting on this name finds, when it
        // gets the lock, that the name no longer leads to what it locked.
        ::unlink(path_.c_str());
        ::close(fd_);
    }
}

OutputLock claim_output(const RunConfig& c)
{
    const std::string& out = c.output_file;
    const std::string where = c.input_name + ": key output.file: ";
    const auto refuse = [&](const std::string& why) -> void { throw InputError(where + why); };
    const fs::path path(out);
    const std::string name = path.filename().string();
    const std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
    if (name.empty() || name == "." || name == "..") {
        refuse("\"" + out + "\" does not name a file");
    }
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
        refuse("the folder \"" + folder + "\": " + reason(errno));
    }
    if (!S_ISDIR(dir.st_mode)) {
        refuse("\"" + folder + "\" is not a folder");
    }
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) {
        name_max = NAME_MAX;
    }
    if (name.size() + longest_suffix > std::size_t(name_max)) {
        refuse("the file name is " + std::to_string(name.size()) + " characters long; this folder takes names of " +
               std::to_string(name_max) + " and the working copies add up to " + std::to_string(longest_suffix));
    }
    struct stat existing {};
    if (::lstat(out.c_str(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            refuse(out + " is a symbolic link; give the file it leads to, or another name");
        }
        if (!S_ISREG(existing.st_mode)) {
            refuse(out + " exists and is not a regular file (" +
                   std::string(S_ISFIFO(existing.st_mode)  ? "a FIFO"
                               : S_ISDIR(existing.st_mode) ? "a folder"
                               : S_ISSOCK(existing.st_mode) ? "a socket"
                                                            : "a device") +
                   ")");
        }
        struct stat input {};
        if (::stat(c.input_name.c_str(), &input) == 0 && input.st_dev == existing.st_dev &&
            input.st_ino == existing.st_ino) {
            refuse(out + " is the input file itself");
        }
        if ((existing.st_mode & 0222) == 0) {
            refuse(out + " is read-only; remove it or choose another output.file");
        }
        const int fd = ::open(out.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            refuse(out + " cannot be replaced: " + reason(errno));
        }
        ::close(fd);
    } else if (errno != ENOENT) {
        refuse(out + ": " + reason(errno));
    }
    const std::string lock_path = out + ".lock";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            refuse("cannot write in the folder \"" + folder + "\": " + reason(errno));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) {
                refuse("another run is writing " + out + " (it holds " + lock_path +
                       "); wait for it to end or choose another output.file");
            }
            refuse("cannot lock " + lock_path + ": " + reason(err));
        }
        // The name must still lead to the file locked (the run before may have
        // removed it between our open and our lock).
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return OutputLock(fd, lock_path);
        }
        ::close(fd);
    }
    refuse("cannot lock " + lock_path + ": it keeps being replaced");
    throw InputError(where); // not reached
}

} // namespace flexapp

#include "apps/flex/output.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

namespace flexapp {

namespace {

namespace fs = std::filesystem;

// The longest suffix a working file adds to the output's name.
constexpr std::size_t longest_suffix = sizeof(".partial-link") - 1;

std::string reason(int err) { return std::strerror(err); }

// The first line of a lock this program made.
constexpr const char* lock_mark = "flex output lock\n";

bool same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string kind(mode_t mode)
{
    return S_ISFIFO(mode)   ? "a FIFO"
           : S_ISDIR(mode)  ? "a folder"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISREG(mode)  ? "a regular file"
                            : "a device";
}

// Whether two paths are one name: the same last part in the same folder.
bool same_name(const std::string& a, const std::string& b)
{
    const fs::path pa(a), pb(b);
    if (pa.filename() != pb.filename()) {
        return false;
    }
    const std::string da = pa.parent_path().empty() ? "." : pa.parent_path().string();
    const std::string db = pb.parent_path().empty() ? "." : pb.parent_path().string();
    struct stat sa {};
    struct stat sb {};
    return ::stat(da.c_str(), &sa) == 0 && ::stat(db.c_str(), &sb) == 0 && same(sa, sb);
}

// Empty (created, not yet written) or an HDF5 file by its signature: what a
// working copy of an ended run holds. Its first bytes are read, nothing more.
bool looks_like_working_copy(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char head[8] = {};
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    static const char signature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    return got == 0 || (got == 8 && std::memcmp(head, signature, 8) == 0);
}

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

std::vector<std::string> working_names(const std::string& output)
{
    return {output + ".partial-a", output + ".partial-b", output + ".partial-link"};
}

OutputLock claim_output(const RunConfig& c, const std::optional<std::string>& restart)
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
    struct stat input {};
    const bool have_input = ::stat(c.input_name.c_str(), &input) == 0;
    struct stat from {};
    const bool have_restart = restart && ::stat(restart->c_str(), &from) == 0;

    struct stat existing {};
    const bool have_existing = ::lstat(out.c_str(), &existing) == 0;
    if (have_existing) {
        if (S_ISLNK(existing.st_mode)) {
            refuse(out + " is a symbolic link; give the file it leads to, or another name");
        }
        if (!S_ISREG(existing.st_mode)) {
            refuse(out + " exists and is not a regular file (" + kind(existing.st_mode) + ")");
        }
        if (have_input && same(input, existing)) {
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

    // The lock and the working copies are removed by this run: neither the
    // input nor the restart file may be one of them (compared by device and
    // inode, so that another spelling of the same path is caught too).
    const std::string lock_path = out + ".lock";
    const std::vector<std::string> working = working_names(out);
    std::vector<std::string> ours = working;
    ours.insert(ours.begin(), lock_path);
    for (const auto& w : ours) {
        struct stat st {};
        if (::lstat(w.c_str(), &st) != 0) {
            continue;
        }
        const std::string role = w == lock_path ? "the lock" : "a working copy";
        if (have_input && same(input, st)) {
            refuse("the input file " + c.input_name + " is named as " + role + " of " + out +
                   ", which the run removes; rename the input or choose another output.file");
        }
        // The output itself shares its inode with the working copy that was
        // published last: a restart from the output's name is what it should be.
        const bool is_output = have_existing && same(from, existing) && !same_name(*restart, w);
        if (have_restart && same(from, st) && !is_output) {
            refuse("the restart file " + *restart + " is named as " + role + " of " + out +
                   ", which the run removes; copy it to another name and restart from that");
        }
    }

    // The lock: created by this run (O_EXCL) and marked, or left by a run
    // that ended without removing it (the mark is there and nobody holds it).
    // Anything else at its name is someone else's file and stays.
    int fd = -1;
    bool left_by_ended_run = false;
    for (int attempt = 0, empty_reads = 0; fd < 0; ++attempt) {
        if (attempt == 100) {
            refuse("cannot lock " + lock_path + ": it keeps being replaced");
        }
        bool created = true;
        int f = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f < 0 && errno == EEXIST) {
            created = false;
            struct stat st {};
            if (::lstat(lock_path.c_str(), &st) != 0) {
                continue; // gone in between: try again
            }
            if (!S_ISREG(st.st_mode)) {
                refuse(lock_path + " exists and is " +
                       (S_ISLNK(st.st_mode) ? std::string("a symbolic link") : kind(st.st_mode)) +
                       ", not a lock of flex; it is kept: remove it or choose another output.file");
            }
            f = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (f < 0 && errno == ENOENT) {
                continue;
            }
        }
        if (f < 0) {
            const int err = errno;
            if (err == EACCES || err == EROFS || err == EPERM) {
                refuse("cannot write in the folder \"" + folder + "\": " + reason(err));
            }
            refuse("cannot create the lock " + lock_path + ": " + reason(err));
        }
        if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(f);
            if (err == EWOULDBLOCK) {
                refuse("another run is writing " + out + " (it holds " + lock_path +
                       "); wait for it to end or choose another output.file");
            }
            refuse("cannot lock " + lock_path + ": " + reason(err));
        }
        if (!created) {
            char text[64] = {};
            const ssize_t got = ::pread(f, text, sizeof text, 0);
            const std::string held(text, got > 0 ? std::size_t(got) : 0);
            if (held.empty() && empty_reads++ < 5) {
                // A run that has just created it and not yet marked it.
                ::close(f);
                ::usleep(20000);
                continue;
            }
            if (held.rfind(lock_mark, 0) != 0) {
                ::close(f);
                refuse(lock_path + " exists and was not made by flex; it is kept: remove it or choose another "
                                   "output.file");
            }
        }
        // The name must still lead to the file locked (the run before may have
        // removed it between our open and our lock).
        struct stat held {};
        struct stat named {};
        if (::fstat(f, &held) != 0 || ::lstat(lock_path.c_str(), &named) != 0 || !same(held, named)) {
            ::close(f);
            continue;
        }
        if (created) {
            const std::string mark = std::string(lock_mark) + "pid " + std::to_string(::getpid()) + "\n";
            if (::write(f, mark.data(), mark.size()) != ssize_t(mark.size())) {
                const int err = errno;
                ::close(f);
                ::unlink(lock_path.c_str());
                refuse("cannot write the lock " + lock_path + ": " + reason(err));
            }
        }
        left_by_ended_run = !created;
        fd = f;
    }
    OutputLock lock(fd, lock_path);

    // Working copies at their names: those of a run that ended without
    // removing them (its lock was left too) go; anything else stays and the
    // run is refused.
    for (const auto& w : working) {
        struct stat st {};
        if (::lstat(w.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                refuse(w + ": " + reason(errno));
            }
            continue;
        }
        if (!left_by_ended_run || !S_ISREG(st.st_mode) || !looks_like_working_copy(w)) {
            refuse(w + " exists and was not made by a run of flex (a working copy of " + out +
                   " takes this name); it is kept: remove or rename it, or choose another output.file");
        }
    }
    for (const auto& w : working) {
        if (::unlink(w.c_str()) != 0 && errno != ENOENT) {
            refuse("cannot remove " + w + ", left by a run that ended: " + reason(errno));
        }
    }
    return lock;
}

} // namespace flexapp

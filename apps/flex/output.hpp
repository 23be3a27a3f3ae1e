#pragma once
// The output path of `flex`, checked before any work, and its lock.
//
// Refused (InputError, nothing written): a name too long for the folder once
// the working copies' suffixes are added; a folder that cannot be written
// (the system's reason given); an existing output that is the input file
// (same device and inode), a symbolic link, not a regular file (FIFO,
// folder, device), read-only, or that cannot be opened for writing
// (immutable, on a read-only mount).
//
// The lock: <file>.lock beside the output, created by the run (its first line
// marks it as flex's) and held with flock for the whole run, so that a second
// run writing the same file is refused before it touches anything; the first
// is left unharmed. The lock file is removed when the run ends; one left by a
// killed run is taken over (the flock died with the process).
//
// The output, its lock, its working copies (results.hpp: <file>.partial-a,
// <file>.partial-b, <file>.partial-link), the input and the restart file are
// kept apart: an input or restart file that is the lock or a working copy
// (same device and inode) is refused, since the run removes those. A file at
// the lock's name that flex did not make (no mark, or not a regular file) is
// left alone and the run refused with its name; so is a file at a working
// copy's name, unless a lock left by an ended run shows that run made it
// (and it is empty or an HDF5 file), in which case it is removed.

#include <optional>
#include <string>
#include <vector>

#include "apps/flex/config.hpp"

namespace flexapp {

class OutputLock {
public:
    OutputLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    OutputLock(OutputLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    OutputLock& operator=(OutputLock&&) = delete;
    ~OutputLock();

private:
    int fd_ = -1;
    std::string path_;
};

// The names of the working copies of `output` (results.hpp).
std::vector<std::string> working_names(const std::string& output);

// The checks above, then the lock; InputError when either fails. `restart`:
// the file the run goes on from, if any.
OutputLock claim_output(const RunConfig& config, const std::optional<std::string>& restart = {});

} // namespace flexapp

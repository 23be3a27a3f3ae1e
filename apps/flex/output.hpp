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
// The lock: <file>.lock beside the output, held with flock for the whole run,
// so that a second run writing the same file is refused before it touches
// anything; the first is left unharmed. The lock file is removed when the run
// ends (one left by a killed run is harmless: the lock died with the process).

#include <optional>
#include <string>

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

// The checks above, then the lock; InputError when either fails.
OutputLock claim_output(const RunConfig& config);

} // namespace flexapp

#pragma once
// Reading a whole input file that the user names, with a size limit.
//
// The path must lead to a regular file. It is opened without blocking
// (O_NONBLOCK, so that a FIFO with no writer cannot hang the program) and
// judged by the opened descriptor (fstat), not by a second look at the name.
// The file is read up to `limit` bytes; a longer one (by its size, or by what
// it yields, for a file that grows while read) is refused without being read
// whole, so /dev/zero or a large sparse file costs at most `limit` bytes of
// memory.
//
// Errors: std::runtime_error "<path>: <what>", where <what> is one of
// "cannot open: no such file" (or the system's reason), "is a folder", "is not a regular file (a FIFO)" (socket,
// device), "is larger than <limit> (<size> bytes)", or the system's
// reason for a failed read.

#include <cstddef>
#include <string>

namespace numcore {

std::string read_regular_file(const std::string& path, std::size_t limit);

// A size in words: "4 MiB", "64 KiB", "1000 bytes".
std::string size_text(std::size_t bytes);

} // namespace numcore

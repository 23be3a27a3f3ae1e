#pragma once
// Writing a table file: created or truncated, one line at a time, each line
// followed by a newline and flushed at once.
//
// Unlike a silent stream, every failure is reported back: the caller gets the
// system's reason (strerror text) for the first open, write, flush or close
// that failed, and decides what to tell the user.

#include <optional>
#include <string>
#include <vector>

namespace numcore {

// Returns std::nullopt when every line reached the file, else the reason.
std::optional<std::string> write_table_file(const std::string& path,
                                            const std::vector<std::string>& lines);

} // namespace numcore

#pragma once
// Writing a table file: created or truncated, one line at a time, each line
// followed by a newline and flushed at once.
//
// Unlike a silent stream, every failure is reported back: the caller gets the
// system's reason (strerror text) for the first open, write, flush or close
// that failed, and decides what to tell the user.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace numcore {

// Returns std::nullopt when every line reached the file, else the reason.
std::optional<std::string> write_table_file(const std::string& path,
                                            const std::vector<std::string>& lines);

// The same for a table made line by line as it is written: `fill_line(index,
// line)` appends the text of line `index` (0 .. line_count - 1, without its
// newline) to `line`, which it receives empty. One buffer serves every line,
// so the table costs no allocation per line or per number. When `fill_line`
// is called for line i, lines 0 .. i - 1 are already in the file, flushed.
std::optional<std::string> write_table_file(const std::string& path, int line_count,
                                            const std::function<void(int, std::string&)>& fill_line);

} // namespace numcore

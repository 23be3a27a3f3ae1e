/*
 * Writes a text table through stdio and returns the reason for the first failure, or nothing on
 * success. The vector overload is a thin adapter over the callback overload, which does all the
 * file work.
 */
#include "numcore/text/table_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace numcore {
namespace {

std::string reason(int error)
{
    // An error of 0 means the failed call left errno unset.
    return error != 0 ? std::strerror(error) : "unknown error";
}

} // namespace

std::optional<std::string> write_table_file(const std::string& path, int line_count,
                                            const std::function<void(int, std::string&)>& fill_line)
{
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return reason(errno);
    }
    std::optional<std::string> failure;
    std::string line;
    line.reserve(128); // longer than any line of the programs' tables
    for (int index = 0; index < line_count; ++index) {
        line.clear();
        fill_line(index, line);
        line += '\n';
        // Cleared after fill_line, which may itself have changed errno, so a stale code is not
        // reported for the write.
        errno = 0;
        // The flush after every line: a reader of a table still being written
        // sees whole lines only.
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) == EOF) {
            failure = reason(errno);
            break;
        }
    }
    errno = 0;
    // The file is closed after a failed write too, but the earlier reason is kept.
    if (std::fclose(file) == EOF && !failure) {
        failure = reason(errno);
    }
    return failure;
}

std::optional<std::string> write_table_file(const std::string& path,
                                            const std::vector<std::string>& lines)
{
    return write_table_file(path, static_cast<int>(lines.size()),
                            [&lines](int index, std::string& line) { line += lines[index]; });
}

} // namespace numcore

#include "numcore/text/table_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace numcore {
namespace {

std::string reason(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}

} // namespace

std::optional<std::string> write_table_file(const std::string& path,
                                            const std::vector<std::string>& lines)
{
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return reason(errno);
    }
    std::optional<std::string> failure;
    for (const std::string& line : lines) {
        errno = 0;
        if (std::fputs(line.c_str(), file) == EOF || std::fputc('\n', file) == EOF ||
            std::fflush(file) == EOF) {
            failure = reason(errno);
            break;
        }
    }
    errno = 0;
    if (std::fclose(file) == EOF && !failure) {
        failure = reason(errno);
    }
    return failure;
}

} // namespace numcore

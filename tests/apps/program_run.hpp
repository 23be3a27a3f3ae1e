/*
 * ScratchDir owns a temporary tree: the program runs in its work subdirectory, and the two capture
 * files sit beside that, out of the way of what the program writes. run() forks, redirects,
 * executes, waits and reads the captures back through slurp; tests then read tables under work()
 * with slurp and split_lines. A directory may serve several runs, since its files stay and the
 * captures are truncated each time. It must be created inside a running test, whose name it takes.
 */
#pragma once
// Runs a built program as a user would: in a scratch working directory of its
// own, capturing standard output, standard error and the exit status.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace apptest {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline does not add an empty line: "a\nb\n" gives two lines, and empty text gives none.
inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start)); // an unterminated last line
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

struct RunResult {
    // Stays -1 when the fork or the wait fails; 127 also stands for a failed setup or exec in the
    // child.
    int status = -1; // exit status, or 128 + signal number

    std::string out;
    std::string err;
};

// A fresh scratch directory per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        static int made = 0; // several directories may serve one test
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / ("numcore-" + std::to_string(::getpid()) + "-" +
                                             info->test_suite_name() + "-" + info->name() + "-" +
                                             std::to_string(made++));
        // Clears what an earlier process with the same id may have left.
        fs::remove_all(path_);
        fs::create_directories(path_ / "work");
    }
    ~ScratchDir() { fs::remove_all(path_); }
    // A copy's destructor would delete the directory while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    fs::path work() const { return path_ / "work"; }

    RunResult run(const std::string& program, const std::vector<std::string>& args = {}) const
    {
        const fs::path out = path_ / "stdout", err = path_ / "stderr";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The directory changes before the exec, so a relative program path would be looked up
            // under work().
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(work().c_str()) != 0) {
                ::_exit(127);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        RunResult r;
        int raw = 0;
        if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) {
            // A program killed by signal 11 gives 139.
            r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

private:
    fs::path path_;
};

} // namespace apptest

// The flex program under faults, one table per kind: refusals before any
// work, altered restart files, a write failure at each write, a full disk,
// a stop signal in each stage, an exception in each stage, two writers. Each
// case states the exit status and what the output file holds before and
// after. Write failures and exceptions are injected through the program's
// test build (flex_faults, FLEX_FAULT=...), everything else is real.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/flex/config.hpp"
#include "apps/flex/h5file.hpp"
#include "apps/flex/results.hpp"
#include "numcore/dlr/dlr.hpp"
#include "tests/apps/program_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace h5 = flexapp::h5;
using apptest::ScratchDir;
using numcore::Complex;

// 8 x 8, N = 32: each temperature a few tens of milliseconds.
std::string small_input(int checkpoint_every = 2)
{
    return "[model]\nt = 1.0\ntp = -0.1\nU = 2.0\nn = 0.9\n"
           "[grid]\nL = 8\nN = 32\n"
           "[solver]\ntolerance = 1e-10\n"
           "[eliashberg]\nenabled = true\nchannels = [\"d_x2y2\", \"s\"]\n"
           "[sweep]\nT = [0.25, 0.2]\n"
           "[output]\nfile = \"flex.h5\"\ncheckpoint_every = " +
           std::to_string(checkpoint_every) + "\npictures = false\n";
}

// The frequency index comes first, then the 8 x 8 momenta, so a flat index is 64 * frequency + 8 *
// row + column and a field holds 2048 values. Keep it in step with N and L in small_input.
const std::vector<hsize_t> small_shape = {32, 8, 8};

#if defined(__SANITIZE_ADDRESS__)
// Two places depend on this: the address-space case is skipped when it is true, and signal_N drops
// from 128 to 64.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller starts a program on it. Binary mode keeps bytes as given, which
// the halved HDF5 file needs.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> listing(const fs::path& dir)
{
    // Names of every kind of entry are taken, folders, FIFOs and links included, one level deep.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // The order in which a directory is iterated is unspecified. Sorting lets the listing before a
    // run be compared with the one after it by plain equality.
    std::sort(names.begin(), names.end());
    return names;
}

// A run of `program` in `work` with extra environment and an optional
// address-space limit; standard error collected.
apptest::RunResult run_in(const fs::path& work, const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, std::optional<rlim_t> address_space = {})
{
    // The file for standard error sits beside the work folder, not in it, so it never shows up in
    // listing(work). In the full-disk tests `work` is the small tmpfs itself, and its parent lies
    // on another file system where the message can still be written.
    const fs::path err = work.parent_path() / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // From here to execv the child runs in a copy of the test process. A failed step leaves by
        // _exit(127), which neither flushes the test's copied stdio buffers nor runs its exit
        // handlers, and 127 is none of the statuses the tests expect.
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (e < 0 || ::dup2(e, 2) < 0 || ::dup2(null, 1) < 0 || ::chdir(work.c_str()) != 0) {
            ::_exit(127);
        }
        // putenv keeps the pointer instead of copying the text. The strings belong to the caller's
        // vector, whose copy in this process lasts until execv, and the parent's environment is
        // not touched.
        for (const auto& kv : env) {
            ::putenv(const_cast<char*>(kv.c_str()));
        }
        // Set in the child only, after the fork, so the test process keeps its own limit. Resource
        // limits survive execv, and with the soft and hard limit equal an unprivileged program
        // cannot raise it again.
        if (address_space) {
            const struct rlimit limit{*address_space, *address_space};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // argv[0] is the program's path and the list must end in a null pointer, which is appended
        // after the arguments.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // If the fork or the wait fails, the status stays what RunResult starts with.
    apptest::RunResult r;
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) {
        // The shell's convention: a program that dies of a signal gives 128 plus its number, so a
        // segmentation fault (11) reads 139 and cannot be taken for an ordinary refusal or
        // failure.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    // Read after the wait, when the program has written all it will write.
    r.err = apptest::slurp(err);
    return r;
}

// A running flex whose standard error is read as it comes, so that a signal
// can be sent once a given progress line has appeared.
class Child {
public:
    Child(const fs::path& work, const std::vector<std::string>& args, const char* program = FLEX_PATH)
    {
        // The pipe is cut to one page so that the program cannot run far ahead of the test. When
        // read_until stops at a line, the program can print only about 4096 more bytes before its
        // next write blocks, which keeps it near the stage the test waited for.
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        // One page: a run whose lines are not read waits for the reader.
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        // Forked after the pipe is made, so both processes hold both ends; each then closes the
        // one it does not use.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 2);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::close(fds[0]);
            // The same exit status as in run_in marks a child that never became the program.
            if (::chdir(work.c_str()) != 0) {
                ::_exit(127);
            }
            std::vector<char*> argv{const_cast<char*>(program)};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's copy of the write end has just been closed. While it stayed open, read
        // would never report the end of output, and read_until and finish would wait forever after
        // the program had ended.
        fd_ = fds[0];
    }
    ~Child()
    {
        // A descriptor still open means the child has not been waited for, as when a failed ASSERT
        // leaves the test early. The destructor sends no signal: it reads the remaining output and
        // waits until the program ends by itself.
        if (fd_ >= 0) {
            finish();
        }
    }
    // Reads until a line containing `text` has been read (false at the end of output).
    bool read_until(const std::string& text)
    {
        // Reading one byte at a time means nothing past the matching line is consumed. What
        // follows stays in the pipe, where it holds the program back, and a later read_until or
        // finish picks it up.
        std::string line;
        char c;
        while (::read(fd_, &c, 1) == 1) {
            // Every byte is kept, matched or not, so that err() gives the whole output for
            // messages and later checks.
            err_ += c;
            if (c != '\n') {
                line += c;
                continue;
            }
            // Only a line ended by a newline is tested. A last line without one lands in err_ but
            // never counts as found.
            if (line.find(text) != std::string::npos) {
                return true;
            }
            line.clear();
        }
        // The write end has closed, so the program has ended or given up its standard error
        // without printing the line.
        return false;
    }
    void signal(int sig)
    {
        // The clock is read before the signal is sent, so the measured time includes its delivery.
        sent_ = std::chrono::steady_clock::now();
        ::kill(pid_, sig);
    }
    int finish()
    {
        // The output is drained before the wait. The other order could hang: a program blocked on
        // the full one-page pipe never exits, and the test would be waiting for just that exit.
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            err_.append(buf, std::size_t(n));
        }
        ::close(fd_);
        // Marks the child as dealt with, so the destructor does not wait a second time.
        fd_ = -1;
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        // Taken once the process has been reaped, so seconds_to_stop covers the program's clean-up
        // and its last output as well as its reaction to the signal.
        ended_ = std::chrono::steady_clock::now();
        // Coded as in run_in: SIGKILL gives 137. A program that catches SIGINT and exits with 130
        // gives the same number as one killed by it, so the tests also look for the program's own
        // message.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    // Meaningful only after both signal and finish have been called, in that order; until then at
    // least one of the two times is still the clock's epoch.
    double seconds_to_stop() const { return std::chrono::duration<double>(ended_ - sent_).count(); }
    const std::string& err() const { return err_; }

private:
    pid_t pid_ = -1;
    // The read end of the pipe; -1 once finish has closed it, which is how the destructor knows
    // there is nothing left to do.
    int fd_ = -1;
    std::string err_;
    std::chrono::steady_clock::time_point sent_, ended_;
};

std::vector<double> temperatures_in(const h5::Handle& file)
{
    // A column is asked for by its name and a flag that is true for the integer columns; the
    // values are left empty and come back filled. One column is asked for, so index 0 is T.
    return h5::read_table(file, "summary", {{"T", false, {}}})[0].values;
}

// Every number a run is for: mu, Sigma, lambda and the gap of every
// temperature, compared byte for byte between two files.
void expect_same_results(const fs::path& a_path, const fs::path& b_path, const std::vector<hsize_t>& shape,
                         const std::vector<std::string>& channels)
{
    // `a` is the reference and `b` the file under test. The checks on /restart and chi0 below are
    // made on `b` alone.
    h5::Handle a = h5::open_file(a_path.string(), false);
    h5::Handle b = h5::open_file(b_path.string(), false);
    const auto ts = temperatures_in(a);
    // An ASSERT in a helper returns from the helper only. With differing temperatures the group
    // names below would not match either, so the comparison stops here, but the calling test goes
    // on.
    ASSERT_EQ(ts, temperatures_in(b));
    // /restart holds an unfinished FLEX solve, so a file that claims to be finished must not have
    // one.
    EXPECT_FALSE(h5::has_link(b, "restart"));
    for (const double T : ts) {
        SCOPED_TRACE("T = " + std::to_string(T));
        h5::Handle ga = h5::open_group(a, flexapp::temperature_group(T));
        h5::Handle gb = h5::open_group(b, flexapp::temperature_group(T));
        // Exact equality, with no tolerance. A NaN in both files also fails, since NaN does not
        // equal itself.
        EXPECT_EQ(h5::read_double_attribute(ga, "mu"), h5::read_double_attribute(gb, "mu"));
        EXPECT_TRUE(h5::read_complex(ga, "sigma", shape) == h5::read_complex(gb, "sigma", shape));
        // chi0 is kept in a group only while its pairing stage is still to do. Its absence shows
        // that the stage was really finished, not just that the numbers agree.
        EXPECT_FALSE(h5::has_link(gb, "chi0"));
        h5::Handle ea = h5::open_group(ga, "eliashberg");
        h5::Handle eb = h5::open_group(gb, "eliashberg");
        // `channels` has to name channels the input switched on; lambda_<channel> and
        // gap_<channel> are then looked up in both files.
        for (const auto& c : channels) {
            EXPECT_EQ(h5::read_double_attribute(ea, "lambda_" + c), h5::read_double_attribute(eb, "lambda_" + c));
            EXPECT_TRUE(h5::read_doubles(ea, "gap_" + c, shape) == h5::read_doubles(eb, "gap_" + c, shape));
        }
    }
}

// Nothing of a run is left beside its output but the output itself.
void expect_no_leftovers(const fs::path& dir)
{
    // A substring is enough: it finds flex.h5.lock as well as flex.h5.partial-a, flex.h5.partial-b
    // and flex.h5.partial-link, whatever the output file is called.
    for (const auto& name : listing(dir)) {
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        EXPECT_EQ(name.find(".lock"), std::string::npos) << name;
    }
}

// ---- refused before any work ---------------------------------------------

TEST(FlexFaults, OutputPathAndMemoryRefusedBeforeAnyWorkNothingTouched)
{
    struct Case {
        std::string what;
        std::function<bool(const fs::path&)> setup; // false: cannot be set up here (skipped)
        // Added after run.toml on the command line.
        std::vector<std::string> args;
        // A part of the single line the program may print, so the wording around it is free to
        // change.
        std::string expected;
        // Empty leaves the limit as the test process has it.
        std::optional<rlim_t> address_space;
    };
    // 300 letters plus ".h5" make the 303 characters of the expected message, above the 255 that
    // common Linux file systems allow for one name.
    const std::string long_name(300, 'a');
    // Declared outside the table because the setup that fills it returns before the program
    // starts. An flock lasts as long as its open file description, so the descriptor must stay
    // open through the run and is closed at the end of the loop body.
    int held_lock = -1;
    // The cases are meant to end alike: status 2, one line, folder unchanged. Settings come
    // through --set where the path or the grid itself is at fault, and through files put in place
    // by setup where something already stands at flex.h5 or its lock.
    const std::vector<Case> cases = {
        {"output is the input", [](const fs::path&) { return true; }, {"--set", "output.file=run.toml"},
         "key output.file: run.toml is the input file itself", {}},
        {"symlink", [](const fs::path& d) { write_file(d / "target.h5", "x"); fs::create_symlink("target.h5", d / "flex.h5"); return true; },
         {}, "flex.h5 is a symbolic link", {}},
        {"FIFO", [](const fs::path& d) { return ::mkfifo((d / "flex.h5").c_str(), 0644) == 0; }, {},
         "flex.h5 exists and is not a regular file (a FIFO)", {}},
        {"read-only file", [](const fs::path& d) { write_file(d / "flex.h5", "old"); fs::permissions(d / "flex.h5", fs::perms::owner_read); return true; },
         {}, "flex.h5 is read-only", {}},
        {"immutable file", [](const fs::path& d) {
             write_file(d / "flex.h5", "old");
             // The immutable flag stops even root, unlike permission bits. Setting it needs
             // privileges and a file system that knows it; otherwise chattr fails, setup returns
             // false and the case is skipped.
             return std::system(("chattr +i " + (d / "flex.h5").string() + " 2>/dev/null").c_str()) == 0;
         },
         {}, "flex.h5 cannot be replaced: Operation not permitted", {}},
        {"/dev/full", [](const fs::path&) { return true; }, {"--set", "output.file=/dev/full"},
         "/dev/full exists and is not a regular file (a device)", {}},
        {"300-character name", [](const fs::path&) { return true; }, {"--set", "output.file=" + long_name + ".h5"},
         "the file name is 303 characters long", {}},
        {"another writer holds the lock", [&](const fs::path& d) {
             held_lock = ::open((d / "flex.h5.lock").c_str(), O_RDWR | O_CREAT, 0644);
             // The program opens the lock file for itself and so gets another open file
             // description, against which this exclusive lock conflicts even though the test
             // started the program.
             return held_lock >= 0 && ::flock(held_lock, LOCK_EX) == 0;
         },
         {}, "another run is writing flex.h5", {}},
        {"pairing too big for memory", [](const fs::path&) { return true; }, {"--set", "grid.L=128", "--set", "grid.N=4096"},
         "for the FLEX stage and", {}},
        // 64 x 64, N = 1024: the FLEX stage (about 1 GB) fits under 1.9 GB of
        // address space, the pairing stage (about 2.4 GB) does not. (Not under
        // AddressSanitizer, whose shadow memory needs the address space.)
        {"FLEX fits, pairing does not (ulimit -v)", [](const fs::path&) { return !sanitized; },
         {"--set", "grid.L=64", "--set", "grid.N=1024"}, "bytes allowed (the address-space limit (ulimit -v)", rlim_t(1900) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", small_input());
        if (!c.setup(dir.work())) {
            // One table row cannot use GTEST_SKIP, which would end the whole test, so a note is
            // printed and the loop goes on.
            std::fprintf(stderr, "[  SKIP    ] %s: cannot be set up here\n", c.what.c_str());
            continue;
        }
        // Taken after setup, so the files that setup made belong to the state that must survive.
        const auto before = listing(dir.work());
        // symlink_status does not follow a link, so the symlink case counts as not regular. The
        // FIFO must not be slurped either: opening it for reading would block for want of a
        // writer.
        const bool regular = fs::is_regular_file(fs::symlink_status(dir.work() / "flex.h5"));
        const std::string old = regular ? apptest::slurp(dir.work() / "flex.h5") : "";
        std::vector<std::string> args = {"run.toml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_in(dir.work(), FLEX_PATH, args, {}, c.address_space);
        EXPECT_EQ(r.status, 2) << r.err;
        const auto lines = apptest::split_lines(r.err);
        // One line exactly: a second would mean that progress output or a library's own error
        // report came along with the refusal.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        // The listing compares names only, which is why the bytes of an existing output are
        // compared separately.
        EXPECT_EQ(listing(dir.work()), before);
        if (regular) {
            EXPECT_EQ(apptest::slurp(dir.work() / "flex.h5"), old);
        }
        if (c.what == "FLEX fits, pairing does not (ulimit -v)") {
            // The bytes per stage, and the budget between them.
            unsigned long long flex = 0, pairing = 0, allowed = 0;
            // The message gives each size in bytes with a readable form in parentheses. %*[^)]
            // skips that form without storing or counting it, so a full match returns 3 for the
            // three byte counts.
            const auto at = lines[0].find("needs ");
            ASSERT_EQ(std::sscanf(lines[0].c_str() + at, "needs %llu bytes (%*[^)]) for the FLEX stage and %llu bytes (%*[^)]) for the pairing stage, more than the %llu",
                                  &flex, &pairing, &allowed),
                      3)
                << lines[0];
            // FLEX need < budget < pairing need: the first stage alone could have run. The refusal
            // therefore shows that both stages are weighed before either starts.
            EXPECT_LT(flex, allowed);
            EXPECT_GT(pairing, allowed);
        }
        // The flag has to be cleared or the scratch folder could not be deleted. For the other
        // cases the command does nothing useful, and its failure is ignored.
        std::system(("chattr -i " + (dir.work() / "flex.h5").string() + " 2>/dev/null").c_str());
        // Closing the descriptor gives up the lock; resetting it keeps the next case from closing
        // the same number again.
        if (held_lock >= 0) {
            ::close(held_lock);
            held_lock = -1;
        }
    }
}

// A folder that cannot be written, found before any work with the reason:
// a read-only bind mount (permission bits do not stop root).
TEST(FlexFaults, ReadOnlyFolderRefusedWithTheReason)
{
    ScratchDir dir;
    write_file(dir.work() / "run.toml", small_input());
    fs::create_directory(dir.work() / "ro");
    const std::string ro = (dir.work() / "ro").string();
    // Binding the folder onto itself makes it a mount of its own, whose flags can be changed
    // without touching the file system around it.
    if (::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here";
    }
    // Linux ignores the read-only flag in the call that creates a bind mount, so a second,
    // remounting call is needed to set it.
    if (::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::umount(ro.c_str());
        GTEST_SKIP() << "cannot make a read-only mount here";
    }
    // The mount is undone straight after the run and before any check, so a failing check cannot
    // leave it behind in the scratch folder.
    const auto r = run_in(dir.work(), FLEX_PATH, {"run.toml", "--set", "output.file=ro/flex.h5"});
    ::umount(ro.c_str());
    EXPECT_EQ(r.status, 2);
    // The whole of standard error is compared here, so the prefix, the key, the folder as the user
    // wrote it and the system's reason are all fixed.
    EXPECT_EQ(r.err, "flex: run.toml: key output.file: cannot write in the folder \"ro\": Read-only file system\n");
    EXPECT_TRUE(listing(dir.work() / "ro").empty());
}

// ---- a second writer ------------------------------------------------------

TEST(FlexFaults, SecondWriterRefusedFirstUnharmed)
{
    ScratchDir dir;
    write_file(dir.work() / "run.toml", small_input());
    // The same input run with nobody else in the folder gives the numbers that the disturbed first
    // writer has to match.
    ScratchDir alone;
    write_file(alone.work() / "run.toml", small_input());
    ASSERT_EQ(run_in(alone.work(), FLEX_PATH, {"run.toml"}).status, 0);
    // All trials share one folder, so from the second on a finished flex.h5 is already there, and
    // the first writer must replace it while the second is turned away.
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Child first(dir.work(), {"run.toml"});
        // Once the first iteration is reported the run is past its start-up checks and holds the
        // lock. Its next lines are not read meanwhile, so the filling pipe keeps it from finishing
        // before the second run has tried.
        ASSERT_TRUE(first.read_until("iter    1"));
        const auto second = run_in(dir.work(), FLEX_PATH, {"run.toml"});
        EXPECT_EQ(second.status, 2);
        EXPECT_NE(second.err.find("another run is writing flex.h5"), std::string::npos) << second.err;
        // finish reads on, which lets the first run continue to its end.
        EXPECT_EQ(first.finish(), 0) << first.err();
        expect_same_results(alone.work() / "flex.h5", dir.work() / "flex.h5", small_shape, {"d_x2y2", "s"});
        expect_no_leftovers(dir.work());
    }
}

// ---- altered restart files ------------------------------------------------

// A file stopped part-way: T_0.25 finished, the FLEX solve at T = 0.2 stopped
// by an exception after its second checkpoint (/restart at T = 0.2).
void make_stopped_file(const fs::path& work, const std::string& input = small_input())
{
    write_file(work / "run.toml", input);
    // The count 19 runs over both temperatures and is tied to the inputs used with this helper: it
    // must fall in the solve at T = 0.2, after a checkpoint there. The two has_link checks fail if
    // a change in the number of iterations moves it elsewhere.
    const auto r = run_in(work, FLEX_FAULTS_PATH, {"run.toml", "--quiet"}, {"FLEX_FAULT=throw:flex:19"});
    ASSERT_EQ(r.status, 1) << r.err;
    h5::Handle file = h5::open_file((work / "flex.h5").string(), false);
    ASSERT_TRUE(h5::has_link(file, "T_0.25"));
    ASSERT_TRUE(h5::has_link(file, "restart"));
}

// Sets one column of one row of /summary (rewriting the table as the program writes it).
void set_summary(const h5::Handle& f, const std::string& column, std::size_t row, double value)
{
    // All nine columns are named because the table is deleted and written anew from this list; one
    // left out here would be lost from the file.
    std::vector<h5::Column> cols = {{"T", false, {}},         {"mu", false, {}},     {"density", false, {}},
                                    {"iterations", true, {}}, {"converged", true, {}}, {"stoner", false, {}},
                                    {"chi_s_max", false, {}}, {"lambda_d_x2y2", false, {}}, {"lambda_s", false, {}}};
    cols = h5::read_table(f, "summary", cols);
    for (auto& c : cols) {
        if (c.name == column) {
            // at() throws for a row the table does not have. A column name that matches none
            // leaves the values as they were.
            c.values.at(row) = value;
        }
    }
    // Removed first so that the name is free for the new table.
    h5::delete_link(f, "summary");
    h5::write_table(f, "summary", cols);
}

// An attribute of a finished group and its row in /summary, changed together
// (the file then agrees with itself and is refused for the value alone).
std::function<void(const h5::Handle&)> set_group_and_row(const std::string& group, const std::string& key,
                                                         double value, const std::string& column = "")
{
    // Captured by value, since the returned function is called long after the arguments are gone.
    return [=](const h5::Handle& f) {
        h5::Handle g = h5::open_group(f, group);
        // rfind with start 0 tests for a prefix. The lambda_ attributes belong to the subgroup
        // eliashberg, the others to the temperature group itself.
        if (key.rfind("lambda_", 0) == 0) {
            h5::write_attribute(h5::open_group(g, "eliashberg"), key, value);
        } else {
            h5::write_attribute(g, key, value);
        }
        // Row 0 is the row of T_0.25, the one finished temperature of the stopped file. An empty
        // `column` means that the column bears the attribute's name.
        set_summary(f, column.empty() ? key : column, 0, value);
    };
}

// One stopped file is made, and each case alters a copy of it and restarts from that copy with
// output and restart file being the same flex.h5. The refusal must name the altered place and
// leave the file's bytes alone.
TEST(FlexFaults, AlteredRestartFileRefusedUnchanged)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Builds an alteration that replaces the real part of one value. `at` is the flat index into
    // small_shape: 77 = 64 + 8 + 5 is frequency 1, row 1, column 5. Shape and every other value
    // stay valid, so only a check of the values can notice.
    const auto poison = [&](const char* group, const char* name, std::size_t at, double value) {
        return [=](const h5::Handle& f) {
            h5::Handle g = h5::open_group(f, group);
            auto v = h5::read_complex(g, name, small_shape);
            v[at].re = value;
            h5::overwrite_complex(g, name, v, small_shape);
        };
    };
    struct Case {
        std::string what;
        std::function<void(const h5::Handle&)> alter;
        std::string expected;
    };
    // Many of the values are finite and of the right shape, so that only a bound or a cross-check
    // can refuse them. For G the bound is 1/(pi T): at T = 0.25 it is 1.27, and the case just
    // above it writes 1.5 times that, about 1.91.
    const std::vector<Case> cases = {
        {"mu = 1e300 in /restart", [](const h5::Handle& f) { h5::write_attribute(h5::open_group(f, "restart"), "mu", 1e300); },
         "flex.h5:/restart attribute mu = 1e+300 lies outside what the model allows"},
        {"Sigma * 1e200 in /restart", [](const h5::Handle& f) {
             h5::Handle g = h5::open_group(f, "restart");
             auto v = h5::read_complex(g, "sigma", small_shape);
             // Scaled values stay finite in double precision, so the refusal has to come from the
             // size of Sigma and not from the test for NaN or infinity.
             for (auto& z : v) {
                 z.re *= 1e200;
                 z.im *= 1e200;
             }
             h5::overwrite_complex(g, "sigma", v, small_shape);
         },
         "flex.h5:/restart/sigma holds a value of size"},
        {"NaN in /restart/sigma", poison("restart", "sigma", 77, nan), "flex.h5:/restart/sigma holds a non-finite value"},
        {"NaN in a finished G", poison("T_0.25", "G", 3, nan), "flex.h5:/T_0.25/G holds a non-finite value"},
        {"inf in a finished sigma", poison("T_0.25", "sigma", 5, INFINITY), "flex.h5:/T_0.25/sigma holds a non-finite value"},
        {"NaN mu of a finished group", [&](const h5::Handle& f) { h5::write_attribute(h5::open_group(f, "T_0.25"), "mu", nan); },
         "flex.h5:/T_0.25 attribute mu = nan is not finite"},
        {"mu of a group unlike its summary row", [](const h5::Handle& f) {
             h5::Handle g = h5::open_group(f, "T_0.25");
             // A shift of 1e-3 leaves mu finite and plausible; only the comparison with /summary,
             // which keeps the old value, can reveal it.
             h5::write_attribute(g, "mu", h5::read_double_attribute(g, "mu") + 1e-3);
         },
         "flex.h5:/T_0.25 attribute mu does not match its row in /summary"},
        {"NaN lambda", [&](const h5::Handle& f) {
             h5::write_attribute(h5::open_group(h5::open_group(f, "T_0.25"), "eliashberg"), "lambda_s", nan);
         },
         "flex.h5:/T_0.25/eliashberg attribute lambda_s = nan is not finite"},
        {"NaN in /restart/history", [&](const h5::Handle& f) {
             h5::Handle g = h5::open_group(f, "restart");
             // The table is replaced by a short valid one of two rows with the NaN in the second,
             // which is why the message names iteration 2.
             h5::delete_link(g, "history");
             h5::write_table(g, "history", {{"iteration", true, {1, 2}}, {"residual", false, {0.5, nan}},
                                            {"mu", false, {0, 0}}, {"density", false, {0.9, 0.9}},
                                            {"stoner", false, {0.5, 0.5}}, {"effective_U", false, {2, 2}},
                                            {"seconds", false, {0, 0}}});
         },
         "flex.h5:/restart/history holds a non-finite value (iteration 2)"},
        {"chi_s of another shape", [](const h5::Handle& f) {
             h5::Handle g = h5::open_group(f, "T_0.25");
             h5::delete_link(g, "chi_s");
             // Half the columns: 32 * 8 * 4 = 1024 zeros. The values are harmless, so the shape
             // alone is refused.
             h5::write_doubles(g, "chi_s", std::vector<double>(32 * 8 * 4, 0.0), {32, 8, 4});
         },
         "flex.h5:/T_0.25/chi_s has the shape (32, 8, 4), this run expects (32, 8, 8)"},
        {"a group the summary lists is gone", [](const h5::Handle& f) { h5::delete_link(f, "T_0.25"); },
         "/summary lists T = 0.25 but the file has no group T_0.25"},
        // Absurd but finite values of a finished group, the summary agreeing.
        {"G = 1e300 in a finished group", poison("T_0.25", "G", 40, 1e300),
         "flex.h5:/T_0.25/G holds a value of size 1e+300, outside what the model allows"},
        {"G above 1/(pi T) in a finished group", poison("T_0.25", "G", 0, 1.5 / (3.141592653589793 * 0.25)),
         "flex.h5:/T_0.25/G holds a value of size"},
        {"chi_s = 1e300 off the static slice", [](const h5::Handle& f) {
             h5::Handle g = h5::open_group(f, "T_0.25");
             auto v = h5::read_doubles(g, "chi_s", small_shape);
             // Index 73 lies in the second block of 64, just past the static slice 0..63.
             // chi_s_max describes the static slice, so it still matches and the value must be
             // caught by comparison with it.
             v[64 + 9] = 1e300;
             h5::delete_link(g, "chi_s");
             h5::write_doubles(g, "chi_s", v, small_shape);
         },
         "flex.h5:/T_0.25/chi_s holds a value of size 1e+300, above its static largest chi_s_max"},
        {"chi_s = 1e300 everywhere, chi_s_max with it", [](const h5::Handle& f) {
             h5::Handle g = h5::open_group(f, "T_0.25");
             h5::delete_link(g, "chi_s");
             h5::write_doubles(g, "chi_s", std::vector<double>(32 * 64, 1e300), small_shape);
             // Lets go of the group before set_group_and_row opens it again. With chi_s, chi_s_max
             // and the summary row all at 1e300 the file agrees with itself, and only the model's
             // own bound is left to refuse it.
             g.reset();
             set_group_and_row("T_0.25", "chi_s_max", 1e300)(f);
         },
         "flex.h5:/T_0.25 attribute chi_s_max = 1e+300 lies outside what the model allows"},
        {"density 1.5 where the input says 0.9", set_group_and_row("T_0.25", "density", 1.5),
         "flex.h5:/T_0.25 attribute density = 1.5 is not the input's n = 0.9"},
        {"lambda_d_x2y2 = 1e300", set_group_and_row("T_0.25", "lambda_d_x2y2", 1e300),
         "flex.h5:/T_0.25/eliashberg attribute lambda_d_x2y2 = 1e+300 lies outside what the model allows"},
        {"chi_s_max_q = [nan, 0]", [](const h5::Handle& f) {
             // The explicit span hands both numbers over as one array attribute.
             const double q[] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
             h5::write_attribute(h5::open_group(f, "T_0.25"), "chi_s_max_q", std::span<const double>(q));
         },
         "flex.h5:/T_0.25 attribute chi_s_max_q = [nan, 0] is not two finite numbers"},
        {"chi_s_max_q off the grid", [](const h5::Handle& f) {
             // The momenta of an 8-point axis are multiples of 2 pi / 8 = 0.785..., and 1 is not
             // among them.
             const double q[] = {1.0, 0.0};
             h5::write_attribute(h5::open_group(f, "T_0.25"), "chi_s_max_q", std::span<const double>(q));
         },
         "flex.h5:/T_0.25 attribute chi_s_max_q = [1, 0] is not a momentum of the 8 x 8 grid"},
        {"chi_s_max_q away from the peak", [](const h5::Handle& f) {
             // A proper grid momentum this time, so the only way to find it wrong is to look up
             // where the stored static chi_s is largest.
             const double q[] = {0.0, 0.0};
             h5::write_attribute(h5::open_group(f, "T_0.25"), "chi_s_max_q", std::span<const double>(q));
         },
         "flex.h5:/T_0.25 attribute chi_s_max_q = [0, 0] is not where the static chi_s takes its largest value"},
        // The basis beside the fields: there, and as the input makes it.
        {"basis indices reversed", [](const h5::Handle& f) {
             h5::Handle b = h5::open_group(h5::open_group(f, "T_0.25"), "basis");
             std::vector<long long> n(32);
             for (int i = 0; i < 32; ++i) {
                 // The same 32 indices in the opposite order, 31 down to 0: length and set are
                 // unchanged, and the very first node differs, as the message says (31 where 0).
                 n[std::size_t(i)] = 31 - i;
             }
             h5::delete_link(b, "fermion_n");
             h5::write_integers(b, "fermion_n", n, {32});
         },
         "flex.h5:/T_0.25/basis/fermion_n differs at node 0 from the uniform grid of its N (31 where 0)"},
        {"basis of the DLR kind", [](const h5::Handle& f) {
             h5::write_attribute(h5::open_group(h5::open_group(f, "T_0.25"), "basis"), "kind", std::string("dlr"));
         },
         "the file was written for basis = dlr, the input gives matsubara"},
    };
    ScratchDir made;
    make_stopped_file(made.work());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", small_input());
        fs::copy_file(made.work() / "flex.h5", dir.work() / "flex.h5");
        {
            // The scope closes the file, so the alteration is on disk before its bytes are taken
            // and before the program opens it.
            h5::Handle f = h5::open_file((dir.work() / "flex.h5").string(), true);
            c.alter(f);
        }
        // Taken after the alteration: the altered bytes are what must survive the refusal.
        const auto before = apptest::slurp(dir.work() / "flex.h5");
        const auto r = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5"});
        EXPECT_EQ(r.status, 2);
        const auto lines = apptest::split_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        // A prefix check, so the line names the restart file and says that the restart is what
        // failed, before any detail.
        EXPECT_EQ(lines[0].rfind("flex: flex.h5: cannot restart: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        EXPECT_EQ(apptest::slurp(dir.work() / "flex.h5"), before);
        expect_no_leftovers(dir.work());
    }
    // Cut short: not a file to go on from either.
    ScratchDir dir;
    write_file(dir.work() / "run.toml", small_input());
    const auto whole = apptest::slurp(made.work() / "flex.h5");
    // The first half of a good file: it begins like an HDF5 file, but the data its header points
    // to is partly gone.
    write_file(dir.work() / "flex.h5", whole.substr(0, whole.size() / 2));
    const auto r = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("flex: flex.h5: cannot restart: ", 0), 0u) << r.err;
    EXPECT_EQ(apptest::slurp(dir.work() / "flex.h5"), whole.substr(0, whole.size() / 2));
}

// A uniform-grid file from before every group carried its basis (the root's
// N alone) is still a file to go on from, and the run ends as from the new one.
TEST(FlexFaults, OlderUniformGridFileWithoutBasisGroupsRestarts)
{
    ScratchDir made;
    make_stopped_file(made.work());
    ScratchDir dir;
    write_file(dir.work() / "run.toml", small_input());
    fs::copy_file(made.work() / "flex.h5", dir.work() / "older.h5");
    {
        h5::Handle f = h5::open_file((dir.work() / "older.h5").string(), true);
        // Both the finished group and the checkpoint lose their basis; with one left the file
        // would be a mixture of the two layouts.
        for (const char* group : {"T_0.25", "restart"}) {
            h5::delete_link(h5::open_group(f, group), "basis");
        }
    }
    // Restart file and output differ here, so the run must carry the finished temperature over
    // into a new flex.h5.
    const auto r = run_in(dir.work(), FLEX_PATH, {"run.toml", "--quiet", "--restart", "older.h5"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto fresh = run_in(made.work(), FLEX_PATH, {"run.toml", "--quiet", "--restart", "flex.h5"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    // Exact equality can be asked for because both runs go on from the same stored state; a
    // comparison with an uninterrupted run would differ in the last digits.
    expect_same_results(made.work() / "flex.h5", dir.work() / "flex.h5", small_shape, {"d_x2y2", "s"});
}

// The small input on the DLR (omega_max = 16, eps = 1e-10: Lambda = 64 at T = 0.25).
std::string small_dlr_input()
{
    std::string text = small_input();
    const std::string grid = "N = 32\n";
    // Three keys take the place of N. Lambda is omega_max / T, so it is 16 / 0.25 = 64 in the
    // group T_0.25 and 16 / 0.2 = 80 in the checkpoint at T = 0.2.
    text.replace(text.find(grid), grid.size(), "basis = \"dlr\"\nomega_max = 16.0\neps = 1e-10\n");
    return text;
}

// Two kinds of mismatch are tried on a stopped DLR file: the stored basis altered while the input
// stays, and the file left alone while the command line asks for another basis. Both must end in
// status 2 with the file unchanged.
TEST(FlexFaults, RestartOnTheDlrRefusesABasisThatIsNotTheInputs)
{
    struct Case {
        std::string what;
        std::function<void(const h5::Handle&)> alter; // nullptr: the file as written
        std::vector<std::string> overrides;
        std::string expected;
    };
    // Wraps a change to the basis subgroup as a change to the file. `group` and `change` are
    // copied into the returned function, which outlives this call.
    const auto in_basis = [](const std::string& group, std::function<void(const h5::Handle&)> change) {
        return [=](const h5::Handle& f) {
            h5::Handle g = h5::open_group(f, group);
            change(h5::open_group(g, "basis"));
        };
    };
    const auto reverse = [](const char* name) {
        return [=](const h5::Handle& b) {
            // the node count at this group's Lambda: only the dataset's size is taken from it
            const auto r = hsize_t(numcore::dlr::make_basis(h5::read_double_attribute(b, "Lambda"), 1e-10).rank);
            // The dataset's length depends on Lambda and so on the temperature, which is why it is
            // worked out from this group's own attribute instead of being fixed for both groups.
            auto nodes = h5::read_doubles(b, name, {r});
            // The same nodes in the opposite order, so only a comparison node by node with a
            // freshly made basis finds the change.
            std::reverse(nodes.begin(), nodes.end());
            h5::delete_link(b, name);
            h5::write_doubles(b, name, nodes, {r});
        };
    };
    const std::vector<Case> cases = {
        {"nodes reversed", in_basis("T_0.25", reverse("omega")), {},
         "flex.h5:/T_0.25/basis/omega differs at node 0 from the DLR made from its Lambda and eps"},
        {"time nodes reversed in /restart", in_basis("restart", reverse("tau")), {},
         "flex.h5:/restart/basis/tau differs at node 0 from the DLR made from its Lambda and eps"},
        {"Lambda = 1e6", in_basis("T_0.25", [](const h5::Handle& b) { h5::write_attribute(b, "Lambda", 1e6); }), {},
         "flex.h5:/T_0.25/basis attribute Lambda = 1e+06 is not beta omega_max = 64"},
        {"eps = 0.5", in_basis("T_0.25", [](const h5::Handle& b) { h5::write_attribute(b, "eps", 0.5); }), {},
         "the file was written for eps = 0.5, the input gives 1e-10"},
        {"basis deleted", [](const h5::Handle& f) { h5::delete_link(h5::open_group(f, "T_0.25"), "basis"); }, {},
         "flex.h5:/T_0.25 has no basis group"},
        {"another cutoff on the command line", nullptr, {"--set", "grid.omega_max=15.5"},
         "the file was written for omega_max = 16, the input gives 15.5"},
        {"another tolerance on the command line", nullptr, {"--set", "grid.eps=1e-8"},
         "the file was written for eps = 1e-10, the input gives 1e-08"},
    };
    ScratchDir made;
    make_stopped_file(made.work(), small_dlr_input());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", small_dlr_input());
        fs::copy_file(made.work() / "flex.h5", dir.work() / "flex.h5");
        // A std::function made from nullptr tests false. Those rows leave the file as it was
        // written and bring the mismatch through `overrides`.
        if (c.alter) {
            h5::Handle f = h5::open_file((dir.work() / "flex.h5").string(), true);
            c.alter(f);
        }
        const auto before = apptest::slurp(dir.work() / "flex.h5");
        std::vector<std::string> args = {"run.toml", "--restart", "flex.h5"};
        args.insert(args.end(), c.overrides.begin(), c.overrides.end());
        const auto r = run_in(dir.work(), FLEX_PATH, args);
        EXPECT_EQ(r.status, 2);
        const auto lines = apptest::split_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("flex: flex.h5: cannot restart: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        EXPECT_EQ(apptest::slurp(dir.work() / "flex.h5"), before);
        expect_no_leftovers(dir.work());
    }
    // The file as written goes on (the check refuses only what lies).
    ScratchDir dir;
    // The counterpart to the refusals: the unaltered file with the unaltered input must be
    // accepted and run to the end.
    write_file(dir.work() / "run.toml", small_dlr_input());
    fs::copy_file(made.work() / "flex.h5", dir.work() / "flex.h5");
    const auto r = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A band given by its hoppings is restarted as the same band given by its
// shorthand: the bounds on a stored mu come from the band's own extremes.
TEST(FlexFaults, RestartOfAWideBandGivenAsHoppingsGoesOn)
{
    // Starts in the middle of [model], as the band's own lines are put in front of it. A high
    // temperature and a limit of 3 iterations give a short run that stops before it has converged.
    const std::string rest = "U = 4.0\nn = 0.2\n[grid]\nL = 8\nN = 32\nT = 10.0\n[solver]\nmax_iterations = 3\n"
                             "[output]\nfile = \"flex.h5\"\ncheckpoint_every = 0\npictures = false\n";
    // Hoppings of -50 along both axes and t = 50 describe the same band, -2 * 50 * (cos kx + cos
    // ky), which reaches from -200 to 200.
    for (const std::string band : {"lattice = \"square\"\nhopping = [[1, 0, -50.0], [0, 1, -50.0]]\n", "t = 50.0\n"}) {
        SCOPED_TRACE(band);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", "[model]\n" + band + rest);
        const auto first = run_in(dir.work(), FLEX_PATH, {"run.toml", "--quiet"});
        ASSERT_EQ(first.status, 3) << first.err; // stopped by the iteration limit, /restart kept
        {
            h5::Handle f = h5::open_file((dir.work() / "flex.h5").string(), false);
            // mu sits near the band's bottom, -200: far outside the old bound of t = t' = 0
            EXPECT_LT(h5::read_double_attribute(h5::open_group(f, "T_10"), "mu"), -100.0);
        }
        // The input still says max_iterations = 3, yet the run must now converge with more than 3
        // rows of history: the limit applies to the iterations of the resumed run and not to the
        // total.
        const auto again = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--quiet"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err.find("cannot restart"), std::string::npos) << again.err;
        // the restart went on after iteration 3 (its history continued) and converged
        h5::Handle f = h5::open_file((dir.work() / "flex.h5").string(), false);
        h5::Handle g = h5::open_group(f, "T_10");
        EXPECT_EQ(h5::read_integer_attribute(g, "converged"), 1);
        const auto iterations = h5::read_table(g, "history", {{"iteration", true, {}}})[0].values;
        // Asserted before index 3 is read. Rows 3 and 4 in sequence show that the numbering
        // carries on over the restart instead of beginning again at 1.
        ASSERT_GT(iterations.size(), 3u);
        EXPECT_EQ(iterations[2], 3.0);
        EXPECT_EQ(iterations[3], 4.0);
    }
}

// ---- a write failure at each write ----------------------------------------

TEST(FlexFaults, WriteFailureAtEachWriteKeepsTheLastCompleteFile)
{
    ScratchDir alone;
    write_file(alone.work() / "run.toml", small_input());
    // A control without a fault: if this input does not finish by itself, the statuses below say
    // nothing about the injected failures.
    ASSERT_EQ(run_in(alone.work(), FLEX_PATH, {"run.toml", "--quiet"}).status, 0);
    struct Case {
        std::string where; // the point of the commit that fails
        int pass;          // the n-th time a commit reaches it
        bool file_before;  // a complete file of this run exists when it fails
    };
    // A failure in the first commit leaves no flex.h5 at all, even at the rename, when the new
    // data is already written under its working name. In a later commit the file of the commit
    // before must still stand. The first "group" already counts as later, since checkpoints came
    // before the first finished temperature.
    const std::vector<Case> cases = {
        {"open", 1, false},  {"restart", 1, false}, {"open", 4, true},  {"group", 1, true},
        {"group", 2, true},  {"copy", 1, true},     {"close", 3, true}, {"sync", 3, true},
        {"rename", 1, false}, {"rename", 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where + " " + std::to_string(c.pass));
        ScratchDir dir;
        write_file(dir.work() / "run.toml", small_input());
        // Runs the test build; the restart further down uses the real program, so what the failing
        // run left must be usable without any fault support.
        const auto r = run_in(dir.work(), FLEX_FAULTS_PATH, {"run.toml", "--quiet"},
                              {"FLEX_FAULT=write:" + c.where + ":" + std::to_string(c.pass)});
        // Status 1 is a failure during the work, in contrast to 2 for a refusal before it.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("injected write failure at " + c.where), std::string::npos) << r.err;
        expect_no_leftovers(dir.work());
        // Asserted, because the checks that follow open the file whenever the table says that
        // there is one.
        ASSERT_EQ(fs::exists(dir.work() / "flex.h5"), c.file_before) << r.err;
        EXPECT_NE(r.err.find(c.file_before ? "the last complete state is in flex.h5" : "nothing was written"),
                  std::string::npos)
            << r.err;
        if (c.file_before) {
            // Complete and readable, and the run goes on from it to the answer.
            {
                h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
                // Reads the full G of each temperature the summary lists, so a summary row without
                // its data, or a group cut short, is noticed here.
                for (const double T : temperatures_in(file)) {
                    h5::Handle g = h5::open_group(file, flexapp::temperature_group(T));
                    EXPECT_EQ(h5::read_complex(g, "G", small_shape).size(), 32u * 64u);
                }
            }
            // Being readable is not enough: the state left behind has to be accepted by the
            // restart checks and lead to a finished run.
            const auto resumed = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--quiet"});
            ASSERT_EQ(resumed.status, 0) << resumed.err;
            expect_no_leftovers(dir.work());
        }
    }
}

// A full disk, for real: a 2 MB tmpfs (skipped where it cannot be mounted).
TEST(FlexFaults, FullDiskReportedNoCrashNothingLeft)
{
    ScratchDir dir;
    // The run's work folder is the mount itself, so the output and its working copies share the 2
    // MB with the input file.
    const fs::path small = dir.work() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    write_file(small / "run.toml", small_input());
    // N = 128, four temperatures: the first checkpoints fit, the sweep does not.
    const std::vector<std::string> args = {"run.toml", "--quiet", "--set", "grid.N=128", "--set",
                                           "sweep.T=[0.25, 0.2, 0.15, 0.1]"};
    const auto fresh = run_in(small, FLEX_PATH, args);
    // All that the checks need is gathered while the tmpfs is still mounted, since its contents
    // vanish with the unmount. The checks come after it, so a failing ASSERT cannot leave the
    // mount behind.
    const bool had_file = fs::exists(small / "flex.h5");
    const auto before = had_file ? apptest::slurp(small / "flex.h5") : "";
    auto restart_args = args;
    restart_args.insert(restart_args.end(), {"--restart", "flex.h5"});
    // A second run on the disk that was just filled, now restarting from the file it is to
    // replace. It must fail for the same reason without harming that file.
    const auto in_place = run_in(small, FLEX_PATH, restart_args);
    const auto after = had_file ? apptest::slurp(small / "flex.h5") : "";
    const auto left = listing(small);
    ::umount(small.c_str());
    EXPECT_EQ(fresh.status, 1) << fresh.err;
    EXPECT_NE(fresh.err.find("No space left on device"), std::string::npos) << fresh.err;
    ASSERT_TRUE(had_file); // the first checkpoints fit
    EXPECT_NE(fresh.err.find("the last complete state is in flex.h5"), std::string::npos) << fresh.err;
    EXPECT_EQ(in_place.status, 1) << in_place.err;
    EXPECT_NE(in_place.err.find("No space left on device"), std::string::npos) << in_place.err;
    EXPECT_EQ(after, before);
    // Only the input and the last complete output remain: no lock or working copy takes up the
    // scarce space.
    EXPECT_EQ(left, (std::vector<std::string>{"flex.h5", "run.toml"}));
}

// A DLR checkpoint claims the space of its node count: on a disk too small
// for it the reason is reported before HDF5 writes a byte.
TEST(FlexFaults, FullDiskOnTheDlrReportedWithTheReason)
{
    ScratchDir dir;
    const fs::path small = dir.work() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // 64 x 64 with some 30 nodes: Sigma alone takes about 2 MiB
    write_file(small / "run.toml", "[model]\nt = 1.0\ntp = -0.1\nU = 2.0\nn = 0.9\n"
                                   "[grid]\nL = 64\nbasis = \"dlr\"\nT = 0.1\n[solver]\nmax_iterations = 2\n"
                                   "[output]\nfile = \"flex.h5\"\ncheckpoint_every = 1\npictures = false\n");
    // Sigma needs 64 * 64 * 30 * 16 bytes = 1.9 MiB on a disk of 1 MiB, so the first checkpoint
    // cannot fit and no output file can come about.
    const auto r = run_in(small, FLEX_PATH, {"run.toml", "--quiet"});
    const auto left = listing(small);
    ::umount(small.c_str());
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = apptest::split_lines(r.err);
    // A single line also shows that HDF5 has not printed an error stack of its own.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("no space left for flex.h5.partial-a"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << lines[0];
    EXPECT_EQ(left, (std::vector<std::string>{"run.toml"}));
}

// ---- a stop signal in each stage ------------------------------------------

// 8 x 8, N = 128 (64 in the slower sanitizer build), two temperatures: each
// FLEX iteration and each pairing step takes tens of milliseconds, so a
// signal sent when a stage's progress line appears lands in that stage.
constexpr int signal_N = sanitized ? 64 : 128;

std::string signal_input(bool pictures)
{
    // N is written from signal_N so that the input and the shape used to read the results cannot
    // drift apart between the two builds.
    return "[model]\nt = 1.0\ntp = -0.1\nU = 2.0\nn = 0.9\n"
           "[grid]\nL = 8\nN = " + std::to_string(signal_N) + "\n"
           "[solver]\ntolerance = 1e-10\n"
           "[eliashberg]\nenabled = true\nchannels = [\"d_x2y2\", \"s\"]\n"
           "[sweep]\nT = [0.2, 0.15]\n"
           "[output]\nfile = \"flex.h5\"\ncheckpoint_every = 2\npictures = " +
           std::string(pictures ? "true" : "false") + "\n";
}

// Each case waits for a progress line, sends the signal, checks exit status, delay and message,
// inspects which groups the file holds, and then restarts to compare the outcome with the
// uninterrupted run in `whole`.
TEST(FlexFaults, StopSignalInEachStageExitsPromptlyAndTheRestartReachesTheAnswer)
{
    const std::vector<hsize_t> shape = {hsize_t(signal_N), 8, 8};
    const std::vector<std::string> channels = {"d_x2y2", "s"};
    ScratchDir whole;
    write_file(whole.work() / "run.toml", signal_input(false));
    ASSERT_EQ(run_in(whole.work(), FLEX_PATH, {"run.toml", "--quiet"}).status, 0);

    struct Case {
        std::string stage;
        // Matched as a substring of what the program prints, padding included, so a change of the
        // progress format must be followed here.
        std::string line;       // progress line that shows the stage is running
        int sig;
        bool pictures;
        // Compared as a whole list in the order the file gives its links, by name: T_0.15 stands
        // before T_0.2 although 0.2 is solved first.
        std::vector<std::string> groups_after; // temperature groups in the file after the stop
        std::optional<double> restart_T;       // /restart after the stop
        std::optional<std::string> unpaired;   // a group holding chi0, its pairing stage to do
        // True where the stop came after the FLEX solve of its temperature was finished. A solve
        // stopped half-way goes on by another path and is compared within a tolerance.
        bool same_bytes;                       // the restart gives the uninterrupted bytes
    };
    // With a checkpoint every 2 iterations a stop at iteration 3 lies between two of them. A stop
    // in a pairing stage leaves no /restart: the finished FLEX stage is stored in its temperature
    // group, with chi0 as the mark that pairing is still to do.
    const std::vector<Case> cases = {
        {"FLEX, first temperature", "T 0.2      iter    3", SIGINT, false, {}, 0.2, {}, false},
        {"FLEX, second temperature", "T 0.15     iter    3", SIGTERM, false, {"T_0.2"}, 0.15, {}, false},
        {"pairing, first channel", "T 0.2      pairing d_x2y2 step    2", SIGINT, false, {"T_0.2"}, {}, "T_0.2", true},
        {"pairing, second channel", "T 0.15     pairing s      step    3", SIGTERM, false, {"T_0.15", "T_0.2"}, {},
         "T_0.15", true},
        {"pictures", "flex: drawing the pictures", SIGINT, true, {"T_0.15", "T_0.2"}, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", signal_input(c.pictures));
        {
            Child child(dir.work(), {"run.toml"});
            if (!child.read_until(c.line)) {
                // The output ended without the line, so the program is over; finish collects its
                // status and the rest of the text before the reason is looked for.
                const int status = child.finish();
                if (c.pictures && child.err().find("pictures not drawn") != std::string::npos) {
                    std::fprintf(stderr, "[  SKIP    ] pictures: no picture python here\n");
                    continue;
                }
                FAIL() << "no line \"" << c.line << "\" (status " << status << "):\n" << child.err();
            }
            child.signal(c.sig);
            EXPECT_EQ(child.finish(), 128 + c.sig) << child.err();
            // Within one iteration or step (tens of ms), with room for a loaded machine.
            EXPECT_LT(child.seconds_to_stop(), 5.0);
            // Exit status 128 + signal would also result from simply being killed. The message
            // shows that the program caught the signal and ended in its own way.
            EXPECT_NE(child.err().find("stopped by signal " + std::to_string(c.sig)), std::string::npos) << child.err();
            if (c.pictures) {
                // The picture tool stops quietly: at most its one line before the program's.
                const std::string after = child.err().substr(child.err().find(c.line) + c.line.size() + 1);
                EXPECT_EQ(after.find("Traceback"), std::string::npos) << after;
                EXPECT_LE(apptest::split_lines(after).size(), 2u) << after;
            }
        }
        expect_no_leftovers(dir.work());
        {
            h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
            std::vector<std::string> groups;
            for (const auto& name : h5::links(file)) {
                // Skips /summary, /restart and whatever else stands at the root.
                if (name.rfind("T_", 0) == 0) {
                    groups.push_back(name);
                }
            }
            EXPECT_EQ(groups, c.groups_after);
            EXPECT_EQ(h5::has_link(file, "restart"), c.restart_T.has_value());
            if (c.restart_T) {
                EXPECT_EQ(h5::read_double_attribute(h5::open_group(file, "restart"), "T"), *c.restart_T);
            }
            for (const auto& g : groups) {
                // A temperature group is in one of two states: it holds chi0 and waits for its
                // pairing stage, or it holds eliashberg and is finished. The next two checks ask
                // for exactly one of them.
                const bool waits = c.unpaired && *c.unpaired == g;
                h5::Handle group = h5::open_group(file, g);
                EXPECT_EQ(h5::has_link(group, "chi0"), waits) << g;
                EXPECT_EQ(h5::has_link(group, "eliashberg"), !waits) << g;
            }
        }
        // Pictures are switched off for the restart, so the result does not depend on a picture
        // tool being installed.
        const auto resumed = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--quiet",
                                                            "--set", "output.pictures=false"});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        expect_no_leftovers(dir.work());
        if (c.same_bytes) {
            expect_same_results(whole.work() / "flex.h5", dir.work() / "flex.h5", shape, channels);
        } else {
            // Anderson's mixing history is not stored: the restart reaches the
            // same fixed point by another path, to the solver's tolerance.
            h5::Handle a = h5::open_file((whole.work() / "flex.h5").string(), false);
            h5::Handle b = h5::open_file((dir.work() / "flex.h5").string(), false);
            EXPECT_FALSE(h5::has_link(b, "restart"));
            for (const char* g : {"T_0.2", "T_0.15"}) {
                const double mu_a = h5::read_double_attribute(h5::open_group(a, g), "mu");
                const double mu_b = h5::read_double_attribute(h5::open_group(b, g), "mu");
                // The solver stops at 1e-10, so two paths to the same solution may differ by a
                // little more than that: 1e-8 is allowed for mu, and ten times as much for lambda,
                // which is computed from the converged fields.
                EXPECT_NEAR(mu_b, mu_a, 1e-8) << g;
                const double la = h5::read_double_attribute(h5::open_group(h5::open_group(a, g), "eliashberg"), "lambda_d_x2y2");
                const double lb = h5::read_double_attribute(h5::open_group(h5::open_group(b, g), "eliashberg"), "lambda_d_x2y2");
                EXPECT_NEAR(lb, la, 1e-7) << g;
            }
        }
    }

    // The T_c search takes no time to speak of: the stop request is made to
    // arrive in it (test build), and the complete file is kept as it is.
    ScratchDir dir;
    write_file(dir.work() / "run.toml", signal_input(false));
    const auto r = run_in(dir.work(), FLEX_FAULTS_PATH, {"run.toml", "--quiet"}, {"FLEX_FAULT=signal:tc"});
    // 130 = 128 + 2, the status of a stop by SIGINT, even though all results are already written.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("after the last temperature; the results in flex.h5 are complete"), std::string::npos) << r.err;
    expect_same_results(whole.work() / "flex.h5", dir.work() / "flex.h5", shape, channels);
    expect_no_leftovers(dir.work());
}

// ---- the input, the output, its lock and working copies kept apart --------

// Files at the names of the output's lock and working copies: the run never
// removes the input, the restart file or a file it did not make. Each case
// is refused (status 2, one line naming the file), and every file in the
// folder is left with its bytes.
TEST(FlexFaults, InputRestartAndForeignFilesAtWorkingNamesKept)
{
    // A finished results file, to restart from.
    ScratchDir finished;
    write_file(finished.work() / "run.toml", small_input());
    ASSERT_EQ(run_in(finished.work(), FLEX_PATH, {"run.toml", "--quiet"}).status, 0);
    const fs::path results = finished.work() / "flex.h5";

    // Unlike in the other tables the input's own name varies, since several cases have the input
    // itself standing at a name the run wants for its lock or a working copy.
    struct Case {
        std::string what;
        std::string input;                           // the input file's name in the folder
        std::function<void(const fs::path&)> setup;  // other files
        std::vector<std::string> args;
        std::string expected;
    };
    // For the cases where the input file alone, by its name, makes the conflict.
    const auto none = [](const fs::path&) {};
    const std::vector<Case> cases = {
        {"input named as the lock", "run.h5.lock", none, {"--set", "output.file=run.h5"},
         "the input file run.h5.lock is named as the lock of run.h5"},
        {"input named as a working copy", "run2.h5.partial-a", none, {"--set", "output.file=run2.h5"},
         "the input file run2.h5.partial-a is named as a working copy of run2.h5"},
        {"input named as the second name", "out.h5.partial-link", none, {"--set", "output.file=out.h5"},
         "the input file out.h5.partial-link is named as a working copy of out.h5"},
        {"input hard-linked at the lock's name", "run.toml",
         [](const fs::path& d) { fs::create_hard_link(d / "run.toml", d / "flex.h5.lock"); }, {},
         "the input file run.toml is named as the lock of flex.h5"},
        {"restart file named as a working copy", "run.toml",
         [&](const fs::path& d) { fs::copy_file(results, d / "flex.h5.partial-b"); }, {"--restart", "flex.h5.partial-b"},
         "the restart file flex.h5.partial-b is named as a working copy of flex.h5"},
        {"restart file named as a working copy, the output's other name", "run.toml",
         [&](const fs::path& d) {
             // One file under two names: deleting flex.h5.partial-a as a stale working copy, or
             // writing through it, would hit the output that is also the restart data.
             fs::copy_file(results, d / "flex.h5");
             fs::create_hard_link(d / "flex.h5", d / "flex.h5.partial-a");
         },
         {"--restart", "flex.h5.partial-a"}, "the restart file flex.h5.partial-a is named as a working copy of flex.h5"},
        {"foreign file at the lock's name", "run.toml",
         [](const fs::path& d) { write_file(d / "flex.h5.lock", "my notes\n"); }, {},
         "flex.h5.lock exists and was not made by flex; it is kept"},
        {"empty foreign file at the lock's name", "run.toml",
         [](const fs::path& d) { write_file(d / "flex.h5.lock", ""); }, {},
         "flex.h5.lock exists and was not made by flex; it is kept"},
        {"folder at the lock's name", "run.toml",
         [](const fs::path& d) { fs::create_directory(d / "flex.h5.lock"); }, {},
         "flex.h5.lock exists and is a folder, not a lock of flex"},
        {"foreign file at a working copy's name", "run.toml",
         [](const fs::path& d) { write_file(d / "flex.h5.partial-b", "my notes\n"); }, {},
         "flex.h5.partial-b exists and was not made by a run of flex"},
        {"foreign HDF5 file at a working copy's name, no lock left", "run.toml",
         [&](const fs::path& d) { fs::copy_file(results, d / "flex.h5.partial-a"); }, {},
         "flex.h5.partial-a exists and was not made by a run of flex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.work() / c.input, small_input());
        // Comes after the input is written, because one setup makes a hard link to run.toml.
        c.setup(dir.work());
        const auto before = listing(dir.work());
        std::vector<std::string> contents;
        for (const auto& name : before) {
            // Runs parallel to `before`, index by index; a folder gets an empty entry and is left
            // out of the byte comparison below.
            contents.push_back(fs::is_regular_file(dir.work() / name) ? apptest::slurp(dir.work() / name) : "");
        }
        std::vector<std::string> args = {c.input, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_in(dir.work(), FLEX_PATH, args);
        EXPECT_EQ(r.status, 2) << r.err;
        const auto lines = apptest::split_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        // Asserted, so that the loop below compares files that are known to exist.
        ASSERT_EQ(listing(dir.work()), before);
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (fs::is_regular_file(dir.work() / before[i])) {
                EXPECT_EQ(apptest::slurp(dir.work() / before[i]), contents[i]) << before[i];
            }
        }
    }
}

// What a killed run leaves (its lock and working copies) is taken over by the
// next run of the same output: it runs, and nothing is left beside the file.
TEST(FlexFaults, LeftoversOfAKilledRunTakenOver)
{
    ScratchDir dir;
    write_file(dir.work() / "run.toml", signal_input(false));
    {
        // A checkpoint after every iteration makes sure that by iteration 4 the run has written
        // flex.h5 and has a working copy lying beside it.
        Child child(dir.work(), {"run.toml", "--set", "output.checkpoint_every=1"});
        ASSERT_TRUE(child.read_until("T 0.2      iter    4")) << child.err();
        // SIGKILL cannot be caught, so the program has no chance to remove its lock and working
        // copies.
        child.signal(SIGKILL);
        EXPECT_EQ(child.finish(), 128 + SIGKILL);
    }
    const auto left = listing(dir.work());
    // Both leftovers must really be there, or the clean folder after the next run would prove
    // nothing.
    EXPECT_NE(std::find(left.begin(), left.end(), "flex.h5.lock"), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), "flex.h5.partial-a"), left.end());
    // The kernel dropped the dead run's flock, but the lock file stayed. The new run has to
    // recognise it and the working copy as flex's own, unlike the foreign files that are refused
    // at the same names.
    const auto r = run_in(dir.work(), FLEX_PATH, {"run.toml", "--quiet", "--restart", "flex.h5"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_no_leftovers(dir.work());
}

// ---- paths outside the output: regular files only, read with a limit -------

// A Wannier90 file, a restart file and the input that are not regular files
// (a FIFO must not block the run), or larger than their limit (a sparse 1 GB
// file must not be read whole): one line saying what the path is, status 2.
TEST(FlexFaults, OutsidePathsMustBeRegularFilesOfBoundedSize)
{
    struct Case {
        std::string what;
        std::function<bool(const fs::path&)> setup; // false: cannot be set up here (skipped)
        std::string input;                          // the input file's name
        std::vector<std::string> args;
        std::string expected;
    };
    // Each of these helpers returns a setup function. They capture only the pointer to a string
    // literal, which stays valid for the whole program.
    const auto fifo = [](const char* name) {
        return [=](const fs::path& d) { return ::mkfifo((d / name).c_str(), 0644) == 0; };
    };
    const auto sparse = [](const char* name, off_t size) {
        return [=](const fs::path& d) {
            const int fd = ::open((d / name).c_str(), O_WRONLY | O_CREAT, 0644);
            // ftruncate extends an empty file without allocating blocks: it reports 1 GB to stat
            // while taking almost no disk space.
            const bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
            ::close(fd);
            return made;
        };
    };
    const auto folder = [](const char* name) {
        return [=](const fs::path& d) { return fs::create_directory(d / name); };
    };
    const auto nothing = [](const fs::path&) { return true; };
    const std::string w90 = "run.toml:2: key model.wannier90_hr: ";
    // off_t(1) << 30 is 1073741824, the byte count in the messages, well above both limits of 64
    // MiB and 4 MiB. Had the program opened a FIFO in the ordinary way, it would wait for a writer
    // and the test would hang instead of failing.
    const std::vector<Case> cases = {
        {"Wannier90 path a FIFO", fifo("w_hr.dat"), "run.toml", {}, w90 + "w_hr.dat: is not a regular file (a FIFO)"},
        {"Wannier90 path a folder", folder("w_hr.dat"), "run.toml", {}, w90 + "w_hr.dat: is a folder"},
        {"Wannier90 path /dev/zero", nothing, "run.toml", {"--set", "model.wannier90_hr=/dev/zero"},
         "key model.wannier90_hr: /dev/zero: is not a regular file (a device)"},
        {"Wannier90 file of 1 GB (sparse)", sparse("w_hr.dat", off_t(1) << 30), "run.toml", {},
         w90 + "w_hr.dat: is larger than 64 MiB (1073741824 bytes)"},
        {"restart path a FIFO", fifo("old.h5"), "plain.toml", {"--restart", "old.h5"},
         "old.h5: cannot restart: is not a regular file (a FIFO)"},
        {"restart path a folder", folder("old.h5"), "plain.toml", {"--restart", "old.h5"},
         "old.h5: cannot restart: is a folder"},
        {"restart path a device", nothing, "plain.toml", {"--restart", "/dev/null"},
         "/dev/null: cannot restart: is not a regular file (a device)"},
        {"input a FIFO", fifo("in.toml"), "in.toml", {}, "in.toml: cannot read the input: is not a regular file (a FIFO)"},
        {"input a folder", folder("in.toml"), "in.toml", {}, "in.toml: cannot read the input: is a folder"},
        {"input of 1 GB (sparse)", sparse("in.toml", off_t(1) << 30), "in.toml", {},
         "in.toml: cannot read the input: is larger than 4 MiB (1073741824 bytes)"},
    };
    std::string wannier_input = small_input();
    // 18 is the length of the two lines replaced, 8 characters for "t = 1.0\n" and 10 for "tp =
    // -0.1\n".
    wannier_input.replace(wannier_input.find("t = 1.0\ntp = -0.1\n"), 18, "wannier90_hr = \"w_hr.dat\"\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // Both inputs are present in every case: run.toml names the Wannier90 file, plain.toml has
        // an ordinary model, so that in the restart cases nothing but the restart path can be
        // refused.
        write_file(dir.work() / "run.toml", wannier_input);
        write_file(dir.work() / "plain.toml", small_input());
        if (!c.setup(dir.work())) {
            std::fprintf(stderr, "[  SKIP    ] %s: cannot be set up here\n", c.what.c_str());
            continue;
        }
        const auto before = listing(dir.work());
        std::vector<std::string> args = {c.input, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_in(dir.work(), FLEX_PATH, args);
        EXPECT_EQ(r.status, 2) << r.err;
        const auto lines = apptest::split_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        // Names only: the paths include FIFOs and a sparse 1 GB file, which the test must not read
        // either.
        EXPECT_EQ(listing(dir.work()), before);
    }
}

// ---- an exception in each stage -------------------------------------------

// std::bad_alloc where the library's parallel work would hand it over: a
// message, the last complete state kept (the converged FLEX stage before the
// pairing stage), status 1, and the restart reaches the answer.
TEST(FlexFaults, ExceptionOrDivergenceInEachStageReportedStateKept)
{
    ScratchDir alone;
    write_file(alone.work() / "run.toml", small_input());
    ASSERT_EQ(run_in(alone.work(), FLEX_PATH, {"run.toml", "--quiet"}).status, 0);
    struct Case {
        std::string fault;
        int status;
        // Matched from the start of standard error, so it has to be the first thing the program
        // says.
        std::string message;
        std::vector<std::string> groups_after;
        // Whether /restart must be present. With no finished group either, the run must not have
        // made a file at all.
        bool restart_group;
        bool same_bytes;
    };
    // The number counts passes through the stage from the start of the run: flex 1 fails before
    // any checkpoint, flex 19 in the second temperature. Pairing 2 falls after the FLEX stage of T
    // = 0.25 was stored, so its group exists without a /restart, and the resumed run can match the
    // reference exactly.
    const std::vector<Case> cases = {
        {"throw:flex:1", 1, "flex: out of memory in the FLEX solve at T = 0.25; nothing was written", {}, false, true},
        {"throw:flex:19", 1, "flex: out of memory in the FLEX solve at T = 0.2; the last complete state is in flex.h5",
         {"T_0.25"}, true, false},
        {"throw:pairing:2", 1,
         "flex: out of memory in the pairing stage at T = 0.25; the last complete state is in flex.h5", {"T_0.25"},
         false, true},
        // A residual gone non-finite ends the solve at once as failed; the
        // state of that iteration is not written over the last checkpoint.
        {"nan:flex:5", 3,
         "flex: T = 0.25: the iteration diverged (a non-finite residual or mu at iteration 5); the last checkpoint "
         "is in flex.h5",
         {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", small_input());
        const auto r = run_in(dir.work(), FLEX_FAULTS_PATH, {"run.toml", "--quiet"}, {"FLEX_FAULT=" + c.fault});
        // 1 for an exception, but 3 for the diverged solve, the status that also stands for a run
        // stopped by its iteration limit.
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        expect_no_leftovers(dir.work());
        // Nothing was written, so there is no file to inspect or to restart from.
        if (c.groups_after.empty() && !c.restart_group) {
            EXPECT_FALSE(fs::exists(dir.work() / "flex.h5"));
            continue;
        }
        {
            h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
            for (const auto& g : c.groups_after) {
                EXPECT_TRUE(h5::has_link(file, g));
            }
            EXPECT_EQ(h5::has_link(file, "restart"), c.restart_group);
            if (c.fault == "nan:flex:5") { // the checkpoint of iteration 4
                // Checkpoints come every 2 iterations, so 4 is the last before the failure at 5. A
                // fifth row would mean that the diverged state had replaced the good one.
                const auto rows = h5::read_table(h5::open_group(file, "restart"), "history", {{"iteration", true, {}}});
                EXPECT_EQ(rows[0].values, (std::vector<double>{1, 2, 3, 4}));
            }
        }
        // The real program without the fault has to finish from the kept state, the diverged solve
        // included.
        const auto resumed = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--quiet"});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        if (c.same_bytes) {
            expect_same_results(alone.work() / "flex.h5", dir.work() / "flex.h5", small_shape, {"d_x2y2", "s"});
        }
    }
}

// ---- a finished file restarted into another output ------------------------

TEST(FlexFaults, FinishedFileRestartedIntoAnotherOutputIsWritten)
{
    ScratchDir dir;
    write_file(dir.work() / "run.toml", small_input());
    ASSERT_EQ(run_in(dir.work(), FLEX_PATH, {"run.toml", "--quiet"}).status, 0);
    const auto before = apptest::slurp(dir.work() / "flex.h5");
    // All temperatures are finished, so there is nothing left to compute, yet the other output
    // must still be written. Run without --quiet, because the closing line with the output's name
    // is checked.
    const auto r = run_in(dir.work(), FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--set", "output.file=other.h5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("results in other.h5"), std::string::npos) << r.err;
    // The restart file is only read when the output goes elsewhere.
    EXPECT_EQ(apptest::slurp(dir.work() / "flex.h5"), before);
    // The new file must hold the complete results and not just a note that the work was already
    // done.
    expect_same_results(dir.work() / "flex.h5", dir.work() / "other.h5", small_shape, {"d_x2y2", "s"});
    expect_no_leftovers(dir.work());
}

} // namespace

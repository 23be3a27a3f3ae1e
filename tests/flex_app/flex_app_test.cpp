// The flex program as a user runs it: bad inputs, the results file against the
// library's own solution, a stop by signal and the restart, a run killed
// outright. Tiny grids (8 x 8, N = 32) keep every case well under a second.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/flex/config.hpp"
#include "apps/flex/h5file.hpp"
#include "apps/flex/results.hpp"
#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"
#include "tests/apps/program_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace h5 = flexapp::h5;
using apptest::ScratchDir;
using numcore::Complex;

// The base input; line numbers matter to the bad-input table.
const std::vector<std::string> base_lines = {
    "[model]",                          // 1
    "t = 1.0",                          // 2
    "tp = -0.1",                        // 3
    "U = 2.0",                          // 4
    "n = 0.9",                          // 5
    "[grid]",                           // 6
    "L = 8",                            // 7
    "N = 32",                           // 8
    "T = 0.2",                          // 9
    "[solver]",                         // 10
    "tolerance = 1e-10",                // 11
    "[eliashberg]",                     // 12
    "enabled = true",                   // 13
    "channels = [\"d_x2y2\", \"s\"]",   // 14
    "[output]",                         // 15
    "file = \"flex.h5\"",               // 16
    "checkpoint_every = 2",             // 17
    "pictures = false",                 // 18
};

// The base with line `line` (1-based) replaced; "" leaves it out.
std::string input_with(int line = 0, const std::string& replacement = "")
{
    std::string text;
    for (int i = 1; i <= int(base_lines.size()); ++i) {
        const std::string& l = i == line ? replacement : base_lines[std::size_t(i - 1)];
        if (!l.empty()) {
            text += l + "\n";
        }
    }
    return text;
}

const std::string sweep = "[sweep]\nT = [0.25, 0.2, 0.15, 0.1]\n";

void write_file(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "a.a.a" of `parts` parts.
std::string dotted(std::size_t parts)
{
    std::string key = "a";
    for (std::size_t i = 1; i < parts; ++i) {
        key += ".a";
    }
    return key;
}

TEST(FlexBadInput, OneLineNamingFileLineAndKeyStatusTwoNothingWritten)
{
    struct Case {
        int line;                 // line replaced (0: none)
        std::string replacement;
        std::vector<std::string> args;
        std::string expected;     // fragment of the one message line
    };
    const std::vector<Case> cases = {
        {5, "n = 0.9\ncolour = 1", {}, "run.toml:6: key model.colour: unknown key"},
        {15, "[outptu]", {}, "run.toml:15: key outptu: unknown section"},
        {4, "U = \"four\"", {}, "run.toml:4: key model.U: expected a number, got a string"},
        {5, "n = 2.0", {}, "run.toml:5: key model.n: the density (both spins) must lie in (0, 2), got 2"},
        {5, "n = 0", {}, "run.toml:5: key model.n: the density (both spins) must lie in (0, 2), got 0"},
        {5, "n = 0.9\nmu = 0.1", {}, "run.toml:6: key model.mu: give either the density n or the chemical potential mu"},
        {5, "", {}, "run.toml:1: key model.n: missing"},
        {4, "", {}, "run.toml:1: key model.U: missing"},
        {9, "T = 0.0", {}, "run.toml:9: key grid.T: the temperature must be > 0, got 0"},
        {9, "T = -0.1", {}, "run.toml:9: key grid.T: the temperature must be > 0"},
        {9, "T = 0.2\nbeta = 5", {}, "run.toml:10: key grid.beta: give either the temperature T or beta"},
        {9, "", {}, "run.toml:6: key grid.T: missing"},
        {7, "L = 14", {}, "run.toml:7: key grid.L: must be a product of powers of 2, 3 and 5 from 2 to 1024"},
        {8, "N = 1", {}, "run.toml:8: key grid.N: must be a product of powers of 2, 3 and 5"},
        {7, "L = 1024", {"--set", "grid.N=16384"}, "run.toml:6: key grid: flex solver: L = 1024, N = 16384 needs"},
        {7, "L = 8.0", {}, "run.toml:7: key grid.L: expected an integer, got a floating-point number"},
        {14, "channels = [\"d_x2y2\", \"f_wave\"]", {}, "run.toml:14: key eliashberg.channels: unknown channel \"f_wave\""},
        {13, "enabled = 1", {}, "run.toml:13: key eliashberg.enabled: expected true or false"},
        {11, "tolerance = 1e-10\nmixing_weight = 1.5", {}, "run.toml:12: key solver.mixing_weight: the weight of the new self-energy must lie in (0, 1]"},
        {11, "tolerance = 1e-10\nmixing = \"broyden\"", {}, "run.toml:12: key solver.mixing: expected \"anderson\" or \"linear\""},
        // A new name beside its old one.
        {11, "tolerance = 1e-10\ntol = 1e-8", {}, "run.toml:12: key solver.tol: give either tolerance or its old name tol, not both"},
        {11, "tolerance = 1e-10\nmixing = 0.5\nmixing_weight = 0.4", {}, "run.toml:13: key solver.mixing_weight: give either mixing_weight or its old name"},
        {16, "file = \"no/such/folder/flex.h5\"", {}, "run.toml:16: key output.file: the folder \"no/such/folder\""},
        {17, "checkpoint_every = -1", {}, "run.toml:17: key output.checkpoint_every: must lie in 0..1000000"},
        {3, "tp = = 0.1", {}, "run.toml:3: not valid TOML"},
        {18, "pictures = false\n[sweep]\nT = []", {}, "run.toml:20: key sweep.T: the list of temperatures is empty"},
        {18, "pictures = false\n[sweep]\nT = [0.2, -0.1]", {}, "run.toml:20: key sweep.T: every temperature must be > 0"},
        {0, "", {"--set", "grid.L=abc"}, "--set grid.L=abc: key grid.L: expected an integer, got a string"},
        {0, "", {"--set", "model.n=3"}, "--set model.n=3: key model.n: the density (both spins) must lie in (0, 2), got 3"},
        {0, "", {"--set", "model.mu=0.2"}, "--set model.mu=0.2: key model.mu: give either the density n or the chemical potential mu"},
        {0, "", {"--set", "model.Uu=3"}, "--set model.Uu=3: key model.Uu: unknown key"},
        {0, "", {"--set", "U=3"}, "--set U=3: expected section.key=value"},
        {0, "", {"--restart", "absent.h5"}, "absent.h5: cannot restart: no such file"},
        {0, "", {"--no-such-option"}, "--no-such-option"},
        // Unknown sections named by the option that brings them.
        {0, "", {"--set", "foo.bar=1"}, "--set foo.bar=1: key foo.bar: unknown section"},
        // Integers beyond 64 bits, reported as written.
        {7, "L = 99999999999999999999", {}, "run.toml:7: key grid.L: the integer 99999999999999999999 lies outside"},
        {0, "", {"--set", "grid.N=-99999999999999999999"}, "key grid.N: the integer -99999999999999999999 lies outside"},
        // The frequency representation: the DLR's keys and the uniform grid's N kept apart.
        {8, "basis = \"ir\"", {}, "run.toml:8: key grid.basis: expected \"matsubara\" or \"dlr\", got \"ir\""},
        {8, "N = 32\nbasis = \"dlr\"", {}, "run.toml:8: key grid.N: N belongs to basis = \"matsubara\""},
        {8, "N = 32\neps = 1e-8", {}, "run.toml:9: key grid.eps: eps belongs to basis = \"dlr\""},
        {8, "basis = \"dlr\"\neps = 1e-20", {}, "run.toml:9: key grid.eps: the DLR's tolerance must lie in [1e-14, 1e-2]"},
        {8, "basis = \"dlr\"\nomega_max = -1", {}, "run.toml:9: key grid.omega_max: must be a positive finite energy"},
        {8, "basis = \"dlr\"\nomega_max = 1e7", {}, "run.toml:9: key grid.omega_max: the DLR's Lambda = omega_max / T = 5e+07"},
        {8, "basis = \"dlr\"\nomega_max = 1e-3", {}, "run.toml:9: key grid.omega_max: omega_max = 0.001 does not cover the spectrum the DLR fits: it must be at least W + U/2 = 9 (band width W = 8, U = 2"},
        // Two sides L = [L1, L2]: each an FFT length, exactly two, integers; the
        // memory counted on L1 L2; the square's channels lost with its quarter turns.
        {7, "L = [8, 14]", {}, "run.toml:7: key grid.L: side L2 must be a product of powers of 2, 3 and 5 from 2 to 1024 (an FFT length), got 14"},
        {7, "L = [\n  7,\n  8]", {}, "run.toml:8: key grid.L: side L1 must be a product of powers of 2, 3 and 5"},
        {7, "L = [8, 6, 4]", {}, "run.toml:7: key grid.L: expected the side L or the two sides [L1, L2], got an array of 3 values"},
        {7, "L = [8, 6.0]", {}, "run.toml:7: key grid.L: side L2: expected an integer, got a floating-point number"},
        {0, "", {"--set", "grid.L=[8, 1]"}, "--set grid.L=[8, 1]: key grid.L: side L2 must be a product of powers of 2, 3 and 5"},
        {7, "L = [1024, 1000]", {"--set", "grid.N=16384", "--set", "eliashberg.channels=[\"s\"]"}, "run.toml:6: key grid: flex solver: L1 x L2 = 1024 x 1000, N = 16384 needs"},
        {7, "L = [8, 4]", {}, "run.toml:14: key eliashberg.channels: unknown channel \"d_x2y2\" (channels: s, s_ext, d_xy, p_x, p_y; the band's point group is C2v on the 8 x 4 grid"},
        // The Stoner hold: its limits inside (0, 1 - 1e-12], the final one not below the first.
        {11, "tolerance = 1e-10\nstoner_limit = 1.0", {}, "run.toml:12: key solver.stoner_limit: the Stoner factor the iteration is held below must lie in (0, 1 - 1e-12]"},
        {11, "tolerance = 1e-10\nstoner_limit = 0.999\nstoner_limit_final = 0.99", {}, "run.toml:13: key solver.stoner_limit_final: must be 0 (the hold stays at stoner_limit) or lie in [stoner_limit = 0.999, "},
        {11, "tolerance = 1e-10\nstoner_limit_final = 1.0", {}, "run.toml:12: key solver.stoner_limit_final: must be 0"},
        {11, "tolerance = 1e-10\nhold_secant = \"linear\"", {}, "run.toml:12: key solver.hold_secant: expected \"log_distance\" or \"inverse_distance\", got \"linear\""},
        {11, "tolerance = 1e-10\nsymmetrise = 1", {}, "run.toml:12: key solver.symmetrise: expected true or false"},
        // The solver's own limits, checked with its numbers.
        {11, "tolerance = 1e-10\nanderson_depth = 50", {}, "run.toml:12: key solver.anderson_depth: must lie in 1..20"},
        // Ranges where the numerics hold (config.hpp).
        {2, "t = 1e300", {}, "run.toml:2: key model.t: |t| must be at most 1000"},
        {2, "t = 0.0", {"--set", "model.tp=0"}, "run.toml:2: key model.t: the band t = 0, tp = 0 has no width"},
        {4, "U = 1e6", {}, "run.toml:4: key model.U: must be at most 100 times the bandwidth W = 8, got 1e+06"},
        {5, "mu = 1e4", {}, "run.toml:5: key model.mu: |mu| must be at most"},
        {5, "n = 1e-9", {}, "run.toml:5: key model.n: must lie in [1e-06, 2 - 1e-06], got 1e-09"},
        {9, "T = 1e-9", {}, "run.toml:9: key grid.T: T = 1e-09 is too low for the bandwidth"},
        {9, "beta = 1e9", {}, "run.toml:9: key grid.beta: T = 1e-09 is too low for the bandwidth"},
        {18, "pictures = false\n[sweep]\nT = [0.2, 1e9]", {}, "run.toml:20: key sweep.T: T = 1e+09 is too high"},
        // Values nested deeper than the parser should recurse, in the file and in an option.
        {4, "U = " + std::string(10000, '[') + std::string(10000, ']'), {},
         "run.toml:4: key model.U: values nested deeper than 16 levels"},
        {0, "", {"--set", "model.U=" + std::string(10000, '[') + std::string(10000, ']')},
         "key model.U: values nested deeper than 16 levels"},
        // The same hidden behind each of TOML's string forms, which the scanner
        // must end where the parser does: a multi-line literal or basic string
        // closed by four or five quotes (one or two of them its content), an
        // escaped quote in a basic string, a quote inside a literal one.
        {4, "U = 2.0\nnote = '''a''''\ndeep = " + std::string(10000, '[') + std::string(10000, ']'), {},
         "run.toml:6: key model.deep: values nested deeper than 16 levels"},
        {4, "U = 2.0\nnote = \"\"\"a\"\"\"\"\"\ndeep = " + std::string(10000, '[') + std::string(10000, ']'), {},
         "run.toml:6: key model.deep: values nested deeper than 16 levels"},
        {4, "U = 2.0\nnote = \"a\\\"b\" # \"\ndeep = " + std::string(10000, '[') + std::string(10000, ']'), {},
         "run.toml:6: key model.deep: values nested deeper than 16 levels"},
        {4, "U = 2.0\nnote = '''\nline\\''' # '\ndeep = " + std::string(10000, '[') + std::string(10000, ']'), {},
         "run.toml:7: key model.deep: values nested deeper than 16 levels"},
        {0, "", {"--set", "model.U='''a''''" + std::string(10000, '[') + std::string(10000, ']')},
         "key model.U: values nested deeper than 16 levels"},
        // Dotted keys and table headers of many parts (the parser's time grows
        // with their square): a header, a key, an inline table in an option.
        {18, "pictures = false\n[" + dotted(30000) + "]", {}, "run.toml:19: a dotted key or table header of more than 16 parts"},
        {4, dotted(17) + " = 2.0", {}, "run.toml:4: a dotted key or table header of more than 16 parts"},
        {0, "", {"--set", "model.U={" + dotted(20000) + " = 1}"}, "a dotted key or table header of more than 16 parts"},
        // A line longer than 64 KiB (the parser's time grows with its square),
        // in the file and in an option.
        {18, "pictures = false\n" + dotted(100000) + " = 1", {}, "run.toml:19: a line of 200003 bytes, more than 64 KiB"},
        {0, "", {"--set", "model.U=[" + std::string(70000, '1') + "]"}, "a line of 70002 bytes, more than 64 KiB"},
        // An input larger than 4 MiB is refused before it is parsed.
        {18, "pictures = false\n# " + std::string(std::size_t(5) << 20, 'x'), {},
         "run.toml: cannot read the input: is larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", input_with(c.line, c.replacement));
        std::vector<std::string> args = {"run.toml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = dir.run(FLEX_PATH, args);
        EXPECT_EQ(r.status, 2);
        const auto lines = apptest::split_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].rfind("flex: ", 0), 0u) << lines[0];
        // A short excerpt of a long value at most, never the value whole.
        EXPECT_LT(lines[0].size(), 400u) << lines[0].substr(0, 400);
        EXPECT_EQ(listing(dir.work()), std::vector<std::string>{"run.toml"});
    }
    // The missing input file itself.
    ScratchDir dir;
    const auto r = dir.run(FLEX_PATH, {"absent.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "flex: absent.toml: cannot read the input: no such file\n");
    EXPECT_TRUE(listing(dir.work()).empty());
}

// The old key names are read for this release: the same run as the new
// names, and exactly one note on stderr for each old name used.
TEST(FlexInput, OldKeyNamesStillReadWithOneNoteEach)
{
    const std::string old_solver = "tol = 1e-9\nmax_iter = 77\nmixing = 0.3\nmixing_kind = \"linear\"";
    const std::string new_solver = "tolerance = 1e-9\nmax_iterations = 77\nmixing_weight = 0.3\nmixing = \"linear\"";
    const auto with_eliashberg = [](std::string text, const std::string& keys) {
        const std::string at = "enabled = true\n";
        text.insert(text.find(at) + at.size(), keys + "\n");
        return text;
    };
    const std::string old_text = with_eliashberg(input_with(11, old_solver), "tol = 1e-7\nmax_iter = 55");
    const std::string new_text = with_eliashberg(input_with(11, new_solver), "tolerance = 1e-7\nmax_iterations = 55");
    const flexapp::RunConfig a = flexapp::parse_config(old_text, "run.toml", {});
    const flexapp::RunConfig b = flexapp::parse_config(new_text, "run.toml", {});
    for (const flexapp::RunConfig* c : {&a, &b}) {
        EXPECT_EQ(c->solver.tolerance, 1e-9);
        EXPECT_EQ(c->solver.max_iterations, 77);
        EXPECT_EQ(c->solver.mixing_weight, 0.3);
        EXPECT_TRUE(c->solver.mixing == numcore::flex::Mixing::linear);
        EXPECT_EQ(c->eliashberg_settings.tolerance, 1e-7);
        EXPECT_EQ(c->eliashberg_settings.max_iterations, 55);
    }
    EXPECT_TRUE(b.notes.empty());
    const std::vector<std::string> expected = {
        "flex: note: run.toml:11: [solver] tol is now tolerance; the old name is read for this release",
        "flex: note: run.toml:12: [solver] max_iter is now max_iterations; the old name is read for this release",
        "flex: note: run.toml:13: [solver] mixing as a number is now mixing_weight; the old name is read for this release",
        "flex: note: run.toml:14: [solver] mixing_kind is now mixing; the old name is read for this release",
        "flex: note: run.toml:17: [eliashberg] tol is now tolerance; the old name is read for this release",
        "flex: note: run.toml:18: [eliashberg] max_iter is now max_iterations; the old name is read for this release",
    };
    std::vector<std::string> notes = a.notes;
    std::sort(notes.begin(), notes.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(notes, sorted);
    // The program prints them, once each, and runs.
    ScratchDir dir;
    write_file(dir.work() / "run.toml", old_text);
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "eliashberg.enabled=false"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> printed = apptest::split_lines(r.err);
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, sorted) << r.err;
}

// The nesting scanner ends every TOML string where the parser does: values
// whose text holds more brackets than the nesting limit, inside strings of
// each form (and their closing rules), are read as the strings they are, in
// the file and in an option; the parsed value is the oracle's literal text.
TEST(FlexInput, BracketsInsideStringsOfEveryFormAreText)
{
    const std::string b(20, '[');
    struct Case {
        std::string toml;     // the value as written
        std::string expected; // the string it stands for
    };
    const std::vector<Case> cases = {
        {"'" + b + "'", b},
        {"'" + b + "\\'", b + "\\"},                       // no escapes in a literal string
        {"\"" + b + "\\\"" + b + "\"", b + "\"" + b},       // an escaped quote in a basic one
        {"\"" + b + "\\\\\"", b + "\\"},                    // an escaped backslash before the closing quote
        {"'''" + b + "'''", b},
        {"'''" + b + "''''", b + "'"},                      // one quote of content before the closing three
        {"'''" + b + "'''''", b + "''"},                    // two
        {"\"\"\"" + b + "\"\"\"\"", b + "\""},
        {"\"\"\"" + b + "\"\"\"\"\"", b + "\"\""},
        {"\"\"\"" + b + "\\\"\"\"\"\"\"", b + "\"\"\""},    // an escaped quote, then two of content, then three
        {"'''\n" + b + "'''", b},                          // the newline after the opening quotes is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        const std::string text = input_with(16, "file = " + c.toml);
        EXPECT_EQ(flexapp::parse_config(text, "run.toml", {}).output_file, c.expected);
        if (c.toml.find('\n') == std::string::npos) {
            EXPECT_EQ(flexapp::parse_config(input_with(), "run.toml", {"output.file=" + c.toml}).output_file,
                      c.expected);
        }
    }
    // An option value above 4 MiB is refused before it is parsed, named by a short excerpt.
    try {
        flexapp::parse_config(input_with(), "run.toml", {"output.file=" + std::string(std::size_t(5) << 20, 'x')});
        ADD_FAILURE() << "a 5 MiB option value was read";
    } catch (const flexapp::InputError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("the value is 5242892 bytes, more than 4 MiB"), std::string::npos) << what.substr(0, 300);
        EXPECT_LT(what.size(), 300u);
    }
}

// A running flex whose standard error comes through a pipe of one page: the
// program blocks on its progress lines unless they are read, so a signal sent
// after reading a few lines arrives part-way through the run.
class Child {
public:
    Child(const fs::path& work, const std::vector<std::string>& args)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 2);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::close(fds[0]);
            if (::chdir(work.c_str()) != 0) {
                ::_exit(127);
            }
            std::vector<char*> argv{const_cast<char*>(FLEX_PATH)};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(FLEX_PATH, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~Child()
    {
        if (fd_ >= 0) {
            finish();
        }
    }
    // Reads `count` whole lines (false at the end of output).
    bool read_lines(int count)
    {
        char c;
        while (count > 0 && ::read(fd_, &c, 1) == 1) {
            err_ += c;
            count -= (c == '\n');
        }
        return count == 0;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Reads the rest and waits: the exit status, or 128 + the signal.
    int finish()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            err_.append(buf, std::size_t(n));
        }
        ::close(fd_);
        fd_ = -1;
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    const std::string& err() const { return err_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string err_;
};

std::vector<hsize_t> shape(const flexapp::RunConfig& c)
{
    return {hsize_t(c.model.frequencies), hsize_t(c.model.side), hsize_t(numcore::flex::second_side(c.model))};
}

double max_abs_difference(const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d = std::max(d, std::hypot(a[i].re - b[i].re, a[i].im - b[i].im));
    }
    return d;
}

double max_abs(const std::vector<Complex>& a)
{
    double d = 0.0;
    for (const auto& z : a) {
        d = std::max(d, std::hypot(z.re, z.im));
    }
    return d;
}

// The program's temperature ladder replayed through the library: each
// temperature warm-started from the solution before it, as the program does
// (on the DLR, onto that temperature's basis); visit(T, solution) checks each.
void replay_ladder(const flexapp::RunConfig& config,
                   const std::function<void(double, const numcore::flex::Solution&)>& visit)
{
    std::optional<numcore::flex::Solution> previous;
    for (const double T : config.temperatures) {
        SCOPED_TRACE("T = " + std::to_string(T));
        numcore::flex::Parameters p = config.model;
        p.temperature = T;
        numcore::flex::State warm;
        if (previous) {
            warm = config.basis == "dlr"
                       ? numcore::flex::warm_start(*previous, p, *flexapp::representation_at(config, T, 1))
                       : numcore::flex::warm_start(*previous, p);
        }
        const auto s = numcore::flex::solve(p, config.solver, previous ? &warm : nullptr, {});
        visit(T, s);
        previous = s;
    }
}

// The file of an uninterrupted run holds, bit for bit, what the library gives
// for the same sweep (each temperature warm-started from the one before).
TEST(FlexResults, FileHoldsTheSolversValuesBitForBit)
{
    ScratchDir dir;
    const std::string text = input_with(0) + sweep;
    write_file(dir.work() / "run.toml", text);
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;

    const auto config = flexapp::parse_config(text, "run.toml", {});
    h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
    replay_ladder(config, [&](const double T, const numcore::flex::Solution& s) {
        ASSERT_TRUE(s.converged);
        const auto pairing = numcore::eliashberg::solve(s, config.channels, config.eliashberg_settings);

        h5::Handle g = h5::open_group(file, flexapp::temperature_group(T));
        EXPECT_EQ(h5::read_double_attribute(g, "T"), T);
        EXPECT_EQ(h5::read_double_attribute(g, "mu"), s.mu);
        EXPECT_EQ(h5::read_double_attribute(g, "density"), s.density);
        EXPECT_EQ(h5::read_double_attribute(g, "hartree"), s.hartree);
        EXPECT_EQ(h5::read_double_attribute(g, "stoner"), s.stoner);
        EXPECT_EQ(h5::read_double_attribute(g, "chi_s_max"), s.chi_s_max);
        EXPECT_EQ(h5::read_integer_attribute(g, "iterations"), s.iterations);
        EXPECT_EQ(h5::read_integer_attribute(g, "converged"), 1);
        EXPECT_TRUE(h5::read_complex(g, "G", shape(config)) == s.g);
        EXPECT_TRUE(h5::read_complex(g, "sigma", shape(config)) == s.sigma);
        EXPECT_TRUE(h5::read_doubles(g, "chi_s", shape(config)) == s.chi_s);
        EXPECT_TRUE(h5::read_doubles(g, "chi_c", shape(config)) == s.chi_c);
        const auto history = h5::read_table(g, "history", {{"residual", false, {}}, {"mu", false, {}}});
        ASSERT_EQ(history[0].values.size(), s.history.size());
        for (std::size_t i = 0; i < s.history.size(); ++i) {
            EXPECT_EQ(history[0].values[i], s.history[i].residual);
            EXPECT_EQ(history[1].values[i], s.history[i].mu);
        }
        h5::Handle e = h5::open_group(g, "eliashberg");
        for (const auto& c : pairing) {
            const std::string name = numcore::eliashberg::channel_name(c.channel);
            EXPECT_EQ(h5::read_double_attribute(e, "lambda_" + name), c.lambda);
            EXPECT_TRUE(h5::read_doubles(e, "gap_" + name, shape(config)) == c.gap);
        }
    });
    EXPECT_FALSE(h5::has_link(file, "restart"));
}

// The same on the DLR: the fields at each temperature's nodes, the basis
// beside them, warm starts carried into the next temperature's basis.
TEST(FlexResults, DlrFileHoldsTheSolversValuesAndItsBasis)
{
    ScratchDir dir;
    const std::string text = input_with(8, "basis = \"dlr\"") + sweep;
    write_file(dir.work() / "run.toml", text);
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;

    const auto config = flexapp::parse_config(text, "run.toml", {});
    ASSERT_EQ(config.basis, "dlr");
    // 2 W: the band runs from -3.6 at Gamma to 4.4 at (pi, pi) (t = 1, t' = -0.1)
    EXPECT_EQ(config.dlr_omega_max, 16.0);
    h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
    replay_ladder(config, [&](const double T, const numcore::flex::Solution& s) {
        ASSERT_TRUE(s.converged);
        const std::size_t r_nodes = s.representation->shape().fermion_slices;
        const std::vector<hsize_t> shape = {hsize_t(r_nodes), 8, 8};
        EXPECT_EQ(flexapp::field_slices(config, T), r_nodes);
        h5::Handle g = h5::open_group(file, flexapp::temperature_group(T));
        EXPECT_EQ(h5::read_double_attribute(g, "mu"), s.mu);
        EXPECT_EQ(h5::read_integer_attribute(g, "iterations"), s.iterations);
        EXPECT_TRUE(h5::read_complex(g, "sigma", shape) == s.sigma);
        EXPECT_TRUE(h5::read_doubles(g, "chi_s", shape) == s.chi_s);
        h5::Handle b = h5::open_group(g, "basis");
        EXPECT_EQ(h5::read_double_attribute(b, "Lambda"), config.dlr_omega_max / T);
        EXPECT_EQ(h5::read_double_attribute(b, "eps"), 1e-10);
        EXPECT_EQ(h5::read_doubles(b, "omega", {hsize_t(r_nodes)}).size(), r_nodes);
    });
}

// Runs `uniform` (the uniform grid, at the two N given) and `dlr` through
// the program at T = 0.2 and compares each channel's lambda: the DLR's against
// the finer grid, or for s_ext (whose uniform error falls like 1/N) against
// the two extrapolated in 1/N.
void expect_dlr_lambdas_as_the_uniform_grids(const std::string& uniform, const std::string& dlr,
                                             const std::array<const char*, 2>& sizes,
                                             const std::vector<std::string>& channels)
{
    ScratchDir dir;
    write_file(dir.work() / "uniform.toml", uniform);
    write_file(dir.work() / "dlr.toml", dlr);
    for (const char* n : sizes) {
        const auto u = dir.run(FLEX_PATH, {"uniform.toml", "--quiet", "--set", std::string("grid.N=") + n, "--set",
                                           std::string("output.file=uniform") + n + ".h5"});
        ASSERT_EQ(u.status, 0) << u.err;
    }
    const auto d = dir.run(FLEX_PATH, {"dlr.toml", "--quiet", "--set", "output.file=dlr.h5"});
    ASSERT_EQ(d.status, 0) << d.err;
    // the files stay open while their groups are read
    h5::Handle files[] = {h5::open_file((dir.work() / (std::string("uniform") + sizes[0] + ".h5")).string(), false),
                          h5::open_file((dir.work() / (std::string("uniform") + sizes[1] + ".h5")).string(), false),
                          h5::open_file((dir.work() / "dlr.h5").string(), false)};
    const auto pairing = [&](int i) {
        return h5::open_group(h5::open_group(files[i], flexapp::temperature_group(0.2)), "eliashberg");
    };
    h5::Handle coarse = pairing(0);
    h5::Handle fine = pairing(1);
    h5::Handle on_dlr = pairing(2);
    for (const std::string& name : channels) {
        const double l1 = h5::read_double_attribute(coarse, "lambda_" + name);
        const double l2 = h5::read_double_attribute(fine, "lambda_" + name);
        const double oracle = name == "s_ext" ? 2.0 * l2 - l1 : l2;
        EXPECT_NEAR(h5::read_double_attribute(on_dlr, "lambda_" + name), oracle, 2e-6 * std::fabs(oracle)) << name;
    }
}

// The pairing channels whose kernels take their own path on the DLR (p: the
// odd product; s_ext: the contact constraint over all frequencies), run by
// the program on the DLR and on uniform grids of N = 256 and 512: the same
// eigenvalues to the uniform grid's own error. s_ext's errs like 1/N there
// (1.3e-5 relative at N = 256 on this lattice), so its oracle is the two
// grids extrapolated in 1/N.
TEST(FlexResults, DlrRunsTheOddAndExtendedSChannelsAsTheUniformGridDoes)
{
    const std::string channels = "channels = [\"p\", \"s_ext\", \"d_x2y2\"]";
    std::string dlr_text;
    for (int i = 1; i <= int(base_lines.size()); ++i) {
        const std::string l = i == 8 ? "basis = \"dlr\"" : i == 14 ? channels : base_lines[std::size_t(i - 1)];
        dlr_text += l + "\n";
    }
    expect_dlr_lambdas_as_the_uniform_grids(input_with(14, channels), dlr_text, {"256", "512"},
                                            {"p", "s_ext", "d_x2y2"});
}

// The same on the triangular lattice (C6v), whose odd channels go through
// both sine weights and both central differences: 12 x 12, T = 0.2, the DLR
// against the uniform grid at N = 512 and 1024 (measured: p, f_x, f_y and d
// within 1e-6 of N = 1024, s_ext within 1e-8 of the two extrapolated in 1/N).
TEST(FlexResults, DlrRunsTheTriangularLatticesOddChannelsAsTheUniformGridDoes)
{
    const std::string head = "[model]\nlattice = \"triangular\"\n"
                             "hopping = [[1, 0, -1.0], [0, 1, -1.0], [1, 1, -1.0], [2, 0, 0.15], [0, 2, 0.15], "
                             "[2, 2, 0.15]]\nU = 5.0\nn = 1.2\n[grid]\nL = 12\nT = 0.2\n";
    const std::string tail = "[solver]\nthreads = 1\n[eliashberg]\nenabled = true\n"
                             "channels = [\"s_ext\", \"p\", \"d\", \"f_x(x2-3y2)\", \"f_y(3x2-y2)\"]\n"
                             "[output]\npictures = false\n";
    expect_dlr_lambdas_as_the_uniform_grids(head + "N = 512\n" + tail, head + "basis = \"dlr\"\n" + tail,
                                            {"512", "1024"}, {"s_ext", "p", "d", "f_x(x2-3y2)", "f_y(3x2-y2)"});
}

// A limit below the solution's Stoner factor: the run settles on the held
// map's fixed point and says so (status 3, the held U' named); the same run
// with the hold moving towards the instability reaches the solution at U,
// the one the ordinary limit gives.
TEST(FlexResults, HeldFixedPointIsNotConvergedAndAMovingHoldReachesTheSolution)
{
    ScratchDir dir;
    write_file(dir.work() / "run.toml", input_with(13, "enabled = false"));
    const auto held = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "model.U=3", "--set",
                                          "solver.stoner_limit=0.5", "--set", "output.file=held.h5"});
    EXPECT_EQ(held.status, 3) << held.err;
    EXPECT_NE(held.err.find("(held at the Stoner limit;"), std::string::npos) << held.err;
    EXPECT_NE(held.err.find("not on the solution at U = 3"), std::string::npos) << held.err;
    const auto moving = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "model.U=3", "--set",
                                            "solver.stoner_limit=0.5", "--set", "solver.stoner_limit_final=0.999",
                                            "--set", "output.file=moving.h5"});
    ASSERT_EQ(moving.status, 0) << moving.err;
    const auto plain = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "model.U=3", "--set",
                                           "output.file=plain.h5"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    h5::Handle a = h5::open_file((dir.work() / "moving.h5").string(), false);
    h5::Handle b = h5::open_file((dir.work() / "plain.h5").string(), false);
    h5::Handle ga = h5::open_group(a, flexapp::temperature_group(0.2));
    h5::Handle gb = h5::open_group(b, flexapp::temperature_group(0.2));
    EXPECT_GT(h5::read_double_attribute(gb, "stoner"), 0.5);
    EXPECT_NEAR(h5::read_double_attribute(ga, "mu"), h5::read_double_attribute(gb, "mu"), 1e-8);
    EXPECT_NEAR(h5::read_double_attribute(ga, "stoner"), h5::read_double_attribute(gb, "stoner"), 1e-8);
}

// Which grid a file gets: the DLR unless it names the uniform grid or its N,
// so files written for the uniform grid keep their meaning.
TEST(FlexInput, BasisDefaultsToTheDlrUnlessNIsGiven)
{
    struct Case {
        int line;
        std::string replacement;
        std::vector<std::string> args;
        std::string basis;
    };
    const std::vector<Case> cases = {
        {8, "", {}, "dlr"},
        {0, "", {}, "matsubara"},
        {8, "", {"grid.N=64"}, "matsubara"},
        {8, "N = 64\nbasis = \"matsubara\"", {}, "matsubara"},
        {8, "eps = 1e-8", {}, "dlr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replacement + (c.args.empty() ? "" : " " + c.args.back()));
        const auto config = flexapp::parse_config(input_with(c.line, c.replacement), "run.toml", c.args);
        EXPECT_EQ(config.basis, c.basis);
    }
}

// A DLR sweep stopped at the iteration limit, then restarted with the
// ordinary limit: the uninterrupted run's results, to the solver's tolerance.
TEST(FlexRestart, DlrRunRestartedReachesTheUninterruptedResult)
{
    ScratchDir dir;
    const std::string text = input_with(8, "basis = \"dlr\"") + sweep;
    write_file(dir.work() / "run.toml", text);
    const auto whole = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "output.file=whole.h5"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto stopped = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "solver.max_iterations=4"});
    ASSERT_EQ(stopped.status, 3) << stopped.err;
    const auto resumed = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--restart", "flex.h5"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    h5::Handle a = h5::open_file((dir.work() / "whole.h5").string(), false);
    h5::Handle b = h5::open_file((dir.work() / "flex.h5").string(), false);
    for (const double T : {0.25, 0.2, 0.15, 0.1}) {
        SCOPED_TRACE("T = " + std::to_string(T));
        h5::Handle ga = h5::open_group(a, flexapp::temperature_group(T));
        h5::Handle gb = h5::open_group(b, flexapp::temperature_group(T));
        EXPECT_NEAR(h5::read_double_attribute(gb, "mu"), h5::read_double_attribute(ga, "mu"), 1e-8);
        h5::Handle ea = h5::open_group(ga, "eliashberg");
        h5::Handle eb = h5::open_group(gb, "eliashberg");
        EXPECT_NEAR(h5::read_double_attribute(eb, "lambda_d_x2y2"), h5::read_double_attribute(ea, "lambda_d_x2y2"),
                    1e-7);
        EXPECT_TRUE(h5::has_link(gb, "basis"));
    }
}

// Stopped by SIGTERM or SIGINT part-way through a sweep, then restarted: the
// same converged results as an uninterrupted run, to the solver's tolerance.
TEST(FlexRestart, StopBySignalThenRestartReachesTheUninterruptedResult)
{
    const std::string text = input_with(0) + sweep;
    const auto config = flexapp::parse_config(text, "run.toml", {});
    ScratchDir whole;
    write_file(whole.work() / "run.toml", text);
    ASSERT_EQ(whole.run(FLEX_PATH, {"run.toml", "--quiet"}).status, 0);

    for (const auto& [sig, status] : std::map<int, int>{{SIGINT, 130}, {SIGTERM, 143}}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        ScratchDir dir;
        write_file(dir.work() / "run.toml", text);
        {
            Child child(dir.work(), {"run.toml"});
            ASSERT_TRUE(child.read_lines(5)) << child.err();
            child.signal(sig);
            EXPECT_EQ(child.finish(), status) << child.err();
            EXPECT_NE(child.err().find("stopped by signal " + std::to_string(sig)), std::string::npos) << child.err();
        }
        {
            h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
            EXPECT_TRUE(h5::has_link(file, "restart"));
            EXPECT_FALSE(h5::has_link(file, "T_0.1")); // the sweep did not get that far
        }
        // A restart file for another model is refused before anything is written.
        const auto before = apptest::slurp(dir.work() / "flex.h5");
        const auto wrong = dir.run(FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--set", "model.U=2.5"});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.err, "flex: flex.h5: cannot restart: the file was written for U = 2, the input gives 2.5\n");
        EXPECT_EQ(apptest::slurp(dir.work() / "flex.h5"), before);

        const auto resumed = dir.run(FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--quiet"});
        ASSERT_EQ(resumed.status, 0) << resumed.err;

        h5::Handle a = h5::open_file((whole.work() / "flex.h5").string(), false);
        h5::Handle b = h5::open_file((dir.work() / "flex.h5").string(), false);
        EXPECT_FALSE(h5::has_link(b, "restart"));
        for (const double T : config.temperatures) {
            SCOPED_TRACE("T = " + std::to_string(T));
            h5::Handle ga = h5::open_group(a, flexapp::temperature_group(T));
            h5::Handle gb = h5::open_group(b, flexapp::temperature_group(T));
            EXPECT_EQ(h5::read_integer_attribute(gb, "converged"), 1);
            // The residual is the relative L1 change of Sigma per iteration; two
            // paths to the fixed point agree to a few times the tolerance.
            const double tol = config.solver.tolerance;
            const auto sa = h5::read_complex(ga, "sigma", shape(config));
            const auto sb = h5::read_complex(gb, "sigma", shape(config));
            EXPECT_LE(max_abs_difference(sa, sb), 100 * tol * max_abs(sa));
            EXPECT_NEAR(h5::read_double_attribute(gb, "mu"), h5::read_double_attribute(ga, "mu"), 100 * tol);
            EXPECT_NEAR(h5::read_double_attribute(gb, "stoner"), h5::read_double_attribute(ga, "stoner"), 100 * tol);
            h5::Handle ea = h5::open_group(ga, "eliashberg");
            h5::Handle eb = h5::open_group(gb, "eliashberg");
            for (const char* c : {"lambda_d_x2y2", "lambda_s"}) {
                EXPECT_NEAR(h5::read_double_attribute(eb, c), h5::read_double_attribute(ea, c), 1e-6);
            }
        }
        const auto rows = h5::read_table(b, "summary", {{"T", false, {}}, {"converged", true, {}}});
        EXPECT_EQ(rows[0].values, config.temperatures);
        EXPECT_EQ(rows[1].values, std::vector<double>(4, 1.0));
    }
}

// SIGKILL gives the program no chance to tidy up: whenever it comes, the file
// is the previous complete one or a complete checkpoint, never a torn write.
TEST(FlexRestart, KilledRunLeavesACompleteFile)
{
    const std::string text = input_with(17, "checkpoint_every = 1") + sweep;
    ScratchDir dir;
    write_file(dir.work() / "run.toml", text);
    ASSERT_EQ(dir.run(FLEX_PATH, {"run.toml", "--quiet"}).status, 0);
    const auto previous = apptest::slurp(dir.work() / "flex.h5");

    for (const int lines : {1, 3, 7, 12}) {
        SCOPED_TRACE("killed after " + std::to_string(lines) + " lines");
        {
            Child child(dir.work(), {"run.toml"});
            ASSERT_TRUE(child.read_lines(lines));
            child.signal(SIGKILL);
            EXPECT_EQ(child.finish(), 128 + SIGKILL);
        }
        const auto now = apptest::slurp(dir.work() / "flex.h5");
        if (now == previous) {
            continue;
        }
        // A checkpoint of the new run: complete and readable throughout.
        h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
        EXPECT_EQ(h5::read_string_attribute(file, "program"), "flex");
        h5::Handle r = h5::open_group(file, "restart");
        EXPECT_EQ(h5::read_complex(r, "sigma", {32, 8, 8}).size(), 32u * 64u);
        const auto rows = h5::read_table(file, "summary", {{"T", false, {}}});
        for (const double T : rows[0].values) {
            h5::Handle g = h5::open_group(file, flexapp::temperature_group(T));
            EXPECT_EQ(h5::read_complex(g, "G", {32, 8, 8}).size(), 32u * 64u);
        }
    }
    // And the run goes on from whatever the kill left.
    const auto resumed = dir.run(FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--quiet"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
}

TEST(FlexRun, NotConvergedSaysSoExitsThreeAndKeepsTheLastState)
{
    ScratchDir dir;
    write_file(dir.work() / "run.toml", input_with(11, "tolerance = 1e-10\nmax_iterations = 3"));
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--quiet"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("flex: T = 0.2: not converged after 3 iterations"), std::string::npos) << r.err;
    h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
    h5::Handle g = h5::open_group(file, "T_0.2");
    EXPECT_EQ(h5::read_integer_attribute(g, "converged"), 0);
    EXPECT_EQ(h5::read_integer_attribute(g, "iterations"), 3);
    h5::Handle restart = h5::open_group(file, "restart");
    EXPECT_EQ(h5::read_double_attribute(restart, "mu"), h5::read_double_attribute(g, "mu"));
    EXPECT_TRUE(h5::read_complex(restart, "sigma", {32, 8, 8}) == h5::read_complex(g, "sigma", {32, 8, 8}));
}

} // namespace

namespace {

// [model] with a band of its own: lines 2 and 3 (t, tp) replaced.
std::string band_input(const std::string& band, const std::string& channels = "")
{
    std::string text = input_with(3, band);
    const std::string t_line = "t = 1.0\n";
    text.erase(text.find(t_line), t_line.size());
    if (!channels.empty()) {
        const std::string old = "channels = [\"d_x2y2\", \"s\"]";
        text.replace(text.find(old), old.size(), channels);
    }
    return text;
}

TEST(FlexBandInput, RefusedWithFileLineAndKey)
{
    struct Case {
        std::string band;
        std::string channels;
        std::string expected;
    };
    const std::string tri = "lattice = \"triangular\"\nhopping = [[1, 0, -1.0], [0, 1, -1.0], [1, 1, -1.0]]";
    const std::vector<Case> cases = {
        {"lattice = \"hexagon\"\nhopping = [[1, 0, -1.0]]", "", "run.toml:2: key model.lattice: unknown lattice \"hexagon\""},
        {"lattice = \"triangular\"", "", "run.toml:2: key model.lattice: a lattice other than the square's own needs its band"},
        {"lattice = \"square\"\nhopping = [[1, 0, -1.0], [-1, 0, -0.5]]", "", "run.toml:3: key model.hopping: the hopping list: entry 2, R = (-1, 0): t(R) = -0.5 differs from t(-R)"},
        {"lattice = \"square\"\nhopping = [[1, 0.5, -1.0]]", "", "run.toml:3: key model.hopping: expected [R1, R2, t]"},
        {"hopping = [[1, 0, -1.0]]", "", "run.toml:2: key model.hopping: a hopping list needs its lattice"},
        {"hopping = [[1, 0, -1.0]]\nt = 1.0", "", "run.toml:3: key model.t: the square's shorthand t cannot stand beside"},
        {"lattice = \"rectangular\"\nhopping = [[1, 0, -1.0], [0, 1, -0.5]]", "", "run.toml:2: key model.lattice: the rectangular lattice needs its side ratio"},
        {"a1 = [1.0, 0.0]\na2 = [2.0, 0.0]\nhopping = [[1, 0, -1.0]]", "", "key model.a2:"},
        {"wannier90_hr = \"absent_hr.dat\"", "", "run.toml:2: key model.wannier90_hr:"},
        {tri, "channels = [\"d\", \"d_x2y2y\"]", "run.toml:14: key eliashberg.channels: unknown channel \"d_x2y2y\" (channels: s, s_ext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScratchDir dir;
        write_file(dir.work() / "run.toml", band_input(c.band, c.channels));
        const auto r = dir.run(FLEX_PATH, {"run.toml"});
        EXPECT_EQ(r.status, 2);
        const auto lines = apptest::split_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
        EXPECT_EQ(listing(dir.work()), std::vector<std::string>{"run.toml"});
    }
}

// The triangular band through the program: the file records the group and
// each channel's representation, and the values are the library's own for
// the same band; a Wannier90 file beside the input gives the same file values.
TEST(FlexBandInput, TriangularRunRecordsGroupAndIrreps)
{
    const std::string band = "lattice = \"triangular\"\nhopping = [[1, 0, -1.0], [0, 1, -1.0], [1, 1, -1.0]]";
    const std::string text = band_input(band, "channels = [\"d\", \"p\"]");
    ScratchDir dir;
    write_file(dir.work() / "run.toml", text);
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto config = flexapp::parse_config(text, "run.toml", {});
    const auto s = numcore::flex::solve(config.model, config.solver, nullptr, {});
    const auto pairing = numcore::eliashberg::solve(s, config.channels, config.eliashberg_settings);
    ASSERT_EQ(pairing.size(), 2u);
    {
        h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
        EXPECT_EQ(h5::read_string_attribute(file, "point_group"), "C6v");
        h5::Handle g = h5::open_group(file, flexapp::temperature_group(0.2));
        EXPECT_EQ(h5::read_double_attribute(g, "mu"), s.mu);
        h5::Handle e = h5::open_group(g, "eliashberg");
        EXPECT_EQ(h5::read_string_attribute(e, "irrep_d"), "E2g");
        EXPECT_EQ(h5::read_string_attribute(e, "irrep_p"), "E1u");
        EXPECT_EQ(h5::read_string_attribute(e, "row_d"), "d_x2y2");
        EXPECT_EQ(h5::read_double_attribute(e, "lambda_d"), pairing[0].lambda);
        EXPECT_EQ(h5::read_double_attribute(e, "lambda_p"), pairing[1].lambda);
    }

    ScratchDir wannier;
    fs::create_directories(wannier.work() / "model");
    write_file(wannier.work() / "model" / "tri_hr.dat",
               "triangular\n1\n7\n1 1 1 1 1 1 1\n"
               "-1 -1 0 1 1 -1.000000 0.000000\n-1 0 0 1 1 -1.000000 0.000000\n0 -1 0 1 1 -1.000000 0.000000\n"
               "0 0 0 1 1 0.000000 0.000000\n0 1 0 1 1 -1.000000 0.000000\n1 0 0 1 1 -1.000000 0.000000\n"
               "1 1 0 1 1 -1.000000 0.000000\n");
    write_file(wannier.work() / "model" / "run.toml",
               band_input("lattice = \"triangular\"\nwannier90_hr = \"tri_hr.dat\"", "channels = [\"d\", \"p\"]"));
    const auto w = wannier.run(FLEX_PATH, {"model/run.toml", "--quiet"});
    ASSERT_EQ(w.status, 0) << w.err;
    h5::Handle file = h5::open_file((wannier.work() / "flex.h5").string(), false);
    EXPECT_EQ(h5::read_string_attribute(file, "point_group"), "C6v");
    h5::Handle g = h5::open_group(file, flexapp::temperature_group(0.2));
    EXPECT_NEAR(h5::read_double_attribute(g, "mu"), s.mu, 1e-12);
    h5::Handle e = h5::open_group(g, "eliashberg");
    EXPECT_NEAR(h5::read_double_attribute(e, "lambda_d"), pairing[0].lambda, 1e-9);
}

// A restart holds the file's band to the input's: a changed hopping is refused, naming both.
TEST(FlexBandInput, RestartRefusesAnotherBand)
{
    const std::string band = "lattice = \"triangular\"\nhopping = [[1, 0, -1.0], [0, 1, -1.0], [1, 1, -1.0]]";
    ScratchDir dir;
    write_file(dir.work() / "run.toml", band_input(band, "channels = [\"d\"]"));
    ASSERT_EQ(dir.run(FLEX_PATH, {"run.toml", "--quiet"}).status, 0);
    const std::string other = "lattice = \"triangular\"\nhopping = [[1, 0, -1.0], [0, 1, -1.0], [1, 1, -1.0], "
                              "[2, 0, 0.1], [0, 2, 0.1], [2, 2, 0.1]]";
    write_file(dir.work() / "run.toml", band_input(other, "channels = [\"d\"]"));
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--restart", "flex.h5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot restart: the file was written for the band (lattice and hoppings) = "),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 2 0.10000000000000001"), std::string::npos) << r.err;
}

// A rectangular lattice (tx != ty) on a 12 x 8 grid through the program:
// the file states both sides, its fields are N x 12 x 8 and hold the
// library's values bit for bit, the channels carry the C2v labels; a run
// stopped at the iteration limit and restarted reaches the uninterrupted
// results, and a restart with the sides swapped is refused.
TEST(FlexRectangular, RunFileAndRestart)
{
    const std::string text = "[model]\n"
                             "lattice = \"rectangular\"\n"
                             "ratio = 1.3\n"
                             "hopping = [[1, 0, -1.0], [0, 1, -0.6], [1, 1, 0.15], [1, -1, 0.15]]\n"
                             "U = 2.5\n"
                             "n = 0.85\n"
                             "[grid]\n"
                             "L = [12, 8]\n"
                             "N = 32\n"
                             "[solver]\n"
                             "tolerance = 1e-10\n"
                             "[eliashberg]\n"
                             "enabled = true\n"
                             "channels = [\"s\", \"d_xy\", \"p_x\"]\n"
                             "[output]\n"
                             "file = \"flex.h5\"\n"
                             "pictures = false\n"
                             "[sweep]\n"
                             "T = [0.2, 0.12]\n";
    ScratchDir dir;
    write_file(dir.work() / "run.toml", text);
    const auto whole = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "output.file=whole.h5"});
    ASSERT_EQ(whole.status, 0) << whole.err;

    const auto config = flexapp::parse_config(text, "run.toml", {});
    ASSERT_EQ(config.model.side, 12);
    ASSERT_EQ(config.model.side2, 8);
    const std::vector<hsize_t> dims = {32, 12, 8};
    EXPECT_EQ(shape(config), dims);
    {
        h5::Handle file = h5::open_file((dir.work() / "whole.h5").string(), false);
        EXPECT_FALSE(h5::has_attribute(file, "L"));
        EXPECT_EQ(h5::read_integer_attribute(file, "L1"), 12);
        EXPECT_EQ(h5::read_integer_attribute(file, "L2"), 8);
        EXPECT_EQ(h5::read_string_attribute(file, "point_group"), "C2v");
        replay_ladder(config, [&](const double T, const numcore::flex::Solution& s) {
            ASSERT_TRUE(s.converged);
            const auto pairing = numcore::eliashberg::solve(s, config.channels, config.eliashberg_settings);
            ASSERT_EQ(pairing.size(), 3u);
            h5::Handle g = h5::open_group(file, flexapp::temperature_group(T));
            EXPECT_EQ(h5::read_double_attribute(g, "mu"), s.mu);
            EXPECT_EQ(h5::read_double_attribute(g, "chi_s_max"), s.chi_s_max);
            EXPECT_TRUE(h5::read_complex(g, "sigma", dims) == s.sigma);
            EXPECT_TRUE(h5::read_doubles(g, "chi_s", dims) == s.chi_s);
            // chi_s_max_q: the site's momentum in reduced coordinates, each folded into (-pi, pi].
            const int i1 = s.chi_s_max_site / 8, i2 = s.chi_s_max_site % 8;
            const auto q = h5::read_doubles_attribute(g, "chi_s_max_q");
            ASSERT_EQ(q.size(), 2u);
            EXPECT_NEAR(q[0], 2.0 * M_PI * (2 * i1 > 12 ? i1 - 12 : i1) / 12.0, 1e-15);
            EXPECT_NEAR(q[1], 2.0 * M_PI * (2 * i2 > 8 ? i2 - 8 : i2) / 8.0, 1e-15);
            h5::Handle e = h5::open_group(g, "eliashberg");
            const char* irreps[] = {"A1g", "A2g", "B1u"};
            for (std::size_t c = 0; c < 3; ++c) {
                const std::string& name = config.channels[c];
                EXPECT_EQ(h5::read_string_attribute(e, "irrep_" + name), irreps[c]) << name;
                EXPECT_EQ(h5::read_double_attribute(e, "lambda_" + name), pairing[c].lambda) << name;
                EXPECT_TRUE(h5::read_doubles(e, "gap_" + name, dims) == pairing[c].gap) << name;
            }
        });
    }

    const auto stopped = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--set", "solver.max_iterations=4"});
    ASSERT_EQ(stopped.status, 3) << stopped.err;
    const auto before = apptest::slurp(dir.work() / "flex.h5");
    const auto swapped = dir.run(FLEX_PATH, {"run.toml", "--restart", "flex.h5", "--set", "grid.L=[8, 12]"});
    EXPECT_EQ(swapped.status, 2);
    EXPECT_NE(swapped.err.find("flex.h5: cannot restart: the file was written for L = [12, 8], the input gives [8, 12]"),
              std::string::npos)
        << swapped.err;
    EXPECT_EQ(apptest::slurp(dir.work() / "flex.h5"), before);
    const auto resumed = dir.run(FLEX_PATH, {"run.toml", "--quiet", "--restart", "flex.h5"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    h5::Handle a = h5::open_file((dir.work() / "whole.h5").string(), false);
    h5::Handle b = h5::open_file((dir.work() / "flex.h5").string(), false);
    EXPECT_FALSE(h5::has_link(b, "restart"));
    for (const double T : config.temperatures) {
        SCOPED_TRACE("T = " + std::to_string(T));
        h5::Handle ga = h5::open_group(a, flexapp::temperature_group(T));
        h5::Handle gb = h5::open_group(b, flexapp::temperature_group(T));
        EXPECT_EQ(h5::read_integer_attribute(gb, "converged"), 1);
        const auto sa = h5::read_complex(ga, "sigma", dims);
        const auto sb = h5::read_complex(gb, "sigma", dims);
        EXPECT_LE(max_abs_difference(sa, sb), 100 * config.solver.tolerance * max_abs(sa));
        EXPECT_NEAR(h5::read_double_attribute(gb, "mu"), h5::read_double_attribute(ga, "mu"), 1e-8);
        h5::Handle ea = h5::open_group(ga, "eliashberg");
        h5::Handle eb = h5::open_group(gb, "eliashberg");
        for (const char* c : {"lambda_s", "lambda_d_xy", "lambda_p_x"}) {
            EXPECT_NEAR(h5::read_double_attribute(eb, c), h5::read_double_attribute(ea, c), 1e-6) << c;
        }
    }
}

// The same lattice on the DLR: the file's fields, r x 12 x 8 at the basis's
// nodes, are the library's own for the input as read.
TEST(FlexRectangular, DlrRunHoldsTheSolversValues)
{
    const std::string text = "[model]\n"
                             "lattice = \"rectangular\"\n"
                             "ratio = 1.3\n"
                             "hopping = [[1, 0, -1.0], [0, 1, -0.6], [1, 1, 0.15], [1, -1, 0.15]]\n"
                             "U = 2.5\n"
                             "n = 0.85\n"
                             "[grid]\n"
                             "L = [12, 8]\n"
                             "basis = \"dlr\"\n"
                             "T = 0.1\n"
                             "[solver]\n"
                             "tolerance = 1e-10\n"
                             "[eliashberg]\n"
                             "enabled = true\n"
                             "channels = [\"s\", \"d_xy\"]\n"
                             "[output]\n"
                             "pictures = false\n";
    ScratchDir dir;
    write_file(dir.work() / "run.toml", text);
    const auto r = dir.run(FLEX_PATH, {"run.toml", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto config = flexapp::parse_config(text, "run.toml", {});
    numcore::flex::Parameters p = config.model;
    p.temperature = 0.1;
    const auto s = numcore::flex::solve(p, config.solver, nullptr, {});
    ASSERT_TRUE(s.converged);
    const auto pairing = numcore::eliashberg::solve(s, config.channels, config.eliashberg_settings);
    const std::size_t r_nodes = s.representation->shape().fermion_slices;
    const std::vector<hsize_t> dims = {hsize_t(r_nodes), 12, 8};
    h5::Handle file = h5::open_file((dir.work() / "flex.h5").string(), false);
    EXPECT_EQ(h5::read_string_attribute(file, "point_group"), "C2v");
    h5::Handle g = h5::open_group(file, flexapp::temperature_group(0.1));
    EXPECT_EQ(h5::read_double_attribute(g, "mu"), s.mu);
    EXPECT_TRUE(h5::read_complex(g, "sigma", dims) == s.sigma);
    EXPECT_TRUE(h5::read_doubles(g, "chi_s", dims) == s.chi_s);
    h5::Handle e = h5::open_group(g, "eliashberg");
    for (const auto& c : pairing) {
        EXPECT_EQ(h5::read_double_attribute(e, "lambda_" + c.name), c.lambda) << c.name;
        EXPECT_TRUE(h5::read_doubles(e, "gap_" + c.name, dims) == c.gap) << c.name;
    }
}

} // namespace

/*
 * Takes the configured temperatures in order through a FLEX solve, an optional pairing stage and a
 * write, then looks for the T_c crossing and draws the pictures. sweep holds the control flow: the
 * solution of one temperature gives the next its starting state, and what is written goes through
 * one ResultsWriter, so a restart can pick up an unfinished temperature. Stop signals are polled
 * between steps and inside the solvers' progress callbacks, and become an exit status of 128 plus
 * the signal number. run wraps sweep and turns exceptions into messages and exit statuses, using
 * the Whereabouts that sweep keeps up to date. The picture step is a child Python process, started
 * and waited for here.
 */
#include "apps/flex/run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "apps/flex/output.hpp"
#include "apps/flex/results.hpp"
#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/eliashberg/memory.hpp"
#include "numcore/flex/solver.hpp"

extern char** environ;

namespace flexapp {

namespace {

namespace fs = std::filesystem;
namespace el = numcore::eliashberg;
using numcore::flex::Parameters;
using numcore::flex::Solution;
using numcore::flex::State;

// Works on a copy, so c.model keeps its own temperature and each step of the sweep starts from the
// same base parameters.
Parameters at_temperature(const RunConfig& c, double temperature)
{
    Parameters p = c.model;
    p.temperature = temperature;
    return p;
}

// The note on U appears on any difference at all between effective_U and U, since the comparison
// is exact.
void print_iteration(double T, const numcore::flex::IterationRecord& r, double U)
{
    std::fprintf(stderr, "T %-8.6g iter %4d  mu %+.10f  n %.10f  residual %.3e  stoner %.6f  %8.1f s", T, r.iteration,
                 r.mu, r.density, r.residual, r.stoner, r.seconds);
    if (r.effective_U != U) {
        std::fprintf(stderr, "  (U held at %.6g)", r.effective_U);
    }
    std::fputc('\n', stderr);
}

// Also called with an empty pairing list, for a solve that did not converge; the lambda lines are
// then simply absent.
void print_summary(const RunConfig& c, const Solution& s, const std::vector<el::ChannelResult>& pairing)
{
    const int L1 = c.model.side;
    const int L2 = numcore::flex::second_side(c.model);
    // The site is one flat index with the second side as stride: with L2 = 4, site 6 is ix = 1, iy
    // = 2. Dividing by L1 instead would give wrong momenta on a lattice whose sides differ.
    const int ix = s.chi_s_max_site / L2, iy = s.chi_s_max_site % L2;
    // Folds a lattice index into (-1, 1] in units of pi. For L = 8, i = 3 gives 0.75, i = 4 stays
    // at 1, and i = 5 becomes -3 and gives -0.75. The leading 2.0 keeps the division out of
    // integers.
    const auto folded = [](int i, int L) { return 2.0 * (2 * i > L ? i - L : i) / L; };
    // A solution without history prints its residual as nan, because back() must not be called on
    // an empty vector.
    std::fprintf(stderr,
                 "T %-8.6g %s after %d iterations (residual %.3e): mu %+.10f  n %.10f  hartree %.10f  stoner %.6f  "
                 "max chi_s %.6g at q = (%.4g, %.4g) pi\n",
                 s.parameters.temperature, s.converged ? "converged" : "NOT converged", s.iterations,
                 s.history.empty() ? NAN : s.history.back().residual, s.mu, s.density,
                 s.hartree, s.stoner, s.chi_s_max, folded(ix, L1), folded(iy, L2));
    for (const auto& r : pairing) {
        // The temporary string built for the row lives until the whole call ends, so its c_str()
        // is still valid while fprintf reads it.
        std::fprintf(stderr, "T %-8.6g lambda %-7s %.8f  %s %s%s%s\n", s.parameters.temperature, r.name.c_str(),
                     r.lambda, r.group.c_str(), r.irrep.c_str(), r.row.empty() ? "" : (" row " + r.row).c_str(),
                     r.converged ? "" : "  (NOT converged)");
    }
}

// Declared ahead because find_python waits for its trial processes with it, so they too are reaped
// and receive a stop signal.
bool wait_for(pid_t pid, int& status, const RunOptions& o, bool& forwarded);

// The first python3 on PATH, then Debian's, that can import what the tool needs.
std::string find_python(const RunOptions& o)
{
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        std::size_t start = 0;
        // The <= lets an entry that ends the string be taken. For "/a:/b" the first pass cuts at 2
        // and moves start to 3; the second finds no colon, so end is the length 5, the entry is
        // "/b", and start = 6 ends the loop.
        while (start <= dirs.size()) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string dir = dirs.substr(start, end - start);
            // An empty entry is skipped; it would otherwise turn into "/python3" at the root.
            if (!dir.empty()) {
                candidates.push_back(dir + "/python3");
            }
            start = end + 1;
        }
    }
    candidates.push_back("/usr/bin/python3");
    for (const auto& py : candidates) {
        // A cheap test first: most PATH directories hold no python3, and each trial below costs a
        // process and three imports.
        if (::access(py.c_str(), X_OK) != 0) {
            continue;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both output streams of the trial go to /dev/null, so the traceback of a failed import
        // does not mix with the progress lines.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Python exits with 0 when all three imports work and with a nonzero status when one
        // raises, so the exit status alone answers the question.
        const char* argv[] = {py.c_str(), "-c", "import matplotlib, h5py, numpy", nullptr};
        pid_t pid = 0;
        const int err = posix_spawn(&pid, py.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        bool forwarded = false;
        // The order matters: pid is only meaningful after a successful spawn, and status only
        // after a successful wait. WEXITSTATUS in turn may be read only when WIFEXITED holds.
        if (err == 0 && wait_for(pid, status, o, forwarded) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return py;
        }
        // A stop ends the search with the same empty string as "none found"; the caller tells the
        // two apart by looking at the signal first.
        if (o.stop_signal != nullptr && *o.stop_signal != 0) {
            return "";
        }
    }
    return "";
}

// Waits for a child, through interruptions: a stop signal is passed on to it
// (once) and the wait goes on. Returns false when the wait itself fails.
bool wait_for(pid_t pid, int& status, const RunOptions& o, bool& forwarded)
{
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) {
            return true;
        }
        if (r < 0 && errno == EINTR) {
            // EINTR alone does not mean a stop, since other signals interrupt waitpid too; the
            // recorded number decides whether there is something to pass on.
            const int sig = o.stop_signal != nullptr ? int(*o.stop_signal) : 0;
            if (sig != 0 && !forwarded) {
                ::kill(pid, sig);
                // The flag belongs to the caller, who may set it before the wait if it has already
                // sent the signal; the child then does not get it twice.
                forwarded = true;
            }
            continue;
        }
        // errno is left as waitpid set it, and draw_pictures puts it into its message.
        return false;
    }
}

// Draws the pictures beside the results file. The file's path is handed to the
// tool as one argument, never through a shell. A stop signal during the step
// goes to the tool as well, and the step reports it (128 + signal).
int draw_pictures(const RunConfig& c, const RunOptions& o)
{
    const auto signalled = [&] { return o.stop_signal != nullptr ? int(*o.stop_signal) : 0; };
    // A missing tool, or below a missing Python module, costs only the pictures and still counts
    // as success. Once drawing is attempted, a failure to start or to finish gives exit_failure.
    if (o.plot_tool.empty()) {
        std::fprintf(stderr, "flex: pictures not drawn: tools/plot_flex.py was not found beside the program\n");
        return exit_ok;
    }
    const std::string python = find_python(o);
    // Has to come before the test for an empty name: find_python also returns "" when a signal
    // stopped it, and that would be reported as missing modules.
    if (const int sig = signalled(); sig != 0) {
        return 128 + sig;
    }
    if (python.empty()) {
        std::fprintf(stderr, "flex: pictures not drawn: no python3 here can import matplotlib, h5py and numpy "
                             "(Debian: apt-get install python3-matplotlib python3-h5py python3-numpy)\n");
        return exit_ok;
    }
    // An absolute path: a file name starting with '-' is still a file to the tool.
    std::error_code ec;
    const std::string results = fs::absolute(c.output_file, ec).string();
    // The array borrows its pointers from python, o.plot_tool and results, so these must stay
    // alive and unchanged until the spawn. The null pushed last ends the list, as posix_spawn
    // requires.
    std::vector<const char*> argv = {python.c_str(), o.plot_tool.c_str(), results.c_str()};
    if (o.quiet) {
        argv.push_back("--quiet");
    }
    argv.push_back(nullptr);
    if (!o.quiet) {
        // Named after the whole file name: p.h5 and p.hdf5 keep theirs apart.
        std::fprintf(stderr, "flex: drawing the pictures %s_*.png\n", c.output_file.c_str());
    }
    pid_t pid = 0;
    const int err = posix_spawn(&pid, python.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ);
    if (err != 0) {
        // posix_spawn returns its error number instead of setting errno, hence strerror(err) here
        // and strerror(errno) after the wait below.
        std::fprintf(stderr, "flex: pictures not drawn: cannot start %s: %s\n", python.c_str(), std::strerror(err));
        return exit_failure;
    }
    int status = 0;
    bool forwarded = false;
    if (const int sig = signalled(); sig != 0) { // came between the check above and the spawn
        ::kill(pid, sig);
        forwarded = true;
    }
    if (!wait_for(pid, status, o, forwarded)) {
        std::fprintf(stderr, "flex: pictures not drawn: lost track of %s: %s\n", python.c_str(), std::strerror(errno));
        return exit_failure;
    }
    // Looked at before the exit status: a tool ended by the forwarded signal would otherwise be
    // reported as having failed.
    if (const int sig = signalled(); sig != 0) {
        return 128 + sig;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "flex: pictures not drawn: plot_flex.py failed (see the line above)\n");
        return exit_failure;
    }
    return exit_ok;
}

// Where the run is, for the message of a failure that ends it.
struct Whereabouts {
    std::string stage = "input";  // "FLEX solve", "pairing stage", "pictures", ...
    // NAN until the sweep reaches its first temperature; the message then leaves out the "at T"
    // part.
    double temperature = NAN;
    bool written = false;          // the output holds a file of this run
};

// Follows the shell's convention for a process ended by a signal: SIGINT, number 2, gives 130. The
// text in what fills the gap between the signal number and the restart hint.
int stopped(const RunConfig& c, int signal, const std::string& what)
{
    std::fprintf(stderr, "flex: stopped by signal %d %s; go on with --restart %s\n", signal, what.c_str(),
                 c.output_file.c_str());
    return 128 + signal;
}

std::string temperature_text(double T)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", T);
    return buf;
}

// Test builds only (FLEX_FAULT_HOOKS): FLEX_FAULT=throw:<stage>:<n> throws
// std::bad_alloc at the n-th progress report of that stage ("flex" or
// "pairing", counted over the whole run), where an exception carried out of
// the library's parallel work would surface.
void fault_point([[maybe_unused]] const char* stage)
{
#ifdef FLEX_FAULT_HOOKS
    // Static, so the counts run on across temperatures and are not reset for each solve.
    static int reports[2] = {0, 0};
    const int count = ++reports[std::string(stage) == "flex" ? 0 : 1];
    const char* request = std::getenv("FLEX_FAULT");
    const std::string prefix = std::string("throw:") + stage + ":";
    // rfind with position 0 is a test for a leading prefix. With "throw:pairing:3" the number
    // after the prefix is 3, so the third pairing report throws.
    if (request != nullptr && std::string(request).rfind(prefix, 0) == 0 && std::atoi(request + prefix.size()) == count) {
        throw std::bad_alloc();
    }
#endif
}

// Compares device and inode, not text, so "a.h5", "./a.h5" and a link to it count as one file. If
// either path cannot be examined, for instance because it does not exist yet, the answer is false.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void print_pairing_step(double T, const el::PairingRecord& r)
{
    std::fprintf(stderr, "T %-8.6g pairing %-6s step %4d  lambda %+.10f  residual %.3e\n", T,
                 std::string(r.name).c_str(), r.iterations, r.lambda, r.residual);
}

// Returns the exit status, and keeps at.stage and at.temperature current before each step that may
// throw, since run builds its failure message from them.
int sweep(const RunConfig& c, const RunOptions& o, Whereabouts& at)
{
    at.stage = "output check";
    // Taken before the restart file is read or anything is computed, and held in a named variable
    // so that it lasts until sweep returns or throws.
    const OutputLock lock = claim_output(c, o.restart);
    std::optional<Resumed> resumed;
    if (o.restart) {
        at.stage = "restart file";
        resumed = read_restart(*o.restart, c);
    }
    ResultsWriter writer(c, o.version);
    std::optional<Pending> pending;
    std::optional<Solution> unpaired;
    if (resumed) {
        // The writer must see the resumed data before its parts are moved out in the next two
        // lines.
        writer.resume_from(*o.restart, *resumed);
        pending = std::move(resumed->pending);
        unpaired = std::move(resumed->unpaired);
        resumed.reset();
    }
    const auto signalled = [&] { return o.stop_signal != nullptr ? int(*o.stop_signal) : 0; };
    // The one way sweep writes. at.written is set only after the writer returns, so a commit that
    // throws does not make run promise a saved state that this run never produced.
    const auto commit = [&](const Solution* finished, const std::vector<el::ChannelResult>* pairing,
                            const PendingRef* next, bool awaiting_pairing) {
        writer.commit(finished, pairing, next, awaiting_pairing);
        at.written = true;
    };
    // Temperatures are compared exactly, as the same double. A row must be both converged and
    // paired to count; a row with only one of the two is worked on again.
    const auto done = [&](double T) {
        for (const auto& r : writer.rows()) {
            if (r.temperature == T && r.converged && r.paired) {
                return true;
            }
        }
        return false;
    };

    // An eigenvalue that fails to converge does not end the sweep; it is remembered here and
    // turned into the exit status at the very end.
    bool pairing_unconverged = false;
    bool computed = false;
    std::optional<Solution> previous;
    for (std::size_t i = 0; i < c.temperatures.size(); ++i) {
        const double T = c.temperatures[i];
        at.temperature = T;
        // Skipping leaves previous untouched, so the next temperature starts from a pending state,
        // from an earlier solution of this run, or cold.
        if (done(T)) {
            continue;
        }
        computed = true;
        Solution s;
        if (unpaired && unpaired->parameters.temperature == T) {
            // Its FLEX stage is in the file: only the pairing stage is left.
            s = std::move(*unpaired);
            // Moving the value out leaves the optional engaged, so it has to be reset or a later
            // pass would test an emptied solution.
            unpaired.reset();
            previous.reset();
        } else {
            at.stage = "FLEX solve";
            const Parameters p = at_temperature(c, T);
            State warm;
            const State* start = nullptr;
            // A saved state for exactly this temperature wins over a warm start from the previous
            // one, because it is already partway through this solve.
            if (pending && pending->temperature == T) {
                warm = std::move(pending->state);
                // start points into warm, which is declared outside the branches so that it is
                // still alive when solve reads it. With neither branch taken start stays null and
                // no starting state is given.
                start = &warm;
                pending.reset();
            } else if (previous) {
                warm = numcore::flex::warm_start(*previous, p, *representation_at(c, T, 1));
                start = &warm;
            }
            // A moving hold starts, after a converged temperature, at twice
            // that solution's distance from the instability (when that is
            // closer than stoner_limit): the held iteration then stays near
            // the warm start instead of being carried far from it.
            numcore::flex::Settings settings = c.solver;
            if (previous && previous->converged && settings.stoner_limit_final > settings.stoner_limit) {
                // A previous stoner of 0.98 is 0.02 from 1, so near is 0.96. With limits 0.9 and
                // 0.99 that value is used; a stoner of 0.7 gives 0.4 and is raised to 0.9, and
                // 0.998 gives 0.996 and is lowered to 0.99. The condition above also ensures the
                // lower bound is below the upper one, which std::clamp needs.
                const double near = 1.0 - 2.0 * (1.0 - previous->stoner);
                settings.stoner_limit = std::clamp(near, c.solver.stoner_limit, settings.stoner_limit_final);
            }
            previous.reset(); // its memory is needed for this temperature's fields

            // Zero stands for no divergence. The callback can only tell the solver to stop, so the
            // reason travels out through this variable.
            int diverged_at = 0;
            const auto progress = [&](const numcore::flex::IterationRecord& r, const State& state) {
                if (!o.quiet) {
                    print_iteration(T, r, c.model.U);
                }
                fault_point("flex");
                double residual = r.residual;
#ifdef FLEX_FAULT_HOOKS
                // Test builds only: FLEX_FAULT=nan:flex:<iteration>, a residual gone non-finite.
                if (const char* request = std::getenv("FLEX_FAULT");
                    request != nullptr && std::string(request) == "nan:flex:" + std::to_string(r.iteration)) {
                    residual = NAN;
                }
#endif
                if (!std::isfinite(residual) || !std::isfinite(r.mu)) {
                    // Nothing that follows from this state can be trusted, nor is
                    // it worth keeping: the last checkpoint stays.
                    diverged_at = r.iteration;
                    return false;
                }
                // Read once, so that the decision to save and the decision to stop agree even if a
                // signal arrives in between.
                const bool stop = signalled() != 0;
                // A stop is saved whatever the interval. With checkpoint_every = 10 iterations 10,
                // 20 and so on are saved; zero turns periodic saving off, and the test for it also
                // keeps the remainder from dividing by zero.
                if (stop || (c.checkpoint_every > 0 && r.iteration % c.checkpoint_every == 0)) {
                    // Holds only the address of the solver's state, so it must not outlive this
                    // callback.
                    const PendingRef here{T, &state};
                    commit(nullptr, nullptr, &here, false);
                }
                return !stop;
            };
            s = numcore::flex::solve(p, settings, start, progress);
            // The solver is finished with the starting state; its fields are released before the
            // pairing stage needs memory.
            warm = State{};
            if (diverged_at != 0) {
                std::fprintf(stderr,
                             "flex: T = %g: the iteration diverged (a non-finite residual or mu at iteration %d); "
                             "%s\n",
                             T, diverged_at,
                             at.written ? ("the last checkpoint is in " + c.output_file).c_str()
                                        : "nothing of this temperature was written");
                return exit_not_converged;
            }
            // A signal that arrives as the solve converges is not acted on here: the finished
            // solution is kept first, and a later check stops the run.
            if (const int sig = signalled(); sig != 0 && !s.converged) {
                return stopped(c, sig, "during the FLEX solve at T = " + temperature_text(T) + "; its last state is in " +
                                           c.output_file);
            }
            if (!s.converged) {
                // Written as both a row and a pending state for the same T, so the file shows the
                // unconverged result and a restart continues the iteration from it.
                const State last{s.mu, s.sigma, s.history};
                const PendingRef here{T, &last};
                commit(&s, nullptr, &here, false);
                print_summary(c, s, {});
                std::fprintf(stderr,
                             "flex: T = %g: not converged after %d iterations (%s; residual %.3e, tolerance %.3e); "
                             "the last state is in %s (go on with --restart)\n",
                             T, s.iterations, s.stop_reason.c_str(), s.history.empty() ? NAN : s.history.back().residual,
                             c.solver.tolerance, c.output_file.c_str());
                // Depends on the solver's exact wording; if that text changes, this advice
                // silently disappears.
                if (s.stop_reason == "held at the Stoner limit") {
                    std::fprintf(stderr,
                                 "flex: T = %g: the iteration settled on the fixed point of the map held at U' = %.6g, "
                                 "not on the solution at U = %g; warm starts down a ladder of temperatures, or a hold "
                                 "that moves towards the instability ([solver] stoner_limit_final), reach it\n",
                                 T, s.effective_U, c.model.U);
                }
                return exit_not_converged;
            }
            if (c.eliashberg) {
                // The converged FLEX stage is kept before the pairing stage starts.
                commit(&s, nullptr, nullptr, true);
            }
        }
        std::vector<el::ChannelResult> pairing;
        if (c.eliashberg) {
            if (const int sig = signalled(); sig != 0) {
                return stopped(c, sig, "before the pairing stage at T = " + temperature_text(T) +
                                           "; the converged FLEX solution is in " + c.output_file);
            }
            at.stage = "pairing stage";
            el::Settings settings = c.eliashberg_settings;
            // Returning false asks the pairing solver to stop. The callback refers to local
            // variables, which is fine because settings is not used beyond this block.
            settings.progress = [&](const el::PairingRecord& r) {
                if (!o.quiet) {
                    print_pairing_step(T, r);
                }
                fault_point("pairing");
                return signalled() == 0;
            };
            pairing = el::solve(s, c.channels, settings);
            // Tells an interrupted stage from a finished one: channels are missing or one is
            // marked stopped. If the signal came after the last channel was done, the results are
            // complete and are written before the run stops.
            const bool cut = pairing.size() < c.channels.size() ||
                             std::any_of(pairing.begin(), pairing.end(), [](const auto& r) { return r.stopped; });
            if (const int sig = signalled(); sig != 0 && cut) {
                return stopped(c, sig, "during the pairing stage at T = " + temperature_text(T) +
                                           "; the converged FLEX solution is in " + c.output_file +
                                           " and a restart does this temperature's pairing stage again");
            }
            for (const auto& r : pairing) {
                pairing_unconverged = pairing_unconverged || !r.converged;
            }
        }
        at.stage = "write";
        std::optional<State> next;
        // The starting state of the next temperature is stored in the same commit as this result,
        // so a restart after this point need not solve this temperature again to get it.
        if (i + 1 < c.temperatures.size()) {
            next = numcore::flex::warm_start(s, at_temperature(c, c.temperatures[i + 1]),
                                             *representation_at(c, c.temperatures[i + 1], 1));
        }
        // For the last temperature this is only a filler with a null state; the commit below then
        // receives a null pointer instead of it.
        const PendingRef next_ref{next ? c.temperatures[i + 1] : 0.0, next ? &*next : nullptr};
        commit(&s, &pairing, next ? &next_ref : nullptr, false);
        next.reset();
        if (!o.quiet) {
            print_summary(c, s, pairing);
        }
        // After the last temperature there is nothing to go on with, so the signal is left to the
        // checks below, whose messages call the results complete.
        if (const int sig = signalled(); sig != 0 && i + 1 < c.temperatures.size()) {
            return stopped(c, sig, "after T = " + temperature_text(T) + "; the state to go on from is in " +
                                       c.output_file);
        }
        previous = std::move(s);
    }
    previous.reset();
    if (!computed) {
        // Needed only if no commit has happened and the two paths name different files; when they
        // are the same file, it already holds everything.
        if (o.restart && writer.commits() == 0 && !same_file(*o.restart, c.output_file)) {
            // A finished file restarted into another output: that output gets it.
            at.stage = "write";
            commit(nullptr, nullptr, nullptr, false);
        }
        if (!o.quiet) {
            std::fprintf(stderr, "flex: every temperature is already done in %s; nothing computed\n",
                         o.restart.value_or(c.output_file).c_str());
        }
    }

    at.stage = "T_c search";
#ifdef FLEX_FAULT_HOOKS
    // Test builds only: FLEX_FAULT=signal:tc, a stop request that arrives in this (instant) stage.
    if (const char* request = std::getenv("FLEX_FAULT"); request != nullptr && std::string(request) == "signal:tc") {
        ::raise(SIGINT);
    }
#endif
    if (const int sig = signalled(); sig != 0) {
        return stopped(c, sig, "after the last temperature; the results in " + c.output_file + " are complete");
    }
    // May give no value, and then nothing is printed. A crossing that is not bracketed has just a
    // note to show, not a temperature.
    if (const auto crossing = sweep_crossing(c, writer.rows())) {
        if (crossing->bracketed) {
            std::fprintf(stderr, "flex: lambda_d_x2y2 = 1 at T_c = %.6g (%s)\n", crossing->temperature, crossing->note.c_str());
        } else {
            std::fprintf(stderr, "flex: T_c: %s\n", crossing->note.c_str());
        }
    }
    if (!o.quiet) {
        std::fprintf(stderr, "flex: results in %s\n", c.output_file.c_str());
    }
    int status = exit_ok;
    if (c.pictures) {
        at.stage = "pictures";
        status = draw_pictures(c, o);
        // The ordinary exit statuses are 0 to 3, so a value above 128 can only be 128 plus a
        // signal: 130 is turned back into 2 for the message.
        if (status > 128) {
            return stopped(c, status - 128, "while the pictures were drawn; the results in " + c.output_file +
                                                " are complete");
        }
    }
    if (const int sig = signalled(); sig != 0) {
        return stopped(c, sig, "at the end; the results in " + c.output_file + " are complete");
    }
    // Takes precedence over the status of the pictures: a run with an unconverged eigenvalue
    // returns exit_not_converged even if drawing failed too.
    if (pairing_unconverged) {
        std::fprintf(stderr, "flex: an Eliashberg eigenvalue did not converge (see the lines marked NOT converged)\n");
        return exit_not_converged;
    }
    return status;
}

} // namespace

// The specific handlers must stay ahead of std::exception, which is a base of the standard ones
// and would otherwise catch them first. The same exception type can give two statuses, depending
// on whether this run has already written.
int run(const RunConfig& config, const RunOptions& options)
{
    // Lives outside the try block, so the handlers can still read it after sweep's own variables
    // have been destroyed.
    Whereabouts at;
    // After the first write a failure is no longer "bad input": the file holds
    // this run's last complete state.
    const auto where = [&] {
        std::string w = "the " + at.stage;
        if (!std::isnan(at.temperature)) {
            w += " at T = " + temperature_text(at.temperature);
        }
        return w;
    };
    const auto kept = [&] {
        return at.written ? "; the last complete state is in " + config.output_file + " (go on with --restart)"
                          : std::string("; nothing was written");
    };
    try {
        return sweep(config, options, at);
    } catch (const InputError& e) {
        std::fprintf(stderr, "flex: %s\n", e.what());
        return exit_bad_input;
    } catch (const std::invalid_argument& e) {
        if (at.written) {
            std::fprintf(stderr, "flex: %s: %s%s\n", where().c_str(), e.what(), kept().c_str());
            return exit_failure;
        }
        std::fprintf(stderr, "flex: %s: %s\n", config.input_name.c_str(), e.what());
        return exit_bad_input;
    } catch (const std::length_error& e) {
        if (at.written) {
            std::fprintf(stderr, "flex: %s: %s%s\n", where().c_str(), e.what(), kept().c_str());
            return exit_failure;
        }
        // Before the first write a length_error is put down to the grid setting, so the message
        // names where that setting came from and not the stage.
        std::fprintf(stderr, "flex: %s: key grid: %s\n", config.grid_origin.c_str(), e.what());
        return exit_bad_input;
    } catch (const std::bad_alloc&) {
        // By now unwinding has destroyed sweep's solutions and fields, which leaves memory for
        // building these strings.
        std::fprintf(stderr, "flex: out of memory in %s%s\n", where().c_str(), kept().c_str());
        return exit_failure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flex: %s (in %s)%s\n", e.what(), where().c_str(), kept().c_str());
        return exit_failure;
    }
}

} // namespace flexapp

#include "apps/flex/run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "apps/flex/results.hpp"
#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

extern char** environ;

namespace flexapp {

namespace {

namespace fs = std::filesystem;
namespace el = numcore::eliashberg;
using numcore::flex::Parameters;
using numcore::flex::Solution;
using numcore::flex::State;

Parameters at_temperature(const RunConfig& c, double temperature)
{
    Parameters p = c.model;
    p.temperature = temperature;
    return p;
}

void print_iteration(double T, const numcore::flex::IterationRecord& r, double U)
{
    std::fprintf(stderr, "T %-8.6g iter %4d  mu %+.10f  n %.10f  residual %.3e  stoner %.6f  %8.1f s", T, r.iteration,
                 r.mu, r.density, r.residual, r.stoner, r.seconds);
    if (r.effective_U != U) {
        std::fprintf(stderr, "  (U held at %.6g)", r.effective_U);
    }
    std::fputc('\n', stderr);
}

void print_summary(const RunConfig& c, const Solution& s, const std::vector<el::ChannelResult>& pairing)
{
    const int L = c.model.side;
    const int ix = s.chi_s_max_site / L, iy = s.chi_s_max_site % L;
    const auto folded = [L](int i) { return 2.0 * (2 * i > L ? i - L : i) / L; };
    std::fprintf(stderr,
                 "T %-8.6g %s after %d iterations (residual %.3e): mu %+.10f  n %.10f  hartree %.10f  stoner %.6f  "
                 "max chi_s %.6g at q = (%.4g, %.4g) pi\n",
                 s.parameters.temperature, s.converged ? "converged" : "NOT converged", s.iterations,
                 s.history.empty() ? NAN : s.history.back().residual, s.mu, s.density,
                 s.hartree, s.stoner, s.chi_s_max, folded(ix), folded(iy));
    for (const auto& r : pairing) {
        std::fprintf(stderr, "T %-8.6g lambda %-7s %.8f%s\n", s.parameters.temperature, el::channel_name(r.channel),
                     r.lambda, r.converged ? "" : "  (NOT converged)");
    }
}

// The first python3 on PATH, then Debian's, that can import what the tool needs.
std::string find_python()
{
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        std::size_t start = 0;
        while (start <= dirs.size()) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string dir = dirs.substr(start, end - start);
            if (!dir.empty()) {
                candidates.push_back(dir + "/python3");
            }
            start = end + 1;
        }
    }
    candidates.push_back("/usr/bin/python3");
    for (const auto& py : candidates) {
        if (::access(py.c_str(), X_OK) != 0) {
            continue;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {py.c_str(), "-c", "import matplotlib, h5py, numpy", nullptr};
        pid_t pid = 0;
        const int err = posix_spawn(&pid, py.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (err == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return py;
        }
    }
    return "";
}

// Draws the pictures beside the results file. The file's path is handed to the
// tool as one argument, never through a shell.
int draw_pictures(const RunConfig& c, const RunOptions& o)
{
    if (o.plot_tool.empty()) {
        std::fprintf(stderr, "flex: pictures not drawn: tools/plot_flex.py was not found beside the program\n");
        return exit_ok;
    }
    const std::string python = find_python();
    if (python.empty()) {
        std::fprintf(stderr, "flex: pictures not drawn: no python3 here can import matplotlib, h5py and numpy "
                             "(Debian: apt-get install python3-matplotlib python3-h5py python3-numpy)\n");
        return exit_ok;
    }
    // An absolute path: a file name starting with '-' is still a file to the tool.
    std::error_code ec;
    const std::string results = fs::absolute(c.output_file, ec).string();
    std::vector<const char*> argv = {python.c_str(), o.plot_tool.c_str(), results.c_str()};
    if (o.quiet) {
        argv.push_back("--quiet");
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, python.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid) {
        std::fprintf(stderr, "flex: pictures not drawn: cannot start %s\n", python.c_str());
        return exit_failure;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "flex: pictures not drawn: plot_flex.py failed (see the line above)\n");
        return exit_failure;
    }
    return exit_ok;
}

int stopped(const RunConfig& c, double T, int signal)
{
    std::fprintf(stderr, "flex: stopped by signal %d at T = %g; the last state is in %s (go on with --restart %s)\n",
                 signal, T, c.output_file.c_str(), c.output_file.c_str());
    return 128 + signal;
}

int sweep(const RunConfig& c, const RunOptions& o)
{
    std::optional<Resumed> resumed;
    if (o.restart) {
        resumed = read_restart(*o.restart, c);
    }
    ResultsWriter writer(c, o.version);
    std::optional<Pending> pending;
    if (resumed) {
        writer.resume_from(*o.restart, *resumed);
        pending = std::move(resumed->pending);
    }
    const auto signalled = [&] { return o.stop_signal != nullptr ? int(*o.stop_signal) : 0; };
    const auto done = [&](double T) {
        for (const auto& r : writer.rows()) {
            if (r.temperature == T && r.converged) {
                return true;
            }
        }
        return false;
    };

    bool pairing_unconverged = false;
    bool computed = false;
    std::optional<Solution> previous;
    for (std::size_t i = 0; i < c.temperatures.size(); ++i) {
        const double T = c.temperatures[i];
        if (done(T)) {
            continue;
        }
        computed = true;
        const Parameters p = at_temperature(c, T);
        State warm;
        const State* start = nullptr;
        if (pending && pending->temperature == T) {
            warm = std::move(pending->state);
            start = &warm;
            pending.reset();
        } else if (previous) {
            warm = numcore::flex::warm_start(*previous, p);
            start = &warm;
        }
        previous.reset(); // its memory is needed for this temperature's fields

        const auto progress = [&](const numcore::flex::IterationRecord& r, const State& s) {
            if (!o.quiet) {
                print_iteration(T, r, c.model.U);
            }
            const bool stop = signalled() != 0;
            if (stop || (c.checkpoint_every > 0 && r.iteration % c.checkpoint_every == 0)) {
                const Pending here{T, s};
                writer.commit(nullptr, nullptr, &here);
            }
            return !stop;
        };
        Solution s = numcore::flex::solve(p, c.solver, start, progress);
        if (const int sig = signalled(); sig != 0 && !s.converged) {
            return stopped(c, T, sig);
        }
        if (!s.converged) {
            const Pending here{T, State{s.mu, s.sigma, s.history}};
            writer.commit(&s, nullptr, &here);
            print_summary(c, s, {});
            std::fprintf(stderr, "flex: T = %g: not converged after %d iterations (%s; residual %.3e, tolerance %.3e); "
                                 "the last state is in %s (go on with --restart)\n",
                         T, s.iterations, s.stop_reason.c_str(), s.history.empty() ? NAN : s.history.back().residual,
                         c.solver.tolerance, c.output_file.c_str());
            return exit_not_converged;
        }
        std::vector<el::ChannelResult> pairing;
        if (c.eliashberg) {
            pairing = el::solve(s, c.channels, c.eliashberg_settings);
            for (const auto& r : pairing) {
                pairing_unconverged = pairing_unconverged || !r.converged;
            }
        }
        std::optional<Pending> next;
        if (i + 1 < c.temperatures.size()) {
            next = Pending{c.temperatures[i + 1], numcore::flex::warm_start(s, at_temperature(c, c.temperatures[i + 1]))};
        }
        writer.commit(&s, &pairing, next ? &*next : nullptr);
        if (!o.quiet) {
            print_summary(c, s, pairing);
        }
        if (const int sig = signalled(); sig != 0 && i + 1 < c.temperatures.size()) {
            return stopped(c, c.temperatures[i + 1], sig);
        }
        previous = std::move(s);
    }
    previous.reset();
    if (!computed && !o.quiet) {
        std::fprintf(stderr, "flex: every temperature is already done in %s; nothing computed\n",
                     o.restart.value_or(c.output_file).c_str());
    }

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
        status = draw_pictures(c, o);
    }
    if (pairing_unconverged) {
        std::fprintf(stderr, "flex: an Eliashberg eigenvalue did not converge (see the lines marked NOT converged)\n");
        return exit_not_converged;
    }
    return status;
}

} // namespace

int run(const RunConfig& config, const RunOptions& options)
{
    try {
        return sweep(config, options);
    } catch (const InputError& e) {
        std::fprintf(stderr, "flex: %s\n", e.what());
        return exit_bad_input;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "flex: %s: %s\n", config.input_name.c_str(), e.what());
        return exit_bad_input;
    } catch (const std::length_error& e) {
        // The solver refuses sizes that do not fit in memory before it starts,
        // so nothing has been written: a bad input like any other.
        std::fprintf(stderr, "flex: %s: key grid: %s\n", config.grid_origin.c_str(), e.what());
        return exit_bad_input;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "flex: out of memory\n");
        return exit_failure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flex: %s\n", e.what());
        return exit_failure;
    }
}

} // namespace flexapp

#pragma once
// The run of `flex`: the temperatures of the input in order, each solved (warm
// started from the previous one), paired when asked, and written; progress on
// standard error; checkpoints; the stop on a signal; the pictures.

#include <csignal>
#include <optional>
#include <string>

#include "apps/flex/config.hpp"

namespace flexapp {

// Exit statuses of the program.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;      // a file could not be written, memory ran out, pictures failed
inline constexpr int exit_bad_input = 2;    // nothing was written
inline constexpr int exit_not_converged = 3; // the last state is in the file

struct RunOptions {
    bool quiet = false;
    std::optional<std::string> restart;   // a results file to go on from
    // Set (to the signal's number) by the program's SIGINT/SIGTERM handler; read
    // after every iteration. The one piece of state a signal handler may touch.
    const volatile std::sig_atomic_t* stop_signal = nullptr;
    std::string version;
    std::string plot_tool;                // tools/plot_flex.py, "" when not found
};

// Returns the exit status; reports every failure in one line on standard error.
int run(const RunConfig& config, const RunOptions& options);

} // namespace flexapp

// lambda against T for U = 4, n = 0.85, t' = 0 on 64 x 64, T = 0.08 .. 0.03
// (N = 2048 throughout), each FLEX solve warm-started from the previous
// temperature; then where lambda_d crosses 1. A plain program, many minutes.
// Run by hand:
//   build/bench/bench/pairing_sweep [threads] [channel ...]
// (default: 2 threads, d_x2y2 only). One line per temperature on stdout.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace flex = numcore::flex;
namespace eliashberg = numcore::eliashberg;

// Carries one Solution down the temperature list: each pass solves FLEX, hands the result to the
// Eliashberg solver for the requested channels, and keeps it as the seed of the next pass. The
// exit status is 1 only for an unknown channel name; a solve that does not converge is marked in
// its row and the sweep goes on.
int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
    std::vector<eliashberg::Channel> channels;
    // Channels start at the second argument, so naming one requires giving the thread count first.
    for (int i = 2; i < argc; ++i) {
        const auto c = eliashberg::channel_from_name(argv[i]);
        if (!c) {
            std::fprintf(stderr, "pairing_sweep: unknown channel %s\n", argv[i]);
            return 1;
        }
        channels.push_back(*c);
    }
    if (channels.empty()) {
        channels.push_back(eliashberg::Channel::d_x2y2);
    }
    // Ordered from hot to cold because each solve starts from its neighbour: 0.07 is seeded by
    // 0.08, and 0.03 by 0.035.
    const double temperatures[] = {0.08, 0.07, 0.06, 0.05, 0.04, 0.035, 0.03};
    // Parallel arrays: entry i of both belongs to the same d_x2y2 result.
    std::vector<double> ts;
    std::vector<double> lambda_d;
    flex::State start;
    bool have_start = false;
    flex::Solution previous;
    std::printf("# T        iterations  mu          stoner    ");
    for (auto c : channels) {
        std::printf(" lambda_%-8s", eliashberg::channel_name(c));
    }
    std::printf("\n");
    for (double T : temperatures) {
        flex::Parameters p;
        p.side = 64;
        p.frequencies = 2048;
        p.temperature = T;
        p.U = 4.0;
        p.tp = 0.0;
        p.density = 0.85;
        flex::Settings settings;
        settings.threads = threads;
        settings.max_iterations = 400;
        // Needs the new p complete and previous still holding the last temperature's solution, so
        // it must precede the solve that overwrites previous.
        if (have_start) {
            start = flex::warm_start(previous, p);
        }
        previous = flex::solve(p, settings, have_start ? &start : nullptr, nullptr);
        have_start = true;
        eliashberg::Settings es;
        es.threads = threads;
        const auto results = eliashberg::solve(previous, channels, es);
        std::printf("%-10.4f %-11d %-11.6f %-9.5f", T, previous.iterations, previous.mu, previous.stoner);
        for (const auto& r : results) {
            // Both suffixes are six characters, so a column takes 1 + 9 + 6 = 16, matching the
            // header's 1 + 7 + 8.
            std::printf(" %-9.6f%s", r.lambda, r.converged ? "      " : " (nc) ");
            // Values marked (nc) are collected too, and so enter the crossing search.
            if (r.channel == eliashberg::Channel::d_x2y2) {
                ts.push_back(T);
                lambda_d.push_back(r.lambda);
            }
        }
        std::printf("%s\n", previous.converged ? "" : "  FLEX not converged");
        // Shows each finished row at once, even when stdout is a block-buffered file or pipe.
        std::fflush(stdout);
    }
    // Empty when d_x2y2 was not among the requested channels; no crossing line is printed then.
    if (!ts.empty()) {
        const auto crossing = eliashberg::find_crossing(ts, lambda_d);
        std::printf("# d_x2y2: %s", crossing.note.c_str());
        if (crossing.bracketed) {
            std::printf("; T_c = %.5f", crossing.temperature);
        }
        std::printf("\n");
    }
    return 0;
}

// The pairing eigenvalue against the solver it follows, at 64 x 64,
// T = 0.03, N = 2048, U = 4, n = 0.85, t' = 0:
//   SolverIterations20  20 iterations of the FLEX solver from Sigma = 0
//                       (the iteration limit stops it);
//   EigenvalueD         the d_x2y2 eigenvalue (tolerance 1e-8) of the
//                       converged solution, which is computed once, untimed,
//                       before the first run of it.
// Each at 1 and 2 threads; one run each (the runs take seconds). Run by hand:
//   build/bench/bench/eliashberg_bench
// Counters: applications of the kernel, lambda, solver iterations.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace {

namespace flex = numcore::flex;
namespace eliashberg = numcore::eliashberg;

flex::Parameters parameters()
{
    flex::Parameters p;
    p.side = 64;
    p.frequencies = 2048;
    p.temperature = 0.03;
    p.U = 4.0;
    p.tp = 0.0;
    p.density = 0.85;
    return p;
}

const flex::Solution& converged()
{
    static const flex::Solution solution = [] {
        flex::Settings settings;
        settings.threads = 2;
        settings.max_iterations = 400;
        flex::Solution s = flex::solve(parameters(), settings, nullptr, nullptr);
        if (!s.converged) {
            throw std::runtime_error("eliashberg_bench: the FLEX solve did not converge (" + s.stop_reason + ")");
        }
        std::fprintf(stderr, "converged in %d iterations, mu %.6f, Stoner %.4f\n", s.iterations, s.mu, s.stoner);
        return s;
    }();
    return solution;
}

void SolverIterations20(benchmark::State& state)
{
    flex::Settings settings;
    settings.threads = int(state.range(0));
    settings.max_iterations = 20;
    settings.tolerance = 1e-300; // never met: exactly 20 iterations
    for (auto _ : state) {
        const flex::Solution s = flex::solve(parameters(), settings, nullptr, nullptr);
        state.counters["iterations"] = s.iterations;
        benchmark::DoNotOptimize(s.mu);
    }
}

void EigenvalueD(benchmark::State& state)
{
    const flex::Solution& solution = converged();
    eliashberg::Settings settings;
    settings.threads = int(state.range(0));
    settings.tolerance = 1e-8;
    const eliashberg::Channel channel[] = {eliashberg::Channel::d_x2y2};
    for (auto _ : state) {
        const auto results = eliashberg::solve(solution, channel, settings);
        state.counters["applications"] = results[0].iterations;
        state.counters["lambda"] = results[0].lambda;
        state.counters["converged"] = results[0].converged ? 1 : 0;
    }
}

} // namespace

BENCHMARK(SolverIterations20)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(EigenvalueD)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();

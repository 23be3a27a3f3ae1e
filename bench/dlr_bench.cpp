// FLEX on the DLR: one map Sigma -> Sigma' (Dyson, G to time, bubble,
// interaction, Sigma back to the fermionic nodes) and the density's mu solve
// at 64 x 64, T = 0.03 (eps = 1e-10, omega_max = 2 W: r = 46 nodes), for one
// and two threads; and the whole solve at U = 4, n = 0.85 from Sigma = 0.
// Run by hand:
//   build/bench/bench/dlr_bench --benchmark_filter=DlrStep
//   build/bench/bench/dlr_bench --benchmark_filter=DlrSolve
// (the uniform-grid figures beside it: bench/dlr_accuracy.cpp, flex_bench.cpp).

#include <vector>

#include <benchmark/benchmark.h>

#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/dlr/dlr_solver.hpp"
#include "numcore/flex/grid.hpp"

namespace {

constexpr int side = 64;
constexpr double temperature = 0.03;

void DlrStep(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const numcore::dlr::FlexNodes f = numcore::dlr::make_flex_nodes(
        side, temperature, numcore::dlr::default_omega_max(8.0), 1e-10, threads);
    const std::vector<double> eps =
        numcore::flex::band_energies(numcore::flex::make_grid(side, 2, temperature), 1.0, 0.0);
    numcore::dlr::StepWork w = numcore::dlr::make_step_work(f);
    std::vector<numcore::Complex> sigma(numcore::dlr::node_values(f));
    std::vector<numcore::Complex> fresh(sigma.size());
    // a self-energy of the right shape and size: one map from zero
    numcore::dlr::flex_step(f, eps, -0.68, 4.0, 0.999, sigma, fresh, w);
    sigma = fresh;
    for (auto _ : state) {
        const auto r = numcore::dlr::flex_step(f, eps, -0.68, 4.0, 0.999, sigma, fresh, w);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(fresh.data());
    }
    state.counters["nodes"] = numcore::dlr::rank(f);
}
BENCHMARK(DlrStep)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void DlrDensity(benchmark::State& state)
{
    const numcore::dlr::FlexNodes f = numcore::dlr::make_flex_nodes(
        side, temperature, numcore::dlr::default_omega_max(8.0), 1e-10, int(state.range(0)));
    const std::vector<double> eps =
        numcore::flex::band_energies(numcore::flex::make_grid(side, 2, temperature), 1.0, 0.0);
    const std::vector<numcore::Complex> sigma(numcore::dlr::node_values(f), numcore::Complex{0.1, -0.2});
    for (auto _ : state) {
        benchmark::DoNotOptimize(numcore::dlr::density(f, eps, -0.68, sigma));
    }
}
BENCHMARK(DlrDensity)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void DlrSolve(benchmark::State& state)
{
    numcore::flex::Parameters p;
    p.side = side;
    p.temperature = temperature;
    p.U = 4.0;
    p.density = 0.85;
    numcore::flex::Settings s;
    s.threads = int(state.range(0));
    s.tolerance = 1e-12;
    s.density_tolerance = 1e-13;
    s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), 1e-10);
    numcore::flex::Solution sol;
    for (auto _ : state) {
        sol = numcore::flex::solve(p, s, nullptr, nullptr);
    }
    state.counters["mu"] = sol.mu;
    state.counters["chi_s_max"] = sol.chi_s_max;
    state.counters["iterations"] = sol.iterations;
    state.counters["converged"] = sol.converged ? 1 : 0;
}
BENCHMARK(DlrSolve)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();

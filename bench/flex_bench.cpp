// The FLEX solver at 64 x 64, T = 0.03, N = 2048, U = 4, n = 0.85 (t' = 0):
//   FlexTransforms   the transforms of one iteration (propagator to time,
//                    bubble, bubble to frequency, interaction to time,
//                    self-energy to frequency) on the solver's own buffers;
//   FftwFloor        the FFTs inside those transforms done by FFTW 3 alone,
//                    batched, in place, on buffers of the same size: per
//                    transform, 2D transforms of N slices of L x L complex
//                    values and 1D transforms of L*L/2 lines of 2N (the
//                    solver's transforms carry two real lines or slices in
//                    one complex one). No gathering, no tail arithmetic: the
//                    floor the solver's transforms cannot go below;
//   FlexIteration    one whole iteration of a running solve (transforms, the
//                    RPA step, Anderson mixing, mu re-solved), timed between
//                    the 6th and 8th iteration records, once the mixing
//                    history is full;
//   FlexSolve        a whole solve from Sigma = 0 to convergence (1e-8).
// Each at 1 and 2 threads. Peak memory is the process's resident maximum:
// run one benchmark per process for it (see docs/performance.md).

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "numcore/flex/big_buffer.hpp"
#include "numcore/flex/grid.hpp"
#include "numcore/flex/solver.hpp"
#include "numcore/flex/time_kernels.hpp"

extern "C" {
int fftw_init_threads(void);
void fftw_plan_with_nthreads(int nthreads);
}

namespace {

using numcore::Complex;
namespace flex = numcore::flex;

constexpr int kSide = 64;
constexpr int kFrequencies = 2048;
constexpr double kTemperature = 0.03;

flex::Parameters parameters()
{
    flex::Parameters p;
    p.side = kSide;
    p.frequencies = kFrequencies;
    p.temperature = kTemperature;
    p.U = 4.0;
    p.tp = 0.0;
    p.density = 0.85;
    return p;
}

void peak_memory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void FlexTransforms(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const flex::Grid g = flex::make_grid(kSide, kFrequencies, kTemperature);
    const flex::detail::TimeTransforms tt = flex::detail::make_time_transforms(g, threads);
    const std::vector<double> eps = flex::band_energies(g, 1.0, 0.0);
    std::vector<double> xi(eps.size());
    for (std::size_t s = 0; s < eps.size(); ++s) {
        xi[s] = eps[s] + 0.7;
    }
    flex::detail::BigVector<Complex> gk(flex::frequency_values(g));
    const std::size_t ns = flex::sites(g);
    for (int n = 0; n < kFrequencies; ++n) {
        const double w = (2 * n + 1) * 3.141592653589793 / g.beta;
        for (std::size_t s = 0; s < ns; ++s) {
            gk[std::size_t(n) * ns + s] = 1.0 / Complex{-xi[s] - 0.1, w + 0.3 / w};
        }
    }
    flex::detail::BigVector<Complex> sk(flex::frequency_values(g));
    flex::detail::BigVector<double> a(flex::time_values(g));
    flex::detail::BigVector<double> b(flex::time_values(g));
    flex::detail::BigVector<double> c(flex::frequency_values(g));
    for (auto _ : state) {
        flex::detail::to_time_fermion(tt, xi.data(), gk.data(), a.data());
        flex::detail::bubble(tt, a.data(), b.data());
        flex::detail::to_frequency_boson(tt, b.data(), c.data());
        flex::detail::to_time_boson(tt, c.data(), b.data());
        flex::detail::to_frequency_fermion(tt, b.data(), sk.data());
        benchmark::DoNotOptimize(sk.data());
    }
    peak_memory(state);
}

void FftwFloor(benchmark::State& state)
{
    const int threads = int(state.range(0));
    fftw_init_threads();
    fftw_plan_with_nthreads(threads);
    const int L = kSide;
    const int two_n = 2 * kFrequencies;
    const std::size_t values = std::size_t(L) * L * kFrequencies;
    fftw_complex* slices = fftw_alloc_complex(values);
    fftw_complex* lines = fftw_alloc_complex(values);
    const int dims2[2] = {L, L};
    const int dims1[1] = {two_n};
    fftw_plan p2 = fftw_plan_many_dft(2, dims2, kFrequencies, slices, nullptr, 1, L * L, slices, nullptr, 1, L * L,
                                      FFTW_FORWARD, FFTW_MEASURE);
    fftw_plan p1 = fftw_plan_many_dft(1, dims1, L * L / 2, lines, nullptr, 1, two_n, lines, nullptr, 1, two_n,
                                      FFTW_FORWARD, FFTW_MEASURE);
    for (std::size_t i = 0; i < values; ++i) {
        slices[i][0] = lines[i][0] = std::sin(0.001 * double(i));
        slices[i][1] = lines[i][1] = std::cos(0.003 * double(i));
    }
    for (auto _ : state) {
        for (int transform = 0; transform < 4; ++transform) {
            fftw_execute(p1);
            fftw_execute(p2);
        }
        benchmark::DoNotOptimize(slices);
        benchmark::DoNotOptimize(lines);
    }
    fftw_destroy_plan(p1);
    fftw_destroy_plan(p2);
    fftw_free(slices);
    fftw_free(lines);
    fftw_plan_with_nthreads(1);
    peak_memory(state);
}

void FlexIteration(benchmark::State& state)
{
    flex::Settings settings;
    settings.threads = int(state.range(0));
    settings.max_iterations = 8;
    for (auto _ : state) {
        const flex::Solution s = flex::solve(parameters(), settings, nullptr, nullptr);
        const double seconds = (s.history[7].seconds - s.history[5].seconds) / 2.0;
        state.SetIterationTime(seconds);
    }
    peak_memory(state);
}

void FlexSolve(benchmark::State& state)
{
    flex::Settings settings;
    settings.threads = int(state.range(0));
    for (auto _ : state) {
        const flex::Solution s = flex::solve(parameters(), settings, nullptr, nullptr);
        state.counters["iterations"] = s.iterations;
        state.counters["converged"] = s.converged ? 1 : 0;
        state.counters["mu"] = s.mu;
        state.counters["stoner"] = s.stoner;
    }
    peak_memory(state);
}

} // namespace

BENCHMARK(FlexTransforms)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(FftwFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(FlexIteration)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(FlexSolve)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();

// FLEX on the DLR at 64 x 64, T = 0.03 (eps = 1e-10, omega_max = 2 W: r = 46
// nodes):
//   DlrStep        one map through dlr_solver.hpp's plain composition;
//   DlrMap         one map through the solver's seam (flex::flex_map on the
//                  DLR representation), what every iteration runs;
//   DlrIteration   whole iterations of flex::solve (map, residual, Anderson
//                  mixing, the mu search), per iteration;
//   DlrFloor       the map's floor: the same lattice FFTs done by FFTW
//                  (5 ceil(r/2) complex 64 x 64 transforms, two real slices
//                  to one complex one as the map packs them) plus its node
//                  conversions as dense matrix products by Eigen (seven real
//                  r x r times r x L^2 products: the complex ones counted as
//                  two real ones each);
//   DlrFfts, DlrProducts   the same two parts done by numcore (its FFT engine,
//                  dlr.hpp's products), to tell where a gap to the floor lies;
//   DlrDensity     one evaluation of n(mu) and dn/dmu (the mu search's unit);
//   DlrSolve       the whole solve at U = 4, n = 0.85 from Sigma = 0.
// Threads: the Arg. OpenMP's waiting threads should not spin on a shared
// machine: run with OMP_WAIT_POLICY=passive (the flex program sets it itself).
//   OMP_WAIT_POLICY=passive build/bench/bench/dlr_bench --benchmark_filter='DlrMap|DlrFloor|DlrFfts|DlrProducts|DlrIteration'
//   OMP_WAIT_POLICY=passive build/bench/bench/dlr_bench --benchmark_filter=DlrSolve
// (the uniform-grid figures beside it: bench/dlr_against_uniform.sh,
// bench/dlr_accuracy.cpp, flex_bench.cpp).

#include <algorithm>
#include <chrono>
#include <complex>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#ifdef NUMCORE_BENCH_EIGEN
#include <Eigen/Dense>
#endif

#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/dlr/dlr_solver.hpp"
#include "numcore/fft/fft.hpp"
#include "numcore/flex/flex_map.hpp"
#include "numcore/flex/grid.hpp"
#include "numcore/flex/strategies.hpp"

namespace {

constexpr int side = 64;
constexpr double temperature = 0.03;

// The benchmarks' model: U = 4, n = 0.85, t = 1, t' = 0 on side x side at T.
numcore::flex::Parameters point()
{
    numcore::flex::Parameters p;
    p.side = side;
    p.temperature = temperature;
    p.U = 4.0;
    p.density = 0.85;
    return p;
}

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
    const numcore::flex::Parameters p = point();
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

std::vector<double> square_band()
{
    return numcore::flex::band_energies(numcore::flex::make_grid(side, 2, temperature), 1.0, 0.0);
}

std::shared_ptr<const numcore::flex::Representation> dlr_at(int threads)
{
    return numcore::dlr::make_representation(numcore::flex::make_grid(side, 2, temperature),
                                             numcore::dlr::default_omega_max(8.0), 1e-10, threads);
}

void DlrMap(benchmark::State& state)
{
    const auto rep = dlr_at(int(state.range(0)));
    const std::vector<double> eps = square_band();
    const numcore::flex::StonerHold hold{0.999};
    numcore::flex::MapWorkspace ws(rep->shape());
    std::vector<numcore::Complex> sigma(rep->shape().fermion_values());
    // a self-energy of the right shape and size: one map from zero
    numcore::flex::flex_map(*rep, eps, 4.0, hold, -0.68, sigma, ws);
    std::copy(ws.new_sigma().begin(), ws.new_sigma().end(), sigma.begin());
    for (auto _ : state) {
        const auto r = numcore::flex::flex_map(*rep, eps, 4.0, hold, -0.68, sigma, ws);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(ws.new_sigma().data());
    }
    state.counters["nodes"] = double(rep->shape().fermion_slices);
}
BENCHMARK(DlrMap)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// flex::solve with a tolerance it cannot reach, `iterations` iterations from
// Sigma = 0, the basis built beforehand; the time reported is per iteration
// (the solve's last extra bubble for its reported fields included).
void DlrIteration(benchmark::State& state)
{
    constexpr int iterations = 16;
    const auto rep = dlr_at(int(state.range(0)));
    const numcore::flex::Parameters p = point();
    numcore::flex::Settings s;
    s.threads = int(state.range(0));
    s.tolerance = 1e-300;
    s.max_iterations = iterations;
    s.representation = [rep](const numcore::flex::Grid&, int) { return rep; };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const numcore::flex::Solution sol = numcore::flex::solve(p, s, nullptr, nullptr);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(sol.mu);
        state.SetIterationTime(took.count() / iterations);
    }
}
BENCHMARK(DlrIteration)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The map's lattice transforms: 5 fields of r real slices, two slices to a
// complex transform.
int map_ffts(int r) { return 5 * ((r + 1) / 2); }

void DlrFloor(benchmark::State& state)
{
    const int r = int(dlr_at(1)->shape().fermion_slices);
    const int L = side;
    const std::size_t ns = std::size_t(L) * std::size_t(L);
    const int per_field = (r + 1) / 2;
    fftw_complex* slices = fftw_alloc_complex(std::size_t(per_field) * ns);
    const int dims[2] = {L, L};
    fftw_plan forward = fftw_plan_many_dft(2, dims, per_field, slices, nullptr, 1, int(ns), slices, nullptr, 1,
                                           int(ns), FFTW_FORWARD, FFTW_MEASURE);
    fftw_plan backward = fftw_plan_many_dft(2, dims, per_field, slices, nullptr, 1, int(ns), slices, nullptr, 1,
                                            int(ns), FFTW_BACKWARD, FFTW_MEASURE);
    for (std::size_t i = 0; i < std::size_t(per_field) * ns; ++i) {
        slices[i][0] = 1e-3 * double(i % 97);
        slices[i][1] = -1e-3 * double(i % 89);
    }
#ifdef NUMCORE_BENCH_EIGEN
    const Eigen::MatrixXd m = Eigen::MatrixXd::Random(r, r) * 0.1;
    const Eigen::MatrixXd x = Eigen::MatrixXd::Random(r, Eigen::Index(ns));
    Eigen::MatrixXd y(r, Eigen::Index(ns));
#endif
    for (auto _ : state) {
        // G to time (two fields), chi0 to the bosonic nodes, V back, Sigma to
        // the fermionic nodes: in the map's order of directions
        fftw_execute(backward);
        fftw_execute(backward);
        fftw_execute(forward);
        fftw_execute(backward);
        fftw_execute(forward);
#ifdef NUMCORE_BENCH_EIGEN
        for (int k = 0; k < 7; ++k) {
            y.noalias() = m * x;
            benchmark::DoNotOptimize(y.data());
        }
#endif
        benchmark::DoNotOptimize(slices);
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(slices);
    state.counters["ffts"] = map_ffts(r);
#ifdef NUMCORE_BENCH_EIGEN
    state.counters["products"] = 7;
#else
    state.SetLabel("Eigen not found: FFTs only");
#endif
}
BENCHMARK(DlrFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void DlrFfts(benchmark::State& state)
{
    const int r = int(dlr_at(1)->shape().fermion_slices);
    const int L = side;
    std::vector<int> work(std::size_t(numcore::fft_2d_work_ints(L, L)));
    std::vector<double> table(std::size_t(numcore::fft_2d_table_doubles(L, L)));
    std::vector<numcore::Complex> slice(std::size_t(L) * std::size_t(L), numcore::Complex{1e-3, -2e-3});
    std::vector<double*> rows(static_cast<std::size_t>(L), nullptr);
    for (int x = 0; x < L; ++x) {
        rows[std::size_t(x)] = reinterpret_cast<double*>(slice.data()) + std::size_t(2 * L) * std::size_t(x);
    }
    const int count = map_ffts(r);
    for (auto _ : state) {
        for (int k = 0; k < count; ++k) {
            numcore::complex_fft_2d(L, 2 * L, k % 2 == 0 ? +1 : -1, rows.data(), work.data(), table.data());
        }
        benchmark::DoNotOptimize(slice.data());
    }
    state.counters["ffts"] = count;
}
BENCHMARK(DlrFfts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The map's node conversions by dlr.hpp, over blocks of 256 sites as the map
// hands them out: fermion_to_time (complex on complex, real part), the
// reflection, time_to_boson, boson_to_time (real), time_to_fermion (complex
// on real).
void DlrProducts(benchmark::State& state)
{
    const auto rep = dlr_at(1);
    const numcore::dlr::FlexNodes& f = *numcore::dlr::nodes_of(*rep);
    const int r = numcore::dlr::rank(f);
    const std::size_t ns = numcore::dlr::sites(f);
    const std::size_t nv = numcore::dlr::node_values(f);
    std::vector<numcore::dlr::cdouble> c_in(nv, {1e-3, -2e-3});
    std::vector<numcore::dlr::cdouble> c_out(nv);
    std::vector<double> d_in(nv, 1e-3);
    std::vector<double> d_out(nv);
    constexpr std::size_t block = 256;
    for (auto _ : state) {
        for (std::size_t first = 0; first < ns; first += block) {
            numcore::dlr::apply_keep_real(r, f.fermion_to_time.data(), c_in.data() + first, d_out.data() + first,
                                          block, ns);
            numcore::dlr::apply(r, f.basis.time_reflection.data(), d_in.data() + first, d_out.data() + first, block,
                                ns);
            numcore::dlr::apply(r, f.time_to_boson.data(), d_in.data() + first, d_out.data() + first, block, ns);
            numcore::dlr::apply(r, f.boson_to_time.data(), d_in.data() + first, d_out.data() + first, block, ns);
            numcore::dlr::apply_to_real(r, f.time_to_fermion.data(), d_in.data() + first, c_out.data() + first,
                                        block, ns);
        }
        benchmark::DoNotOptimize(d_out.data());
        benchmark::DoNotOptimize(c_out.data());
    }
}
BENCHMARK(DlrProducts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

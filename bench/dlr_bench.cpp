// FLEX on the DLR at 64 x 64, T = 0.03 (eps = 1e-10, omega_max = 2 W: r = 46
// nodes):
//   DlrStep        one map through dlr_solver.hpp's plain composition;
//   DlrMap         one map through the solver's seam (flex::flex_map on the
//                  DLR representation), what every iteration runs;
//   DlrIteration   whole iterations of flex::solve (map, residual, Anderson
//                  mixing, the mu search), per iteration: the solve's time
//                  over its 16 iterations, and (counters loop_ms,
//                  loop_cpu_ms) its loop alone, iterations 2 to 16;
//   DlrFloor       the map's floor: the same lattice FFTs done by FFTW
//                  (5 ceil(r/2) complex 64 x 64 transforms, two real slices
//                  to one complex one as the map packs them) plus its node
//                  conversions as dense matrix products by Eigen (seven real
//                  r x r times r x L^2 products: the complex ones counted as
//                  two real ones each), each thread on its own share of
//                  independent data;
//   DlrFloorExchange   the same work with the map's flow of data: the
//                  products take what the transforms leave and the other way
//                  round, so on two threads each change of step hands half
//                  of every field from one core to the other, as in the map
//                  (what the map's speed-up from a second thread can reach);
//   DlrFfts, DlrProducts   the same two parts done by numcore (its FFT engine,
//                  dlr.hpp's products), to tell where a gap to the floor lies;
//   DlrDensity     one evaluation of n(mu) and dn/dmu (the mu search's unit);
//   DlrSolve       the whole solve at U = 4, n = 0.85 from Sigma = 0.
// Threads: the Arg. OpenMP's waiting threads should not spin on a shared
// machine: run with OMP_WAIT_POLICY=passive (the flex program sets it itself).
//   OMP_WAIT_POLICY=passive build/bench/bench/dlr_bench --benchmark_filter='DlrMap|DlrFloor|DlrFfts|DlrProducts|DlrIteration'
// and for two threads against one, beside the floors, interleaved (add
// --benchmark_repetitions=40 --benchmark_enable_random_interleaving=true
// --benchmark_min_time=0.3):
//   OMP_WAIT_POLICY=passive build/bench/bench/dlr_bench --benchmark_filter='DlrMap|DlrFloor|DlrIteration'
// (with --benchmark_out=RUN.json, bench/speedup.py RUN.json splits each
// speed-up into the threads' busy share and the stretch of their CPU time:
// these four benchmarks record the process's CPU time as well)
//   OMP_WAIT_POLICY=passive build/bench/bench/dlr_bench --benchmark_filter=DlrSolve
// (the uniform-grid figures beside it: bench/dlr_against_uniform.sh,
// bench/dlr_accuracy.cpp, flex_bench.cpp).

#include <algorithm>
#include <chrono>
#include <complex>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#ifdef _OPENMP
#include <omp.h>
#endif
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

// CPU time of the whole process, every thread's (seconds).
double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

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
BENCHMARK(DlrMap)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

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
    // The process's CPU time over the same span as the wall time: on two
    // threads their ratio tells time lost waiting from time stretched on
    // both cores (bench/speedup.py).
    double cpu = 0.0;
    // The loop alone: from the first iteration's progress record to the
    // last's, the iterations 2 to `iterations` whole, without the solve's
    // set-up (the starting state, the fields) and its end (the reported
    // fields), which the figure above spreads over the iterations.
    double loop_wall = 0.0;
    double loop_cpu = 0.0;
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point first_wall;
        double first_cpu = 0.0;
        const auto progress = [&](const numcore::flex::IterationRecord& r, const numcore::flex::State&) {
            if (r.iteration == 1) {
                first_cpu = process_cpu_seconds();
                first_wall = std::chrono::steady_clock::now();
            } else if (r.iteration == iterations) {
                loop_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - first_wall).count();
                loop_cpu += process_cpu_seconds() - first_cpu;
            }
            return true;
        };
        const numcore::flex::Solution sol = numcore::flex::solve(p, s, nullptr, progress);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        cpu += process_cpu_seconds() - cpu_start;
        benchmark::DoNotOptimize(sol.mu);
        if (sol.iterations != iterations) {
            state.SkipWithError("the solve stopped before its last iteration: no per-iteration time");
            break;
        }
        state.SetIterationTime(took.count() / iterations);
    }
    if (state.error_occurred()) {
        return; // no counters either: they would divide by iterations that never ran
    }
    const double runs = double(state.iterations());
    state.counters["cpu_ms"] = 1e3 * cpu / (iterations * runs);
    state.counters["loop_ms"] = 1e3 * loop_wall / ((iterations - 1) * runs);
    state.counters["loop_cpu_ms"] = 1e3 * loop_cpu / ((iterations - 1) * runs);
}
BENCHMARK(DlrIteration)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The map's lattice transforms: 5 fields of r real slices, two slices to a
// complex transform.
int map_ffts(int r) { return 5 * ((r + 1) / 2); }

// False (the benchmark skipped) when `threads` cannot run here.
bool threads_available(benchmark::State& state, int threads)
{
#ifndef _OPENMP
    if (threads > 1) {
        state.SkipWithError("built without OpenMP");
        return false;
    }
#endif
    (void)state;
    (void)threads;
    return true;
}

// FFTW's aligned storage for `values` complex numbers, freed at the end of
// its scope (declared before the plans on it, it outlives them).
struct FftwArray {
    fftw_complex* data;
    explicit FftwArray(std::size_t values) : data(fftw_alloc_complex(values)) {}
    FftwArray(const FftwArray&) = delete;
    FftwArray& operator=(const FftwArray&) = delete;
    ~FftwArray() { fftw_free(data); }
};

// The floors' shares: thread t transforms a run of a field's `per_field`
// complex L x L slices (its own FFTW plans, made one after another: FFTW's
// planner is not thread-safe, its execution is) and multiplies a run of its
// sites, as the map hands its items out. Planning overwrites `field`; it is
// filled afterwards (fill_field).
struct FloorShares {
    std::vector<fftw_plan> forward;
    std::vector<fftw_plan> backward;
    std::vector<std::size_t> first_value; // of each thread's slices in a field
    std::vector<std::ptrdiff_t> first_site; // and the end

    FloorShares(int threads, int per_field, int L, fftw_complex* field)
    {
        const std::size_t ns = std::size_t(L) * std::size_t(L);
        const int dims[2] = {L, L};
        for (int t = 0; t < threads; ++t) {
            const int first = per_field * t / threads;
            const int count = per_field * (t + 1) / threads - first;
            fftw_complex* mine = field + std::size_t(first) * ns;
            forward.push_back(fftw_plan_many_dft(2, dims, count, mine, nullptr, 1, int(ns), mine, nullptr, 1,
                                                 int(ns), FFTW_FORWARD, FFTW_MEASURE));
            backward.push_back(fftw_plan_many_dft(2, dims, count, mine, nullptr, 1, int(ns), mine, nullptr, 1,
                                                  int(ns), FFTW_BACKWARD, FFTW_MEASURE));
            first_value.push_back(std::size_t(first) * ns);
            first_site.push_back(std::ptrdiff_t(ns * std::size_t(t) / std::size_t(threads)));
        }
        first_site.push_back(std::ptrdiff_t(ns));
    }
    FloorShares(const FloorShares&) = delete;
    FloorShares& operator=(const FloorShares&) = delete;
    ~FloorShares()
    {
        for (std::size_t t = 0; t < forward.size(); ++t) {
            fftw_destroy_plan(forward[t]);
            fftw_destroy_plan(backward[t]);
        }
    }
};

void fill_field(fftw_complex* field, std::size_t values)
{
    for (std::size_t i = 0; i < values; ++i) {
        field[i][0] = 1e-3 * double(i % 97);
        field[i][1] = -1e-3 * double(i % 89);
    }
}

// The calling thread's number in the parallel region (0 without OpenMP).
std::size_t this_thread()
{
#ifdef _OPENMP
    return std::size_t(omp_get_thread_num());
#else
    return 0;
#endif
}

void DlrFloor(benchmark::State& state)
{
    const int threads = int(state.range(0));
    if (!threads_available(state, threads)) {
        return;
    }
    const int r = int(dlr_at(1)->shape().fermion_slices);
    const int L = side;
    const std::size_t ns = std::size_t(L) * std::size_t(L);
    const int per_field = (r + 1) / 2;
    const FftwArray storage(std::size_t(per_field) * ns);
    fftw_complex* slices = storage.data;
    const FloorShares share(threads, per_field, L, slices);
    fill_field(slices, std::size_t(per_field) * ns);
#ifdef NUMCORE_BENCH_EIGEN
    const Eigen::MatrixXd m = Eigen::MatrixXd::Random(r, r) * 0.1;
    const Eigen::MatrixXd x = Eigen::MatrixXd::Random(r, Eigen::Index(ns));
    Eigen::MatrixXd y(r, Eigen::Index(ns));
#endif
    for (auto _ : state) {
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
        {
            // G to time (two fields), chi0 to the bosonic nodes, V back, Sigma
            // to the fermionic nodes: in the map's order of directions
            const std::size_t t = this_thread();
            fftw_execute(share.backward[t]);
            fftw_execute(share.backward[t]);
            fftw_execute(share.forward[t]);
            fftw_execute(share.backward[t]);
            fftw_execute(share.forward[t]);
#ifdef NUMCORE_BENCH_EIGEN
            const Eigen::Index c0 = share.first_site[t];
            const Eigen::Index nc = share.first_site[t + 1] - c0;
            for (int k = 0; k < 7; ++k) {
                y.middleCols(c0, nc).noalias() = m * x.middleCols(c0, nc);
            }
#endif
        }
#ifdef NUMCORE_BENCH_EIGEN
        benchmark::DoNotOptimize(y.data());
#endif
        benchmark::DoNotOptimize(slices);
    }
    state.counters["ffts"] = map_ffts(r);
#ifdef NUMCORE_BENCH_EIGEN
    state.counters["products"] = 7;
#else
    state.SetLabel("Eigen not found: FFTs only");
#endif
}
// One parallel region per map (the map has about ten) and no data passing
// between the threads: the most a second thread can give this work here.
BENCHMARK(DlrFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

#ifdef NUMCORE_BENCH_EIGEN
// DlrFloor with the map's flow of data between its steps: the products work
// on the very fields the transforms leave, and the other way round. A thread
// transforms its run of slices (every site) and multiplies its run of sites
// (every node), so at each change from one kind of step to the other it
// reads a half of its input that the other thread wrote, as in the map (a
// two-dimensional transform cannot avoid that exchange). The same 115 FFTs
// and seven products per map, in the map's order: the products of G to
// time, the transforms of G, G reflected and chi0, chi0 to the bosonic nodes
// and back, the transforms of V and Sigma, Sigma to the fermionic nodes;
// one synchronisation where the kind of step changes. Unnormalised FFTs
// grow the fields' norm by 2^6 each; the products are an orthogonal matrix
// times powers of two that give it back, so values stay normal.
void DlrFloorExchange(benchmark::State& state)
{
    const int threads = int(state.range(0));
    if (!threads_available(state, threads)) {
        return;
    }
    const int r = int(dlr_at(1)->shape().fermion_slices);
    const int L = side;
    const std::size_t ns = std::size_t(L) * std::size_t(L);
    const int per_field = (r + 1) / 2;
    const Eigen::Index columns = 2 * per_field; // real slices, two to a complex one
    const FftwArray storage_a(std::size_t(per_field) * ns);
    const FftwArray storage_b(std::size_t(per_field) * ns);
    fftw_complex* a = storage_a.data;
    fftw_complex* b = storage_b.data; // aligned as a, so a's plans run on it
    const FloorShares share(threads, per_field, L, a);
    fill_field(a, std::size_t(per_field) * ns);
    // node-major fields seen as (sites x real slices), column-major: a
    // product over the nodes is then X^T M^T on a run of rows
    Eigen::Map<Eigen::MatrixXd> field_a(reinterpret_cast<double*>(a), Eigen::Index(ns), columns);
    Eigen::Map<Eigen::MatrixXd> field_b(reinterpret_cast<double*>(b), Eigen::Index(ns), columns);
    const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(Eigen::MatrixXd::Random(columns, columns))
                                  .householderQ();
    const Eigen::MatrixXd m16 = q.transpose() / 16.0; // six products: 2^-24
    const Eigen::MatrixXd m64 = q.transpose() / 64.0; // one: 2^-6; with 5 FFTs, 2^0
    bool start_in_a = true; // where the last map left the field
    for (auto _ : state) {
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
        {
            const std::size_t t = this_thread();
            const Eigen::Index s0 = share.first_site[t];
            const Eigen::Index n = share.first_site[t + 1] - s0;
            const std::size_t mine = share.first_value[t];
            // every thread follows the same sequence, so this agrees
            bool now_in_a = start_in_a;
            const auto product = [&](const Eigen::MatrixXd& m) {
                auto& from = now_in_a ? field_a : field_b;
                auto& to = now_in_a ? field_b : field_a;
                to.middleRows(s0, n).noalias() = from.middleRows(s0, n) * m;
                now_in_a = !now_in_a;
            };
            const auto transform = [&](const std::vector<fftw_plan>& plan) {
                fftw_complex* f = (now_in_a ? a : b) + mine;
                fftw_execute_dft(plan[t], f, f);
            };
            const auto change = [] {
#ifdef _OPENMP
#pragma omp barrier
#endif
            };
            product(m16); // G to time (complex on complex, two real products)
            product(m16);
            product(m16); // G at beta - tau
            change();
            transform(share.backward); // G, G reflected, chi0
            transform(share.backward);
            transform(share.forward);
            change();
            product(m16); // chi0 to the bosonic nodes, the bracket's V back
            product(m16);
            change();
            transform(share.backward); // V, Sigma
            transform(share.forward);
            change();
            product(m16); // Sigma to the fermionic nodes (complex on real)
            product(m64);
        }
        start_in_a = !start_in_a; // an odd number of products
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    state.counters["ffts"] = map_ffts(r);
    state.counters["products"] = 7;
}
BENCHMARK(DlrFloorExchange)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
#endif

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

// complex_fft_1d and complex_fft_2d against FFTW 3 on the same in-place,
// unnormalised, negative-exponent transforms (FFTW_FORWARD).
//
// Plans are made outside the timed loop. Ours is timed twice: with the twiddle
// table already held (work[0] set, the steady state of a caller that keeps its
// table) and with work[0] = 0 before every call, which is how the programs
// call it, so every call pays for building the table. Both use the path the
// engine picks at start-up (the widest the CPU offers); the table-held
// transform is also timed on the scalar and sse2 paths, and the two parts
// that are not butterflies, the twiddle table build and the (scalar) bit
// reversal, on their own.
//
// Every timed call transforms the previous output in place, for both
// libraries alike; the values grow without bound and end as inf/NaN, which
// costs nothing extra on x86-64 (only subnormals do, and growth never makes
// them).

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "numcore/fft/allocation.hpp"
#include "numcore/fft/fft.hpp"

namespace {

constexpr int kSign = -1;

void fill_random(double* data, int n)
{
    std::mt19937_64 engine(12345);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int j = 0; j < n; ++j) {
        data[j] = dist(engine);
    }
}

// Ints of the reversal index area for a sequence of n doubles.
int reversal_area(int n)
{
    int m = 1;
    for (int l = n; 4 * m < l; l /= 2) {
        m *= 2;
    }
    return m;
}

// 5 N log2 N flops, the usual nominal count for a complex FFT of N values.
void set_flop_rate(benchmark::State& state, double values)
{
    state.counters["nominal_flops"] =
        benchmark::Counter(5.0 * values * std::log2(values), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- one dimension ---------------------------------------------------------------

void numcore_1d_on(benchmark::State& state, numcore::FftPath path, bool rebuild)
{
    const int count = static_cast<int>(state.range(0));
    const int n = 2 * count;
    std::vector<double> data(static_cast<std::size_t>(n));
    std::vector<int> work(static_cast<std::size_t>(2 + reversal_area(n)), 0);
    std::vector<double> table(static_cast<std::size_t>(n / 4));
    fill_random(data.data(), n);
    numcore::make_twiddle_table(n / 4, work.data(), table.data());
    for (auto _ : state) {
        if (rebuild) {
            work[0] = 0;
        }
        numcore::complex_fft_1d_on(path, n, kSign, data.data(), work.data(), table.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    set_flop_rate(state, count);
}

void numcore_1d_held(benchmark::State& state) { numcore_1d_on(state, numcore::active_fft_path(), false); }
void numcore_1d_rebuild(benchmark::State& state) { numcore_1d_on(state, numcore::active_fft_path(), true); }
void numcore_1d_held_scalar(benchmark::State& state) { numcore_1d_on(state, numcore::FftPath::scalar, false); }
void numcore_1d_held_sse2(benchmark::State& state) { numcore_1d_on(state, numcore::FftPath::sse2, false); }

// The table for n doubles (n/4 table doubles) built from nothing.
void numcore_twiddle_table(benchmark::State& state)
{
    const int n = 2 * static_cast<int>(state.range(0));
    std::vector<int> work(static_cast<std::size_t>(2 + reversal_area(n)), 0);
    std::vector<double> table(static_cast<std::size_t>(n / 4));
    for (auto _ : state) {
        numcore::make_twiddle_table(n / 4, work.data(), table.data());
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
}

// The conjugating reversal that starts every negative-exponent transform, as
// the scalar path does it.
void numcore_bit_reverse_scalar(benchmark::State& state)
{
    const int n = 2 * static_cast<int>(state.range(0));
    std::vector<double> data(static_cast<std::size_t>(n));
    std::vector<int> work(static_cast<std::size_t>(2 + reversal_area(n)), 0);
    fill_random(data.data(), n);
    for (auto _ : state) {
        numcore::bit_reverse_conjugate(n, work.data() + 2, data.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

void fftw_1d(benchmark::State& state, unsigned flags)
{
    const int count = static_cast<int>(state.range(0));
    auto* data = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(count)));
    // FFTW_MEASURE overwrites the array while planning: fill it afterwards.
    fftw_plan plan = fftw_plan_dft_1d(count, data, data, FFTW_FORWARD, flags);
    fill_random(&data[0][0], 2 * count);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(&data[0][0]);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(data);
    set_flop_rate(state, count);
}

void fftw_1d_estimate(benchmark::State& state) { fftw_1d(state, FFTW_ESTIMATE); }
void fftw_1d_measure(benchmark::State& state) { fftw_1d(state, FFTW_MEASURE); }

void one_dimensional_sizes(benchmark::internal::Benchmark* b)
{
    for (const int count : {16, 64, 1024, 1 << 16, 1 << 20}) {
        b->Arg(count);
    }
}

BENCHMARK(numcore_1d_held)->Apply(one_dimensional_sizes);
BENCHMARK(numcore_1d_rebuild)->Apply(one_dimensional_sizes);
BENCHMARK(numcore_1d_held_scalar)->Apply(one_dimensional_sizes);
BENCHMARK(numcore_1d_held_sse2)->Apply(one_dimensional_sizes);
BENCHMARK(numcore_twiddle_table)->Apply(one_dimensional_sizes);
BENCHMARK(numcore_bit_reverse_scalar)->Apply(one_dimensional_sizes);
BENCHMARK(fftw_1d_estimate)->Apply(one_dimensional_sizes);
BENCHMARK(fftw_1d_measure)->Apply(one_dimensional_sizes);

// ---- where the buffers lie ----------------------------------------------------------
//
// The same transforms with data and table starting at chosen byte offsets past
// a page boundary (range(1), range(2)), FFTW on data at the same offset. A
// std::vector of 16 KiB comes from the heap at some multiple of 16 bytes; one
// of 1 MiB is mapped on its own and starts 16 bytes past a page (the block's
// header), as does a table of 128 KiB: so the two benchmarks above see data
// that is not 32-byte aligned at 65536 values. These lines show what the
// placement alone costs on each path.

struct PageBlock {
    void* block;
    double* at;
    PageBlock(std::size_t doubles, std::size_t offset)
    {
        const std::size_t bytes = ((doubles * sizeof(double) + offset + 4095) / 4096) * 4096;
        block = std::aligned_alloc(4096, bytes);
        at = reinterpret_cast<double*>(static_cast<char*>(block) + offset);
    }
    ~PageBlock() { std::free(block); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
};

void numcore_1d_placed_on(benchmark::State& state, numcore::FftPath path)
{
    const int count = static_cast<int>(state.range(0));
    const int n = 2 * count;
    PageBlock data(static_cast<std::size_t>(n), static_cast<std::size_t>(state.range(1)));
    PageBlock table(static_cast<std::size_t>(numcore::fft_1d_table_doubles(count)),
                    static_cast<std::size_t>(state.range(2)));
    std::vector<int> work(static_cast<std::size_t>(numcore::fft_1d_work_ints(count)), 0);
    fill_random(data.at, n);
    numcore::complex_fft_1d_on(path, n, kSign, data.at, work.data(), table.at);
    for (auto _ : state) {
        numcore::complex_fft_1d_on(path, n, kSign, data.at, work.data(), table.at);
        benchmark::DoNotOptimize(data.at);
        benchmark::ClobberMemory();
    }
    set_flop_rate(state, count);
}

void numcore_1d_placed(benchmark::State& state) { numcore_1d_placed_on(state, numcore::active_fft_path()); }
void numcore_1d_placed_sse2(benchmark::State& state) { numcore_1d_placed_on(state, numcore::FftPath::sse2); }

void fftw_1d_placed(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    PageBlock data(static_cast<std::size_t>(2 * count), static_cast<std::size_t>(state.range(1)));
    auto* z = reinterpret_cast<fftw_complex*>(data.at);
    fftw_plan plan = fftw_plan_dft_1d(count, z, z, FFTW_FORWARD, FFTW_MEASURE);
    fill_random(data.at, 2 * count);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(data.at);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    set_flop_rate(state, count);
}

void placements(benchmark::internal::Benchmark* b)
{
    for (const int count : {96, 1000, 1024, 1 << 16}) {
        for (const int data_offset : {0, 16, 32, 64}) {
            for (const int table_offset : {0, 16, 2048}) {
                b->Args({count, data_offset, table_offset});
            }
        }
    }
}

void fftw_placements(benchmark::internal::Benchmark* b)
{
    for (const int count : {96, 1000, 1024, 1 << 16}) {
        for (const int data_offset : {0, 16, 32, 64}) {
            b->Args({count, data_offset});
        }
    }
}

BENCHMARK(numcore_1d_placed)->Apply(placements);
BENCHMARK(numcore_1d_placed_sse2)->Apply(placements);
BENCHMARK(fftw_1d_placed)->Apply(fftw_placements);

// ---- the 8 x 8 lattice: 8 rows of 16 doubles ---------------------------------------

constexpr int kRows = 8;
constexpr int kRowDoubles = 16;

void numcore_2d(benchmark::State& state, numcore::FftPath path, bool rebuild)
{
    double** rows = numcore::allocate_double_2d(kRows, kRowDoubles);
    int* work = numcore::allocate_int_1d(4);
    double* table = numcore::allocate_double_1d(4);
    fill_random(rows[0], kRows * kRowDoubles);
    work[0] = 0;
    numcore::make_twiddle_table(4, work, table);
    for (auto _ : state) {
        if (rebuild) {
            work[0] = 0;
        }
        numcore::complex_fft_2d_on(path, kRows, kRowDoubles, kSign, rows, work, table);
        benchmark::DoNotOptimize(rows[0]);
        benchmark::ClobberMemory();
    }
    numcore::release_double_1d(table);
    numcore::release_int_1d(work);
    numcore::release_double_2d(rows);
    set_flop_rate(state, kRows * kRowDoubles / 2);
}

void numcore_2d_8x8_held(benchmark::State& state) { numcore_2d(state, numcore::active_fft_path(), false); }
void numcore_2d_8x8_rebuild(benchmark::State& state) { numcore_2d(state, numcore::active_fft_path(), true); }
void numcore_2d_8x8_held_scalar(benchmark::State& state) { numcore_2d(state, numcore::FftPath::scalar, false); }
void numcore_2d_8x8_held_sse2(benchmark::State& state) { numcore_2d(state, numcore::FftPath::sse2, false); }

void fftw_2d(benchmark::State& state, unsigned flags)
{
    auto* data = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * kRows * (kRowDoubles / 2)));
    fftw_plan plan = fftw_plan_dft_2d(kRows, kRowDoubles / 2, data, data, FFTW_FORWARD, flags);
    fill_random(&data[0][0], kRows * kRowDoubles);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(&data[0][0]);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(data);
    set_flop_rate(state, kRows * kRowDoubles / 2);
}

void fftw_2d_8x8_estimate(benchmark::State& state) { fftw_2d(state, FFTW_ESTIMATE); }
void fftw_2d_8x8_measure(benchmark::State& state) { fftw_2d(state, FFTW_MEASURE); }

BENCHMARK(numcore_2d_8x8_held);
BENCHMARK(numcore_2d_8x8_rebuild);
BENCHMARK(numcore_2d_8x8_held_scalar);
BENCHMARK(numcore_2d_8x8_held_sse2);
BENCHMARK(fftw_2d_8x8_estimate);
BENCHMARK(fftw_2d_8x8_measure);

// ---- lengths with factors 3 and 5 -----------------------------------------------------
//
// Buffers sized by the engine's helpers, the table held (built before the
// timed loop) or rebuilt in every call; FFTW with plans made by FFTW_MEASURE
// on the same lengths. The powers of two above are the side-by-side reference.

void numcore_mixed_1d_on(benchmark::State& state, numcore::FftPath path, bool rebuild)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<double> data(static_cast<std::size_t>(2 * count));
    std::vector<int> work(static_cast<std::size_t>(numcore::fft_1d_work_ints(count)), 0);
    std::vector<double> table(static_cast<std::size_t>(numcore::fft_1d_table_doubles(count)));
    fill_random(data.data(), 2 * count);
    numcore::complex_fft_1d_on(path, 2 * count, kSign, data.data(), work.data(), table.data());
    for (auto _ : state) {
        if (rebuild) {
            work[0] = 0;
        }
        numcore::complex_fft_1d_on(path, 2 * count, kSign, data.data(), work.data(), table.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    set_flop_rate(state, count);
}

void numcore_mixed_1d_held(benchmark::State& state) { numcore_mixed_1d_on(state, numcore::active_fft_path(), false); }
void numcore_mixed_1d_rebuild(benchmark::State& state) { numcore_mixed_1d_on(state, numcore::active_fft_path(), true); }
void numcore_mixed_1d_held_scalar(benchmark::State& state) { numcore_mixed_1d_on(state, numcore::FftPath::scalar, false); }
void numcore_mixed_1d_held_sse2(benchmark::State& state) { numcore_mixed_1d_on(state, numcore::FftPath::sse2, false); }

void mixed_sizes(benchmark::internal::Benchmark* b)
{
    for (const int count : {24, 48, 96, 120, 1000, 2187, 3125}) { // 3^7, 5^5
        b->Arg(count);
    }
}

BENCHMARK(numcore_mixed_1d_held)->Apply(mixed_sizes);
BENCHMARK(numcore_mixed_1d_rebuild)->Apply(mixed_sizes);
BENCHMARK(numcore_mixed_1d_held_scalar)->Apply(mixed_sizes);
BENCHMARK(numcore_mixed_1d_held_sse2)->Apply(mixed_sizes);
BENCHMARK(fftw_1d_measure)->Apply(mixed_sizes);

// Square L x L lattices, rows from the allocation family.
void numcore_square_on(benchmark::State& state, numcore::FftPath path)
{
    const int side = static_cast<int>(state.range(0));
    double** rows = numcore::allocate_double_2d(side, 2 * side);
    std::vector<int> work(static_cast<std::size_t>(numcore::fft_2d_work_ints(side, side)), 0);
    std::vector<double> table(static_cast<std::size_t>(numcore::fft_2d_table_doubles(side, side)));
    fill_random(rows[0], 2 * side * side);
    numcore::complex_fft_2d_on(path, side, 2 * side, kSign, rows, work.data(), table.data());
    for (auto _ : state) {
        numcore::complex_fft_2d_on(path, side, 2 * side, kSign, rows, work.data(), table.data());
        benchmark::DoNotOptimize(rows[0]);
        benchmark::ClobberMemory();
    }
    numcore::release_double_2d(rows);
    set_flop_rate(state, static_cast<double>(side) * side);
}

void numcore_square_held(benchmark::State& state) { numcore_square_on(state, numcore::active_fft_path()); }
void numcore_square_held_scalar(benchmark::State& state) { numcore_square_on(state, numcore::FftPath::scalar); }
void numcore_square_held_sse2(benchmark::State& state) { numcore_square_on(state, numcore::FftPath::sse2); }

void fftw_square_measure(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    auto* data = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(side * side)));
    fftw_plan plan = fftw_plan_dft_2d(side, side, data, data, FFTW_FORWARD, FFTW_MEASURE);
    fill_random(&data[0][0], 2 * side * side);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(&data[0][0]);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(data);
    set_flop_rate(state, static_cast<double>(side) * side);
}

void square_sides(benchmark::internal::Benchmark* b)
{
    for (const int side : {24, 32, 48, 64, 96}) {
        b->Arg(side);
    }
}

BENCHMARK(numcore_square_held)->Apply(square_sides);
BENCHMARK(numcore_square_held_scalar)->Apply(square_sides);
BENCHMARK(numcore_square_held_sse2)->Apply(square_sides);
BENCHMARK(fftw_square_measure)->Apply(square_sides);

} // namespace

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("fft_path", numcore::fft_path_name(numcore::active_fft_path()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

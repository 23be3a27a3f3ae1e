// Where the programs' time goes inside the process: each step of flexgreen and
// wtcheck timed on its own with Google Benchmark. The whole-process times and
// their floors come from whole_process.py; these figures attribute them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "apps/flexgreen/flexgreen.hpp"
#include "apps/wtcheck/wtcheck.hpp"
#include "numcore/model/bosonic_grid.hpp"
#include "numcore/model/self_energy.hpp"
#include "numcore/model/susceptibility.hpp"
#include "numcore/text/format.hpp"
#include "numcore/transforms/field_transforms.hpp"

namespace {

using numcore::BosonField;
using numcore::TimeField;

const numcore::Model flexgreen_model = numcore::make_model(numcore::flexgreen_parameters);
const numcore::Model wtcheck_model = numcore::make_model(numcore::wtcheck_parameters);

// A table file in the working directory, removed when the benchmark ends.
struct ScratchFile {
    std::string path;
    ~ScratchFile() { std::remove(path.c_str()); }
};

void bm_make_bosonic_grid(benchmark::State& state)
{
    for (auto _ : state) {
        auto grid = numcore::make_bosonic_grid(flexgreen_model);
        benchmark::DoNotOptimize(grid);
    }
}
BENCHMARK(bm_make_bosonic_grid);

void bm_fill_bubble_and_exchange(benchmark::State& state)
{
    const auto grid = std::make_unique<numcore::BosonicGrid>(numcore::make_bosonic_grid(flexgreen_model));
    const auto bubble = std::make_unique<BosonField>();
    const auto exchange = std::make_unique<BosonField>();
    for (auto _ : state) {
        numcore::fill_bubble_and_exchange(flexgreen_model, *grid, *bubble, *exchange);
        benchmark::DoNotOptimize(bubble->data());
        benchmark::DoNotOptimize(exchange->data());
    }
}
BENCHMARK(bm_fill_bubble_and_exchange);

// The per-point reference functions over the same grid, for comparison: one
// Lindhard sum for the bubble and one more for the exchange interaction at
// every point, each term with its own cosines and exponentials.
void bm_fill_bubble_and_exchange_per_point(benchmark::State& state)
{
    const auto bubble = std::make_unique<BosonField>();
    const auto exchange = std::make_unique<BosonField>();
    const numcore::Model& model = flexgreen_model;
    for (auto _ : state) {
        for (int x = 0; x < numcore::lattice_side; ++x) {
            for (int y = 0; y < numcore::lattice_side; ++y) {
                for (int m = 0; m < numcore::boson_count; ++m) {
                    const double qx = numcore::momentum(model, x);
                    const double qy = numcore::momentum(model, y);
                    const numcore::Complex w = numcore::boson_frequency(model, m);
                    (*bubble)[x][y][m] = numcore::bare_bubble(model, qx, qy, w);
                    (*exchange)[x][y][m] = numcore::exchange_all_channels(model, qx, qy, w);
                }
            }
        }
        benchmark::DoNotOptimize(bubble->data());
        benchmark::DoNotOptimize(exchange->data());
    }
}
BENCHMARK(bm_fill_bubble_and_exchange_per_point)->Unit(benchmark::kMillisecond);

// One bosonic field to real space and imaginary time; flexgreen does this twice.
void bm_boson_field_to_real_space_time(benchmark::State& state)
{
    const auto grid = std::make_unique<numcore::BosonicGrid>(numcore::make_bosonic_grid(flexgreen_model));
    const auto filled = std::make_unique<BosonField>();
    numcore::fill_bubble_field(flexgreen_model, *grid, *filled);
    const auto field = std::make_unique<BosonField>();
    const auto time = std::make_unique<TimeField>();
    for (auto _ : state) {
        state.PauseTiming();
        *field = *filled;
        state.ResumeTiming();
        numcore::boson_field_lattice_fft(flexgreen_model, *field, -1);
        numcore::boson_field_time_freq(flexgreen_model, *time, *field, -1);
        benchmark::DoNotOptimize(time->data());
    }
}
BENCHMARK(bm_boson_field_to_real_space_time);

void bm_fill_bare_propagator(benchmark::State& state)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    for (auto _ : state) {
        flexgreen::fill_bare_propagator(flexgreen_model, *fields);
        benchmark::DoNotOptimize(fields->green0_field.data());
    }
}
BENCHMARK(bm_fill_bare_propagator);

// The shifted propagator, the bare propagator to real space and time, and the
// self-energy and Dyson step: everything of flexgreen after the bosonic fields.
void bm_propagator_steps(benchmark::State& state)
{
    const auto prepared = std::make_unique<flexgreen::Fields>();
    flexgreen::prepare_bubble_and_exchange(flexgreen_model, *prepared);
    const auto fields = std::make_unique<flexgreen::Fields>();
    for (auto _ : state) {
        state.PauseTiming();
        *fields = *prepared;
        state.ResumeTiming();
        flexgreen::fill_bare_propagator(flexgreen_model, *fields);
        flexgreen::shift_propagator(*fields);
        // Only the view form exists: the step works on fields of any extents.
        flexgreen::prepare_bare_propagator_time(flexgreen_model, flexgreen::views(*fields));
        numcore::self_energy_dyson_step(flexgreen_model, fields->green0_field, fields->green0_time,
                                        fields->green_field, fields->green_time, fields->bubble_time,
                                        fields->exchange_time);
        benchmark::DoNotOptimize(fields->green_field.data());
    }
}
BENCHMARK(bm_propagator_steps);

void bm_flexgreen_pipeline(benchmark::State& state)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    for (auto _ : state) {
        state.PauseTiming();
        *fields = flexgreen::Fields{};
        state.ResumeTiming();
        flexgreen::run_pipeline(flexgreen_model, *fields);
        benchmark::DoNotOptimize(fields->green_field.data());
    }
}
BENCHMARK(bm_flexgreen_pipeline);

// Both tables of flexgreen written to files, flush after every line included.
void bm_flexgreen_tables(benchmark::State& state)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::run_pipeline(flexgreen_model, *fields);
    const ScratchFile green{"bench-Green.dat"}, green0{"bench-Green0.dat"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(flexgreen::write_green_table(flexgreen_model, green.path,
                                                              flexgreen::green_header, fields->green_field));
        benchmark::DoNotOptimize(flexgreen::write_green_table(flexgreen_model, green0.path,
                                                              flexgreen::green0_header, fields->green0_field));
    }
}
BENCHMARK(bm_flexgreen_tables);

void bm_wtcheck_fill(benchmark::State& state)
{
    const auto field = std::make_unique<numcore::FermionField>();
    for (auto _ : state) {
        wtcheck::fill_propagator(wtcheck_model, *field);
        benchmark::DoNotOptimize(field->data());
    }
}
BENCHMARK(bm_wtcheck_fill);

// The 1088 lines of wtcheck's table formatted into memory: the text alone.
void bm_wtcheck_table_text(benchmark::State& state)
{
    const auto field = std::make_unique<numcore::FermionField>();
    wtcheck::fill_propagator(wtcheck_model, *field);
    const wtcheck::RepeatedColumns columns = wtcheck::repeated_columns(wtcheck_model);
    std::string line;
    line.reserve(128);
    for (auto _ : state) {
        for (int index = 0; index < wtcheck::table_line_count; ++index) {
            line.clear();
            wtcheck::append_table_line(columns, *field, index, line);
            benchmark::DoNotOptimize(line.data());
        }
    }
}
BENCHMARK(bm_wtcheck_table_text);

// The same table written to a file, one write and one flush per line.
void bm_wtcheck_table_file(benchmark::State& state)
{
    const auto field = std::make_unique<numcore::FermionField>();
    wtcheck::fill_propagator(wtcheck_model, *field);
    const ScratchFile table{"bench-testwt.dat"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(wtcheck::write_table(wtcheck_model, *field, table.path));
    }
}
BENCHMARK(bm_wtcheck_table_file);

// One number of the tables' kind (a propagator value) to text.
void bm_format_real(benchmark::State& state)
{
    double value = -0.0191201234567;
    char buffer[numcore::real_text_capacity];
    for (auto _ : state) {
        benchmark::DoNotOptimize(numcore::write_real(buffer, value));
        value *= 1.0000001;
    }
}
BENCHMARK(bm_format_real);

} // namespace

BENCHMARK_MAIN();

// Cost of the fluctuation-exchange step's parts against the lattice side L
// and the fermionic frequency count N: the bosonic fields (direct Lindhard
// sum, one bubble per transfer and frequency, RPA from it), the lattice and
// frequency-time transforms of a field, and the self-energy and Dyson step.
//
// Arguments are {L, N}. The bosonic fields cost L^4 (N + 1) complex
// divisions plus L^4 energy evaluations; the largest sizes are left to the
// size-scan example, whose timings the notes quote.

#include <benchmark/benchmark.h>

#include <random>

#include "numcore/model/bosonic_grid.hpp"
#include "numcore/model/field_view.hpp"
#include "numcore/model/model.hpp"
#include "numcore/model/self_energy.hpp"
#include "numcore/transforms/field_transforms.hpp"

namespace {

using numcore::Complex;
using numcore::Field;
using numcore::Model;

Model sized_model(const benchmark::State& state)
{
    return numcore::make_model(numcore::flexgreen_parameters,
                               numcore::make_extents(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

Field random_field(int side, int count, double scale, unsigned seed)
{
    Field f = numcore::make_field(side, count);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-scale, scale);
    for (auto& z : f.values) {
        z = Complex{u(rng), u(rng)};
    }
    return f;
}

void label(benchmark::State& state)
{
    state.counters["L"] = static_cast<double>(state.range(0));
    state.counters["N"] = static_cast<double>(state.range(1));
}

// Bubble and exchange interaction on the whole bosonic grid: the grid of
// energies and Fermi factors, then one Lindhard sum per (q, m) for both fields.
void BM_BosonicFields(benchmark::State& state)
{
    const Model model = sized_model(state);
    const numcore::Extents& e = model.extents;
    Field bubble = numcore::make_boson_field(e), exchange = numcore::make_boson_field(e);
    for (auto _ : state) {
        const numcore::BosonicGrid grid = numcore::make_bosonic_grid(model);
        numcore::fill_bubble_and_exchange(model, grid, view(bubble), view(exchange));
        benchmark::DoNotOptimize(bubble.values.data());
        benchmark::DoNotOptimize(exchange.values.data());
    }
    label(state);
}

// A bosonic field to real space (N + 1 lattice transforms of L x L) and to
// imaginary time (L^2 line transforms of 4N values): the pattern every field takes.
void BM_BosonFieldToRealSpaceAndTime(benchmark::State& state)
{
    const Model model = sized_model(state);
    const numcore::Extents& e = model.extents;
    const Field input = random_field(e.side, e.bosons, 1.0, 1);
    Field time = numcore::make_time_field(e);
    for (auto _ : state) {
        Field field = input;
        numcore::field_lattice_fft(model, view(field), -1);
        numcore::boson_field_time_freq(model, view(time), view(field), -1);
        benchmark::DoNotOptimize(time.values.data());
    }
    label(state);
}

void BM_SelfEnergyStep(benchmark::State& state)
{
    const Model model = sized_model(state);
    const numcore::Extents& e = model.extents;
    const Field g0 = random_field(e.side, e.fermions, 0.1, 2);
    const Field g_entry = random_field(e.side, e.fermions, 0.1, 3);
    const Field g0_time = random_field(e.side, e.times, 0.5, 4);
    const Field chi0_time = random_field(e.side, e.times, 0.05, 5);
    const Field v_time = random_field(e.side, e.times, 0.05, 6);
    Field g_time = numcore::make_time_field(e);
    for (auto _ : state) {
        Field g = g_entry;
        numcore::self_energy_dyson_step(model, view(g0), view(g0_time), view(g), view(g_time), view(chi0_time),
                                        view(v_time));
        benchmark::DoNotOptimize(g.values.data());
    }
    label(state);
}

// L = 8..64 at N = 16, and N = 16..256 at L = 16 and L = 32.
void sizes(benchmark::internal::Benchmark* b, bool all_large)
{
    for (const int side : {8, 16, 32, 64}) {
        b->Args({side, 16});
    }
    for (const int side : {16, 32}) {
        for (const int n : {32, 64, 128, 256}) {
            b->Args({side, n});
        }
    }
    if (all_large) {
        for (const int n : {64, 256}) {
            b->Args({64, n});
        }
    }
}

BENCHMARK(BM_BosonicFields)->Apply([](auto* b) { sizes(b, false); })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BosonFieldToRealSpaceAndTime)->Apply([](auto* b) { sizes(b, true); })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfEnergyStep)->Apply([](auto* b) { sizes(b, true); })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

#include "numcore/model/bosonic_grid.hpp"

#include <bit>
#include <span>
#include <vector>
#include <cmath>
#include <cstdint>

#include "numcore/model/lindhard_sum.hpp"
#include "numcore/model/susceptibility.hpp"

namespace numcore {
namespace {

// The L^2 terms of the Lindhard sum at q = (momentum(a), momentum(b)), k in
// x-outer, y-inner order; neither difference depends on the frequency.
struct Terms {
    std::vector<double> energy_difference;
    std::vector<double> occupation_difference;
};

Terms sum_terms(const BosonicGrid& grid, int a, int b)
{
    const int side = static_cast<int>(grid.energy.size());
    const auto count = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    Terms terms{std::vector<double>(count), std::vector<double>(count)};
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * side + j;
            terms.energy_difference[k] = shifted_energy(grid, a, b, i, j) - grid.energy[i][j];
            terms.occupation_difference[k] = shifted_occupation(grid, a, b, i, j) - grid.occupation[i][j];
        }
    }
    return terms;
}

} // namespace

BosonicGrid make_bosonic_grid(const Model& model)
{
    const int side = model.extents.side;
    const auto table = [side](auto value) {
        return LatticeTable<decltype(value)>(static_cast<std::size_t>(side),
                                             std::vector<decltype(value)>(static_cast<std::size_t>(side), value));
    };
    BosonicGrid grid{table(0.0), table(0.0), 0, table(0), {}, {}, {}};
    const double a = model.parameters.lattice_constant;

    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            grid.energy[i][j] = band_energy(model, std::cos(momentum(model, i) * a),
                                            std::cos(momentum(model, j) * a));
            grid.occupation[i][j] = fermi(model, grid.energy[i][j]);
        }
    }

    // The cosine arguments (k + q) a at every unreduced sum of two grid
    // momenta. The sum is not reduced into the first zone: the same double goes
    // to the cosine as in dispersion(kx + qx, ky + qy). On a uniform grid these
    // L^2 doubles take only a few distinct values, so the cosine, and below the
    // energy and the Fermi factor, are computed once per distinct argument: a
    // pure function of the same double gives the same bits wherever it is used.
    std::vector<double> argument; // the distinct arguments
    std::vector<double> cos_of;   // their cosines
    int distinct = 0;
    for (int i = 0; i < side; ++i) {
        for (int s = 0; s < side; ++s) {
            const double x = (momentum(model, i) + momentum(model, s)) * a;
            int u = 0;
            while (u < distinct && std::bit_cast<std::uint64_t>(argument[u]) != std::bit_cast<std::uint64_t>(x)) {
                ++u;
            }
            if (u == distinct) {
                argument.push_back(x);
                cos_of.push_back(std::cos(x));
                ++distinct;
            }
            grid.argument_index[i][s] = u;
        }
    }
    // Energy and Fermi factor of every pair of distinct cosines (kx first).
    grid.argument_count = distinct;
    grid.pair_energy.resize(static_cast<std::size_t>(distinct) * distinct);
    grid.pair_occupation.resize(static_cast<std::size_t>(distinct) * distinct);
    for (int u = 0; u < distinct; ++u) {
        for (int v = 0; v < distinct; ++v) {
            const double e = band_energy(model, cos_of[u], cos_of[v]);
            grid.pair_energy[u * distinct + v] = e;
            grid.pair_occupation[u * distinct + v] = fermi(model, e);
        }
    }

    for (int m = 0; m < model.extents.bosons; ++m) {
        grid.frequency.push_back(boson_frequency(model, m));
    }
    return grid;
}

Complex bubble_on_grid(const Model& model, const BosonicGrid& grid, int a, int b, int m)
{
    const Terms terms = sum_terms(grid, a, b);
    return lindhard_sum(terms.energy_difference, terms.occupation_difference, grid.frequency[m],
                        model.parameters.site_count);
}

void fill_bubble_field(const Model& model, const BosonicGrid& grid, FieldView bubble)
{
    const Extents& e = model.extents;
    require_shape("fill_bubble_field", "bubble", bubble, e.side, e.bosons);
    const double n = model.parameters.site_count;
    if (!lindhard_quad_wide()) {
        // Two frequencies at a time through the paired path, the odd one alone.
        for (int a = 0; a < e.side; ++a) {
            for (int b = 0; b < e.side; ++b) {
                const Terms terms = sum_terms(grid, a, b);
                int m = 0;
                for (; m + 1 < e.bosons; m += 2) {
                    const auto pair = lindhard_sum_pair(terms.energy_difference, terms.occupation_difference,
                                                        grid.frequency[m], grid.frequency[m + 1], n);
                    bubble(a, b, m) = pair[0];
                    bubble(a, b, m + 1) = pair[1];
                }
                for (; m < e.bosons; ++m) {
                    bubble(a, b, m) =
                        lindhard_sum(terms.energy_difference, terms.occupation_difference, grid.frequency[m], n);
                }
            }
        }
        return;
    }
    // 256-bit registers: four frequencies of one transfer at a time; the
    // frequencies left over (N + 1 is not a multiple of four) one at a time
    // over four transfers, and the transfers left over from those alone.
    const int transfers = e.side * e.side;
    const int grouped = e.bosons / 4 * 4;
    std::vector<Terms> terms;
    terms.reserve(static_cast<std::size_t>(transfers));
    for (int t = 0; t < transfers; ++t) {
        terms.push_back(sum_terms(grid, t / e.side, t % e.side));
        const Terms& q = terms.back();
        for (int m = 0; m < grouped; m += 4) {
            const auto quad =
                lindhard_sum_quad(q.energy_difference, q.occupation_difference,
                                  {grid.frequency[m], grid.frequency[m + 1], grid.frequency[m + 2], grid.frequency[m + 3]},
                                  n);
            for (int j = 0; j < 4; ++j) {
                bubble(t / e.side, t % e.side, m + j) = quad[j];
            }
        }
    }
    for (int m = grouped; m < e.bosons; ++m) {
        int t = 0;
        for (; t + 3 < transfers; t += 4) {
            const auto quad = lindhard_sum_quad(
                {std::span<const double>(terms[t].energy_difference), std::span<const double>(terms[t + 1].energy_difference),
                 std::span<const double>(terms[t + 2].energy_difference), std::span<const double>(terms[t + 3].energy_difference)},
                {std::span<const double>(terms[t].occupation_difference),
                 std::span<const double>(terms[t + 1].occupation_difference),
                 std::span<const double>(terms[t + 2].occupation_difference),
                 std::span<const double>(terms[t + 3].occupation_difference)},
                grid.frequency[m], n);
            for (int j = 0; j < 4; ++j) {
                bubble((t + j) / e.side, (t + j) % e.side, m) = quad[j];
            }
        }
        for (; t < transfers; ++t) {
            bubble(t / e.side, t % e.side, m) =
                lindhard_sum(terms[t].energy_difference, terms[t].occupation_difference, grid.frequency[m], n);
        }
    }
}

void fill_bubble_field(const Model& model, const BosonicGrid& grid, BosonField& bubble)
{
    fill_bubble_field(model, grid, view(bubble));
}

void fill_bubble_and_exchange(const Model& model, const BosonicGrid& grid, FieldView bubble, FieldView exchange)
{
    const Extents& e = model.extents;
    require_shape("fill_bubble_and_exchange", "exchange", exchange, e.side, e.bosons);
    fill_bubble_field(model, grid, bubble);
    for (int a = 0; a < e.side; ++a) {
        for (int b = 0; b < e.side; ++b) {
            for (int m = 0; m < e.bosons; ++m) {
                exchange(a, b, m) = exchange_from_bubble(model, bubble(a, b, m));
            }
        }
    }
}

void fill_bubble_and_exchange(const Model& model, const BosonicGrid& grid, BosonField& bubble,
                              BosonField& exchange)
{
    fill_bubble_and_exchange(model, grid, view(bubble), view(exchange));
}

} // namespace numcore

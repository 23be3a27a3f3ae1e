#include "numcore/model/bosonic_grid.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "numcore/model/lindhard_sum.hpp"
#include "numcore/model/susceptibility.hpp"

namespace numcore {
namespace {

// The 64 terms of the Lindhard sum at q = (momentum(a), momentum(b)), k in
// x-outer, y-inner order; neither difference depends on the frequency.
LindhardTerms sum_terms(const BosonicGrid& grid, int a, int b)
{
    LindhardTerms terms;
    for (int i = 0; i < lattice_side; ++i) {
        for (int j = 0; j < lattice_side; ++j) {
            terms.energy_difference[i * lattice_side + j] = shifted_energy(grid, a, b, i, j) - grid.energy[i][j];
            terms.occupation_difference[i * lattice_side + j] =
                shifted_occupation(grid, a, b, i, j) - grid.occupation[i][j];
        }
    }
    return terms;
}

} // namespace

BosonicGrid make_bosonic_grid(const Model& model)
{
    BosonicGrid grid;
    const double a = model.parameters.lattice_constant;

    for (int i = 0; i < lattice_side; ++i) {
        for (int j = 0; j < lattice_side; ++j) {
            grid.energy[i][j] = band_energy(model, std::cos(momentum(model, i) * a),
                                            std::cos(momentum(model, j) * a));
            grid.occupation[i][j] = fermi(model, grid.energy[i][j]);
        }
    }

    // The cosine arguments (k + q) a at every unreduced sum of two grid
    // momenta. The sum is not reduced into the first zone: the same double goes
    // to the cosine as in dispersion(kx + qx, ky + qy). On a uniform grid these
    // 64 doubles take only a few distinct values, so the cosine, and below the
    // energy and the Fermi factor, are computed once per distinct argument: a
    // pure function of the same double gives the same bits wherever it is used.
    std::array<double, grid_momentum_count> argument; // the distinct arguments
    std::array<double, grid_momentum_count> cos_of;   // their cosines
    int distinct = 0;
    for (int i = 0; i < lattice_side; ++i) {
        for (int s = 0; s < lattice_side; ++s) {
            const double x = (momentum(model, i) + momentum(model, s)) * a;
            int u = 0;
            while (u < distinct && std::bit_cast<std::uint64_t>(argument[u]) != std::bit_cast<std::uint64_t>(x)) {
                ++u;
            }
            if (u == distinct) {
                argument[u] = x;
                cos_of[u] = std::cos(x);
                ++distinct;
            }
            grid.argument_index[i][s] = u;
        }
    }
    // Energy and Fermi factor of every pair of distinct cosines (kx first).
    grid.argument_count = distinct;
    for (int u = 0; u < distinct; ++u) {
        for (int v = 0; v < distinct; ++v) {
            const double e = band_energy(model, cos_of[u], cos_of[v]);
            grid.pair_energy[u * distinct + v] = e;
            grid.pair_occupation[u * distinct + v] = fermi(model, e);
        }
    }

    for (int m = 0; m < boson_count; ++m) {
        grid.frequency[m] = boson_frequency(model, m);
    }
    return grid;
}

Complex bubble_on_grid(const Model& model, const BosonicGrid& grid, int a, int b, int m)
{
    return lindhard_sum(sum_terms(grid, a, b), grid.frequency[m], model.parameters.site_count);
}

void fill_bubble_field(const Model& model, const BosonicGrid& grid, BosonField& bubble)
{
    for (int a = 0; a < lattice_side; ++a) {
        for (int b = 0; b < lattice_side; ++b) {
            const LindhardTerms terms = sum_terms(grid, a, b);
            const double n = model.parameters.site_count;
            // Two frequencies at a time through the paired path, the odd one alone.
            int m = 0;
            for (; m + 1 < boson_count; m += 2) {
                const auto pair = lindhard_sum_pair(terms, grid.frequency[m], grid.frequency[m + 1], n);
                bubble[a][b][m] = pair[0];
                bubble[a][b][m + 1] = pair[1];
            }
            for (; m < boson_count; ++m) {
                bubble[a][b][m] = lindhard_sum(terms, grid.frequency[m], n);
            }
        }
    }
}

void fill_bubble_and_exchange(const Model& model, const BosonicGrid& grid, BosonField& bubble,
                              BosonField& exchange)
{
    fill_bubble_field(model, grid, bubble);
    for (int a = 0; a < lattice_side; ++a) {
        for (int b = 0; b < lattice_side; ++b) {
            for (int m = 0; m < boson_count; ++m) {
                exchange[a][b][m] = exchange_from_bubble(model, bubble[a][b][m]);
            }
        }
    }
}

} // namespace numcore

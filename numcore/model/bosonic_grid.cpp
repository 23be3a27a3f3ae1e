#include "numcore/model/bosonic_grid.hpp"

#include <cmath>

#include "numcore/model/susceptibility.hpp"

namespace numcore {
namespace {

constexpr int momentum_count = lattice_side * lattice_side;

// The 64 terms of one Lindhard sum, k in x-outer, y-inner order: the energy
// difference and the Fermi-factor difference, neither depends on the frequency.
struct SumTerms {
    std::array<double, momentum_count> energy_difference;
    std::array<double, momentum_count> occupation_difference;
};

SumTerms sum_terms(const BosonicGrid& grid, int a, int b)
{
    SumTerms terms;
    const LatticeTable<double>& e1 = grid.shifted_energy[a][b];
    const LatticeTable<double>& f1 = grid.shifted_occupation[a][b];
    for (int i = 0; i < lattice_side; ++i) {
        for (int j = 0; j < lattice_side; ++j) {
            terms.energy_difference[i * lattice_side + j] = e1[i][j] - grid.energy[i][j];
            terms.occupation_difference[i * lattice_side + j] = f1[i][j] - grid.occupation[i][j];
        }
    }
    return terms;
}

Complex lindhard_sum(const Model& model, const SumTerms& terms, Complex w)
{
    Complex sum{0.0, 0.0};
    for (int k = 0; k < momentum_count; ++k) {
        const Complex den = w - terms.energy_difference[k];
        // The exact skip rule of bare_bubble: only a divisor that is truly zero.
        if (den.re == 0.0 && den.im == 0.0) {
            continue;
        }
        sum += Complex{terms.occupation_difference[k], 0.0} / den;
    }
    return sum / model.parameters.site_count;
}

} // namespace

BosonicGrid make_bosonic_grid(const Model& model)
{
    BosonicGrid grid;
    const double a = model.parameters.lattice_constant;

    // cos(k a) at the grid momenta and cos((k + q) a) at every unreduced sum of
    // two grid momenta. The sum is not reduced into the first zone: the same
    // double goes to the cosine as in dispersion(kx + qx, ky + qy).
    std::array<double, lattice_side> cos_k;
    LatticeTable<double> cos_sum; // [i][a]: cos((momentum(i) + momentum(a)) a)
    for (int i = 0; i < lattice_side; ++i) {
        const double k = momentum(model, i);
        cos_k[i] = std::cos(k * a);
        for (int s = 0; s < lattice_side; ++s) {
            cos_sum[i][s] = std::cos((k + momentum(model, s)) * a);
        }
    }

    for (int i = 0; i < lattice_side; ++i) {
        for (int j = 0; j < lattice_side; ++j) {
            grid.energy[i][j] = band_energy(model, cos_k[i], cos_k[j]);
            grid.occupation[i][j] = fermi(model, grid.energy[i][j]);
        }
    }
    for (int qa = 0; qa < lattice_side; ++qa) {
        for (int qb = 0; qb < lattice_side; ++qb) {
            for (int i = 0; i < lattice_side; ++i) {
                for (int j = 0; j < lattice_side; ++j) {
                    const double e = band_energy(model, cos_sum[i][qa], cos_sum[j][qb]);
                    grid.shifted_energy[qa][qb][i][j] = e;
                    grid.shifted_occupation[qa][qb][i][j] = fermi(model, e);
                }
            }
        }
    }
    for (int m = 0; m < boson_count; ++m) {
        grid.frequency[m] = boson_frequency(model, m);
    }
    return grid;
}

Complex bubble_on_grid(const Model& model, const BosonicGrid& grid, int a, int b, int m)
{
    return lindhard_sum(model, sum_terms(grid, a, b), grid.frequency[m]);
}

void fill_bubble_field(const Model& model, const BosonicGrid& grid, BosonField& bubble)
{
    for (int a = 0; a < lattice_side; ++a) {
        for (int b = 0; b < lattice_side; ++b) {
            const SumTerms terms = sum_terms(grid, a, b);
            for (int m = 0; m < boson_count; ++m) {
                bubble[a][b][m] = lindhard_sum(model, terms, grid.frequency[m]);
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

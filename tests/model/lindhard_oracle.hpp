#pragma once
// Independent long-double evaluation of the lattice model's bubble and of the
// RPA quantities built on it, written straight from the formulas with cosl and
// expl. It uses none of the library's helpers: only the constants of the
// parameter record are read.
//
// Momenta are the exact grid points 2 pi n / 8 (n reduced mod 8, which the
// formula's periodicity allows), and a term whose two band energies are equal
// in exact arithmetic is decided with integers, not by comparing rounded
// energies. At w = 0 such a term is a 0/0 whose value is not fixed by the
// finite difference, so the oracle declines to evaluate that sum.

#include <array>
#include <cmath>
#include <complex>
#include <optional>
#include <vector>

#include "numcore/model/model.hpp"

namespace numcore_test {

using LComplex = std::complex<long double>;

inline constexpr long double pi_l = 3.141592653589793238462643383279502884L;

// cos(2 pi n / 8) = c0 + c1 * sqrt(2)/2 with integer c0, c1: exact comparisons
// of band energies without rounding.
struct ExactCosine {
    int c0;
    int c1;
};

inline ExactCosine exact_cosine(int n)
{
    static constexpr std::array<ExactCosine, 8> table{{
        {1, 0}, {0, 1}, {0, 0}, {0, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1},
    }};
    return table[static_cast<std::size_t>(((n % 8) + 8) % 8)];
}

// eps(k + q) == eps(k) exactly, for k = (i, j) and q = (a, b) in grid indices.
inline bool exactly_degenerate(int i, int j, int a, int b)
{
    const ExactCosine x1 = exact_cosine(i + a), y1 = exact_cosine(j + b);
    const ExactCosine x0 = exact_cosine(i), y0 = exact_cosine(j);
    return x1.c0 + y1.c0 == x0.c0 + y0.c0 && x1.c1 + y1.c1 == x0.c1 + y0.c1;
}

struct LongModel {
    long double hopping;
    long double offset;
    long double mu;
    long double beta;
    long double interaction;
    long double sites;
};

inline LongModel long_model(const numcore::ModelParameters& p)
{
    return {p.hopping,
            p.energy_offset,
            p.chemical_potential,
            1.0L / (static_cast<long double>(p.temperature) * p.boltzmann_constant),
            p.interaction,
            p.site_count};
}

// 2 t (cos kx + cos ky) + e0 - mu at k = 2 pi (i, j) / 8.
inline long double band(const LongModel& m, int i, int j)
{
    const long double kx = 2.0L * pi_l * (((i % 8) + 8) % 8) / 8.0L;
    const long double ky = 2.0L * pi_l * (((j % 8) + 8) % 8) / 8.0L;
    return 2.0L * m.hopping * (std::cos(kx) + std::cos(ky)) + m.offset - m.mu;
}

inline long double occupation(const LongModel& m, long double e)
{
    return 1.0L / (std::exp(m.beta * e) + 1.0L);
}

// i nu_m = 2 pi m i / beta.
inline LComplex boson_frequency_l(const LongModel& m, int index)
{
    return {0.0L, 2.0L * pi_l * index / m.beta};
}

// chi0(q, i nu_m) for q = 2 pi (a, b) / 8. Exactly degenerate terms are zero
// when nu_m != 0; at nu_m = 0 their presence gives no value.
inline std::optional<LComplex> lindhard(const LongModel& m, int a, int b, int index)
{
    const LComplex w = boson_frequency_l(m, index);
    LComplex sum{0.0L, 0.0L};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            if (exactly_degenerate(i, j, a, b)) {
                if (index == 0) {
                    return std::nullopt;
                }
                continue;
            }
            const long double e1 = band(m, i + a, j + b);
            const long double e0 = band(m, i, j);
            sum += (occupation(m, e1) - occupation(m, e0)) / (w - (e1 - e0));
        }
    }
    return sum / m.sites;
}

// The same Lindhard sum on an L x L grid, k = 2 pi (i, j) / L. Exact
// degeneracy eps(k + q) = eps(k) is decided on the long-double energies with
// a margin of 1e-12: far above their rounding (1e-18) and far below the
// smallest non-zero gap of cos kx + cos ky between grid points (0.03 at
// L = 16, 0.002 at L = 32).
inline long double band_on(const LongModel& m, int side, int i, int j)
{
    const long double kx = 2.0L * pi_l * (((i % side) + side) % side) / side;
    const long double ky = 2.0L * pi_l * (((j % side) + side) % side) / side;
    return 2.0L * m.hopping * (std::cos(kx) + std::cos(ky)) + m.offset - m.mu;
}

// Band energies and occupations of the L x L grid, each evaluated once.
struct LongGrid {
    int side;
    std::vector<long double> energy;     // [i * L + j]
    std::vector<long double> occupation; // f(energy)
};

inline LongGrid long_grid(const LongModel& m, int side)
{
    LongGrid g{side, std::vector<long double>(static_cast<std::size_t>(side) * side),
               std::vector<long double>(static_cast<std::size_t>(side) * side)};
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            g.energy[i * side + j] = band_on(m, side, i, j);
            g.occupation[i * side + j] = occupation(m, g.energy[i * side + j]);
        }
    }
    return g;
}

inline std::optional<LComplex> lindhard_on(const LongModel& m, const LongGrid& grid, int a, int b, int index)
{
    const int side = grid.side;
    const LComplex w = boson_frequency_l(m, index);
    LComplex sum{0.0L, 0.0L};
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const int k = i * side + j;
            const int kq = ((i + a) % side) * side + (j + b) % side;
            const long double e1 = grid.energy[kq];
            const long double e0 = grid.energy[k];
            if (std::fabs(e1 - e0) < 1e-12L) {
                if (index == 0) {
                    return std::nullopt;
                }
                continue;
            }
            sum += (grid.occupation[kq] - grid.occupation[k]) / (w - (e1 - e0));
        }
    }
    return sum / (static_cast<long double>(side) * side);
}

struct RpaValues {
    LComplex chi0;
    LComplex spin;
    LComplex charge;
    LComplex exchange;
};

inline RpaValues rpa(const LongModel& m, LComplex chi0)
{
    const long double u = m.interaction;
    const LComplex spin = chi0 / (1.0L - u * chi0);
    const LComplex charge = chi0 / (1.0L + u * chi0);
    return {chi0, spin, charge, -(u * u / 2.0L) * charge - (3.0L * u * u / 2.0L) * spin};
}

} // namespace numcore_test

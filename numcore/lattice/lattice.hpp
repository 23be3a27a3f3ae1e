#pragma once
// One band on a two-dimensional Bravais lattice: the lattice, the hoppings and
// the band they give on a periodic momentum grid.
//
// Lattice: primitive vectors a1, a2 in Cartesian coordinates (any unit, only
// angles and length ratios matter). Presets:
//   square       a1 = (1, 0), a2 = (0, 1)
//   triangular   a1 = (1, 0), a2 = (-1/2, sqrt(3)/2)   (120 degrees, so that
//                the six nearest neighbours are +-a1, +-a2, +-(a1 + a2): the
//                anisotropic triangular lattice is the square grid of
//                hoppings with one diagonal, (R1, R2) = (1, 1))
//   rectangular  a1 = (1, 0), a2 = (0, ratio), ratio > 0
// A lattice vector R = R1 a1 + R2 a2 is written by its integer coordinates.
//
// Hoppings: eps(k) = sum_R t(R) exp(i k.R), t real and t(-R) = t(R) (a real
// band, even in k). A hopping set always holds both R and -R; on input each R
// may be given with its -R implied, or both given with equal values.
//
// Momentum grid: L1 x L2 momenta k = 2 pi (i1 / L1, i2 / L2) in reduced
// coordinates (k.R = 2 pi (i1 R1 / L1 + i2 R2 / L2)), i1 = 0..L1-1,
// i2 = 0..L2-1, site s = i1 * L2 + i2 (i1 outer). With L1 = L2 = L this is the
// FLEX grid's order (numcore/flex/grid.hpp), whose FFTs already work in these
// coordinates.
//
// Evaluation (reproducible bits): each cosine is read from a table of
// cos(2 pi j / M), M = lcm(L1, L2), indexed by the exact integer phase
// (i1 R1 M/L1 + i2 R2 M/L2) mod M and computed from the angle reduced to
// j <= M/2, so eps takes the same bits at k and -k. The sum runs over the
// half set (R1 > 0, or R1 = 0 and R2 > 0) in increasing (R1, R2), each term
// 2 t(R) cos(k.R), after the on-site t(0) when there is one. The square's
// t, t' family (t(+-1, 0) = t(0, +-1) = -t, t(+-1, +-1) = -t', nothing else)
// is evaluated as -2t (c1 + c2) - 4t' (c1 c2) instead, c_a = cos(2 pi i_a / L_a)
// from the angle reduced to i_a <= L_a / 2, the built-in model's form, so
// that the two give the same bits on any L1 x L2 grid
// (numcore::flex::band_energies).
//
// Errors: std::invalid_argument with a message naming the offending value.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace numcore::lattice {

struct Vector2 {
    double x = 0.0;
    double y = 0.0;
};

struct Lattice {
    Vector2 a1;
    Vector2 a2;
};

// Validated: finite components, a1 and a2 not (nearly) parallel
// (|a1 x a2| > 1e-9 |a1| |a2|).
Lattice make_lattice(Vector2 a1, Vector2 a2);
Lattice square_lattice();
Lattice triangular_lattice();
Lattice rectangular_lattice(double ratio);
// "square", "triangular" or "rectangular" (with its ratio; ignored otherwise).
Lattice lattice_preset(std::string_view name, double ratio = 1.0);

// The metric G_ij = a_i . a_j: {G11, G12, G22}.
std::array<double, 3> metric(const Lattice& lattice);

struct Hopping {
    int r1 = 0;
    int r2 = 0;
    double t = 0.0;
};

// Largest |R1|, |R2| accepted (keeps the integer phases exact).
inline constexpr int largest_hopping_range = 1 << 16;

// A complete hopping set: every R with its -R, no duplicates, sorted by
// (r1, r2). Zero hoppings given explicitly are kept (they change nothing in
// the band but are part of what was asked for).
struct Hoppings {
    std::vector<Hopping> terms;
};

// Completes -R and checks: finite values, |R1|, |R2| <= largest_hopping_range,
// no R given twice, R and -R given with different values refused (both
// named). `where` prefixes every message (e.g. "run.toml: model.hopping").
Hoppings make_hoppings(std::span<const Hopping> given, const std::string& where = "hoppings");

// The t, t' model: (+-1, 0), (0, +-1) -> -t; (+-1, +-1) -> -t'.
Hoppings square_hoppings(double t, double tp);

// t(R), 0 when R is not in the set.
double hopping_value(const Hoppings& hoppings, int r1, int r2);

// Largest |R1| and |R2| over the set (0 for an empty set).
int hopping_range(const Hoppings& hoppings);

// Largest supported grid side (the FLEX solver's own limit).
inline constexpr int largest_grid_side = 1024;

// eps(k) on the L1 x L2 grid in site order (see above). Throws when a side is
// outside 1..largest_grid_side.
std::vector<double> band_energies(const Hoppings& hoppings, int l1, int l2);

// The square's t, t' family on the L1 x L2 grid in site order, in the form
// above (-2t (c1 + c2) - 4t' c1 c2); the one evaluation of that band.
std::vector<double> square_family_band(double t, double tp, int L1, int L2);

// eps at one momentum given in reduced coordinates (k1, k2) (k.R = k1 R1 +
// k2 R2), as the plain cosine sum; for the bandwidth search and for tests.
double band_energy(const Hoppings& hoppings, double k1, double k2);

struct BandRange {
    double min = 0.0;
    double max = 0.0;
};

// Smallest and largest value of an array of band energies.
BandRange band_range(std::span<const double> energies);

// Smallest and largest eps over the whole Brillouin zone: the band is
// sampled on an n x n grid, n = max(64, 16 * hopping_range), and every
// sample that is a local extremum among its eight neighbours is refined by
// Newton steps on the gradient (kept only when it improves on the sample).
// Exact to rounding when each extremum of the band lies in the basin of a
// sampled local extremum (16 samples per period of the shortest harmonic).
BandRange brillouin_zone_range(const Hoppings& hoppings);

} // namespace numcore::lattice

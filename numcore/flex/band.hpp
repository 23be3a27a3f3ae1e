#pragma once
// The band as data: eps(k) on the momentum grid with the lattice it lives on,
// its point group and its bandwidth, made once and carried by the Solution.
// Everything downstream (the solver, the pairing kernel, the results) reads
// eps from here and never rebuilds it from hopping amplitudes.
//
// Lattice: an L1 x L2 periodic grid of momenta k = 2 pi (i1 / L1, i2 / L2)
// along the reciprocal vectors of the lattice's primitive vectors a1, a2;
// site s = i1 * L2 + i2, L1 = L2 = L on a square grid. The square lattice
// (a1 = x, a2 = y) is built by square_band(); any lattice a1, a2 with a
// hopping list (numcore/lattice/lattice.hpp) by hopping_band(), its point
// group found from the hoppings and restricted to the operations that map the
// L1 x L2 grid onto itself (numcore/lattice/point_group.hpp): on L1 != L2 the
// square's C4v is its C2v of the axis mirrors.
//
// The Hartree convention, stated here once for all of numcore: eps is the
// bare band; the Hartree shift U n / 2 of the self-energy is absorbed into
// the chemical potential, so every propagator is
//     G(k, i w) = 1 / (i w - (eps(k) - mu) - Sigma(k, i w))
// with Sigma free of its constant Hartree part, and the mu reported is the
// one in this G; Solution::hartree = U n / 2 is reported beside it for the
// other convention (mu + U n / 2 ... is the chemical potential of a band
// that carries the shift).

#include <cstddef>
#include <vector>

#include "numcore/flex/grid.hpp"
#include "numcore/lattice/lattice.hpp"
#include "numcore/lattice/point_group.hpp"

namespace numcore::flex {

struct Lattice {
    int side1 = 0; // L1: momenta along b1
    int side2 = 0; // L2: momenta along b2
    // Primitive vectors a1, a2 in Cartesian coordinates (lattice constant 1).
    double a1[2] = {1.0, 0.0};
    double a2[2] = {0.0, 1.0};
};

// The point group the band is invariant under (on the grid, bit for bit).
// C4v in the square's own axes (a1 = x, a2 = y) on a square grid is the case
// the pairing solver's built-in square channels serve; any other group (the
// square band on L1 != L2 among them), or C4v of a square given in other
// primitive vectors, is `lattice` and its operations are Band::symmetry's.
enum class PointGroup {
    C4v,     // the square's eight operations: eps(kx, ky) = eps(+-kx, +-ky) = eps(+-ky, +-kx)
    lattice, // the group in Band::symmetry, acting on the grid in lattice coordinates
};

struct Band {
    Lattice lattice;
    std::vector<double> eps; // eps(k) at every site s of the lattice's momentum grid
    PointGroup group = PointGroup::C4v;
    double bandwidth = 0.0;  // max eps - min eps over the grid
    // The hopping it was made from (square lattice): t to nearest and t' to
    // next-nearest neighbours; kept for the record, never to rebuild eps.
    double t = 0.0;
    double tp = 0.0;
    // The hoppings eps was made from (the t, t' model's own for square_band)
    // and the group found from them, with its irreducible representations.
    numcore::lattice::Hoppings hoppings;
    numcore::lattice::PointGroup symmetry;
};

// A band given as data: primitive vectors and a hopping list.
struct BandModel {
    numcore::lattice::Lattice lattice = numcore::lattice::square_lattice();
    numcore::lattice::Hoppings hoppings;
    double tolerance = 1e-9; // of the symmetry search, relative to the largest |t|
};

// eps(k) = -2t (cos kx + cos ky) - 4t' cos kx cos ky on the L1 x L2 grid of
// `grid` (bit for bit band_energies()). Invariant under C4v for every t, t';
// its group is C4v on a square grid, the C2v of the axis mirrors otherwise.
Band square_band(const Grid& grid, double t, double tp);

// eps(k) = sum_R t(R) exp(i k.R) on the L1 x L2 grid of `grid` in the lattice's
// coordinates (numcore::lattice::band_energies: the square's t, t' family
// takes the bits of square_band). group is C4v when the lattice is the square
// in its own axes and the band's group is C4v there, else `lattice`.
Band hopping_band(const Grid& grid, const BandModel& model);

inline std::size_t band_sites(const Band& band)
{
    return std::size_t(band.lattice.side1) * std::size_t(band.lattice.side2);
}

} // namespace numcore::flex

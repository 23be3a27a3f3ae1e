#include "numcore/flex/band.hpp"

#include <algorithm>

namespace numcore::flex {

namespace {

void set_bandwidth(Band& band)
{
    const auto [lo, hi] = std::minmax_element(band.eps.begin(), band.eps.end());
    band.bandwidth = *hi - *lo;
}

bool is_standard_square(const numcore::lattice::Lattice& l)
{
    return l.a1.x == 1.0 && l.a1.y == 0.0 && l.a2.x == 0.0 && l.a2.y == 1.0;
}

} // namespace

Band square_band(const Grid& grid, double t, double tp)
{
    Band band;
    band.lattice.side1 = grid.side;
    band.lattice.side2 = grid.side2;
    band.eps = band_energies(grid, t, tp);
    set_bandwidth(band);
    band.t = t;
    band.tp = tp;
    band.hoppings = numcore::lattice::square_hoppings(t, tp);
    band.symmetry = numcore::lattice::band_point_group(numcore::lattice::square_lattice(), band.hoppings, 1e-9,
                                                       grid.side, grid.side2);
    // C4v needs the square grid: on L1 != L2 the quarter turns do not map it.
    band.group = band.symmetry.name == "C4v" ? PointGroup::C4v : PointGroup::lattice;
    return band;
}

Band hopping_band(const Grid& grid, const BandModel& model)
{
    Band band;
    band.lattice.side1 = grid.side;
    band.lattice.side2 = grid.side2;
    band.lattice.a1[0] = model.lattice.a1.x;
    band.lattice.a1[1] = model.lattice.a1.y;
    band.lattice.a2[0] = model.lattice.a2.x;
    band.lattice.a2[1] = model.lattice.a2.y;
    band.eps = numcore::lattice::band_energies(model.hoppings, grid.side, grid.side2);
    band.hoppings = model.hoppings;
    // Only the symmetries that map the L1 x L2 grid onto itself (all of them
    // on a square grid of a square or hexagonal lattice).
    band.symmetry =
        numcore::lattice::band_point_group(model.lattice, model.hoppings, model.tolerance, grid.side, grid.side2);
    // Every operation kept maps the grid onto itself (throws naming one that would not).
    (void)numcore::lattice::grid_images(band.symmetry, grid.side, grid.side2);
    band.group = band.symmetry.name == "C4v" && is_standard_square(model.lattice) ? PointGroup::C4v
                                                                                  : PointGroup::lattice;
    // The record of t, t' where the set is that family (nearest and diagonal
    // neighbours of the square only).
    if (is_standard_square(model.lattice)) {
        const double t = -numcore::lattice::hopping_value(model.hoppings, 1, 0);
        const double tp = -numcore::lattice::hopping_value(model.hoppings, 1, 1);
        const numcore::lattice::Hoppings family = numcore::lattice::square_hoppings(t, tp);
        bool same = family.terms.size() == model.hoppings.terms.size();
        for (std::size_t i = 0; same && i < family.terms.size(); ++i) {
            const auto& a = family.terms[i];
            const auto& b = model.hoppings.terms[i];
            same = a.r1 == b.r1 && a.r2 == b.r2 && a.t == b.t;
        }
        if (same) {
            band.t = t;
            band.tp = tp;
        }
    }
    set_bandwidth(band);
    return band;
}

} // namespace numcore::flex

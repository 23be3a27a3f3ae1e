#include "numcore/flex/band.hpp"

#include <algorithm>

namespace numcore::flex {

Band square_band(const Grid& grid, double t, double tp)
{
    Band band;
    band.lattice.side1 = grid.side;
    band.lattice.side2 = grid.side;
    band.eps = band_energies(grid, t, tp);
    band.group = PointGroup::C4v;
    const auto [lo, hi] = std::minmax_element(band.eps.begin(), band.eps.end());
    band.bandwidth = *hi - *lo;
    band.t = t;
    band.tp = tp;
    return band;
}

} // namespace numcore::flex

#include "numcore/flex/grid.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "numcore/flex/fft_plan.hpp"
#include "numcore/lattice/lattice.hpp"

namespace numcore::flex {

namespace {

// The one size check of the grid: every extent is transformed by the FFT
// engine (L by the lattice transforms, 2N by the Matsubara ones).
void check_size(const char* what, int value, int largest)
{
    if (value < 2 || value > largest || !detail::fft_length_ok(value)) {
        throw std::invalid_argument(std::string("flex grid: ") + what + " = " + std::to_string(value) +
                                    " is not a supported size (2.." + std::to_string(largest) +
                                    ", a product of powers of 2, 3 and 5)");
    }
}

} // namespace

Grid make_grid(int side, int frequencies, double temperature)
{
    check_size("side L", side, largest_flex_side);
    return make_grid(side, side, frequencies, temperature);
}

Grid make_grid(int side1, int side2, int frequencies, double temperature)
{
    check_size("side L1", side1, largest_flex_side);
    check_size("side L2", side2, largest_flex_side);
    check_size("frequency count N", frequencies, largest_flex_frequencies);
    if (!(temperature > 0.0) || !std::isfinite(temperature)) {
        throw std::invalid_argument("flex grid: temperature T = " + std::to_string(temperature) +
                                    " is not a positive finite number");
    }
    const double beta = 1.0 / temperature;
    if (!std::isfinite(beta)) {
        throw std::invalid_argument("flex grid: temperature T = " + std::to_string(temperature) +
                                    " is too small (1/T overflows)");
    }
    return Grid{side1, frequencies, beta, side2};
}

std::vector<double> band_energies(const Grid& grid, double t, double tp)
{
    // cos(2 pi i / L) from the angle reduced to i <= L/2 (numcore/lattice), so
    // that the band takes bit-identical values at k and at every image of k
    // under the square's point group (including -k).
    return lattice::square_family_band(t, tp, grid.side, grid.side2);
}

} // namespace numcore::flex

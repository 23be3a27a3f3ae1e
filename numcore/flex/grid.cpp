#include "numcore/flex/grid.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "numcore/flex/fft_plan.hpp"

namespace numcore::flex {

namespace {

// The one size check of the grid: every extent is transformed by the FFT
// engine (L by the lattice transforms, 2N by the Matsubara ones).
void check_size(const char* what, int value, int largest)
{
    if (value < 2 || value > largest || !detail::fft_length_ok(value)) {
        throw std::invalid_argument(std::string("flex grid: ") + what + " = " + std::to_string(value) +
                                    " is not a supported size (2.." + std::to_string(largest) +
                                    ", a length the FFT engine transforms)");
    }
}

} // namespace

Grid make_grid(int side, int frequencies, double temperature)
{
    check_size("side L", side, largest_flex_side);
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
    return Grid{side, frequencies, beta};
}

std::vector<double> band_energies(const Grid& grid, double t, double tp)
{
    const int L = grid.side;
    // cos(2 pi i / L) from the angle reduced to i <= L/2, so that the band
    // takes bit-identical values at k and at every image of k under the
    // square's point group (including -k).
    std::vector<double> c(std::size_t(L), 0.0);
    const double two_pi = 6.283185307179586476925286766559;
    for (int i = 0; i < L; ++i) {
        const int j = i <= L - i ? i : L - i;
        c[std::size_t(i)] = std::cos(two_pi * j / L);
    }
    std::vector<double> eps(sites(grid), 0.0);
    for (int x = 0; x < L; ++x) {
        for (int y = 0; y < L; ++y) {
            const double cx = c[std::size_t(x)];
            const double cy = c[std::size_t(y)];
            eps[std::size_t(x) * L + y] = -2.0 * t * (cx + cy) - 4.0 * tp * (cx * cy);
        }
    }
    return eps;
}

} // namespace numcore::flex

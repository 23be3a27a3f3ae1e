// A model of your own: the static RPA spin susceptibility of a single band on
// the 8 x 8 periodic square lattice, and the wave vector at which the
// paramagnet comes closest to a magnetic instability.
//
//   eps(k)   = 2t (cos kx + cos ky) + e0 - mu
//   chi0(q)  = (1/N) sum_k [f(eps(k+q)) - f(eps(k))] / [w - (eps(k+q) - eps(k))]
//   chi_s(q) = chi0(q) / (1 - U chi0(q))
//
// The paramagnet orders at the q where 1 - U chi0(q) first reaches zero
// (Stoner criterion); the smaller it is, the stronger the spin fluctuations.
// Copy this file, change the numbers in `parameters`, rebuild.

#include <cmath>
#include <cstdio>
#include <optional>

#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"
#include "numcore/model/susceptibility.hpp"

namespace {

// beta = 1 / (kB T) = 2, t = 1, mu = 0.5, U = 3, no energy offset.
constexpr numcore::ModelParameters parameters{
    .pi = 3.141592653589793,
    .site_count = 64.0, // N = 8 x 8, the divisor of every momentum sum
    .lattice_constant = 1.0,
    .boltzmann_constant = 1.0,
    .temperature = 0.5,
    .energy_offset = 0.0,
    .hopping = 1.0,
    .interaction = 3.0,
    .chemical_potential = 0.5,
    .broadening = std::nullopt, // only for the propagator; unused here
};

// The static limit is taken just above zero frequency, w = i delta. The bubble
// leaves out the pairs with eps(k+q) = eps(k) (at q = 0 that is every pair, so
// chi0 and chi_s vanish there). At w = 0 exactly, pairs that are degenerate in
// exact arithmetic but differ in the last bit of their computed energies would
// each add a term of pure round-off; at w = i delta such a term stays below
// 1e-16 / delta, while the other terms move by (delta / level spacing)^2. Both
// are far below the six decimals printed.
constexpr double delta = 1e-6;

// Symmetry-related q give 1 - U chi0 equal up to round-off: all of them are marked.
constexpr double same_within = 1e-8;

constexpr int side = numcore::lattice_side; // the library's grid: side x side momenta

} // namespace

int main()
{
    const numcore::Model model = numcore::make_model(parameters);
    const double u = parameters.interaction;
    const numcore::Complex w{0.0, delta};

    double chi_s[side][side];
    double stoner[side][side]; // 1 - U chi0
    double closest = INFINITY;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const double qx = numcore::momentum(model, i);
            const double qy = numcore::momentum(model, j);
            // At w = i delta the imaginary parts are round-off: keep the real parts.
            stoner[i][j] = 1.0 - u * numcore::bare_bubble(model, qx, qy, w).re;
            chi_s[i][j] = numcore::spin_susceptibility(model, qx, qy, w).re;
            closest = std::fmin(closest, stoner[i][j]);
        }
    }

    std::printf("static RPA spin susceptibility chi_s(q) = chi0 / (1 - U chi0)\n");
    std::printf("beta = %g, t = %g, mu = %g, U = %g, %d x %d lattice\n", model.beta,
                parameters.hopping, parameters.chemical_potential, u, side, side);
    std::printf("rows qx/pi, columns qy/pi; * marks the q where 1 - U chi0 is smallest\n\n");
    std::printf("%6s", "");
    for (int j = 0; j < side; ++j) {
        std::printf("%10g ", 2.0 * j / side);
    }
    std::printf("\n");
    for (int i = 0; i < side; ++i) {
        std::printf("%6g", 2.0 * i / side);
        for (int j = 0; j < side; ++j) {
            const bool mark = stoner[i][j] - closest <= same_within;
            std::printf("%10.6f%c", chi_s[i][j], mark ? '*' : ' ');
        }
        std::printf("\n");
    }
    std::printf("\nclosest to the instability: 1 - U chi0 = %.6f at *\n", closest);
    if (closest <= 0.0) {
        // Past the Stoner criterion the paramagnet is not the state to expand around.
        std::printf("1 - U chi0 <= 0: the paramagnet is unstable, RPA does not apply there\n");
    }
    return 0;
}

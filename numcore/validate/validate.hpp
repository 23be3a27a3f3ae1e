#pragma once
// The one place where the inputs of a FLEX solve are judged: every range,
// finiteness and consistency rule, and the memory estimate, for the flex
// program and the Python module alike. A rule that fails throws Refusal,
// which carries the canonical key of the value ("model.U", "grid.T",
// "solver.tolerance": the input file's section.key; Python's keyword is the
// part after the dot) and the reason, one line. The program puts where the
// value came from (file:line, or the --set option) in front of it; Python
// raises the same reason as ValueError naming the keyword. Nothing here
// prints, and every function is a plain function of its arguments.
//
// Its own library (numcore::validate, on numcore::dlr and numcore::flex)
// because the DLR's rules need the band width the flex library builds and the
// DLR's node count, and the solvers themselves need none of this.
//
// Ranges where the numerics hold (W = the band's width on the grid):
//   |t(R)| <= 1e3, finite, W > 0   energies in units of a hopping: 1e3 keeps U^2 W and
//                             every w^2 far from overflow; W = 0 leaves no scale
//   hoppings reach less than half the grid: |R1| < L1/2, |R2| < L2/2 (else
//                             exp(i k.R) on the grid aliases R onto a shorter vector)
//   0 <= U <= 100 W           beyond it U chi0 > 1 for every bubble, the Stoner hold
//                             governs each iteration and the solution at U is out of reach
//   beta W <= 1e5             about 2 pi times the largest N: beyond it no allowed N puts
//                             the highest frequency above the band
//   T <= 1e3 W                above it the band lies below 1e-3 of kT
//   |mu| <= 10 (W + U)        further out the band is empty or full to rounding
//   1e-6 <= n <= 2 - 1e-6     the density is found to 1e-10 absolute
//   L1, L2: products of 2, 3, 5 in [2, 1024]; N: the same in [2, 16384]
//   DLR: 1e-14 <= eps <= 1e-2 (below 1e-14 the basis construction reaches
//        the rounding of double precision: at 1e-15 it keeps twice the nodes,
//        noise among them, and the solve goes wrong); omega_max >= W + U/2
//        (the spectrum the fits must hold: the bubble fills [-W, W], the
//        self-energy reaches past it by about U/2; default max(2 W, W + U/2));
//        1 <= Lambda = omega_max / T <= 1e7.
//   The measurements behind the DLR's rules: docs/validation.md.

#include <cstddef>
#include <stdexcept>
#include <string>

#include "numcore/flex/solver.hpp"
#include "numcore/lattice/lattice.hpp"

namespace numcore::validate {

class Refusal : public std::invalid_argument {
public:
    Refusal(std::string key, std::string reason);
    const std::string& key() const { return key_; }
    const std::string& reason() const { return reason_; }

private:
    std::string key_;
    std::string reason_;
};

namespace limits {
inline constexpr double largest_hopping = 1e3;
inline constexpr double largest_u_over_bandwidth = 100.0;
inline constexpr double largest_beta_bandwidth = 1e5;
inline constexpr double largest_t_over_bandwidth = 1e3;
inline constexpr double largest_mu_over_scale = 10.0;
inline constexpr double smallest_density = 1e-6;
inline constexpr double smallest_eps = 1e-14;
inline constexpr double largest_eps = 1e-2;
inline constexpr double smallest_lambda = 1.0;
inline constexpr double largest_lambda = 1e7;
inline constexpr long long largest_side = flex::largest_flex_side;
inline constexpr long long largest_frequencies = flex::largest_flex_frequencies;
inline constexpr long long largest_iterations = 1000000;
inline constexpr long long largest_threads = 1024;
inline constexpr double largest_ratio = 1e3; // of a rectangular lattice, and its inverse the smallest
} // namespace limits

// The shortest text that reads back as x ("1e+300", "0.1").
std::string number_text(double x);

// Products of powers of 2, 3 and 5 from 2 to `largest`: the sizes the FFT engine transforms.
bool allowed_size(long long value, long long largest);
// The smallest allowed size above `value` (0 when none up to `largest`).
long long allowed_size_above(long long value, long long largest);

// One hopping amplitude (the square's t or tp, or an entry of a list) under `key`.
void check_hopping(const std::string& key, const std::string& name, double t);
// The sides L1, L2 ("grid.L") and the frequency count N ("grid.N").
// One side ("side L1", "side L2", or "" for the L of a square grid).
void check_sides(long long side1, long long side2);
void check_side(long long side, const std::string& which);
void check_frequencies(long long frequencies);
// Every R of the list reaches less than half the L1 x L2 grid (else it is
// aliased onto a shorter vector); `key` is "model.hopping" or "model.wannier90_hr".
void check_hopping_reach(const std::string& key, const lattice::Hoppings& hoppings, int side1, int side2);
// The band's width on the grid is positive ("model.<key>").
// `band` names it in the message ("the band t = 0, tp = 0").
void check_bandwidth(const std::string& key, const std::string& band, double bandwidth, int side1, int side2);
void check_interaction(double U, double bandwidth);
void check_density(double n);
void check_chemical_potential(double mu, double bandwidth, double U);
// T against the band ("grid.T", whatever gave it: T, beta, or a sweep).
void check_temperature(double temperature, double bandwidth);
// The DLR: eps ("grid.eps"), omega_max ("grid.omega_max"; 0 means the
// default) against W and U, and Lambda at T. Returns omega_max as used.
double default_omega_max(double bandwidth, double U);
void check_dlr_eps(double eps);
double check_dlr(double eps, double omega_max, double temperature, double bandwidth, double U);
// The solver's settings ("solver.tolerance", "solver.max_iterations",
// "solver.mixing_weight", "solver.anderson_depth", "solver.density_tolerance",
// "solver.stoner_limit", "solver.stoner_limit_final", "solver.threads").
void check_settings(const flex::Settings& settings);
void check_tolerance(const std::string& key, double tolerance);
void check_iterations(const std::string& key, long long iterations);
void check_threads(long long threads);
void check_anderson_depth(long long depth);

// Bytes the solve's fields take at L1 x L2 sites and `slices` fermionic (=
// bosonic) slices (N on the uniform grid, the DLR's node count r there),
// counted so that nothing wraps: sizes out of range are refused first
// (Refusal "grid.L" / "grid.N"), and a product that would not fit size_t is
// refused too.
std::size_t memory_bytes(long long side1, long long side2, long long slices, bool dlr,
                         const flex::Settings& settings);

// Everything above for one solve, in the order a reader meets the keys:
// sizes, band (hoppings, reach, width), interaction, density or mu,
// temperature, DLR (when `dlr`), settings, memory against the solver's
// budget (std::length_error as the solver's own check). Returns the band.
struct Checked {
    flex::Band band;
    double omega_max = 0.0; // the DLR's, resolved; 0 on the uniform grid
};
Checked check_solve(const flex::Parameters& parameters, const flex::Settings& settings, bool dlr, double eps,
                    double omega_max);

} // namespace numcore::validate

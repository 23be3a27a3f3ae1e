#pragma once
// The steps of the FLEX map Sigma -> Sigma' on a discrete Lehmann
// representation (dlr.hpp), as plain functions over plain arrays.
// Conventions are those of numcore/flex/solver.hpp (Bickers, Scalapino and
// White; the Hartree term U n / 2 absorbed into mu; n both spins):
//   G(k, i w)  = 1 / (i w_n - xi_k - Sigma(k, i w_n)),   xi_k = eps(k) - mu,
//   chi0(r, tau) = G(r, tau) G(-r, beta - tau)            (chi0(q) = -(T/N_k) sum_k G(k+q) G(k)),
//   chi_s = chi0 / (1 - U chi0),  chi_c = chi0 / (1 + U chi0),
//   V = 3/2 U^2 chi_s + 1/2 U^2 chi_c - U^2 chi0,
//   Sigma(r, tau) = V(r, tau) G(r, tau).
// Lattice, site order and Fourier conventions: numcore/flex/grid.hpp
// (an L1 x L2 grid, s = ix * L2 + iy; f(r) = (1/N_k) sum_k e^{ik.r} f(k), f(k) = sum_r e^{-ik.r} f(r);
// f(i w) = int_0^beta dtau e^{i w tau} f(tau)).
//
// Layout: node-major, one L1*L2 slice per node ("L*L" below), site s within it:
//   fermionic fields (complex) at the r fermionic Matsubara nodes w_n = (2n+1) pi / beta,
//     n = basis.fermion_n[i] (negative frequencies included: no symmetry is assumed);
//   bosonic fields (real: even in nu and in space) at the r bosonic nodes,
//     the static one at basis.boson_static;
//   time fields (real) at the r time nodes tau_k = beta basis.tau[k], and
//     "reflected" time fields at beta - tau_k.
//
// What is fitted and what is not. Nothing instantaneous goes through a fit:
// G - G0 is fitted, with G0 = 1/(i w - xi) taken out in frequency and its
// image -exp(-xi tau)(1 - f(xi)) added in time in closed form (evaluated
// without overflow at both ends); V has no constant part in this convention
// (the Hartree term is in mu), and its slowly falling part U^2 chi0 is added
// in time as it is, so only the bracket B = V - U^2 chi0 (~1/nu^4) crosses
// from the bosonic nodes to time. The density is
//   n = (2/N_k) sum_k [f(xi_k) - (G - G0)(k, beta^-)].
//
// omega_max: Lambda = beta omega_max must hold the spectra of every fitted
// function: G - G0 (the band, |xi| <= W, plus the self-energy's tails), the
// bubble (eps(k+q) - eps(k): up to the band width W) and Sigma (band plus
// bubble). default_omega_max gives the rule (see dlr_flex.cpp for the
// measurement behind it).
//
// Threads: `threads` OpenMP threads over slices and over blocks of sites
// (<= 0: the OpenMP default); every value is computed by the same operations
// in the same order whatever the thread count, so the bytes do not depend on it.
// Inputs are only read; outputs are written in full; the spans must have the
// sizes stated (std::invalid_argument otherwise).

#include <cstddef>
#include <span>
#include <vector>

#include "numcore/dlr/dlr.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::dlr {

struct FlexNodes {
    int side = 0;            // L1 (L of a square grid)
    int side2 = 0;           // L2 (= side on a square grid)
    double beta = 0.0;
    double omega_max = 0.0;  // Lambda = beta * omega_max
    int threads = 0;
    Basis basis;
    std::vector<double> fermion_frequency; // w at the fermionic nodes
    // The basis maps with beta folded in, as the steps use them.
    std::vector<cdouble> time_to_fermion;  // beta * basis.time_to_fermion
    std::vector<cdouble> fermion_to_time;  // basis.fermion_to_time / beta (real part of the product kept)
    std::vector<double> time_to_boson;     // beta * Re basis.time_to_boson (even functions: real values)
    std::vector<double> boson_to_time;     // Re basis.boson_to_time / beta
    std::vector<cdouble> fermion_to_end;   // row: fermionic node values -> value at beta^- (real part)
};

// omega_max for a band of width W = max eps - min eps: see dlr_flex.cpp.
double default_omega_max(double band_width);

// Throws std::invalid_argument for a side outside [2, 1024] or not 2^a 3^b 5^c,
// a temperature or omega_max not positive and finite, or Lambda or eps
// outside make_basis's range. The first form is the square grid L x L.
FlexNodes make_flex_nodes(int side, double temperature, double omega_max, double eps, int threads);
FlexNodes make_flex_nodes(int side1, int side2, double temperature, double omega_max, double eps, int threads);

inline int rank(const FlexNodes& f) { return f.basis.rank; }
inline std::size_t sites(const FlexNodes& f) { return std::size_t(f.side) * std::size_t(f.side2); }
inline std::size_t node_values(const FlexNodes& f) { return std::size_t(f.basis.rank) * sites(f); }

// G at the fermionic nodes from Dyson's equation (xi: L*L; sigma, g: r x L*L).
void dyson(const FlexNodes& f, std::span<const double> xi, std::span<const Complex> sigma, std::span<Complex> g);

// G(r, tau_k) and G(r, beta - tau_k) from G(k, i w) at the fermionic nodes.
void propagator_to_time(const FlexNodes& f, std::span<const double> xi, std::span<const Complex> g,
                        std::span<double> g_rt, std::span<double> g_rt_reflected);
// dyson() and propagator_to_time() together, with fewer parallel loops.
void propagator_in_time(const FlexNodes& f, std::span<const double> xi, std::span<const Complex> sigma,
                        std::span<Complex> g, std::span<double> g_rt, std::span<double> g_rt_reflected);

// chi0(r, tau_k) = G(r, tau_k) G(-r, beta - tau_k).
void bubble_in_time(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                    std::span<double> chi0_rt);
// The same and chi0(r, beta - tau_k) = G(r, beta - tau_k) G(-r, tau_k), in
// one parallel loop.
void bubble_in_time(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                    std::span<double> chi0_rt, std::span<double> chi0_rt_reflected);

// chi0(q, i nu_m) at the bosonic nodes from G(r, tau_k), G(r, beta - tau_k):
// bubble_in_time() and boson_time_to_frequency() in one, the product in time
// never stored.
void bubble_to_frequency(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                         std::span<double> chi0_qm);

// c(q, i nu_m) at the bosonic nodes of a real field even in space and about
// beta/2 (chi0 and what is built from it).
void boson_time_to_frequency(const FlexNodes& f, std::span<const double> c_rt, std::span<double> c_qm);

// c(r, tau_k) from c(q, i nu_m) at the bosonic nodes; the second form also
// writes the same values as c(r, beta - tau_k) (the field is even about beta/2).
void boson_frequency_to_time(const FlexNodes& f, std::span<const double> c_qm, std::span<double> c_rt);
void boson_frequency_to_time(const FlexNodes& f, std::span<const double> c_qm, std::span<double> c_rt,
                             std::span<double> c_rt_reflected);

// f(r, tau_k) and f(r, beta - tau_k) from f(k, i w_n) at the fermionic nodes,
// of a field real in tau and even in space (nothing taken out: for fields
// without a jump at tau = 0, e.g. those falling like 1/w^2).
void fermion_frequency_to_time(const FlexNodes& f, std::span<const Complex> f_kw, std::span<double> f_rt,
                               std::span<double> f_rt_reflected);

// f(k, i w_n) at the fermionic nodes of a real field f(r, tau) even in space.
void fermion_time_to_frequency(const FlexNodes& f, std::span<const double> f_rt, std::span<Complex> f_kw);
// Sigma(k, i w) at the fermionic nodes from Sigma(r, tau_k) = [V(r, tau_k) +
// u2 chi0(r, tau_k)] G(r, tau_k), chi0 formed from G as bubble_in_time()
// forms it: the product and fermion_time_to_frequency() in one, the product
// never stored.
void self_energy_to_frequency(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                              double u2, std::span<const double> v_rt, std::span<Complex> sigma_kw);

// max_q chi0(q, 0) and its site.
struct StaticMaximum {
    double value;
    int site;
};
StaticMaximum static_maximum(const FlexNodes& f, std::span<const double> c_qm);

// In place at the bosonic nodes: chi0 -> B = V - U^2 chi0
//   = U^2 U' chi0^2 [3/2 / (1 - U' chi0) - 1/2 / (1 + U' chi0)]
// (U' the interaction of the denominators, = U unless held at the Stoner
// limit; the charge denominator is held at 1 - limit like the spin one).
void interaction_bracket(const FlexNodes& f, double U, double U_effective, double limit, std::span<double> c_qm);

// Sigma(r, tau_k) = (B(r, tau_k) + U^2 chi0(r, tau_k)) G(r, tau_k).
void self_energy_in_time(const FlexNodes& f, double U, std::span<const double> b_rt,
                         std::span<const double> chi0_rt, std::span<const double> g_rt, std::span<double> sigma_rt);

// The density n (both spins) and dn/dmu at this mu and Sigma at the fermionic nodes.
struct Density {
    double n;
    double slope;
};
Density density(const FlexNodes& f, std::span<const double> eps, double mu, std::span<const Complex> sigma);

} // namespace numcore::dlr

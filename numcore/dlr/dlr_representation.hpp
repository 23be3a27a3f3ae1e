#pragma once
// The discrete Lehmann representation behind the solver's frequency seam
// (numcore/flex/representation.hpp): flex::solve(), the FLEX map and the
// Eliashberg kernel run on it unchanged, with Settings::representation =
// representation(omega_max, eps). Every step is one of dlr_flex.hpp's.
//
// Storage (shape()): r = the basis's rank (dlr.hpp), then
//   fermionic fields: r slices, slice i at w = (2 n_i + 1) pi T with
//     n_i = basis.fermion_n[i] (negative frequencies are nodes too);
//   bosonic fields:   r slices, slice j at nu = 2 m_j pi T, m_j = basis.boson_m[j]
//     (the static value at basis.boson_static);
//   time fields:      2r slices: slice k < r at tau_k = beta basis.tau[k],
//     slice r + k at beta - tau_k. The reflected half is what lets a time
//     field give G(-r, beta - tau) at the same nodes (the bubble and the
//     self-energy's product need it); bosonic time fields are even about
//     beta/2, so their two halves are equal.
// A Solution solved on it holds these node counts (g, sigma: r x L*L;
// chi0, chi_s, chi_c: r x L*L); read a field at any frequency with
// at_frequency(), or from the coefficients of dlr.hpp.
//
// What is exact and what is fitted: as dlr_flex.hpp (G0's image in closed
// form, U^2 chi0 added in time as it is, the density from G(beta^-) in
// closed form for the bare part). The pairing field F = |G|^2 Delta falls
// like 1/w^2 and has no jump at tau = 0, so it is fitted as it is (no tail
// taken out). Errors: those of the basis at eps, provided omega_max covers
// the spectra (default_omega_max).
//
// Fermionic fields are even in space, as the seam states; the pairing
// kernel's triplet channel (odd in kx) is outside it here: fermion_to_frequency
// keeps the real part of the lattice transform.
//
// Warm starts: carry_over() evaluates the source's at_frequency() at this
// basis's fermionic nodes (conjugated for the negative ones, Sigma(-i w) =
// conj Sigma(i w)); at_frequency() evaluates the fit at any w >= pi T (and
// holds the value at pi T below it), so a uniform grid or another
// temperature's DLR can start from a DLR solution too. At this temperature's
// Matsubara frequencies the fit is accurate to the basis's eps; between
// them it is an interpolant (up to ~1e-2 relative near the real axis), good
// for a starting guess.
//
// Errors: std::invalid_argument for omega_max or eps out of range (naming
// them), or spans of the wrong size.

#include <memory>

#include "numcore/dlr/dlr_flex.hpp"
#include "numcore/flex/representation.hpp"
#include "numcore/flex/solver.hpp"

namespace numcore::dlr {

// The DLR at the grid's L1 x L2 lattice and temperature, Lambda = beta omega_max.
std::shared_ptr<const flex::Representation> make_representation(const flex::Grid& grid, double omega_max, double eps,
                                                                int threads);

// A factory for Settings::representation (omega_max > 0 and finite).
flex::RepresentationFactory representation(double omega_max, double eps = 1e-10);

// omega_max for the square band of these parameters (t, t', L1 x L2, U):
// max(default_omega_max(W), W + U/2), W = max eps - min eps; the self-energy
// reaches past the band by about U/2 (numcore/validate/validate.hpp, which
// refuses an omega_max below W + U/2; docs/validation.md).
double default_omega_max(const flex::Parameters& parameters);

// The basis behind a representation made here (nullptr for any other).
const FlexNodes* nodes_of(const flex::Representation& rep);

} // namespace numcore::dlr

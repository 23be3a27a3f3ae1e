#pragma once
// Particle-hole susceptibilities of the lattice model and the exchange
// interaction built on them, one momentum transfer q = (qx, qy) and one
// complex frequency w per call.
//
// All functions are pure: they read only their arguments and the model, keep
// nothing between calls, and give the same bits for the same arguments. The
// evaluation orders written below are part of the contract.

#include "numcore/model/complex.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

// Bare bubble (Lindhard sum over the model's L x L momentum grid)
//
//   chi0(q, w) = (1/N) sum_k [f(eps(k+q)) - f(eps(k))] / [w - (eps(k+q) - eps(k))],
//
// N = site_count = L^2. The sum runs x outer, y inner over k = (momentum(i), momentum(j))
// and accumulates in that order. k + q is the plain double sum, never reduced
// into the first zone. A term is left out exactly when both parts of its
// denominator compare equal to 0.0 (a negative zero counts, a NaN never does).
// At w = 0 the result is real and not negative.
Complex bare_bubble(const Model& model, double qx, double qy, Complex w);

// RPA spin susceptibility chi0 / (1 - U chi0), U = interaction.
Complex spin_susceptibility(const Model& model, double qx, double qy, Complex w);

// RPA charge susceptibility chi0 / (1 + U chi0).
Complex charge_susceptibility(const Model& model, double qx, double qy, Complex w);

// Exchange interaction of all channels, -(U^2/2) chi_c - (3 U^2/2) chi_s:
// the spin channel three times, the charge channel once, no bare U term.
// Evaluated as a = ((3 chi_s) U) U / 2 and b = ((-chi_c) U) U / 2, result b - a,
// the 3.0 and the 2.0 entering as complex numbers (3, 0) and (2, 0).
Complex exchange_all_channels(const Model& model, double qx, double qy, Complex w);

// The same three quantities from a bare bubble chi0 already in hand. The
// functions above are these applied to bare_bubble(q, w): the bubble is pure,
// so evaluating it once instead of once per use gives the same bits.
//   spin:     den = (1, 0) - chi0 * U, result chi0 / den
//   charge:   den = (1, 0) + chi0 * U, result chi0 / den
//   exchange: as exchange_all_channels, from the spin and charge values of chi0
Complex spin_from_bubble(const Model& model, Complex chi0);
Complex charge_from_bubble(const Model& model, Complex chi0);
Complex exchange_from_bubble(const Model& model, Complex chi0);

} // namespace numcore

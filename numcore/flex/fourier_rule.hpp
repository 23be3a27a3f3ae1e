#pragma once
// Internal to numcore/flex: the weights of the time-to-frequency integral
//
//   I(w) = int_0^beta f(tau) exp(i w tau) dtau
//
// from the samples f_p = f(p h), p = 0..M (M = 2N, h = beta/M, both end
// values given), for w = w_n (fermionic, w beta = (2n + 1) pi) or nu_m
// (bosonic, nu beta = 2 m pi).
//
// The rule integrates a piecewise-cubic interpolant exactly: on the interval
// [j h, (j + 1) h] the cubic through the samples j-1..j+2, one-sided on the
// first interval (0..3) and the last (M-3..M). Its error is O(h^4) for a
// function smooth inside (0, beta); a jump or a kink at the ends costs
// nothing, because the ends are samples and no stencil reaches across them.
// With theta = w h, translation invariance of the interior stencil gives
//
//   I(w) = h [ W(theta) sum_{p=0}^{M} f_p exp(i theta p)
//              + sum_{p in E} kappa_p(theta) f_p ],
//
// W the attenuation factor of the interior stencil and kappa_p the end
// corrections on E = {0..3} and {M-3..M}. Both are evaluated in long double
// from the moments int_0^1 s^k exp(i theta s) ds, by their power series for
// |theta| < 1 (the closed forms cancel there) and by the closed-form
// recurrence above.

#include <vector>

#include "numcore/flex/grid.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex::detail {

struct FourierRule {
    // E has 8 samples once N >= 4; on smaller grids it is padded to 8 with
    // sample 0 and zero weight, so every caller loops over a fixed count.
    static constexpr int edges = 8;

    int frequencies = 0;        // N: frequencies n (or m) = 0..N-1
    int intervals = 0;          // M = 2N
    double h = 0.0;             // beta / M
    std::vector<Complex> w;     // W(theta_n), n = 0..N-1
    std::vector<int> edge;      // the samples p in E, ascending (then padding)
    std::vector<Complex> kappa; // kappa_p(theta_n) at [n * edge.size() + e]
};

FourierRule make_fourier_rule(const Grid& grid, bool fermionic);

} // namespace numcore::flex::detail

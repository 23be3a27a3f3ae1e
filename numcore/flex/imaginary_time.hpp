#pragma once
// Fields of the FLEX grid between (k, Matsubara frequency) and (r, imaginary
// time), by lattice FFTs over every slice and Matsubara FFTs over every site.
// Layout and Fourier conventions: see grid.hpp. Inputs are only read; outputs
// are written in full; scratch is owned by each call. `threads` <= 0 means the
// OpenMP default; the bytes written do not depend on the thread count.
//
// Fields are even in momentum and space, f(-k) = f(k) (real hopping on the
// square lattice gives it to every field of the solver): a field real in
// (r, tau) is then real in (k, tau), and the transforms carry two real lines
// or slices in one complex FFT. An odd part of an input is not represented.
//
// The tails. A truncated Matsubara sum of a field that falls like 1/w
// converges only like 1/N and rings at the jump. So:
//   * propagator_to_time subtracts the bare propagator G0 = 1/(i w - xi_k)
//     with the caller's xi (band minus chemical potential) and adds its exact
//     image -exp(-xi tau) (1 - f(xi)), evaluated without overflow for either
//     sign of xi; the rest falls like 1/w^3 when G carries a self-energy
//     falling like 1/w, and its truncated sum then errs by O(N^-2); with
//     G = G0 the result is the exact image;
//   * time-to-frequency integrals integrate the piecewise-cubic interpolant
//     of the samples exactly (four-point Lagrange cubics, one-sided on the
//     first and last interval, so no stencil reaches across an end; both end
//     values, 0+ and beta-, are given): an attenuation factor times one FFT
//     plus end corrections on the first and last four samples. The error is
//     O(h^4), h = beta/2N, for a function smooth inside (0, beta), whatever
//     its jump or kink at the ends. Measured: the image of G0 comes back as
//     1/(i w_n - xi) with errors 1.0e-8, 6.7e-10, 4.3e-11 at N = 128, 256,
//     512 (beta = 10, xi = 0.7); the bare bubble at 16 x 16, beta = 10,
//     mu = 0 agrees with the Lindhard sum to 1.6e-6, 1.5e-7, 1.1e-8, 7.4e-10
//     at N = 128, 256, 512, 1024 over all q and m (bench/flex_accuracy.cpp);
//   * fermion_frequency_to_time / boson_frequency_to_time are plain truncated
//     sums, for fields that fall like 1/w^2 (1/nu^2) or faster: the callers
//     take out any slower tail with a known image first.
//
// Link numcore::flex (CMake target numcore_flex) for these and the solver.

#include <span>

#include "numcore/flex/grid.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex {

// g_kw: N x L*L (n >= 0); xi: L*L; g_rt: (2N + 1) x L*L, slot 0 = 0+, slot 2N = beta-.
void propagator_to_time(const Grid& grid, std::span<const double> xi, std::span<const Complex> g_kw,
                        std::span<double> g_rt, int threads);

// Truncated fermionic sum over n = -N..N-1 (negative n by conjugation).
void fermion_frequency_to_time(const Grid& grid, std::span<const Complex> f_kw, std::span<double> f_rt,
                               int threads);

// f(k, i w_n) = sum_r int_0^beta dtau exp(-i k.r + i w_n tau) f(r, tau), n = 0..N-1.
void fermion_time_to_frequency(const Grid& grid, std::span<const double> f_rt, std::span<Complex> f_kw,
                               int threads);

// c(q, i nu_m), m = 0..N-1, of a real bosonic time field even about beta/2;
// the result is real (its imaginary part vanishes by symmetry and is dropped).
void boson_time_to_frequency(const Grid& grid, std::span<const double> c_rt, std::span<double> c_qm, int threads);

// c(r, tau) = (T/N_k) sum_q [c(q, 0) + 2 sum_{m=1}^{N-1} c(q, i nu_m) cos(nu_m tau)] e^{i q.r}.
void boson_frequency_to_time(const Grid& grid, std::span<const double> c_qm, std::span<double> c_rt, int threads);

// The particle-hole bubble in time, chi0(r, tau) = G(r, tau) G(-r, beta - tau)
// (per spin; chi0(q) = -(T/N_k) sum_k G(k + q) G(k)), from g_rt as above.
void bubble_in_time(const Grid& grid, std::span<const double> g_rt, std::span<double> chi0_rt, int threads);

} // namespace numcore::flex

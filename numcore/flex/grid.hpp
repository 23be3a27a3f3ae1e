#pragma once
// The momentum, frequency and imaginary-time grids of the self-consistent
// FLEX solver, and the storage order every FLEX field uses.
//
// Model: one band on an L1 x L2 periodic lattice (L1 = L2 = L: the square
// grid, the default), by default the square's
//     eps(k) = -2t (cos kx + cos ky) - 4t' cos kx cos ky,
// k = 2 pi (ix / L1, iy / L2) with ix = 0..L1-1, iy = 0..L2-1; momentum site
// s = ix * L2 + iy. Real-space site r = (x, y) uses the same index
// s = x * L2 + y. Any other lattice a1, a2 uses the same grid in its own
// coordinates (ix, iy along the reciprocal vectors b1, b2; x, y along a1,
// a2), band.hpp.
//
// Frequencies (beta = 1/T):
//   fermionic  w_n  = (2n + 1) pi / beta, stored for n = 0..N-1; the negative
//              ones follow from f(k, -i w_n) = conj f(k, i w_n), which holds for
//              every fermionic field here (real hopping, real time functions);
//   bosonic    nu_m = 2 m pi / beta, stored for m = 0..N-1; the fields are real
//              and even in nu (inversion and time-reversal symmetry).
// Imaginary time: tau_l = l beta / (2N), l = 0..2N. Both end points are kept:
// slot 0 holds the limit tau -> 0+, slot 2N the limit tau -> beta-, so a
// function with a jump at tau = 0 (the propagator at r = 0, the self-energy)
// is represented exactly at its ends.
//
// Storage: slice-major. A frequency field is N slices of L1*L2 values, slice
// n (or m) at offset n * L1 * L2, site s within it; a time field is 2N + 1
// slices of L1*L2 doubles, slice l at offset l * L1 * L2. ("L*L" below and in
// the other FLEX headers stands for L1*L2.)
//
// Fourier conventions (N_k = L1*L2):
//   f(r, tau) = (T / N_k) sum_{k, n} exp(i k.r - i w_n tau) f(k, i w_n),
//   f(k, i w_n) = sum_r int_0^beta dtau exp(-i k.r + i w_n tau) f(r, tau),
// and the same with nu_m for bosons.
//
// Sizes: L1, L2 and N must be lengths the FFT engine supports, products of
// powers of 2, 3 and 5 (numcore::fft_length_supported), with
// 2 <= L1, L2 <= largest_flex_side and 2 <= N <= largest_flex_frequencies.

#include <cstddef>
#include <vector>

namespace numcore::flex {

inline constexpr int largest_flex_side = 1024;
inline constexpr int largest_flex_frequencies = 16384;

struct Grid {
    int side;        // L1: momenta along b1 (L of a square grid)
    int frequencies; // N: fermionic n = 0..N-1, bosonic m = 0..N-1, times l = 0..2N
    double beta;     // 1 / T
    int side2;       // L2: momenta along b2 (= side on a square grid)
};

// A validated grid. Throws std::invalid_argument naming the offending value
// when L1, L2 or N is not an allowed size or T is not a positive finite
// number. The first form is the square grid L x L.
Grid make_grid(int side, int frequencies, double temperature);
Grid make_grid(int side1, int side2, int frequencies, double temperature);

// w_n = (2n + 1) pi / beta: the one place the uniform grid's fermionic
// frequency is written.
inline double matsubara_fermion(const Grid& g, int n)
{
    return (2 * n + 1) * 3.141592653589793238462643383279502884 / g.beta;
}

inline bool square_grid(const Grid& g) { return g.side == g.side2; }
inline std::size_t sites(const Grid& g) { return std::size_t(g.side) * std::size_t(g.side2); }
inline std::size_t frequency_values(const Grid& g) { return sites(g) * std::size_t(g.frequencies); }
inline std::size_t time_values(const Grid& g) { return sites(g) * std::size_t(2 * g.frequencies + 1); }

// The band of the model: eps(k) at every site of the momentum grid, in site order.
// On L1 != L2 the table of cosines is taken per axis, each from the angle
// reduced to i <= L_a / 2 (the same bits as on the square grid for L1 = L2).
std::vector<double> band_energies(const Grid& grid, double t, double tp);

} // namespace numcore::flex

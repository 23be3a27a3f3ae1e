#pragma once
// Sizes of a lattice and its Matsubara grids, chosen at run time.
//
// A lattice of side L (L x L sites) and N fermionic frequencies fix every
// other extent: N + 1 bosonic frequencies (m = 0..N, the highest one resolved
// by the time grid), 2N imaginary-time slices and a frequency-time line of 4N
// values spanning two periods. Both sizes must be products of powers of 2, 3
// and 5 (8, 12, 24, 48, 60, 96, 100, ...), the lengths the FFT engine takes;
// powers of two keep the bits they always had.
//
// The programs' fixed shapes are one choice among them: L = 8, N = 16.

#include <cstddef>

namespace numcore {

struct Extents {
    int side;     // L: lattice sites per direction
    int fermions; // N: fermionic frequencies n = 0..N-1
    int bosons;   // N + 1: bosonic frequencies m = 0..N
    int times;    // 2N: imaginary-time slices l = 0..2N-1
    int line;     // 4N: values of the frequency-time line
};

// Accepted ranges, both ends included.
inline constexpr int smallest_side = 2;
inline constexpr int largest_side = 1024;
inline constexpr int smallest_fermion_count = 2;
inline constexpr int largest_fermion_count = 1024;

// Validated extents. Throws std::invalid_argument, naming the offending size,
// when L or N is not a product of powers of 2, 3 and 5 or lies outside its
// range.
Extents make_extents(int side, int fermions);

// The 8 x 8 lattice with 16 fermionic frequencies of both programs.
Extents program_extents();

inline std::size_t site_count(const Extents& e)
{
    return static_cast<std::size_t>(e.side) * static_cast<std::size_t>(e.side);
}

constexpr bool operator==(const Extents& a, const Extents& b)
{
    return a.side == b.side && a.fermions == b.fermions && a.bosons == b.bosons && a.times == b.times &&
           a.line == b.line;
}

} // namespace numcore

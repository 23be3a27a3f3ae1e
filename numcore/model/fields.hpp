#pragma once
// Fixed-shape fields on the 8 x 8 periodic lattice.
//
// Element [x][y][w] of a field with L values per lattice point stands at
// position (8*x + y)*L + w: x and y are the lattice indices (real-space
// position or momentum index, whichever representation the field holds), w is
// the fermionic index n, the bosonic index m or the imaginary-time index l and
// varies fastest. Every element is (0, 0) when a field is created.

#include <array>

#include "numcore/model/complex.hpp"

namespace numcore {

inline constexpr int lattice_side = 8;
inline constexpr int fermion_count = 16; // fermionic Matsubara frequencies n = 0..15
inline constexpr int boson_count = 17;   // bosonic Matsubara frequencies m = 0..16
inline constexpr int time_count = 32;    // imaginary-time points l = 0..31

template <int L>
using LatticeField = std::array<std::array<std::array<Complex, L>, lattice_side>, lattice_side>;

using FermionField = LatticeField<fermion_count>;
using BosonField = LatticeField<boson_count>;
using TimeField = LatticeField<time_count>;

// One frequency or time slice of a field: element [x][y] at position 8*x + y.
using LatticeSlice = std::array<std::array<Complex, lattice_side>, lattice_side>;

} // namespace numcore

#pragma once
// The memory the pairing stage (numcore::eliashberg::solve) takes at given
// sizes, in bytes, so that a program can refuse a run up front rather than
// fail after hours of FLEX iterations. Counted: |G| (N L^2 doubles), the
// interaction V(r, tau) of each parity requested ((2N + 1) L^2 doubles each)
// and the temporaries that build it (the bubble and G on the time grid, one
// frequency field), the kernel's scratch (one real and one complex frequency
// field, one time field), and the eigen-search: 2 * subspace vectors (the
// basis and its images) plus the Ritz and restart vectors and the start
// vector, about 16 more, each N L^2 doubles; plus the gap of every channel
// returned. The FLEX Solution the caller holds meanwhile is not included.

#include <cstddef>
#include <span>

#include "numcore/eliashberg/eliashberg.hpp"

namespace numcore::eliashberg {

std::size_t memory_bytes(int side, int frequencies, const Settings& settings, std::span<const Channel> channels);
// The same on an L1 x L2 grid (L^2 above is L1 L2).
std::size_t memory_bytes(int side1, int side2, int frequencies, const Settings& settings,
                         std::span<const Channel> channels);

} // namespace numcore::eliashberg

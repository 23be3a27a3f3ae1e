#pragma once
// The uniform Matsubara grid as a frequency representation (representation.hpp):
// fermionic w_n = (2n + 1) pi T and bosonic nu_m = 2 m pi T for n, m = 0..N-1,
// imaginary time tau_l = l beta / 2N for l = 0..2N with both ends kept
// (grid.hpp). Transforms by FFT with the piecewise-cubic time rule and the
// bare propagator's exact image (imaginary_time.hpp, where the errors are
// measured). Shape: N fermionic and N bosonic slices, 2N + 1 time slices.

#include <memory>

#include "numcore/flex/representation.hpp"

namespace numcore::flex {

// The shape of the uniform grid's fields, without building its tables.
FieldShape uniform_shape(const Grid& grid);

// Builds the transform tables for `grid` (validated by make_grid).
std::shared_ptr<const Representation> uniform_matsubara(const Grid& grid, int threads);

} // namespace numcore::flex

#pragma once
// Adapters from Complex arrays to the interleaved-double FFTs.
//
// sign must be +1 or -1. Any other value writes the line "flag error" to
// standard output (flushed) and the transform runs anyway with the exponent
// sign of the FFT engine: positive for sign >= 0, negative for sign < 0.
// Every call builds its twiddle table afresh; nothing survives a call.

#include "numcore/model/complex.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

// S'[kx][ky] = sum_{x,y} S[x][y] exp(sigma 2 pi i (x kx + y ky)/8), unscaled.
// Scratch comes from the heap through the allocation family and is given back
// before the call returns; its work area is sized from the model's site_count.
void lattice_fft(const Model& model, LatticeSlice& slice, int sign);

// L'[k] = c sum_j L[j] exp(sigma 2 pi i jk/64), c = 1/64 only for normalise == 1.
void line_fft_64(Complex* line, int sign, int normalise);

// L'[k] = sum_j L[j] exp(sigma 2 pi i jk/16), unscaled.
void line_fft_16(Complex* line, int sign);

} // namespace numcore

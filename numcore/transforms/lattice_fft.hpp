#pragma once
// Adapters from Complex arrays to the interleaved-double FFTs.
//
// sign must be +1 or -1. Any other value writes the line "flag error" to
// standard output (flushed) and the transform runs anyway with the exponent
// sign of the FFT engine: positive for sign >= 0, negative for sign < 0.
// Every call builds its twiddle table afresh; nothing survives a call.
// Lengths that are not products of powers of 2, 3 and 5, or exceed the
// limits below, are refused with std::invalid_argument before anything is
// written.

#include <span>

#include "numcore/model/complex.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

// S'[kx][ky] = sum_{x,y} S[x][y] exp(sigma 2 pi i (x kx + y ky)/L), unscaled,
// over the L x L slice of the model's lattice (element [x][y] at L*x + y).
// Scratch comes from the heap through the allocation family and is given back
// before the call returns; its work area is sized from the model's site_count.
void lattice_fft(const Model& model, std::span<Complex> slice, int sign);
// The programs' 8 x 8 slice.
void lattice_fft(const Model& model, LatticeSlice& slice, int sign);

// Longest line of line_fft: the 4N values of the largest frequency count.
inline constexpr int largest_line = 4 * largest_fermion_count;

// L'[k] = c sum_j L[j] exp(sigma 2 pi i jk/M) over the M = line.size() values
// (2^a 3^b 5^c from 2 to largest_line), c = 1/M only for normalise == 1
// (applied as a division by M). Scratch is call-local: on the stack for a
// power of two, from the heap for other lengths.
void line_fft(std::span<Complex> line, int sign, int normalise);

// The 64-value line: line_fft over 64 values.
void line_fft_64(Complex* line, int sign, int normalise);

// The 16-value line: line_fft over 16 values, unscaled.
void line_fft_16(Complex* line, int sign);

} // namespace numcore

#pragma once
// Internal to numcore's transforms: the scratch of the line and lattice
// transforms held across the points or slices of one field transform, so the
// engine's twiddle table is built once per field instead of once per line or
// slice. The engine serves a held table unchanged and builds exactly the
// table a fresh call would build, so every result has the bits of the public
// one-call functions (lattice_fft.hpp, matsubara.hpp), which stay as they are.
//
// A scratch belongs to one length (one lattice side); the caller creates it
// for the length it has already checked, uses it for lines (slices) of that
// length only, and drops it when the field is done. Nothing else is kept.

#include <cstddef>
#include <span>
#include <vector>

#include "numcore/model/complex.hpp"
#include "numcore/model/model.hpp"

namespace numcore::detail {

struct LineScratch {
    std::size_t values = 0;
    std::vector<double> data;  // 2 * values
    std::vector<int> work;     // work[0] = 0 until the engine builds its table
    std::vector<double> table;
};

// Scratch for lines of `values` complex values, refused (std::invalid_argument,
// as line_fft refuses it) unless line_fft takes that length.
LineScratch make_line_scratch(std::size_t values);

// line_fft(line, sign, normalise) through a held scratch: line.size() must be
// the scratch's length.
void line_fft(std::span<Complex> line, int sign, int normalise, LineScratch& scratch);

struct LatticeScratch {
    int side = 0;
    double** rows = nullptr; // side rows of 2 * side doubles
    std::vector<int> work;
    std::vector<double> table;
    explicit LatticeScratch(const Model& model);
    ~LatticeScratch();
    LatticeScratch(const LatticeScratch&) = delete;
    LatticeScratch& operator=(const LatticeScratch&) = delete;
};

// lattice_fft(model, slice, sign) through a held scratch made for the same model.
void lattice_fft(const Model& model, std::span<Complex> slice, int sign, LatticeScratch& scratch);

// The Matsubara line transforms of matsubara.hpp whose line of 4N values goes
// through a held scratch of 4N values; the line counts must already be valid
// (field_transforms checks them once per field).
void fermion_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time,
                          LineScratch& scratch);
void fermion_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq,
                          LineScratch& scratch);
void boson_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq,
                        LineScratch& scratch);
void boson_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time,
                        LineScratch& scratch);

} // namespace numcore::detail

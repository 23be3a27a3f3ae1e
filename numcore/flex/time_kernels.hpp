#pragma once
// Internal to numcore/flex: the transforms of imaginary_time.hpp on raw
// arrays, with the per-grid tables (integration weights, phases) built once
// and kept by the caller. Layouts and conventions as in grid.hpp.
//
// Fields are taken to be even in momentum and space, f(-k) = f(k) (real
// hopping, an inversion-symmetric lattice): then a field real in (r, tau) is
// real in (k, tau) too, and the transforms carry two real lines or slices in
// one complex FFT (the real part one, the imaginary part the other).

#include <vector>

#include "numcore/flex/fourier_rule.hpp"
#include "numcore/flex/grid.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex::detail {

struct TimeTransforms {
    Grid grid;
    int threads = 0;
    FourierRule fermion_rule;
    FourierRule boson_rule;
    std::vector<Complex> shift_out; // exp(-i pi l / 2N), l = 0..2N-1: the half-step of w_n tau_l
    std::vector<Complex> shift_in;  // exp(+i pi p / 2N), p = 0..2N-1
};

TimeTransforms make_time_transforms(const Grid& grid, int threads);

// xi == nullptr: the plain truncated sum; otherwise the bare propagator with
// these xi is taken out in frequency and its exact image added in time.
void to_time_fermion(const TimeTransforms& tt, const double* xi, const Complex* f_kw, double* f_rt);
void to_frequency_fermion(const TimeTransforms& tt, const double* f_rt, Complex* f_kw);
void to_frequency_boson(const TimeTransforms& tt, const double* c_rt, double* c_qm);
void to_time_boson(const TimeTransforms& tt, const double* c_qm, double* c_rt);
void bubble(const TimeTransforms& tt, const double* g_rt, double* chi_rt);

// The Fermi function 1 / (exp(beta xi) + 1), without overflow.
double fermi(double xi, double beta);

} // namespace numcore::flex::detail

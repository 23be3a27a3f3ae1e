#pragma once
// Matsubara frequency <-> imaginary time for one lattice point, through one
// 64-point line spanning two periods 0 <= tau < 2 beta (time side) and the
// frequencies k pi / beta (frequency side; slot k >= 33 is the negative
// frequency (k - 64) pi / beta). Fermions occupy the odd slots and continue
// antiperiodically in time, bosons the even slots and continue periodically.
// Negative frequencies are completed by complex conjugation, so the time
// function is real; no high-frequency tail correction is made.
//
// Inputs are only read; outputs are written in full.

#include <array>

#include "numcore/model/complex.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

using FermionLine = std::array<Complex, fermion_count>;
using BosonLine = std::array<Complex, boson_count>;
using TimeLine = std::array<Complex, time_count>;

// g[l] = (1/beta) sum_{n=-16}^{15} G_n exp(-i omega_n tau_l), G_{-n-1} = conj(G_n).
void fermion_freq_to_time(const Model& model, const FermionLine& freq, TimeLine& time);
// G_n = (beta/32) sum_l g[l] exp(+i omega_n tau_l): left-point rectangle rule.
void fermion_time_to_freq(const Model& model, const TimeLine& time, FermionLine& freq);
// C_m = (beta/32) sum_l c[l] exp(+i nu_m tau_l), m = 0..16.
void boson_time_to_freq(const Model& model, const TimeLine& time, BosonLine& freq);
// c[l] = (1/beta) [Re C_0 + sum_{m=1}^{15} (C_m e^{-i nu_m tau_l} + c.c.) + (-1)^l Re C_16].
void boson_freq_to_time(const Model& model, const BosonLine& freq, TimeLine& time);

} // namespace numcore

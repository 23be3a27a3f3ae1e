#pragma once
// Matsubara frequency <-> imaginary time for one lattice point, through one
// line of 4N values spanning two periods 0 <= tau < 2 beta (time side) and the
// frequencies k pi / beta (frequency side; slot k >= 2N + 1 is the negative
// frequency (k - 4N) pi / beta). Fermions occupy the odd slots and continue
// antiperiodically in time, bosons the even slots and continue periodically.
// Negative frequencies are completed by complex conjugation, so the time
// function is real; no high-frequency tail correction is made.
//
// N fermionic frequencies (n = 0..N-1), N + 1 bosonic ones (m = 0..N) and 2N
// time points tau_l = l beta / (2N); the programs have N = 16. The sizes come
// from the spans: a time line must hold 2N values for a frequency line of N
// (fermions) or N + 1 (bosons), N a product of powers of 2, 3 and 5 from 2
// to 1024 (so the line of 4N values is one too); anything else is refused
// with std::invalid_argument before anything is written.
//
// Inputs are only read; outputs are written in full.

#include <array>
#include <span>

#include "numcore/model/complex.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

using FermionLine = std::array<Complex, fermion_count>;
using BosonLine = std::array<Complex, boson_count>;
using TimeLine = std::array<Complex, time_count>;

// g[l] = (1/beta) sum_{n=-N}^{N-1} G_n exp(-i omega_n tau_l), G_{-n-1} = conj(G_n).
void fermion_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time);
// G_n = (beta/2N) sum_l g[l] exp(+i omega_n tau_l): left-point rectangle rule.
void fermion_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq);
// C_m = (beta/2N) sum_l c[l] exp(+i nu_m tau_l), m = 0..N.
void boson_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq);
// c[l] = (1/beta) [Re C_0 + sum_{m=1}^{N-1} (C_m e^{-i nu_m tau_l} + c.c.) + (-1)^l Re C_N].
void boson_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time);

// The programs' lines: N = 16, 17 bosonic frequencies, 32 time points.
void fermion_freq_to_time(const Model& model, const FermionLine& freq, TimeLine& time);
void fermion_time_to_freq(const Model& model, const TimeLine& time, FermionLine& freq);
void boson_time_to_freq(const Model& model, const TimeLine& time, BosonLine& freq);
void boson_freq_to_time(const Model& model, const BosonLine& freq, TimeLine& time);

} // namespace numcore

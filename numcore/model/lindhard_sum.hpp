#pragma once
// Internal to numcore (the bosonic grid evaluation and its tests).
//
// The frequency sum at the heart of the bare bubble, separated from the
// energies that feed it: given the L^2 energy differences d_k = eps(k+q) - eps(k)
// and Fermi-factor differences n_k = f(eps(k+q)) - f(eps(k)) of one momentum
// transfer, in the x-outer, y-inner order of k (64 on the programs' lattice),
//
//   chi0(w) = (sum_k (n_k, 0) / (w - d_k)) / site_count,
//
// accumulated in that order, a term left out exactly when both parts of
// w - d_k compare equal to 0.0, each quotient the Smith division of Complex.
//
// Two paths give the same bits: the scalar one, written with Complex
// arithmetic, and a paired one that evaluates two frequencies at once in the
// two lanes of an SSE2 register, each lane doing the scalar path's IEEE
// operations in the scalar path's order (on targets without SSE2 it is the
// scalar path twice). "The same bits" holds for every number; a result that
// is not-a-number is so on both paths, but the sign and payload of a NaN are
// whatever the instructions made of it (and every NaN prints as "nan").

#include <array>
#include <span>

#include "numcore/model/complex.hpp"
#include "numcore/model/fields.hpp"

namespace numcore {

inline constexpr int lindhard_term_count = lattice_side * lattice_side;

struct LindhardTerms {
    std::array<double, lindhard_term_count> energy_difference;
    std::array<double, lindhard_term_count> occupation_difference;
};

// Any number of terms: the two spans have one entry per k.
Complex lindhard_sum(std::span<const double> energy_difference, std::span<const double> occupation_difference,
                     Complex w, double site_count);
std::array<Complex, 2> lindhard_sum_pair(std::span<const double> energy_difference,
                                         std::span<const double> occupation_difference, Complex w0, Complex w1,
                                         double site_count);

// Four frequencies at once, {lindhard_sum(.., w[j], ..)} bit for bit: on x86-64
// CPUs with AVX2 one per lane of a 256-bit register (each lane the scalar
// path's operations, no fused multiply-add), elsewhere as two pairs.
// lindhard_quad_wide() tells whether the 256-bit form runs here.
std::array<Complex, 4> lindhard_sum_quad(std::span<const double> energy_difference,
                                         std::span<const double> occupation_difference,
                                         const std::array<Complex, 4>& w, double site_count);
bool lindhard_quad_wide();
// One frequency over four sets of terms (four momentum transfers), lane j
// {lindhard_sum(energy_difference[j], occupation_difference[j], w, ..)} bit for bit.
std::array<Complex, 4> lindhard_sum_quad(const std::array<std::span<const double>, 4>& energy_difference,
                                         const std::array<std::span<const double>, 4>& occupation_difference,
                                         Complex w, double site_count);

Complex lindhard_sum(const LindhardTerms& terms, Complex w, double site_count);

// {lindhard_sum(terms, w0, site_count), lindhard_sum(terms, w1, site_count)},
// bit for bit (a NaN part as a NaN part).
std::array<Complex, 2> lindhard_sum_pair(const LindhardTerms& terms, Complex w0, Complex w1, double site_count);

} // namespace numcore

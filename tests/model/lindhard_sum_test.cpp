// The Lindhard frequency sum: the paired (two-lane) and quad (four-lane, where
// the CPU has AVX2) paths against the scalar path bit for bit, on both
// programs' grids and on awkward inputs, and the scalar path on sums whose
// value is known exactly.

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/model/fields.hpp"
#include "numcore/model/lindhard_sum.hpp"
#include "physics_support.hpp"

namespace {

using numcore::Complex;
using numcore::LindhardTerms;
using numcore::lindhard_sum;
using numcore::lindhard_sum_pair;
using numcore::lindhard_term_count;
using numcore_test::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Same bits in both parts; a not-a-number part only has to be a NaN on both
// sides, since neither path fixes a NaN's sign or payload (the compiler may
// order the operands of a sum either way, and the hardware's default NaN is
// negative) and the tables print every NaN alike.
bool same_value_bits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || same_bits(Complex{a, 0.0}, Complex{b, 0.0});
}

bool same_bits_nan_as_nan(Complex a, Complex b)
{
    return same_value_bits(a.re, b.re) && same_value_bits(a.im, b.im);
}

// Returns how many of the two sums came out not-a-number.
int expect_pair_is_scalar(const LindhardTerms& terms, Complex w0, Complex w1, double n)
{
    const auto pair = lindhard_sum_pair(terms, w0, w1, n);
    const Complex s0 = lindhard_sum(terms, w0, n);
    const Complex s1 = lindhard_sum(terms, w1, n);
    EXPECT_PRED2(same_bits_nan_as_nan, pair[0], s0);
    EXPECT_PRED2(same_bits_nan_as_nan, pair[1], s1);
    // The same two frequencies in the four lanes of the quad path, in both
    // orders (each lane beside both kinds of neighbour).
    const auto quad = numcore::lindhard_sum_quad(terms.energy_difference, terms.occupation_difference,
                                                 {w0, w1, w1, w0}, n);
    EXPECT_PRED2(same_bits_nan_as_nan, quad[0], s0);
    EXPECT_PRED2(same_bits_nan_as_nan, quad[1], s1);
    EXPECT_PRED2(same_bits_nan_as_nan, quad[2], s1);
    EXPECT_PRED2(same_bits_nan_as_nan, quad[3], s0);
    return std::isnan(s0.re) + std::isnan(s1.re);
}

// Four sets of terms, one frequency, one set per lane of the quad path.
void expect_lanes_are_scalar(const std::array<const LindhardTerms*, 4>& terms, Complex w, double n)
{
    std::array<std::span<const double>, 4> energy;
    std::array<std::span<const double>, 4> occupation;
    for (int j = 0; j < 4; ++j) {
        energy[j] = terms[j]->energy_difference;
        occupation[j] = terms[j]->occupation_difference;
    }
    const auto quad = numcore::lindhard_sum_quad(energy, occupation, w, n);
    for (int j = 0; j < 4; ++j) {
        EXPECT_PRED2(same_bits_nan_as_nan, quad[j], lindhard_sum(*terms[j], w, n)) << "lane " << j;
    }
}

// The terms of both programs' bubbles, made here from dispersion and fermi at
// k and at the unreduced k + q, at every transfer and every pair of bosonic
// frequencies (not only the neighbours the fill pairs up).
TEST(LindhardSumPair, IsTheScalarSumOnBothProgramsGrids)
{
    for (const auto& named : numcore_test::both_models) {
        const numcore::Model model = numcore::make_model(named.parameters);
        SCOPED_TRACE(named.name);
        int lane1_first_branch_terms = 0;
        std::vector<LindhardTerms> every_transfer;
        for (int a = 0; a < numcore::lattice_side; ++a) {
            for (int b = 0; b < numcore::lattice_side; ++b) {
                LindhardTerms& terms = every_transfer.emplace_back();
                for (int i = 0; i < numcore::lattice_side; ++i) {
                    for (int j = 0; j < numcore::lattice_side; ++j) {
                        const double kx = numcore::momentum(model, i);
                        const double ky = numcore::momentum(model, j);
                        const double e1 = numcore::dispersion(model, kx + numcore::momentum(model, a),
                                                              ky + numcore::momentum(model, b));
                        const double e0 = numcore::dispersion(model, kx, ky);
                        terms.energy_difference[i * 8 + j] = e1 - e0;
                        terms.occupation_difference[i * 8 + j] = numcore::fermi(model, e1) - numcore::fermi(model, e0);
                    }
                }
                // Every frequency in lane 0; in lane 1 every third one, and every
                // one low enough that some divisor i nu - d_k has |d_k| >= nu,
                // where the quotient takes the first Smith branch with r != 0.
                for (int m0 = 0; m0 < numcore::boson_count; ++m0) {
                    for (int m1 = 0; m1 < numcore::boson_count; ++m1) {
                        const Complex w1 = numcore::boson_frequency(model, m1);
                        int first_branch = 0;
                        for (const double d : terms.energy_difference) {
                            first_branch += w1.im != 0.0 && std::abs(d) >= std::abs(w1.im);
                        }
                        if (m1 % 3 != 0 && first_branch == 0) {
                            continue;
                        }
                        lane1_first_branch_terms += first_branch;
                        expect_pair_is_scalar(terms, numcore::boson_frequency(model, m0), w1,
                                              named.parameters.site_count);
                    }
                }
            }
        }
        // One frequency over four transfers per register, every frequency, the
        // transfers in groups of four neighbours and of four far apart.
        for (int m = 0; m < numcore::boson_count; ++m) {
            const Complex w = numcore::boson_frequency(model, m);
            for (std::size_t t = 0; t + 3 < every_transfer.size(); t += 4) {
                expect_lanes_are_scalar({&every_transfer[t], &every_transfer[t + 1], &every_transfer[t + 2],
                                         &every_transfer[t + 3]},
                                        w, named.parameters.site_count);
                expect_lanes_are_scalar({&every_transfer[t / 4], &every_transfer[t / 4 + 16],
                                         &every_transfer[t / 4 + 32], &every_transfer[t / 4 + 48]},
                                        w, named.parameters.site_count);
            }
        }
        // Lane 1 met the first branch at a nonzero frequency on this grid.
        EXPECT_GT(lane1_first_branch_terms, 0);
        std::printf("[ measured ] %s: %d terms in lane 1 through the first Smith branch with r != 0\n",
                    named.name.c_str(), lane1_first_branch_terms);
    }
}

// Inputs that take every branch: exact zeros of either sign (the skip rule and
// the sign of a zero sum), |re| = |im| (the tie goes to the first Smith
// branch), each branch alone, subnormal and huge magnitudes, infinities and
// not-a-numbers in the divisor and in the numerator.
TEST(LindhardSumPair, IsTheScalarSumOnAwkwardInputs)
{
    const std::vector<double> pool{0.0,  -0.0, 1.0,  -1.0, 2.0,     -2.0, 0.5,  3.0e-310, -3.0e-310,
                                   1e300, -1e300, 1e-300, 7.0, -7.0, inf, -inf, nan,      0.1};
    std::mt19937_64 rng(91);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> scarce(0, 15);
    int special_terms = 0;
    int nan_results = 0;
    std::array<LindhardTerms, 4> recent{};
    for (int trial = 0; trial < 3000; ++trial) {
        LindhardTerms terms;
        for (int k = 0; k < lindhard_term_count; ++k) {
            // Mostly ordinary values, so that sums are not all NaN after the first special term.
            const bool special = scarce(rng) == 0;
            special_terms += special;
            terms.energy_difference[k] = special ? pool[pick(rng)] : (k % 7) - 3.0;
            terms.occupation_difference[k] = special ? pool[pick(rng)] : 0.01 * (k % 5) - 0.02;
        }
        const Complex w0{trial % 3 == 0 ? pool[pick(rng)] : 0.0, pool[pick(rng)]};
        const Complex w1{0.0, trial % 2 == 0 ? -w0.im : pool[pick(rng)]};
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        nan_results += expect_pair_is_scalar(terms, w0, w1, 64.0);
        // The last four trials' terms, one per lane, at this trial's frequency.
        recent[trial % 4] = terms;
        if (trial % 4 == 3) {
            expect_lanes_are_scalar({&recent[0], &recent[1], &recent[2], &recent[3]}, w0, 64.0);
        }
    }
    EXPECT_GT(special_terms, 3000 * lindhard_term_count / 32);
    // Both kinds of outcome were compared: numbers and NaNs.
    EXPECT_GT(nan_results, 100);
    EXPECT_LT(nan_results, 2 * 3000 - 100);
}

// Known values. With every term but one skipped (d = 0 at w = 0), the sum is
// that one term: 1 / (0 - 2) / 64 = -1/128, exactly. With all 64 terms equal
// to 1 / (i - 1), the sum is exactly 64 (1 / (i - 1)) / 64 = (-1/2, -1/2).
TEST(LindhardSum, KnownValues)
{
    LindhardTerms one{};
    one.energy_difference[37] = 2.0;
    one.occupation_difference[37] = 1.0;
    const Complex single = lindhard_sum(one, Complex{0.0, 0.0}, 64.0);
    EXPECT_EQ(single.re, -0.0078125);
    EXPECT_EQ(single.im, 0.0);

    LindhardTerms all;
    all.energy_difference.fill(1.0);
    all.occupation_difference.fill(1.0);
    const Complex equal = lindhard_sum(all, Complex{0.0, 1.0}, 64.0);
    EXPECT_EQ(equal.re, -0.5);
    EXPECT_EQ(equal.im, -0.5);
    const auto pair = lindhard_sum_pair(all, Complex{0.0, 1.0}, Complex{0.0, 0.0}, 64.0);
    EXPECT_PRED2(same_bits, pair[0], equal);
    EXPECT_EQ(pair[1].re, -1.0); // 1 / (0 - 1), sixty-four times, over 64
    EXPECT_EQ(pair[1].im, 0.0);
}

} // namespace

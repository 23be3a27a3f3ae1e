// The bare bubble chi0(q, w): exact zeros, sign at w = 0, the exact skip rule,
// the unfolded shifted momentum, and its value against an independent
// long-double Lindhard sum.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "lindhard_oracle.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/susceptibility.hpp"
#include "physics_support.hpp"

namespace {

using numcore::bare_bubble;
using numcore::boson_frequency;
using numcore::Complex;
using numcore::dispersion;
using numcore::fermi;
using numcore::make_model;
using numcore::Model;
using numcore::momentum;
using numcore_test::NamedModel;
using numcore_test::same_bits;

constexpr int side = numcore::lattice_side;
constexpr int bosons = numcore::boson_count;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// How the test's own bit-level restatement of the sum treats the shifted
// momentum and the zero-divisor rule; only {unfolded, exact} is the contract.
struct SumVariant {
    bool fold_into_first_zone = false; // k + q taken as the grid point (i + a) mod 8
    double skip_below = 0.0;           // 0: exact zero test; > 0: a tolerance on |w - d|
};

// The 64-term sum written out with the library's dispersion, Fermi function
// and complex arithmetic, x outer and y inner. It pins evaluation order to the
// bit; its value is checked independently against the long-double oracle.
Complex restated_bubble(const Model& model, int a, int b, Complex w, SumVariant variant)
{
    Complex sum{0.0, 0.0};
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const double kx = momentum(model, i);
            const double ky = momentum(model, j);
            const double sx = variant.fold_into_first_zone ? momentum(model, (i + a) % side)
                                                           : kx + momentum(model, a);
            const double sy = variant.fold_into_first_zone ? momentum(model, (j + b) % side)
                                                           : ky + momentum(model, b);
            const double e1 = dispersion(model, sx, sy);
            const double e0 = dispersion(model, kx, ky);
            const Complex den = w - (e1 - e0);
            const bool skip = variant.skip_below > 0.0
                                  ? std::hypot(den.re, den.im) < variant.skip_below
                                  : den.re == 0.0 && den.im == 0.0;
            if (skip) {
                continue;
            }
            sum += Complex{fermi(model, e1) - fermi(model, e0), 0.0} / den;
        }
    }
    return sum / model.parameters.site_count;
}

class BareBubble : public ::testing::TestWithParam<NamedModel> {
protected:
    Model model = make_model(GetParam().parameters);

    Complex bubble(int a, int b, int m) const
    {
        return bare_bubble(model, momentum(model, a), momentum(model, b), boson_frequency(model, m));
    }
};

INSTANTIATE_TEST_SUITE_P(BothPrograms, BareBubble, ::testing::ValuesIn(numcore_test::both_models),
                         numcore_test::model_name);

// At q = 0 every divisor is w itself: at w = 0 all 64 terms are dropped (a
// missing or tolerant skip would give 0/0 = NaN or keep it), at w != 0 every
// numerator f(e) - f(e) is exactly zero.
TEST_P(BareBubble, ZeroTransferIsExactlyZeroAtEveryBosonFrequency)
{
    for (int m = 0; m < bosons; ++m) {
        const Complex chi0 = bubble(0, 0, m);
        EXPECT_EQ(chi0.re, 0.0) << "m = " << m;
        EXPECT_EQ(chi0.im, 0.0) << "m = " << m;
    }
}

// The skip test is IEEE equality: negative zeros are zeros, NaN never is.
TEST_P(BareBubble, SkipRuleIsExactIeeeEquality)
{
    for (const Complex w : {Complex{-0.0, -0.0}, Complex{-0.0, 0.0}, Complex{0.0, -0.0}}) {
        const Complex chi0 = bare_bubble(model, 0.0, 0.0, w);
        EXPECT_EQ(chi0.re, 0.0);
        EXPECT_EQ(chi0.im, 0.0);
    }

    struct Case {
        double qx, qy;
        Complex w;
    };
    for (const Case& c : {Case{nan, 0.0, {0.0, 0.0}}, Case{0.0, nan, {0.0, 0.0}},
                         Case{0.0, 0.0, {nan, 0.0}}, Case{0.0, 0.0, {0.0, nan}}}) {
        const Complex chi0 = bare_bubble(model, c.qx, c.qy, c.w);
        EXPECT_TRUE(std::isnan(chi0.re) && std::isnan(chi0.im))
            << "a NaN divisor was dropped: (" << chi0.re << ", " << chi0.im << ")";
    }
}

// -(f(e1) - f(e0)) / (e1 - e0) >= 0 because the Fermi function falls with the
// energy; the divisor is real, so every term and the sum are real.
TEST_P(BareBubble, StaticBubbleIsRealAndNotNegative)
{
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            const Complex chi0 = bubble(a, b, 0);
            EXPECT_EQ(chi0.im, 0.0) << "q = (" << a << ", " << b << ")";
            EXPECT_GE(chi0.re, 0.0) << "q = (" << a << ", " << b << ")";
        }
    }
}

TEST_P(BareBubble, SameArgumentsGiveSameBits)
{
    const Complex first = bubble(3, 5, 0);
    const Complex other = bubble(7, 1, 9);
    EXPECT_TRUE(same_bits(first, bubble(3, 5, 0)));
    EXPECT_TRUE(same_bits(other, bubble(7, 1, 9)));
    EXPECT_TRUE(same_bits(first, bubble(3, 5, 0)));
}

// The value against the Lindhard sum in long double, over every q != 0 and
// every bosonic frequency. At w = 0 only transfers without exactly degenerate
// pairs eps(k+q) = eps(k) have a value to compare with: for the others the
// double sum keeps the pairs whose energies differ in the last bit and drops
// the rest, which no exact formula reproduces. Off w = 0 the exact imaginary
// part vanishes (k -> -k - q pairs the terms into real sums), so the largest
// relative deviation, a few 1e-14 at the highest frequencies where |chi0| is
// smallest, is that part's rounding noise; the real part agrees to about 1e-15.
TEST_P(BareBubble, MatchesLongDoubleLindhardSum)
{
    const auto oracle_model = numcore_test::long_model(GetParam().parameters);
    long double worst = 0.0L;
    int static_points = 0;
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            if (a == 0 && b == 0) {
                continue; // zero, checked exactly above
            }
            for (int m = 0; m < bosons; ++m) {
                const auto expected = numcore_test::lindhard(oracle_model, a, b, m);
                if (!expected) {
                    continue;
                }
                static_points += m == 0 ? 1 : 0;
                const Complex chi0 = bubble(a, b, m);
                const numcore_test::LComplex got{chi0.re, chi0.im};
                const long double deviation = std::abs(got - *expected) / std::abs(*expected);
                worst = std::max(worst, deviation);
                EXPECT_LE(deviation, 1e-13L) << "q = (" << a << ", " << b << "), m = " << m;
            }
        }
    }
    EXPECT_GE(static_points, 4) << "too few transfers checked at w = 0";
    std::ostringstream figure;
    figure << std::scientific << std::setprecision(2) << static_cast<double>(worst);
    RecordProperty("max_relative_deviation", figure.str());
    RecordProperty("static_transfers_checked", static_points);
}

// The restatement above with the contract's choices reproduces every bit of
// the function: loop order, accumulation order, skip rule.
TEST_P(BareBubble, BitsFollowTheFixedEvaluationOrder)
{
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            for (int m = 0; m < bosons; ++m) {
                const Complex expected =
                    restated_bubble(model, a, b, boson_frequency(model, m), SumVariant{});
                ASSERT_TRUE(same_bits(bubble(a, b, m), expected))
                    << "q = (" << a << ", " << b << "), m = " << m;
            }
        }
    }
}

// q = (7 pi/4, 0): for kx >= pi/4 the shifted component passes 2 pi. The
// cosine of the unfolded double differs in its last bits from that of the
// folded grid point, and the bubble must carry the unfolded one.
TEST_P(BareBubble, ShiftedMomentumIsNotFoldedIntoFirstZone)
{
    const int a = 7;
    const double qx = momentum(model, a);

    // The case named in the physics: kx = 7 pi/4, so kx + qx = 7 pi/2 against
    // the folded 3 pi/2: cos gives about -4.3e-16 against -1.8e-16, the
    // double nearest pi missing pi by 1.2e-16 times 3.5 and 1.5.
    const double kx = momentum(model, 7);
    EXPECT_NE(std::cos(kx + qx), std::cos(momentum(model, 6)));
    EXPECT_NE(dispersion(model, kx + qx, 0.0), dispersion(model, momentum(model, 6), 0.0));

    // All k on the grid where folding would change the band energy's bits.
    std::vector<int> changed;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const double ky = momentum(model, j);
            if (dispersion(model, momentum(model, i) + qx, ky) !=
                dispersion(model, momentum(model, (i + a) % side), ky)) {
                changed.push_back(side * i + j);
            }
        }
    }
    ASSERT_FALSE(changed.empty());

    int folded_differs = 0;
    for (int m = 0; m < bosons; ++m) {
        const Complex w = boson_frequency(model, m);
        const Complex chi0 = bare_bubble(model, qx, 0.0, w);
        EXPECT_TRUE(same_bits(chi0, restated_bubble(model, a, 0, w, SumVariant{})));
        if (!same_bits(chi0, restated_bubble(model, a, 0, w, SumVariant{.fold_into_first_zone = true}))) {
            ++folded_differs;
        }
    }
    EXPECT_GT(folded_differs, 0) << "folding would not show: the test lost its point";
    EXPECT_FALSE(same_bits(bare_bubble(model, qx, 0.0, Complex{0.0, 0.0}),
                           restated_bubble(model, a, 0, Complex{0.0, 0.0},
                                           SumVariant{.fold_into_first_zone = true})));
}

// At w = 0 a pair of energies equal in exact arithmetic but unequal in the
// last bit gives a term (tiny numerator)/(tiny divisor) of the size of
// -f'(e); it is summed. Only bit-equal energies are dropped.
TEST_P(BareBubble, NearlyEqualEnergiesAreSummedAtZeroFrequency)
{
    // q = (pi, pi): eps(k + Q) = 2 (e0 - mu) - eps(k) puts many pairs on or
    // near the degenerate line in both models.
    const int a = 4, b = 4;
    int near = 0, equal = 0;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const double kx = momentum(model, i), ky = momentum(model, j);
            const double e1 = dispersion(model, kx + momentum(model, a), ky + momentum(model, b));
            const double e0 = dispersion(model, kx, ky);
            equal += e1 == e0 ? 1 : 0;
            near += e1 != e0 && std::fabs(e1 - e0) < 1e-12 ? 1 : 0;
        }
    }
    ASSERT_GT(near, 0);
    ASSERT_GT(equal, 0);

    const Complex w{0.0, 0.0};
    const Complex chi0 = bubble(a, b, 0);
    EXPECT_TRUE(same_bits(chi0, restated_bubble(model, a, b, w, SumVariant{})));
    const Complex tolerant = restated_bubble(model, a, b, w, SumVariant{.skip_below = 1e-12});
    EXPECT_GT(chi0.re, tolerant.re) << near << " near-degenerate terms were dropped";
}

// cos(n pi/4) in exact arithmetic is a + b sqrt(2)/2 with integers a, b.
struct Surd {
    int a, b;
    friend Surd operator+(Surd x, Surd y) { return {x.a + y.a, x.b + y.b}; }
    friend bool operator==(Surd, Surd) = default;
};

Surd exact_cos_eighth(int n)
{
    static constexpr Surd table[8] = {{1, 0}, {0, 1}, {0, 0}, {0, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}};
    return table[n % 8];
}

// Over the static bubble's whole sum (every q on the grid, every k, k + q
// unfolded) the computed energy difference is either bit-exactly zero (the
// term is dropped) or a rounding residue below 1e-12 (the term is kept) for
// precisely the pairs whose band energies are equal in exact arithmetic; all
// other pairs are far apart. The split between dropped and kept is a property
// of the cosine's last bits and is recorded, not asserted.
TEST_P(BareBubble, RoundingDecidesOnlyAmongExactlyDegeneratePairs)
{
    int dropped = 0, kept_tiny = 0, degenerate = 0;
    double widest_residue = 0.0;
    double narrowest_gap = std::numeric_limits<double>::infinity();
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            for (int i = 0; i < side; ++i) {
                for (int j = 0; j < side; ++j) {
                    const double kx = momentum(model, i), ky = momentum(model, j);
                    const double d = dispersion(model, kx + momentum(model, a), ky + momentum(model, b)) -
                                     dispersion(model, kx, ky);
                    const bool exact = exact_cos_eighth(i + a) + exact_cos_eighth(j + b) ==
                                       exact_cos_eighth(i) + exact_cos_eighth(j);
                    degenerate += exact ? 1 : 0;
                    if (exact) {
                        dropped += d == 0.0 ? 1 : 0;
                        kept_tiny += d != 0.0 ? 1 : 0;
                        widest_residue = std::max(widest_residue, std::fabs(d));
                    } else {
                        narrowest_gap = std::min(narrowest_gap, std::fabs(d));
                    }
                }
            }
        }
    }
    // q = 0 alone gives 64 degenerate pairs, all dropped.
    EXPECT_GE(dropped, side * side);
    EXPECT_EQ(dropped + kept_tiny, degenerate);
    EXPECT_LT(widest_residue, 1e-12);
    // The smallest exact gap is 2t |3 - 2 sqrt 2| = 0.686... for t = 2.
    EXPECT_GT(narrowest_gap, 0.68);
    RecordProperty("pairs_dropped", dropped);
    RecordProperty("pairs_kept_below_1e-12", kept_tiny);
    std::ostringstream residue;
    residue << std::scientific << std::setprecision(2) << widest_residue;
    RecordProperty("widest_residue", residue.str());
}

// The largest static bubble decides how far the RPA denominators 1 -/+ U chi0
// stay from zero.
TEST(BareBubbleRange, LargestStaticBubbleOfBothPrograms)
{
    struct Case {
        numcore::ModelParameters parameters;
        double low, high;
    };
    for (const Case& c : {Case{numcore::wtcheck_parameters, 0.14, 0.16},
                         Case{numcore::flexgreen_parameters, 0.06, 0.08}}) {
        const Model model = make_model(c.parameters);
        const double u = c.parameters.interaction;
        double largest_static = 0.0;
        double smallest_denominator = std::numeric_limits<double>::infinity();
        for (int a = 0; a < side; ++a) {
            for (int b = 0; b < side; ++b) {
                for (int m = 0; m < bosons; ++m) {
                    const Complex chi0 = bare_bubble(model, momentum(model, a), momentum(model, b),
                                                     boson_frequency(model, m));
                    if (m == 0) {
                        largest_static = std::max(largest_static, chi0.re);
                    }
                    const Complex spin_den = 1.0 - chi0 * u;
                    const Complex charge_den = 1.0 + chi0 * u;
                    smallest_denominator = std::min({smallest_denominator,
                                                     std::hypot(spin_den.re, spin_den.im),
                                                     std::hypot(charge_den.re, charge_den.im)});
                }
            }
        }
        EXPECT_GE(largest_static, c.low);
        EXPECT_LE(largest_static, c.high);
        // |1 -/+ U chi0| >= 1 - U max|chi0|: well away from zero on the whole grid.
        EXPECT_GT(smallest_denominator, 1.0 - u * c.high);
    }
}

} // namespace

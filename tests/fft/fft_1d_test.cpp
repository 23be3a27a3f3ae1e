/*
 * Tests the one-dimensional power-of-two transform, which works in place on n doubles holding n/2
 * (real, imaginary) pairs. Results are compared with a direct long-double sum, exact small cases
 * and the scaled round trip. A helper gives each call zeroed work storage, so the twiddle table is
 * built afresh, and its output is the reference where a table is held across calls. The state lies
 * in two ints: work[0] is the number of table doubles held, 0 meaning none, and a build sets
 * work[1] to 1.
 */
#include "numcore/fft/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fft_test_support.hpp"

namespace numcore {
namespace {

using test::bit_reverse_area;
using test::same_bits;

// Exactly the sizes callers must provide, so that the sanitizer build flags any access
// beyond them: n/4 table doubles and 2 + m work ints.
struct Scratch {
    // Two ints describing the held table, then the index area of the bit reversal. They must start
    // at zero: work[0] = 0 is what makes the first call build a table.
    std::vector<int> work;
    std::vector<double> table;
    explicit Scratch(int n)
        : work(static_cast<std::size_t>(2 + bit_reverse_area(n)), 0)
        , table(static_cast<std::size_t>(n / 4))
    {
    }
};

std::vector<double> transformed(std::vector<double> x, int sign)
{
    Scratch s(static_cast<int>(x.size()));
    complex_fft_1d(static_cast<int>(x.size()), sign, x.data(), s.work.data(), s.table.data());
    return x;
}

// ---- against the direct long-double DFT --------------------------------------

class Fft1dOracle : public ::testing::TestWithParam<int> {};

TEST_P(Fft1dOracle, MatchesDirectDftForBothSignsAndSignZeroIsPlus)
{
    // The parameter is an exponent: 3 gives 8 complex values in 16 doubles, and 16 is the length
    // the transform is given.
    const int count = 1 << GetParam();
    const int n = 2 * count;
    const std::vector<double> x = test::random_doubles(n, 1000u + static_cast<unsigned>(n));

    double worst = 0.0;
    for (const int sign : {+1, -1}) {
        const std::vector<double> got = transformed(x, sign);
        const double err = test::relative_l2_error(got.data(), test::direct_dft(x, sign));
        EXPECT_LT(err, 1e-14) << "sign " << sign;
        worst = std::max(worst, err);
    }
    std::printf("[ measured ] N = %6d complex values: worst relative L2 error %.3e\n", count, worst);

    const std::vector<double> plus = transformed(x, +1);
    const std::vector<double> zero = transformed(x, 0);
    EXPECT_TRUE(same_bits(plus.data(), zero.data(), plus.size()));
}

// The end of Range is exclusive: exponents 1 to 14, so 2 to 16384 complex values.
INSTANTIATE_TEST_SUITE_P(PowersOfTwoUpTo16384, Fft1dOracle, ::testing::Range(1, 15),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = "N";
                             name += std::to_string(1 << info.param);
                             return name;
                         });

// Neither direction divides by the length, so the round trip multiplies by N: with 4 complex
// values each input double comes back four times as large, up to rounding.
TEST(Fft1d, MinusThenPlusReturnsNTimesTheInput)
{
    for (int count = 1; count <= 1 << 12; count *= 2) {
        SCOPED_TRACE(count);
        const int n = 2 * count;
        const std::vector<double> x = test::random_doubles(n, 7u + static_cast<unsigned>(n));
        const std::vector<double> back = transformed(transformed(x, -1), +1);
        double diff = 0.0;
        double norm = 0.0;
        for (int j = 0; j < n; ++j) {
            const double expected = count * x[static_cast<std::size_t>(j)];
            diff += (back[static_cast<std::size_t>(j)] - expected) * (back[static_cast<std::size_t>(j)] - expected);
            norm += expected * expected;
        }
        EXPECT_LT(std::sqrt(diff / norm), 1e-14);
    }
}

// ---- small lengths with exact results ------------------------------------------

TEST(Fft1d, TwoPointTransformIsTheSameForEverySign)
{
    // With a = 0.75 - 1.5i and b = 0.25 + 2i the outputs are a + b = 1 + 0.5i and a - b = 0.5 -
    // 3.5i. The only factor is -1 whichever the sign, and these numbers are exact in binary, so
    // equality can be strict.
    for (const int sign : {+1, 0, -1}) {
        SCOPED_TRACE(sign);
        std::vector<double> x = {0.75, -1.5, 0.25, 2.0};
        int work[3] = {0, 0, 0};
        // The null table means that no table double may be read or written at this length, yet
        // work[0] must still come out as 4/4 = 1.
        complex_fft_1d(4, sign, x.data(), work, nullptr);
        EXPECT_EQ(x, (std::vector<double>{1.0, 0.5, 0.5, -3.5}));
        EXPECT_EQ(work[0], 1);
        EXPECT_EQ(work[1], 1);
    }
}

// Four values need one radix-4 stage without factors: no table entry is read,
// so a table full of NaN cannot reach the result.
TEST(Fft1d, FourPointsReadNoTableAndGiveExactRootsOfUnity)
{
    struct Case {
        int sign;
        std::vector<double> expected;
    };
    // An impulse at value 1 gives the powers of i, or of -i for the minus sign: 1, i, -1, -i in
    // the first case, as (real, imaginary) pairs. EXPECT_EQ takes -0.0 as equal to 0.0, so the
    // sign of a zero is left open.
    const Case cases[] = {
        {+1, {1, 0, 0, 1, -1, 0, 0, -1}},
        {-1, {1, 0, 0, -1, -1, 0, 0, 1}},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sign);
        std::vector<double> x = {0, 0, 1, 0, 0, 0, 0, 0};
        std::vector<double> table(8, nan);
        const std::vector<double> table_before = table;
        int work[4] = {0, -7, -7, -7};
        complex_fft_1d(8, c.sign, x.data(), work, table.data());
        for (std::size_t j = 0; j < x.size(); ++j) {
            EXPECT_EQ(x[j], c.expected[j]) << "double " << j;
        }
        EXPECT_EQ(work[0], 2);
        EXPECT_EQ(work[1], 1);
        EXPECT_TRUE(same_bits(table.data(), table_before.data(), table.size()));
    }
}

// An impulse at value 0 transforms to 1 in every bin, and one at value 1 to the eighth roots of
// unity, whose direction of rotation shows the sign.
TEST(Fft1d, EightPointImpulses)
{
    for (const int sign : {+1, -1}) {
        SCOPED_TRACE(sign);
        std::vector<double> delta0(16, 0.0);
        delta0[0] = 1.0;
        const std::vector<double> flat = transformed(delta0, sign);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(flat[2 * static_cast<std::size_t>(k)], 1.0);
            EXPECT_EQ(flat[2 * static_cast<std::size_t>(k) + 1], 0.0);
        }

        std::vector<double> delta1(16, 0.0);
        delta1[2] = 1.0;
        const std::vector<double> wave = transformed(delta1, sign);
        for (int k = 0; k < 8; ++k) {
            const long double angle = sign * 2.0L * std::numbers::pi_v<long double> * k / 8.0L;
            EXPECT_NEAR(wave[2 * static_cast<std::size_t>(k)], static_cast<double>(std::cos(angle)), 2.3e-16) << "k " << k;
            EXPECT_NEAR(wave[2 * static_cast<std::size_t>(k) + 1], static_cast<double>(std::sin(angle)), 2.3e-16) << "k " << k;
        }
    }
}

TEST(Fft1d, SingleValueIsUnchangedAndEmptyCallTouchesNothing)
{
    for (const int sign : {+1, -1}) {
        std::vector<double> one = {0.3, -0.7};
        int work[3] = {0, 0, 0};
        complex_fft_1d(2, sign, one.data(), work, nullptr);
        EXPECT_EQ(one, (std::vector<double>{0.3, -0.7}));

        // The 55 and 66 would reveal a write, and work[0] staying 0 shows that an empty call does
        // not record a table.
        int untouched[3] = {0, 55, 66};
        double data = 9.0;
        complex_fft_1d(0, sign, &data, untouched, nullptr);
        EXPECT_EQ(untouched[0], 0);
        EXPECT_EQ(untouched[1], 55);
        EXPECT_EQ(untouched[2], 66);
        EXPECT_EQ(data, 9.0);
    }
}

// ---- the held twiddle table -----------------------------------------------------

TEST(Fft1d, HeldLargerTableIsNotRebuiltAndGivesTheSameBits)
{
    const std::vector<double> big = test::random_doubles(128, 31);
    const std::vector<double> small = test::random_doubles(32, 32);
    for (const int sign : {+1, -1}) {
        SCOPED_TRACE(sign);
        // Sized for the longer of the two calls, which builds 128/4 = 32 table doubles; the second
        // needs only 32/4 = 8.
        std::vector<int> work(2 + bit_reverse_area(128), 0);
        std::vector<double> table(32);
        std::vector<double> first = big;
        complex_fft_1d(128, sign, first.data(), work.data(), table.data());
        ASSERT_EQ(work[0], 32);
        const std::vector<double> table_held = table;

        std::vector<double> reused = small;
        work[1] = -1; // set again only by a rebuild
        complex_fft_1d(32, sign, reused.data(), work.data(), table.data());
        EXPECT_EQ(work[0], 32);
        EXPECT_EQ(work[1], -1);
        EXPECT_TRUE(same_bits(table.data(), table_held.data(), table.size()));

        // This call builds its own table of 8 doubles, so the match shows that factors taken from
        // the longer table are the same to the bit.
        const std::vector<double> fresh = transformed(small, sign);
        EXPECT_TRUE(same_bits(reused.data(), fresh.data(), fresh.size()));
    }
}

TEST(Fft1d, EverySmallerLengthServedByOneLargeTableMatchesFreshCalls)
{
    const int largest = 1 << 12;
    std::vector<int> work(2 + bit_reverse_area(largest), 0);
    std::vector<double> table(largest / 4);
    make_twiddle_table(largest / 4, work.data(), table.data());
    work[1] = -1; // set again only by a rebuild
    for (int n = 4; n <= largest; n *= 2) {
        for (const int sign : {+1, -1}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " sign " << sign);
            const std::vector<double> x = test::random_doubles(n, static_cast<unsigned>(n + sign));
            std::vector<double> held = x;
            complex_fft_1d(n, sign, held.data(), work.data(), table.data());
            // Stops at the first rebuild: with a shorter table the remaining lengths would no
            // longer test the large one.
            ASSERT_EQ(work[0], largest / 4);
            const std::vector<double> fresh = transformed(x, sign);
            EXPECT_TRUE(same_bits(held.data(), fresh.data(), fresh.size()));
        }
    }
    // Including n = 4 * work[0]: a table of exactly the needed size is kept.
    EXPECT_EQ(work[1], -1);
}

// A table that is too small must be rebuilt, not read past its end.
TEST(Fft1d, TooSmallHeldTableIsRebuilt)
{
    std::vector<int> work(2 + bit_reverse_area(256), 0);
    std::vector<double> table(64);
    // A table of 8 doubles serves up to 32 doubles of data, while 256 need 64. The buffers are
    // already sized for 256, so the rebuild has room.
    make_twiddle_table(8, work.data(), table.data());
    const std::vector<double> x = test::random_doubles(256, 5);
    std::vector<double> got = x;
    complex_fft_1d(256, +1, got.data(), work.data(), table.data());
    EXPECT_EQ(work[0], 64);
    const std::vector<double> fresh = transformed(x, +1);
    EXPECT_TRUE(same_bits(got.data(), fresh.data(), fresh.size()));
}

// ---- the stage routines on their own --------------------------------------------

// butterfly_stages on bit-reversed data is the positive-exponent transform;
// its conjugating twin gives the conjugate of that, value for value.
TEST(Fft1d, StagesAloneAndTheirConjugatingTwin)
{
    for (int n = 4; n <= 1 << 11; n *= 2) {
        SCOPED_TRACE(n);
        const std::vector<double> x = test::random_doubles(n, static_cast<unsigned>(3 * n));
        Scratch s(n);
        make_twiddle_table(n / 4, s.work.data(), s.table.data());

        std::vector<double> reordered = x;
        // The index area starts after the two ints that describe the table. The reordering has to
        // come before the stages, which expect bit-reversed input.
        bit_reverse(n, s.work.data() + 2, reordered.data());
        std::vector<double> plus = reordered;
        butterfly_stages(n, plus.data(), s.table.data());
        EXPECT_LT(test::relative_l2_error(plus.data(), test::direct_dft(x, +1)), 1e-14);

        // Both routines start from the same reordered data. The conjugate of the plus transform of
        // x is the minus transform of conj(x), so the twin alone does not give the minus transform
        // of x.
        std::vector<double> conj = reordered;
        butterfly_stages_conjugate(n, conj.data(), s.table.data());
        for (int j = 0; j < n; j += 2) {
            EXPECT_EQ(conj[static_cast<std::size_t>(j)], plus[static_cast<std::size_t>(j)]);
            EXPECT_EQ(conj[static_cast<std::size_t>(j) + 1], -plus[static_cast<std::size_t>(j) + 1]);
        }
    }
}

} // namespace
} // namespace numcore

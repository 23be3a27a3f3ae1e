/*
 * Tests make_twiddle_table through what it leaves in two caller-owned buffers: the work header
 * with its index area, and the table of cosine and sine pairs. Values are compared with long
 * double references within small absolute tolerances, while mirrored entries and tables of
 * different sizes must agree bit for bit. Sentinels and NaNs filled in beforehand reveal writes to
 * places that a call must leave alone.
 */
#include "numcore/fft/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "fft_test_support.hpp"

namespace numcore {
namespace {

using test::bit_reverse_area;
using test::same_bits;

// Negative, so it can't be mistaken for a size, the 1 in work[1] or an index offset.
constexpr int kSentinel = -12345;

TEST(TwiddleTable, SizesWithoutEntriesOnlySetTheWorkHeader)
{
    // NaN never compares equal to itself, so the untouched table has to be checked by its bits.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int nw : {0, 1, 2}) {
        SCOPED_TRACE(nw);
        int work[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
        std::vector<double> table(4, nan);
        const std::vector<double> before = table;
        make_twiddle_table(nw, work, table.data());
        EXPECT_EQ(work[0], nw);
        EXPECT_EQ(work[1], 1);
        EXPECT_EQ(work[2], kSentinel);
        EXPECT_TRUE(same_bits(table.data(), before.data(), table.size()));
    }
}

// The two smallest tables, entry by entry. Mirrored entries (angles pi/2 - t)
// are exact copies with cosine and sine exchanged.
TEST(TwiddleTable, FourAndEightDoubles)
{
    const long double pi = std::numbers::pi_v<long double>;
    const double c = static_cast<double>(std::cos(pi / 4));
    const double c8 = static_cast<double>(std::cos(pi / 8));
    const double s8 = static_cast<double>(std::sin(pi / 8));

    // Two header ints plus the index area: bit_reverse_area gives 1 for 4 doubles and 2 for 8, so
    // four ints serve both calls.
    int work[4] = {0, 0, 0, 0};
    std::vector<double> t4(4);
    make_twiddle_table(4, work, t4.data());
    EXPECT_EQ(work[0], 4);
    EXPECT_EQ(work[1], 1);
    EXPECT_EQ(t4[0], 1.0);
    EXPECT_EQ(t4[1], 0.0);
    // Doubles in [0.5, 1) lie about 1.1e-16 apart, so this admits an error of one step; the sine
    // below 0.5 gets half as much.
    EXPECT_NEAR(t4[2], c, 1.2e-16);
    EXPECT_EQ(test::bits_of(t4[3]), test::bits_of(t4[2]));

    std::vector<double> t8(8);
    make_twiddle_table(8, work, t8.data());
    EXPECT_EQ(work[0], 8);
    // Bit reversal orders the angles 0, pi/4, pi/8, 3pi/8, so the first two pairs are the whole
    // table of 4.
    EXPECT_TRUE(same_bits(t8.data(), t4.data(), 4));
    EXPECT_NEAR(t8[4], c8, 1.2e-16);
    EXPECT_NEAR(t8[5], s8, 6e-17);
    EXPECT_EQ(test::bits_of(t8[6]), test::bits_of(t8[5]));
    EXPECT_EQ(test::bits_of(t8[7]), test::bits_of(t8[4]));
}

// Every entry against exp(i pi rev(q)/nw) in long double, and the index area
// used for the reordering is exactly as long as callers provide for.
TEST(TwiddleTable, EntriesAreTheQuarterCircleInBitReversedOrder)
{
    const long double pi = std::numbers::pi_v<long double>;
    for (int nw = 4; nw <= 1 << 14; nw *= 2) {
        SCOPED_TRACE(nw);
        const int m = bit_reverse_area(nw);
        // Four spare ints follow the index area to catch an overrun; for nw = 16, m is 2 and
        // work[4] to work[7] must keep the sentinel.
        std::vector<int> work(static_cast<std::size_t>(2 + m + 4), kSentinel);
        std::vector<double> table(static_cast<std::size_t>(nw));
        make_twiddle_table(nw, work.data(), table.data());
        EXPECT_EQ(work[0], nw);
        EXPECT_EQ(work[1], 1);
        for (std::size_t i = static_cast<std::size_t>(2 + m); i < work.size(); ++i) {
            EXPECT_EQ(work[i], kSentinel) << "work[" << i << "] written";
        }
        const int entries = nw / 2;
        const int bits = test::log2_of(entries);
        double worst = 0.0;
        for (int q = 0; q < entries; ++q) {
            // For nw = 16 there are 8 entries and 3 bits, so q = 1 reverses to 4 and the angle is
            // pi/4.
            const long double angle = pi * test::reversed(q, bits) / nw;
            worst = std::max(worst, static_cast<double>(std::fabs(table[2 * static_cast<std::size_t>(q)] - std::cos(angle))));
            worst = std::max(worst, static_cast<double>(std::fabs(table[2 * static_cast<std::size_t>(q) + 1] - std::sin(angle))));
        }
        EXPECT_LE(worst, 2.3e-16);
    }
}

// A smaller table is a bit-exact prefix of every larger one, which is what
// lets a held table serve every shorter transform.
TEST(TwiddleTable, EverySmallerTableIsABitExactPrefix)
{
    const int largest = 1 << 14;
    // Sized for the largest table, this area also covers the smaller ones, whose calls overwrite
    // it.
    std::vector<int> work(static_cast<std::size_t>(2 + bit_reverse_area(largest)));
    std::vector<double> big(static_cast<std::size_t>(largest));
    make_twiddle_table(largest, work.data(), big.data());
    for (int nw = 4; nw < largest; nw *= 2) {
        SCOPED_TRACE(nw);
        std::vector<double> small(static_cast<std::size_t>(nw));
        make_twiddle_table(nw, work.data(), small.data());
        EXPECT_TRUE(same_bits(small.data(), big.data(), small.size()));
    }
}

} // namespace
} // namespace numcore

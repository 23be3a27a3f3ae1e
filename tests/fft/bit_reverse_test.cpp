/*
 * Runs the in-place bit reversal of interleaved (re, im) doubles, plain and conjugating, on arrays
 * whose values encode their starting index, then checks where each value landed. Small cases pin
 * hand-worked results and the index table, while a parameterized suite covers power-of-two lengths
 * against an independent index reversal. Index arrays are prefilled with a sentinel and given
 * spare entries, so a write past the permitted area shows up.
 */
#include "numcore/fft/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "fft_test_support.hpp"

namespace numcore {
namespace {

using test::bit_reverse_area;
using test::bit_reverse_conjugate_area;

constexpr int kSentinel = -12345;

// Value k of n/2 tagged with (k, -k - 0.5) so that moves and conjugation are
// both visible.
std::vector<double> tagged(int n)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n / 2; ++k) {
        v[2 * static_cast<std::size_t>(k)] = k;
        // The extra half keeps the imaginary part of value 0 nonzero; with plain -k its sign flip
        // would be invisible, since -0.0 == 0.0.
        v[2 * static_cast<std::size_t>(k) + 1] = -k - 0.5;
    }
    return v;
}

TEST(BitReverse, ThirtyTwoDoubles)
{
    std::vector<double> data = tagged(32);
    // Two header ints, four table entries and two guard ints; the reversal is handed work + 2.
    int work[2 + 4 + 2];
    std::fill(std::begin(work), std::end(work), kSentinel);
    bit_reverse(32, work + 2, data.data());

    EXPECT_EQ(work[2], 0);
    // Entries are offsets in doubles: with 16 values (4 bits), 1 = 0001 reverses to 1000 = 8,
    // which starts at double 16.
    EXPECT_EQ(work[3], 16);
    EXPECT_EQ(work[4], 8);
    EXPECT_EQ(work[5], 24);
    EXPECT_EQ(work[6], kSentinel);
    EXPECT_EQ(work[0], kSentinel); // the header belongs to the table, not the reversal

    EXPECT_EQ(data[2 * 8], 1.0);   // 1 -> 8
    EXPECT_EQ(data[2 * 12], 3.0);  // 3 -> 12
    // 0000, 0110, 1001 and 1111 read the same backwards, so these values must stay put.
    for (const int fixed : {0, 6, 9, 15}) {
        EXPECT_EQ(data[2 * static_cast<std::size_t>(fixed)], fixed);
        EXPECT_EQ(data[2 * static_cast<std::size_t>(fixed) + 1], -fixed - 0.5);
    }
}

TEST(BitReverse, TwoValuesAreLeftAloneAndOneValueIsConjugatedInPlace)
{
    int index[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    std::vector<double> two = {1.0, 2.0, 3.0, 4.0};
    bit_reverse(4, index, two.data());
    EXPECT_EQ(two, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));

    bit_reverse_conjugate(4, index, two.data());
    EXPECT_EQ(two, (std::vector<double>{1.0, -2.0, 3.0, -4.0}));

    std::vector<double> one = {5.0, 6.0};
    bit_reverse_conjugate(2, index, one.data());
    EXPECT_EQ(one, (std::vector<double>{5.0, -6.0}));
    // The index array is shared by the three calls above, so this shows that none of them wrote
    // past its first int.
    EXPECT_EQ(index[1], kSentinel);
}

// The full permutation for every length, and the index area each reversal is
// entitled to: exactly m ints, nothing after them.
class BitReversePermutation : public ::testing::TestWithParam<int> {};

TEST_P(BitReversePermutation, MovesEveryValueToItsReversedIndex)
{
    const int n = 1 << GetParam();
    const int count = n / 2;
    const int bits = test::log2_of(count);
    const int m = bit_reverse_area(n);
    std::vector<int> index(static_cast<std::size_t>(m + 4), kSentinel);
    std::vector<double> data = tagged(n);
    bit_reverse(n, index.data(), data.data());
    for (int k = 0; k < count; ++k) {
        const std::size_t to = 2 * static_cast<std::size_t>(test::reversed(k, bits));
        // ASSERT stops at the first misplaced value, so a broken long transform doesn't report
        // thousands of failures.
        ASSERT_EQ(data[to], k) << "value " << k;
        ASSERT_EQ(data[to + 1], -k - 0.5) << "value " << k;
    }
    for (std::size_t i = static_cast<std::size_t>(m); i < index.size(); ++i) {
        EXPECT_EQ(index[i], kSentinel) << "index[" << i << "] written";
    }
}

TEST_P(BitReversePermutation, ConjugatingFormConjugatesEveryValueExactlyOnce)
{
    const int n = 1 << GetParam();
    const int count = n / 2;
    const int bits = test::log2_of(count);
    const int m = bit_reverse_conjugate_area(n);
    std::vector<int> index(static_cast<std::size_t>(m + 4), kSentinel);
    std::vector<double> data = tagged(n);
    bit_reverse_conjugate(n, index.data(), data.data());
    for (int k = 0; k < count; ++k) {
        const std::size_t to = 2 * static_cast<std::size_t>(test::reversed(k, bits));
        ASSERT_EQ(data[to], k) << "value " << k;
        // The input held -k - 0.5, so a second conjugation, easy to cause at indices that reverse
        // to themselves, would bring the minus sign back.
        ASSERT_EQ(data[to + 1], k + 0.5) << "value " << k;
    }
    for (std::size_t i = static_cast<std::size_t>(m); i < index.size(); ++i) {
        EXPECT_EQ(index[i], kSentinel) << "index[" << i << "] written";
    }
}

// Range excludes its end: exponents 1 to 16, so n runs from 2 (a single value) to 65536.
INSTANTIATE_TEST_SUITE_P(TwoToSixtyFiveThousandDoubles, BitReversePermutation, ::testing::Range(1, 17),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = "n";
                             name += std::to_string(1 << info.param);
                             return name;
                         });

} // namespace
} // namespace numcore

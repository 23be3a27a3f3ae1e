/*
 * Tests the two-dimensional power-of-two transform, which works in place on n1 rows of n2 doubles,
 * n2/2 complex values each, reached through an array of row pointers. The reference is a direct
 * long-double sum where rounding is allowed for, and the one-dimensional transform or another run
 * of the same code where the bits must agree. A helper puts the input into one contiguous block
 * and starts with new scratch, so no table is carried over. Further cases scatter the rows in
 * memory or keep a table across calls, and compare with what that helper returns.
 */
#include "numcore/fft/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "fft_test_support.hpp"

namespace numcore {
namespace {

using test::same_bits;
using test::Grid;
using test::Scratch2d;

// The input stays untouched: the grid takes its values, the transform works through the row
// pointers into the grid's block, and that block is returned with row r at doubles r n2 to (r + 1)
// n2 - 1.
std::vector<double> transformed_2d(int n1, int n2, const std::vector<double>& x, int sign)
{
    Grid grid(n1, n2, x);
    Scratch2d s(n1, n2);
    complex_fft_2d(n1, n2, sign, grid.rows.data(), s.work.data(), s.table.data());
    return grid.block;
}

std::vector<double> transformed_1d(std::vector<double> x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<int> work(static_cast<std::size_t>(2 + test::bit_reverse_area(n)), 0);
    std::vector<double> table(static_cast<std::size_t>(n / 4));
    complex_fft_1d(n, sign, x.data(), work.data(), table.data());
    return x;
}

// Copies each row into its own vector: with n2 = 16, row 2 is doubles 32 to 47.
std::vector<std::vector<double>> as_rows(int n1, int n2, const std::vector<double>& flat)
{
    std::vector<std::vector<double>> out;
    for (int r = 0; r < n1; ++r) {
        const auto first = flat.begin() + static_cast<std::ptrdiff_t>(r) * n2;
        out.emplace_back(first, first + n2);
    }
    return out;
}

// ---- against the direct long-double DFT --------------------------------------

class Fft2dOracle : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Fft2dOracle, MatchesDirectDftForBothSignsAndSignZeroIsPlus)
{
    const auto [n1, n2] = GetParam();
    const std::vector<double> x = test::random_doubles(n1 * n2, 77u * static_cast<unsigned>(n1) + static_cast<unsigned>(n2));
    const auto x_rows = as_rows(n1, n2, x);

    double worst = 0.0;
    for (const int sign : {+1, -1}) {
        const std::vector<double> got = transformed_2d(n1, n2, x, sign);
        const double err = test::relative_l2_error(got.data(), test::direct_dft_2d(x_rows, sign));
        EXPECT_LT(err, 1e-14) << "sign " << sign;
        worst = std::max(worst, err);
    }
    std::printf("[ measured ] %3d x %3d doubles: worst relative L2 error %.3e\n", n1, n2, worst);

    const std::vector<double> plus = transformed_2d(n1, n2, x, +1);
    const std::vector<double> zero = transformed_2d(n1, n2, x, 0);
    EXPECT_TRUE(same_bits(plus.data(), zero.data(), plus.size()));
}

// These 49 shapes include a single row, a single value per row and grids of either proportion, up
// to 64 rows of 64 complex values.
INSTANTIATE_TEST_SUITE_P(RowsByDoubles, Fft2dOracle,
                         ::testing::Combine(::testing::Values(1, 2, 4, 8, 16, 32, 64),
                                            ::testing::Values(2, 4, 8, 16, 32, 64, 128)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::to_string(std::get<0>(info.param)) + "x" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(Fft2d, MinusThenPlusReturnsTheInputTimesTheCount)
{
    for (const auto& [n1, n2] : {std::pair{8, 16}, std::pair{2, 64}, std::pair{64, 4}, std::pair{32, 128}}) {
        SCOPED_TRACE(::testing::Message() << n1 << " x " << n2);
        const std::vector<double> x = test::random_doubles(n1 * n2, 3);
        const std::vector<double> back = transformed_2d(n1, n2, transformed_2d(n1, n2, x, -1), +1);
        // Neither direction scales, so the round trip multiplies by the number of complex values:
        // 8 rows of 16 doubles give 8 * 8 = 64, not 128.
        const double scale = n1 * (n2 / 2);
        double diff = 0.0;
        double norm = 0.0;
        for (std::size_t j = 0; j < x.size(); ++j) {
            diff += (back[j] - scale * x[j]) * (back[j] - scale * x[j]);
            norm += scale * x[j] * scale * x[j];
        }
        EXPECT_LT(std::sqrt(diff / norm), 1e-14);
    }
}

// ---- bit-level agreement with the one-dimensional transform -------------------

TEST(Fft2d, SingleRowIsTheOneDimensionalTransformBitForBit)
{
    for (int n2 = 2; n2 <= 1 << 12; n2 *= 2) {
        for (const int sign : {+1, -1}) {
            SCOPED_TRACE(::testing::Message() << "n2 " << n2 << " sign " << sign);
            const std::vector<double> x = test::random_doubles(n2, static_cast<unsigned>(n2 + 10 * sign));
            const std::vector<double> two_d = transformed_2d(1, n2, x, sign);
            const std::vector<double> one_d = transformed_1d(x, sign);
            EXPECT_TRUE(same_bits(two_d.data(), one_d.data(), x.size()));
        }
    }
}

// With 2 doubles per row the block has the layout of one array of n1 complex values, so the same
// input serves both transforms and the outputs compare directly.
TEST(Fft2d, SingleColumnIsTheOneDimensionalTransformBitForBit)
{
    for (int n1 = 1; n1 <= 1 << 11; n1 *= 2) {
        for (const int sign : {+1, -1}) {
            SCOPED_TRACE(::testing::Message() << "n1 " << n1 << " sign " << sign);
            // One value per row: the column is the whole block.
            const std::vector<double> x = test::random_doubles(2 * n1, static_cast<unsigned>(n1 + 10 * sign));
            const std::vector<double> two_d = transformed_2d(n1, 2, x, sign);
            const std::vector<double> one_d = transformed_1d(x, sign);
            EXPECT_TRUE(same_bits(two_d.data(), one_d.data(), x.size()));
        }
    }
}

// ---- the lattice size of the programs -----------------------------------------

TEST(Fft2d, EightByEightImpulseBuildsTheFourDoubleTable)
{
    std::vector<double> x(8 * 16, 0.0);
    x[16] = 1.0; // value (1, 0)
    Grid grid(8, 16, x);
    // Zero in work[0] asks for a build, and the table needs 16/4 = 4 doubles, exactly the array
    // below.
    int work[4] = {0, 0, 0, 0};
    double table[4] = {0, 0, 0, 0};
    complex_fft_2d(8, 16, +1, grid.rows.data(), work, table);

    EXPECT_EQ(work[0], 4);
    EXPECT_EQ(work[1], 1);
    const double c = static_cast<double>(std::cos(std::numbers::pi_v<long double> / 4));
    // Two (cosine, sine) pairs, for the angles 0 and pi/4. The last two entries must be the same
    // double, not merely close.
    EXPECT_EQ(table[0], 1.0);
    EXPECT_EQ(table[1], 0.0);
    EXPECT_NEAR(table[2], c, 1.2e-16);
    EXPECT_EQ(table[3], table[2]);

    // The impulse sits in row 1, column 0, so the phase depends on k1 alone and each output row is
    // constant: row 2 is (0, 1) throughout, up to rounding.
    for (int k1 = 0; k1 < 8; ++k1) {
        const long double angle = 2.0L * std::numbers::pi_v<long double> * k1 / 8.0L;
        for (int k2 = 0; k2 < 8; ++k2) {
            SCOPED_TRACE(::testing::Message() << k1 << ", " << k2);
            EXPECT_NEAR(grid.rows[static_cast<std::size_t>(k1)][2 * k2], static_cast<double>(std::cos(angle)), 2.3e-16);
            EXPECT_NEAR(grid.rows[static_cast<std::size_t>(k1)][2 * k2 + 1], static_cast<double>(std::sin(angle)), 2.3e-16);
        }
    }
}

// ---- rows reached only through their pointers --------------------------------

TEST(Fft2d, ScrambledAndSeparateRowsGiveTheSameBitsAndKeepThePointers)
{
    const int n1 = 16;
    const int n2 = 32;
    const std::vector<double> x = test::random_doubles(n1 * n2, 99);
    for (const int sign : {+1, -1}) {
        SCOPED_TRACE(sign);
        const std::vector<double> expected = transformed_2d(n1, n2, x, sign);

        // One block, rows handed over in an order unrelated to their addresses:
        // logical row r lives at block row place[r].
        std::vector<int> place(n1);
        std::iota(place.begin(), place.end(), 0);
        // The rotation gives 5, 6, ..., 15, 0, ..., 4; the swap then exchanges 14 and 5, so
        // logical row 0 lies at block row 14 and logical row 9 at block row 5.
        std::rotate(place.begin(), place.begin() + 5, place.end());
        std::swap(place[0], place[9]);
        std::vector<double> block(x.size());
        std::vector<double*> scrambled;
        for (int r = 0; r < n1; ++r) {
            double* at = block.data() + static_cast<std::ptrdiff_t>(place[static_cast<std::size_t>(r)]) * n2;
            std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(r) * n2, n2, at);
            scrambled.push_back(at);
        }
        const std::vector<double*> scrambled_before = scrambled;
        Scratch2d s1(n1, n2);
        complex_fft_2d(n1, n2, sign, scrambled.data(), s1.work.data(), s1.table.data());
        // The caller's pointers must come back as they were: results belong in the rows, not in
        // exchanged pointers.
        EXPECT_EQ(scrambled, scrambled_before);

        // Every row its own heap block.
        std::vector<std::vector<double>> separate = as_rows(n1, n2, x);
        std::vector<double*> apart;
        for (auto& row : separate) {
            apart.push_back(row.data());
        }
        const std::vector<double*> apart_before = apart;
        Scratch2d s2(n1, n2);
        complex_fft_2d(n1, n2, sign, apart.data(), s2.work.data(), s2.table.data());
        EXPECT_EQ(apart, apart_before);

        // Rows are read through the pointers, in logical order; comparing the scrambled block
        // directly with the expected one would pair up different rows.
        for (int r = 0; r < n1; ++r) {
            const double* want = expected.data() + static_cast<std::ptrdiff_t>(r) * n2;
            EXPECT_TRUE(same_bits(scrambled[static_cast<std::size_t>(r)], want, n2)) << "scrambled row " << r;
            EXPECT_TRUE(same_bits(apart[static_cast<std::size_t>(r)], want, n2)) << "separate row " << r;
        }
    }
}

// ---- the held twiddle table -----------------------------------------------------

// A held table of exactly the needed size (4 doubles for 8 x 16) or larger is
// used as it is, with the same bits as a fresh build.
TEST(Fft2d, HeldTableIsUsedUnchangedWithTheSameBits)
{
    const std::vector<double> x = test::random_doubles(8 * 16, 12);
    for (const int held : {4, 64}) {
        // A table of held doubles belongs to a length of 4 * held, 16 or 256 here, which sets the
        // index area.
        std::vector<int> work(2 + test::bit_reverse_area(4 * held), 0);
        std::vector<double> table(static_cast<std::size_t>(held));
        make_twiddle_table(held, work.data(), table.data());
        const std::vector<double> table_held = table;
        // Both signs run on the same held table, so it must serve either direction and come
        // through the first call unchanged.
        for (const int sign : {+1, -1}) {
            SCOPED_TRACE(::testing::Message() << "held " << held << " sign " << sign);
            Grid grid(8, 16, x);
            work[1] = -1; // set again only by a rebuild
            complex_fft_2d(8, 16, sign, grid.rows.data(), work.data(), table.data());
            EXPECT_EQ(work[0], held);
            EXPECT_EQ(work[1], -1);
            EXPECT_TRUE(same_bits(table.data(), table_held.data(), table.size()));
            // The reference builds its own table of 4 doubles; for held = 64 the match shows that
            // reading the larger table gives the same factors.
            const std::vector<double> fresh = transformed_2d(8, 16, x, sign);
            EXPECT_TRUE(same_bits(grid.block.data(), fresh.data(), fresh.size()));
        }
    }
}

} // namespace
} // namespace numcore

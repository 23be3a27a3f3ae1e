/*
 * Tests two in-place bit reversals of a grid reached through row pointers: of the values inside
 * each row, and of the rows themselves. A grid is filled with tags that name each value's home,
 * reordered, and then every tag is looked up at its reversed place. Both cases also require that
 * the pointer array is unchanged and that the index area is not overrun.
 */
#include "numcore/fft/fft.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fft_test_support.hpp"

namespace numcore {
namespace {

constexpr int kSentinel = -12345;

// Value (j1, j2) tagged as (1000 j1 + j2, -(1000 j1 + j2) - 0.5). The rows lie
// in separate blocks, handed over in reverse address order.
struct TaggedRows {
    std::vector<std::vector<double>> storage;
    std::vector<double*> rows;
    TaggedRows(int n1, int n2)
    {
        storage.resize(static_cast<std::size_t>(n1));
        for (int r = n1 - 1; r >= 0; --r) {
            auto& row = storage[static_cast<std::size_t>(r)];
            row.resize(static_cast<std::size_t>(n2));
            for (int j = 0; j < n2 / 2; ++j) {
                // Row 3, value 5 becomes (3005, -3005.5): the two halves differ in size as well as
                // sign, and with at most 128 values a row no two tags coincide.
                row[2 * static_cast<std::size_t>(j)] = 1000.0 * r + j;
                row[2 * static_cast<std::size_t>(j) + 1] = -(1000.0 * r + j) - 0.5;
            }
        }
        // Pointers are taken only once all rows have their final size, since a resize could move a
        // row's storage.
        for (auto& row : storage) {
            rows.push_back(row.data());
        }
    }
};

class RowReorderings : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RowReorderings, EachRowIsBitReversedInPlace)
{
    const auto [n1, n2] = GetParam();
    TaggedRows grid(n1, n2);
    const std::vector<double*> pointers = grid.rows;
    const int m = test::bit_reverse_area(n2);
    // Four ints beyond the required area keep the sentinel, so a write just past index[m - 1]
    // shows up at the end.
    std::vector<int> index(static_cast<std::size_t>(m + 4), kSentinel);
    bit_reverse_each_row(n1, n2, index.data(), grid.rows.data());
    EXPECT_EQ(grid.rows, pointers);
    const int bits = test::log2_of(n2 / 2);
    for (int r = 0; r < n1; ++r) {
        for (int j = 0; j < n2 / 2; ++j) {
            // With n2 = 16 a row has 8 values and 3 bits, so value 1 (binary 001) is expected at
            // place 4 (100), which is double 8.
            const std::size_t at = 2 * static_cast<std::size_t>(test::reversed(j, bits));
            ASSERT_EQ(grid.rows[static_cast<std::size_t>(r)][at], 1000.0 * r + j) << r << ", " << j;
            ASSERT_EQ(grid.rows[static_cast<std::size_t>(r)][at + 1], -(1000.0 * r + j) - 0.5);
        }
    }
    for (std::size_t i = static_cast<std::size_t>(m); i < index.size(); ++i) {
        EXPECT_EQ(index[i], kSentinel) << "index[" << i << "] written";
    }
}

TEST_P(RowReorderings, RowContentsMoveToTheReversedRowAndPointersStay)
{
    const auto [n1, n2] = GetParam();
    TaggedRows grid(n1, n2);
    const std::vector<double*> pointers = grid.rows;
    const int m = test::row_order_area(n1);
    std::vector<int> index(static_cast<std::size_t>(m + 4), kSentinel);
    bit_reverse_row_order(n1, n2, index.data(), grid.rows.data());
    EXPECT_EQ(grid.rows, pointers);
    const int bits = test::log2_of(n1);
    for (int r = 0; r < n1; ++r) {
        // Here the bits come from the row count: of 8 rows, the contents of row 1 must be found
        // through pointer 4.
        const double* row = grid.rows[static_cast<std::size_t>(test::reversed(r, bits))];
        for (int j = 0; j < n2 / 2; ++j) {
            ASSERT_EQ(row[2 * static_cast<std::size_t>(j)], 1000.0 * r + j) << r << ", " << j;
            ASSERT_EQ(row[2 * static_cast<std::size_t>(j) + 1], -(1000.0 * r + j) - 0.5);
        }
    }
    for (std::size_t i = static_cast<std::size_t>(m); i < index.size(); ++i) {
        EXPECT_EQ(index[i], kSentinel) << "index[" << i << "] written";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowReorderings,
                         ::testing::Combine(::testing::Values(1, 2, 4, 8, 16, 32, 64, 128, 256),
                                            ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::to_string(std::get<0>(info.param)) + "x" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace numcore

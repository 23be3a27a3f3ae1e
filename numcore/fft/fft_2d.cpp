#include "numcore/fft/butterfly.hpp"
#include "numcore/fft/fft.hpp"
#include "numcore/fft/paths.hpp"

namespace numcore {
namespace {

// The stage schedule along one row of n2 doubles: radix-4 stages of span
// 2, 8, 32, ... while 2s < n2 (the last of them, when 4s = n2, has only block
// 0), then a radix-2 stage if the span is still short of the row.
template <class Butterfly>
void row_stages(int n2, double* row, const double* table)
{
    int s = 2;
    while (2 * s < n2) {
        for (int p = 0; p < s; p += 2) {
            double* a = row + p;
            Butterfly::plain(a, a + s, a + 2 * s, a + 3 * s);
        }
        if (4 * s < n2) {
            const double c = table[2];
            for (int p = 4 * s; p < 5 * s; p += 2) {
                double* a = row + p;
                Butterfly::block1(a, a + s, a + 2 * s, a + 3 * s, c);
            }
            for (int b = 2; 4 * s * b <= n2 - 4 * s; ++b) {
                const detail::Factors w = detail::block_factors(table, b);
                for (int p = 4 * s * b; p < 4 * s * b + s; p += 2) {
                    double* a = row + p;
                    Butterfly::general(a, a + s, a + 2 * s, a + 3 * s, w);
                }
            }
        }
        s *= 4;
    }
    if (s < n2) {
        for (int p = 0; p < s; p += 2) {
            detail::radix2(row + p, row + p + s);
        }
    }
}

// The same schedule along the row index: a row stands for one element, and
// each butterfly row group sweeps all columns at once, so columns are never
// gathered or transposed.
template <class Butterfly>
void column_stages(int n1, int n2, double* const* rows, const double* table)
{
    int s = 1;
    while (2 * s < n1) {
        for (int r = 0; r < s; ++r) {
            double* a0 = rows[r];
            double* a1 = rows[r + s];
            double* a2 = rows[r + 2 * s];
            double* a3 = rows[r + 3 * s];
            for (int d = 0; d < n2; d += 2) {
                Butterfly::plain(a0 + d, a1 + d, a2 + d, a3 + d);
            }
        }
        if (4 * s < n1) {
            const double c = table[2];
            for (int r = 4 * s; r < 5 * s; ++r) {
                double* a0 = rows[r];
                double* a1 = rows[r + s];
                double* a2 = rows[r + 2 * s];
                double* a3 = rows[r + 3 * s];
                for (int d = 0; d < n2; d += 2) {
                    Butterfly::block1(a0 + d, a1 + d, a2 + d, a3 + d, c);
                }
            }
            for (int b = 2; 4 * s * b <= n1 - 4 * s; ++b) {
                const detail::Factors w = detail::block_factors(table, b);
                for (int r = 4 * s * b; r < 4 * s * b + s; ++r) {
                    double* a0 = rows[r];
                    double* a1 = rows[r + s];
                    double* a2 = rows[r + 2 * s];
                    double* a3 = rows[r + 3 * s];
                    for (int d = 0; d < n2; d += 2) {
                        Butterfly::general(a0 + d, a1 + d, a2 + d, a3 + d, w);
                    }
                }
            }
        }
        s *= 4;
    }
    if (s < n1) {
        for (int r = 0; r < s; ++r) {
            double* a = rows[r];
            double* b = rows[r + s];
            for (int d = 0; d < n2; d += 2) {
                detail::radix2(a + d, b + d);
            }
        }
    }
}

} // namespace

void transform_rows_plus(int n1, int n2, double** rows, const double* table)
{
    for (int r = 0; r < n1; ++r) {
        row_stages<detail::PlusButterfly>(n2, rows[r], table);
    }
}

void transform_rows_minus(int n1, int n2, double** rows, const double* table)
{
    for (int r = 0; r < n1; ++r) {
        row_stages<detail::MinusButterfly>(n2, rows[r], table);
    }
}

void transform_columns_plus(int n1, int n2, double** rows, const double* table)
{
    column_stages<detail::PlusButterfly>(n1, n2, rows, table);
}

void transform_columns_minus(int n1, int n2, double** rows, const double* table)
{
    column_stages<detail::MinusButterfly>(n1, n2, rows, table);
}

// The reference path: every other path must give these bits.
void detail::scalar_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table)
{
    // One table for both directions, sized for the longer of a row (n2
    // doubles) and a column (n1 values, 2*n1 doubles).
    const int nmax = 2 * n1 > n2 ? 2 * n1 : n2;
    if (nmax > 4 * work[0]) {
        make_twiddle_table(nmax / 4, work, table);
    }
    if (n2 > 4) {
        bit_reverse_each_row(n1, n2, work + 2, rows);
    }
    if (n1 > 2) {
        bit_reverse_row_order(n1, n2, work + 2, rows);
    }
    if (sign < 0) {
        transform_rows_minus(n1, n2, rows, table);
        transform_columns_minus(n1, n2, rows, table);
    } else {
        transform_rows_plus(n1, n2, rows, table);
        transform_columns_plus(n1, n2, rows, table);
    }
}

} // namespace numcore

#pragma once
// Internal to the FFT engine: the square-root index scheme shared by the
// in-place bit reversals of a sequence and of each row of a 2D array.
//
// A value index of L bits is split into a high part, a low part of equal
// width and at most a couple of middle bits. The index area lists the
// offsets of the high parts in bit-reversed order, so every exchange is
// addressed by a pair (k, j) of index-area entries instead of a full
// permutation table.

namespace numcore::frozen::detail {

// Fills index[0 .. m-1] with (n/m)*rev(k), k < m (offsets in doubles), for a
// sequence of n doubles, stopping once 4m >= n/m. Returns m.
inline int reversal_index(int n, int* index)
{
    index[0] = 0;
    int l = n;
    int m = 1;
    while (4 * m < l) {
        l /= 2;
        for (int j = 0; j < m; ++j) {
            index[m + j] = index[j] + l;
        }
        m *= 2;
    }
    return m;
}

inline void swap_values(double* data, int p, int q)
{
    const double re = data[p];
    const double im = data[p + 1];
    data[p] = data[q];
    data[p + 1] = data[q + 1];
    data[q] = re;
    data[q + 1] = im;
}

// The exchanges of the bit reversal of n doubles, given the m entries that
// reversal_index produced. When n/m = 4m an odd middle bit remains, and each
// exchange is repeated for the half of the sequence where that bit is set.
inline void reversal_exchanges(int n, int m, const int* index, double* data)
{
    const int l = n / m;
    if (4 * m > l) {
        for (int k = 1; k < m; ++k) {
            for (int j = 0; j < k; ++j) {
                swap_values(data, 2 * j + index[k], 2 * k + index[j]);
            }
        }
    } else {
        for (int k = 1; k < m; ++k) {
            for (int j = 0; j < k; ++j) {
                swap_values(data, 2 * j + index[k], 2 * k + index[j]);
                swap_values(data, 2 * j + index[k] + 2 * m, 2 * k + index[j] + 2 * m);
            }
        }
    }
}

} // namespace numcore::frozen::detail

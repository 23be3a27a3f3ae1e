#include "fft.hpp"
#include "reversal.hpp"

namespace numcore::frozen {

void bit_reverse(int n, int* index, double* data)
{
    const int m = detail::reversal_index(n, index);
    detail::reversal_exchanges(n, m, index, data);
}

namespace {

// Moves the conjugate of the value at p to q and of the value at q to p.
void swap_conjugated(double* data, int p, int q)
{
    const double re = data[p];
    const double im = data[p + 1];
    data[p] = data[q];
    data[p + 1] = -data[q + 1];
    data[q] = re;
    data[q + 1] = -im;
}

} // namespace

// With N = n/2 = 2^L values, a value index is split as
//   v = hi*(N/m) + mid*m + lo,   hi, lo < m = 2^floor((L-1)/2),  mid < N/m^2,
// which leaves one or two middle bits. rev(v) swaps and reverses hi and lo and
// reverses mid, and index[k] holds the offset of hi = rev(k) in doubles. Every
// value is visited exactly once: conjugated in place when it is its own image,
// otherwise exchanged (both conjugated) with its image.
void bit_reverse_conjugate(int n, int* index, double* data)
{
    index[0] = 0;
    int l = n;
    int m = 1;
    while (8 * m < l) {
        l /= 2;
        for (int j = 0; j < m; ++j) {
            index[m + j] = index[j] + l;
        }
        m *= 2;
    }

    const int mid_count = (n / 2) / (m * m); // 1, 2 or 4
    // Bit reversal of the middle part over its own width (0, 1 or 2 bits).
    const int mid_reversed[4] = {0, mid_count == 4 ? 2 : 1, mid_count == 4 ? 1 : 2, 3};

    for (int k = 0; k < m; ++k) {
        for (int j = 0; j <= k; ++j) {
            for (int mid = 0; mid < mid_count; ++mid) {
                const int rmid = mid_reversed[mid];
                const int p = index[k] + 2 * (mid * m + j);
                const int q = index[j] + 2 * (rmid * m + k);
                if (j < k || mid < rmid) {
                    swap_conjugated(data, p, q);
                } else if (mid == rmid) {
                    data[p + 1] = -data[p + 1];
                }
            }
        }
    }
}

} // namespace numcore::frozen

#include "fft.hpp"
#include "reversal.hpp"

#include <algorithm>

namespace numcore::frozen {

// One index area serves every row: the permutation depends only on n2.
void bit_reverse_each_row(int n1, int n2, int* index, double** rows)
{
    const int m = detail::reversal_index(n2, index);
    for (int r = 0; r < n1; ++r) {
        detail::reversal_exchanges(n2, m, index, rows[r]);
    }
}

// Bit reversal of the row order by exchanging row contents; the pointer array
// is left exactly as the caller gave it. Index entries count rows.
void bit_reverse_row_order(int n1, int n2, int* index, double** rows)
{
    index[0] = 0;
    int l = n1;
    int m = 1;
    while (2 * m < l) {
        l /= 2;
        for (int j = 0; j < m; ++j) {
            index[m + j] = index[j] + l;
        }
        m *= 2;
    }
    const auto exchange = [n2, rows](int a, int b) {
        std::swap_ranges(rows[a], rows[a] + n2, rows[b]);
    };
    for (int k = 1; k < m; ++k) {
        for (int j = 0; j < k; ++j) {
            exchange(j + index[k], k + index[j]);
            if (2 * m == l) {
                exchange(j + index[k] + m, k + index[j] + m);
            }
        }
    }
}

} // namespace numcore::frozen

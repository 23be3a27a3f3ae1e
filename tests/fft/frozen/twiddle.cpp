#include "fft.hpp"

#include <cmath>

namespace numcore::frozen {

// The quarter circle exp(i pi q/nw), q < nw/2, is laid out in natural order and
// then bit-reversed. Only angles up to pi/4 are evaluated; the upper half of
// the quarter is the mirror image with cosine and sine exchanged, which also
// keeps every smaller table a bit-exact prefix of a larger one.
void make_twiddle_table(int nw, int* work, double* table)
{
    work[0] = nw;
    work[1] = 1;
    if (nw <= 2) {
        return;
    }
    const int h = nw / 2;
    const double delta = std::atan(1.0) / h;
    table[0] = 1.0;
    table[1] = 0.0;
    const double c = std::cos(h * delta);
    table[h] = c;
    table[h + 1] = c;
    for (int j = 2; j <= h - 2; j += 2) {
        const double x = std::cos(j * delta);
        const double y = std::sin(j * delta);
        table[j] = x;
        table[j + 1] = y;
        table[nw - j] = y;
        table[nw - j + 1] = x;
    }
    bit_reverse(nw, work + 2, table);
}

} // namespace numcore::frozen

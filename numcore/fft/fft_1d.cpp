#include "numcore/fft/butterfly.hpp"
#include "numcore/fft/fft.hpp"
#include "numcore/fft/paths.hpp"

namespace numcore {

using detail::Factors;
using detail::PlusButterfly;

// Span 2: one butterfly per block of 8 doubles, two blocks per step so that
// W2 = T[q] is read once for the pair (block 2q uses T[q], block 2q+1 uses
// i*T[q]).
void first_radix4_stage(int n, double* data, const double* table)
{
    PlusButterfly::plain(data, data + 2, data + 4, data + 6);
    PlusButterfly::block1(data + 8, data + 10, data + 12, data + 14, table[2]);
    for (int q = 1; 16 * q < n; ++q) {
        const double tr = table[2 * q];
        const double ti = table[2 * q + 1];
        const Factors even = detail::with_triple_angle(table[4 * q], table[4 * q + 1], tr, ti);
        const Factors odd = detail::with_triple_angle(table[4 * q + 2], table[4 * q + 3], -ti, tr);
        double* p = data + 16 * q;
        PlusButterfly::general(p, p + 2, p + 4, p + 6, even);
        PlusButterfly::general(p + 8, p + 10, p + 12, p + 14, odd);
    }
}

// Span s (8, 32, ...): blocks of 4s doubles, each with s/2 butterflies sharing
// the block's factors; the blocks are again taken in pairs.
void middle_radix4_stage(int n, int s, double* data, const double* table)
{
    for (int p = 0; p < s; p += 2) {
        double* a = data + p;
        PlusButterfly::plain(a, a + s, a + 2 * s, a + 3 * s);
    }
    const double c = table[2];
    for (int p = 4 * s; p < 5 * s; p += 2) {
        double* a = data + p;
        PlusButterfly::block1(a, a + s, a + 2 * s, a + 3 * s, c);
    }
    for (int k = 8 * s; k < n; k += 8 * s) {
        const int q = k / (8 * s);
        const double tr = table[2 * q];
        const double ti = table[2 * q + 1];
        const Factors even = detail::with_triple_angle(table[4 * q], table[4 * q + 1], tr, ti);
        const Factors odd = detail::with_triple_angle(table[4 * q + 2], table[4 * q + 3], -ti, tr);
        for (int p = k; p < k + s; p += 2) {
            double* a = data + p;
            PlusButterfly::general(a, a + s, a + 2 * s, a + 3 * s, even);
        }
        for (int p = k + 4 * s; p < k + 5 * s; p += 2) {
            double* a = data + p;
            PlusButterfly::general(a, a + s, a + 2 * s, a + 3 * s, odd);
        }
    }
}

namespace {

// Every stage but the last; returns the span of the last one, which covers
// the whole sequence (radix-4 when 4s = n, radix-2 when 2s = n).
int stages_before_last(int n, double* data, const double* table)
{
    int s = 2;
    if (n > 8) {
        first_radix4_stage(n, data, table);
        s = 8;
        while (4 * s < n) {
            middle_radix4_stage(n, s, data, table);
            s *= 4;
        }
    }
    return s;
}

// Last radix-4 stage (all factors 1) storing conjugated values.
void plain_conjugated_out(double* a0, double* a1, double* a2, double* a3)
{
    const detail::Partial x = detail::first_level(a0, a1, a2, a3);
    a0[0] = x.x0r + x.x2r;
    a0[1] = -(x.x0i + x.x2i);
    a2[0] = x.x0r - x.x2r;
    a2[1] = -(x.x0i - x.x2i);
    const double ur = x.x1r - x.x3i;
    const double ui = x.x1i + x.x3r;
    a1[0] = ur;
    a1[1] = -ui;
    const double vr = x.x1r + x.x3i;
    const double vi = x.x1i - x.x3r;
    a3[0] = vr;
    a3[1] = -vi;
}

// Last radix-2 stage storing conjugated values.
void radix2_conjugated_out(double* a, double* b)
{
    const double sr = a[0] + b[0];
    const double si = a[1] + b[1];
    const double dr = a[0] - b[0];
    const double di = a[1] - b[1];
    a[0] = sr;
    a[1] = -si;
    b[0] = dr;
    b[1] = -di;
}

} // namespace

void butterfly_stages(int n, double* data, const double* table)
{
    const int s = stages_before_last(n, data, table);
    if (4 * s == n) {
        for (int p = 0; p < s; p += 2) {
            double* a = data + p;
            PlusButterfly::plain(a, a + s, a + 2 * s, a + 3 * s);
        }
    } else {
        for (int p = 0; p < s; p += 2) {
            detail::radix2(data + p, data + p + s);
        }
    }
}

// Conjugating the output of the positive-exponent stages, after a conjugating
// reversal, gives conj(F(conj x)): the negative-exponent transform.
void butterfly_stages_conjugate(int n, double* data, const double* table)
{
    const int s = stages_before_last(n, data, table);
    if (4 * s == n) {
        for (int p = 0; p < s; p += 2) {
            double* a = data + p;
            plain_conjugated_out(a, a + s, a + 2 * s, a + 3 * s);
        }
    } else {
        for (int p = 0; p < s; p += 2) {
            radix2_conjugated_out(data + p, data + p + s);
        }
    }
}

// The reference path: every other path must give these bits.
void detail::scalar_fft_1d(int n, int sign, double* data, int* work, double* table)
{
    if (n > 4 * work[0]) {
        make_twiddle_table(n / 4, work, table);
    }
    if (n > 4) {
        if (sign >= 0) {
            bit_reverse(n, work + 2, data);
            butterfly_stages(n, data, table);
        } else {
            bit_reverse_conjugate(n, work + 2, data);
            butterfly_stages_conjugate(n, data, table);
        }
    } else if (n == 4) {
        // The two-point transform is the same for both signs.
        butterfly_stages(4, data, table);
    }
}

} // namespace numcore

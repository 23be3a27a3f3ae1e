#pragma once
// Internal to the FFT engine: the radix-4 and radix-2 butterflies and the
// twiddle factors of a block. Each butterfly works on four complex values
// reached through pointers (re at [0], im at [1]), so the same code serves a
// stage along a sequence and a stage across the rows of a 2D array.
//
// The operation order is part of the contract: the programs' tables depend on
// the last bit of every intermediate result.

namespace numcore::frozen::detail {

// W1 = exp(i theta), W2 = W1^2 and W3 = W1^3 of one block.
struct Factors {
    double w1r, w1i, w2r, w2i, w3r, w3i;
};

// W3 from W1 and the table's double angle W2, without reading a third entry:
// cos 3t = cos t - 2 sin 2t sin t, sin 3t = 2 sin 2t cos t - sin t.
inline Factors with_triple_angle(double w1r, double w1i, double w2r, double w2i)
{
    return {w1r, w1i, w2r, w2i, w1r - 2.0 * w2i * w1i, 2.0 * w2i * w1r - w1i};
}

// Factors of block b >= 2 of any stage: W1 = T[b]; W2 = T[b/2] for even b and
// i*T[(b-1)/2] for odd b.
inline Factors block_factors(const double* table, int b)
{
    if (b % 2 == 0) {
        return with_triple_angle(table[2 * b], table[2 * b + 1], table[b], table[b + 1]);
    }
    return with_triple_angle(table[2 * b], table[2 * b + 1], -table[b], table[b - 1]);
}

// Sums and differences of the first level, shared by every radix-4 form.
struct Partial {
    double x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
};

inline Partial first_level(const double* a0, const double* a1, const double* a2, const double* a3)
{
    return {a0[0] + a1[0], a0[1] + a1[1], a0[0] - a1[0], a0[1] - a1[1],
            a2[0] + a3[0], a2[1] + a3[1], a2[0] - a3[0], a2[1] - a3[1]};
}

// Positive exponent: A0 = x0 + x2, A2 = W2 (x0 - x2), A1 = W1 (x1 + i x3),
// A3 = W3 (x1 - i x3).
struct PlusButterfly {
    // Block 0: all factors are 1.
    static void plain(double* a0, double* a1, double* a2, double* a3)
    {
        const Partial x = first_level(a0, a1, a2, a3);
        a0[0] = x.x0r + x.x2r;
        a0[1] = x.x0i + x.x2i;
        a2[0] = x.x0r - x.x2r;
        a2[1] = x.x0i - x.x2i;
        a1[0] = x.x1r - x.x3i;
        a1[1] = x.x1i + x.x3r;
        a3[0] = x.x1r + x.x3i;
        a3[1] = x.x1i - x.x3r;
    }

    // Block 1: W1 = c(1 + i), W2 = i, W3 = c(-1 + i), c = cos(pi/4).
    static void block1(double* a0, double* a1, double* a2, double* a3, double c)
    {
        const Partial x = first_level(a0, a1, a2, a3);
        a0[0] = x.x0r + x.x2r;
        a0[1] = x.x0i + x.x2i;
        const double dr = x.x0r - x.x2r;
        const double di = x.x0i - x.x2i;
        a2[0] = -di;
        a2[1] = dr;
        const double ur = x.x1r - x.x3i;
        const double ui = x.x1i + x.x3r;
        a1[0] = c * (ur - ui);
        a1[1] = c * (ur + ui);
        const double vr = x.x1r + x.x3i;
        const double vi = x.x1i - x.x3r;
        a3[0] = c * (-vi - vr);
        a3[1] = c * (vr - vi);
    }

    static void general(double* a0, double* a1, double* a2, double* a3, const Factors& w)
    {
        const Partial x = first_level(a0, a1, a2, a3);
        a0[0] = x.x0r + x.x2r;
        a0[1] = x.x0i + x.x2i;
        const double dr = x.x0r - x.x2r;
        const double di = x.x0i - x.x2i;
        a2[0] = w.w2r * dr - w.w2i * di;
        a2[1] = w.w2r * di + w.w2i * dr;
        const double ur = x.x1r - x.x3i;
        const double ui = x.x1i + x.x3r;
        a1[0] = w.w1r * ur - w.w1i * ui;
        a1[1] = w.w1r * ui + w.w1i * ur;
        const double vr = x.x1r + x.x3i;
        const double vi = x.x1i - x.x3r;
        a3[0] = w.w3r * vr - w.w3i * vi;
        a3[1] = w.w3r * vi + w.w3i * vr;
    }
};

// Negative exponent, computed directly with conjugated factors:
// A2 = conj(W2)(x0 - x2), A1 = conj(W1)(x1 - i x3), A3 = conj(W3)(x1 + i x3).
struct MinusButterfly {
    static void plain(double* a0, double* a1, double* a2, double* a3)
    {
        const Partial x = first_level(a0, a1, a2, a3);
        a0[0] = x.x0r + x.x2r;
        a0[1] = x.x0i + x.x2i;
        a2[0] = x.x0r - x.x2r;
        a2[1] = x.x0i - x.x2i;
        a1[0] = x.x1r + x.x3i;
        a1[1] = x.x1i - x.x3r;
        a3[0] = x.x1r - x.x3i;
        a3[1] = x.x1i + x.x3r;
    }

    static void block1(double* a0, double* a1, double* a2, double* a3, double c)
    {
        const Partial x = first_level(a0, a1, a2, a3);
        a0[0] = x.x0r + x.x2r;
        a0[1] = x.x0i + x.x2i;
        const double dr = x.x0r - x.x2r;
        const double di = x.x0i - x.x2i;
        a2[0] = di;
        a2[1] = -dr;
        const double ur = x.x1r + x.x3i;
        const double ui = x.x1i - x.x3r;
        a1[0] = c * (ui + ur);
        a1[1] = c * (ui - ur);
        const double vr = x.x1r - x.x3i;
        const double vi = x.x1i + x.x3r;
        a3[0] = c * (vi - vr);
        a3[1] = c * (-vr - vi);
    }

    static void general(double* a0, double* a1, double* a2, double* a3, const Factors& w)
    {
        const Partial x = first_level(a0, a1, a2, a3);
        a0[0] = x.x0r + x.x2r;
        a0[1] = x.x0i + x.x2i;
        const double dr = x.x0r - x.x2r;
        const double di = x.x0i - x.x2i;
        a2[0] = w.w2r * dr + w.w2i * di;
        a2[1] = w.w2r * di - w.w2i * dr;
        const double ur = x.x1r + x.x3i;
        const double ui = x.x1i - x.x3r;
        a1[0] = w.w1r * ur + w.w1i * ui;
        a1[1] = w.w1r * ui - w.w1i * ur;
        const double vr = x.x1r - x.x3i;
        const double vi = x.x1i + x.x3r;
        a3[0] = w.w3r * vr + w.w3i * vi;
        a3[1] = w.w3r * vi - w.w3i * vr;
    }
};

// Two-point butterfly, the same for both exponent signs: (A, B) -> (A + B, A - B).
inline void radix2(double* a, double* b)
{
    const double sr = a[0] + b[0];
    const double si = a[1] + b[1];
    const double dr = a[0] - b[0];
    const double di = a[1] - b[1];
    a[0] = sr;
    a[1] = si;
    b[0] = dr;
    b[1] = di;
}

} // namespace numcore::frozen::detail

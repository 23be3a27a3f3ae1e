#pragma once
// Shared by the FFT engine tests: an independent direct DFT in long double,
// error measures, random inputs and the work-area sizes callers must provide.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace numcore::test {

struct LongComplex {
    long double re = 0.0L;
    long double im = 0.0L;
};

// exp(sigma 2 pi i k/N) for k < N, in long double.
inline std::vector<LongComplex> roots_of_unity(int count, int sigma)
{
    std::vector<LongComplex> w(static_cast<std::size_t>(count));
    const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
    for (int k = 0; k < count; ++k) {
        const long double angle = two_pi * static_cast<long double>(k) / static_cast<long double>(count);
        w[static_cast<std::size_t>(k)] = {std::cos(angle), sigma * std::sin(angle)};
    }
    return w;
}

// X[k] = sum_j x[j] exp(sigma 2 pi i jk/N) over interleaved doubles, summed
// term by term in long double (O(N^2)).
inline std::vector<LongComplex> direct_dft(const std::vector<double>& x, int sigma)
{
    const int count = static_cast<int>(x.size() / 2);
    const std::vector<LongComplex> w = roots_of_unity(count, sigma);
    std::vector<LongComplex> out(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        long double sr = 0.0L;
        long double si = 0.0L;
        for (int j = 0; j < count; ++j) {
            const LongComplex& r = w[static_cast<std::size_t>((static_cast<long long>(j) * k) % count)];
            const long double xr = x[2 * static_cast<std::size_t>(j)];
            const long double xi = x[2 * static_cast<std::size_t>(j) + 1];
            sr += xr * r.re - xi * r.im;
            si += xr * r.im + xi * r.re;
        }
        out[static_cast<std::size_t>(k)] = {sr, si};
    }
    return out;
}

// Two-dimensional direct sum over rows of interleaved doubles:
// X[k1][k2] = sum_{j1,j2} x[j1][j2] exp(sigma 2 pi i (j1 k1/n1 + j2 k2/N2)).
// The result is flat, value (k1, k2) at k1*N2 + k2.
inline std::vector<LongComplex> direct_dft_2d(const std::vector<std::vector<double>>& x, int sigma)
{
    const int n1 = static_cast<int>(x.size());
    const int count2 = static_cast<int>(x[0].size() / 2);
    const std::vector<LongComplex> w1 = roots_of_unity(n1, sigma);
    const std::vector<LongComplex> w2 = roots_of_unity(count2, sigma);
    std::vector<LongComplex> out(static_cast<std::size_t>(n1) * static_cast<std::size_t>(count2));
    for (int k1 = 0; k1 < n1; ++k1) {
        for (int k2 = 0; k2 < count2; ++k2) {
            long double sr = 0.0L;
            long double si = 0.0L;
            for (int j1 = 0; j1 < n1; ++j1) {
                const LongComplex& a = w1[static_cast<std::size_t>((j1 * k1) % n1)];
                for (int j2 = 0; j2 < count2; ++j2) {
                    const LongComplex& b = w2[static_cast<std::size_t>((j2 * k2) % count2)];
                    const long double rr = a.re * b.re - a.im * b.im;
                    const long double ri = a.re * b.im + a.im * b.re;
                    const long double xr = x[static_cast<std::size_t>(j1)][2 * static_cast<std::size_t>(j2)];
                    const long double xi = x[static_cast<std::size_t>(j1)][2 * static_cast<std::size_t>(j2) + 1];
                    sr += xr * rr - xi * ri;
                    si += xr * ri + xi * rr;
                }
            }
            out[static_cast<std::size_t>(k1) * static_cast<std::size_t>(count2) + static_cast<std::size_t>(k2)] = {sr, si};
        }
    }
    return out;
}

// ||got - ref||_2 / ||ref||_2, got interleaved doubles.
inline double relative_l2_error(const double* got, const std::vector<LongComplex>& ref)
{
    long double diff = 0.0L;
    long double norm = 0.0L;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        const long double dr = got[2 * k] - ref[k].re;
        const long double di = got[2 * k + 1] - ref[k].im;
        diff += dr * dr + di * di;
        norm += ref[k].re * ref[k].re + ref[k].im * ref[k].im;
    }
    return static_cast<double>(std::sqrt(diff / norm));
}

inline std::vector<double> random_doubles(int n, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& d : v) {
        d = dist(engine);
    }
    return v;
}

inline int log2_of(int n) { return std::bit_width(static_cast<unsigned>(n)) - 1; }
inline int pow2(int e) { return e < 0 ? 1 : 1 << e; }

// Index-area lengths each reversal is entitled to (ints from work[2]).
inline int bit_reverse_area(int n) { return n <= 2 ? 1 : pow2((log2_of(n) - 1) / 2); }
inline int bit_reverse_conjugate_area(int n) { return n <= 4 ? 1 : pow2((log2_of(n) - 2) / 2); }
inline int row_order_area(int n1) { return pow2(log2_of(n1) / 2); }

// Bit reversal of k over `bits` bits, written out bit by bit.
inline int reversed(int k, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | ((k >> b) & 1);
    }
    return r;
}

// Exactly the sizes callers must provide (table nmax/4 doubles, work 2 + m ints with m
// the longest index area of the call), so the sanitizer build flags any
// access beyond them.
struct Scratch2d {
    std::vector<int> work;
    std::vector<double> table;
    Scratch2d(int n1, int n2)
    {
        const int nmax = std::max(2 * n1, n2);
        int m = std::max(bit_reverse_area(n2), row_order_area(n1));
        if (nmax / 4 > 2) {
            m = std::max(m, bit_reverse_area(nmax / 4));
        }
        work.assign(static_cast<std::size_t>(2 + m), 0);
        table.resize(static_cast<std::size_t>(nmax / 4));
    }
};

// n1 rows of n2 doubles in one contiguous block, as the allocation family
// hands them out.
struct Grid {
    std::vector<double> block;
    std::vector<double*> rows;
    Grid(int n1, int n2, const std::vector<double>& values)
        : block(values)
    {
        for (int r = 0; r < n1; ++r) {
            rows.push_back(block.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n2));
        }
    }
};

inline std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }

// True when both ranges hold the same doubles bit for bit (signed zeros and
// NaN payloads included).
inline bool same_bits(const double* a, const double* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

} // namespace numcore::test

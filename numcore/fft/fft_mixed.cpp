// The mixed-radix transforms on the scalar path (the reference for the vector
// paths), their twiddles, and the buffer sizes callers need.

#include <cmath>
#include <numbers>
#include <utility>

#include "numcore/fft/fft.hpp"
#include "numcore/fft/mixed_plan.hpp"
#include "numcore/fft/paths.hpp"

namespace numcore {

namespace detail {

void unit_root(long long k, long long n, double& c, double& s)
{
    // The angle 2 pi k/n as num/(8n) of a turn, so that the half, quarter
    // and eighth turns are whole numbers and the reductions are exact.
    const long long full = 8 * n;
    long long num = 8 * (k % n);
    bool negate_sin = false;
    bool negate_cos = false;
    bool exchange = false;
    if (num > full / 2) { // (pi, 2 pi): sin(2 pi - x) = -sin x
        num = full - num;
        negate_sin = true;
    }
    if (num > full / 4) { // (pi/2, pi]: cos(pi - x) = -cos x
        num = full / 2 - num;
        negate_cos = true;
    }
    if (num > full / 8) { // (pi/4, pi/2]: cos and sin exchange
        num = full / 4 - num;
        exchange = true;
    }
    const long double x = std::numbers::pi_v<long double> * static_cast<long double>(num) /
                          (4.0L * static_cast<long double>(n));
    double cx = static_cast<double>(std::cos(x));
    double sx = static_cast<double>(std::sin(x));
    if (exchange) {
        std::swap(cx, sx);
    }
    c = negate_cos ? -cx : cx;
    s = negate_sin ? -sx : sx;
}

void make_mixed_twiddles(int count, double* out, double* scratch)
{
    // Every twiddle is a root exp(2 pi i K/count). When 8 divides count, the
    // first octant K <= count/8 is evaluated once into `scratch` and every
    // other root is read from it by the same exact symmetries unit_root
    // applies, so the values are those unit_root gives; otherwise each is
    // evaluated on its own.
    const bool octant = count % 8 == 0;
    const int eighth = count / 8;
    if (octant) {
        for (int k = 0; k <= eighth; ++k) {
            unit_root(k, count, scratch[2 * k], scratch[2 * k + 1]);
        }
    }
    const auto root = [&](long long k, double& c, double& s) {
        if (!octant) {
            unit_root(k, count, c, s);
            return;
        }
        long long r = k % count;
        bool negate_sin = false;
        bool negate_cos = false;
        bool exchange = false;
        if (2 * r > count) {
            r = count - r;
            negate_sin = true;
        }
        if (4 * r > count) {
            r = count / 2 - r;
            negate_cos = true;
        }
        if (8 * r > count) {
            r = count / 4 - r;
            exchange = true;
        }
        double cx = scratch[2 * r];
        double sx = scratch[2 * r + 1];
        if (exchange) {
            std::swap(cx, sx);
        }
        c = negate_cos ? -cx : cx;
        s = negate_sin ? -sx : sx;
    };
    const MixedPlan plan = mixed_plan(count);
    int n = count;
    for (int i = 0; i < plan.stages; ++i) {
        const int radix = plan.radix[i];
        const int m = n / radix;
        const long long step = count / n; // angle p t/n = p t step/count
        for (int t = 1; t < radix; ++t) {
            for (int p = 0; p < m; ++p) {
                double* w = out + 2 * ((t - 1) * m + p);
                root(static_cast<long long>(p) * t * step, w[0], w[1]);
            }
        }
        out += 2 * (radix - 1) * m;
        n = m;
    }
}

namespace scalar {

// One complex value as two plain doubles, with the register helpers of the
// vector paths written out part by part.
struct Cx {
    double re;
    double im;
};

struct Lane1 {
    using reg = Cx;
    static constexpr int doubles = 2;
    static Cx load(const double* p) { return {p[0], p[1]}; }
    static void store(double* p, Cx v)
    {
        p[0] = v.re;
        p[1] = v.im;
    }
    static Cx splat(double x) { return {x, x}; }
};

inline Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx mul(Cx a, Cx b) { return {a.re * b.re, a.im * b.im}; }
inline Cx swap_parts(Cx a) { return {a.im, a.re}; }
inline Cx re_minus_im_plus(Cx a, Cx b) { return {a.re - b.re, a.im + b.im}; }
inline Cx re_plus_im_minus(Cx a, Cx b) { return {a.re + b.re, a.im - b.im}; }

#define NUMCORE_FFT_TARGET
#include "numcore/fft/mixed_engine.hpp"
#undef NUMCORE_FFT_TARGET

} // namespace scalar

void scalar_mixed_fft_1d(int n, int sign, double* data, int* work, double* table)
{
    scalar::mixed_fft_1d(n, sign, data, work, table);
}

void scalar_mixed_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table)
{
    scalar::mixed_fft_2d(n1, n2, sign, rows, work, table);
}

} // namespace detail

namespace {

// Ints of the bit-reversal index area for a power-of-two sequence of n
// doubles (see reversal.hpp): 2^floor((log2 n - 1)/2), at least 1.
int reversal_area(long long n)
{
    int m = 1;
    for (long long l = n; 4 * m < l; l /= 2) {
        m *= 2;
    }
    return m;
}

int larger(int a, int b) { return a > b ? a : b; }

} // namespace

bool fft_length_supported(int n) { return detail::smooth_235(n); }

int fft_1d_work_ints(int n)
{
    if (!fft_length_supported(n)) {
        return 0;
    }
    if (detail::is_power_of_two_count(n)) {
        return larger(detail::kMixedWorkInts, 2 + reversal_area(2LL * n));
    }
    return detail::kMixedWorkInts;
}

int fft_1d_table_doubles(int n)
{
    if (!fft_length_supported(n)) {
        return 0;
    }
    if (detail::is_power_of_two_count(n)) {
        return larger(1, n / 2);
    }
    return detail::mixed_table_doubles_1d(n);
}

int fft_2d_work_ints(int n1, int n2)
{
    if (!fft_length_supported(n1) || !fft_length_supported(n2)) {
        return 0;
    }
    if (detail::is_power_of_two_count(n1) && detail::is_power_of_two_count(n2)) {
        // The reversal of a row, of the row order (an area of 2^floor(log2 n1 / 2)),
        // and of the table build over nmax/4 doubles.
        const long long nmax = 2LL * larger(n1, n2);
        int m = larger(reversal_area(2LL * n2), reversal_area(2LL * n1));
        m = larger(m, reversal_area(nmax / 4));
        return larger(detail::kMixedWorkInts, 2 + m);
    }
    return detail::kMixedWorkInts;
}

int fft_2d_table_doubles(int n1, int n2)
{
    if (!fft_length_supported(n1) || !fft_length_supported(n2)) {
        return 0;
    }
    if (detail::is_power_of_two_count(n1) && detail::is_power_of_two_count(n2)) {
        return larger(1, larger(n1, n2) / 2);
    }
    return detail::mixed_table_doubles_2d(n1, n2);
}

} // namespace numcore

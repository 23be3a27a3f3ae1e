#include "numcore/model/lindhard_sum.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace numcore {
namespace {

// One term added to `sum` as the scalar path adds it.
void add_term(Complex& sum, double energy_difference, double occupation_difference, Complex w)
{
    const Complex den = w - energy_difference;
    // The exact skip rule of bare_bubble: only a divisor that is truly zero.
    if (den.re == 0.0 && den.im == 0.0) {
        return;
    }
    sum += Complex{occupation_difference, 0.0} / den;
}

} // namespace

Complex lindhard_sum(std::span<const double> energy_difference, std::span<const double> occupation_difference,
                     Complex w, double site_count)
{
    Complex sum{0.0, 0.0};
    for (std::size_t k = 0; k < energy_difference.size(); ++k) {
        add_term(sum, energy_difference[k], occupation_difference[k], w);
    }
    return sum / site_count;
}

Complex lindhard_sum(const LindhardTerms& terms, Complex w, double site_count)
{
    return lindhard_sum(terms.energy_difference, terms.occupation_difference, w, site_count);
}

std::array<Complex, 2> lindhard_sum_pair(const LindhardTerms& terms, Complex w0, Complex w1, double site_count)
{
    return lindhard_sum_pair(terms.energy_difference, terms.occupation_difference, w0, w1, site_count);
}

#if defined(__SSE2__)

namespace {

// Lane by lane: `when` where mask is all ones, else `otherwise`.
__m128d select(__m128d mask, __m128d when, __m128d otherwise)
{
    return _mm_or_pd(_mm_and_pd(mask, when), _mm_andnot_pd(mask, otherwise));
}

} // namespace

std::array<Complex, 2> lindhard_sum_pair(std::span<const double> energy_difference,
                                         std::span<const double> occupation_difference, Complex w0, Complex w1,
                                         double site_count)
{
    const __m128d w_re = _mm_set_pd(w1.re, w0.re); // lane 0: w0, lane 1: w1
    const __m128d w_im = _mm_set_pd(w1.im, w0.im);
    const __m128d zero = _mm_setzero_pd();
    const __m128d sign_bit = _mm_set1_pd(-0.0);
    __m128d sum_re = zero;
    __m128d sum_im = zero;
    for (std::size_t k = 0; k < energy_difference.size(); ++k) {
        // Divisor b = w - d_k: real part w.re - d_k, imaginary part w.im.
        const __m128d d = _mm_set1_pd(energy_difference[k]);
        const __m128d b_re = _mm_sub_pd(w_re, d);
        const __m128d b_im = w_im;
        const __m128d skip = _mm_and_pd(_mm_cmpeq_pd(b_re, zero), _mm_cmpeq_pd(b_im, zero));

        // Smith's quotient of a = (n_k, 0) by b, both branches of Complex's
        // operator/ written out with their operands in the same order; each
        // lane keeps the branch that |b.re| >= |b.im| picks for it. A
        // not-a-number divisor needs no test of its own here: it makes r, den
        // and both parts not-a-number, as the scalar quotient's early return does.
        const __m128d a_re = _mm_set1_pd(occupation_difference[k]);
        const __m128d a_im = zero;
        const __m128d real_larger =
            _mm_cmpge_pd(_mm_andnot_pd(sign_bit, b_re), _mm_andnot_pd(sign_bit, b_im));
        const __m128d r = _mm_div_pd(select(real_larger, b_im, b_re), select(real_larger, b_re, b_im));
        // |b.re| >= |b.im|: r = b.im / b.re, den = b.re + b.im * r,
        //                   ((a.re + a.im * r) / den, (a.im - a.re * r) / den).
        const __m128d den_1 = _mm_add_pd(b_re, _mm_mul_pd(b_im, r));
        const __m128d top_re_1 = _mm_add_pd(a_re, _mm_mul_pd(a_im, r));
        const __m128d top_im_1 = _mm_sub_pd(a_im, _mm_mul_pd(a_re, r));
        // otherwise:        r = b.re / b.im, den = b.re * r + b.im,
        //                   ((a.re * r + a.im) / den, (a.im * r - a.re) / den).
        const __m128d den_2 = _mm_add_pd(_mm_mul_pd(b_re, r), b_im);
        const __m128d top_re_2 = _mm_add_pd(_mm_mul_pd(a_re, r), a_im);
        const __m128d top_im_2 = _mm_sub_pd(_mm_mul_pd(a_im, r), a_re);

        const __m128d den = select(real_larger, den_1, den_2);
        const __m128d q_re = _mm_div_pd(select(real_larger, top_re_1, top_re_2), den);
        const __m128d q_im = _mm_div_pd(select(real_larger, top_im_1, top_im_2), den);
        // A skipped term is not added at all (adding +0 would turn a -0 sum into +0).
        sum_re = select(skip, sum_re, _mm_add_pd(sum_re, q_re));
        sum_im = select(skip, sum_im, _mm_add_pd(sum_im, q_im));
    }
    const __m128d n = _mm_set1_pd(site_count);
    alignas(16) double re[2];
    alignas(16) double im[2];
    _mm_store_pd(re, _mm_div_pd(sum_re, n));
    _mm_store_pd(im, _mm_div_pd(sum_im, n));
    return {Complex{re[0], im[0]}, Complex{re[1], im[1]}};
}

#endif

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

#define NUMCORE_AVX2 __attribute__((target("avx2")))

// The paired path's operations on four frequencies, one per lane of a 256-bit
// register (lane j: w[j]). Only these functions are compiled for AVX2 (a
// target attribute, never a global flag; no fused multiply-add), and they run
// only where the CPU reports AVX2. The selections take a whole lane from one
// of two values by a comparison mask of all ones or all zeros, as the paired
// path's and/andnot/or does.
// Lane j sums the terms at energy[j], occupation[j] (count terms each) with
// frequency w[j]; with Shared, all four lanes read the terms of lane 0.
template <bool Shared>
NUMCORE_AVX2 std::array<Complex, 4> quad_avx2(const std::array<const double*, 4>& energy,
                                              const std::array<const double*, 4>& occupation, std::size_t count,
                                              const std::array<Complex, 4>& w, double site_count)
{
    const __m256d w_re = _mm256_set_pd(w[3].re, w[2].re, w[1].re, w[0].re);
    const __m256d w_im = _mm256_set_pd(w[3].im, w[2].im, w[1].im, w[0].im);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d sign_bit = _mm256_set1_pd(-0.0);
    __m256d sum_re = zero;
    __m256d sum_im = zero;
    for (std::size_t k = 0; k < count; ++k) {
        const __m256d d = Shared ? _mm256_set1_pd(energy[0][k])
                                 : _mm256_set_pd(energy[3][k], energy[2][k], energy[1][k], energy[0][k]);
        const __m256d b_re = _mm256_sub_pd(w_re, d);
        const __m256d b_im = w_im;
        const __m256d skip = _mm256_and_pd(_mm256_cmp_pd(b_re, zero, _CMP_EQ_OQ), _mm256_cmp_pd(b_im, zero, _CMP_EQ_OQ));
        const __m256d a_re = Shared ? _mm256_set1_pd(occupation[0][k])
                                    : _mm256_set_pd(occupation[3][k], occupation[2][k], occupation[1][k],
                                                    occupation[0][k]);
        const __m256d a_im = zero;
        const __m256d real_larger =
            _mm256_cmp_pd(_mm256_andnot_pd(sign_bit, b_re), _mm256_andnot_pd(sign_bit, b_im), _CMP_GE_OS);
        // blendv(x, y, mask): y where the mask is set.
        const __m256d r =
            _mm256_div_pd(_mm256_blendv_pd(b_re, b_im, real_larger), _mm256_blendv_pd(b_im, b_re, real_larger));
        const __m256d den_1 = _mm256_add_pd(b_re, _mm256_mul_pd(b_im, r));
        const __m256d top_re_1 = _mm256_add_pd(a_re, _mm256_mul_pd(a_im, r));
        const __m256d top_im_1 = _mm256_sub_pd(a_im, _mm256_mul_pd(a_re, r));
        const __m256d den_2 = _mm256_add_pd(_mm256_mul_pd(b_re, r), b_im);
        const __m256d top_re_2 = _mm256_add_pd(_mm256_mul_pd(a_re, r), a_im);
        const __m256d top_im_2 = _mm256_sub_pd(_mm256_mul_pd(a_im, r), a_re);
        const __m256d den = _mm256_blendv_pd(den_2, den_1, real_larger);
        const __m256d q_re = _mm256_div_pd(_mm256_blendv_pd(top_re_2, top_re_1, real_larger), den);
        const __m256d q_im = _mm256_div_pd(_mm256_blendv_pd(top_im_2, top_im_1, real_larger), den);
        sum_re = _mm256_blendv_pd(_mm256_add_pd(sum_re, q_re), sum_re, skip);
        sum_im = _mm256_blendv_pd(_mm256_add_pd(sum_im, q_im), sum_im, skip);
    }
    const __m256d n = _mm256_set1_pd(site_count);
    alignas(32) double re[4];
    alignas(32) double im[4];
    _mm256_store_pd(re, _mm256_div_pd(sum_re, n));
    _mm256_store_pd(im, _mm256_div_pd(sum_im, n));
    return {Complex{re[0], im[0]}, Complex{re[1], im[1]}, Complex{re[2], im[2]}, Complex{re[3], im[3]}};
}

#undef NUMCORE_AVX2

} // namespace

bool lindhard_quad_wide() { return __builtin_cpu_supports("avx2") != 0; }

std::array<Complex, 4> lindhard_sum_quad(std::span<const double> energy_difference,
                                         std::span<const double> occupation_difference,
                                         const std::array<Complex, 4>& w, double site_count)
{
    if (lindhard_quad_wide()) {
        const double* e = energy_difference.data();
        const double* o = occupation_difference.data();
        return quad_avx2<true>({e, e, e, e}, {o, o, o, o}, energy_difference.size(), w, site_count);
    }
    const auto low = lindhard_sum_pair(energy_difference, occupation_difference, w[0], w[1], site_count);
    const auto high = lindhard_sum_pair(energy_difference, occupation_difference, w[2], w[3], site_count);
    return {low[0], low[1], high[0], high[1]};
}

std::array<Complex, 4> lindhard_sum_quad(const std::array<std::span<const double>, 4>& energy_difference,
                                         const std::array<std::span<const double>, 4>& occupation_difference,
                                         Complex w, double site_count)
{
    const std::size_t count = energy_difference[0].size();
    bool equal_counts = true;
    for (int j = 0; j < 4; ++j) {
        equal_counts = equal_counts && energy_difference[j].size() == count && occupation_difference[j].size() == count;
    }
    if (lindhard_quad_wide() && equal_counts) {
        return quad_avx2<false>({energy_difference[0].data(), energy_difference[1].data(),
                                 energy_difference[2].data(), energy_difference[3].data()},
                                {occupation_difference[0].data(), occupation_difference[1].data(),
                                 occupation_difference[2].data(), occupation_difference[3].data()},
                                count, {w, w, w, w}, site_count);
    }
    std::array<Complex, 4> sums;
    for (int j = 0; j < 4; ++j) {
        sums[j] = lindhard_sum(energy_difference[j], occupation_difference[j], w, site_count);
    }
    return sums;
}

#else

bool lindhard_quad_wide() { return false; }

std::array<Complex, 4> lindhard_sum_quad(const std::array<std::span<const double>, 4>& energy_difference,
                                         const std::array<std::span<const double>, 4>& occupation_difference,
                                         Complex w, double site_count)
{
    std::array<Complex, 4> sums;
    for (int j = 0; j < 4; ++j) {
        sums[j] = lindhard_sum(energy_difference[j], occupation_difference[j], w, site_count);
    }
    return sums;
}

std::array<Complex, 4> lindhard_sum_quad(std::span<const double> energy_difference,
                                         std::span<const double> occupation_difference,
                                         const std::array<Complex, 4>& w, double site_count)
{
    const auto low = lindhard_sum_pair(energy_difference, occupation_difference, w[0], w[1], site_count);
    const auto high = lindhard_sum_pair(energy_difference, occupation_difference, w[2], w[3], site_count);
    return {low[0], low[1], high[0], high[1]};
}

#endif

#if !defined(__SSE2__)

std::array<Complex, 2> lindhard_sum_pair(std::span<const double> energy_difference,
                                         std::span<const double> occupation_difference, Complex w0, Complex w1,
                                         double site_count)
{
    return {lindhard_sum(energy_difference, occupation_difference, w0, site_count),
            lindhard_sum(energy_difference, occupation_difference, w1, site_count)};
}

#endif

} // namespace numcore

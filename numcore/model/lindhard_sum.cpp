#include "numcore/model/lindhard_sum.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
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

#else

std::array<Complex, 2> lindhard_sum_pair(std::span<const double> energy_difference,
                                         std::span<const double> occupation_difference, Complex w0, Complex w1,
                                         double site_count)
{
    return {lindhard_sum(energy_difference, occupation_difference, w0, site_count),
            lindhard_sum(energy_difference, occupation_difference, w1, site_count)};
}

#endif

} // namespace numcore

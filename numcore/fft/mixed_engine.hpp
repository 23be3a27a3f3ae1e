// Internal to the FFT engine: the mixed-radix stages (see mixed_plan.hpp for
// the algorithm and table layout). Included once per path, inside the
// namespace of that path, after the path's register helpers:
//   fft_mixed.cpp   the scalar path, plain double arithmetic (the reference);
//   fft_sse2.cpp    one complex value per 128-bit register;
//   fft_avx2.cpp    two per 256-bit register (NUMCORE_FFT_WIDE defined).
// Each includer defines `Lane1`, the one-value lane type (load, store, splat,
// `doubles` = 2), and the helpers add, sub, mul, swap_parts,
// re_minus_im_plus, re_plus_im_minus on its registers; with
// NUMCORE_FFT_WIDE also `Wide` (two values) and dup_re, dup_im.
//
// Every lane of every path does the scalar operations below in the same
// order, operand for operand: products and sums are formed separately (no
// fused multiply-add, -ffp-contract=off), and the register helpers are
// exactly the scalar sums and differences of each part. Only the order of
// independent butterflies differs between paths, which cannot change a bit.

#define NUMCORE_MT NUMCORE_FFT_TARGET
#define NUMCORE_MI NUMCORE_FFT_TARGET __attribute__((always_inline)) inline

// ---- the small DFTs -----------------------------------------------------------------

// (c + i d, c - i d) for the positive exponent, the other way round for the
// negative one: [c.re - d.im, c.im + d.re] and [c.re + d.im, c.im - d.re].
template <bool Minus, class R>
NUMCORE_MI void plus_minus_i(R c, R d, R& first, R& second)
{
    const R sd = swap_parts(d);
    if constexpr (Minus) {
        first = re_plus_im_minus(c, sd);
        second = re_minus_im_plus(c, sd);
    } else {
        first = re_minus_im_plus(c, sd);
        second = re_plus_im_minus(c, sd);
    }
}

// W z with W = wr + i wi given as registers of wr and of wi (conj(W) z for
// the negative exponent): [wr zr - wi zi, wr zi + wi zr].
template <bool Minus, class R>
NUMCORE_MI R twiddle(R wr, R wi, R z)
{
    if constexpr (Minus) {
        return re_plus_im_minus(mul(wr, z), mul(wi, swap_parts(z)));
    } else {
        return re_minus_im_plus(mul(wr, z), mul(wi, swap_parts(z)));
    }
}

// The P-point DFT of a[0..P-1], in place: b_t = sum_r a_r exp(sigma 2 pi i rt/P).
template <int P, bool Minus, class L>
NUMCORE_MI void small_dft(typename L::reg* a)
{
    using R = typename L::reg;
    if constexpr (P == 2) {
        const R s = add(a[0], a[1]);
        const R d = sub(a[0], a[1]);
        a[0] = s;
        a[1] = d;
    } else if constexpr (P == 4) {
        const R s0 = add(a[0], a[2]);
        const R d0 = sub(a[0], a[2]);
        const R s1 = add(a[1], a[3]);
        const R d1 = sub(a[1], a[3]);
        a[0] = add(s0, s1);
        a[2] = sub(s0, s1);
        plus_minus_i<Minus>(d0, d1, a[1], a[3]);
    } else if constexpr (P == 3) {
        // b0 = a0 + (a1 + a2), b1,2 = a0 - (a1 + a2)/2 +- i sin(2 pi/3)(a1 - a2)
        const R t1 = add(a[1], a[2]);
        const R t2 = sub(a[0], mul(L::splat(0.5), t1));
        const R t3 = mul(L::splat(kSin3), sub(a[1], a[2]));
        a[0] = add(a[0], t1);
        plus_minus_i<Minus>(t2, t3, a[1], a[2]);
    } else {
        static_assert(P == 5);
        // With t1 = a1 + a4, t2 = a2 + a3, t3 = a1 - a4, t4 = a2 - a3:
        // b1,4 = a0 + c1 t1 + c2 t2 +- i (s1 t3 + s2 t4),
        // b2,3 = a0 + c2 t1 + c1 t2 +- i (s2 t3 - s1 t4).
        const R t1 = add(a[1], a[4]);
        const R t2 = add(a[2], a[3]);
        const R t3 = sub(a[1], a[4]);
        const R t4 = sub(a[2], a[3]);
        const R c1 = L::splat(kCos5a);
        const R c2 = L::splat(kCos5b);
        const R s1 = L::splat(kSin5a);
        const R s2 = L::splat(kSin5b);
        const R m1 = add(add(a[0], mul(c1, t1)), mul(c2, t2));
        const R m2 = add(add(a[0], mul(c2, t1)), mul(c1, t2));
        const R n1 = add(mul(s1, t3), mul(s2, t4));
        const R n2 = sub(mul(s2, t3), mul(s1, t4));
        a[0] = add(add(a[0], t1), t2);
        plus_minus_i<Minus>(m1, n1, a[1], a[4]);
        plus_minus_i<Minus>(m2, n2, a[2], a[3]);
    }
}

// ---- one stage ------------------------------------------------------------------------

// The butterflies q in [q0, q1) of one p (q1 - q0 a multiple of the lane's
// width): inputs at x + 2q + r xs, outputs at y + 2q + t ys, output t > 0
// times the twiddle w[(t-1) wstep] when Tw (p > 0; at p = 0 every twiddle is 1
// and none is applied).
template <class L, int P, bool Minus, bool Tw>
NUMCORE_MI void run(const double* x, double* y, int q0, int q1, int xs, int ys, const double* w, int wstep)
{
    using R = typename L::reg;
    R wr[P];
    R wi[P];
    if constexpr (Tw) {
        for (int t = 1; t < P; ++t) {
            wr[t] = L::splat(w[(t - 1) * wstep]);
            wi[t] = L::splat(w[(t - 1) * wstep + 1]);
        }
    }
    for (int q = q0; q < q1; q += L::doubles / 2) {
        R a[P];
        for (int r = 0; r < P; ++r) {
            a[r] = L::load(x + 2 * q + r * xs);
        }
        small_dft<P, Minus, L>(a);
        L::store(y + 2 * q, a[0]);
        for (int t = 1; t < P; ++t) {
            L::store(y + 2 * q + t * ys, Tw ? twiddle<Minus>(wr[t], wi[t], a[t]) : a[t]);
        }
    }
}

template <int P, bool Minus, bool Tw>
NUMCORE_MI void runs(const double* x, double* y, int s, int xs, int ys, const double* w, int wstep)
{
#ifdef NUMCORE_FFT_WIDE
    const int even = s - s % 2;
    run<Wide, P, Minus, Tw>(x, y, 0, even, xs, ys, w, wstep);
    run<Lane1, P, Minus, Tw>(x, y, even, s, xs, ys, w, wstep);
#else
    run<Lane1, P, Minus, Tw>(x, y, 0, s, xs, ys, w, wstep);
#endif
}

#ifdef NUMCORE_FFT_WIDE
// A stage at stride 1 (the first one of a 1D transform): butterflies p and
// p + 1 share the registers, each lane with its own twiddles, read as a pair
// from the table; lane 1's outputs go P values further on.
template <int P, bool Minus>
NUMCORE_MI void pairs_at_stride1(int m, const double* tw, const double* x, double* y)
{
    const int xs = 2 * m;
    run<Lane1, P, Minus, false>(x, y, 0, 1, xs, 2, nullptr, 0);
    int p = 1;
    for (; p + 1 < m; p += 2) {
        __m256d a[P];
        for (int r = 0; r < P; ++r) {
            a[r] = _mm256_loadu_pd(x + 2 * p + r * xs);
        }
        small_dft<P, Minus, Wide>(a);
        for (int t = 1; t < P; ++t) {
            const __m256d w = _mm256_loadu_pd(tw + 2 * ((t - 1) * m + p));
            a[t] = twiddle<Minus>(dup_re(w), dup_im(w), a[t]);
        }
        double* y0 = y + 2 * P * p;
        double* y1 = y0 + 2 * P;
        int t = 0;
        for (; t + 1 < P; t += 2) {
            _mm256_storeu_pd(y0 + 2 * t, _mm256_permute2f128_pd(a[t], a[t + 1], 0x20));
            _mm256_storeu_pd(y1 + 2 * t, _mm256_permute2f128_pd(a[t], a[t + 1], 0x31));
        }
        if (t < P) {
            _mm_storeu_pd(y0 + 2 * t, _mm256_castpd256_pd128(a[t]));
            _mm_storeu_pd(y1 + 2 * t, _mm256_extractf128_pd(a[t], 1));
        }
    }
    for (; p < m; ++p) {
        run<Lane1, P, Minus, true>(x + 2 * p, y + 2 * P * p, 0, 1, xs, 2, tw + 2 * p, 2 * m);
    }
}
#endif

// One stage of radix P over sub-sequences of P m values at stride s, from x to y.
template <int P, bool Minus>
NUMCORE_MT void mixed_stage(int m, int s, const double* tw, const double* x, double* y)
{
#ifdef NUMCORE_FFT_WIDE
    if (s == 1 && m >= 3) {
        pairs_at_stride1<P, Minus>(m, tw, x, y);
        return;
    }
#endif
    const int xs = 2 * s * m;
    const int ys = 2 * s;
    runs<P, Minus, false>(x, y, s, xs, ys, nullptr, 0);
    for (int p = 1; p < m; ++p) {
        runs<P, Minus, true>(x + 2 * s * p, y + 2 * s * P * p, s, xs, ys, tw + 2 * p, 2 * m);
    }
}

// Every stage of the plan over `count` elements of `batch` values each,
// starting in a and alternating with b, the last stage writing into `last`.
// The last stage has m = 1: each of its butterflies writes exactly the P
// places it reads, so it may work in place (last == the buffer it reads).
template <bool Minus>
NUMCORE_MT void run_plan(const MixedPlan& plan, int count, int batch, const double* tw, double* a, double* b,
                         double* last)
{
    int n = count;
    int s = batch;
    for (int i = 0; i < plan.stages; ++i) {
        const int radix = plan.radix[i];
        const int m = n / radix;
        double* const out = i + 1 == plan.stages ? last : b;
        switch (radix) {
        case 2:
            mixed_stage<2, Minus>(m, s, tw, a, out);
            break;
        case 3:
            mixed_stage<3, Minus>(m, s, tw, a, out);
            break;
        case 4:
            mixed_stage<4, Minus>(m, s, tw, a, out);
            break;
        default:
            mixed_stage<5, Minus>(m, s, tw, a, out);
            break;
        }
        tw += 2 * (radix - 1) * m;
        double* const t = a;
        a = b;
        b = t;
        n = m;
        s *= radix;
    }
}

// One sequence of `count` values in place, with one scratch buffer of the
// same size: the stages alternate between the two and the last one writes
// into the sequence (in place when the one before it did too).
NUMCORE_MT inline void mixed_sequence(const MixedPlan& plan, int count, bool minus, const double* tw, double* data,
                                      double* scratch)
{
    if (minus) {
        run_plan<true>(plan, count, 1, tw, data, scratch, data);
    } else {
        run_plan<false>(plan, count, 1, tw, data, scratch, data);
    }
}

NUMCORE_MT void mixed_fft_1d(int n, int sign, double* data, int* work, double* table)
{
    const int count = n / 2;
    if (!mixed_table_held(work, n, 0)) {
        make_mixed_twiddles(count, table, table + mixed_twiddle_doubles(count));
        mark_mixed_table(work, n, 0);
    }
    mixed_sequence(mixed_plan(count), count, sign < 0, table, data, table + mixed_twiddle_doubles(count));
}

// Rows one by one; then the columns in blocks of kColumnBatch, each block
// gathered into the scratch area as count1 elements of `width` values (the
// batch is the stages' innermost stride), transformed, and put back.
NUMCORE_MT void mixed_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table)
{
    const int count1 = n1;
    const int count2 = n2 / 2;
    if (!mixed_table_held(work, n1, n2)) {
        double* const scratch = table + mixed_twiddle_doubles(count2) + mixed_twiddle_doubles(count1);
        make_mixed_twiddles(count2, table, scratch);
        make_mixed_twiddles(count1, table + mixed_twiddle_doubles(count2), scratch);
        mark_mixed_table(work, n1, n2);
    }
    const double* tw2 = table;
    const double* tw1 = table + mixed_twiddle_doubles(count2);
    double* scratch = table + mixed_twiddle_doubles(count2) + mixed_twiddle_doubles(count1);
    const bool minus = sign < 0;

    const MixedPlan plan2 = mixed_plan(count2);
    for (int r = 0; r < count1; ++r) {
        mixed_sequence(plan2, count2, minus, tw2, rows[r], scratch);
    }

    const MixedPlan plan1 = mixed_plan(count1);
    if (plan1.stages == 0) {
        return;
    }
    double* const block = scratch;
    double* const other = scratch + 2 * count1 * kColumnBatch;
    for (int c0 = 0; c0 < count2; c0 += kColumnBatch) {
        const int width = count2 - c0 < kColumnBatch ? count2 - c0 : kColumnBatch;
        for (int r = 0; r < count1; ++r) {
            const double* from = rows[r] + 2 * c0;
            double* to = block + 2 * width * r;
            for (int j = 0; j < 2 * width; ++j) {
                to[j] = from[j];
            }
        }
        if (minus) {
            run_plan<true>(plan1, count1, width, tw1, block, other, block);
        } else {
            run_plan<false>(plan1, count1, width, tw1, block, other, block);
        }
        for (int r = 0; r < count1; ++r) {
            const double* from = block + 2 * width * r;
            double* to = rows[r] + 2 * c0;
            for (int j = 0; j < 2 * width; ++j) {
                to[j] = from[j];
            }
        }
    }
}

#undef NUMCORE_MI
#undef NUMCORE_MT

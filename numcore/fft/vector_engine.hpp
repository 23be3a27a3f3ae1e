// Internal to the FFT engine: the transforms on SIMD registers. Included once
// by fft_sse2.cpp and once by fft_avx2.cpp, inside the namespace each opens,
// after <immintrin.h>, butterfly.hpp and fft.hpp, with
//   NUMCORE_FFT_TARGET  the attribute every function here carries (empty for
//                       SSE2, which every x86-64 CPU has; a GCC target
//                       attribute for the wider unit, reached only through
//                       run-time dispatch);
//   NUMCORE_FFT_WIDE    defined when 256-bit registers (two complex values)
//                       and the add-subtract instructions may be used.
//
// Every lane does exactly the scalar butterflies' IEEE operations, operand
// for operand (butterfly.hpp and fft_1d.cpp hold the reference): products
// and sums are formed separately (no fused multiply-add; the build keeps
// -ffp-contract=off), a "x - y" is a subtraction and never "x + (-y)" (the
// two differ in the sign of a NaN), and a negation is a sign flip as in the
// scalar code. Only the order of independent butterflies differs, which
// cannot change a bit: each butterfly still reads the same inputs. (Which of
// two NaN operands a sum or product passes on is up to the compiler, which
// may commute them in either path; see fft_paths_test.cpp.)

#define NUMCORE_T NUMCORE_FFT_TARGET
// The small helpers are forced inline: a short row is mostly call overhead otherwise.
#define NUMCORE_TI NUMCORE_FFT_TARGET __attribute__((always_inline)) inline

// ---- one complex value per 128-bit register: [re, im] -----------------------------

struct Narrow {
    using reg = __m128d;
    static constexpr int doubles = 2;
    NUMCORE_T static reg load(const double* p) { return _mm_loadu_pd(p); }
    NUMCORE_T static void store(double* p, reg v) { _mm_storeu_pd(p, v); }
    NUMCORE_T static reg splat(double x) { return _mm_set1_pd(x); }
};

NUMCORE_T inline __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
NUMCORE_T inline __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
NUMCORE_T inline __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
// [im, re]
NUMCORE_T inline __m128d swap_parts(__m128d a) { return _mm_shuffle_pd(a, a, 1); }
// [re, re] and [im, im]
NUMCORE_T inline __m128d dup_re(__m128d a) { return _mm_unpacklo_pd(a, a); }
NUMCORE_T inline __m128d dup_im(__m128d a) { return _mm_unpackhi_pd(a, a); }
// [-re, im] and [re, -im]: sign flips, as the scalar unary minus.
NUMCORE_T inline __m128d neg_re(__m128d a) { return _mm_xor_pd(a, _mm_set_pd(0.0, -0.0)); }
NUMCORE_T inline __m128d neg_im(__m128d a) { return _mm_xor_pd(a, _mm_set_pd(-0.0, 0.0)); }
// [a.re + b.re, a.im - b.im]
NUMCORE_T inline __m128d re_plus_im_minus(__m128d a, __m128d b)
{
    return _mm_move_sd(_mm_sub_pd(a, b), _mm_add_pd(a, b));
}
// [a.re - b.re, a.im + b.im]
NUMCORE_T inline __m128d re_minus_im_plus(__m128d a, __m128d b)
{
#ifdef NUMCORE_FFT_WIDE
    return _mm_addsub_pd(a, b);
#else
    return _mm_move_sd(_mm_add_pd(a, b), _mm_sub_pd(a, b));
#endif
}

// ---- two complex values per 256-bit register: [re0, im0, re1, im1] ---------------

#ifdef NUMCORE_FFT_WIDE
struct Wide {
    using reg = __m256d;
    static constexpr int doubles = 4;
    NUMCORE_T static reg load(const double* p) { return _mm256_loadu_pd(p); }
    NUMCORE_T static void store(double* p, reg v) { _mm256_storeu_pd(p, v); }
    NUMCORE_T static reg splat(double x) { return _mm256_set1_pd(x); }
};

// Value j of two neighbouring blocks of 8 doubles in one register:
// [p[0], p[1], p[8], p[9]]. Used by the stage of span 2, whose blocks hold a
// single butterfly each, so that two blocks share the registers.
struct Paired {
    using reg = __m256d;
    static constexpr int doubles = 2;
    NUMCORE_T static reg load(const double* p)
    {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + 8), 1);
    }
    NUMCORE_T static void store(double* p, reg v)
    {
        _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(p + 8, _mm256_extractf128_pd(v, 1));
    }
    // Lane pair 0 from x, lane pair 1 from y.
    NUMCORE_T static reg split(double x, double y) { return _mm256_set_pd(y, y, x, x); }
};

NUMCORE_T inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
NUMCORE_T inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
NUMCORE_T inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
NUMCORE_T inline __m256d swap_parts(__m256d a) { return _mm256_permute_pd(a, 0x5); }
NUMCORE_T inline __m256d dup_re(__m256d a) { return _mm256_movedup_pd(a); }
NUMCORE_T inline __m256d dup_im(__m256d a) { return _mm256_permute_pd(a, 0xF); }
NUMCORE_T inline __m256d neg_re(__m256d a) { return _mm256_xor_pd(a, _mm256_set_pd(0.0, -0.0, 0.0, -0.0)); }
NUMCORE_T inline __m256d neg_im(__m256d a) { return _mm256_xor_pd(a, _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)); }
NUMCORE_T inline __m256d re_plus_im_minus(__m256d a, __m256d b)
{
    return _mm256_blend_pd(_mm256_add_pd(a, b), _mm256_sub_pd(a, b), 0xA);
}
NUMCORE_T inline __m256d re_minus_im_plus(__m256d a, __m256d b) { return _mm256_addsub_pd(a, b); }
#endif

// ---- the butterflies ----------------------------------------------------------------

// Which factors a block has: none (block 0), the eighth root of unity
// (block 1), or general ones.
enum class Kind { plain, block1, general };

template <class L>
struct Splat {
    typename L::reg w1r, w1i, w2r, w2i, w3r, w3i, c;
};

template <class L>
NUMCORE_T inline Splat<L> splat_factors(const Factors& w, double c)
{
    return {L::splat(w.w1r), L::splat(w.w1i), L::splat(w.w2r), L::splat(w.w2i),
            L::splat(w.w3r), L::splat(w.w3i), L::splat(c)};
}

// W z: [wr zr - wi zi, wr zi + wi zr].
template <class R>
NUMCORE_T inline R times(R wr, R wi, R z)
{
    return re_minus_im_plus(mul(wr, z), mul(wi, swap_parts(z)));
}

// conj(W) z: [wr zr + wi zi, wr zi - wi zr].
template <class R>
NUMCORE_T inline R times_conj(R wr, R wi, R z)
{
    return re_plus_im_minus(mul(wr, z), mul(wi, swap_parts(z)));
}

// One radix-4 butterfly per lane (see PlusButterfly / MinusButterfly).
// ConjOut stores every value conjugated (only for plain blocks: the last stage
// of the negative-exponent 1D transform).
template <class L, bool Minus, Kind K, bool ConjOut = false>
NUMCORE_TI void butterfly(double* a0, double* a1, double* a2, double* a3, const Splat<L>& f)
{
    using R = typename L::reg;
    const R b0 = L::load(a0);
    const R b1 = L::load(a1);
    const R b2 = L::load(a2);
    const R b3 = L::load(a3);
    const R x0 = add(b0, b1);
    const R x1 = sub(b0, b1);
    const R x2 = add(b2, b3);
    const R x3 = sub(b2, b3);
    const R sx3 = swap_parts(x3);
    // Plus: u = x1 + i x3, v = x1 - i x3; minus: the other way round.
    const R u = Minus ? re_plus_im_minus(x1, sx3) : re_minus_im_plus(x1, sx3);
    const R v = Minus ? re_minus_im_plus(x1, sx3) : re_plus_im_minus(x1, sx3);
    const R s = add(x0, x2);
    const R d = sub(x0, x2);
    if constexpr (K == Kind::plain) {
        if constexpr (ConjOut) {
            L::store(a0, neg_im(s));
            L::store(a2, neg_im(d));
            L::store(a1, neg_im(u));
            L::store(a3, neg_im(v));
        } else {
            L::store(a0, s);
            L::store(a2, d);
            L::store(a1, u);
            L::store(a3, v);
        }
    } else if constexpr (K == Kind::block1) {
        L::store(a0, s);
        if constexpr (Minus) {
            // [di, -dr]; c [ui + ur, ui - ur]; c [vi - vr, -vr - vi]
            L::store(a2, neg_im(swap_parts(d)));
            L::store(a1, mul(f.c, re_plus_im_minus(dup_im(u), dup_re(u))));
            L::store(a3, mul(f.c, sub(neg_im(swap_parts(v)), v)));
        } else {
            // [-di, dr]; c [ur - ui, ur + ui]; c [-vi - vr, vr - vi]
            L::store(a2, neg_re(swap_parts(d)));
            L::store(a1, mul(f.c, re_minus_im_plus(dup_re(u), dup_im(u))));
            L::store(a3, mul(f.c, sub(neg_re(swap_parts(v)), v)));
        }
    } else {
        L::store(a0, s);
        if constexpr (Minus) {
            L::store(a2, times_conj(f.w2r, f.w2i, d));
            L::store(a1, times_conj(f.w1r, f.w1i, u));
            L::store(a3, times_conj(f.w3r, f.w3i, v));
        } else {
            L::store(a2, times(f.w2r, f.w2i, d));
            L::store(a1, times(f.w1r, f.w1i, u));
            L::store(a3, times(f.w3r, f.w3i, v));
        }
    }
}

// (A, B) -> (A + B, A - B), conjugated on the way out when asked.
template <class L, bool ConjOut>
NUMCORE_TI void radix2(double* a, double* b)
{
    using R = typename L::reg;
    const R x = L::load(a);
    const R y = L::load(b);
    if constexpr (ConjOut) {
        L::store(a, neg_im(add(x, y)));
        L::store(b, neg_im(sub(x, y)));
    } else {
        L::store(a, add(x, y));
        L::store(b, sub(x, y));
    }
}

#ifdef NUMCORE_FFT_WIDE
// True when every run starts 16 bytes past a 32-byte boundary: a caller's
// buffer that is only 16-byte aligned, as a large heap block mapped on its own
// is (16 bytes past a page). Every 256-bit access to such runs straddles a
// 32-byte boundary and every second one a cache line, which costs a split
// access on each; starting with one complex value in a 128-bit register puts
// the rest of the run on 32-byte boundaries.
NUMCORE_TI bool off_by_one_value(const double* a, const double* b, const double* c, const double* d)
{
    const auto ua = reinterpret_cast<unsigned long>(a);
    const auto ub = reinterpret_cast<unsigned long>(b);
    const auto uc = reinterpret_cast<unsigned long>(c);
    const auto ud = reinterpret_cast<unsigned long>(d);
    return ((ua | ub | uc | ud) & 15) == 0 && (ua & ub & uc & ud & 16) != 0;
}

// The lower halves of a block's splatted factors (every lane holds the same value).
NUMCORE_TI Splat<Narrow> narrow_factors(const Splat<Wide>& f)
{
    return {_mm256_castpd256_pd128(f.w1r), _mm256_castpd256_pd128(f.w1i), _mm256_castpd256_pd128(f.w2r),
            _mm256_castpd256_pd128(f.w2i), _mm256_castpd256_pd128(f.w3r), _mm256_castpd256_pd128(f.w3i),
            _mm256_castpd256_pd128(f.c)};
}
#endif

// The same butterfly at offsets 0, L::doubles, ... < count of four runs.
// With 256-bit registers on runs off a 32-byte boundary by one value, the
// first and the last value go through 128-bit registers and the pairs between
// them start on 32-byte boundaries: each value still gets its own butterfly.
// Runs of two pairs (the stage of span 8) are left as they are: there the
// test and the two narrow butterflies cost more than the one split access.
template <class L, bool Minus, Kind K, bool ConjOut = false>
NUMCORE_TI void sweep(double* a0, double* a1, double* a2, double* a3, int count, const Splat<L>& f)
{
    int d = 0;
    int end = count;
#ifdef NUMCORE_FFT_WIDE
    if constexpr (L::doubles == Wide::doubles) {
        if (count > 2 * Wide::doubles && off_by_one_value(a0, a1, a2, a3)) {
            const Splat<Narrow> g = narrow_factors(f);
            butterfly<Narrow, Minus, K, ConjOut>(a0, a1, a2, a3, g);
            end = count - Narrow::doubles;
            butterfly<Narrow, Minus, K, ConjOut>(a0 + end, a1 + end, a2 + end, a3 + end, g);
            d = Narrow::doubles;
        }
    }
#endif
    for (; d < end; d += L::doubles) {
        butterfly<L, Minus, K, ConjOut>(a0 + d, a1 + d, a2 + d, a3 + d, f);
    }
}

template <class L, bool ConjOut>
NUMCORE_TI void sweep_radix2(double* a, double* b, int count)
{
    int d = 0;
    int end = count;
#ifdef NUMCORE_FFT_WIDE
    if constexpr (L::doubles == Wide::doubles) {
        if (count > 2 * Wide::doubles && off_by_one_value(a, b, a, b)) {
            radix2<Narrow, ConjOut>(a, b);
            end = count - Narrow::doubles;
            radix2<Narrow, ConjOut>(a + end, b + end);
            d = Narrow::doubles;
        }
    }
#endif
    for (; d < end; d += L::doubles) {
        radix2<L, ConjOut>(a + d, b + d);
    }
}

// Butterflies of block b over runs of `count` doubles starting at a0..a3,
// with the block's factors.
template <class L, bool Minus>
NUMCORE_TI void block_sweep(double* a0, double* a1, double* a2, double* a3, int count, int b,
                            const double* table)
{
    if (b == 0) {
        sweep<L, Minus, Kind::plain>(a0, a1, a2, a3, count, Splat<L>{});
    } else if (b == 1) {
        Splat<L> f{};
        f.c = L::splat(table[2]);
        sweep<L, Minus, Kind::block1>(a0, a1, a2, a3, count, f);
    } else {
        sweep<L, Minus, Kind::general>(a0, a1, a2, a3, count, splat_factors<L>(block_factors(table, b), 0.0));
    }
}

// Runs of at least two complex values go through the widest registers.
template <bool Minus, bool W = true>
NUMCORE_TI void any_block_sweep(double* a0, double* a1, double* a2, double* a3, int count, int b,
                                const double* table)
{
#ifdef NUMCORE_FFT_WIDE
    if (W && count % Wide::doubles == 0) {
        block_sweep<Wide, Minus>(a0, a1, a2, a3, count, b, table);
        return;
    }
#endif
    block_sweep<Narrow, Minus>(a0, a1, a2, a3, count, b, table);
}

// ---- stages along a sequence (1D, and each row of a 2D array) -----------------------

// Block b of the stage of span s doubles: the s/2 butterflies over
// [4sb, 4sb + 4s).
template <bool Minus, bool W = true>
NUMCORE_TI void block_stage(double* data, int s, int b, const double* table)
{
    double* a = data + 4 * s * b;
    any_block_sweep<Minus, W>(a, a + s, a + 2 * s, a + 3 * s, s, b, table);
}

#ifdef NUMCORE_FFT_WIDE
// Factors of blocks b and b + 1, one per register half, any b >= 2.
NUMCORE_TI Splat<Paired> split_factors(const double* table, int b)
{
    const Factors e = block_factors(table, b);
    const Factors o = block_factors(table, b + 1);
    return {Paired::split(e.w1r, o.w1r), Paired::split(e.w1i, o.w1i), Paired::split(e.w2r, o.w2r),
            Paired::split(e.w2i, o.w2i), Paired::split(e.w3r, o.w3r), Paired::split(e.w3i, o.w3i),
            _mm256_setzero_pd()};
}

// The same for even b = 2q, read as the scalar first stage reads them: W1 of
// both blocks from T[2q], T[2q+1], W2 = T[q] and i T[q] = (-Im, Re), and W3 by
// the triple-angle formulas of with_triple_angle, lane by lane.
NUMCORE_TI Splat<Paired> paired_factors(const double* table, int b)
{
    const __m256d w1 = _mm256_loadu_pd(table + 2 * b);
    const __m128d t = _mm_loadu_pd(table + b);
    const __m256d w2 = _mm256_insertf128_pd(_mm256_castpd128_pd256(t), neg_re(swap_parts(t)), 1);
    const __m256d w1r = dup_re(w1);
    const __m256d w1i = dup_im(w1);
    const __m256d w2r = dup_re(w2);
    const __m256d w2i = dup_im(w2);
    const __m256d two_w2i = mul(_mm256_set1_pd(2.0), w2i);
    return {w1r, w1i, w2r, w2i, sub(w1r, mul(two_w2i, w1i)), sub(mul(two_w2i, w1r), w1i), _mm256_setzero_pd()};
}
#endif

// The stage of span 2 over blocks [b0, b1) of 8 doubles, one butterfly each.
// With 256-bit registers, two general blocks go through one register pair.
template <bool Minus, bool W = true>
NUMCORE_T void span2_stage(double* data, int b0, int b1, const double* table)
{
    int b = b0;
#ifdef NUMCORE_FFT_WIDE
    for (; W && b < 2 && b < b1; ++b) {
        block_stage<Minus, W>(data, 2, b, table);
    }
    for (; W && b + 1 < b1; b += 2) {
        const Splat<Paired> f = b % 2 == 0 ? paired_factors(table, b) : split_factors(table, b);
        double* a = data + 8 * b;
        butterfly<Paired, Minus, Kind::general>(a, a + 2, a + 4, a + 6, f);
    }
#endif
    for (; b < b1; ++b) {
        block_stage<Minus, W>(data, 2, b, table);
    }
}

// Stage by stage over [off, off + len): every stage of span s with
// 4s <= limit (limit <= len, both 2 * 4^k or 8 * 4^k doubles).
template <bool Minus, bool W = true>
NUMCORE_TI void breadth_first(double* data, int off, int len, int limit, const double* table)
{
    if (limit >= 8) {
        span2_stage<Minus, W>(data, off / 8, (off + len) / 8, table);
    }
    for (int s = 8; 4 * s <= limit; s *= 4) {
        for (int b = off / (4 * s); b < (off + len) / (4 * s); ++b) {
            block_stage<Minus, W>(data, s, b, table);
        }
    }
}

// Sequences up to this many doubles (64 KiB) are taken stage by stage; longer
// ones depth first.
constexpr int kBreadthFirstDoubles = 8192;

// Every stage of span s with 4s <= len over [off, off + len), len = 8 * 4^k
// (or 2, which has none). Depth first: the four quarters are finished before
// the stage that joins them, so a long sequence is worked on in pieces that
// stay in cache. Each butterfly still reads what the stage-by-stage order
// gives it, so the bits are the same.
template <bool Minus>
NUMCORE_T void stages_within(double* data, int len, int off, const double* table)
{
    if (len <= kBreadthFirstDoubles) {
        breadth_first<Minus>(data, off, len, len, table);
        return;
    }
    const int q = len / 4;
    for (int k = 0; k < 4; ++k) {
        stages_within<Minus>(data, q, off + k * q, table);
    }
    block_stage<Minus>(data, q, off / len, table);
}

// The last stage over n doubles: radix-4 of span n/4 when log2 n is odd,
// radix-2 of span n/2 when it is even; all its factors are 1.
template <bool Minus, bool ConjOut, bool W = true>
NUMCORE_TI void last_stage(int n, double* data)
{
    if (__builtin_ctz(static_cast<unsigned>(n)) % 2 == 1) {
        const int q = n / 4;
#ifdef NUMCORE_FFT_WIDE
        if (W && q % Wide::doubles == 0) {
            sweep<Wide, Minus, Kind::plain, ConjOut>(data, data + q, data + 2 * q, data + 3 * q, q, Splat<Wide>{});
            return;
        }
#endif
        sweep<Narrow, Minus, Kind::plain, ConjOut>(data, data + q, data + 2 * q, data + 3 * q, q, Splat<Narrow>{});
    } else {
        const int h = n / 2;
#ifdef NUMCORE_FFT_WIDE
        if (W && h % Wide::doubles == 0) {
            sweep_radix2<Wide, ConjOut>(data, data + h, h);
            return;
        }
#endif
        sweep_radix2<Narrow, ConjOut>(data, data + h, h);
    }
}

// All stages over n doubles, the last one conjugating its output on request.
template <bool Minus, bool ConjOut, bool W = true>
NUMCORE_TI void sequence_stages_inline(int n, double* data, const double* table)
{
    if (n <= 2) {
        return;
    }
    // The last stage joins pieces of its span (n/4 or n/2 doubles), inside
    // which all the earlier stages work.
    const int piece = __builtin_ctz(static_cast<unsigned>(n)) % 2 == 1 ? n / 4 : n / 2;
    if (n <= kBreadthFirstDoubles) {
        breadth_first<Minus, W>(data, 0, n, piece, table);
    } else {
        for (int off = 0; off < n; off += piece) {
            stages_within<Minus>(data, piece, off, table);
        }
    }
    last_stage<Minus, ConjOut, W>(n, data);
}

template <bool Minus, bool ConjOut>
NUMCORE_T void sequence_stages(int n, double* data, const double* table)
{
    sequence_stages_inline<Minus, ConjOut>(n, data, table);
}


// ---- stages across the rows of a 2D array --------------------------------------------

// The row-index schedule of transform_columns_plus/minus; each butterfly
// sweeps all n2 doubles of its four rows.
template <bool Minus>
NUMCORE_T void column_stages(int n1, int n2, double* const* rows, const double* table)
{
    int s = 1;
    while (2 * s < n1) {
        for (int b = 0; 4 * s * b < n1; ++b) {
            for (int r = 4 * s * b; r < 4 * s * b + s; ++r) {
                any_block_sweep<Minus>(rows[r], rows[r + s], rows[r + 2 * s], rows[r + 3 * s], n2, b, table);
            }
        }
        s *= 4;
    }
    if (s < n1) {
        for (int r = 0; r < s; ++r) {
#ifdef NUMCORE_FFT_WIDE
            if (n2 % Wide::doubles == 0) {
                sweep_radix2<Wide, false>(rows[r], rows[r + s], n2);
                continue;
            }
#endif
            sweep_radix2<Narrow, false>(rows[r], rows[r + s], n2);
        }
    }
}

// ---- permutations -------------------------------------------------------------------

// Reversal and conjugation only move values and flip signs, so any order of
// the exchanges gives the bits of bit_reverse and bit_reverse_conjugate.

constexpr int reversed_bits(int k, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | ((k >> b) & 1);
    }
    return r;
}

template <int N, int K>
NUMCORE_TI void exchange_with_image(double* data)
{
    constexpr int image = reversed_bits(K, __builtin_ctz(N / 2));
    if constexpr (K < image) {
        const __m128d a = _mm_loadu_pd(data + 2 * K);
        const __m128d b = _mm_loadu_pd(data + 2 * image);
        _mm_storeu_pd(data + 2 * K, b);
        _mm_storeu_pd(data + 2 * image, a);
    }
}

template <int N, int... K>
NUMCORE_TI void fixed_exchanges(double* data, std::integer_sequence<int, K...>)
{
    (exchange_with_image<N, K>(data), ...);
}

// Bit reversal of N doubles (N/2 values), N known at compile time, each value
// conjugated on request.
template <int N, bool Conj>
NUMCORE_TI void fixed_reversal(double* data)
{
    fixed_exchanges<N>(data, std::make_integer_sequence<int, N / 2>{});
    if constexpr (Conj) {
        for (int d = 0; d < N; d += 2) {
            _mm_storeu_pd(data + d, neg_im(_mm_loadu_pd(data + d)));
        }
    }
}

// Exchanges the values at p and q (offsets in doubles), conjugating both on
// request.
template <bool Conj>
NUMCORE_TI void exchange(double* data, int p, int q)
{
    const __m128d a = _mm_loadu_pd(data + p);
    const __m128d b = _mm_loadu_pd(data + q);
    _mm_storeu_pd(data + p, Conj ? neg_im(b) : b);
    _mm_storeu_pd(data + q, Conj ? neg_im(a) : a);
}

// bit_reverse (Conj false) or bit_reverse_conjugate (Conj true) of n doubles,
// with the index area of bit_reverse (reversal.hpp), over the half of the
// sequence starting at `half` (0, or 2m when an odd middle bit repeats every
// exchange in the half where it is set). The pairs (k, j) are taken in groups
// of four k: the four exchange partners 2k + index[j] of one j then share a
// cache line, which on long sequences saves most of the misses. The groups
// start where the caller's buffer crosses a 64-byte line (index[j] is a
// multiple of 8 doubles), so a buffer that is only 16- or 32-byte aligned
// keeps one line per group; the k before the first group are taken one by
// one. Values that are their own image (j = k) are conjugated in place.
template <bool Conj>
NUMCORE_T void reverse_half(int m, const int* index, double* data)
{
    const auto address = reinterpret_cast<unsigned long>(data);
    int k0 = address % 16 == 0 ? static_cast<int>(((64 - address % 64) % 64) / 16) : 0;
    if (k0 > m) {
        k0 = m;
    }
    for (int k = 1; k < k0; ++k) {
        for (int j = 0; j < k; ++j) {
            exchange<Conj>(data, 2 * j + index[k], 2 * k + index[j]);
        }
    }
    for (; k0 + 4 <= m; k0 += 4) {
        const int i0 = index[k0];
        const int i1 = index[k0 + 1];
        const int i2 = index[k0 + 2];
        const int i3 = index[k0 + 3];
        for (int j = 0; j < k0; ++j) {
            const int ij = index[j];
            exchange<Conj>(data, 2 * j + i0, 2 * k0 + ij);
            exchange<Conj>(data, 2 * j + i1, 2 * k0 + 2 + ij);
            exchange<Conj>(data, 2 * j + i2, 2 * k0 + 4 + ij);
            exchange<Conj>(data, 2 * j + i3, 2 * k0 + 6 + ij);
        }
        for (int k = k0; k < k0 + 4; ++k) {
            for (int j = k0; j < k; ++j) {
                exchange<Conj>(data, 2 * j + index[k], 2 * k + index[j]);
            }
        }
    }
    for (int k = k0; k < m; ++k) {
        for (int j = 0; j < k; ++j) {
            exchange<Conj>(data, 2 * j + index[k], 2 * k + index[j]);
        }
    }
    if constexpr (Conj) {
        for (int k = 0; k < m; ++k) {
            double* self = data + 2 * k + index[k];
            _mm_storeu_pd(self, neg_im(_mm_loadu_pd(self)));
        }
    }
}

template <bool Conj>
NUMCORE_T void reverse_sequence(int n, int* index, double* data)
{
    const int m = reversal_index(n, index);
    reverse_half<Conj>(m, index, data);
    if (4 * m <= n / m) {
        reverse_half<Conj>(m, index, data + 2 * m);
    }
}

// Bit reversal of the row order by exchanging row contents (the pointers stay).
NUMCORE_T inline void reverse_row_order(int n1, int n2, double* const* rows)
{
    const int bits = __builtin_ctz(static_cast<unsigned>(n1));
    for (int r = 1; r < n1; ++r) {
        const int image = reversed_bits(r, bits);
        if (r < image) {
            double* a = rows[r];
            double* b = rows[image];
            for (int d = 0; d < n2; d += 2) {
                const __m128d x = _mm_loadu_pd(a + d);
                _mm_storeu_pd(a + d, _mm_loadu_pd(b + d));
                _mm_storeu_pd(b + d, x);
            }
        }
    }
}

// ---- the transforms -----------------------------------------------------------------

// Whether a short sequence of N doubles goes through 256-bit registers. Below
// this length the stages follow each other so closely that 256-bit loads of
// values just stored in 128-bit halves wait for the stores to complete (the
// store buffer cannot forward two stores into one load), and one complex value
// per register is faster: measured 16 values in 22 ns against 26 ns, the
// 8 x 8 lattice (rows of 16 doubles) in 81 ns against 109 ns.
constexpr bool wide_for(int N) { return N >= 64; }

// Short sequences of a length known at compile time: the loops unroll and no
// call is left, which is most of the time at these lengths.
template <int N>
NUMCORE_T void fixed_fft_1d(int sign, double* data, const double* table)
{
    if (sign >= 0) {
        fixed_reversal<N, false>(data);
        sequence_stages_inline<false, false, wide_for(N)>(N, data, table);
    } else {
        fixed_reversal<N, true>(data);
        sequence_stages_inline<false, true, wide_for(N)>(N, data, table);
    }
}

NUMCORE_T void fft_1d(int n, int sign, double* data, int* work, double* table)
{
    if (n > 4 * work[0]) {
        make_twiddle_table(n / 4, work, table);
    }
    switch (n) {
    case 8:
        fixed_fft_1d<8>(sign, data, table);
        return;
    case 16:
        fixed_fft_1d<16>(sign, data, table);
        return;
    case 32:
        fixed_fft_1d<32>(sign, data, table);
        return;
    case 64:
        fixed_fft_1d<64>(sign, data, table);
        return;
    case 128:
        fixed_fft_1d<128>(sign, data, table);
        return;
    default:
        break;
    }
    if (n > 4) {
        if (sign >= 0) {
            reverse_sequence<false>(n, work + 2, data);
            sequence_stages<false, false>(n, data, table);
        } else {
            // conj(F+(conj x)): a conjugating reversal, the positive-exponent
            // stages, a conjugating last stage.
            reverse_sequence<true>(n, work + 2, data);
            sequence_stages<false, true>(n, data, table);
        }
    } else if (n == 4) {
        sequence_stages<false, false>(4, data, table);
    }
}

// Reversal and stages of every row, rows of N doubles.
template <bool Minus, int N>
NUMCORE_T void fixed_rows(int n1, double* const* rows, const double* table)
{
    for (int r = 0; r < n1; ++r) {
        fixed_reversal<N, false>(rows[r]);
        sequence_stages_inline<Minus, false, wide_for(N)>(N, rows[r], table);
    }
}

template <bool Minus>
NUMCORE_T void rows_and_columns(int n1, int n2, double** rows, int* work, const double* table)
{
    switch (n2) {
    case 8:
        fixed_rows<Minus, 8>(n1, rows, table);
        break;
    case 16:
        fixed_rows<Minus, 16>(n1, rows, table);
        break;
    case 32:
        fixed_rows<Minus, 32>(n1, rows, table);
        break;
    case 64:
        fixed_rows<Minus, 64>(n1, rows, table);
        break;
    default:
        if (n2 > 4) {
            bit_reverse_each_row(n1, n2, work + 2, rows);
        }
        for (int r = 0; r < n1; ++r) {
            sequence_stages<Minus, false>(n2, rows[r], table);
        }
        break;
    }
    column_stages<Minus>(n1, n2, rows, table);
}

// The row order is reversed first, then each row is reversed and transformed
// while it is in cache: a permutation of whole rows and one within every row
// commute, so each row's stages see the values the scalar order gives them.
NUMCORE_T void fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table)
{
    const int nmax = 2 * n1 > n2 ? 2 * n1 : n2;
    if (nmax > 4 * work[0]) {
        make_twiddle_table(nmax / 4, work, table);
    }
    if (n1 > 2) {
        reverse_row_order(n1, n2, rows);
    }
    if (sign < 0) {
        rows_and_columns<true>(n1, n2, rows, work, table);
    } else {
        rows_and_columns<false>(n1, n2, rows, work, table);
    }
}

#undef NUMCORE_TI
#undef NUMCORE_T

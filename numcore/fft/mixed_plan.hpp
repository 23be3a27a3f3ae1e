#pragma once
// Internal to the FFT engine: the stage plan and table layout of the
// mixed-radix transforms, which serve every length 2^a 3^b 5^c that is not a
// power of two (powers of two keep their own code, fft_1d.cpp and friends).
//
// The algorithm is the self-sorting (Stockham) form of decimation in
// frequency: a stage of radix P over sub-sequences of n values at stride s
// (n s = N) reads x[q + s(p + r m)], r < P, with m = n/P, p < m, q < s, forms
// the P-point DFT b_t = sum_r x_r w_P^(rt), and writes
// y[q + s(P p + t)] = b_t exp(sigma 2 pi i p t/n). The next stage works on
// n' = m at stride s' = sP; after the last one the output is in natural
// order, so no digit reversal is needed. Each stage reads one buffer and
// writes another.
//
// Table of a length N (doubles, in this order):
//   twiddles  per stage, for t = 1..P-1 and p = 0..m-1, the pair
//             (cos, sin) of 2 pi p t/n at 2((t-1) m + p), positive angle;
//   scratch   the second buffer of the stages (see mixed_table_doubles_*).
// The work area holds the key of the table held: work[0] = -1 (which also
// makes the power-of-two code rebuild), work[1] = 1 after a build, work[2]
// and work[3] the lengths the table was built for (1D: n doubles and 0; 2D:
// n1 and n2 doubles). A call whose key differs rebuilds the table.

#include <initializer_list>

namespace numcore::detail {

// Stage radices in the order they run: 4s, at most one 2, then 3s, then 5s.
struct MixedPlan {
    int stages = 0;
    int radix[48] = {};
};

// Complex values (out of 2^a 3^b 5^c) above which the engine refuses a
// length: every table and work offset stays well inside an int.
inline constexpr int largest_mixed_length = 1 << 26;

// Whether count (complex values) is 2^a 3^b 5^c, 1 <= count <= the limit.
inline bool smooth_235(long long count)
{
    if (count < 1 || count > largest_mixed_length) {
        return false;
    }
    for (const int p : {2, 3, 5}) {
        while (count % p == 0) {
            count /= p;
        }
    }
    return count == 1;
}

inline bool is_power_of_two_count(long long count) { return count >= 1 && (count & (count - 1)) == 0; }

inline MixedPlan mixed_plan(int count)
{
    MixedPlan plan;
    while (count % 4 == 0) {
        plan.radix[plan.stages++] = 4;
        count /= 4;
    }
    if (count % 2 == 0) {
        plan.radix[plan.stages++] = 2;
        count /= 2;
    }
    while (count % 3 == 0) {
        plan.radix[plan.stages++] = 3;
        count /= 3;
    }
    while (count % 5 == 0) {
        plan.radix[plan.stages++] = 5;
        count /= 5;
    }
    return plan;
}

// Doubles of the twiddles of one length: sum over stages of 2 (P-1) m, which
// telescopes to 2 (count - 1).
inline int mixed_twiddle_doubles(int count) { return 2 * (count - 1); }

// Columns of a 2D array transformed together: gathered into a block of
// count1 x kColumnBatch values, so each butterfly runs over whole cache lines.
inline constexpr int kColumnBatch = 4;

// Table doubles of a 1D length: twiddles and one buffer of the sequence.
inline int mixed_table_doubles_1d(int count) { return mixed_twiddle_doubles(count) + 2 * count; }

// 2D over count1 rows of count2 values: row twiddles, column twiddles, then
// the larger of one row buffer and two column blocks.
inline int mixed_table_doubles_2d(int count1, int count2)
{
    const int rows = 2 * count2;
    const int columns = 2 * 2 * count1 * kColumnBatch;
    return mixed_twiddle_doubles(count2) + mixed_twiddle_doubles(count1) + (rows > columns ? rows : columns);
}

inline constexpr int kMixedWorkInts = 4;

// cos and sin of 2 pi k/n (n > 0, k >= 0), reduced to the first octant by
// exact symmetry and evaluated in long double, so both are within about half
// an ulp of the true values and exact where the angle is a multiple of pi/2.
void unit_root(long long k, long long n, double& c, double& s);

// Twiddles of a length into `out` (mixed_twiddle_doubles(count) doubles);
// `scratch` (2(count/8 + 1) doubles) is overwritten.
void make_mixed_twiddles(int count, double* out, double* scratch);

// Builds the table for the key (a, b) unless work already holds it.
inline bool mixed_table_held(const int* work, int a, int b)
{
    return work[0] == -1 && work[2] == a && work[3] == b;
}
inline void mark_mixed_table(int* work, int a, int b)
{
    work[0] = -1;
    work[1] = 1;
    work[2] = a;
    work[3] = b;
}

// The constants of the 3- and 5-point DFTs, as correctly rounded literals:
// sin(2 pi/3), cos(2 pi/5), cos(4 pi/5), sin(2 pi/5), sin(4 pi/5).
inline constexpr double kSin3 = 0.86602540378443864676372317075294;
inline constexpr double kCos5a = 0.30901699437494742410229341718282;
inline constexpr double kCos5b = -0.80901699437494742410229341718282;
inline constexpr double kSin5a = 0.95105651629515357211643933337938;
inline constexpr double kSin5b = 0.58778525229247312916870595463907;

} // namespace numcore::detail

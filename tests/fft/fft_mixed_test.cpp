// Lengths 2^a 3^b 5^c that are not powers of two: every such length up to
// 2^16 values and a few longer ones against a DFT summed in long double, its
// error measured against the power-of-two engine's at the neighbouring powers
// of two; the buffer-size helpers; tables held across calls of other lengths;
// refused lengths; and the twiddles themselves.

#include "numcore/fft/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fft_test_support.hpp"
#include "numcore/fft/mixed_plan.hpp"

namespace numcore {
namespace {

using test::LongComplex;

constexpr FftPath kPaths[] = {FftPath::scalar, FftPath::sse2, FftPath::avx2};

bool smooth(int n)
{
    for (const int p : {2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

bool power_of_two(int n) { return (n & (n - 1)) == 0; }

// exp(2 pi i j/N), j < N, as the product high[a] low[b] for j = a B + b,
// B about sqrt(N): two tables small enough to stay in cache, evaluated
// directly in long double.
struct LongRoots {
    int count;
    int block;
    std::vector<LongComplex> low;
    std::vector<LongComplex> high;
    explicit LongRoots(int n)
        : count(n)
        , block(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))))
    {
        const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
        const auto root = [&](long long j) {
            const long double angle = two_pi * static_cast<long double>(j) / static_cast<long double>(n);
            return LongComplex{std::cos(angle), std::sin(angle)};
        };
        for (int b = 0; b < block; ++b) {
            low.push_back(root(b));
        }
        for (int a = 0; a * block < n; ++a) {
            high.push_back(root(static_cast<long long>(a) * block));
        }
    }
};

// X[k] = sum_j x[j] exp(sigma 2 pi i jk/N) at the bins asked for, each summed
// term by term in long double, the angle jk mod N carried as a B + b.
std::vector<LongComplex> dft_at(const std::vector<double>& x, const LongRoots& w, int sigma,
                                const std::vector<int>& bins)
{
    const int count = w.count;
    const long double sg = sigma;
    std::vector<LongComplex> out;
    const int ca = count / w.block;
    const int cb = count % w.block;
    for (const int k : bins) {
        const int ka = k / w.block;
        const int kb = k % w.block;
        long double sr[2] = {0.0L, 0.0L};
        long double si[2] = {0.0L, 0.0L};
        int a = 0;
        int b = 0;
        for (int j = 0; j < count; ++j) {
            const LongComplex& h = w.high[static_cast<std::size_t>(a)];
            const LongComplex& l = w.low[static_cast<std::size_t>(b)];
            const long double rr = h.re * l.re - h.im * l.im;
            const long double ri = sg * (h.re * l.im + h.im * l.re);
            const long double xr = x[2 * static_cast<std::size_t>(j)];
            const long double xi = x[2 * static_cast<std::size_t>(j) + 1];
            sr[j & 1] += xr * rr - xi * ri;
            si[j & 1] += xr * ri + xi * rr;
            // (a, b) += (ka, kb) with a carry, then less N when past it.
            b += kb;
            const int carry = b >= w.block ? 1 : 0;
            b -= carry * w.block;
            a += ka + carry;
            const int wrap = a * w.block + b >= count ? 1 : 0;
            a -= wrap * ca;
            b -= wrap * cb;
            const int borrow = b < 0 ? 1 : 0;
            b += borrow * w.block;
            a -= borrow;
        }
        out.push_back({sr[0] + sr[1], si[0] + si[1]});
    }
    return out;
}

// Every bin up to 512 values; above that 16 bins (0, 1, N/2, N-1 and random
// ones), and 6 above 4096 values, where the sums are long.
std::vector<int> bins_for(int count)
{
    std::vector<int> bins;
    if (count <= 512) {
        for (int k = 0; k < count; ++k) {
            bins.push_back(k);
        }
        return bins;
    }
    bins = {0, 1, count / 2, count - 1};
    std::mt19937 engine(static_cast<unsigned>(count));
    std::uniform_int_distribution<int> pick(0, count - 1);
    const std::size_t wanted = count <= 4096 ? 16 : 6;
    while (bins.size() < wanted) {
        bins.push_back(pick(engine));
    }
    return bins;
}

// ||got - ref|| / ||ref|| over the bins.
double error_at(const std::vector<double>& got, const std::vector<LongComplex>& ref, const std::vector<int>& bins)
{
    long double diff = 0.0L;
    long double norm = 0.0L;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const std::size_t k = static_cast<std::size_t>(bins[i]);
        const long double dr = got[2 * k] - ref[i].re;
        const long double di = got[2 * k + 1] - ref[i].im;
        diff += dr * dr + di * di;
        norm += ref[i].re * ref[i].re + ref[i].im * ref[i].im;
    }
    return static_cast<double>(std::sqrt(diff / norm));
}

// Exactly the helper sizes, so the sanitizer build flags any access beyond them.
std::vector<double> transformed_on(FftPath path, std::vector<double> x, int sign)
{
    const int count = static_cast<int>(x.size() / 2);
    std::vector<int> work(static_cast<std::size_t>(fft_1d_work_ints(count)), 0);
    std::vector<double> table(static_cast<std::size_t>(fft_1d_table_doubles(count)));
    complex_fft_1d_on(path, 2 * count, sign, x.data(), work.data(), table.data());
    return x;
}

// Worst error of the engine at `count` values over both signs, on the scalar path.
double worst_error(int count)
{
    const std::vector<double> x = test::random_doubles(2 * count, 777u + static_cast<unsigned>(count));
    const std::vector<int> bins = bins_for(count);
    const LongRoots w(count);
    double worst = 0.0;
    for (const int sign : {+1, -1}) {
        worst = std::max(worst, error_at(transformed_on(FftPath::scalar, x, sign), dft_at(x, w, sign, bins), bins));
    }
    return worst;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(MixedFft1d, EveryLengthUpTo65536AndSomeLongerMatchTheLongDoubleDftAsWellAsThePowersOfTwo)
{
    // The power-of-two engine's error at 2, 4, ..., 2^18 values is the yardstick.
    std::vector<double> base(19, 0.0);
    for (int e = 1; e <= 18; ++e) {
        base[static_cast<std::size_t>(e)] = worst_error(1 << e);
    }
    // The sanitizer build (ten times slower) stops the sweep at 2^12 values;
    // the optimised build covers all of them, and both the longer ones.
    std::vector<int> lengths;
    for (int count = 3; count <= (kSanitized ? 4096 : 65536); ++count) {
        if (smooth(count) && !power_of_two(count)) {
            lengths.push_back(count);
        }
    }
    if (kSanitized) {
        lengths.push_back(59049); // 3^10
    }
    lengths.push_back(78125);  // 5^7
    lengths.push_back(248832); // 2^10 3^5
    double worst_ratio = 0.0;
    int worst_at = 0;
    int checked = 0;
    for (const int count : lengths) {
        const std::vector<double> x = test::random_doubles(2 * count, 777u + static_cast<unsigned>(count));
        const std::vector<int> bins = bins_for(count);
        const LongRoots w(count);
        const int below = test::log2_of(count);
        // A floor of one ulp of 1 keeps the shortest lengths, whose power-of-two
        // neighbours are nearly exact, from asking for less than one rounding.
        const double yardstick = std::max({base[static_cast<std::size_t>(below)],
                                           base[static_cast<std::size_t>(below + 1)], 0x1p-52});
        // One table for every call of this length, built by the first.
        std::vector<int> work(static_cast<std::size_t>(fft_1d_work_ints(count)), 0);
        std::vector<double> table(static_cast<std::size_t>(fft_1d_table_doubles(count)));
        const auto on = [&](FftPath path, int sign) {
            std::vector<double> y = x;
            complex_fft_1d_on(path, 2 * count, sign, y.data(), work.data(), table.data());
            return y;
        };
        for (const int sign : {+1, -1}) {
            const std::vector<double> got = on(FftPath::scalar, sign);
            const double err = error_at(got, dft_at(x, w, sign, bins), bins);
            EXPECT_LT(err, 2.0 * yardstick) << count << " values, sign " << sign << ": error " << err
                                            << " against " << yardstick << " for the powers of two";
            if (err / yardstick > worst_ratio) {
                worst_ratio = err / yardstick;
                worst_at = count;
            }
            // Every path gives the scalar path's bits; sign 0 is sign +1.
            for (const FftPath path : kPaths) {
                if (path == FftPath::scalar || !fft_path_available(path)) {
                    continue;
                }
                EXPECT_TRUE(test::same_bits(on(path, sign).data(), got.data(), got.size()))
                    << fft_path_name(path) << ", " << count << " values, sign " << sign;
            }
            if (sign > 0) {
                EXPECT_TRUE(test::same_bits(on(FftPath::scalar, 0).data(), got.data(), got.size()))
                    << count << " values, sign 0";
            }
        }
        ++checked;
    }
    std::printf("[ measured ] %d lengths 2^a 3^b 5^c: worst error %.2f times that of the neighbouring powers of "
                "two (at %d values); power-of-two errors: 2^8 %.2e, 2^12 %.2e, 2^16 %.2e%s\n",
                checked, worst_ratio, worst_at, base[8], base[12], base[16], kSanitized ? " (sanitized build)" : "");
}

TEST(MixedFft1d, MinusThenPlusReturnsNTimesTheInputAndImpulsesGiveExactRoots)
{
    for (const int count : {3, 5, 6, 12, 24, 60, 1000}) {
        const std::vector<double> x = test::random_doubles(2 * count, 31u * static_cast<unsigned>(count));
        const std::vector<double> back = transformed_on(active_fft_path(), transformed_on(active_fft_path(), x, -1), +1);
        double worst = 0.0;
        for (std::size_t j = 0; j < x.size(); ++j) {
            worst = std::max(worst, std::abs(back[j] / count - x[j]));
        }
        EXPECT_LT(worst, 1e-14) << count << " values";
    }
    // An impulse at 1 gives the roots of unity themselves: each a product of
    // at most a few table entries, so within a couple of roundings of exact.
    for (const int count : {12, 20, 60, 1000}) {
        std::vector<double> x(static_cast<std::size_t>(2 * count), 0.0);
        x[2] = 1.0;
        const std::vector<double> got = transformed_on(FftPath::scalar, x, +1);
        for (int k = 0; k < count; ++k) {
            const long double angle = 2.0L * std::numbers::pi_v<long double> * k / count;
            EXPECT_NEAR(got[2 * static_cast<std::size_t>(k)], static_cast<double>(std::cos(angle)), 4e-16);
            EXPECT_NEAR(got[2 * static_cast<std::size_t>(k) + 1], static_cast<double>(std::sin(angle)), 4e-16);
        }
    }
}

// ---- two dimensions ----------------------------------------------------------------

struct Shape {
    int n1;
    int n2; // complex values per row
};

std::vector<double> transformed_2d_on(FftPath path, int n1, int n2, std::vector<double> x, int sign)
{
    test::Grid grid(n1, 2 * n2, x);
    std::vector<int> work(static_cast<std::size_t>(fft_2d_work_ints(n1, n2)), 0);
    std::vector<double> table(static_cast<std::size_t>(fft_2d_table_doubles(n1, n2)));
    complex_fft_2d_on(path, n1, 2 * n2, sign, grid.rows.data(), work.data(), table.data());
    return grid.block;
}

TEST(MixedFft2d, ShapesWithFactors3And5MatchTheDirectSumOnEveryPath)
{
    const Shape shapes[] = {{3, 3}, {5, 4}, {4, 6}, {1, 12}, {12, 1}, {2, 15}, {24, 24}, {6, 20}, {16, 9}, {48, 10}};
    for (const Shape s : shapes) {
        const std::vector<double> x =
            test::random_doubles(2 * s.n1 * s.n2, 55u * static_cast<unsigned>(s.n1) + static_cast<unsigned>(s.n2));
        std::vector<std::vector<double>> grid;
        for (int r = 0; r < s.n1; ++r) {
            grid.emplace_back(x.begin() + 2 * r * s.n2, x.begin() + 2 * (r + 1) * s.n2);
        }
        for (const int sign : {+1, -1}) {
            const std::vector<double> got = transformed_2d_on(FftPath::scalar, s.n1, s.n2, x, sign);
            EXPECT_LT(test::relative_l2_error(got.data(), test::direct_dft_2d(grid, sign)), 1e-15)
                << s.n1 << " x " << s.n2 << ", sign " << sign;
            for (const FftPath path : kPaths) {
                if (fft_path_available(path)) {
                    EXPECT_TRUE(test::same_bits(transformed_2d_on(path, s.n1, s.n2, x, sign).data(), got.data(),
                                                got.size()))
                        << fft_path_name(path) << ", " << s.n1 << " x " << s.n2 << ", sign " << sign;
                }
            }
        }
    }
}

// Each column of the 2D transform is the 1D transform of that column, and
// each row of rows-only input the 1D transform of the row, bit for bit.
TEST(MixedFft2d, ColumnsAndRowsAreThe1dTransformsBitForBit)
{
    const int n1 = 15;
    const int n2 = 6;
    std::vector<double> x(2 * n1 * n2, 0.0);
    const std::vector<double> column = test::random_doubles(2 * n1, 5u);
    for (int r = 0; r < n1; ++r) {
        x[2 * static_cast<std::size_t>(r * n2)] = column[2 * static_cast<std::size_t>(r)];
        x[2 * static_cast<std::size_t>(r * n2) + 1] = column[2 * static_cast<std::size_t>(r) + 1];
    }
    for (const int sign : {+1, -1}) {
        const std::vector<double> got = transformed_2d_on(FftPath::scalar, n1, n2, x, sign);
        const std::vector<double> want = transformed_on(FftPath::scalar, column, sign);
        for (int r = 0; r < n1; ++r) {
            for (int c = 0; c < n2; ++c) {
                // Row r holds the constant row X[r]: every column the same value.
                EXPECT_EQ(got[2 * static_cast<std::size_t>(r * n2 + c)], want[2 * static_cast<std::size_t>(r)]);
                EXPECT_EQ(got[2 * static_cast<std::size_t>(r * n2 + c) + 1],
                          want[2 * static_cast<std::size_t>(r) + 1]);
            }
        }
    }
}

// ---- buffers held across calls ------------------------------------------------------

TEST(MixedFftTables, OneBufferPairServesCallsOfChangingLengthWithFreshBits)
{
    // Buffers large enough for every length below, work[0] = 0 once.
    const int lengths[] = {24, 25, 24, 32, 24, 30, 16, 45, 1, 3};
    int work_ints = 0;
    int table_doubles = 0;
    for (const int n : lengths) {
        work_ints = std::max(work_ints, fft_1d_work_ints(n));
        table_doubles = std::max(table_doubles, fft_1d_table_doubles(n));
    }
    std::vector<int> work(static_cast<std::size_t>(work_ints), 0);
    std::vector<double> table(static_cast<std::size_t>(table_doubles));
    for (const FftPath path : kPaths) {
        if (!fft_path_available(path)) {
            continue;
        }
        for (const int n : lengths) {
            for (const int sign : {+1, -1}) {
                const std::vector<double> x = test::random_doubles(2 * n, static_cast<unsigned>(n + sign));
                std::vector<double> held = x;
                complex_fft_1d_on(path, 2 * n, sign, held.data(), work.data(), table.data());
                EXPECT_TRUE(test::same_bits(held.data(), transformed_on(path, x, sign).data(), held.size()))
                    << fft_path_name(path) << ", " << n << " values after other lengths, sign " << sign;
            }
        }
        // A 2D table of the same sizes is keyed apart from the 1D one.
        const std::vector<double> x = test::random_doubles(2 * 24, 9u);
        std::vector<double> grid_block = x;
        double* row = grid_block.data();
        std::vector<int> work2(static_cast<std::size_t>(fft_2d_work_ints(1, 24)), 0);
        std::vector<double> table2(static_cast<std::size_t>(
            std::max(fft_2d_table_doubles(1, 24), fft_1d_table_doubles(24))));
        complex_fft_2d_on(path, 1, 48, +1, &row, work2.data(), table2.data());
        std::vector<double> line = x;
        complex_fft_1d_on(path, 48, +1, line.data(), work2.data(), table2.data());
        EXPECT_TRUE(test::same_bits(line.data(), transformed_on(path, x, +1).data(), line.size()));
        EXPECT_TRUE(test::same_bits(grid_block.data(), line.data(), line.size()));
    }
}

TEST(MixedFftTables, BufferSizesForPowersOfTwoAreTheDocumentedOnes)
{
    for (int n = 2; n <= 1 << 16; n *= 2) {
        EXPECT_EQ(fft_1d_table_doubles(n), n / 2) << n; // 2n doubles / 4
        EXPECT_EQ(fft_1d_work_ints(n), std::max(4, 2 + test::bit_reverse_area(2 * n))) << n;
    }
    for (int n1 = 1; n1 <= 256; n1 *= 2) {
        for (int n2 = 1; n2 <= 256; n2 *= 2) {
            const test::Scratch2d s(n1, 2 * n2);
            EXPECT_EQ(static_cast<std::size_t>(fft_2d_table_doubles(n1, n2)), std::max<std::size_t>(1, s.table.size()));
            EXPECT_EQ(static_cast<std::size_t>(fft_2d_work_ints(n1, n2)), std::max<std::size_t>(4, s.work.size()));
        }
    }
    // Other lengths: twiddles (2(N-1)) and scratch (2N) for 1D.
    EXPECT_EQ(fft_1d_table_doubles(24), 2 * 23 + 2 * 24);
    EXPECT_EQ(fft_1d_work_ints(24), 4);
}

TEST(MixedFftLengths, SupportedLengthsAndRefusals)
{
    struct Case {
        int n;
        bool supported;
    };
    for (const Case c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{7, false}, Case{0, false},
                         Case{-3, false}, Case{14, false}, Case{1 << 26, true}, Case{43046721, true}, // 3^16
                         Case{3 << 25, false}, Case{2 * 3 * 5 * 7, false}, Case{48828125, true}}) {     // 5^11
        EXPECT_EQ(fft_length_supported(c.n), c.supported) << c.n;
        if (!c.supported) {
            EXPECT_EQ(fft_1d_table_doubles(c.n), 0) << c.n;
            EXPECT_EQ(fft_1d_work_ints(c.n), 0) << c.n;
        }
    }
    int work[4] = {0, 0, 0, 0};
    double data[30] = {};
    double table[1] = {};
    for (const int n : {14, 15, 22}) { // 7 values, an odd count of doubles, 11 values
        try {
            complex_fft_1d(n, +1, data, work, table);
            ADD_FAILURE() << n << " doubles were taken";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(std::to_string(n)), std::string::npos) << what;
            EXPECT_NE(what.find("a product of powers of 2, 3 and 5"), std::string::npos) << what;
        }
    }
    double* rows[7] = {data, data, data, data, data, data, data};
    EXPECT_THROW(complex_fft_2d(7, 4, +1, rows, work, table), std::invalid_argument);
    EXPECT_THROW(complex_fft_2d(3, 14, +1, rows, work, table), std::invalid_argument);
}

// ---- twiddles --------------------------------------------------------------------------

// |got - exact| in ulps of the rounded exact value, less what the long-double
// reference itself may be off by: its angle 2 pi k/n carries a relative error
// of a few 2^-64, up to about 1e-18 in absolute terms for the largest angles.
double ulp_distance(double got, long double exact)
{
    const double rounded = static_cast<double>(exact);
    const double ulp = std::nextafter(std::abs(rounded), 2.0) - std::abs(rounded);
    const long double off = std::abs(static_cast<long double>(got) - exact) - 2e-18L;
    return off > 0.0L ? static_cast<double>(off / ulp) : 0.0;
}

TEST(MixedFftTwiddles, RootsAreWithinHalfAnUlpAndExactOnTheAxes)
{
    double worst = 0.0;
    for (const int n : {3, 5, 12, 15, 24, 60, 96, 120, 1000, 3125, 2187}) {
        for (int k = 0; k < n; ++k) {
            double c = 0.0;
            double s = 0.0;
            detail::unit_root(k, n, c, s);
            const long double angle = 2.0L * std::numbers::pi_v<long double> * k / n;
            // Off the axes (where the values are checked exactly below).
            if (k % (n % 4 == 0 ? n / 4 : n) != 0 && 2 * k != n) {
                worst = std::max({worst, ulp_distance(c, std::cos(angle)), ulp_distance(s, std::sin(angle))});
            }
            // Symmetries hold exactly.
            double c2 = 0.0;
            double s2 = 0.0;
            detail::unit_root(n - k, n, c2, s2);
            EXPECT_EQ(c2, c) << k << "/" << n;
            EXPECT_EQ(s2, k == 0 ? s : -s) << k << "/" << n;
            if (4 * k == n) {
                EXPECT_EQ(c, 0.0);
                EXPECT_EQ(s, 1.0);
            }
            if (2 * k == n) {
                EXPECT_EQ(c, -1.0);
                EXPECT_EQ(s, 0.0);
            }
        }
    }
    // Rounding a long-double value once more can add a hair to half an ulp.
    EXPECT_LT(worst, 0.501);
    std::printf("[ measured ] twiddles: worst distance %.4f ulp from the exact roots\n", worst);
    // The 3- and 5-point constants are the correctly rounded values.
    const long double pi = std::numbers::pi_v<long double>;
    EXPECT_EQ(detail::kSin3, static_cast<double>(std::sin(2.0L * pi / 3.0L)));
    EXPECT_EQ(detail::kCos5a, static_cast<double>(std::cos(2.0L * pi / 5.0L)));
    EXPECT_EQ(detail::kCos5b, static_cast<double>(std::cos(4.0L * pi / 5.0L)));
    EXPECT_EQ(detail::kSin5a, static_cast<double>(std::sin(2.0L * pi / 5.0L)));
    EXPECT_EQ(detail::kSin5b, static_cast<double>(std::sin(4.0L * pi / 5.0L)));
}

} // namespace
} // namespace numcore

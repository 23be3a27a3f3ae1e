// Every path of the engine against the frozen copy of the engine as it stood
// before the vector paths (tests/fft/frozen), byte for byte: the programs'
// pinned tables were written with those bits. The scalar path is compared as
// well, so a change to the reference code itself cannot slip through.
//
// Inputs: random values, and values that exercise the IEEE corner cases the
// butterflies pass through (signed zeros, subnormals, infinities, NaNs of
// both signs and several payloads), where "the same operations in the same
// order" is the only way to get the same bytes. Random data and data of
// zeros and subnormals must match byte for byte with no exception; see
// `compare` for the one freedom NaNs have.

#include "numcore/fft/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fft_test_support.hpp"
#include "frozen/fft.hpp"

namespace numcore {
namespace {

using test::Grid;
using test::Scratch2d;

constexpr FftPath kPaths[] = {FftPath::scalar, FftPath::sse2, FftPath::avx2};
constexpr int kSigns[] = {+1, 0, -1};

// ---- inputs -----------------------------------------------------------------------

enum class Input { random, zeros_and_subnormals, sparse_specials, dense_specials };

const char* input_name(Input kind)
{
    switch (kind) {
    case Input::random:
        return "random";
    case Input::zeros_and_subnormals:
        return "zeros and subnormals";
    case Input::sparse_specials:
        return "sparse specials";
    case Input::dense_specials:
        return "dense specials";
    }
    return "?";
}

constexpr Input kInputs[] = {Input::random, Input::zeros_and_subnormals, Input::sparse_specials,
                             Input::dense_specials};

double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// Special values: both zeros, subnormals from the smallest up, the largest
// finite values, both infinities, and quiet NaNs of both signs with different
// payloads (the x86 "default NaN" 0xfff8... that inf - inf produces among them).
const std::vector<double>& specials()
{
    static const std::vector<double> values = {
        0.0,
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        from_bits(0x000fffffffffffffULL), // largest subnormal
        -from_bits(0x0008000000000001ULL),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        from_bits(0x7ff8000000000000ULL),
        from_bits(0xfff8000000000000ULL),
        from_bits(0x7ff8000000001234ULL),
        from_bits(0xfffc00000000abcdULL),
    };
    return values;
}

std::vector<double> input(Input kind, int n, std::uint64_t seed)
{
    std::vector<double> x = test::random_doubles(n, seed);
    std::mt19937_64 engine(seed ^ 0x9e3779b97f4a7c15ULL);
    const std::vector<double>& special = specials();
    std::uniform_int_distribution<std::size_t> pick(0, special.size() - 1);
    switch (kind) {
    case Input::random:
        break;
    case Input::zeros_and_subnormals:
        // Signed zeros and subnormals (scaled random values down to the
        // smallest exponents), no infinity or NaN: every sign of zero and every
        // gradual underflow has to come out the same.
        for (double& v : x) {
            const auto r = engine() % 4;
            v = r == 0 ? (engine() % 2 ? 0.0 : -0.0) : v * std::ldexp(1.0, -1060 + static_cast<int>(engine() % 40));
        }
        break;
    case Input::sparse_specials:
        // About one value in 16 special: most outputs finite, a few NaN or inf.
        for (double& v : x) {
            if (engine() % 16 == 0) {
                v = special[pick(engine)];
            }
        }
        break;
    case Input::dense_specials:
        for (double& v : x) {
            v = special[pick(engine)];
        }
        break;
    }
    return x;
}

// ---- comparison ---------------------------------------------------------------------

// Which NaN comes out of a sum or product of two NaNs is not fixed by the
// source: x86 returns the first operand's, and the compiler commutes + and *
// freely while it allocates registers (the 4-point transform of four values
// whose eight parts are NaNs with payloads 1..8 gives payloads 7 8 1 3 5 6 4 2
// from the scalar code, which reads its operands in the other order in half of
// its sums). So a NaN must meet a NaN, of any sign and payload; every other
// double must be the same bytes.
struct Comparison {
    std::size_t differing = 0;    // not the same bytes, and not NaN against NaN
    std::size_t other_nan = 0;    // NaN against a NaN of another sign or payload
    std::size_t first = 0;
};

Comparison compare(const std::vector<double>& got, const std::vector<double>& want)
{
    Comparison c;
    if (test::same_bits(got.data(), want.data(), want.size())) {
        return c;
    }
    for (std::size_t j = 0; j < want.size(); ++j) {
        if (test::bits_of(got[j]) == test::bits_of(want[j])) {
            continue;
        }
        if (std::isnan(got[j]) && std::isnan(want[j])) {
            ++c.other_nan;
        } else if (c.differing++ == 0) {
            c.first = j;
        }
    }
    return c;
}

// Empty when equal as above, otherwise where and how they first differ.
std::string first_difference(const std::vector<double>& got, const std::vector<double>& want)
{
    const Comparison c = compare(got, want);
    if (c.differing == 0) {
        return {};
    }
    char text[160];
    std::snprintf(text, sizeof text, "%zu doubles differ, first at %zu: %016" PRIx64 " instead of %016" PRIx64,
                  c.differing, c.first, test::bits_of(got[c.first]), test::bits_of(want[c.first]));
    return text;
}

// ---- one dimension --------------------------------------------------------------------

std::vector<double> frozen_1d(std::vector<double> x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<int> work(static_cast<std::size_t>(2 + test::bit_reverse_area(n)), 0);
    std::vector<double> table(static_cast<std::size_t>(n / 4));
    frozen::complex_fft_1d(n, sign, x.data(), work.data(), table.data());
    return x;
}

std::vector<double> path_1d(FftPath path, std::vector<double> x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<int> work(static_cast<std::size_t>(2 + test::bit_reverse_area(n)), 0);
    std::vector<double> table(static_cast<std::size_t>(n / 4));
    complex_fft_1d_on(path, n, sign, x.data(), work.data(), table.data());
    return x;
}

// Under the sanitizers 2^18 values take about 7 s and every doubling doubles
// that (the whole suite runs there three times, once per path); that build
// stops at 2^18 values and the optimised build covers 2^19 and 2^20.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLongestLog2 = 18;
#else
constexpr int kLongestLog2 = 20;
#endif

class PathBits1d : public ::testing::TestWithParam<int> {};

TEST_P(PathBits1d, EveryPathEqualsTheFrozenEngineByteForByte)
{
    const int count = 1 << GetParam();
    const int n = 2 * count;
    int compared = 0;
    for (const Input kind : kInputs) {
        const std::vector<double> x = input(kind, n, 4242u + static_cast<unsigned>(n) + static_cast<unsigned>(kind));
        for (const int sign : kSigns) {
            const std::vector<double> want = frozen_1d(x, sign);
            for (const FftPath path : kPaths) {
                if (!fft_path_available(path)) {
                    continue;
                }
                const std::string diff = first_difference(path_1d(path, x, sign), want);
                EXPECT_TRUE(diff.empty()) << fft_path_name(path) << ", " << input_name(kind) << ", sign " << sign
                                          << ": " << diff;
                ++compared;
            }
        }
    }
    // At least the scalar and sse2 paths, for every input and sign.
    EXPECT_GE(compared, 2 * 4 * 3);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, PathBits1d, ::testing::Range(0, kLongestLog2 + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = "N";
                             name += std::to_string(1 << info.param);
                             return name;
                         });

// One table held for the longest length serves every shorter one: the vector
// paths read it as a prefix exactly as the scalar path does.
TEST(PathBitsHeldTable, HeldLargeTableServesEveryShorterLengthWithTheSameBits)
{
    const int largest = 1 << 14;
    for (const FftPath path : kPaths) {
        if (!fft_path_available(path)) {
            continue;
        }
        std::vector<int> work(static_cast<std::size_t>(2 + test::bit_reverse_area(largest)), 0);
        std::vector<double> table(largest / 4);
        make_twiddle_table(largest / 4, work.data(), table.data());
        for (int n = 2; n <= largest; n *= 2) {
            for (const int sign : kSigns) {
                const std::vector<double> x = input(Input::sparse_specials, n, static_cast<unsigned>(n));
                std::vector<double> got = x;
                complex_fft_1d_on(path, n, sign, got.data(), work.data(), table.data());
                ASSERT_EQ(work[0], largest / 4);
                const std::string diff = first_difference(got, frozen_1d(x, sign));
                EXPECT_TRUE(diff.empty()) << fft_path_name(path) << ", n " << n << ", sign " << sign << ": " << diff;
            }
        }
    }
}

// ---- two dimensions -------------------------------------------------------------------

std::vector<double> frozen_2d(int n1, int n2, const std::vector<double>& x, int sign)
{
    Grid grid(n1, n2, x);
    Scratch2d s(n1, n2);
    frozen::complex_fft_2d(n1, n2, sign, grid.rows.data(), s.work.data(), s.table.data());
    return grid.block;
}

std::vector<double> path_2d(FftPath path, int n1, int n2, const std::vector<double>& x, int sign)
{
    Grid grid(n1, n2, x);
    Scratch2d s(n1, n2);
    complex_fft_2d_on(path, n1, n2, sign, grid.rows.data(), s.work.data(), s.table.data());
    return grid.block;
}

TEST(PathBits2d, EveryShapeUpTo64By128ValuesEqualsTheFrozenEngineByteForByte)
{
    for (int n1 = 1; n1 <= 64; n1 *= 2) {
        for (int count2 = 1; count2 <= 128; count2 *= 2) {
            const int n2 = 2 * count2;
            for (const Input kind : kInputs) {
                const std::vector<double> x =
                    input(kind, n1 * n2, 99u * static_cast<unsigned>(n1) + static_cast<unsigned>(n2));
                for (const int sign : kSigns) {
                    const std::vector<double> want = frozen_2d(n1, n2, x, sign);
                    for (const FftPath path : kPaths) {
                        if (!fft_path_available(path)) {
                            continue;
                        }
                        const std::string diff = first_difference(path_2d(path, n1, n2, x, sign), want);
                        EXPECT_TRUE(diff.empty()) << fft_path_name(path) << ", " << n1 << " x " << count2
                                                  << " values, " << input_name(kind) << ", sign " << sign << ": "
                                                  << diff;
                    }
                }
            }
        }
    }
}

// ---- where the caller's buffers lie --------------------------------------------------
//
// The vector paths choose their register widths and the grouping of the
// reversal's exchanges by the buffer's address (a run 16 bytes past a 32-byte
// boundary starts and ends with one value in a 128-bit register; the
// exchanges are grouped by 64-byte lines). The bits must not depend on that:
// every path, data at every multiple of 8 bytes past a 64-byte line, against
// the frozen engine.

constexpr int kPlacements[] = {0, 8, 16, 24, 32, 40, 48, 56};

// `values` copied to `offset` bytes past a 64-byte boundary, inside a block of
// its own; the copy is read back by `values_at`.
struct Placed {
    std::vector<double> block;
    double* at;
    Placed(const std::vector<double>& values, int offset)
        : block(values.size() + 16)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(block.data());
        const std::uintptr_t line = (base + 63) / 64 * 64;
        at = reinterpret_cast<double*>(line + static_cast<std::uintptr_t>(offset));
        std::copy(values.begin(), values.end(), at);
    }
    std::vector<double> values_at(std::size_t count) const { return {at, at + count}; }
};

TEST(PathBitsPlacement, EveryPathGivesTheFrozenBitsAtEveryPlacementOfTheData)
{
    // Up to 2^16 values: past 4096 values the vector paths work depth first.
    for (int log2 = 0; log2 <= 16; ++log2) {
        const int n = 2 << log2;
        for (const Input kind : {Input::random, Input::sparse_specials}) {
            const std::vector<double> x = input(kind, n, 777u + static_cast<unsigned>(n));
            for (const int sign : {+1, -1}) {
                const std::vector<double> want = frozen_1d(x, sign);
                for (const FftPath path : kPaths) {
                    if (!fft_path_available(path)) {
                        continue;
                    }
                    for (const int offset : kPlacements) {
                        Placed data(x, offset);
                        std::vector<int> work(static_cast<std::size_t>(2 + test::bit_reverse_area(n)), 0);
                        std::vector<double> table(static_cast<std::size_t>(n / 4));
                        complex_fft_1d_on(path, n, sign, data.at, work.data(), table.data());
                        const std::string diff = first_difference(data.values_at(x.size()), want);
                        EXPECT_TRUE(diff.empty()) << fft_path_name(path) << ", " << n / 2 << " values at "
                                                  << offset << " bytes past a line, " << input_name(kind)
                                                  << ", sign " << sign << ": " << diff;
                    }
                }
            }
        }
    }
}

// Rows of a 2D array may lie anywhere: rows at offsets that differ from row to
// row, so the four rows of a column butterfly are sometimes equally and
// sometimes unequally placed, and rows all 16 bytes off a 32-byte boundary.
TEST(PathBitsPlacement, EveryPathGivesTheFrozenBitsWithRowsPlacedApart)
{
    const int row_offsets[][4] = {{16, 16, 16, 16}, {0, 16, 32, 48}, {16, 8, 0, 24}, {48, 48, 16, 16}};
    for (int n1 = 1; n1 <= 32; n1 *= 2) {
        for (int count2 = 1; count2 <= 128; count2 *= 2) {
            const int n2 = 2 * count2;
            const std::vector<double> x = input(Input::random, n1 * n2, 31u * static_cast<unsigned>(n1 + n2));
            for (const int sign : {+1, -1}) {
                const std::vector<double> want = frozen_2d(n1, n2, x, sign);
                for (const FftPath path : kPaths) {
                    if (!fft_path_available(path)) {
                        continue;
                    }
                    for (const auto& offsets : row_offsets) {
                        // Each row in a stretch of its own, 64-byte aligned, then moved by its offset.
                        const int stride = (n2 + 8 + 7) / 8 * 8;
                        std::vector<double> block(static_cast<std::size_t>(n1 * stride + 8));
                        const auto base = reinterpret_cast<std::uintptr_t>(block.data());
                        double* first = reinterpret_cast<double*>((base + 63) / 64 * 64);
                        std::vector<double*> rows;
                        for (int r = 0; r < n1; ++r) {
                            rows.push_back(first + r * stride + offsets[r % 4] / 8);
                            std::copy(x.begin() + r * n2, x.begin() + (r + 1) * n2, rows.back());
                        }
                        Scratch2d s(n1, n2);
                        complex_fft_2d_on(path, n1, n2, sign, rows.data(), s.work.data(), s.table.data());
                        std::vector<double> got;
                        for (int r = 0; r < n1; ++r) {
                            got.insert(got.end(), rows[r], rows[r] + n2);
                        }
                        const std::string diff = first_difference(got, want);
                        EXPECT_TRUE(diff.empty()) << fft_path_name(path) << ", " << n1 << " x " << count2
                                                  << " values, row offsets " << offsets[0] << " " << offsets[1]
                                                  << " " << offsets[2] << " " << offsets[3] << ", sign " << sign
                                                  << ": " << diff;
                    }
                }
            }
        }
    }
}

// ---- the path in use --------------------------------------------------------------------

TEST(FftPath, ActivePathIsAvailableAndIsWhatTheTransformsUse)
{
    const FftPath active = active_fft_path();
    EXPECT_TRUE(fft_path_available(active));
    EXPECT_TRUE(fft_path_available(FftPath::scalar));
    EXPECT_TRUE(fft_path_available(FftPath::sse2));
    const char* requested = std::getenv("NUMCORE_FFT_PATH");
    if (requested != nullptr && requested[0] != '\0') {
        EXPECT_STREQ(fft_path_name(active), requested);
    } else {
        EXPECT_EQ(active, fft_path_available(FftPath::avx2) ? FftPath::avx2 : FftPath::sse2);
    }
    std::printf("[ measured ] active FFT path: %s (avx2 %s on this CPU)\n", fft_path_name(active),
                fft_path_available(FftPath::avx2) ? "available" : "not available");
}

// The path this run must be on: NUMCORE_EXPECTED_FFT_PATH, which CTest sets
// beside NUMCORE_FFT_PATH for the re-runs on the narrower paths; by hand, the
// path NUMCORE_FFT_PATH asks for; otherwise the widest the CPU has. Every
// transform reports the path it ran on, so a transform that ignored the
// request (or a re-run that lost its environment) fails here even though
// every path gives the same bits.
TEST(FftPath, TheTransformsRunOnThePathTheRunExpects)
{
    const char* expected_name = std::getenv("NUMCORE_EXPECTED_FFT_PATH");
    if (expected_name == nullptr || expected_name[0] == '\0') {
        expected_name = std::getenv("NUMCORE_FFT_PATH");
    }
    const bool widest = expected_name == nullptr || expected_name[0] == '\0';
    const FftPath expected =
        widest ? (fft_path_available(FftPath::avx2) ? FftPath::avx2 : FftPath::sse2)
               : (std::string(expected_name) == "scalar" ? FftPath::scalar
                  : std::string(expected_name) == "sse2" ? FftPath::sse2
                                                         : FftPath::avx2);
    if (!widest) {
        ASSERT_STREQ(fft_path_name(expected), expected_name);
    }
    EXPECT_EQ(active_fft_path(), expected) << "active " << fft_path_name(active_fft_path());
    // A power of two and a length with factors 3 and 5, in one and two dimensions.
    for (const int count : {8, 24, 15}) {
        std::vector<double> x = test::random_doubles(2 * count, 3u);
        std::vector<int> work(static_cast<std::size_t>(fft_1d_work_ints(count)), 0);
        std::vector<double> table(static_cast<std::size_t>(fft_1d_table_doubles(count)));
        const FftPath ran = complex_fft_1d(2 * count, -1, x.data(), work.data(), table.data());
        EXPECT_EQ(ran, expected) << count << " values ran on " << fft_path_name(ran);
    }
    for (const auto& [n1, n2] : {std::pair{8, 8}, std::pair{6, 10}}) {
        Grid grid(n1, 2 * n2, test::random_doubles(2 * n1 * n2, 4u));
        std::vector<int> work(static_cast<std::size_t>(fft_2d_work_ints(n1, n2)), 0);
        std::vector<double> table(static_cast<std::size_t>(fft_2d_table_doubles(n1, n2)));
        const FftPath ran = complex_fft_2d(n1, 2 * n2, +1, grid.rows.data(), work.data(), table.data());
        EXPECT_EQ(ran, expected) << n1 << " x " << n2 << " ran on " << fft_path_name(ran);
    }
}

// ---- lengths with factors 3 and 5: every path against the scalar path ---------------

std::vector<double> mixed_1d(FftPath path, std::vector<double> x, int sign)
{
    const int count = static_cast<int>(x.size() / 2);
    std::vector<int> work(static_cast<std::size_t>(fft_1d_work_ints(count)), 0);
    std::vector<double> table(static_cast<std::size_t>(fft_1d_table_doubles(count)));
    complex_fft_1d_on(path, 2 * count, sign, x.data(), work.data(), table.data());
    return x;
}

std::vector<double> mixed_2d(FftPath path, int n1, int n2, const std::vector<double>& x, int sign)
{
    Grid grid(n1, 2 * n2, x);
    std::vector<int> work(static_cast<std::size_t>(fft_2d_work_ints(n1, n2)), 0);
    std::vector<double> table(static_cast<std::size_t>(fft_2d_table_doubles(n1, n2)));
    complex_fft_2d_on(path, n1, 2 * n2, sign, grid.rows.data(), work.data(), table.data());
    return grid.block;
}

TEST(PathBitsMixed, EveryPathEqualsTheScalarPathOnSpecialValuesToo)
{
    for (const int count : {3, 5, 6, 9, 10, 12, 15, 20, 24, 25, 30, 45, 48, 60, 96, 100, 120, 125, 243, 384, 1000,
                            2187, 3125, 6144}) {
        for (const Input kind : kInputs) {
            const std::vector<double> x = input(kind, 2 * count, 77u + static_cast<unsigned>(count));
            for (const int sign : kSigns) {
                const std::vector<double> want = mixed_1d(FftPath::scalar, x, sign);
                for (const FftPath path : kPaths) {
                    if (path == FftPath::scalar || !fft_path_available(path)) {
                        continue;
                    }
                    const std::string diff = first_difference(mixed_1d(path, x, sign), want);
                    EXPECT_TRUE(diff.empty()) << fft_path_name(path) << ", " << count << " values, "
                                              << input_name(kind) << ", sign " << sign << ": " << diff;
                }
            }
        }
    }
    const int sides[] = {1, 2, 3, 5, 6, 8, 12, 15, 16, 24};
    for (const int n1 : sides) {
        for (const int n2 : sides) {
            if ((n1 & (n1 - 1)) == 0 && (n2 & (n2 - 1)) == 0) {
                continue; // powers of two both ways: the frozen comparison above
            }
            for (const Input kind : kInputs) {
                const std::vector<double> x = input(kind, 2 * n1 * n2, 13u * static_cast<unsigned>(n1 + 7 * n2));
                for (const int sign : kSigns) {
                    const std::vector<double> want = mixed_2d(FftPath::scalar, n1, n2, x, sign);
                    for (const FftPath path : kPaths) {
                        if (path == FftPath::scalar || !fft_path_available(path)) {
                            continue;
                        }
                        const std::string diff = first_difference(mixed_2d(path, n1, n2, x, sign), want);
                        EXPECT_TRUE(diff.empty()) << fft_path_name(path) << ", " << n1 << " x " << n2 << ", "
                                                  << input_name(kind) << ", sign " << sign << ": " << diff;
                    }
                }
            }
        }
    }
}

// The choice is made once per process, so each request runs in a fresh
// process ("threadsafe" death tests re-execute the test binary).
TEST(FftPathDeathTest, UnknownPathEndsTheRunWithAMessageAndStatus1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* before = std::getenv("NUMCORE_FFT_PATH");
    const std::string saved = before == nullptr ? "" : before;
    setenv("NUMCORE_FFT_PATH", "vector9", 1);
    EXPECT_EXIT(active_fft_path(), ::testing::ExitedWithCode(1), "unknown path \"vector9\"");
    if (before == nullptr) {
        unsetenv("NUMCORE_FFT_PATH");
    } else {
        setenv("NUMCORE_FFT_PATH", saved.c_str(), 1);
    }
}

} // namespace
} // namespace numcore

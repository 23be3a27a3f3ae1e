// Lattice and line FFT adapters against direct DFT sums in long double.

#include "numcore/transforms/lattice_fft.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace numcore {
namespace {

using test::LComplex;

using test::direct_dft;

// S'[kx][ky] = sum_{x,y} S[x][y] exp(sigma 2 pi i (x kx + y ky)/8).
std::array<std::array<LComplex, 8>, 8> direct_dft_2d(const LatticeSlice& s, int sigma)
{
    std::array<std::array<LComplex, 8>, 8> out{};
    for (int kx = 0; kx < 8; ++kx) {
        for (int ky = 0; ky < 8; ++ky) {
            LComplex sum = 0.0L;
            for (int x = 0; x < 8; ++x) {
                for (int y = 0; y < 8; ++y) {
                    // The argument counts in steps of pi / 8, hence the factor 2: x = kx = 1 with
                    // y = 0 gives exp(sigma i pi / 4).
                    sum += test::widen(s[x][y]) * test::phase(2LL * sigma * (x * kx + y * ky), 8);
                }
            }
            out[kx][ky] = sum;
        }
    }
    return out;
}

// sigma is the exponent sign the FFT engine takes from `sign`; flagged says
// whether the call must print "flag error".
struct SignCase {
    int sign;
    // Passed on to line_fft_64; the other two transforms take no such argument, and their tables
    // leave it 0.
    int normalise;
    int sigma;
    // Whether the reference carries the factor 1/64. In the tables that holds for normalise equal
    // to 1, not for other nonzero values.
    bool scaled;
    bool flagged;
};

// googletest finds this overload by argument-dependent lookup and prints it for a failing case,
// instead of the raw bytes of the struct.
void PrintTo(const SignCase& c, std::ostream* os)
{
    *os << "sign " << c.sign << ", normalise " << c.normalise;
}

// Test names may not contain a minus sign, so a negative value gets the prefix m: sign -3 with
// normalise 1 becomes sign_m3_normalise_1. Sign and normalise together must stay unique within a
// table, or two cases would share a name.
std::string case_name(const testing::TestParamInfo<SignCase>& info)
{
    std::ostringstream name;
    for (const auto& [label, v] : {std::pair{"sign_", info.param.sign}, std::pair{"_normalise_", info.param.normalise}}) {
        name << label << (v < 0 ? "m" : "") << (v < 0 ? -v : v);
    }
    return name.str();
}

class LineFft64 : public testing::TestWithParam<SignCase> {};

TEST_P(LineFft64, MatchesDirectSumAndFlagsOnlyBadSigns)
{
    const SignCase c = GetParam();
    // The seed is derived from the case, so each one has its own reproducible input whatever the
    // order or filter of the run.
    std::mt19937_64 rng(0x5eed6400 + 17 * c.sign + c.normalise);
    std::array<Complex, 64> line;
    for (auto& v : line) {
        v = test::random_complex(rng);
    }
    // Taken before the call, which overwrites the line in place.
    const auto want = direct_dft(line.data(), 64, c.sigma, c.scaled ? 1.0L / 64 : 1.0L);

    testing::internal::CaptureStdout();
    line_fft_64(line.data(), c.sign, c.normalise);
    const std::string out = testing::internal::GetCapturedStdout();
    // A bad sign must be reported exactly once, and the transform still has to deliver the result
    // checked below.
    EXPECT_EQ(test::flag_error_lines(out), c.flagged ? 1 : 0) << "stdout: [" << out << "]";

    long double worst = 0.0L;
    for (int k = 0; k < 64; ++k) {
        worst = std::max(worst, test::abs_error(line[k], want[k]));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-13L);
}

// Signs 0 and 2 are expected to act as +1 and -3 as -1, each with a flag error. Normalise 2 and -1
// are expected to leave the result unscaled without any message. The last case combines a bad sign
// with scaling: the two are independent.
INSTANTIATE_TEST_SUITE_P(Signs, LineFft64,
                         testing::Values(SignCase{1, 0, 1, false, false}, SignCase{-1, 0, -1, false, false},
                                         SignCase{1, 1, 1, true, false}, SignCase{-1, 1, -1, true, false},
                                         SignCase{1, 2, 1, false, false}, SignCase{-1, -1, -1, false, false},
                                         SignCase{0, 0, 1, false, true}, SignCase{2, 0, 1, false, true},
                                         SignCase{-3, 0, -1, false, true}, SignCase{-3, 1, -1, true, true}),
                         case_name);

class LineFft16 : public testing::TestWithParam<SignCase> {};

// The same check for the length 16 transform, which has no normalise argument and so never scales.
// The sums are four times shorter, and the bound is ten times tighter.
TEST_P(LineFft16, MatchesDirectSumAndFlagsOnlyBadSigns)
{
    const SignCase c = GetParam();
    std::mt19937_64 rng(0x5eed1600 + 17 * c.sign);
    std::array<Complex, 16> line;
    for (auto& v : line) {
        v = test::random_complex(rng);
    }
    const auto want = direct_dft(line.data(), 16, c.sigma, 1.0L);

    testing::internal::CaptureStdout();
    line_fft_16(line.data(), c.sign);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::flag_error_lines(out), c.flagged ? 1 : 0) << "stdout: [" << out << "]";

    long double worst = 0.0L;
    for (int k = 0; k < 16; ++k) {
        worst = std::max(worst, test::abs_error(line[k], want[k]));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-14L);
}

// Normalise and scaled stay at 0 and false throughout; the sign alone tells these cases and their
// names apart.
INSTANTIATE_TEST_SUITE_P(Signs, LineFft16,
                         testing::Values(SignCase{1, 0, 1, false, false}, SignCase{-1, 0, -1, false, false},
                                         SignCase{0, 0, 1, false, true}, SignCase{2, 0, 1, false, true},
                                         SignCase{-3, 0, -1, false, true}),
                         case_name);

// A bad sign is reported and then handed on unchanged: the engine treats it as
// the valid sign of the same side, bit for bit.
TEST(LineFft64Test, BadSignGivesTheSameBitsAsTheValidSignOfItsSide)
{
    std::mt19937_64 rng(4242);
    std::array<Complex, 64> input;
    for (auto& v : input) {
        v = test::random_complex(rng);
    }
    for (const auto& [bad, good] : {std::pair{0, 1}, std::pair{2, 1}, std::pair{-3, -1}}) {
        auto a = input;
        auto b = input;
        testing::internal::CaptureStdout();
        line_fft_64(a.data(), bad, 0);
        line_fft_64(b.data(), good, 0);
        // Both calls run under one capture, so a single line proves two things: the bad sign
        // reported once and the valid sign printed nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "flag error\n") << "sign " << bad;
        EXPECT_TRUE(test::same_bits(a, b)) << "sign " << bad;
    }
}

TEST(LineFft64Test, DeltaAtZeroIsFlatExactly)
{
    for (const int sign : {1, -1}) {
        for (const auto& [normalise, value] : {std::pair{0, 1.0}, std::pair{1, 0.015625}}) {
            std::array<Complex, 64> line{};
            line[0] = {1.0, 0.0};
            line_fft_64(line.data(), sign, normalise);
            for (int k = 0; k < 64; ++k) {
                EXPECT_EQ(line[k].re, value) << "sign " << sign << " normalise " << normalise << " k " << k;
                EXPECT_EQ(line[k].im, 0.0) << "sign " << sign << " normalise " << normalise << " k " << k;
            }
        }
    }
}

// Fixes the direction of the exponent, which a delta at index 0 cannot show: entry k must be
// exp(-2 pi i k / 64), so k = 16 gives -i and the opposite sign would give +i.
TEST(LineFft64Test, DeltaAtOneGivesNegativeExponentPhases)
{
    std::array<Complex, 64> line{};
    line[1] = {1.0, 0.0};
    line_fft_64(line.data(), -1, 0);
    long double worst = 0.0L;
    for (int k = 0; k < 64; ++k) {
        worst = std::max(worst, test::abs_error(line[k], test::phase(-2LL * k, 64)));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-15L);
}

// One leg alone may carry the 1/64. With normalise 0 in both calls the line would come back 64
// times too large.
TEST(LineFft64Test, ForwardThenScaledBackwardReturnsInput)
{
    std::mt19937_64 rng(99);
    std::array<Complex, 64> line;
    for (auto& v : line) {
        v = test::random_complex(rng);
    }
    const auto input = line;
    line_fft_64(line.data(), -1, 0);
    line_fft_64(line.data(), 1, 1);
    long double worst = 0.0L;
    for (int k = 0; k < 64; ++k) {
        worst = std::max(worst, test::abs_error(line[k], test::widen(input[k])));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-15L);
}

// The result is rebuilt as re + i*im in complex arithmetic, whose imaginary part
// 0.0 + im is never a negative zero; the sum of negative zeros is one.
TEST(LineFft64Test, RebuiltImaginaryPartIsNeverNegativeZero)
{
    std::array<Complex, 64> line;
    line.fill(Complex{0.0, -0.0});
    line_fft_64(line.data(), 1, 0);
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(line[k].im, 0.0);
        // The equality above cannot see the difference, because -0.0 == 0.0 holds; the sign bit
        // has to be read directly.
        EXPECT_FALSE(std::signbit(line[k].im)) << "k " << k;
    }
}

class LatticeFft : public testing::TestWithParam<SignCase> {};

// Here the sign is the exponent sign itself, whereas the whole-field calls negate their direction
// before they reach lattice_fft. The reference has no scale factor for either sign.
TEST_P(LatticeFft, MatchesDirectSumAndFlagsOnlyBadSigns)
{
    const SignCase c = GetParam();
    const Model model = make_model(flexgreen_parameters);
    std::mt19937_64 rng(0x1a77 + 31 * c.sign);
    LatticeSlice slice;
    for (auto& row : slice) {
        for (auto& v : row) {
            v = test::random_complex(rng);
        }
    }
    const auto want = direct_dft_2d(slice, c.sigma);

    testing::internal::CaptureStdout();
    lattice_fft(model, slice, c.sign);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::flag_error_lines(out), c.flagged ? 1 : 0) << "stdout: [" << out << "]";

    long double worst = 0.0L;
    for (int kx = 0; kx < 8; ++kx) {
        for (int ky = 0; ky < 8; ++ky) {
            worst = std::max(worst, test::abs_error(slice[kx][ky], want[kx][ky]));
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-13L);
}

// No case is scaled, not even sign -1: the 1/64 of the whole-field transforms is not part of the
// slice transform.
INSTANTIATE_TEST_SUITE_P(Signs, LatticeFft,
                         testing::Values(SignCase{1, 0, 1, false, false}, SignCase{-1, 0, -1, false, false},
                                         SignCase{0, 0, 1, false, true}, SignCase{2, 0, 1, false, true},
                                         SignCase{-3, 0, -1, false, true}),
                         case_name);

// Ties the first array index to kx. The result is exp(2 pi i kx / 8) for each ky, so kx = 2 gives
// i along the whole row; exchanged indices would make the phase run along ky instead.
TEST(LatticeFftTest, DeltaAtOneZeroGivesPhaseAlongFirstIndexOnly)
{
    const Model model = make_model(flexgreen_parameters);
    LatticeSlice slice{};
    slice[1][0] = {1.0, 0.0};
    lattice_fft(model, slice, 1);
    long double worst = 0.0L;
    for (int kx = 0; kx < 8; ++kx) {
        for (int ky = 0; ky < 8; ++ky) {
            worst = std::max(worst, test::abs_error(slice[kx][ky], test::phase(2LL * kx, 8)));
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-15L);
}

// The one nonzero site meets phase 1 for both signs, so 64 exact ones are required; a scale factor
// in either direction would show at once.
TEST(LatticeFftTest, DeltaAtOriginIsFlatExactly)
{
    const Model model = make_model(flexgreen_parameters);
    for (const int sign : {1, -1}) {
        LatticeSlice slice{};
        slice[0][0] = {1.0, 0.0};
        lattice_fft(model, slice, sign);
        for (int kx = 0; kx < 8; ++kx) {
            for (int ky = 0; ky < 8; ++ky) {
                EXPECT_EQ(slice[kx][ky], (Complex{1.0, 0.0})) << "sign " << sign << " at " << kx << "," << ky;
            }
        }
    }
}

// Neither direction normalises, so the pair multiplies by the number of sites, 8 x 8 = 64. A
// caller that wants the input back has to divide by it.
TEST(LatticeFftTest, ForwardThenBackwardGivesSixtyFourTimesInput)
{
    const Model model = make_model(flexgreen_parameters);
    std::mt19937_64 rng(7);
    LatticeSlice slice;
    for (auto& row : slice) {
        for (auto& v : row) {
            v = test::random_complex(rng);
        }
    }
    // The slice is assigned by value, since both calls below overwrite it.
    const LatticeSlice input = slice;
    lattice_fft(model, slice, 1);
    lattice_fft(model, slice, -1);
    long double worst = 0.0L;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            worst = std::max(worst, test::abs_error(slice[x][y], 64.0L * test::widen(input[x][y])));
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-13L);
}

// The same rule for the two-dimensional transform: input imaginary parts of -0.0 must not come out
// with the sign bit set, in any of the 64 entries.
TEST(LatticeFftTest, RebuiltImaginaryPartIsNeverNegativeZero)
{
    const Model model = make_model(flexgreen_parameters);
    LatticeSlice slice;
    for (auto& row : slice) {
        row.fill(Complex{0.0, -0.0});
    }
    lattice_fft(model, slice, 1);
    for (int kx = 0; kx < 8; ++kx) {
        for (int ky = 0; ky < 8; ++ky) {
            EXPECT_FALSE(std::signbit(slice[kx][ky].im)) << kx << "," << ky;
        }
    }
}

} // namespace
} // namespace numcore

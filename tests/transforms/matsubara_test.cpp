// Matsubara-frequency <-> imaginary-time line transforms against the closed
// sums over the frequency and time grids, evaluated directly in long double.

#include "numcore/transforms/matsubara.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "matsubara_oracle.hpp"
#include "test_support.hpp"

namespace numcore {
namespace {

using test::LComplex;
using namespace test::oracle;

// The shared N makes a result and a reference line of different lengths a compile error rather
// than a silent partial comparison. The running maximum stays in long double, so it is not rounded
// to double before it meets the tolerance.
template <std::size_t N>
long double max_error(const std::array<Complex, N>& got, const std::array<LComplex, N>& want)
{
    long double worst = 0.0L;
    for (std::size_t i = 0; i < N; ++i) {
        worst = std::max(worst, test::abs_error(got[i], want[i]));
    }
    return worst;
}

struct ModelCase {
    const char* name;
    // A function pointer rather than a finished model, so the parameter list stays small and the
    // fixture builds its own model when a test starts.
    Model (*make)();
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of two pointers.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The wrapper exists because make must take no arguments, while make_model needs its parameters
// passed in.
Model beta_one() { return make_model(flexgreen_parameters); }

class Matsubara : public testing::TestWithParam<ModelCase> {
protected:
    // Must stay ahead of beta: members are initialised in declaration order, and beta reads the
    // model.
    Model model = GetParam().make();
    long double beta = model.beta;
    // GoogleTest builds a new fixture for each test, so the sequence restarts from this seed and a
    // test's inputs do not depend on which tests ran before it.
    std::mt19937_64 rng{0xfeed};

    template <std::size_t N>
    std::array<Complex, N> random_line()
    {
        std::array<Complex, N> a;
        for (auto& v : a) {
            v = test::random_complex(rng);
        }
        return a;
    }
};

constexpr int trials = 20;
constexpr long double oracle_tolerance = 1e-13L;

// Random complex inputs, including imaginary parts of C_0 and C_16 that must be ignored;
// the inputs are checked bit for bit after each call.
TEST_P(Matsubara, FermionFreqToTimeMatchesDirectSum)
{
    long double worst = 0.0L;
    for (int t = 0; t < trials; ++t) {
        const auto freq = random_line<16>();
        const auto copy = freq;
        TimeLine time;
        // The filler makes an output slot that the transform skips, or adds to instead of
        // overwriting, show up as an error far above the tolerance.
        time.fill(Complex{7.0, 7.0});
        fermion_freq_to_time(model, freq, time);
        worst = std::max(worst, max_error(time, oracle_fermion_freq_to_time(beta, freq)));
        EXPECT_TRUE(test::same_bits(freq, copy));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, oracle_tolerance);
}

TEST_P(Matsubara, FermionTimeToFreqMatchesDirectSum)
{
    long double worst = 0.0L;
    for (int t = 0; t < trials; ++t) {
        const auto time = random_line<32>();
        const auto copy = time;
        // Half as many frequencies as time points: 32 complex values go in and 16 come out, so
        // this direction alone cannot be inverted for complex input.
        FermionLine freq;
        freq.fill(Complex{7.0, 7.0});
        fermion_time_to_freq(model, time, freq);
        worst = std::max(worst, max_error(freq, oracle_fermion_time_to_freq(beta, time)));
        EXPECT_TRUE(test::same_bits(time, copy));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, oracle_tolerance);
}

TEST_P(Matsubara, BosonTimeToFreqMatchesDirectSum)
{
    long double worst = 0.0L;
    for (int t = 0; t < trials; ++t) {
        const auto time = random_line<32>();
        const auto copy = time;
        BosonLine freq;
        freq.fill(Complex{7.0, 7.0});
        boson_time_to_freq(model, time, freq);
        worst = std::max(worst, max_error(freq, oracle_boson_time_to_freq(beta, time)));
        EXPECT_TRUE(test::same_bits(time, copy));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, oracle_tolerance);
}

TEST_P(Matsubara, BosonFreqToTimeMatchesDirectSum)
{
    long double worst = 0.0L;
    for (int t = 0; t < trials; ++t) {
        // A bosonic line has 17 entries, m = 0 to 16, because both the static and the highest
        // frequency are stored.
        const auto freq = random_line<17>();
        const auto copy = freq;
        TimeLine time;
        time.fill(Complex{7.0, 7.0});
        boson_freq_to_time(model, freq, time);
        worst = std::max(worst, max_error(time, oracle_boson_freq_to_time(beta, freq)));
        EXPECT_TRUE(test::same_bits(freq, copy));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, oracle_tolerance);
}

TEST_P(Matsubara, TimeDeltaAtZeroGivesBetaOverThirtyTwoEverywhere)
{
    TimeLine time{};
    // At l = 0 the phase is 1 for every frequency, so the sum collapses to its weight beta/32:
    // 0.03125 for beta 1 and 0.078125 for beta 2.5. A wrong weight shows here without being mixed
    // up with a wrong phase.
    time[0] = {1.0, 0.0};
    FermionLine g;
    BosonLine c;
    fermion_time_to_freq(model, time, g);
    boson_time_to_freq(model, time, c);
    const double want = model.beta / 32.0;
    for (int n = 0; n < 16; ++n) {
        EXPECT_NEAR(g[n].re, want, 1e-16) << "n " << n;
        EXPECT_NEAR(g[n].im, 0.0, 1e-16) << "n " << n;
    }
    for (int m = 0; m < 17; ++m) {
        EXPECT_NEAR(c[m].re, want, 1e-16) << "m " << m;
        EXPECT_NEAR(c[m].im, 0.0, 1e-16) << "m " << m;
    }
}

TEST_P(Matsubara, ConstantTimeLineHasOnlyTheStaticBosonComponent)
{
    TimeLine time;
    // For m = 0 the 32 equal terms of beta/32 add up to beta. For m = 1 to 16 the phases run
    // through whole periods and cancel; at m = 16 they are simply +1 and -1 in turn.
    time.fill(Complex{1.0, 0.0});
    BosonLine c;
    boson_time_to_freq(model, time, c);
    EXPECT_NEAR(c[0].re, model.beta, 1e-15);
    EXPECT_NEAR(c[0].im, 0.0, 1e-15);
    for (int m = 1; m < 17; ++m) {
        EXPECT_NEAR(c[m].re, 0.0, 1e-15) << "m " << m;
        EXPECT_NEAR(c[m].im, 0.0, 1e-15) << "m " << m;
    }
}

TEST_P(Matsubara, LowestFermionFrequencyGivesCosine)
{
    FermionLine g{};
    // The stored entry also stands for its conjugate at the negative frequency, and the pair adds
    // up to 2/beta times a cosine. With beta 1 the line starts at 2 and crosses zero at l = 16,
    // where the angle is pi/2; the two checks after the loop pin those points.
    g[0] = {1.0, 0.0};
    TimeLine time;
    fermion_freq_to_time(model, g, time);
    long double worst = 0.0L;
    for (int l = 0; l < 32; ++l) {
        const long double want = 2.0L / beta * std::cos(test::pi_l * l / 32.0L);
        worst = std::max(worst, test::abs_error(time[l], LComplex(want, 0.0L)));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-15L);
    EXPECT_NEAR(time[0].re, 2.0 / model.beta, 1e-15);
    EXPECT_NEAR(time[16].re, 0.0, 1e-15);
}

// C_16 counts once and only through its real part: (1, 5) gives (-1)^l / beta.
TEST_P(Matsubara, HighestBosonFrequencyCountsOnceAndOnlyItsRealPart)
{
    BosonLine c{};
    c[16] = {1.0, 5.0};
    TimeLine time;
    boson_freq_to_time(model, c, time);
    for (int l = 0; l < 32; ++l) {
        EXPECT_NEAR(time[l].re, (l % 2 == 0 ? 1.0 : -1.0) / model.beta, 1e-15) << "l " << l;
        EXPECT_NEAR(time[l].im, 0.0, 1e-15) << "l " << l;
    }
}

TEST_P(Matsubara, ImaginaryStaticBosonComponentIsIgnoredExactly)
{
    BosonLine c{};
    c[0] = {0.0, 1.0};
    TimeLine time;
    time.fill(Complex{7.0, 7.0});
    boson_freq_to_time(model, c, time);
    for (int l = 0; l < 32; ++l) {
        // Compared without a tolerance: the imaginary part must not enter the sum even at rounding
        // level, and the filler must have been overwritten.
        EXPECT_EQ(time[l], (Complex{0.0, 0.0})) << "l " << l;
    }
}

TEST_P(Matsubara, RealTimeLineRoundTripsThroughFermionFrequencies)
{
    long double worst = 0.0L;
    for (int t = 0; t < trials; ++t) {
        TimeLine time;
        for (auto& v : time) {
            // The values have to be real. The way back takes negative frequencies as conjugates,
            // so 16 complex numbers carry just the 32 real ones of the line, and an imaginary part
            // would be lost.
            v = test::random_real(rng);
        }
        FermionLine freq;
        TimeLine back;
        fermion_time_to_freq(model, time, freq);
        fermion_freq_to_time(model, freq, back);
        for (int l = 0; l < 32; ++l) {
            worst = std::max(worst, test::abs_error(back[l], test::widen(time[l])));
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-14L);
}

TEST_P(Matsubara, RealTimeLineRoundTripsThroughBosonFrequencies)
{
    long double worst = 0.0L;
    for (int t = 0; t < trials; ++t) {
        TimeLine time;
        for (auto& v : time) {
            v = test::random_real(rng);
        }
        // The count works out here too: 15 complex entries plus the real parts of the first and
        // last make 32 real numbers.
        BosonLine freq;
        TimeLine back;
        boson_time_to_freq(model, time, freq);
        boson_freq_to_time(model, freq, back);
        for (int l = 0; l < 32; ++l) {
            worst = std::max(worst, test::abs_error(back[l], test::widen(time[l])));
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-14L);
}

// At beta 1 a factor beta and a factor 1/beta look the same; the second model tells them apart.
// The names become part of the test names, which may hold letters, digits and underscores, hence
// 2_5 and not 2.5.
INSTANTIATE_TEST_SUITE_P(Models, Matsubara,
                         testing::Values(ModelCase{"beta_1", beta_one}, ModelCase{"beta_2_5", test::model_with_beta_2_5}),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// Guards the premise of the suite above: if the helper fell back to beta 1, those tests would
// still pass but check one case twice. 2.5 is exact in binary, so equality is fair.
TEST(MatsubaraModel, SecondModelReallyHasAnotherBeta)
{
    EXPECT_EQ(test::model_with_beta_2_5().beta, 2.5);
}

} // namespace
} // namespace numcore

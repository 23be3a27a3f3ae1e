// Whole-field transforms: lattice transforms against a direct double sum over
// the sites, time-frequency transforms against the closed Matsubara sums, and
// which field each call may write.

#include "numcore/transforms/field_transforms.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "matsubara_oracle.hpp"
#include "test_support.hpp"

namespace numcore {
namespace {

using test::LComplex;

// make_unique value-initialises the field, which is what makes it zero; tests that set a few sites
// rely on the rest being 0. The heap keeps whole fields off the stack.
template <int L>
std::unique_ptr<LatticeField<L>> zero_field()
{
    return std::make_unique<LatticeField<L>>();
}

// Draws from the caller's generator in x, y, w order, so two calls in one test give different
// fields and the order of the calls decides which data each one gets. With real_only the values
// come from random_real, as the time round trip needs.
template <int L>
std::unique_ptr<LatticeField<L>> random_field(std::mt19937_64& rng, bool real_only = false)
{
    auto f = zero_field<L>();
    for (auto& plane : *f) {
        for (auto& line : plane) {
            for (auto& v : line) {
                v = real_only ? test::random_real(rng) : test::random_complex(rng);
            }
        }
    }
    return f;
}

// Sets each entry to one value: 1 for a flat field, or NaN to mark an output that has not been
// written yet.
template <int L>
std::unique_ptr<LatticeField<L>> filled_field(Complex value)
{
    auto f = zero_field<L>();
    for (auto& plane : *f) {
        for (auto& line : plane) {
            line.fill(value);
        }
    }
    return f;
}

// Direction +1: F(k) = sum_r F(r) exp(-i k.r); direction -1: F(r) = (1/64) sum_k F(k) exp(+i k.r).
template <int L>
std::unique_ptr<std::array<std::array<std::array<LComplex, L>, 8>, 8>> direct_lattice(const LatticeField<L>& f,
                                                                                    int direction)
{
    auto out = std::make_unique<std::array<std::array<std::array<LComplex, L>, 8>, 8>>();
    // The field calls define direction +1 with the exponent -i k.r, so the exponent sign is the
    // negated direction.
    const int sigma = -direction;
    const long double scale = direction == -1 ? 1.0L / 64 : 1.0L;
    std::array<LComplex, 8> e;
    for (int q = 0; q < 8; ++q) {
        // phase(j, n) stands for exp(i pi j / n), so e[q] = exp(sigma 2 pi i q / 8): the eight
        // distinct phases an 8 x 8 lattice can produce.
        e[q] = test::phase(2LL * sigma * q, 8);
    }
    for (int kx = 0; kx < 8; ++kx) {
        for (int ky = 0; ky < 8; ++ky) {
            for (int w = 0; w < L; ++w) {
                LComplex sum = 0.0L;
                for (int x = 0; x < 8; ++x) {
                    for (int y = 0; y < 8; ++y) {
                        // The phase has period 8 in its integer argument, so the table index is
                        // reduced. For x = 3, kx = 5, y = 2, ky = 1 the argument is 17 and e[1] is
                        // used.
                        sum += test::widen(f[x][y][w]) * e[(x * kx + y * ky) % 8];
                    }
                }
                (*out)[kx][ky][w] = scale * sum;
            }
        }
    }
    return out;
}

// Largest absolute error over all sites and slices. b is widened before scale_b multiplies it, so
// the factor adds no double rounding to the reference.
template <int L>
long double max_difference(const LatticeField<L>& a, const LatticeField<L>& b, long double scale_b = 1.0L)
{
    long double worst = 0.0L;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            for (int w = 0; w < L; ++w) {
                worst = std::max(worst, test::abs_error(a[x][y][w], scale_b * test::widen(b[x][y][w])));
            }
        }
    }
    return worst;
}

// Gives the field call a common name and signature, with the slice count L beside it, so that one
// typed test body serves fermion, boson and time fields alike.
struct FermionKind {
    static constexpr int L = fermion_count;
    static void lattice(const Model& m, FermionField& f, int s) { fermion_field_lattice_fft(m, f, s); }
};
struct BosonKind {
    static constexpr int L = boson_count;
    static void lattice(const Model& m, BosonField& f, int s) { boson_field_lattice_fft(m, f, s); }
};
struct TimeKind {
    static constexpr int L = time_count;
    static void lattice(const Model& m, TimeField& f, int s) { time_field_lattice_fft(m, f, s); }
};

// googletest builds a new fixture for each test, so the generator restarts from the same seed and
// no test depends on which others ran. Adding L to the seed gives field kinds of different length
// different data.
template <class Kind>
class FieldLattice : public testing::Test {
protected:
    static constexpr int L = Kind::L;
    const Model model = make_model(flexgreen_parameters);
    std::mt19937_64 rng{0xf1e1d + L};
};

using FieldKinds = testing::Types<FermionKind, BosonKind, TimeKind>;
TYPED_TEST_SUITE(FieldLattice, FieldKinds);

TYPED_TEST(FieldLattice, BothDirectionsMatchDirectSum)
{
    constexpr int L = TestFixture::L;
    for (const int direction : {1, -1}) {
        auto field = random_field<L>(this->rng);
        // The transform works in place, so the reference has to be summed before the call
        // overwrites the input.
        const auto want = direct_lattice<L>(*field, direction);
        testing::internal::CaptureStdout();
        TypeParam::lattice(this->model, *field, direction);
        // A valid direction must print nothing; flag errors belong to the bad directions tested
        // further down.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        long double worst = 0.0L;
        for (int x = 0; x < 8; ++x) {
            for (int y = 0; y < 8; ++y) {
                for (int w = 0; w < L; ++w) {
                    worst = std::max(worst, test::abs_error((*field)[x][y][w], (*want)[x][y][w]));
                }
            }
        }
        test::report(direction == 1 ? "max_abs_error_plus" : "max_abs_error_minus", worst);
        EXPECT_LT(worst, 1e-13L) << "direction " << direction;
    }
}

// The factor 1/64 sits in the direction -1 call alone. As it is a plain factor, the pair returns
// the input whichever call comes first; a factor in both or in neither would show as 1/64 or 64
// times the input.
TYPED_TEST(FieldLattice, RoundTripsInEitherOrder)
{
    constexpr int L = TestFixture::L;
    for (const int first : {1, -1}) {
        auto field = random_field<L>(this->rng);
        // Kept as a copy because both calls overwrite the field.
        const auto input = std::make_unique<LatticeField<L>>(*field);
        TypeParam::lattice(this->model, *field, first);
        TypeParam::lattice(this->model, *field, -first);
        const long double worst = max_difference<L>(*field, *input);
        test::report(first == 1 ? "max_abs_error_plus_minus" : "max_abs_error_minus_plus", worst);
        EXPECT_LT(worst, 1e-14L) << "first " << first;
    }
}

// A bad direction reaches every slice's lattice_fft negated: one "flag error"
// per slice, never the 1/64, and the exponent of the valid direction on the
// same side of zero once negated. So sign 0 and -3 run the positive exponent
// unscaled (64 times the sign -1 result, exactly: the factor is a power of
// two) and sign 2 is sign +1 bit for bit.
TYPED_TEST(FieldLattice, BadDirectionFlagsEverySliceAndNeverScales)
{
    constexpr int L = TestFixture::L;
    const auto input = random_field<L>(this->rng);

    auto plus = std::make_unique<LatticeField<L>>(*input);
    auto minus = std::make_unique<LatticeField<L>>(*input);
    TypeParam::lattice(this->model, *plus, 1);
    TypeParam::lattice(this->model, *minus, -1);

    struct Case {
        int sign;
        bool like_minus_unscaled;
    };
    // Negated, 0 stays 0 and -3 becomes 3, both on the side of the positive exponent that
    // direction -1 uses; 2 becomes -2, the side of direction +1.
    for (const Case c : {Case{0, true}, Case{-3, true}, Case{2, false}}) {
        auto field = std::make_unique<LatticeField<L>>(*input);
        testing::internal::CaptureStdout();
        TypeParam::lattice(this->model, *field, c.sign);
        const std::string out = testing::internal::GetCapturedStdout();
        // L lines in all, one per frequency or time slice, not one per field call.
        EXPECT_EQ(test::flag_error_lines(out), L) << "sign " << c.sign;
        if (c.like_minus_unscaled) {
            for (int x = 0; x < 8; ++x) {
                for (int y = 0; y < 8; ++y) {
                    for (int w = 0; w < L; ++w) {
                        const Complex z = (*field)[x][y][w];
                        // 0.015625 is 1/64. Multiplying by a power of two changes just the
                        // exponent of a double, so the scaled value can be held to the bits of the
                        // direction -1 result instead of to a tolerance.
                        const Complex scaled{z.re * 0.015625, z.im * 0.015625};
                        ASSERT_TRUE(test::same_bits(scaled, (*minus)[x][y][w]))
                            << "sign " << c.sign << " at " << x << "," << y << "," << w;
                    }
                }
            }
        } else {
            EXPECT_TRUE(test::same_bits(*field, *plus)) << "sign " << c.sign;
        }
    }
}

// A delta at r = 0 meets the phase 1 for each k, and the other 63 sites add zeros. The sum
// involves no rounding, hence the exact comparison in place of a tolerance.
TEST(FieldLatticeEdge, LocalFermionFieldBecomesFlatInMomentum)
{
    const Model model = make_model(flexgreen_parameters);
    auto field = zero_field<fermion_count>();
    for (int n = 0; n < fermion_count; ++n) {
        (*field)[0][0][n] = {1.0, 0.0};
    }
    fermion_field_lattice_fft(model, *field, 1);
    for (int kx = 0; kx < 8; ++kx) {
        for (int ky = 0; ky < 8; ++ky) {
            for (int n = 0; n < fermion_count; ++n) {
                EXPECT_EQ((*field)[kx][ky][n], (Complex{1.0, 0.0})) << kx << "," << ky << "," << n;
            }
        }
    }
}

// At the origin 64 ones add up to 64 and the 1/64 brings that back to 1; at any other site the
// phases cancel. Both results are required exactly. A missing factor would leave 64 at the origin.
TEST(FieldLatticeEdge, FlatBosonFieldBecomesLocalInRealSpace)
{
    const Model model = make_model(flexgreen_parameters);
    auto field = filled_field<boson_count>(Complex{1.0, 0.0});
    boson_field_lattice_fft(model, *field, -1);
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            const Complex want = (x == 0 && y == 0) ? Complex{1.0, 0.0} : Complex{0.0, 0.0};
            for (int m = 0; m < boson_count; ++m) {
                EXPECT_EQ((*field)[x][y][m], want) << x << "," << y << "," << m;
            }
        }
    }
}

// The time-frequency transforms, per frequency-field kind, with the closed sums
// of the line transforms as reference.
struct FermionFreq {
    static constexpr int L = fermion_count;
    static void time_freq(const Model& m, TimeField& t, FermionField& f, int s) { fermion_field_time_freq(m, t, f, s); }
    // The references take the line of one lattice point: 16 fermion frequencies in and 32 times
    // out, or the reverse in to_freq. Beta enters as long double so that the prefactor is not
    // rounded again.
    static auto to_time(long double beta, const FermionLine& f) { return test::oracle::oracle_fermion_freq_to_time(beta, f); }
    static auto to_freq(long double beta, const TimeLine& t) { return test::oracle::oracle_fermion_time_to_freq(beta, t); }
};
struct BosonFreq {
    // Bosons carry 17 frequencies, m = 0..16, one more than fermions: m = 0 and m = 16 each stand
    // alone in the closed sum, while m = 1..15 stand for a conjugate pair.
    static constexpr int L = boson_count;
    static void time_freq(const Model& m, TimeField& t, BosonField& f, int s) { boson_field_time_freq(m, t, f, s); }
    static auto to_time(long double beta, const BosonLine& f) { return test::oracle::oracle_boson_freq_to_time(beta, f); }
    static auto to_freq(long double beta, const TimeLine& t) { return test::oracle::oracle_boson_time_to_freq(beta, t); }
};

template <class Kind>
class FieldTimeFreq : public testing::Test {
protected:
    static constexpr int L = Kind::L;
    // beta != 1, so that a factor applied at the wrong place shows.
    const Model model = test::model_with_beta_2_5();
    // Seeded by L as well, so the fermion and the boson instance work on different random fields.
    std::mt19937_64 rng{0x71fe + L};
};

using FreqKinds = testing::Types<FermionFreq, BosonFreq>;
TYPED_TEST_SUITE(FieldTimeFreq, FreqKinds);

// Sentinel for outputs: no finite result can be mistaken for it, so an entry the transform skipped
// remains recognisable.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Frequency -> time: every one of the 2048 time values written (the NaN
// sentinel is gone and each point matches the closed sum of its own lattice
// point), the frequency field untouched.
TYPED_TEST(FieldTimeFreq, FrequencyToTimeWritesAllOfTimeAndOnlyTime)
{
    constexpr int L = TestFixture::L;
    auto freq = random_field<L>(this->rng);
    const auto freq_before = std::make_unique<LatticeField<L>>(*freq);
    auto time = filled_field<time_count>(Complex{nan, nan});

    // The argument order stays time, frequency for both signs; the sign alone decides which of the
    // two is read and which is written. Here -1 reads the frequencies.
    TypeParam::time_freq(this->model, *time, *freq, -1);

    EXPECT_TRUE(test::same_bits(*freq, *freq_before));
    long double worst = 0.0L;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            // The reference is taken from the frequency field after the call, which equals the
            // input by the bit comparison above.
            const auto want = TypeParam::to_time(this->model.beta, (*freq)[x][y]);
            for (int l = 0; l < time_count; ++l) {
                const Complex got = (*time)[x][y][l];
                // Checked apart from the error because std::max(worst, x) keeps worst when x is
                // NaN: a leftover sentinel would not raise the maximum.
                ASSERT_FALSE(std::isnan(got.re) || std::isnan(got.im)) << x << "," << y << "," << l;
                worst = std::max(worst, test::abs_error(got, want[l]));
            }
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-13L);
}

// The mirror of the test above: sign +1 reads the 32 times of each lattice point and fills its 16
// or 17 frequencies, and the time field must keep its bits.
TYPED_TEST(FieldTimeFreq, TimeToFrequencyWritesAllOfFrequencyAndOnlyFrequency)
{
    constexpr int L = TestFixture::L;
    auto time = random_field<time_count>(this->rng);
    const auto time_before = std::make_unique<TimeField>(*time);
    auto freq = filled_field<L>(Complex{nan, nan});

    TypeParam::time_freq(this->model, *time, *freq, 1);

    EXPECT_TRUE(test::same_bits(*time, *time_before));
    long double worst = 0.0L;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            const auto want = TypeParam::to_freq(this->model.beta, (*time)[x][y]);
            for (int w = 0; w < L; ++w) {
                const Complex got = (*freq)[x][y][w];
                ASSERT_FALSE(std::isnan(got.re) || std::isnan(got.im)) << x << "," << y << "," << w;
                worst = std::max(worst, test::abs_error(got, want[w]));
            }
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-13L);
}

// Unlike the lattice transforms, which report a bad direction and still transform, these calls
// ignore it: 2 is not taken as +1, nor -3 as -1. Since both fields must come back unchanged, the
// loop can reuse them for each sign.
TYPED_TEST(FieldTimeFreq, OtherSignsDoNothingAndPrintNothing)
{
    constexpr int L = TestFixture::L;
    auto time = random_field<time_count>(this->rng);
    auto freq = random_field<L>(this->rng);
    const auto time_before = std::make_unique<TimeField>(*time);
    const auto freq_before = std::make_unique<LatticeField<L>>(*freq);
    for (const int sign : {0, 2, -3}) {
        testing::internal::CaptureStdout();
        TypeParam::time_freq(this->model, *time, *freq, sign);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "sign " << sign;
        EXPECT_TRUE(test::same_bits(*time, *time_before)) << "sign " << sign;
        EXPECT_TRUE(test::same_bits(*freq, *freq_before)) << "sign " << sign;
    }
}

// The way back rebuilds negative frequencies as conjugates of the positive ones, which is true of
// the transform of a real field only; a complex one would not return. The counts agree: 32 real
// times against 16 complex fermion frequencies, or 15 complex boson ones plus the real parts at
// both ends.
TYPED_TEST(FieldTimeFreq, RealTimeFieldRoundTrips)
{
    constexpr int L = TestFixture::L;
    auto time = random_field<time_count>(this->rng, true);
    const auto input = std::make_unique<TimeField>(*time);
    auto freq = zero_field<L>();
    TypeParam::time_freq(this->model, *time, *freq, 1);
    // The temporary takes the old time field and frees it at the end of the statement. The values
    // of the first leg are gone, so the second call has to work from the frequencies.
    filled_field<time_count>(Complex{nan, nan}).swap(time);
    TypeParam::time_freq(this->model, *time, *freq, -1);
    const long double worst = max_difference<time_count>(*time, *input);
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-14L);
}

// The way to real space and imaginary time: lattice transform -1, then
// time-frequency -1. The negative frequencies are conjugates taken in real
// space, after the lattice transform.
TEST(FieldPipeline, FermionFieldToRealSpaceAndTimeMatchesClosedSum)
{
    const Model model = test::model_with_beta_2_5();
    const long double beta = model.beta;
    std::mt19937_64 rng(0xbeef);
    auto freq = random_field<fermion_count>(rng);
    // Summed from the untouched frequencies, before the lattice call below transforms them in
    // place.
    const auto real_space = direct_lattice<fermion_count>(*freq, -1);

    auto time = zero_field<time_count>();
    // The order matters: conjugation also flips the sign of the lattice exponent, so conjugating
    // in momentum space would pair k with -k. The random field has no symmetry that could hide
    // such a swap.
    fermion_field_lattice_fft(model, *freq, -1);
    fermion_field_time_freq(model, *time, *freq, -1);

    long double worst = 0.0L;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            const auto& fr = (*real_space)[x][y];
            for (int l = 0; l < time_count; ++l) {
                LComplex sum = 0.0L;
                for (int n = -16; n <= 15; ++n) {
                    // Index -n - 1 maps n = -1 to entry 0 and n = -16 to entry 15, so the 16
                    // stored frequencies supply all 32 terms.
                    const LComplex fn = n >= 0 ? fr[n] : std::conj(fr[-n - 1]);
                    // omega_n tau_l is (2n + 1) pi l / 32; beta has cancelled here and returns as
                    // the divisor below. For n = 0, l = 1 the factor is exp(-i pi / 32).
                    sum += fn * test::phase(-static_cast<long long>(2 * n + 1) * l, 32);
                }
                worst = std::max(worst, test::abs_error((*time)[x][y][l], sum / beta));
            }
        }
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, 1e-13L);
}

} // namespace
} // namespace numcore

// The transforms at lattice sides and frequency counts other than the
// programs' 8 x 8 x 16: against direct long-double sums at every size (powers
// of two and products of powers of 2, 3 and 5), and the refusal of other
// sizes or sizes out of range.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "matsubara_oracle.hpp"
#include "numcore/model/field_view.hpp"
#include "numcore/transforms/field_transforms.hpp"
#include "numcore/transforms/lattice_fft.hpp"
#include "numcore/transforms/matsubara.hpp"
#include "test_support.hpp"

namespace numcore {
namespace {

using test::LComplex;

// Rounding of an FFT of M values grows like log2 M, its results like sqrt M
// for inputs of size 1: the bound below lies well above the errors measured
// (5e-14 against 1.5e-12 at 4096 values) and far below those of a wrong sign,
// slot or scale, which are of the size of the values themselves.
long double fft_tolerance(long double values)
{
    // The floor of 2 keeps the logarithm at 1 or more, so a tiny size cannot produce a zero bound.
    // At 4096 values the factors are 64 and 12, which gives 1.536e-12.
    return 2e-15L * std::sqrt(values) * std::log2(std::max(values, 2.0L));
}

// Values are drawn in index order from the caller's generator, so a draw added in a test changes
// the inputs of the draws after it.
std::vector<Complex> random_values(std::mt19937_64& rng, std::size_t n)
{
    std::vector<Complex> v(n);
    for (auto& z : v) {
        z = test::random_complex(rng);
    }
    return v;
}

// Every message names what was refused.
template <typename Call>
void expect_refused(Call call, const std::string& named)
{
    // There are three ways out: a normal return is recorded as a failure, an invalid_argument has
    // its text searched for the expected part, and an exception of another type escapes and is
    // reported by GoogleTest as a failure of the test.
    try {
        call();
        ADD_FAILURE() << "accepted; expected a refusal naming \"" << named << "\"";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
}

// ---- line_fft: powers of two from 2 to 4096 values, and 2^a 3^b 5^c ----------

class LineFftSizes : public testing::TestWithParam<int> {};

// The sign picks the exponent and normalise decides on the factor 1/length. The four combinations
// are checked separately, so a scale tied by mistake to one sign would show.
TEST_P(LineFftSizes, MatchesDirectSumForBothSignsAndTheNormalisation)
{
    const int values = GetParam();
    // Adding the length gives each size its own inputs while keeping a run repeatable.
    std::mt19937_64 rng(0x11e + values);
    struct Case {
        int sign, normalise;
    };
    for (const Case c : {Case{-1, 0}, Case{+1, 0}, Case{+1, 1}, Case{-1, 1}}) {
        std::vector<Complex> line = random_values(rng, values);
        const long double scale = c.normalise == 1 ? 1.0L / values : 1.0L;
        // The reference has to be taken first, because line_fft works in place and overwrites the
        // input.
        const auto want = test::direct_dft(line.data(), values, c.sign, scale);
        // line_fft reports a bad sign by printing to standard output, so a valid call must print
        // nothing.
        testing::internal::CaptureStdout();
        line_fft(line, c.sign, c.normalise);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        long double worst = 0.0L;
        for (int k = 0; k < values; ++k) {
            worst = std::max(worst, test::abs_error(line[k], want[k]));
        }
        test::report("max_abs_error_sign_" + std::string(c.sign < 0 ? "m1" : "p1") + "_normalise_" +
                         std::to_string(c.normalise),
                     worst);
        // The bound shrinks with the results: at length 4 it is 8e-15 unnormalised and 2e-15 after
        // division by 4. Without the scale, the normalised case would be tested too loosely.
        EXPECT_LT(worst, fft_tolerance(values) * scale) << "sign " << c.sign << ", normalise " << c.normalise;
    }
}

// A sign other than +1 or -1 is not refused: a message is printed and the transform still runs as
// if +1 had been given. The test pins both halves of that behaviour, so a change to throwing or
// returning early would fail here.
TEST_P(LineFftSizes, BadSignIsFlaggedAndRunsWithTheEngineSign)
{
    const int values = GetParam();
    std::mt19937_64 rng(0xbad + values);
    const std::vector<Complex> input = random_values(rng, values);
    std::vector<Complex> plus = input;
    line_fft(plus, +1, 0);
    for (const int sign : {0, 2}) {
        // Each bad sign starts from a new copy, since the call before it has transformed its line
        // in place.
        std::vector<Complex> line = input;
        testing::internal::CaptureStdout();
        line_fft(line, sign, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "flag error\n");
        // Equality without a tolerance holds because both calls should do the same arithmetic on
        // the same input.
        EXPECT_TRUE(line == plus) << "sign " << sign;
    }
}

// The two lists run up to the largest accepted length, 4096, and cover each of the factors 2, 3
// and 5 alone as well as mixed products such as 240 = 16 * 3 * 5.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, LineFftSizes, testing::Values(2, 4, 8, 16, 32, 128, 256, 1024, 4096));
INSTANTIATE_TEST_SUITE_P(FactorsTwoThreeFive, LineFftSizes, testing::Values(3, 5, 6, 48, 96, 100, 240, 1000));

TEST(LineFftRefusal, LengthsWithOtherFactorsOrTooLong)
{
    // The lengths fail for different reasons. 0 and 1 are too short; 7, 14 and 44 contain a factor
    // 7 or 11; 4320 = 32 * 27 * 5 and 8192 have allowed factors but exceed 4096.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{14}, std::size_t{44},
                                std::size_t{4320}, std::size_t{8192}}) {
        std::vector<Complex> line(n, Complex{1.0, 0.0});
        const std::vector<Complex> before = line;
        testing::internal::CaptureStdout();
        expect_refused([&] { line_fft(line, 1, 0); }, "length " + std::to_string(n));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "refused before the sign check";
        // A refusal must come before the first write, so that a caller who catches the exception
        // still holds the input.
        EXPECT_TRUE(line == before);
    }
}

// ---- lattice_fft on L x L slices -----------------------------------------

class LatticeFftSides : public testing::TestWithParam<int> {};

TEST_P(LatticeFftSides, MatchesDirectTwoDimensionalSum)
{
    const int side = GetParam();
    // The side is what varies here. The frequency count does not enter the comparison, because a
    // slice holds side * side values whatever the count.
    const Model model = make_model(flexgreen_parameters, make_extents(side, 2));
    std::mt19937_64 rng(0x1a7 + side);
    for (const int sign : {+1, -1}) {
        const std::vector<Complex> input = random_values(rng, site_count(model.extents));
        std::vector<Complex> slice = input;
        lattice_fft(model, slice, sign);
        const test::PhaseTable e = test::phase_table(side);
        long double worst = 0.0L;
        for (int kx = 0; kx < side; ++kx) {
            for (int ky = 0; ky < side; ++ky) {
                LComplex sum = 0.0L;
                for (int x = 0; x < side; ++x) {
                    for (int y = 0; y < side; ++y) {
                        // The phase table counts in steps of pi/side, while a lattice momentum is
                        // a multiple of 2 pi/side, hence the factor 2. For side 4 with x = kx = 1
                        // and y = 0, sign +1 asks for step 2, a quarter turn.
                        sum += test::widen(input[x * side + y]) * e(2LL * sign * (x * kx + y * ky));
                    }
                }
                // Input and output share the row layout x * side + y, with kx taking the place of
                // x. The sum has no 1/side^2 for either sign: lattice_fft leaves that factor to
                // its caller.
                worst = std::max(worst, test::abs_error(slice[kx * side + ky], sum));
            }
        }
        test::report(sign < 0 ? "max_abs_error_minus" : "max_abs_error_plus", worst);
        EXPECT_LT(worst, fft_tolerance(side * side)) << "sign " << sign;
    }
}

// Side 64 makes a slice of 4096 values, though the transform along one direction is only 64 long.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, LatticeFftSides, testing::Values(2, 4, 16, 32, 64));
INSTANTIATE_TEST_SUITE_P(FactorsTwoThreeFive, LatticeFftSides, testing::Values(3, 12, 24, 48, 60));

TEST(LatticeFftRefusal, SliceMustCoverTheModelsLattice)
{
    const Model model = make_model(flexgreen_parameters, make_extents(16, 2));
    // 64 values would fill an 8 x 8 slice, but a model of side 16 needs 256. The length must be
    // checked against the model, not just for being a square.
    std::vector<Complex> slice(64);
    expect_refused([&] { lattice_fft(model, slice, 1); }, "side 16");
}

// ---- Matsubara line transforms at N frequencies ---------------------------

struct MatsubaraSize {
    int fermions;
    long double temperature;
};

void PrintTo(const MatsubaraSize& s, std::ostream* os) { *os << "N " << s.fermions << ", T " << static_cast<double>(s.temperature); }

class MatsubaraCounts : public testing::TestWithParam<MatsubaraSize> {
protected:
    // Built by a lambda called on the spot, because the parameters must be copied and given the
    // case's temperature before make_model derives beta from them.
    Model model = [] {
        ModelParameters p = flexgreen_parameters;
        p.temperature = static_cast<double>(GetParam().temperature);
        return make_model(p, make_extents(8, GetParam().fermions));
    }();
    int n = GetParam().fermions;
    std::mt19937_64 rng{0x3a75u + static_cast<unsigned>(GetParam().fermions)};

    long double tolerance() const
    {
        // Going to time divides by beta and going to frequency multiplies by it, so the larger of
        // beta, 1/beta and 1 lets one bound serve the four transforms. For 8 frequencies at
        // temperature 1 it is 2e-15 * sqrt(32) * 5, about 5.7e-14; at temperature 0.4 the last
        // factor is 2.5.
        return fft_tolerance(4.0L * n) * std::max(1.0L, std::max(1.0L / model.beta, static_cast<long double>(model.beta)));
    }
};

// Got may be a vector or a span. The loop runs over want, so got must be at least that long, and
// entries beyond it are not looked at.
template <typename Got>
long double max_error(const Got& got, const std::vector<LComplex>& want)
{
    long double worst = 0.0L;
    for (std::size_t i = 0; i < want.size(); ++i) {
        worst = std::max(worst, test::abs_error(got[i], want[i]));
    }
    return worst;
}

// The line lengths are tied together: n fermionic frequencies, n + 1 bosonic ones and 2n time
// points. The errors are gathered before the first expectation, so the worst one is reported
// whichever transform fails.
TEST_P(MatsubaraCounts, AllFourTransformsMatchTheClosedSums)
{
    const long double beta = model.beta;
    const std::vector<Complex> fermion_freq = random_values(rng, n);
    const std::vector<Complex> boson_freq = random_values(rng, n + 1);
    const std::vector<Complex> time = random_values(rng, 2 * n);

    std::vector<Complex> out_time(2 * n, Complex{7.0, 7.0});
    fermion_freq_to_time(model, fermion_freq, out_time);
    const long double e1 = max_error(out_time, test::oracle::fermion_freq_to_time(beta, fermion_freq));

    // The buffer still holds the fermionic result; refilling it keeps old values from passing as
    // output of the next transform.
    std::fill(out_time.begin(), out_time.end(), Complex{7.0, 7.0});
    boson_freq_to_time(model, boson_freq, out_time);
    const long double e2 = max_error(out_time, test::oracle::boson_freq_to_time(beta, boson_freq));

    std::vector<Complex> out_fermion(n, Complex{7.0, 7.0});
    fermion_time_to_freq(model, time, out_fermion);
    const long double e3 = max_error(out_fermion, test::oracle::fermion_time_to_freq(beta, time));

    std::vector<Complex> out_boson(n + 1, Complex{7.0, 7.0});
    boson_time_to_freq(model, time, out_boson);
    const long double e4 = max_error(out_boson, test::oracle::boson_time_to_freq(beta, time));

    test::report("max_abs_error", std::max({e1, e2, e3, e4}));
    EXPECT_LT(e1, tolerance()) << "fermion frequency to time";
    EXPECT_LT(e2, tolerance()) << "boson frequency to time";
    EXPECT_LT(e3, tolerance()) << "fermion time to frequency";
    EXPECT_LT(e4, tolerance()) << "boson time to frequency";
}

// The highest bosonic frequency nu_N counts once, through its real part only,
// as (-1)^l on the 2N time points.
TEST_P(MatsubaraCounts, HighestBosonFrequencyAlternatesOnTheTimeGrid)
{
    std::vector<Complex> c(n + 1, Complex{0.0, 0.0});
    // The imaginary 5 must leave no trace. If the entry were paired with a negative partner, as
    // inner frequencies are, the real part would come out as 2/beta instead of 1/beta.
    c[n] = {1.0, 5.0};
    std::vector<Complex> time(2 * n);
    boson_freq_to_time(model, c, time);
    for (int l = 0; l < 2 * n; ++l) {
        EXPECT_NEAR(time[l].re, (l % 2 == 0 ? 1.0 : -1.0) / model.beta, 1e-14) << "l " << l;
        EXPECT_NEAR(time[l].im, 0.0, 1e-14) << "l " << l;
    }
}

TEST_P(MatsubaraCounts, RealTimeLinesRoundTrip)
{
    std::vector<Complex> time(2 * n);
    for (auto& z : time) {
        // Real values are required, since the frequency lines store just the non-negative half and
        // the way back fills in the rest by conjugation.
        z = test::random_real(rng);
    }
    std::vector<Complex> fermions(n), bosons(n + 1), back(2 * n);
    fermion_time_to_freq(model, time, fermions);
    fermion_freq_to_time(model, fermions, back);
    long double worst = 0.0L;
    for (int l = 0; l < 2 * n; ++l) {
        worst = std::max(worst, test::abs_error(back[l], test::widen(time[l])));
    }
    // The same time line is used again, so both round trips are held against the same values and
    // share one maximum.
    boson_time_to_freq(model, time, bosons);
    boson_freq_to_time(model, bosons, back);
    for (int l = 0; l < 2 * n; ++l) {
        worst = std::max(worst, test::abs_error(back[l], test::widen(time[l])));
    }
    test::report("max_abs_error", worst);
    EXPECT_LT(worst, tolerance());
}

// Counts 2 and 1024 are the two ends of the accepted range. Mixing temperatures 1 and 0.4 makes a
// misplaced beta visible at both small and large counts.
INSTANTIATE_TEST_SUITE_P(Counts, MatsubaraCounts,
                         testing::Values(MatsubaraSize{2, 1.0L}, MatsubaraSize{4, 0.4L}, MatsubaraSize{8, 1.0L},
                                         MatsubaraSize{32, 0.4L}, MatsubaraSize{128, 1.0L},
                                         MatsubaraSize{1024, 0.4L}, MatsubaraSize{3, 1.0L},
                                         MatsubaraSize{12, 0.4L}, MatsubaraSize{24, 1.0L},
                                         MatsubaraSize{100, 0.4L}, MatsubaraSize{1000, 1.0L}));

TEST(MatsubaraRefusal, LinesWhoseLengthsAreNotTwoNAndN)
{
    const Model model = make_model(flexgreen_parameters);
    // 28 points fit 14 fermionic and 15 bosonic frequencies, so the ratio is right and the refusal
    // comes from the factor 7 in 14.
    std::vector<Complex> freq(14), time(28), bosons(15), short_time(30);
    std::vector<Complex> big(2048), big_time(4096);
    expect_refused([&] { fermion_freq_to_time(model, freq, time); }, "28 time points and 14 frequencies");
    expect_refused([&] { boson_freq_to_time(model, bosons, time); }, "28 time points and 15 frequencies");
    expect_refused([&] { fermion_freq_to_time(model, freq, time); }, "a product of powers of 2, 3 and 5");
    // Here the count of 8 is fine by itself, but it needs 16 time points and gets 30.
    expect_refused([&] { fermion_time_to_freq(model, short_time, std::span<Complex>(freq).first(8)); }, "30");
    // 4096 time points call for 2049 bosonic frequencies; the span is one short.
    expect_refused([&] { boson_time_to_freq(model, big_time, std::span<Complex>(big).first(2049 - 1)); },
                   "2048 frequencies");
    // These lengths fit each other and are powers of two, so the upper limit of 1024 frequencies
    // is what refuses them.
    expect_refused([&] { fermion_time_to_freq(model, big_time, big); }, "from 2 to 1024");
}

// ---- field transforms on L x L fields with N frequencies -------------------

struct FieldSize {
    int side;
    int fermions;
};

void PrintTo(const FieldSize& s, std::ostream* os) { *os << s.side << "x" << s.side << "x" << s.fermions; }

// Test names must be unique within the suite and free of punctuation; side 4 with 8 frequencies
// becomes 4x4x8.
std::string size_name(const testing::TestParamInfo<FieldSize>& info)
{
    return std::to_string(info.param.side) + "x" + std::to_string(info.param.side) + "x" +
           std::to_string(info.param.fermions);
}

class SizedFields : public testing::TestWithParam<FieldSize> {
protected:
    // Declared first because the initialisers of both model and rng read it.
    Extents e = make_extents(GetParam().side, GetParam().fermions);
    Model model = [this] {
        ModelParameters p = flexgreen_parameters;
        p.temperature = 0.4; // beta = 2.5, so a misplaced beta shows
        return make_model(p, e);
    }();
    // The frequency counts used are below 4096, so different pairs give different offsets: 4 with
    // 256 gives 16640, and 2 with 2 gives 8194.
    std::mt19937_64 rng{0xf1e1du + static_cast<unsigned>(e.side * 4096 + e.fermions)};

    Field random_field(int count)
    {
        Field f = make_field(e.side, count);
        for (auto& z : f.values) {
            z = test::random_complex(rng);
        }
        return f;
    }
};

// direction +1: F(k) = sum_r F(r) e^{-i k.r}; -1: F(r) = (1/L^2) sum_k F(k) e^{+i k.r}.
std::vector<LComplex> direct_lattice(const Field& f, int direction)
{
    const int side = f.side;
    // The factor 1/L^2 sits on the way back to positions alone, so applying +1 and then -1
    // restores the field.
    const long double scale = direction == -1 ? 1.0L / (side * side) : 1.0L;
    std::vector<LComplex> out(f.values.size());
    const ConstFieldView in = view(f);
    const test::PhaseTable e = test::phase_table(side);
    for (int kx = 0; kx < side; ++kx) {
        for (int ky = 0; ky < side; ++ky) {
            for (int w = 0; w < f.count; ++w) {
                LComplex sum = 0.0L;
                for (int x = 0; x < side; ++x) {
                    for (int y = 0; y < side; ++y) {
                        // The minus sign is deliberate: direction +1 means the exponent -i k.r,
                        // the opposite of sign +1 in lattice_fft.
                        sum += test::widen(in(x, y, w)) * e(-2LL * direction * (x * kx + y * ky));
                    }
                }
                // Slices vary fastest, so the values of one site lie next to each other. With side
                // 4 and 8 slices, kx = 1, ky = 2, w = 3 lands at (4 + 2) * 8 + 3 = 51. The cast
                // widens the product before it can overflow an int.
                out[(static_cast<std::size_t>(kx) * side + ky) * f.count + w] = scale * sum;
            }
        }
    }
    return out;
}

TEST_P(SizedFields, LatticeTransformsMatchDirectSumInBothDirections)
{
    // The transform has to take its slice count from the field and not from the model, so the
    // fermionic, bosonic and time counts are all tried on the same lattice.
    for (const int count : {e.fermions, e.bosons, e.times}) {
        for (const int direction : {+1, -1}) {
            Field f = random_field(count);
            // Evaluated before the call below, which replaces the field in place.
            const auto want = direct_lattice(f, direction);
            field_lattice_fft(model, view(f), direction);
            const long double worst = max_error(f.values, want);
            test::report("max_abs_error_" + std::to_string(count) + "_slices_" + (direction < 0 ? "minus" : "plus"),
                         worst);
            const long double scale = direction == -1 ? 1.0L / site_count(e) : 1.0L;
            EXPECT_LT(worst, fft_tolerance(static_cast<long double>(site_count(e))) * scale)
                << count << " slices, direction " << direction;
        }
    }
}

TEST_P(SizedFields, TimeFrequencyTransformsMatchTheClosedSumsAtEveryPoint)
{
    const long double beta = model.beta;
    Field fermions = random_field(e.fermions);
    Field bosons = random_field(e.bosons);
    Field time = make_time_field(e);
    // Beta is 2.5 in this fixture, so multiplying by it gives room for the time-to-frequency
    // direction and leaves the other one, which divides by beta, well inside.
    const auto tolerance = fft_tolerance(e.line) * beta;

    // Takes the contiguous line of one site from the source field, runs the closed sum on it and
    // compares the same site of the result. The length of the sum's output decides how many values
    // are read, which lets one helper serve n, n + 1 and 2n.
    const auto check_points = [&](const Field& got, const Field& from, auto oracle) {
        long double worst = 0.0L;
        for (int x = 0; x < e.side; ++x) {
            for (int y = 0; y < e.side; ++y) {
                const std::span<const Complex> line(view(from).point(x, y), static_cast<std::size_t>(from.count));
                const auto want = oracle(beta, line);
                worst = std::max(worst, max_error(std::span<const Complex>(view(got).point(x, y), want.size()), want));
            }
        }
        return worst;
    };

    const Field fermions_before = fermions;
    // The argument order is the same for both directions; the last argument decides which field is
    // written. With -1 time is the output, with +1 it is the input.
    fermion_field_time_freq(model, view(time), view(fermions), -1);
    EXPECT_TRUE(fermions.values == fermions_before.values);
    const long double e1 = check_points(time, fermions, test::oracle::fermion_freq_to_time);

    // This overwrites the time field, so the fermionic comparison above must already be done.
    boson_field_time_freq(model, view(time), view(bosons), -1);
    const long double e2 = check_points(time, bosons, test::oracle::boson_freq_to_time);

    // New random values, not the result just computed: the forward direction is then tested on
    // complex lines that no frequency field produced.
    time = random_field(e.times);
    const Field time_before = time;
    fermion_field_time_freq(model, view(time), view(fermions), +1);
    boson_field_time_freq(model, view(time), view(bosons), +1);
    EXPECT_TRUE(time.values == time_before.values);
    const long double e3 = check_points(fermions, time, test::oracle::fermion_time_to_freq);
    const long double e4 = check_points(bosons, time, test::oracle::boson_time_to_freq);

    test::report("max_abs_error", std::max({e1, e2, e3, e4}));
    EXPECT_LT(e1, tolerance);
    EXPECT_LT(e2, tolerance);
    EXPECT_LT(e3, tolerance);
    EXPECT_LT(e4, tolerance);
}

// Unlike line_fft, which prints a message and runs on, the field version treats an unknown sign as
// a request to do nothing, silently.
TEST_P(SizedFields, OtherSignsLeaveBothFieldsAlone)
{
    Field time = random_field(e.times);
    Field freq = random_field(e.fermions);
    const Field time_before = time, freq_before = freq;
    for (const int sign : {0, 2, -3}) {
        testing::internal::CaptureStdout();
        fermion_field_time_freq(model, view(time), view(freq), sign);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(time.values == time_before.values) << "sign " << sign;
        EXPECT_TRUE(freq.values == freq_before.values) << "sign " << sign;
    }
}

// Pairs such as 32 with 4 and 4 with 256 put the side well above and well below the count, so
// swapped strides would not go unnoticed.
INSTANTIATE_TEST_SUITE_P(Sizes, SizedFields,
                         testing::Values(FieldSize{2, 2}, FieldSize{4, 8}, FieldSize{16, 32}, FieldSize{32, 4},
                                         FieldSize{4, 256}, FieldSize{12, 6}, FieldSize{24, 6}, FieldSize{6, 20}),
                         size_name);

TEST(SizedFieldRefusal, FieldsThatDoNotFitTheModelOrEachOther)
{
    const Model model = make_model(flexgreen_parameters, make_extents(4, 8));
    // Its 8 slices match the model's 8 frequencies, which leaves the side as the sole reason for
    // refusal.
    Field wrong_side = make_field(8, 8);
    Field time = make_field(4, 16), fermions = make_field(4, 8), bosons = make_field(4, 9);
    Field odd_time = make_field(4, 28), odd_freq = make_field(4, 14);
    const Field before = time;
    expect_refused([&] { field_lattice_fft(model, view(wrong_side), 1); }, "field of side 8");
    // A field of 9 slices is a valid bosonic one; handing it to the fermionic transform must fail,
    // and the next call makes the reverse mistake.
    expect_refused([&] { fermion_field_time_freq(model, view(time), view(bosons), -1); },
                   "16 time slices for 9 frequencies");
    expect_refused([&] { boson_field_time_freq(model, view(time), view(fermions), 1); },
                   "16 time slices for 8 frequencies");
    // Sign 0 would be a silent no-op on matching fields, so a refusal here shows that the shapes
    // are checked before the sign is looked at.
    expect_refused([&] { fermion_field_time_freq(model, view(odd_time), view(odd_freq), 0); }, "14");
    EXPECT_TRUE(time.values == before.values);
    // The fixed shapes on a model of another size.
    auto fixed = std::make_unique<FermionField>();
    // The fixed-shape call must meet the same side check as a view: its field has side 8, the
    // model side 4.
    expect_refused([&] { fermion_field_lattice_fft(model, *fixed, 1); }, "field of side 8");
}

// ---- field transforms against the one-call transforms, bit for bit -----------
//
// A field transform holds one scratch for all its lines (slices), so the
// engine builds its twiddle table once per field; every line and slice must
// still carry the bits of the public one-call transform, which builds its
// table afresh. Sizes: the programs' 8 x 8 x 16, and sides and counts with
// factors 3 and 5 (where the engine keys its table by the length).

bool same_values(const std::vector<Complex>& a, const Complex* b)
{
    // Comparing bytes is stricter than ==, since it tells +0.0 from -0.0. The caller must make
    // sure that b points to at least a.size() values.
    return std::memcmp(a.data(), b, a.size() * sizeof(Complex)) == 0;
}

struct HeldCase {
    int side;
    int fermions;
};

class HeldScratch : public testing::TestWithParam<HeldCase> {};

// The field calls run first and their results are kept. The same work is then repeated one line or
// slice at a time and compared bit for bit, so a scratch that carries something over from the line
// before would be found.
TEST_P(HeldScratch, FieldTransformsGiveTheBitsOfTheOneCallTransforms)
{
    const Model model = make_model(flexgreen_parameters, make_extents(GetParam().side, GetParam().fermions));
    const Extents& e = model.extents;
    std::mt19937_64 rng(2024u + static_cast<unsigned>(e.side * 100 + e.fermions));

    // The lattice transform of every slice, both signs.
    for (const int sign : {+1, -1}) {
        Field field = make_boson_field(e);
        field.values = random_values(rng, field.values.size());
        const Field before = field;
        field_lattice_fft(model, view(field), sign);
        // Scaling must use this reciprocal as a multiplication. At side 6 the value 1/36 is
        // already rounded, and dividing by 36 instead could differ in the last bit.
        const double inverse_sites = 1.0 / model.parameters.site_count;
        for (int w = 0; w < e.bosons; ++w) {
            std::vector<Complex> slice(site_count(e));
            for (int x = 0; x < e.side; ++x) {
                for (int y = 0; y < e.side; ++y) {
                    // Collects slice w from the untouched copy into a contiguous block, since in
                    // the field neighbouring sites are a whole line apart.
                    slice[static_cast<std::size_t>(x) * e.side + y] = view(before)(x, y, w);
                }
            }
            // The sign flips because the field direction +1 stands for e^{-i k.r}, while
            // lattice_fft with +1 uses the positive exponent.
            lattice_fft(model, slice, -sign);
            for (int x = 0; x < e.side; ++x) {
                for (int y = 0; y < e.side; ++y) {
                    Complex want = slice[static_cast<std::size_t>(x) * e.side + y];
                    // lattice_fft leaves its result unscaled, so the factor for the way back is
                    // applied here to match the field version.
                    if (sign == -1) {
                        want = want * inverse_sites;
                    }
                    ASSERT_TRUE(test::same_bits(view(field)(x, y, w), want))
                        << "side " << e.side << ", slice " << w << ", point " << x << " " << y << ", sign " << sign;
                }
            }
        }
    }

    // Every point's line transforms, fermions and bosons, both directions.
    Field fermions = make_fermion_field(e);
    Field bosons = make_boson_field(e);
    Field time = make_time_field(e);
    fermions.values = random_values(rng, fermions.values.size());
    bosons.values = random_values(rng, bosons.values.size());
    // The inputs are copied because the +1 calls below write their results back into fermions and
    // bosons.
    const Field fermions_in = fermions;
    const Field bosons_in = bosons;
    // Fermions: frequency to time, then back.
    fermion_field_time_freq(model, view(time), view(fermions), -1);
    // Kept now, because time is reused as the output of the bosonic transform a few lines down.
    const Field fermion_time = time;
    fermion_field_time_freq(model, view(time), view(fermions), +1);
    // Bosons: the same.
    boson_field_time_freq(model, view(time), view(bosons), -1);
    const Field boson_time = time;
    boson_field_time_freq(model, view(time), view(bosons), +1);
    for (int x = 0; x < e.side; ++x) {
        for (int y = 0; y < e.side; ++y) {
            std::vector<Complex> line(static_cast<std::size_t>(e.times));
            std::vector<Complex> freq(static_cast<std::size_t>(e.fermions));
            fermion_freq_to_time(model, std::span<const Complex>(view(fermions_in).point(x, y), freq.size()), line);
            ASSERT_TRUE(same_values(line, view(fermion_time).point(x, y))) << "fermion time at " << x << " " << y;
            fermion_time_to_freq(model, line, freq);
            ASSERT_TRUE(same_values(freq, view(fermions).point(x, y))) << "fermion frequency at " << x << " " << y;
            // Bosons need their own buffer of N + 1 entries, whereas the time line of 2N points is
            // shared by both kinds.
            std::vector<Complex> bfreq(static_cast<std::size_t>(e.bosons));
            boson_freq_to_time(model, std::span<const Complex>(view(bosons_in).point(x, y), bfreq.size()), line);
            ASSERT_TRUE(same_values(line, view(boson_time).point(x, y))) << "boson time at " << x << " " << y;
            boson_time_to_freq(model, line, bfreq);
            // At this point bosons holds the field after the full trip to time and back, not the
            // random input, which survives in bosons_in.
            ASSERT_TRUE(same_values(bfreq, view(bosons).point(x, y))) << "boson frequency at " << x << " " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeldScratch,
                         testing::Values(HeldCase{8, 16}, HeldCase{4, 2}, HeldCase{6, 12}, HeldCase{12, 15},
                                         HeldCase{10, 20}, HeldCase{16, 32}),
                         [](const testing::TestParamInfo<HeldCase>& info) {
                             // Builds names such as L8_N16, keeping to the characters GoogleTest
                             // accepts.
                             std::string name = "L";
                             name += std::to_string(info.param.side);
                             name += "_N";
                             name += std::to_string(info.param.fermions);
                             return name;
                         });

} // namespace
} // namespace numcore

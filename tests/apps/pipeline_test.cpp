// The flexgreen pipeline recomputed by a different route: every lattice and
// Matsubara transform as a direct sum in long double, the fills from the model
// functions. Agreement at every [x][y][n] shows that each field reaches the
// Dyson step in the representation, normalisation and order the physics needs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apps/flexgreen/flexgreen.hpp"
#include "numcore/model/susceptibility.hpp"

namespace {

using numcore::Complex;
using numcore::Model;
using cld = std::complex<long double>;

constexpr long double pi_ld = 3.141592653589793238462643383279502884L;

const Model model = numcore::make_model(numcore::flexgreen_parameters);

// Going from double to long double is exact, so no rounding is added before the sums start.
cld widen(Complex z) { return {z.re, z.im}; }

// A field of long-double values, element (x, y, w) at (L x + y) C + w.
struct LField {
    int side;
    int count;
    std::vector<cld> v;

    // The cast comes first so that the product is formed in std::size_t rather than int. The
    // elements start at zero.
    LField(int l, int c) : side(l), count(c), v(static_cast<std::size_t>(l) * l * c) {}
    cld& operator()(int x, int y, int w) { return v[(static_cast<std::size_t>(x) * side + y) * count + w]; }
    const cld& operator()(int x, int y, int w) const
    {
        return v[(static_cast<std::size_t>(x) * side + y) * count + w];
    }
};

// exp(2 pi i k / period) for k = 0 .. period - 1, each evaluated once in long double.
std::vector<cld> roots(int period)
{
    // Tabulating one period lets the sums look phases up by integer index, so no rounding builds
    // up from multiplying phases together or from evaluating large angles.
    std::vector<cld> r(period);
    for (int k = 0; k < period; ++k) {
        const long double angle = 2.0L * pi_ld * k / period;
        r[k] = {std::cos(angle), std::sin(angle)};
    }
    return r;
}

cld root(const std::vector<cld>& r, long long k)
{
    const long long p = static_cast<long long>(r.size());
    // In C++ the remainder takes the sign of the dividend, so p is added before reducing again: k
    // = -3 with p = 8 gives -3, then 5, the same root as one full turn further on.
    return r[static_cast<std::size_t>(((k % p) + p) % p)];
}

// sign -1: F(r) = (1/L^2) sum_k F(k) e^{+i k.r};  sign +1: F(k) = sum_r F(r) e^{-i k.r}.
LField lattice_sum(const LField& in, int sign)
{
    const int L = in.side;
    const auto r = roots(L);
    LField out(L, in.count);
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b)
            for (int w = 0; w < in.count; ++w) {
                cld s = 0;
                // The index a * c + b * d may exceed L or be negative; root() folds it back into
                // the table. The cost grows as L^4 per frequency, which is bearable only on small
                // lattices like the ones used here.
                for (int c = 0; c < L; ++c)
                    for (int d = 0; d < L; ++d) s += in(c, d, w) * root(r, -sign * (a * c + b * d));
                // The factor 1/L^2 sits on the -1 direction alone, so -1 followed by +1 returns
                // the input.
                out(a, b, w) = sign == -1 ? s / (static_cast<long double>(L) * L) : s;
            }
    return out;
}

// g(tau_l) = (1/beta) sum_{n=-N}^{N-1} G_n e^{-i omega_n tau_l}, G_{-n-1} = conj G_n,
// with omega_n tau_l = 2 pi (2n + 1) l / 4N.
LField fermion_to_time(const LField& f, long double beta)
{
    const int n_count = f.count;
    // With period 4N each phase omega_n tau_l is a whole table index. For N = 16, n = 1 and l = 5
    // it is k = 3 * 5 = 15 of 64.
    const auto r = roots(4 * n_count);
    LField t(f.side, 2 * n_count);
    for (int x = 0; x < f.side; ++x)
        for (int y = 0; y < f.side; ++y)
            for (int l = 0; l < 2 * n_count; ++l) {
                cld s = 0;
                for (int n = 0; n < n_count; ++n) {
                    const long long k = static_cast<long long>(2 * n + 1) * l;
                    // The second term is the frequency -n - 1, whose phase turns the other way.
                    // The two terms are conjugates of each other, so the sum is real up to
                    // rounding.
                    s += f(x, y, n) * root(r, -k) + std::conj(f(x, y, n)) * root(r, k);
                }
                t(x, y, l) = s / beta;
            }
    return t;
}

// c(tau_l) = (1/beta) [Re C_0 + sum_{m=1}^{N-1} (C_m e^{-i nu_m tau} + c.c.) + (-1)^l Re C_N].
LField boson_to_time(const LField& f, long double beta)
{
    // A bosonic field stores N + 1 values, m = 0..N, so N is one less than its count. It still
    // yields 2N times, the same as a fermionic field with N values, and the products in the
    // self-energy rely on that.
    const int n_count = f.count - 1;
    const auto r = roots(4 * n_count);
    LField t(f.side, 2 * n_count);
    for (int x = 0; x < f.side; ++x)
        for (int y = 0; y < f.side; ++y)
            for (int l = 0; l < 2 * n_count; ++l) {
                // The two end frequencies have no separate conjugate partner and enter once, by
                // their real parts. At m = N the phase nu_N tau_l is pi l, hence the alternating
                // sign.
                cld s = f(x, y, 0).real() + (l % 2 == 0 ? 1.0L : -1.0L) * f(x, y, n_count).real();
                for (int m = 1; m < n_count; ++m) {
                    // The bosonic phase is 2 pi m l / 2N; doubling the index fits it to the table
                    // of period 4N.
                    const long long k = 2LL * m * l;
                    s += f(x, y, m) * root(r, -k) + std::conj(f(x, y, m)) * root(r, k);
                }
                t(x, y, l) = s / beta;
            }
    return t;
}

// G_n = (beta/2N) sum_l g(tau_l) e^{+i omega_n tau_l}.
LField time_to_fermion(const LField& t, long double beta)
{
    // 2N time nodes give back N stored frequencies; the negative ones follow by conjugation.
    const int n_count = t.count / 2;
    const auto r = roots(4 * n_count);
    LField f(t.side, n_count);
    for (int x = 0; x < t.side; ++x)
        for (int y = 0; y < t.side; ++y)
            for (int n = 0; n < n_count; ++n) {
                cld s = 0;
                for (int l = 0; l < 2 * n_count; ++l) s += t(x, y, l) * root(r, static_cast<long long>(2 * n + 1) * l);
                // The factor beta/2N cancels the 1/beta of fermion_to_time and the 2N equal terms
                // left by the sum over nodes, so the two functions are inverse to each other.
                f(x, y, n) = s * beta / (2.0L * n_count);
            }
    return f;
}

// The callback gets the two momenta as angles and the frequency as an index, and returns a
// double-precision Complex. Higher precision therefore starts only after the model functions,
// which is enough here because the transforms are what is being checked.
template <typename Value>
LField fill(const Model& m, int count, Value value)
{
    LField f(m.extents.side, count);
    for (int x = 0; x < f.side; ++x)
        for (int y = 0; y < f.side; ++y)
            for (int w = 0; w < count; ++w) f(x, y, w) = widen(value(numcore::momentum(m, x), numcore::momentum(m, y), w));
    return f;
}

// largest_sigma guards against an empty success: with a vanishing self-energy the updated
// propagator would equal the bare one and the transforms would go untested.
struct Recomputed {
    long double worst;
    long double largest_sigma;
};

// The whole pipeline by direct sums, compared at every (x, y, n) with what the
// program's pipeline left in green_field.
Recomputed compare_with_direct_sums(const Model& m, numcore::ConstFieldView green_field)
{
    const long double beta = m.beta;
    const long double u = m.parameters.interaction;
    const numcore::Extents& e = m.extents;

    const LField bubble = fill(m, e.bosons, [&](double qx, double qy, int w) {
        return numcore::bare_bubble(m, qx, qy, numcore::boson_frequency(m, w));
    });
    const LField exchange = fill(m, e.bosons, [&](double qx, double qy, int w) {
        return numcore::exchange_all_channels(m, qx, qy, numcore::boson_frequency(m, w));
    });
    const LField g0 = fill(m, e.fermions, [&](double kx, double ky, int n) {
        return numcore::bare_green(m, kx, ky, numcore::fermion_frequency(m, n));
    });
    // The shift goes into the propagator that multiplies the bubble and nowhere else. The exchange
    // product and the Dyson step below both use the unshifted g0.
    LField shifted = g0;
    for (int x = 0; x < e.side; ++x)
        for (int y = 0; y < e.side; ++y)
            for (int n = 0; n < e.fermions; ++n) shifted(x, y, n) += (x * 0.1L) * y;

    // All four fields go to real space and imaginary time, where the convolutions over momentum
    // and frequency become products at equal (r, tau).
    const LField chi_t = boson_to_time(lattice_sum(bubble, -1), beta);
    const LField v_t = boson_to_time(lattice_sum(exchange, -1), beta);
    const LField g0_t = fermion_to_time(lattice_sum(g0, -1), beta);
    const LField g_t = fermion_to_time(lattice_sum(shifted, -1), beta);

    LField sigma_t(e.side, e.times);
    // One index serves all five arrays, so they must share side and 2N times. The bubble goes with
    // the shifted propagator, and the exchange with the bare one, the coupling squared and a minus
    // sign.
    for (std::size_t i = 0; i < sigma_t.v.size(); ++i) sigma_t.v[i] = g_t.v[i] * chi_t.v[i] - u * u * g0_t.v[i] * v_t.v[i];
    // The way back, with the normalisations that undo the forward sums. Time and lattice indices
    // are independent, so the order of these two transforms does not matter.
    const LField sigma = lattice_sum(time_to_fermion(sigma_t, beta), +1);

    Recomputed r{0.0L, 0.0L};
    for (int x = 0; x < e.side; ++x)
        for (int y = 0; y < e.side; ++y)
            for (int n = 0; n < e.fermions; ++n) {
                const cld s = sigma(x, y, n);
                // The Dyson equation 1/G = 1/G0 - Sigma, solved for G.
                const cld g = g0(x, y, n) / (1.0L - g0(x, y, n) * s);
                // The deviation is measured against |G| at the same point, so small values at high
                // frequency are held to the same standard as large ones.
                const long double rel = std::abs(widen(green_field(x, y, n)) - g) / std::abs(g);
                r.worst = std::max(r.worst, rel);
                r.largest_sigma = std::max(r.largest_sigma, std::abs(s));
                EXPECT_LE(rel, 1e-10L) << "[" << x << "][" << y << "][" << n << "]";
                // Stops at the first disagreement, since a wrong normalisation would otherwise
                // report every point. After such a failure worst and largest_sigma cover only the
                // points visited so far.
                if (rel > 1e-10L) return r;
            }
    return r;
}

void record_deviation(long double worst)
{
    // The value is cast to double for the %e conversion. Three decimals keep the text far below 32
    // characters.
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3e", static_cast<double>(worst));
    ::testing::Test::RecordProperty("worst_relative_deviation", figure);
}

TEST(FlexgreenPipeline, UpdatedPropagatorMatchesADirectSumRecomputation)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::run_pipeline(model, *fields);
    const Recomputed r = compare_with_direct_sums(model, numcore::view(fields->green_field));
    // The comparison has teeth only if the self-energy moves the propagator.
    EXPECT_GT(r.largest_sigma, 1e-3L);
    record_deviation(r.worst);
}

// The same recomputation on smaller and larger lattices and frequency grids,
// the pipeline running on storage made for the size.
class SizedPipeline : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(SizedPipeline, UpdatedPropagatorMatchesADirectSumRecomputation)
{
    const auto [side, n] = GetParam();
    // The same extents size both the model and the storage; run_pipeline refuses a pair that does
    // not match.
    const Model m = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(side, n));
    flexgreen::SizedFields fields = flexgreen::make_fields(m.extents);
    flexgreen::run_pipeline(m, flexgreen::views(fields));
    // The tolerance is the same for every size, although larger grids add up more terms.
    const Recomputed r = compare_with_direct_sums(m, numcore::view(fields.green_field));
    EXPECT_GT(r.largest_sigma, 1e-3L);
    record_deviation(r.worst);
}

// Besides powers of two the list holds sides 6 and 12 and counts 10 and 12, so the transforms are
// also checked on lengths with factors 3 and 5. The pair {2, 2} is the smallest grid tried.
INSTANTIATE_TEST_SUITE_P(Sizes, SizedPipeline,
                         ::testing::Values(std::pair{4, 8}, std::pair{16, 32}, std::pair{2, 2}, std::pair{8, 64},
                                           std::pair{12, 12}, std::pair{6, 10}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             // GoogleTest needs a distinct name of letters, digits and underscores
                             // for each case: {4, 8} becomes 4x4x8.
                             const int l = info.param.first;
                             return std::to_string(l) + "x" + std::to_string(l) + "x" + std::to_string(info.param.second);
                         });

// On the programs' size the pipeline over sized storage is the fixed pipeline, bit for bit.
TEST(FlexgreenPipeline, SizedStorageAtTheProgramsSizeGivesTheSameBits)
{
    const auto fixed = std::make_unique<flexgreen::Fields>();
    flexgreen::run_pipeline(model, *fixed);
    flexgreen::SizedFields sized = flexgreen::make_fields(numcore::program_extents());
    // This model gets its extents spelled out as 8 and 16, while the fixed run uses the default
    // ones, so the test also requires both ways of making the model to agree.
    flexgreen::run_pipeline(numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(8, 16)),
                            flexgreen::views(sized));
    // Both layouts are contiguous with x slowest and frequency fastest, so a plain byte comparison
    // works. It is stricter than ==, since it tells 0.0 from -0.0.
    const auto same = [](const auto& fixed_field, const numcore::Field& sized_field) {
        return std::memcmp(&fixed_field[0][0][0], sized_field.values.data(), sizeof(fixed_field)) == 0 &&
               sizeof(fixed_field) == sized_field.values.size() * sizeof(Complex);
    };
    EXPECT_TRUE(same(fixed->green_field, sized.green_field));
    // The intermediate fields are compared as well, which shows in which stage a difference first
    // appears.
    EXPECT_TRUE(same(fixed->green_time, sized.green_time));
    EXPECT_TRUE(same(fixed->bubble_time, sized.bubble_time));
    EXPECT_TRUE(same(fixed->exchange_time, sized.exchange_time));
    EXPECT_TRUE(same(fixed->green0_time, sized.green0_time));
}

TEST(FlexgreenPipeline, FieldsOfAnotherSizeAreRefused)
{
    const Model m = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(4, 8));
    // Only the frequency count differs, 16 against 8, so a check of the lattice side alone would
    // let this through.
    flexgreen::SizedFields fields = flexgreen::make_fields(numcore::make_extents(4, 16));
    try {
        flexgreen::run_pipeline(m, flexgreen::views(fields));
        // Reached only when run_pipeline returns without throwing.
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("green0_field has side 4 and 16 values per point, not 4 and 8"),
                  std::string::npos)
            << e.what();
    }
    // The fixed storage is 8 x 8 x 16, so it has to be refused for a 4 x 4 x 8 model too.
    const auto fixed = std::make_unique<flexgreen::Fields>();
    EXPECT_THROW(flexgreen::run_pipeline(m, *fixed), std::invalid_argument);
}

TEST(FlexgreenPipeline, ShiftAddsXTimesATenthTimesYToTheRealPartOnly)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::fill_bare_propagator(model, *fields);
    flexgreen::shift_propagator(*fields);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int n = 0; n < 16; ++n) {
                const Complex g0 = fields->green0_field[x][y][n];
                const Complex g = fields->green_field[x][y][n];
                EXPECT_EQ(g.im, g0.im);
                // On these two edges the shift is zero and the whole value must stay as it was.
                if (x == 0 || y == 0) {
                    EXPECT_EQ(g, g0);
                } else {
                    // The grouping must match the one in the code under test, because the
                    // comparison is exact and another grouping can round differently.
                    EXPECT_EQ(g.re, g0.re + (x * 0.1) * y);
                }
            }
    // (3 * 0.1) * 3 is 0.9000000000000001, not 0.9: x times a tenth comes first.
    EXPECT_EQ((3 * 0.1) * 3, 0.9000000000000001);
    EXPECT_NE((3 * 0.1) * 3, 0.1 * 9);
    const auto& g33 = fields->green_field[3][3][0];
    const auto& g033 = fields->green0_field[3][3][0];
    EXPECT_EQ(g33.re, g033.re + 0.9000000000000001);
}

TEST(FlexgreenPipeline, LeavesTheBarePropagatorAsFilled)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::run_pipeline(model, *fields);
    const auto fresh = std::make_unique<flexgreen::Fields>();
    flexgreen::fill_bare_propagator(model, *fresh);
    // Catches any step that transforms or shifts the bare propagator in place. The check after it
    // makes sure the run did change the propagator it is meant to update.
    EXPECT_EQ(fields->green0_field, fresh->green0_field);
    EXPECT_NE(fields->green_field, fresh->green0_field);
}

} // namespace

// The model on lattices and frequency grids other than the programs' 8 x 8 x 16:
// validated extents, the grids they fix, the bubble and the RPA quantities
// against the long-double Lindhard sum, and the self-energy step's contract
// at other sizes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lindhard_oracle.hpp"
#include "numcore/model/bosonic_grid.hpp"
#include "numcore/model/field_view.hpp"
#include "numcore/model/self_energy.hpp"
#include "numcore/model/susceptibility.hpp"
#include "physics_support.hpp"

namespace {

using numcore::Complex;
using numcore::Extents;
using numcore::Model;

// ---- extents ----------------------------------------------------------------

TEST(Extents, EveryPowerOfTwoInRangeIsAcceptedWithItsDerivedCounts)
{
    for (int side = 2; side <= 1024; side *= 2) {
        for (int n = 2; n <= 1024; n *= 2) {
            const Extents e = numcore::make_extents(side, n);
            EXPECT_EQ(e.side, side);
            EXPECT_EQ(e.fermions, n);
            EXPECT_EQ(e.bosons, n + 1);
            EXPECT_EQ(e.times, 2 * n);
            EXPECT_EQ(e.line, 4 * n);
        }
    }
    EXPECT_EQ(numcore::program_extents(), numcore::make_extents(8, 16));
}

// Every 2^a 3^b 5^c in range is accepted for both sizes, every other value refused.
TEST(Extents, ProductsOfPowersOfTwoThreeAndFiveAreAcceptedAndNothingElse)
{
    int accepted = 0;
    for (int size = 2; size <= 1024; ++size) {
        int rest = size;
        for (const int p : {2, 3, 5}) {
            while (rest % p == 0) {
                rest /= p;
            }
        }
        const bool smooth = rest == 1;
        for (const auto& [side, n] : {std::pair{size, 8}, std::pair{8, size}}) {
            try {
                const Extents e = numcore::make_extents(side, n);
                EXPECT_TRUE(smooth) << side << " x " << n << " accepted";
                EXPECT_EQ(e.line, 4 * n);
                ++accepted;
            } catch (const std::invalid_argument& e) {
                EXPECT_FALSE(smooth) << side << " x " << n << " refused: " << e.what();
                EXPECT_NE(std::string(e.what()).find("is not a product of powers of 2, 3 and 5 from 2 to 1024"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    EXPECT_EQ(accepted, 2 * 86); // the 2^a 3^b 5^c from 2 to 1024
}

TEST(Extents, OtherSizesAreRefusedWithAMessageNamingTheSize)
{
    struct Case {
        int side, fermions;
        const char* named;
    };
    for (const Case c : {Case{7, 16, "lattice side 7 "}, Case{14, 16, "lattice side 14 "},
                         Case{0, 16, "lattice side 0 "}, Case{-8, 16, "lattice side -8 "},
                         Case{1, 16, "lattice side 1 "}, Case{2048, 16, "lattice side 2048 "},
                         Case{8, 42, "fermionic frequency count 42 "}, Case{8, 1, "fermionic frequency count 1 "},
                         Case{8, 0, "fermionic frequency count 0 "}, Case{8, 2048, "fermionic frequency count 2048 "},
                         Case{8, -16, "fermionic frequency count -16 "}}) {
        try {
            numcore::make_extents(c.side, c.fermions);
            ADD_FAILURE() << c.side << " x " << c.fermions << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
    // A record filled in by hand is checked again when a model is made from it.
    EXPECT_THROW(numcore::make_model(numcore::flexgreen_parameters, Extents{14, 16, 17, 32, 64}),
                 std::invalid_argument);
}

// ---- the model at a size ---------------------------------------------------

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(SizedModel, TheProgramsSizeGivesTheProgramsModelBitForBit)
{
    for (const auto& named : numcore_test::both_models) {
        const Model fixed = numcore::make_model(named.parameters);
        const Model sized = numcore::make_model(named.parameters, numcore::make_extents(8, 16));
        EXPECT_EQ(fixed.extents, numcore::program_extents());
        EXPECT_EQ(sized.extents, fixed.extents);
        EXPECT_TRUE(same_bits(sized.momentum_step, fixed.momentum_step));
        EXPECT_TRUE(same_bits(fixed.momentum_step, (2.0 * named.parameters.pi) / (8.0 * named.parameters.lattice_constant)));
        EXPECT_TRUE(same_bits(fixed.parameters.site_count, named.parameters.site_count));
        EXPECT_TRUE(same_bits(sized.parameters.site_count, 64.0));
        EXPECT_TRUE(same_bits(sized.beta, fixed.beta));
    }
}

TEST(SizedModel, GridsFollowTheSide)
{
    for (int side = 2; side <= 1024; side *= 2) {
        const Model m = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(side, 4));
        EXPECT_EQ(m.parameters.site_count, static_cast<double>(side) * side);
        // L steps span one reciprocal lattice vector, 2 pi / a with a = 1.
        EXPECT_NEAR(numcore::momentum(m, side), 2.0 * M_PI, 1e-15 * side) << "side " << side;
        EXPECT_EQ(numcore::momentum(m, side / 2), m.parameters.pi) << "side " << side;
    }
    // The frequencies do not depend on the count: nu_m and omega_n at N = 1024.
    const Model m = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(4, 1024));
    EXPECT_EQ(numcore::boson_frequency(m, 1024).im, 2048.0 * M_PI);
    EXPECT_EQ(numcore::fermion_frequency(m, 1023).im, 2047.0 * M_PI);
}

TEST(FieldViews, ViewOfAFixedFieldSeesTheSameElements)
{
    auto field = std::make_unique<numcore::BosonField>();
    const numcore::FieldView v = numcore::view(*field);
    ASSERT_EQ(v.side, 8);
    ASSERT_EQ(v.count, 17);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int m = 0; m < 17; ++m) ASSERT_EQ(&v(x, y, m), &(*field)[x][y][m]);
    const numcore::Field owned = numcore::make_field(4, 9);
    EXPECT_EQ(owned.values.size(), 4u * 4u * 9u);
    for (const Complex z : owned.values) EXPECT_EQ(z, (Complex{0.0, 0.0}));
}

// ---- bubble and RPA at other sides -------------------------------------------

struct SizedPhysics {
    std::string name;
    numcore::ModelParameters parameters;
    int side;
    int fermions;
};

void PrintTo(const SizedPhysics& c, std::ostream* os) { *os << c.name; }

class SizedBubble : public ::testing::TestWithParam<SizedPhysics> {
protected:
    Model model = numcore::make_model(GetParam().parameters, numcore::make_extents(GetParam().side, GetParam().fermions));
    int side = GetParam().side;
};

// Every transfer q != 0 and every bosonic frequency of the grid; the static
// sums with exactly degenerate pairs have no value to compare with (as on the
// programs' lattice) and are skipped by the oracle.
TEST_P(SizedBubble, BubbleAndRpaMatchTheLongDoubleLindhardSum)
{
    const auto lm = numcore_test::long_model(GetParam().parameters);
    const auto grid = numcore_test::long_grid(lm, side);
    long double worst = 0.0L;
    int static_points = 0, points = 0;
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            if (a == 0 && b == 0) {
                continue;
            }
            for (int m = 0; m < model.extents.bosons; ++m) {
                const auto chi0 = numcore_test::lindhard_on(lm, grid, a, b, m);
                if (!chi0) {
                    continue;
                }
                ++points;
                static_points += m == 0 ? 1 : 0;
                const auto want = numcore_test::rpa(lm, *chi0);
                const double qx = numcore::momentum(model, a), qy = numcore::momentum(model, b);
                const Complex w = numcore::boson_frequency(model, m);
                const struct {
                    Complex got;
                    numcore_test::LComplex want;
                    const char* what;
                } checks[] = {{numcore::bare_bubble(model, qx, qy, w), want.chi0, "bubble"},
                              {numcore::spin_susceptibility(model, qx, qy, w), want.spin, "spin"},
                              {numcore::charge_susceptibility(model, qx, qy, w), want.charge, "charge"},
                              {numcore::exchange_all_channels(model, qx, qy, w), want.exchange, "exchange"}};
                for (const auto& c : checks) {
                    const numcore_test::LComplex got{c.got.re, c.got.im};
                    const long double deviation = std::abs(got - c.want) / std::abs(c.want);
                    worst = std::max(worst, deviation);
                    EXPECT_LE(deviation, 1e-12L) << c.what << " at q = (" << a << ", " << b << "), m = " << m;
                }
            }
        }
    }
    EXPECT_GT(static_points, 0);
    EXPECT_GT(points, side * side);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2e", static_cast<double>(worst));
    RecordProperty("max_relative_deviation", figure);
}

TEST_P(SizedBubble, ZeroTransferIsZeroAndTheStaticBubbleRealAndNotNegative)
{
    for (int m = 0; m < model.extents.bosons; ++m) {
        EXPECT_EQ(numcore::bare_bubble(model, 0.0, 0.0, numcore::boson_frequency(model, m)), (Complex{0.0, 0.0}));
    }
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            const Complex chi0 = numcore::bare_bubble(model, numcore::momentum(model, a), numcore::momentum(model, b),
                                                      Complex{0.0, 0.0});
            EXPECT_EQ(chi0.im, 0.0);
            EXPECT_GE(chi0.re, 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sides, SizedBubble,
    ::testing::Values(SizedPhysics{"flexgreen_2x2x2", numcore::flexgreen_parameters, 2, 2},
                      SizedPhysics{"flexgreen_4x4x8", numcore::flexgreen_parameters, 4, 8},
                      SizedPhysics{"wtcheck_4x4x8", numcore::wtcheck_parameters, 4, 8},
                      SizedPhysics{"flexgreen_16x16x32", numcore::flexgreen_parameters, 16, 32},
                      SizedPhysics{"wtcheck_16x16x4", numcore::wtcheck_parameters, 16, 4},
                      SizedPhysics{"flexgreen_24x24x12", numcore::flexgreen_parameters, 24, 12},
                      SizedPhysics{"wtcheck_12x12x6", numcore::wtcheck_parameters, 12, 6}),
    [](const ::testing::TestParamInfo<SizedPhysics>& info) { return info.param.name; });

// ---- self-energy step at other sizes -------------------------------------------

TEST(SizedSelfEnergy, WithoutBubbleAndExchangeTheResultIsTheBarePropagator)
{
    for (const auto& [side, n] : {std::pair{4, 8}, std::pair{16, 4}, std::pair{2, 64}}) {
        const Model model = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(side, n));
        const Extents& e = model.extents;
        std::mt19937_64 rng(side * 100 + n);
        std::uniform_real_distribution<double> u(-0.1, 0.1);
        numcore::Field g0 = numcore::make_fermion_field(e), g = numcore::make_fermion_field(e);
        numcore::Field g0_time = numcore::make_time_field(e), g_time = numcore::make_time_field(e);
        const numcore::Field zero = numcore::make_time_field(e);
        for (auto* f : {&g0, &g, &g0_time}) {
            for (auto& z : f->values) z = Complex{u(rng), u(rng)};
        }
        numcore::self_energy_dyson_step(model, numcore::view(g0), numcore::view(g0_time), numcore::view(g),
                                        numcore::view(g_time), numcore::view(zero), numcore::view(zero));
        EXPECT_TRUE(g.values == g0.values) << side << " x " << n;
    }
}

TEST(SizedSelfEnergy, FieldsOfAnotherSizeAreRefusedUntouched)
{
    const Model model = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(4, 8));
    const Extents other = numcore::make_extents(4, 16);
    numcore::Field g0 = numcore::make_fermion_field(model.extents), g = numcore::make_fermion_field(model.extents);
    numcore::Field t = numcore::make_time_field(model.extents), wrong = numcore::make_time_field(other);
    g.values[0] = Complex{1.0, 2.0};
    const numcore::Field before = g;
    try {
        numcore::self_energy_dyson_step(model, numcore::view(g0), numcore::view(t), numcore::view(g),
                                        numcore::view(t), numcore::view(t), numcore::view(wrong));
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("v_time has side 4 and 32 values per point, not 4 and 16"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(g.values == before.values);
}

} // namespace

namespace {

// The grid evaluation of the bosonic fields at other sizes: the bits of the
// one-point functions at every (q, m), and the RPA quantities from a bubble in
// hand equal to those of (q, w).
TEST(SizedBosonicGrid, FieldsHaveTheBitsOfTheOnePointFunctions)
{
    // 5 x 5 and 3 x 3: transfers that do not fill groups of four.
    for (const auto& [side, n] : {std::pair{4, 8}, std::pair{16, 4}, std::pair{2, 2}, std::pair{32, 2}, std::pair{5, 6},
                                  std::pair{3, 4}}) {
        for (const auto& named : numcore_test::both_models) {
            const Model model = numcore::make_model(named.parameters, numcore::make_extents(side, n));
            const numcore::Extents& e = model.extents;
            const numcore::BosonicGrid grid = numcore::make_bosonic_grid(model);
            numcore::Field bubble = numcore::make_boson_field(e), exchange = numcore::make_boson_field(e);
            numcore::fill_bubble_and_exchange(model, grid, numcore::view(bubble), numcore::view(exchange));
            for (int a = 0; a < side; ++a) {
                for (int b = 0; b < side; ++b) {
                    const double qx = numcore::momentum(model, a), qy = numcore::momentum(model, b);
                    for (int m = 0; m < e.bosons; ++m) {
                        const Complex w = numcore::boson_frequency(model, m);
                        const Complex chi0 = numcore::view(bubble)(a, b, m);
                        ASSERT_TRUE(numcore_test::same_bits(chi0, numcore::bare_bubble(model, qx, qy, w)))
                            << named.name << " " << side << "x" << n << " q = (" << a << ", " << b << "), m = " << m;
                        ASSERT_TRUE(numcore_test::same_bits(numcore::view(exchange)(a, b, m),
                                                            numcore::exchange_all_channels(model, qx, qy, w)));
                        ASSERT_TRUE(numcore_test::same_bits(numcore::spin_from_bubble(model, chi0),
                                                            numcore::spin_susceptibility(model, qx, qy, w)));
                        ASSERT_TRUE(numcore_test::same_bits(numcore::charge_from_bubble(model, chi0),
                                                            numcore::charge_susceptibility(model, qx, qy, w)));
                    }
                }
            }
        }
    }
}

TEST(SizedBosonicGrid, AFieldOfAnotherSizeIsRefused)
{
    const Model model = numcore::make_model(numcore::flexgreen_parameters, numcore::make_extents(4, 8));
    const numcore::BosonicGrid grid = numcore::make_bosonic_grid(model);
    numcore::Field wrong = numcore::make_field(4, 17);
    EXPECT_THROW(numcore::fill_bubble_field(model, grid, numcore::view(wrong)), std::invalid_argument);
}

} // namespace

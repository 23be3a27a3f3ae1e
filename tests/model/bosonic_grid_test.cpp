// The grid evaluation of the bosonic fields against the per-point reference
// functions, bit for bit, over the whole bosonic grid of both programs.

#include <bit>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "numcore/model/bosonic_grid.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/susceptibility.hpp"
#include "physics_support.hpp"

namespace {

using numcore::BosonField;
using numcore::Complex;
using numcore::Model;
using numcore::momentum;
using numcore_test::NamedModel;
using numcore_test::same_bits;

constexpr int side = numcore::lattice_side;
constexpr int bosons = numcore::boson_count;

// Compares the stored representation, not the value: unlike ==, it tells 0.0 from -0.0 and accepts
// a NaN against a NaN of the same bits. A table entry off by one unit in the last place therefore
// fails.
bool same_real_bits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Every test gets a fresh model and a grid built from it. Members are initialized in declaration
// order, so model has to stay above grid.
class GridEvaluation : public ::testing::TestWithParam<NamedModel> {
protected:
    Model model = numcore::make_model(GetParam().parameters);
    std::unique_ptr<numcore::BosonicGrid> grid =
        std::make_unique<numcore::BosonicGrid>(numcore::make_bosonic_grid(model));
};

// Runs each TEST_P of the fixture once per entry of both_models; the name generator has to give
// distinct names, or the registration fails.
INSTANTIATE_TEST_SUITE_P(BothPrograms, GridEvaluation, ::testing::ValuesIn(numcore_test::both_models),
                         numcore_test::model_name);

TEST_P(GridEvaluation, EnergiesAndOccupationsAreThoseOfDispersionAndFermi)
{
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            // The recomputed energy also feeds fermi below, so the occupation table is tied to the
            // same double as the energy table.
            const double e = numcore::dispersion(model, momentum(model, i), momentum(model, j));
            EXPECT_TRUE(same_real_bits(grid->energy[i][j], e)) << "k = (" << i << ", " << j << ")";
            EXPECT_TRUE(same_real_bits(grid->occupation[i][j], numcore::fermi(model, e)));
        }
    }
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            for (int i = 0; i < side; ++i) {
                for (int j = 0; j < side; ++j) {
                    // The two momenta are added as doubles and passed on unreduced. For i = a = 7
                    // the argument is momentum 7 plus momentum 7, not grid point 14 % 8 = 6.
                    const double e = numcore::dispersion(model, momentum(model, i) + momentum(model, a),
                                                         momentum(model, j) + momentum(model, b));
                    SCOPED_TRACE(::testing::Message() << "q = (" << a << ", " << b << "), k = (" << i
                                                      << ", " << j << ")");
                    EXPECT_TRUE(same_real_bits(numcore::shifted_energy(*grid, a, b, i, j), e));
                    EXPECT_TRUE(same_real_bits(numcore::shifted_occupation(*grid, a, b, i, j), numcore::fermi(model, e)));
                }
            }
        }
    }
}

// The shifted energies must be those of the unreduced k + q: folding it back
// onto the grid changes last bits. Were the two the same everywhere, the test
// above could not tell a folded table from the right one.
TEST_P(GridEvaluation, ShiftedEnergiesAreNotThoseOfTheFoldedMomentum)
{
    // Only the x component is shifted; b = 0 and j = 0 keep y at index 0. One differing pair is
    // enough, since how many differ depends on the last bits of the cosine.
    int differing = 0;
    for (int a = 0; a < side; ++a) {
        for (int i = 0; i < side; ++i) {
            const int folded = (i + a) % side;
            if (!same_real_bits(numcore::shifted_energy(*grid, a, 0, i, 0), grid->energy[folded][0])) {
                ++differing;
            }
        }
    }
    EXPECT_GT(differing, 0);
}

// Two routes to the same number, the filled field and the single-point bubble_on_grid, are held
// against one reference value, so they are also shown to agree with each other.
TEST_P(GridEvaluation, BubbleIsBareBubbleBitForBit)
{
    const auto field = std::make_unique<BosonField>();
    numcore::fill_bubble_field(model, *grid, *field);
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            for (int m = 0; m < bosons; ++m) {
                const Complex expected = numcore::bare_bubble(model, momentum(model, a), momentum(model, b),
                                                              numcore::boson_frequency(model, m));
                SCOPED_TRACE(::testing::Message() << "q = (" << a << ", " << b << "), m = " << m);
                EXPECT_PRED2(same_bits, (*field)[a][b][m], expected);
                EXPECT_PRED2(same_bits, numcore::bubble_on_grid(model, *grid, a, b, m), expected);
            }
        }
    }
}

TEST_P(GridEvaluation, BothFieldsAreThePerPointFunctionsBitForBit)
{
    const auto bubble = std::make_unique<BosonField>();
    const auto exchange = std::make_unique<BosonField>();
    // One call writes both outputs. Each is compared with its own per-point function below, so
    // swapped or partly filled fields would show up.
    numcore::fill_bubble_and_exchange(model, *grid, *bubble, *exchange);
    int nonzero = 0;
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            const double qx = momentum(model, a);
            const double qy = momentum(model, b);
            for (int m = 0; m < bosons; ++m) {
                const Complex w = numcore::boson_frequency(model, m);
                SCOPED_TRACE(::testing::Message() << "q = (" << a << ", " << b << "), m = " << m);
                EXPECT_PRED2(same_bits, (*bubble)[a][b][m], numcore::bare_bubble(model, qx, qy, w));
                const Complex v = numcore::exchange_all_channels(model, qx, qy, w);
                EXPECT_PRED2(same_bits, (*exchange)[a][b][m], v);
                // Adds one for each nonzero real part. With side = 8 the total has to be 63 *
                // bosons, so a single zero away from q = 0, or a nonzero value at q = 0, breaks
                // the equality after the loops.
                nonzero += v.re != 0.0;
            }
        }
    }
    // Every transfer but q = 0 has a nonzero interaction: the comparison covered real values.
    EXPECT_EQ(nonzero, (side * side - 1) * bosons);
}

// The susceptibilities from a bubble in hand are the per-point ones at the
// same q and w: the bubble is pure, so one evaluation serves every use.
TEST_P(GridEvaluation, ChannelsFromTheBubbleAreThePerPointChannels)
{
    // Two transfers at m = 0, where w is zero, and two at nonzero frequency. Rows are indices, not
    // momenta: a and b must stay below side and m below bosons. Each row needs exactly three ints,
    // because the list elements must share one array type.
    for (const auto& [a, b, m] : {std::array{1, 0, 0}, std::array{3, 5, 0}, std::array{4, 4, 1},
                                  std::array{7, 2, 16}}) {
        const double qx = momentum(model, a);
        const double qy = momentum(model, b);
        const Complex w = numcore::boson_frequency(model, m);
        // This one value feeds both channels, while the per-point functions start from q and w. If
        // both checks fail at a point, look first at the bubble comparison above, since a wrong
        // chi0 would spoil both.
        const Complex chi0 = numcore::bubble_on_grid(model, *grid, a, b, m);
        SCOPED_TRACE(::testing::Message() << "q = (" << a << ", " << b << "), m = " << m);
        EXPECT_PRED2(same_bits, numcore::spin_from_bubble(model, chi0),
                     numcore::spin_susceptibility(model, qx, qy, w));
        EXPECT_PRED2(same_bits, numcore::charge_from_bubble(model, chi0),
                     numcore::charge_susceptibility(model, qx, qy, w));
    }
}

} // namespace

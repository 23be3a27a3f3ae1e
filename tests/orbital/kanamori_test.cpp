// The Kanamori interaction's spin and charge vertices: the two-orbital
// matrices written out by hand, one orbital, the symmetries of the slot
// table for three orbitals with unequal U_a, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "numcore/orbital/kanamori.hpp"

namespace {

using numcore::orbital::charge_vertex;
using numcore::orbital::Kanamori;
using numcore::orbital::kanamori_defaults;
using numcore::orbital::slot;
using numcore::orbital::spin_vertex;
using numcore::orbital::validate_kanamori;

// Checks the flat row-major matrices that spin_vertex and charge_vertex return against values
// worked out from U, U', J and J'. Two orbitals are compared with literal numbers, while three
// orbitals are scanned over the 81 index combinations. Parameters come from kanamori_defaults
// where derived U' and J' will do, and from a hand-filled Kanamori where they have to differ from
// one another. The last test sends the same bad interactions to the validator and to both
// builders, so neither builder can rely on its caller having validated first.
TEST(KanamoriVertex, TwoOrbitalsWrittenOut)
{
    // U = 1, J = J' = 0.2, U' = 0.6; slots 11, 12, 21, 22.
    const Kanamori v = kanamori_defaults(2, 1.0, 0.2);
    // U' = 0.6 agrees with U - 2J = 1 - 0.4, and J' equals J.
    EXPECT_DOUBLE_EQ(v.Up, 0.6);
    EXPECT_DOUBLE_EQ(v.Jp, 0.2);
    // J and J' are both 0.2 here, so S_{11,22} and S_{12,21} could be swapped unnoticed; the
    // three-orbital test separates them.
    const double S[16] = {1, 0, 0, .2, 0, .6, .2, 0, 0, .2, .6, 0, .2, 0, 0, 1};
    // C_{11,22} = 2U' - J = 1.2 - 0.2 = 1, which equals U just for these numbers; C_{12,12} = 2J -
    // U' = 0.4 - 0.6 = -0.2.
    const double C[16] = {1, 0, 0, 1, 0, -.2, .2, 0, 0, .2, -.2, 0, 1, 0, 0, 1};
    const auto s = spin_vertex(v);
    const auto c = charge_vertex(v);
    // A wrong size has to end the test here, because the loop below indexes 16 elements
    // unconditionally.
    ASSERT_EQ(s.size(), 16u);
    ASSERT_EQ(c.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        // 2U' - J and 2J - U' are one rounding away from the decimal values.
        EXPECT_NEAR(s[i], S[i], 1e-15) << "S element " << i;
        EXPECT_NEAR(c[i], C[i], 1e-15) << "C element " << i;
    }
}

TEST(KanamoriVertex, OneOrbitalIsTheHubbardU)
{
    for (double U : {0.0, 1.5, -2.0}) {
        // With one orbital there is a single slot, so J = 0.3 must leave no trace. Zero and
        // negative U count as valid input.
        const Kanamori v = kanamori_defaults(1, U, 0.3);
        ASSERT_EQ(spin_vertex(v), std::vector<double>{U});
        ASSERT_EQ(charge_vertex(v), std::vector<double>{U});
    }
}

TEST(KanamoriVertex, ThreeOrbitalsSlotTableAndSymmetries)
{
    // Distinct values make a mixed-up parameter visible: 2U' - J = 0.93 and 2J - U' = -0.21 match
    // none of the inputs.
    const Kanamori v{{1.1, 0.9, 1.3}, 0.55, 0.17, 0.12};
    const std::size_t norb = 3;
    const std::size_t pairs = norb * norb;
    const auto S = spin_vertex(v);
    const auto C = charge_vertex(v);
    ASSERT_EQ(S.size(), pairs * pairs);
    auto at = [&](const std::vector<double>& m, std::size_t l1, std::size_t l2, std::size_t l3, std::size_t l4) {
        return m[slot(l1, l2, norb) * pairs + slot(l3, l4, norb)];
    };
    for (std::size_t l1 = 0; l1 < norb; ++l1)
        for (std::size_t l2 = 0; l2 < norb; ++l2)
            for (std::size_t l3 = 0; l3 < norb; ++l3)
                for (std::size_t l4 = 0; l4 < norb; ++l4) {
                    for (const auto* m : {&S, &C}) {
                        const double x = at(*m, l1, l2, l3, l4);
                        // pair exchange and reversal of both pairs
                        EXPECT_EQ(x, at(*m, l3, l4, l1, l2));
                        EXPECT_EQ(x, at(*m, l2, l1, l4, l3));
                        // only the four families are non-zero
                        const bool family = (l1 == l2 && l3 == l4) || (l1 == l3 && l2 == l4) ||
                                            (l1 == l4 && l2 == l3);
                        if (!family) {
                            EXPECT_EQ(x, 0.0);
                        }
                    }
                    const bool a_ne_b = l1 != l2;
                    // The all-equal case comes first because it also satisfies the other index
                    // patterns.
                    if (l1 == l2 && l3 == l4 && l1 == l3) {
                        EXPECT_EQ(at(S, l1, l1, l1, l1), v.U[l1]);
                        EXPECT_EQ(at(C, l1, l1, l1, l1), v.U[l1]);
                    } else if (l1 == l2 && l3 == l4) {
                        EXPECT_EQ(at(S, l1, l1, l3, l3), v.J);
                        // Exact equality holds only if the library's result rounds as this
                        // expression does.
                        EXPECT_EQ(at(C, l1, l1, l3, l3), 2 * v.Up - v.J);
                    } else if (a_ne_b && l1 == l3 && l2 == l4) {
                        EXPECT_EQ(at(S, l1, l2, l1, l2), v.Up);
                        EXPECT_EQ(at(C, l1, l2, l1, l2), 2 * v.J - v.Up);
                    } else if (a_ne_b && l1 == l4 && l2 == l3) {
                        EXPECT_EQ(at(S, l1, l2, l2, l1), v.Jp);
                        EXPECT_EQ(at(C, l1, l2, l2, l1), v.Jp);
                    }
                }
}

TEST(KanamoriVertex, RefusesEmptyOrNonFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Kanamori v;
        // Text the exception message must contain, so that the refusal points at the offending
        // parameter.
        std::string names;
    };
    const Case cases[] = {
        {{{}, 0.5, 0.1, 0.1}, "U holds no value"},
        {{{1.0, nan}, 0.5, 0.1, 0.1}, "U[1]"},
        {{{1.0, 1.0}, inf, 0.1, 0.1}, "U'"},
        {{{1.0, 1.0}, 0.5, nan, 0.1}, "J is"},
        {{{1.0, 1.0}, 0.5, 0.1, -inf}, "J'"},
    };
    for (const auto& c : cases) {
        for (int which = 0; which < 3; ++which) {
            try {
                if (which == 0) validate_kanamori(c.v);
                if (which == 1) spin_vertex(c.v);
                if (which == 2) charge_vertex(c.v);
                // Reached only when the selected call returned without throwing.
                ADD_FAILURE() << "accepted a bad interaction (" << c.names << ")";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
            }
        }
    }
    // The second argument is the orbital count the caller expects: two values of U against 3 is
    // refused, three against 3 passes.
    EXPECT_THROW(validate_kanamori(kanamori_defaults(2, 1.0, 0.2), 3), std::invalid_argument);
    EXPECT_NO_THROW(validate_kanamori(kanamori_defaults(3, 1.0, 0.2), 3));
    EXPECT_THROW(kanamori_defaults(0, 1.0, 0.2), std::invalid_argument);
}

}  // namespace

// RPA spin and charge susceptibilities and the exchange interaction of all
// channels built on the bare bubble.

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "lindhard_oracle.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/susceptibility.hpp"
#include "physics_support.hpp"

namespace {

using numcore::Complex;
using numcore::Model;
using numcore_test::NamedModel;
using numcore_test::same_bits;

constexpr int side = numcore::lattice_side;
constexpr int bosons = numcore::boson_count;

struct Point {
    Complex chi0, spin, charge, exchange;
};

class Rpa : public ::testing::TestWithParam<NamedModel> {
protected:
    Model model = numcore::make_model(GetParam().parameters);

    Point at(int a, int b, int m) const
    {
        const double qx = numcore::momentum(model, a);
        const double qy = numcore::momentum(model, b);
        const Complex w = numcore::boson_frequency(model, m);
        return {numcore::bare_bubble(model, qx, qy, w),
                numcore::spin_susceptibility(model, qx, qy, w),
                numcore::charge_susceptibility(model, qx, qy, w),
                numcore::exchange_all_channels(model, qx, qy, w)};
    }
};

INSTANTIATE_TEST_SUITE_P(BothPrograms, Rpa, ::testing::ValuesIn(numcore_test::both_models),
                         numcore_test::model_name);

TEST_P(Rpa, ZeroTransferGivesZeroInEveryChannel)
{
    for (int m = 0; m < bosons; ++m) {
        const Point p = at(0, 0, m);
        for (const Complex z : {p.spin, p.charge, p.exchange}) {
            EXPECT_EQ(z.re, 0.0) << "m = " << m;
            EXPECT_EQ(z.im, 0.0) << "m = " << m;
        }
    }
}

// With chi0 >= 0 and U chi0 < 1 the spin channel is enhanced and the charge
// channel suppressed; the exchange interaction is attractive, -(U^2/2)(chi_c + 3 chi_s).
TEST_P(Rpa, StaticChannelsAreOrderedAndExchangeIsRealNonPositive)
{
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            const Point p = at(a, b, 0);
            SCOPED_TRACE(::testing::Message() << "q = (" << a << ", " << b << ")");
            EXPECT_EQ(p.spin.im, 0.0);
            EXPECT_EQ(p.charge.im, 0.0);
            EXPECT_GE(p.spin.re, p.chi0.re);
            EXPECT_GE(p.chi0.re, p.charge.re);
            EXPECT_GE(p.charge.re, 0.0);
            EXPECT_EQ(p.exchange.im, 0.0);
            EXPECT_LE(p.exchange.re, 0.0);
        }
    }
}

// The whole chain against the long-double Lindhard sum and RPA formulas. This
// fixes the sign conventions (1 - U chi0 for spin, 1 + U chi0 for charge) and
// the channel weights 3 : 1, independently of the code's arithmetic.
TEST_P(Rpa, MatchesLongDoubleEvaluation)
{
    const auto oracle_model = numcore_test::long_model(GetParam().parameters);
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            if (a == 0 && b == 0) {
                continue;
            }
            for (int m = 0; m < bosons; ++m) {
                const auto chi0 = numcore_test::lindhard(oracle_model, a, b, m);
                if (!chi0) {
                    continue; // static with degenerate pairs: no exact value to compare with
                }
                const numcore_test::RpaValues expected = numcore_test::rpa(oracle_model, *chi0);
                const Point p = at(a, b, m);
                struct Channel {
                    const char* name;
                    Complex got;
                    numcore_test::LComplex expected;
                };
                for (const Channel& c : {Channel{"spin", p.spin, expected.spin},
                                        Channel{"charge", p.charge, expected.charge},
                                        Channel{"exchange", p.exchange, expected.exchange}}) {
                    const numcore_test::LComplex got{c.got.re, c.got.im};
                    EXPECT_LE(std::abs(got - c.expected) / std::abs(c.expected), 1e-13L)
                        << c.name << " at q = (" << a << ", " << b << "), m = " << m;
                }
            }
        }
    }
}

// With U = 2 the exchange interaction is -2 chi_c - 6 chi_s exactly, not just
// to rounding. Multiplying by U = 2 and dividing by (2, 0) scale by powers of
// two and are exact (the Smith quotient by (2, 0) has ratio 0 and divisor 2,
// so each part is x/2). (3, 0) * chi_s rounds once to fl(3 chi_s), whose
// double is fl(6 chi_s) since scaling by two commutes with rounding away from
// under- and overflow; -chi_c times 4 halved is -2 chi_c exactly. The result
// b - a is then the single rounding of (-2 chi_c) - fl(6 chi_s), which is what
// the right-hand side computes. The only bits allowed to differ are the sign
// of a zero part: the quotient's a.im - a.re * 0 step turns -0 into +0, so the
// parts are compared as values (IEEE ==, no tolerance) and the nonzero ones as
// bits.
TEST_P(Rpa, ExchangeIsMinusTwoChargeMinusSixSpinExactly)
{
    ASSERT_EQ(GetParam().parameters.interaction, 2.0);
    int nonzero_parts = 0;
    for (int a = 0; a < side; ++a) {
        for (int b = 0; b < side; ++b) {
            for (int m = 0; m < bosons; ++m) {
                const Point p = at(a, b, m);
                const Complex expected = -2.0 * p.charge - 6.0 * p.spin;
                SCOPED_TRACE(::testing::Message() << "q = (" << a << ", " << b << "), m = " << m);
                ASSERT_FALSE(std::isnan(p.exchange.re) || std::isnan(p.exchange.im));
                EXPECT_EQ(p.exchange.re, expected.re);
                EXPECT_EQ(p.exchange.im, expected.im);
                for (const auto& [got, want] :
                     {std::pair{p.exchange.re, expected.re}, std::pair{p.exchange.im, expected.im}}) {
                    if (want != 0.0) {
                        ++nonzero_parts;
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want));
                    }
                }
            }
        }
    }
    // Away from q = 0 the real part is never zero, and off w = 0 the
    // imaginary part is rounding noise that is mostly nonzero: the bit
    // comparison covered real work.
    EXPECT_GT(nonzero_parts, 63 * bosons);
}

TEST_P(Rpa, SameArgumentsGiveSameBits)
{
    const Point first = at(2, 3, 0);
    const Point other = at(5, 6, 11);
    const Point again = at(2, 3, 0);
    const Point other_again = at(5, 6, 11);
    EXPECT_TRUE(same_bits(first.spin, again.spin));
    EXPECT_TRUE(same_bits(first.charge, again.charge));
    EXPECT_TRUE(same_bits(first.exchange, again.exchange));
    EXPECT_TRUE(same_bits(other.spin, other_again.spin));
    EXPECT_TRUE(same_bits(other.charge, other_again.charge));
    EXPECT_TRUE(same_bits(other.exchange, other_again.exchange));
}

} // namespace

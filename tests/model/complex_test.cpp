// Complex arithmetic: the operation rules every printed bit rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numcore/model/complex.hpp"

namespace {

using numcore::Complex;

struct DivisionCase {
    const char* name;
    Complex a;
    Complex b;
};

// Reference quotient in long double: 1e300 * 1e300 is far inside its exponent
// range, so the textbook formula neither overflows nor underflows here.
void expect_close_to_long_double_quotient(const DivisionCase& c)
{
    const long double ar = c.a.re, ai = c.a.im, br = c.b.re, bi = c.b.im;
    const long double den = br * br + bi * bi;
    const long double qr = (ar * br + ai * bi) / den;
    const long double qi = (ai * br - ar * bi) / den;
    const long double modulus = std::sqrt(qr * qr + qi * qi);

    const Complex q = c.a / c.b;
    ASSERT_TRUE(std::isfinite(q.re) && std::isfinite(q.im)) << c.name;
    // Smith's method is accurate to a few units in the last place of |q|.
    const long double tolerance = 4.0L * std::numeric_limits<double>::epsilon() * modulus;
    EXPECT_LE(std::fabs(q.re - qr), tolerance) << c.name;
    EXPECT_LE(std::fabs(q.im - qi), tolerance) << c.name;
}

TEST(ComplexDivision, SmithMatchesLongDoubleReference)
{
    const DivisionCase cases[] = {
        {"plain", {1.0, 2.0}, {3.0, 4.0}},
        {"real divisor part dominates", {-7.5, 0.25}, {12.0, -3.0}},
        {"imaginary divisor part dominates", {0.3, -1.1}, {0.02, 5.0}},
        {"purely imaginary divisor", {1.0, 0.0}, {0.0, 0.1}},
        {"purely real divisor", {2.0, -6.0}, {-4.0, 0.0}},
        {"huge operands (naive |b|^2 overflows)", {1e300, 1e300}, {3e300, 2e300}},
        {"huge divisor, ordinary dividend", {1.0, 1.0}, {1e300, 1e300}},
        {"tiny operands (naive |b|^2 underflows)", {1e-300, 2e-300}, {3e-300, -1e-300}},
        {"tiny divisor, ordinary dividend", {1.0, -2.0}, {1e-170, 3e-170}},
        {"mixed scales", {1e200, 1e-200}, {1e-100, 1e100}},
    };
    for (const auto& c : cases) {
        expect_close_to_long_double_quotient(c);
    }
}

TEST(ComplexDivision, ZeroOrNotANumberDivisorGivesNotANumberInBothParts)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Complex divisors[] = {{0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {nan, 1.0}, {1.0, nan}, {nan, nan}};
    const Complex dividends[] = {{1.0, 1.0}, {0.0, 0.0}, {-3.0, 2.0}};
    for (const Complex b : divisors) {
        for (const Complex a : dividends) {
            const Complex q = a / b;
            EXPECT_TRUE(std::isnan(q.re) && std::isnan(q.im))
                << "(" << a.re << "," << a.im << ") / (" << b.re << "," << b.im << ")";
        }
    }
}

TEST(ComplexDivision, ExactQuotientsComeOutExact)
{
    // 1 / (0.1 i) = -10 i is what the check program's (0, pi) line rests on.
    EXPECT_EQ((Complex{1.0, 0.0}) / (Complex{0.0, 0.1}), (Complex{0.0, -10.0}));
    EXPECT_EQ((Complex{-5.0, 10.0}) / (Complex{3.0, 4.0}), (Complex{1.0, 2.0}));
    // A halving by the complex two is exact in both parts.
    EXPECT_EQ((Complex{3.0, -7.0}) / (Complex{2.0, 0.0}), (Complex{1.5, -3.5}));
}

TEST(ComplexArithmetic, RealOperandsFollowTheirRules)
{
    const Complex z{2.0, 3.0};
    EXPECT_EQ(z + 1.0, (Complex{3.0, 3.0}));
    EXPECT_EQ(z - 1.0, (Complex{1.0, 3.0}));
    EXPECT_EQ(1.0 - z, (Complex{-1.0, -3.0}));
    EXPECT_EQ(1.0 + z, (Complex{3.0, 3.0}));
    EXPECT_EQ(z * 2.0, (Complex{4.0, 6.0}));
    EXPECT_EQ(2.0 * z, (Complex{4.0, 6.0}));
    EXPECT_EQ(z / 2.0, (Complex{1.0, 1.5}));
    EXPECT_EQ(1.0 / (Complex{0.0, 0.5}), (Complex{0.0, -2.0}));
    EXPECT_EQ(-z, (Complex{-2.0, -3.0}));
    // A real added to the real part only: the imaginary sign of zero survives.
    EXPECT_TRUE(std::signbit((Complex{1.0, -0.0} + 1.0).im));
}

TEST(ComplexArithmetic, ProductAndConjugate)
{
    EXPECT_EQ((Complex{1.0, 2.0}) * (Complex{3.0, 4.0}), (Complex{-5.0, 10.0}));
    EXPECT_EQ(numcore::conjugate((Complex{1.0, 2.0})), (Complex{1.0, -2.0}));
    // z * conj(z) is |z|^2 with an exactly zero imaginary part.
    const Complex z{0.3, -1.7};
    const Complex n = z * numcore::conjugate(z);
    EXPECT_EQ(n.im, 0.0);
    EXPECT_EQ(n.re, 0.3 * 0.3 - (-1.7) * 1.7);
}

TEST(ComplexArithmetic, DefaultIsZero)
{
    const Complex z;
    EXPECT_EQ(z.re, 0.0);
    EXPECT_EQ(z.im, 0.0);
}

} // namespace

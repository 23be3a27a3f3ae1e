// The number format of the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "numcore/text/format.hpp"

namespace {

using numcore::Complex;
using numcore::format_complex;
using numcore::format_real;

struct FormatCase {
    double value;
    const char* text;
};

TEST(FormatReal, TableOfCases)
{
    const FormatCase cases[] = {
        {0.0, "0"},
        {0.7853981633974483, "0.785398"},
        {3.141592653589793, "3.14159"},
        {5.497787143782138, "5.49779"},
        {1.5707963, "1.5708"},
        {21.99114857, "21.9911"},
        {2.0, "2"},
        {-0.0191201234, "-0.0191201"},
        // Fixed notation up to six integer digits, exponential from the seventh.
        {100000.0, "100000"},
        {999999.4, "999999"},
        {1000000.0, "1e+006"},
        {999999.5, "1e+006"}, // the rounding carries into a new decade
        {1234567.0, "1.23457e+006"},
        {2.5e10, "2.5e+010"},
        {6.5e10, "6.5e+010"},
        {1e100, "1e+100"},
        // Fixed notation down to 1e-4, exponential below.
        {0.0001, "0.0001"},
        {0.00001, "1e-005"},
        {0.0000999999, "9.99999e-005"},
        {0.00009999996, "0.0001"}, // rounds up across the boundary into fixed notation
        {-9.8e-14, "-9.8e-014"},
        {1e-100, "1e-100"},
        // Rounding that adds a digit in fixed notation shortens the fraction.
        {9.9999951, "10"},
        {99999.96, "100000"},
        {0.99999951, "1"},
        {123.4565001, "123.457"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_real(c.value), c.text) << "value " << c.value;
    }
}

TEST(FormatReal, ValuesNoTableHolds)
{
    EXPECT_EQ(format_real(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(format_real(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_real(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(format_real(-0.0), "-0");
}

// The C library's %g is the same rule with a two-digit minimum exponent:
// widening its exponent to three digits gives an independent second route.
std::string via_percent_g(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    std::string text{buffer};
    const auto e = text.find('e');
    if (e != std::string::npos) {
        char widened[16];
        std::snprintf(widened, sizeof widened, "%03d", std::abs(std::stoi(text.substr(e + 1))));
        text.replace(e + 2, std::string::npos, widened);
    }
    return text;
}

TEST(FormatReal, AgreesWithPercentGOverManyMagnitudes)
{
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
        ASSERT_EQ(format_real(v), via_percent_g(v)) << v;
    }
}

TEST(FormatComplex, ParenthesesCommaNoSpaces)
{
    EXPECT_EQ(format_complex(Complex{0.0, 6.283185307179586}), "(0,6.28319)");
    EXPECT_EQ(format_complex(Complex{-0.0191201, -0.0350395}), "(-0.0191201,-0.0350395)");
    EXPECT_EQ(format_complex(Complex{1e-5, 1e6}), "(1e-005,1e+006)");
}

} // namespace

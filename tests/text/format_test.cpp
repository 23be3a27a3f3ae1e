// The number format of the tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The table format as it was first written, on the C library's %e and %f:
// the text of every table was produced this way, so the formatter must
// reproduce it character for character. Kept here verbatim as the oracle.
namespace printf_oracle {

void trim_fraction(std::string& digits)
{
    if (digits.find('.') == std::string::npos) {
        return;
    }
    while (digits.back() == '0') {
        digits.pop_back();
    }
    if (digits.back() == '.') {
        digits.pop_back();
    }
}

std::string format_real(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0.0 ? "-inf" : "inf";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", 5, value);
    const std::string_view rounded{buffer};
    const std::size_t e_pos = rounded.find('e');
    const int exponent = std::atoi(buffer + e_pos + 1);
    if (exponent < -4 || exponent >= 6) {
        std::string mantissa{rounded.substr(0, e_pos)};
        trim_fraction(mantissa);
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return mantissa + tail;
    }
    std::snprintf(buffer, sizeof buffer, "%.*f", 5 - exponent, value);
    std::string fixed{buffer};
    trim_fraction(fixed);
    return fixed;
}

} // namespace printf_oracle

// Values where a formatter is most likely to slip: every power of ten and its
// neighbours, the decimal halfway points of the sixth digit below each decade
// boundary (9.999995e X rounds up into the next decade, 9.9999949999e X does
// not) and at the fixed/exponential switch, exact binary ties, the extremes of
// the range, subnormals and both zeros.
std::vector<double> awkward_values()
{
    std::vector<double> values{0.0,
                               -0.0,
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               0.5,
                               1.5,
                               2.5,
                               100000.5,
                               999999.5,
                               0.000099999950000000,
                               9.5,
                               123456.5};
    for (int x = -324; x <= 308; ++x) {
        for (const double mantissa : {1.0, 9.999995, 9.9999949999, 9.99999500001, 1.000005, 5.0, 2.5}) {
            const double v = std::strtod((std::to_string(mantissa) + "e" + std::to_string(x)).c_str(), nullptr);
            for (const double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
                values.push_back(w);
                values.push_back(-w);
            }
        }
    }
    // Exact binary values that lie halfway between two six-digit decimals, in
    // exponential notation and at three places of fixed notation: only here
    // does the tie rule show.
    for (int k = 0; k < 1000; ++k) {
        for (const double tie : {(1000000.0 + 10.0 * k) + 5.0, (100000.0 + k) + 0.5, (10000.0 + k) + 0.25,
                                 (10000.0 + k) + 0.75, (1000.0 + k) + 0.125, (1000.0 + k) + 0.375}) {
            values.push_back(tie);
            values.push_back(-tie);
        }
    }
    return values;
}

TEST(FormatReal, SameTextAsThePrintfFormatOnAwkwardValues)
{
    const std::vector<double> values = awkward_values();
    ASSERT_GT(values.size(), 20000u);
    for (const double v : values) {
        ASSERT_EQ(format_real(v), printf_oracle::format_real(v)) << std::hexfloat << v;
    }
}

// A million doubles from two sources: uniformly random bit patterns, which
// cover every binade from the subnormals to the largest finite values evenly,
// and uniformly random decimal exponents from -30 to 30 with a random
// mantissa, which cover the magnitudes the tables hold far more densely.
TEST(FormatReal, SameTextAsThePrintfFormatOnAMillionRandomDoubles)
{
    std::mt19937_64 rng(0x7ab1e5);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    int subnormal = 0, fixed = 0, exponential = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        double v;
        if (i % 2 == 0) {
            do {
                v = std::bit_cast<double>(rng());
            } while (!std::isfinite(v));
        } else {
            v = mantissa(rng) * std::pow(10.0, exponent(rng));
        }
        const std::string expected = printf_oracle::format_real(v);
        ASSERT_EQ(format_real(v), expected) << std::hexfloat << v;
        subnormal += std::fpclassify(v) == FP_SUBNORMAL;
        (expected.find('e') == std::string::npos ? fixed : exponential) += 1;
    }
    // Each notation and the subnormal range were really exercised.
    EXPECT_GT(subnormal, 100);
    EXPECT_GT(fixed, 50000);
    EXPECT_GT(exponential, 100000);
}

// The buffer writers give the same characters as the string forms and stay
// within the stated capacity for the longest texts there are.
TEST(FormatWriters, SameTextWithinCapacity)
{
    for (const double v : {-1.23456789e-308, -std::numeric_limits<double>::denorm_min(), -0.000123456789,
                           -999999.4, 0.0, 6.283185307179586}) {
        char buffer[numcore::real_text_capacity];
        const char* end = numcore::write_real(buffer, v);
        ASSERT_LE(static_cast<std::size_t>(end - buffer), numcore::real_text_capacity);
        EXPECT_EQ(std::string(static_cast<const char*>(buffer), end), printf_oracle::format_real(v));
    }
    const Complex z{-1.23456789e-308, -0.000123456789};
    char buffer[numcore::complex_text_capacity];
    const char* end = numcore::write_complex(buffer, z);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer), end), "(-1.23457e-308,-0.000123457)");
}

} // namespace

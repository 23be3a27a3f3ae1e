#include "numcore/text/format.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace numcore {
namespace {

constexpr int significant_digits = 6;

// Drops the zeros that end a fraction, and the full stop if nothing is left after it.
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

} // namespace

std::string format_real(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0.0 ? "-inf" : "inf";
    }
    char buffer[64];
    // Rounding to 6 significant digits first fixes the decimal exponent X,
    // including the carry of values like 999999.5 into the next decade.
    std::snprintf(buffer, sizeof buffer, "%.*e", significant_digits - 1, value);
    const std::string_view rounded{buffer};
    const std::size_t e_pos = rounded.find('e');
    const int exponent = std::atoi(buffer + e_pos + 1);

    if (exponent < -4 || exponent >= significant_digits) {
        std::string mantissa{rounded.substr(0, e_pos)};
        trim_fraction(mantissa);
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return mantissa + tail;
    }
    std::snprintf(buffer, sizeof buffer, "%.*f", significant_digits - 1 - exponent, value);
    std::string fixed{buffer};
    trim_fraction(fixed);
    return fixed;
}

std::string format_complex(Complex value)
{
    std::string text{"("};
    text += format_real(value.re);
    text += ',';
    text += format_real(value.im);
    text += ')';
    return text;
}

} // namespace numcore

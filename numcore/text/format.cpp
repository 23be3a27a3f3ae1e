#include "numcore/text/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace numcore {
namespace {

constexpr int significant_digits = 6;

// Drops the zeros that end a fraction, and the full stop if nothing is left
// after it; returns the new end of [first, last).
char* trim_fraction(char* first, char* last)
{
    if (std::find(first, last, '.') == last) {
        return last;
    }
    while (last[-1] == '0') {
        --last;
    }
    if (last[-1] == '.') {
        --last;
    }
    return last;
}

char* copy_text(char* out, const char* text)
{
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

} // namespace

char* write_real(char* out, double value)
{
    if (std::isnan(value)) {
        return copy_text(out, "nan");
    }
    if (std::isinf(value)) {
        return copy_text(out, value < 0.0 ? "-inf" : "inf");
    }
    if (value == 0.0) {
        // Many numbers of the tables are exact zeros: no conversion needed.
        return copy_text(out, std::signbit(value) ? "-0" : "0");
    }
    // Rounding to 6 significant digits first fixes the decimal exponent X,
    // including the carry of values like 999999.5 into the next decade. The
    // precision form of to_chars rounds the exact binary value correctly, as
    // the C library's %e does, ties to even.
    char scientific[32];
    const char* const scientific_end =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific,
                      significant_digits - 1)
            .ptr;
    const char* const e_pos = std::find(static_cast<const char*>(scientific), scientific_end, 'e');
    int exponent = 0;
    std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), scientific_end, exponent);

    // scientific = [-]d.ddddde±XX: the six significant digits, correctly rounded.
    const bool negative = scientific[0] == '-';
    const char* const lead = scientific + (negative ? 1 : 0);
    if (negative) {
        *out++ = '-';
    }

    if (exponent < -4 || exponent >= significant_digits) {
        const std::size_t mantissa_length = static_cast<std::size_t>(e_pos - lead);
        std::memcpy(out, lead, mantissa_length);
        out = trim_fraction(out, out + mantissa_length);
        // Three exponent digits always; no double needs a fourth.
        const int magnitude = exponent < 0 ? -exponent : exponent;
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        *out++ = static_cast<char>('0' + magnitude / 100);
        *out++ = static_cast<char>('0' + magnitude / 10 % 10);
        *out++ = static_cast<char>('0' + magnitude % 10);
        return out;
    }
    // Fixed notation with 5 - X digits after the full stop rounds at the same
    // decimal place as the six-digit mantissa above, so its digits are those
    // six digits, the carry into a new decade included; only the full stop
    // moves, and for X < 0 zeros come first.
    const char digits[significant_digits] = {lead[0], lead[2], lead[3], lead[4], lead[5], lead[6]};
    char* const first = out;
    if (exponent >= 0) {
        const int whole = exponent + 1;
        std::memcpy(out, digits, static_cast<std::size_t>(whole));
        out += whole;
        *out++ = '.';
        std::memcpy(out, digits + whole, static_cast<std::size_t>(significant_digits - whole));
        out += significant_digits - whole;
    } else {
        *out++ = '0';
        *out++ = '.';
        for (int zeros = -exponent - 1; zeros > 0; --zeros) {
            *out++ = '0';
        }
        std::memcpy(out, digits, significant_digits);
        out += significant_digits;
    }
    return trim_fraction(first, out);
}

char* write_complex(char* out, Complex value)
{
    *out++ = '(';
    out = write_real(out, value.re);
    *out++ = ',';
    out = write_real(out, value.im);
    *out++ = ')';
    return out;
}

void append_real(std::string& text, double value)
{
    char buffer[real_text_capacity];
    text.append(buffer, write_real(buffer, value));
}

void append_complex(std::string& text, Complex value)
{
    char buffer[complex_text_capacity];
    text.append(buffer, write_complex(buffer, value));
}

std::string format_real(double value)
{
    char buffer[real_text_capacity];
    return std::string(buffer, write_real(buffer, value));
}

std::string format_complex(Complex value)
{
    char buffer[complex_text_capacity];
    return std::string(buffer, write_complex(buffer, value));
}

} // namespace numcore

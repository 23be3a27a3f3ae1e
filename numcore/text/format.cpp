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
    // Rounding to 6 significant digits first fixes the decimal exponent X,
    // including the carry of values like 999999.5 into the next decade. The
    // precision forms of to_chars round the exact binary value correctly, as
    // the C library's %e and %f do, ties to even.
    char scientific[32];
    const char* const scientific_end =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific,
                      significant_digits - 1)
            .ptr;
    const char* const e_pos = std::find(static_cast<const char*>(scientific), scientific_end, 'e');
    int exponent = 0;
    std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), scientific_end, exponent);

    if (exponent < -4 || exponent >= significant_digits) {
        const std::size_t mantissa_length = static_cast<std::size_t>(e_pos - scientific);
        std::memcpy(out, scientific, mantissa_length);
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
    // Fixed notation with 5 - X digits after the full stop: at most 6 integer
    // digits and 9 fraction digits, a sign and a full stop, within capacity.
    const char* const fixed_end = std::to_chars(out, out + real_text_capacity, value,
                                                std::chars_format::fixed, significant_digits - 1 - exponent)
                                      .ptr;
    return trim_fraction(out, const_cast<char*>(fixed_end));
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

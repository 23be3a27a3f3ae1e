#pragma once
// The number format of every table: general notation with 6 significant
// digits, trailing zeros of the fraction removed, and a three-digit signed
// exponent in exponential notation (1e-005, 1.23457e+006).
//
// Values that no table holds for the built-in models are still given a text:
// not-a-number is "nan", infinities are "inf" and "-inf", negative zero "-0".
//
// The writers (`write_real`, `write_complex`) put the text into a buffer the
// caller owns and allocate nothing; `format_real` and `format_complex` return
// the same text as a string.

#include <cstddef>
#include <string>

#include "numcore/model/complex.hpp"

namespace numcore {

// Room for the longest text of any double ("-1.23457e-308" and the like) ...
inline constexpr std::size_t real_text_capacity = 16;
// ... and of any complex number: two reals, the parentheses and the comma.
inline constexpr std::size_t complex_text_capacity = 2 * real_text_capacity + 3;

// Writes the text of `value` at `out`, which has room for real_text_capacity
// characters; returns the end of the text. No terminating null is written.
char* write_real(char* out, double value);

// "(" real "," imaginary ")" at `out`, room for complex_text_capacity characters.
char* write_complex(char* out, Complex value);

// Append the text to `text`; they allocate only when `text` has to grow.
void append_real(std::string& text, double value);
void append_complex(std::string& text, Complex value);

std::string format_real(double value);

// "(" real "," imaginary ")", no spaces.
std::string format_complex(Complex value);

} // namespace numcore

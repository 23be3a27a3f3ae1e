#pragma once
// The number format of every table: general notation with 6 significant
// digits, trailing zeros of the fraction removed, and a three-digit signed
// exponent in exponential notation (1e-005, 1.23457e+006).
//
// Values that no table holds for the built-in models are still given a text:
// not-a-number is "nan", infinities are "inf" and "-inf", negative zero "-0".

#include <string>

#include "numcore/model/complex.hpp"

namespace numcore {

std::string format_real(double value);

// "(" real "," imaginary ")", no spaces.
std::string format_complex(Complex value);

} // namespace numcore

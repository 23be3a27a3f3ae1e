#include "numcore/model/complex.hpp"

#include <cmath>
#include <limits>

namespace numcore {

Complex operator/(Complex a, Complex b)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if ((b.re == 0.0 && b.im == 0.0) || std::isnan(b.re) || std::isnan(b.im)) {
        return {nan, nan};
    }
    // Smith: divide through by the larger part of the divisor, so that the
    // ratio r stays in [-1, 1] and |b|^2 is never formed.
    if (std::fabs(b.re) >= std::fabs(b.im)) {
        const double r = b.im / b.re;
        const double den = b.re + b.im * r;
        return {(a.re + a.im * r) / den, (a.im - a.re * r) / den};
    }
    const double r = b.re / b.im;
    const double den = b.re * r + b.im;
    return {(a.re * r + a.im) / den, (a.im * r - a.re) / den};
}

} // namespace numcore

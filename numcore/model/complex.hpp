#pragma once
// The complex number of every field and table: two IEEE doubles, real part first.
//
// Arithmetic is written out operation by operation so that every program
// run, in every build type, gives the same bits:
//   * complex product (a, b)(c, d) = (ac - bd, ad + bc), no fused operations;
//   * a real operand multiplies or divides both parts and is added to or
//     subtracted from the real part alone; a real on the left of a subtraction
//     or division stands for (real, 0.0);
//   * a quotient of two complex numbers uses Smith's scaled method, which keeps
//     badly scaled operands from overflowing or underflowing; a divisor that is
//     exactly zero or has a not-a-number part gives not-a-number in both parts.

#include <cmath>
#include <limits>

namespace numcore {

struct Complex {
    double re = 0.0;
    double im = 0.0;
};

constexpr bool operator==(Complex a, Complex b) { return a.re == b.re && a.im == b.im; }

constexpr Complex operator-(Complex a) { return {-a.re, -a.im}; }

constexpr Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
constexpr Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
constexpr Complex operator*(Complex a, Complex b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

constexpr Complex operator+(Complex a, double r) { return {a.re + r, a.im}; }
constexpr Complex operator-(Complex a, double r) { return {a.re - r, a.im}; }
constexpr Complex operator*(Complex a, double r) { return {a.re * r, a.im * r}; }
constexpr Complex operator/(Complex a, double r) { return {a.re / r, a.im / r}; }

constexpr Complex operator+(double r, Complex a) { return {r + a.re, a.im}; }
constexpr Complex operator-(double r, Complex a) { return {r - a.re, 0.0 - a.im}; }
constexpr Complex operator*(double r, Complex a) { return {r * a.re, r * a.im}; }

// Defined here, not out of line: the Lindhard sums divide once per term, and
// the call would cost as much as the division.
inline Complex operator/(Complex a, Complex b)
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
inline Complex operator/(double r, Complex b) { return Complex{r, 0.0} / b; }

inline Complex& operator+=(Complex& a, Complex b) { return a = a + b; }
inline Complex& operator-=(Complex& a, Complex b) { return a = a - b; }
inline Complex& operator*=(Complex& a, Complex b) { return a = a * b; }
inline Complex& operator*=(Complex& a, double r) { return a = a * r; }
inline Complex& operator/=(Complex& a, Complex b) { return a = a / b; }
inline Complex& operator/=(Complex& a, double r) { return a = a / r; }

// Same real part, negated imaginary part.
constexpr Complex conjugate(Complex z) { return {z.re, -z.im}; }

} // namespace numcore

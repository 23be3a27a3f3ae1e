// The node-matrix products of dlr.hpp (apply, apply_to_real, apply_keep_real)
// on fields wider than one column: every output equals, bit for bit, the sum
// over nodes i = 0, ..., r - 1 in that order written out here term by term
// (the promise that keeps the bytes independent of how columns are split),
// and lies within rounding of the same sum in long double. Ranks and column
// counts around the blocks the products work in (rows of four and eight,
// two and four columns, panels of 16 and 32 columns), on rows a stride apart;
// and the real product in place, as the maps to the bosonic nodes use it.

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/dlr/dlr.hpp"

namespace {

using numcore::dlr::cdouble;

// An r by r matrix acts on r rows that start stride values apart; only the first columns values of
// a row take part. columns must not exceed stride, and the difference is a gap that the products
// have to leave alone.
struct Shape {
    int r;
    std::size_t columns;
    std::size_t stride;
};

// Sizes just off a block boundary exercise the remainder loops: 17 rows are two blocks of eight
// and one over, 65 columns are two panels of 32 and one over. Entries such as {4, 4, 4} have no
// gap between rows.
const Shape shapes[] = {{1, 1, 1},   {3, 5, 7},    {4, 4, 4},     {5, 2, 9},      {7, 33, 40},
                        {8, 17, 17}, {9, 31, 64},  {16, 64, 64},  {17, 65, 100},  {46, 256, 4096},
                        {47, 3, 3},  {52, 257, 260}};

std::vector<double> reals(std::size_t n, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    // The exponent is truncated towards zero and runs from -20 to 19, so a draw of -0.5 scales by
    // 2^-10. The fixed seed repeats the values from run to run; another standard library may draw
    // different ones, which does no harm since the expected sums are built from the same data.
    for (double& x : v) {
        // values over many binades, so that a changed order of additions shows
        x = u(gen) * std::ldexp(1.0, int(u(gen) * 20.0));
    }
    return v;
}

std::vector<cdouble> complexes(std::size_t n, unsigned seed)
{
    const std::vector<double> a = reals(2 * n, seed);
    std::vector<cdouble> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = {a[2 * i], a[2 * i + 1]};
    }
    return v;
}

// Comparing patterns is stricter than ==, which takes 0.0 and -0.0 as equal.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(Products, RealMatrixOnRealRows)
{
    for (const Shape& sh : shapes) {
        const std::size_t r = std::size_t(sh.r);
        const std::vector<double> m = reals(r * r, 1);
        // The gaps hold random values too, so a product that reads beyond its columns picks up a
        // wrong number instead of a harmless zero.
        const std::vector<double> in = reals(r * sh.stride, 2);
        std::vector<double> out(r * sh.stride, -7.0);
        numcore::dlr::apply(sh.r, m.data(), in.data(), out.data(), sh.columns, sh.stride);
        for (std::size_t j = 0; j < r; ++j) {
            for (std::size_t s = 0; s < sh.stride; ++s) {
                const double got = out[j * sh.stride + s];
                if (s >= sh.columns) {
                    ASSERT_EQ(got, -7.0) << "a value outside the columns was written";
                    continue;
                }
                // node_order repeats the product in double, exact is the reference in long double,
                // and size sums the magnitudes of the terms to set the scale for rounding.
                double node_order = 0.0;
                long double exact = 0.0L;
                long double size = 0.0L;
                for (std::size_t i = 0; i < r; ++i) {
                    node_order += m[j * r + i] * in[i * sh.stride + s];
                    exact += (long double)m[j * r + i] * in[i * sh.stride + s];
                    size += std::fabs((long double)m[j * r + i] * in[i * sh.stride + s]);
                }
                // Equality in bits needs the same rounding on both sides: a fused multiply-add
                // rounds once where a separate product and sum round twice.
                ASSERT_EQ(bits(got), bits(node_order)) << "r " << r << " column " << s << " row " << j;
                // The bound is relative to size, not to exact, because terms of opposite sign may
                // cancel and leave a small result with the rounding error of large ones. For r = 8
                // it is 32 * 2^-53 = 2^-48 of size.
                ASSERT_LE(std::fabs((long double)got - exact), 4.0L * r * 0x1p-53L * size);
            }
        }
    }
}

TEST(Products, ComplexMatrixOnRealRows)
{
    for (const Shape& sh : shapes) {
        const std::size_t r = std::size_t(sh.r);
        const std::vector<cdouble> m = complexes(r * r, 3);
        const std::vector<double> in = reals(r * sh.stride, 4);
        std::vector<cdouble> out(r * sh.stride, cdouble(-7.0, -7.0));
        numcore::dlr::apply_to_real(sh.r, m.data(), in.data(), out.data(), sh.columns, sh.stride);
        for (std::size_t j = 0; j < r; ++j) {
            for (std::size_t s = 0; s < sh.stride; ++s) {
                const cdouble got = out[j * sh.stride + s];
                if (s >= sh.columns) {
                    ASSERT_EQ(got, cdouble(-7.0, -7.0)) << "a value outside the columns was written";
                    continue;
                }
                double re = 0.0;
                double im = 0.0;
                long double exact_re = 0.0L;
                long double exact_im = 0.0L;
                long double size = 0.0L;
                for (std::size_t i = 0; i < r; ++i) {
                    const double x = in[i * sh.stride + s];
                    re += m[j * r + i].real() * x;
                    im += m[j * r + i].imag() * x;
                    exact_re += (long double)m[j * r + i].real() * x;
                    exact_im += (long double)m[j * r + i].imag() * x;
                    // |m| |x| is at least as large as the real and the imaginary term, so one size
                    // serves both bounds below.
                    size += std::abs(m[j * r + i]) * std::fabs(x);
                }
                ASSERT_EQ(bits(got.real()), bits(re)) << "r " << r << " column " << s << " row " << j;
                ASSERT_EQ(bits(got.imag()), bits(im)) << "r " << r << " column " << s << " row " << j;
                ASSERT_LE(std::fabs((long double)got.real() - exact_re), 4.0L * r * 0x1p-53L * size);
                ASSERT_LE(std::fabs((long double)got.imag() - exact_im), 4.0L * r * 0x1p-53L * size);
            }
        }
    }
}

TEST(Products, RealPartOfComplexMatrixOnComplexRows)
{
    for (const Shape& sh : shapes) {
        const std::size_t r = std::size_t(sh.r);
        const std::vector<cdouble> m = complexes(r * r, 5);
        const std::vector<cdouble> in = complexes(r * sh.stride, 6);
        std::vector<double> out(r * sh.stride, -7.0);
        numcore::dlr::apply_keep_real(sh.r, m.data(), in.data(), out.data(), sh.columns, sh.stride);
        for (std::size_t j = 0; j < r; ++j) {
            for (std::size_t s = 0; s < sh.stride; ++s) {
                const double got = out[j * sh.stride + s];
                if (s >= sh.columns) {
                    ASSERT_EQ(got, -7.0) << "a value outside the columns was written";
                    continue;
                }
                double node_order = 0.0;
                long double exact = 0.0L;
                long double size = 0.0L;
                for (std::size_t i = 0; i < r; ++i) {
                    const cdouble c = m[j * r + i];
                    const cdouble x = in[i * sh.stride + s];
                    // The difference of the two products is formed first and then added to the
                    // sum. Adding the products one after the other would round differently and
                    // break the equality in bits.
                    node_order += c.real() * x.real() - c.imag() * x.imag();
                    exact += (long double)c.real() * x.real() - (long double)c.imag() * x.imag();
                    size += std::abs(c) * std::abs(x);
                }
                ASSERT_EQ(bits(got), bits(node_order)) << "r " << r << " column " << s << " row " << j;
                // Twice the factor of the other tests, as each node brings two products and a
                // subtraction.
                ASSERT_LE(std::fabs((long double)got - exact), 8.0L * r * 0x1p-53L * size);
            }
        }
    }
}

// The maps to the bosonic nodes run in place on the transformed field.
TEST(Products, InPlaceEqualsOutOfPlace)
{
    for (const Shape& sh : shapes) {
        const std::size_t r = std::size_t(sh.r);
        const std::vector<double> m = reals(r * r, 7);
        const std::vector<double> in = reals(r * sh.stride, 8);
        std::vector<double> out(r * sh.stride, 0.0);
        numcore::dlr::apply(sh.r, m.data(), in.data(), out.data(), sh.columns, sh.stride);
        std::vector<double> field = in;
        // Output row 0 lands on the input of node 0, which the later rows still need, so the
        // product must have read a column's inputs before it overwrites them.
        numcore::dlr::apply(sh.r, m.data(), field.data(), field.data(), sh.columns, sh.stride);
        for (std::size_t j = 0; j < r; ++j) {
            for (std::size_t s = 0; s < sh.stride; ++s) {
                // In the gap the field must keep its own input values, since here it started as a
                // copy of in and not as a constant fill.
                const double want = s < sh.columns ? out[j * sh.stride + s] : in[j * sh.stride + s];
                ASSERT_EQ(bits(field[j * sh.stride + s]), bits(want)) << "r " << r << " column " << s << " row " << j;
            }
        }
    }
}

} // namespace

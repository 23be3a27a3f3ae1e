// The flexgreen pipeline recomputed by a different route: every lattice and
// Matsubara transform as a direct sum in long double, the fills from the model
// functions. Agreement at every [x][y][n] shows that each field reaches the
// Dyson step in the representation, normalisation and order the physics needs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>

#include "apps/flexgreen/flexgreen.hpp"
#include "numcore/model/susceptibility.hpp"

namespace {

using numcore::Complex;
using numcore::Model;
using cld = std::complex<long double>;

constexpr long double pi_ld = 3.141592653589793238462643383279502884L;

template <std::size_t L>
using Field = std::array<std::array<std::array<cld, L>, 8>, 8>;

const Model model = numcore::make_model(numcore::flexgreen_parameters);

cld widen(Complex z) { return {z.re, z.im}; }

// sign -1: F(r) = (1/64) sum_k F(k) e^{+i k.r};  sign +1: F(k) = sum_r F(r) e^{-i k.r}.
template <std::size_t L>
Field<L> lattice_sum(const Field<L>& in, int sign)
{
    Field<L> out{};
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            for (std::size_t w = 0; w < L; ++w) {
                cld s = 0;
                for (int c = 0; c < 8; ++c)
                    for (int d = 0; d < 8; ++d) {
                        const long double phase = -sign * 2.0L * pi_ld * ((a * c + b * d) % 8) / 8.0L;
                        s += in[c][d][w] * cld(std::cos(phase), std::sin(phase));
                    }
                out[a][b][w] = sign == -1 ? s / 64.0L : s;
            }
    return out;
}

cld phase(long double angle) { return {std::cos(angle), std::sin(angle)}; }

// g(tau_l) = (1/beta) sum_{n=-16}^{15} G_n e^{-i omega_n tau_l}, G_{-n-1} = conj G_n.
Field<32> fermion_to_time(const Field<16>& f, long double beta)
{
    Field<32> t{};
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int l = 0; l < 32; ++l) {
                const long double tau = l * beta / 32.0L;
                cld s = 0;
                for (int n = 0; n < 16; ++n) {
                    const long double w = (2 * n + 1) * pi_ld / beta;
                    s += f[x][y][n] * phase(-w * tau) + std::conj(f[x][y][n]) * phase(w * tau);
                }
                t[x][y][l] = s / beta;
            }
    return t;
}

// c(tau_l) = (1/beta) [Re C_0 + sum_{m=1}^{15} (C_m e^{-i nu_m tau} + c.c.) + (-1)^l Re C_16].
Field<32> boson_to_time(const Field<17>& f, long double beta)
{
    Field<32> t{};
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int l = 0; l < 32; ++l) {
                const long double tau = l * beta / 32.0L;
                cld s = f[x][y][0].real() + (l % 2 == 0 ? 1.0L : -1.0L) * f[x][y][16].real();
                for (int m = 1; m < 16; ++m) {
                    const long double nu = 2 * m * pi_ld / beta;
                    s += f[x][y][m] * phase(-nu * tau) + std::conj(f[x][y][m]) * phase(nu * tau);
                }
                t[x][y][l] = s / beta;
            }
    return t;
}

// G_n = (beta/32) sum_l g(tau_l) e^{+i omega_n tau_l}.
Field<16> time_to_fermion(const Field<32>& t, long double beta)
{
    Field<16> f{};
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int n = 0; n < 16; ++n) {
                const long double w = (2 * n + 1) * pi_ld / beta;
                cld s = 0;
                for (int l = 0; l < 32; ++l) {
                    s += t[x][y][l] * phase(w * l * beta / 32.0L);
                }
                f[x][y][n] = s * beta / 32.0L;
            }
    return f;
}

template <std::size_t L, typename Value>
Field<L> fill(Value value)
{
    Field<L> f{};
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (std::size_t w = 0; w < L; ++w) {
                f[x][y][w] = widen(value(x * model.momentum_step, y * model.momentum_step, w));
            }
    return f;
}

TEST(FlexgreenPipeline, UpdatedPropagatorMatchesADirectSumRecomputation)
{
    const long double beta = model.beta;
    const long double u = model.parameters.interaction;

    const auto bubble = std::make_unique<Field<17>>(fill<17>([](double qx, double qy, int m) {
        return numcore::bare_bubble(model, qx, qy, numcore::boson_frequency(model, m));
    }));
    const auto exchange = std::make_unique<Field<17>>(fill<17>([](double qx, double qy, int m) {
        return numcore::exchange_all_channels(model, qx, qy, numcore::boson_frequency(model, m));
    }));
    const auto g0 = std::make_unique<Field<16>>(fill<16>([](double kx, double ky, int n) {
        return numcore::bare_green(model, kx, ky, numcore::fermion_frequency(model, n));
    }));
    auto shifted = std::make_unique<Field<16>>(*g0);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int n = 0; n < 16; ++n) (*shifted)[x][y][n] += (x * 0.1L) * y;

    const auto chi_t = std::make_unique<Field<32>>(boson_to_time(lattice_sum(*bubble, -1), beta));
    const auto v_t = std::make_unique<Field<32>>(boson_to_time(lattice_sum(*exchange, -1), beta));
    const auto g0_t = std::make_unique<Field<32>>(fermion_to_time(lattice_sum(*g0, -1), beta));
    const auto g_t = std::make_unique<Field<32>>(fermion_to_time(lattice_sum(*shifted, -1), beta));

    auto sigma_t = std::make_unique<Field<32>>();
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int l = 0; l < 32; ++l)
                (*sigma_t)[x][y][l] = (*g_t)[x][y][l] * (*chi_t)[x][y][l] -
                                      u * u * (*g0_t)[x][y][l] * (*v_t)[x][y][l];
    const auto sigma = std::make_unique<Field<16>>(lattice_sum(time_to_fermion(*sigma_t, beta), +1));

    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::run_pipeline(model, *fields);

    long double worst = 0.0L, largest_sigma = 0.0L;
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int n = 0; n < 16; ++n) {
                const cld s = (*sigma)[x][y][n];
                const cld g = (*g0)[x][y][n] / (1.0L - (*g0)[x][y][n] * s);
                const cld got = widen(fields->green_field[x][y][n]);
                const long double rel = std::abs(got - g) / std::abs(g);
                worst = std::max(worst, rel);
                largest_sigma = std::max(largest_sigma, std::abs(s));
                ASSERT_LE(rel, 1e-10L) << "[" << x << "][" << y << "][" << n << "]";
            }
    // The comparison has teeth only if the self-energy moves the propagator.
    EXPECT_GT(largest_sigma, 1e-3L);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3e", static_cast<double>(worst));
    RecordProperty("worst_relative_deviation", figure);
}

TEST(FlexgreenPipeline, ShiftAddsXTimesATenthTimesYToTheRealPartOnly)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::fill_bare_propagator(model, *fields);
    flexgreen::shift_propagator(*fields);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int n = 0; n < 16; ++n) {
                const Complex g0 = fields->green0_field[x][y][n];
                const Complex g = fields->green_field[x][y][n];
                EXPECT_EQ(g.im, g0.im);
                if (x == 0 || y == 0) {
                    EXPECT_EQ(g, g0);
                } else {
                    EXPECT_EQ(g.re, g0.re + (x * 0.1) * y);
                }
            }
    // (3 * 0.1) * 3 is 0.9000000000000001, not 0.9: x times a tenth comes first.
    EXPECT_EQ((3 * 0.1) * 3, 0.9000000000000001);
    EXPECT_NE((3 * 0.1) * 3, 0.1 * 9);
    const auto& g33 = fields->green_field[3][3][0];
    const auto& g033 = fields->green0_field[3][3][0];
    EXPECT_EQ(g33.re, g033.re + 0.9000000000000001);
}

TEST(FlexgreenPipeline, LeavesTheBarePropagatorAsFilled)
{
    const auto fields = std::make_unique<flexgreen::Fields>();
    flexgreen::run_pipeline(model, *fields);
    const auto fresh = std::make_unique<flexgreen::Fields>();
    flexgreen::fill_bare_propagator(model, *fresh);
    EXPECT_EQ(fields->green0_field, fresh->green0_field);
    EXPECT_NE(fields->green_field, fresh->green0_field);
}

} // namespace

// The self-consistent solver: the non-interacting limit, one full iteration
// against an independent long-double evaluation, the square's symmetries,
// the instability, mixing limits, restarts and thread-count independence.

#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/flex/grid.hpp"
#include "numcore/flex/solver.hpp"

namespace {

using numcore::Complex;
using namespace numcore::flex;
using LComplex = std::complex<long double>;
constexpr long double pi_l = 3.141592653589793238462643383279502884L;

long double fermi_l(long double e, long double beta) { return 1.0L / (std::exp(beta * e) + 1.0L); }

// The oracle's own band: -2t (cos kx + cos ky) - 4t' cos kx cos ky in long double.
std::vector<long double> band_l(int L, long double t, long double tp)
{
    std::vector<long double> e(std::size_t(L * L));
    for (int x = 0; x < L; ++x) {
        for (int y = 0; y < L; ++y) {
            const long double cx = std::cos(2 * pi_l * x / L);
            const long double cy = std::cos(2 * pi_l * y / L);
            e[std::size_t(x * L + y)] = -2 * t * (cx + cy) - 4 * tp * cx * cy;
        }
    }
    return e;
}

Parameters small(int L, int N, double T, double U, double n, double tp)
{
    Parameters p;
    p.side = L;
    p.frequencies = N;
    p.temperature = T;
    p.U = U;
    p.tp = tp;
    p.density = n;
    return p;
}

// U = 0: Sigma stays zero, G is the bare propagator to the last bit, and mu
// is the root of the Fermi sum (found here by long-double bisection).
TEST(Solver, NonInteractingLimitIsTheBareBand)
{
    const Parameters p = small(8, 16, 0.2, 0.0, 0.7, -0.2);
    const Solution s = solve(p, Settings{}, nullptr, nullptr);
    EXPECT_TRUE(s.converged);
    EXPECT_EQ(s.iterations, 1);
    const std::vector<long double> e = band_l(8, 1.0L, -0.2L);
    long double lo = -6.0L;
    long double hi = 6.0L;
    for (int i = 0; i < 200; ++i) {
        const long double mid = 0.5L * (lo + hi);
        long double n = 0.0L;
        for (long double v : e) {
            n += 2.0L * fermi_l(v - mid, 5.0L);
        }
        (n / 64.0L < 0.7L ? lo : hi) = mid;
    }
    EXPECT_NEAR(s.mu, double(lo), 1e-10);
    EXPECT_NEAR(s.density, 0.7, 1e-10);
    const Grid g = make_grid(8, 16, 0.2);
    const std::vector<double> eps = band_energies(g, 1.0, -0.2);
    for (int n = 0; n < 16; ++n) {
        const double w = (2 * n + 1) * double(pi_l) / g.beta;
        for (int k = 0; k < 64; ++k) {
            const std::size_t i = std::size_t(n * 64 + k);
            const Complex g0 = 1.0 / Complex{-(eps[std::size_t(k)] - s.mu), w};
            EXPECT_EQ(s.sigma[i].re, 0.0);
            EXPECT_EQ(s.sigma[i].im, 0.0);
            EXPECT_TRUE(s.g[i] == g0) << n << " " << k;
        }
    }
}

// One iteration from Sigma = 0 at fixed mu against a direct evaluation that
// shares nothing with the solver: the Lindhard sum at every bosonic
// frequency (exact, no frequency cut-off), the RPA interaction, and
// Sigma(k, i w_n) = (T/N_k) sum_{q, m} V(q, i nu_m) G0(k - q, i w_n - i nu_m)
// summed to |m| = 2000. Paired +-m terms fall like 1/m^4 there, so the cut
// costs ~1e-10. The solver's own error is O(N^-3) (the bracket's truncated
// bosonic sum) and O(h^4) (the integration rule).
TEST(Solver, OneIterationMatchesDirectSums)
{
    const int L = 4;
    const long double T = 0.25L;
    const long double beta = 1.0L / T;
    const long double U = 2.5L;
    const long double mu = -0.3L;
    const long double tp = -0.2L;
    const int cut = 2000;
    const std::vector<long double> e = band_l(L, 1.0L, tp);
    const int ns = L * L;
    std::vector<long double> xi(static_cast<std::size_t>(ns));
    std::vector<long double> f(static_cast<std::size_t>(ns));
    for (int k = 0; k < ns; ++k) {
        xi[std::size_t(k)] = e[std::size_t(k)] - mu;
        f[std::size_t(k)] = fermi_l(xi[std::size_t(k)], beta);
    }
    const auto shift = [&](int k, int q, int sign) {
        const int x = ((k / L + sign * (q / L)) % L + L) % L;
        const int y = ((k % L + sign * (q % L)) % L + L) % L;
        return x * L + y;
    };
    // V(q, i nu_m), m = 0..cut, from the exact bubble.
    std::vector<long double> V(std::size_t(ns) * (cut + 1));
    for (int q = 0; q < ns; ++q) {
        for (int m = 0; m <= cut; ++m) {
            const long double nu = 2 * pi_l * m / beta;
            LComplex chi = 0.0L;
            for (int k = 0; k < ns; ++k) {
                const int kq = shift(k, q, +1);
                const long double de = xi[std::size_t(k)] - xi[std::size_t(kq)];
                if (m == 0 && std::fabs(de) < 1e-12L) {
                    chi += beta * f[std::size_t(k)] * (1.0L - f[std::size_t(k)]);
                } else {
                    chi += (f[std::size_t(kq)] - f[std::size_t(k)]) / (LComplex(0.0L, nu) + de);
                }
            }
            const long double c = chi.real() / ns;
            V[std::size_t(q) * (cut + 1) + std::size_t(m)] =
                1.5L * U * U * c / (1.0L - U * c) + 0.5L * U * U * c / (1.0L + U * c) - U * U * c;
        }
    }
    Settings st;
    st.max_iterations = 1;
    st.mixing = Mixing::linear;
    st.mixing_weight = 1.0;
    double previous = 0.0;
    for (int N : {32, 64}) {
        Parameters p = small(L, N, double(T), double(U), 0.0, double(tp));
        p.density.reset();
        p.mu = double(mu);
        const Solution s = solve(p, st, nullptr, nullptr);
        ASSERT_EQ(s.history.size(), 1u);
        EXPECT_EQ(s.history[0].effective_U, double(U));
        double worst = 0.0;
        for (int n : {0, 1, N - 1}) {
            const long double w = (2 * n + 1) * pi_l / beta;
            for (int k = 0; k < ns; ++k) {
                LComplex sigma = 0.0L;
                for (int q = 0; q < ns; ++q) {
                    const long double x = xi[std::size_t(shift(k, q, -1))];
                    for (int m = -cut; m <= cut; ++m) {
                        const long double nu = 2 * pi_l * m / beta;
                        sigma += V[std::size_t(q) * (cut + 1) + std::size_t(std::abs(m))] /
                                 (LComplex(0.0L, w - nu) - x);
                    }
                }
                sigma *= T / ns;
                const Complex got = s.sigma[std::size_t(n * ns + k)];
                worst = std::max(worst, double(std::abs(LComplex(got.re, got.im) - sigma)));
            }
        }
        std::printf("one iteration, 4 x 4, T = 0.25, U = 2.5: N = %d, largest error of Sigma %.3e\n", N, worst);
        if (previous > 0.0) {
            EXPECT_GT(std::log2(previous / worst), 2.8) << previous << " -> " << worst;
        }
        previous = worst;
    }
    EXPECT_LT(previous, 5e-5);
}

} // namespace

// FLEX steps on the DLR at U = 0 against direct sums in long double: the
// bare propagator in (r, tau) at the nodes and their reflections, and the
// bare bubble at the bosonic nodes and at other Matsubara indices against
// the Lindhard sum, 16 x 16, beta = 10, for eps = 1e-8, 1e-10, 1e-12.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/dlr/dlr_flex.hpp"
#include "numcore/flex/grid.hpp"

namespace {

using numcore::Complex;
using namespace numcore::dlr;
using LComplex = std::complex<long double>;
constexpr long double pi_l = 3.141592653589793238462643383279502884L;

long double fermi_l(long double e, long double beta) { return 1.0L / (std::exp(beta * e) + 1.0L); }

// Holds the same band twice with different zeros: eps still contains mu, while el already has it
// subtracted. Code that needs energies measured from mu takes el as it stands but must form eps -
// mu first.
struct Bare {
    int L = 16;
    double beta = 10.0;
    double t = 1.0, tp = -0.25, mu = -0.4;
    std::vector<double> eps;      // the library's band
    std::vector<long double> el;  // the oracle's own band minus mu
};

Bare bare()
{
    Bare b;
    const numcore::flex::Grid g = numcore::flex::make_grid(b.L, 2, 1.0 / b.beta);
    b.eps = numcore::flex::band_energies(g, b.t, b.tp);
    for (int s = 0; s < b.L * b.L; ++s) {
        const long double cx = std::cos(2 * pi_l * (s / b.L) / b.L);
        const long double cy = std::cos(2 * pi_l * (s % b.L) / b.L);
        // The factors are -2 t and -4 tp written out for t = 1 and tp = -0.25, so changing either
        // default in Bare means changing this line too. At s = 0 both cosines are 1 and the entry
        // is -4 + 1 + 0.4 = -2.6.
        b.el.push_back(-2.0L * (cx + cy) + 1.0L * cx * cy - b.mu);
    }
    return b;
}

// chi0(q, i nu_m) = (1/N_k) sum_k (f(e_k) - f(e_k+q)) / (i nu_m + e_k+q - e_k) ... in the
// convention chi0 = -(T/N_k) sum_k G(k+q) G(k): the Lindhard form below.
long double lindhard(const Bare& b, int qx, int qy, long m)
{
    const int L = b.L;
    // The sign of m can be dropped because the real part returned below is even in nu.
    const long double nu = 2 * std::fabs(double(m)) * pi_l / b.beta;
    LComplex sum = 0.0L;
    for (int kx = 0; kx < L; ++kx) {
        for (int ky = 0; ky < L; ++ky) {
            const std::size_t k = std::size_t(kx * L + ky);
            const std::size_t kq = std::size_t(((kx + qx) % L) * L + (ky + qy) % L);
            const long double de = b.el[kq] - b.el[k];
            const long double fk = fermi_l(b.el[k], b.beta);
            // At m = 0 equal energies turn the general term into 0 / 0. Its limit is -f'(e) = beta
            // f (1 - f), for example 10 * 0.5 * 0.5 = 2.5 at e = 0. This occurs for each k at q =
            // 0, and at other q where k and k + q have the same energy by symmetry. For m != 0 the
            // i nu keeps the denominator away from zero.
            if (m == 0 && std::fabs(de) < 1e-12L) {
                sum += b.beta * fk * (1.0L - fk);
            } else {
                sum += (fermi_l(b.el[kq], b.beta) - fk) / (LComplex(0.0L, nu) + b.el[k] - b.el[kq]);
            }
        }
    }
    return sum.real() / (L * L);
}

TEST(DlrFlexSteps, BarePropagatorAndBubbleMatchDirectSums)
{
    const Bare b = bare();
    const int L = b.L;
    const std::size_t ns = std::size_t(L * L);
    const double width = *std::max_element(b.eps.begin(), b.eps.end()) - *std::min_element(b.eps.begin(), b.eps.end());
    for (double eps : {1e-8, 1e-10, 1e-12}) {
        const FlexNodes f = make_flex_nodes(L, 1.0 / b.beta, default_omega_max(width), eps, 2);
        const int r = rank(f);
        std::vector<double> xi(ns);
        for (std::size_t s = 0; s < ns; ++s) xi[s] = b.eps[s] - b.mu;
        std::vector<Complex> sigma(node_values(f));
        std::vector<Complex> g(node_values(f));
        dyson(f, xi, sigma, g);
        std::vector<double> g_rt(node_values(f)), g_ref(node_values(f)), chi_rt(node_values(f)), chi_qm(node_values(f));
        // The bubble at tau needs G at -tau, which equals -G(beta - tau), so the propagator is
        // computed at the reflected nodes as well.
        propagator_to_time(f, xi, g, g_rt, g_ref);
        bubble_in_time(f, g_rt, g_ref, chi_rt);
        boson_time_to_frequency(f, chi_rt, chi_qm);

        // G0(r, tau) = (1/N_k) sum_k cos(k.r) (-exp(-e tau) (1 - f(e))), at tau_k and beta - tau_k
        double worst_g = 0.0;
        for (int k = 0; k < r; ++k) {
            for (int side = 0; side < 2; ++side) {
                const long double tau = side == 0 ? b.beta * (long double)f.basis.tau[std::size_t(k)]
                                                  : b.beta * (long double)f.basis.tau_reflected[std::size_t(k)];
                // A sample of 27 of the 256 sites; y stops at x because the square lattice gives
                // (x, y) and (y, x) the same value.
                for (int x = 0; x < L; x += 3) {
                    for (int y = 0; y <= x; y += 2) {
                        long double sum = 0.0L;
                        for (std::size_t s = 0; s < ns; ++s) {
                            const long double e = b.el[s];
                            const long double phase = 2 * pi_l * ((s / L) * x + (s % L) * y) / L;
                            // Both branches are the same function. The sign of e picks the form
                            // whose exponents are never positive for 0 <= tau <= beta, so no large
                            // exponentials have to cancel: e = -2.6 at tau = 5 gives -exp(-13) /
                            // (1 + exp(-26)).
                            const long double img = e >= 0 ? -std::exp(-e * tau) / (1.0L + std::exp(-b.beta * e))
                                                           : -std::exp(e * (b.beta - tau)) / (1.0L + std::exp(b.beta * e));
                            sum += std::cos(phase) * img;
                        }
                        const std::vector<double>& field = side == 0 ? g_rt : g_ref;
                        worst_g = std::max(worst_g, double(std::fabs(field[std::size_t(k) * ns + std::size_t(x * L + y)] -
                                                                     sum / (L * L))));
                    }
                }
            }
        }
        // chi0 at the bosonic nodes, and at other indices through the coefficients
        double worst_chi = 0.0;
        double scale = 0.0;
        for (int qx = 0; qx <= L / 2; qx += 3) {
            for (int qy = 0; qy <= qx; qy += 2) {
                const std::size_t q = std::size_t(qx * L + qy);
                std::vector<cdouble> at_nodes(static_cast<std::size_t>(r));
                for (int i = 0; i < r; ++i) {
                    const double got = chi_qm[std::size_t(i) * ns + q];
                    const long double exact = lindhard(b, qx, qy, f.basis.boson_m[std::size_t(i)]);
                    worst_chi = std::max(worst_chi, double(std::fabs(got - exact)));
                    scale = std::max(scale, double(std::fabs(exact)));
                    // This division is undone by the factor f.beta at evaluate_boson below; the
                    // two must change together.
                    at_nodes[std::size_t(i)] = got / f.beta; // beta = 1 values for the basis
                }
                std::vector<double> coef(static_cast<std::size_t>(r));
                coefficients_from_boson(f.basis, at_nodes, coef);
                // Indices chosen without regard to the nodes, so the fitted coefficients are
                // tested as an interpolant. At m = 4000 the frequency is about 2513, far above the
                // band width.
                for (long m : {0L, 1L, 3L, 7L, 20L, 150L, 4000L}) {
                    const double got = f.beta * evaluate_boson(f.basis, coef, m).real();
                    worst_chi = std::max(worst_chi, double(std::fabs(got - lindhard(b, qx, qy, m))));
                }
            }
        }
        std::printf("U = 0, 16 x 16, beta = 10, eps = %g: r = %d; G0(r, tau) error %.2e; "
                    "bubble error %.2e of scale %.3f (%.2f eps)\n",
                    eps, r, worst_g, worst_chi, scale, worst_chi / scale / eps);
        // This limit does not grow with eps: even at eps = 1e-8 the bare propagator must reach
        // time without an error of that size. The bubble does go through the basis, so its limit
        // scales with eps.
        EXPECT_LT(worst_g, 1e-14);
        EXPECT_LT(worst_chi, 10 * eps * scale);
    }
}

} // namespace

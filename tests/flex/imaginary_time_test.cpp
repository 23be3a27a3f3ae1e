// The imaginary-time transforms against closed forms and direct long-double
// sums: the integration rule's order on functions with a jump and a kink at
// the ends, the bare propagator's image, the truncated sums, and the bare
// bubble against the Lindhard sum.

#include <cmath>
#include <cstdio>
#include <complex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/flex/grid.hpp"
#include "numcore/flex/imaginary_time.hpp"

namespace {

using numcore::Complex;
using numcore::flex::Grid;
using numcore::flex::make_grid;
using LComplex = std::complex<long double>;
constexpr long double pi_l = 3.141592653589793238462643383279502884L;

long double fermi_l(long double e, long double beta) { return 1.0L / (std::exp(beta * e) + 1.0L); }

// The bare propagator in time, -exp(-xi tau) (1 - f(xi)), 0 < tau < beta.
long double bare_time_l(long double xi, long double beta, long double tau)
{
    return -std::exp(-xi * tau) * fermi_l(-xi, beta); // 1 - f(xi) = f(-xi), no cancellation
}

std::size_t slot(const Grid& g, int l, int s) { return std::size_t(l) * numcore::flex::sites(g) + std::size_t(s); }

// The largest error of the rule on a field that lives at r = 0 only (so that
// every momentum carries the same transform), over n = 0..N-1.
double fermion_rule_error(int frequencies, long double beta, long double xi)
{
    const Grid g = make_grid(2, frequencies, double(1.0L / beta));
    std::vector<double> f(numcore::flex::time_values(g), 0.0);
    const int two_n = 2 * frequencies;
    for (int l = 0; l <= two_n; ++l) {
        // l = 0 and l = 2N are the limits 0+ and beta-.
        f[slot(g, l, 0)] = double(bare_time_l(xi, beta, beta * l / two_n));
    }
    std::vector<Complex> fk(numcore::flex::frequency_values(g));
    numcore::flex::fermion_time_to_frequency(g, f, fk, 1);
    double worst = 0.0;
    for (int n = 0; n < frequencies; ++n) {
        const LComplex exact = 1.0L / (LComplex(0.0L, (2 * n + 1) * pi_l / beta) - xi);
        for (int s = 0; s < 4; ++s) {
            const Complex z = fk[std::size_t(n) * 4 + std::size_t(s)];
            worst = std::max(worst, double(std::abs(LComplex(z.re, z.im) - exact)));
        }
    }
    return worst;
}

double boson_rule_error(int frequencies, long double beta, long double a)
{
    const Grid g = make_grid(2, frequencies, double(1.0L / beta));
    std::vector<double> c(numcore::flex::time_values(g), 0.0);
    const int two_n = 2 * frequencies;
    for (int l = 0; l <= two_n; ++l) {
        c[slot(g, l, 0)] = double(std::cosh(a * (beta * l / two_n - beta / 2)));
    }
    std::vector<double> cq(numcore::flex::frequency_values(g));
    numcore::flex::boson_time_to_frequency(g, c, cq, 1);
    double worst = 0.0;
    for (int m = 0; m < frequencies; ++m) {
        const long double nu = 2 * m * pi_l / beta;
        const long double exact = 2.0L * a * std::sinh(a * beta / 2) / (a * a + nu * nu);
        for (int s = 0; s < 4; ++s) {
            worst = std::max(worst, double(std::fabs(cq[std::size_t(m) * 4 + std::size_t(s)] - exact)));
        }
    }
    return worst;
}

// The rule on the bare propagator (a jump at the ends) and on cosh(a(tau -
// beta/2)) (a kink): the error falls by 2^4 per doubling of N.
TEST(FourierRule, FallsLikeTheFourthPowerOfTheStep)
{
    struct Case {
        bool fermionic;
        long double parameter; // xi, or a
    };
    const long double beta = 10.0L;
    for (const Case c : {Case{true, 0.7L}, Case{true, -1.3L}, Case{false, 0.4L}}) {
        double previous = 0.0;
        for (int n : {64, 128, 256}) {
            const double e = c.fermionic ? fermion_rule_error(n, beta, c.parameter)
                                         : boson_rule_error(n, beta, c.parameter);
            if (previous > 0.0) {
                const double order = std::log2(previous / e);
                EXPECT_GT(order, 3.7) << "N = " << n << " fermionic " << c.fermionic << " errors " << previous
                                      << " -> " << e;
            }
            previous = e;
        }
        EXPECT_LT(previous, 1e-6);
    }
}

// The bare propagator's image against a direct long-double lattice sum, at
// every time slot, ends included: with G = G0 nothing but the image is left.
TEST(PropagatorToTime, BarePropagatorIsItsExactImage)
{
    const int L = 4;
    const int N = 8;
    const Grid g = make_grid(L, N, 0.25);
    const long double beta = g.beta;
    const std::vector<double> eps = numcore::flex::band_energies(g, 1.0, -0.3);
    const double mu = 0.37;
    std::vector<double> xi(eps.size());
    for (std::size_t s = 0; s < eps.size(); ++s) {
        xi[s] = eps[s] - mu;
    }
    // large |xi beta| (at momenta that are their own images under k -> -k):
    // no overflow either way
    xi[0] = -40.0;
    xi[10] = 40.0;
    std::vector<Complex> gk(numcore::flex::frequency_values(g));
    for (int n = 0; n < N; ++n) {
        const double w = (2 * n + 1) * double(pi_l) / g.beta;
        for (int s = 0; s < L * L; ++s) {
            gk[std::size_t(n) * L * L + std::size_t(s)] = 1.0 / Complex{-xi[std::size_t(s)], w};
        }
    }
    std::vector<double> gr(numcore::flex::time_values(g));
    numcore::flex::propagator_to_time(g, xi, gk, gr, 1);
    for (int l = 0; l <= 2 * N; ++l) {
        for (int x = 0; x < L; ++x) {
            for (int y = 0; y < L; ++y) {
                long double sum = 0.0L;
                for (int kx = 0; kx < L; ++kx) {
                    for (int ky = 0; ky < L; ++ky) {
                        const long double tau = beta * l / (2 * N);
                        const long double e = xi[std::size_t(kx * L + ky)];
                        // ends as limits: 0+ gives -(1 - f), beta- gives -f
                        const long double v = l == 2 * N ? -fermi_l(e, beta) : bare_time_l(e, beta, tau);
                        sum += std::cos(2 * pi_l * (kx * x + ky * y) / L) * v;
                    }
                }
                EXPECT_NEAR(gr[slot(g, l, x * L + y)], double(sum / (L * L)), 1e-14) << l << " " << x << " " << y;
            }
        }
    }
}

// The truncated sums against direct long-double sums over n = -N..N-1 and
// m = -(N-1)..N-1 on a 4 x 4 lattice, for fields even in k.
TEST(TruncatedSums, MatchDirectSums)
{
    const int L = 4;
    const int N = 8;
    const Grid g = make_grid(L, N, 0.5);
    const long double beta = g.beta;
    const std::vector<double> eps = numcore::flex::band_energies(g, 1.0, 0.2);
    std::vector<Complex> fk(numcore::flex::frequency_values(g));
    std::vector<double> ck(numcore::flex::frequency_values(g));
    const auto f_of = [&](int s, int n) {
        const long double w = (2 * n + 1) * pi_l / beta;
        return 1.0L / (LComplex(0.3L * eps[std::size_t(s)], w) - (eps[std::size_t(s)] + 0.1L)) /
               LComplex(w, 1.0L + eps[std::size_t(s)] * eps[std::size_t(s)]);
    };
    const auto c_of = [&](int s, int m) {
        const long double nu = 2 * m * pi_l / beta;
        return 1.0L / (1.0L + eps[std::size_t(s)] * eps[std::size_t(s)] + nu * nu);
    };
    for (int n = 0; n < N; ++n) {
        for (int s = 0; s < L * L; ++s) {
            const LComplex v = f_of(s, n);
            fk[std::size_t(n) * L * L + std::size_t(s)] = Complex{double(v.real()), double(v.imag())};
            ck[std::size_t(n) * L * L + std::size_t(s)] = double(c_of(s, n));
        }
    }
    std::vector<double> fr(numcore::flex::time_values(g));
    std::vector<double> cr(numcore::flex::time_values(g));
    numcore::flex::fermion_frequency_to_time(g, fk, fr, 1);
    numcore::flex::boson_frequency_to_time(g, ck, cr, 1);
    for (int l = 0; l <= 2 * N; ++l) {
        const long double tau = beta * l / (2 * N);
        for (int r = 0; r < L * L; ++r) {
            const int x = r / L;
            const int y = r % L;
            LComplex fsum = 0.0L;
            long double csum = 0.0L;
            for (int s = 0; s < L * L; ++s) {
                const long double kr = 2 * pi_l * ((s / L) * x + (s % L) * y) / L;
                for (int n = -N; n < N; ++n) {
                    const long double w = (2 * n + 1) * pi_l / beta;
                    const LComplex v = n >= 0 ? f_of(s, n) : std::conj(f_of(s, -n - 1));
                    fsum += std::exp(LComplex(0.0L, kr - w * tau)) * v;
                }
                for (int m = -(N - 1); m < N; ++m) {
                    const long double nu = 2 * m * pi_l / beta;
                    csum += std::cos(kr - nu * tau) * c_of(s, std::abs(m));
                }
            }
            const long double scale = 1.0L / (beta * L * L);
            EXPECT_NEAR(fr[slot(g, l, r)], double(fsum.real() * scale), 1e-15) << l << " " << r;
            EXPECT_NEAR(cr[slot(g, l, r)], double(csum * scale), 1e-15) << l << " " << r;
        }
    }
}

// chi0(q, i nu_m) of the bare band by the time route (image, product,
// integration rule) against the Lindhard sum, 16 x 16, beta = 10, t' = -0.25:
// the error falls like N^-4 (measured: 1.3e-6, 1.2e-7, 8.8e-9, 5.9e-10 at
// N = 128, 256, 512, 1024; orders 3.5, 3.8, 3.9).
TEST(BareBubble, MatchesTheLindhardSum)
{
    const int L = 16;
    const double beta = 10.0;
    const double mu = -0.4;
    double previous = 0.0;
    for (int N : {256, 512}) {
        const Grid g = make_grid(L, N, 1.0 / beta);
        const std::vector<double> eps = numcore::flex::band_energies(g, 1.0, -0.25);
        std::vector<double> xi(eps.size());
        std::vector<long double> el(eps.size());
        std::vector<long double> fl(eps.size());
        for (std::size_t s = 0; s < eps.size(); ++s) {
            xi[s] = eps[s] - mu;
            // the oracle's own band, in long double
            const long double kx = 2 * pi_l * int(s / L) / L;
            const long double ky = 2 * pi_l * int(s % L) / L;
            el[s] = -2.0L * (std::cos(kx) + std::cos(ky)) + 1.0L * std::cos(kx) * std::cos(ky) - mu;
            fl[s] = fermi_l(el[s], beta);
        }
        std::vector<Complex> gk(numcore::flex::frequency_values(g));
        for (int n = 0; n < N; ++n) {
            const double w = (2 * n + 1) * double(pi_l) / beta;
            for (int s = 0; s < L * L; ++s) {
                gk[std::size_t(n) * L * L + std::size_t(s)] = 1.0 / Complex{-xi[std::size_t(s)], w};
            }
        }
        std::vector<double> gr(numcore::flex::time_values(g));
        std::vector<double> chir(numcore::flex::time_values(g));
        std::vector<double> chiq(numcore::flex::frequency_values(g));
        numcore::flex::propagator_to_time(g, xi, gk, gr, 2);
        numcore::flex::bubble_in_time(g, gr, chir, 2);
        numcore::flex::boson_time_to_frequency(g, chir, chiq, 2);
        double worst = 0.0;
        for (int m : {0, 1, 2, 5, N / 2, N - 1}) {
            const long double nu = 2 * m * pi_l / beta;
            for (int qx = 0; qx <= L / 2; qx += 3) {
                for (int qy = 0; qy <= qx; qy += 2) {
                    LComplex sum = 0.0L;
                    for (int kx = 0; kx < L; ++kx) {
                        for (int ky = 0; ky < L; ++ky) {
                            const std::size_t k = std::size_t(kx * L + ky);
                            const std::size_t kq = std::size_t(((kx + qx) % L) * L + (ky + qy) % L);
                            const long double de = el[kq] - el[k];
                            if (m == 0 && std::fabs(de) < 1e-12L) {
                                sum += beta * fl[k] * (1.0L - fl[k]); // -f'(eps)
                            } else {
                                sum += (fl[kq] - fl[k]) / (LComplex(0.0L, nu) + el[k] - el[kq]);
                            }
                        }
                    }
                    const long double exact = sum.real() / (L * L);
                    worst = std::max(worst, double(std::fabs(chiq[std::size_t(m) * L * L + std::size_t(qx * L + qy)] -
                                                             exact)));
                }
            }
        }
        if (previous > 0.0) {
            EXPECT_GT(std::log2(previous / worst), 3.6) << previous << " -> " << worst;
        }
        std::printf("bare bubble, 16 x 16, beta = 10: N = %d, largest error %.3e\n", N, worst);
        EXPECT_LT(worst, N == 256 ? 2e-7 : 1.5e-8) << "N = " << N;
        previous = worst;
    }
}

TEST(Grid, RefusesSizesAndTemperaturesOutsideItsRange)
{
    EXPECT_THROW(make_grid(12, 64, 0.1), std::invalid_argument);
    EXPECT_THROW(make_grid(1, 64, 0.1), std::invalid_argument);
    EXPECT_THROW(make_grid(2048, 64, 0.1), std::invalid_argument);
    EXPECT_THROW(make_grid(16, 100, 0.1), std::invalid_argument);
    EXPECT_THROW(make_grid(16, 64, 0.0), std::invalid_argument);
    EXPECT_THROW(make_grid(16, 64, std::nan("")), std::invalid_argument);
    const Grid g = make_grid(16, 64, 0.25);
    EXPECT_EQ(g.beta, 4.0);
}

} // namespace

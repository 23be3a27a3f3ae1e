// The self-consistent solver: the non-interacting limit, one full iteration
// against an independent long-double evaluation, the square's symmetries,
// the instability, mixing limits, restarts and thread-count independence.

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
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
// One iteration against long-double sums, on a power-of-two side and on a
// side with a factor 3 (the lattice FFT's radix-3 stage).
void one_iteration_against_direct_sums(int L, long double U, std::initializer_list<int> counts)
{
    const long double T = 0.25L;
    const long double beta = 1.0L / T;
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
    for (int N : counts) {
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
        std::printf("one iteration, %d x %d, T = 0.25, U = %.2f: N = %d, largest error of Sigma %.3e\n", L, L,
                    double(U), N, worst);
        if (previous > 0.0) {
            EXPECT_GT(std::log2(previous / worst), 2.8) << previous << " -> " << worst;
        }
        previous = worst;
    }
    EXPECT_LT(previous, 5e-5);
}

TEST(Solver, OneIterationMatchesDirectSums)
{
    one_iteration_against_direct_sums(4, 2.5L, {32, 64});
    // The 6 x 6 grid holds the nesting momentum closer to the Fermi surface:
    // a smaller U keeps its Stoner factor (0.89) below the hold.
    one_iteration_against_direct_sums(6, 2.0L, {48, 96});
}

// The square's point group maps the band onto itself bit for bit, so a
// converged solution (t' != 0 too) must map onto itself up to the rounding of
// the transforms.
void point_group_invariance(int L, int N);

// Also on a side with a factor 3, whose grid holds (pi/3, pi/3)-type momenta.
TEST(Solver, InvariantUnderThePointGroup)
{
    for (const auto& [L, N] : {std::pair{8, 32}, std::pair{12, 24}}) {
        point_group_invariance(L, N);
    }
}

void point_group_invariance(int L, int N)
{
    const Parameters p = small(L, N, 0.2, 3.0, 0.9, -0.3);
    Settings st;
    st.tolerance = 1e-11;
    st.threads = 1;
    const Solution s = solve(p, st, nullptr, nullptr);
    ASSERT_TRUE(s.converged) << s.stop_reason;
    double scale = 0.0;
    for (const Complex& z : s.sigma) {
        scale = std::max(scale, std::hypot(z.re, z.im));
    }
    const auto image = [&](int op, int x, int y) {
        int a = (op & 1) ? y : x;
        int b = (op & 1) ? x : y;
        a = (op & 2) ? (L - a) % L : a;
        b = (op & 4) ? (L - b) % L : b;
        return a * L + b;
    };
    for (int op = 1; op < 8; ++op) {
        for (int n = 0; n < N; ++n) {
            for (int x = 0; x < L; ++x) {
                for (int y = 0; y < L; ++y) {
                    const Complex a = s.sigma[std::size_t(n * L * L + x * L + y)];
                    const Complex b = s.sigma[std::size_t(n * L * L + image(op, x, y))];
                    ASSERT_NEAR(a.re, b.re, 1e-12 * scale) << op << " " << n << " " << x << " " << y;
                    ASSERT_NEAR(a.im, b.im, 1e-12 * scale) << op << " " << n << " " << x << " " << y;
                }
            }
            for (int x = 0; x < L; ++x) {
                for (int y = 0; y < L; ++y) {
                    ASSERT_NEAR(s.chi_s[std::size_t(n * L * L + x * L + y)],
                                s.chi_s[std::size_t(n * L * L + image(op, x, y))], 1e-12 * s.chi_s_max);
                }
            }
        }
    }
}

// Half filling with t' = 0: particle-hole symmetry gives mu = 0 (the Hartree
// shift is in mu) and Sigma(k + Q, i w) = -conj Sigma(k, i w), Q = (pi, pi).
TEST(Solver, ParticleHoleSymmetryAtHalfFilling)
{
    const int L = 8;
    const Parameters p = small(L, 32, 0.25, 2.0, 1.0, 0.0);
    Settings st;
    st.tolerance = 1e-11;
    st.threads = 1;
    const Solution s = solve(p, st, nullptr, nullptr);
    ASSERT_TRUE(s.converged) << s.stop_reason;
    EXPECT_NEAR(s.mu, 0.0, 1e-12);
    EXPECT_NEAR(s.hartree, 1.0, 1e-10);
    double scale = 0.0;
    for (const Complex& z : s.sigma) {
        scale = std::max(scale, std::hypot(z.re, z.im));
    }
    ASSERT_GT(scale, 0.01);
    for (int n = 0; n < 32; ++n) {
        for (int x = 0; x < L; ++x) {
            for (int y = 0; y < L; ++y) {
                const Complex a = s.sigma[std::size_t(n * L * L + x * L + y)];
                const Complex b = s.sigma[std::size_t(n * L * L + ((x + L / 2) % L) * L + (y + L / 2) % L)];
                ASSERT_NEAR(a.re, -b.re, 1e-12 * scale) << n << " " << x << " " << y;
                ASSERT_NEAR(a.im, b.im, 1e-12 * scale) << n << " " << x << " " << y;
            }
        }
    }
}

// Close to the antiferromagnetic instability the bare bubble of the first
// iteration has U chi0(Q, 0) > 1: the denominators take the held U, the
// record says so, and nothing is NaN.
TEST(Solver, HoldsTheInteractionAtTheStonerLimit)
{
    const Parameters p = small(8, 32, 0.1, 6.0, 1.0, 0.0);
    Settings st;
    st.max_iterations = 3;
    st.threads = 1;
    const Solution s = solve(p, st, nullptr, nullptr);
    EXPECT_FALSE(s.converged);
    EXPECT_EQ(s.stop_reason, "iteration limit");
    ASSERT_EQ(s.history.size(), 3u);
    const IterationRecord& first = s.history[0];
    EXPECT_GT(first.stoner, 1.0);
    EXPECT_LT(first.effective_U, 6.0);
    EXPECT_NEAR(first.effective_U * first.stoner / 6.0, st.stoner_limit, 1e-12);
    for (const IterationRecord& r : s.history) {
        EXPECT_TRUE(std::isfinite(r.residual) && std::isfinite(r.mu) && std::isfinite(r.stoner));
    }
    for (std::size_t i = 0; i < s.sigma.size(); ++i) {
        ASSERT_TRUE(std::isfinite(s.sigma[i].re) && std::isfinite(s.sigma[i].im) && std::isfinite(s.g[i].re) &&
                    std::isfinite(s.chi_s[i]) && std::isfinite(s.chi_c[i]))
            << i;
    }
    EXPECT_LT(s.effective_U * s.chi0[std::size_t(s.chi_s_max_site)], 1.0);

    // A limit below the solution's own Stoner factor: the iteration settles
    // on the held map's fixed point, which is not reported as converged.
    Settings low;
    low.threads = 1;
    low.stoner_limit = 0.5;
    const Solution held = solve(small(8, 32, 0.2, 3.0, 0.9, 0.0), low, nullptr, nullptr);
    EXPECT_FALSE(held.converged);
    EXPECT_EQ(held.stop_reason, "held at the Stoner limit");
    EXPECT_LT(held.history.back().residual, low.tolerance);
    EXPECT_LT(held.history.back().effective_U, 3.0);
    EXPECT_LT(held.effective_U, 3.0);
}

// Sigma of s equal to the reference's to 1e-8 of its largest value.
void expect_sigma_near(const Solution& s, const Solution& reference)
{
    ASSERT_EQ(s.sigma.size(), reference.sigma.size());
    double largest = 0.0;
    for (const Complex& z : reference.sigma) {
        largest = std::max(largest, std::hypot(z.re, z.im));
    }
    for (std::size_t i = 0; i < s.sigma.size(); ++i) {
        ASSERT_NEAR(s.sigma[i].re, reference.sigma[i].re, 1e-8 * largest) << i;
        ASSERT_NEAR(s.sigma[i].im, reference.sigma[i].im, 1e-8 * largest) << i;
    }
}

// The hold moved towards the instability (stoner_limit_final), its stages
// placed either way (HoldSecant): from a limit below the solution's Stoner
// factor the iteration passes through held fixed points to the solution at
// U, the one a solve never held reaches; with a final limit still below it,
// the solve ends held at that final limit and says so.
TEST(Solver, MovingHoldReachesTheSolutionAtUOrSaysItIsHeld)
{
    const Parameters p = small(8, 32, 0.2, 3.0, 0.9, 0.0);
    Settings plain;
    plain.threads = 1;
    plain.tolerance = 1e-11;
    const Solution reference = solve(p, plain, nullptr, nullptr);
    ASSERT_TRUE(reference.converged);
    ASSERT_GT(reference.stoner, 0.6);
    const struct {
        HoldSecant secant;
        double first, closest;
    } cases[] = {
        {HoldSecant::log_distance, 0.5, 0.999},
        {HoldSecant::log_distance, 0.5, 1.0 - 1e-12},
        {HoldSecant::inverse_distance, 0.5, 1.0 - 1e-12},
        {HoldSecant::inverse_distance, 0.6, 1.0 - 1e-12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.secant) << " from " << c.first << " to " << c.closest);
        Settings moving = plain;
        moving.stoner_limit = c.first;
        moving.stoner_limit_final = c.closest;
        moving.hold_secant = c.secant;
        const Solution s = solve(p, moving, nullptr, nullptr);
        EXPECT_TRUE(s.converged);
        EXPECT_EQ(s.stop_reason, "converged");
        EXPECT_EQ(s.effective_U, 3.0);
        EXPECT_EQ(s.history.back().effective_U, 3.0);
        EXPECT_LT(s.history.front().effective_U, 3.0); // it did start held
        EXPECT_NEAR(s.mu, reference.mu, 1e-9);
        EXPECT_NEAR(s.stoner, reference.stoner, 1e-9);
        expect_sigma_near(s, reference);
    }
    for (const HoldSecant secant : {HoldSecant::log_distance, HoldSecant::inverse_distance}) {
        SCOPED_TRACE(int(secant));
        Settings short_of_it = plain;
        short_of_it.stoner_limit = 0.5;
        short_of_it.stoner_limit_final = 0.6;
        short_of_it.hold_secant = secant;
        const Solution held = solve(p, short_of_it, nullptr, nullptr);
        EXPECT_FALSE(held.converged);
        EXPECT_EQ(held.stop_reason, "held at the Stoner limit");
        EXPECT_LT(held.history.back().residual, plain.tolerance);
        // The last held map is the one at the final limit: U' max chi0 = 0.6.
        const IterationRecord& last = held.history.back();
        EXPECT_NEAR(last.effective_U * last.stoner / 3.0, 0.6, 1e-12);
    }
}

// The moving hold's stages on a model of held fixed points whose gap s - L
// is linear in ln d (d = 1 - L) and closes at d* = 1e-5: the secant is then
// exact, and each stage goes half of the way to d* in ln d.
TEST(Solver, MovingHoldClosesTheGapInTheLogOfTheDistanceThenReleases)
{
    const double a = 0.01, star = 1e-5;
    const auto gap = [&](double d) { return a * std::log(d / star); };
    const double final_limit = 1.0 - 1e-12;
    MovingHold hold(final_limit);
    // One stage: d halves.
    double d = 1e-3;
    double next = hold.next(1.0 - d, 1.0 - d + gap(d));
    EXPECT_NEAR(1.0 - next, d / 2.0, 1e-15);
    int stages = 0;
    while (next != final_limit && stages < 60) {
        d = 1.0 - next;
        next = hold.next(1.0 - d, 1.0 - d + gap(d));
        if (next != final_limit) {
            const double shrink = std::clamp(std::sqrt(d / star), 1.25, 4.0);
            EXPECT_NEAR((1.0 - next) / (d / shrink), 1.0, 1e-9) << stages;
        }
        ++stages;
    }
    EXPECT_EQ(next, final_limit);
    EXPECT_LE(gap(d), MovingHold::release * d); // released only once within release x d
    // Never beyond the final limit, never a step back.
    MovingHold low(0.6);
    EXPECT_EQ(low.next(0.5, 1.2), 0.6);
    MovingHold rising(final_limit);
    rising.next(0.9, 1.0);
    const double after = rising.next(0.95, 1.2); // gap growing as d shrinks: no secant root, d halves
    EXPECT_NEAR(1.0 - after, 0.025, 1e-15);
}

// The inverse-distance stages on a model of held fixed points whose gap is
// c (1 - d* / d), linear in 1 / d with its root at d*: the first stage halves
// d, the next goes the whole way along the secant (capped at a shrink of 4),
// the one after lands on d* (the secant is exact), and there, with no gap
// left, the last stage is released to the guard 1 - d* / 2, half way from
// the held Stoner factor to 1.
TEST(Solver, MovingHoldInInverseDistanceReachesTheRootThenKeepsAGuard)
{
    const double c = 0.1, star = 4e-5;
    const auto stoner = [&](double d) { return 1.0 - d + c * (1.0 - star / d); };
    const double final_limit = 1.0 - 1e-12;
    MovingHold hold(final_limit, HoldSecant::inverse_distance);
    EXPECT_EQ(hold.stage_tolerance(), 1e-7);
    EXPECT_EQ(MovingHold(final_limit).stage_tolerance(), 1e-6);
    double d = 1e-3;
    double next = hold.next(1.0 - d, stoner(d));
    EXPECT_NEAR(1.0 - next, 5e-4, 1e-15);
    d = 1.0 - next;
    next = hold.next(1.0 - d, stoner(d)); // the secant's root is 12.5 times closer: capped at 4
    EXPECT_NEAR((1.0 - next) / (d / 4.0), 1.0, 1e-9);
    d = 1.0 - next;
    next = hold.next(1.0 - d, stoner(d));
    EXPECT_NEAR((1.0 - next) / star, 1.0, 1e-9);
    d = 1.0 - next;
    ASSERT_LE(stoner(d) - (1.0 - d), MovingHold::near * d);
    next = hold.next(1.0 - d, stoner(d));
    EXPECT_NEAR((1.0 - next) / (0.5 * (1.0 - stoner(d))), 1.0, 1e-9);
    EXPECT_LT(next, final_limit);
    // A guard never beyond the final limit, and no step back.
    MovingHold low(0.6, HoldSecant::inverse_distance);
    EXPECT_EQ(low.next(0.5, 0.52), 0.6);
    MovingHold rising(final_limit, HoldSecant::inverse_distance);
    rising.next(0.9, 1.0);
    const double after = rising.next(0.95, 1.2); // gap growing as d shrinks: no root, d halves
    EXPECT_NEAR(1.0 - after, 0.025, 1e-15);
}

// symmetrise: from a start that breaks the square's symmetry (x and y
// weighted differently), Sigma comes out invariant under the eight
// operations to rounding, and it is the solution the plain solve reaches
// from Sigma = 0.
TEST(Solver, SymmetrisedSigmaKeepsThePointGroupAndTheSolution)
{
    const Parameters p = small(16, 64, 0.1, 3.0, 0.9, -0.2);
    Settings plain;
    plain.threads = 1;
    plain.tolerance = 1e-11;
    plain.density_tolerance = 1e-13;
    const Solution reference = solve(p, plain, nullptr, nullptr);
    ASSERT_TRUE(reference.converged);
    const int L = p.side;
    State start{reference.mu, reference.sigma, {}};
    for (std::size_t i = 0; i < start.sigma.size(); ++i) {
        const int x = int(i % std::size_t(L * L)) / L;
        start.sigma[i] = start.sigma[i] * (1.0 + 0.05 * std::cos(2.0 * M_PI * x / L));
    }
    Settings sym = plain;
    sym.symmetrise = true;
    const Solution s = solve(p, sym, &start, nullptr);
    ASSERT_TRUE(s.converged);
    double largest = 0.0;
    for (const Complex& z : reference.sigma) {
        largest = std::max(largest, std::hypot(z.re, z.im));
    }
    for (int n = 0; n < p.frequencies; ++n) {
        const Complex* f = s.sigma.data() + std::size_t(n) * std::size_t(L * L);
        for (int x = 0; x < L; ++x) {
            for (int y = 0; y < L; ++y) {
                const Complex a = f[x * L + y];
                for (const Complex b : {f[y * L + x], f[((L - x) % L) * L + y], f[x * L + (L - y) % L]}) {
                    ASSERT_NEAR(a.re, b.re, 1e-13 * largest) << n << " " << x << " " << y;
                    ASSERT_NEAR(a.im, b.im, 1e-13 * largest) << n << " " << x << " " << y;
                }
            }
        }
    }
    EXPECT_NEAR(s.mu, reference.mu, 1e-10);
    for (std::size_t i = 0; i < s.sigma.size(); ++i) {
        ASSERT_NEAR(s.sigma[i].re, reference.sigma[i].re, 1e-9 * largest) << i;
        ASSERT_NEAR(s.sigma[i].im, reference.sigma[i].im, 1e-9 * largest) << i;
    }
}

// The same bytes with one thread and with two.
TEST(Solver, ResultDoesNotDependOnTheThreadCount)
{
    // Large enough for the loops to be spread over threads; two iterations
    // take the Anderson step too.
    const Parameters p = small(16, 128, 0.2, 3.0, 0.9, -0.2);
    Settings st;
    st.max_iterations = 2;
    st.threads = 1;
    const Solution a = solve(p, st, nullptr, nullptr);
    st.threads = 2;
    const Solution b = solve(p, st, nullptr, nullptr);
    ASSERT_EQ(a.sigma.size(), b.sigma.size());
    EXPECT_EQ(std::memcmp(a.sigma.data(), b.sigma.data(), a.sigma.size() * sizeof(Complex)), 0);
    EXPECT_EQ(std::memcmp(a.g.data(), b.g.data(), a.g.size() * sizeof(Complex)), 0);
    EXPECT_EQ(std::memcmp(a.chi0.data(), b.chi0.data(), a.chi0.size() * sizeof(double)), 0);
    ASSERT_EQ(a.history.size(), b.history.size());
    for (std::size_t i = 0; i < a.history.size(); ++i) {
        EXPECT_EQ(std::memcmp(&a.history[i].residual, &b.history[i].residual, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&a.history[i].mu, &b.history[i].mu, sizeof(double)), 0);
    }
}

// A caller's stop, a restart from a converged state, and a warm start onto
// the same grid (which must hand Sigma over unchanged).
TEST(Solver, StopsRestartsAndWarmStarts)
{
    const Parameters p = small(8, 32, 0.2, 3.0, 0.85, -0.2);
    Settings st;
    st.threads = 1;
    st.tolerance = 1e-9;
    int calls = 0;
    const Solution stopped = solve(p, st, nullptr, [&](const IterationRecord& r, const State& s) {
        ++calls;
        EXPECT_EQ(r.iteration, calls);
        EXPECT_EQ(s.history.size(), std::size_t(calls));
        return calls < 2;
    });
    EXPECT_FALSE(stopped.converged);
    EXPECT_EQ(stopped.stop_reason, "stopped by caller");
    EXPECT_EQ(stopped.iterations, 2);

    std::size_t seen = 0;
    const Solution done = solve(p, st, nullptr, [&](const IterationRecord&, const State&) {
        ++seen;
        return true;
    });
    ASSERT_TRUE(done.converged);
    EXPECT_EQ(seen, done.history.size()); // the converged iteration is reported too
    const State resume{done.mu, done.sigma, done.history};
    const Solution again = solve(p, st, &resume, nullptr);
    EXPECT_TRUE(again.converged);
    EXPECT_EQ(again.iterations, 1);
    EXPECT_EQ(again.history.back().iteration, done.history.back().iteration + 1);
    EXPECT_NEAR(again.mu, done.mu, 1e-9);

    const State warm = warm_start(done, p);
    EXPECT_EQ(warm.mu, done.mu);
    ASSERT_EQ(warm.sigma.size(), done.sigma.size());
    EXPECT_EQ(std::memcmp(warm.sigma.data(), done.sigma.data(), warm.sigma.size() * sizeof(Complex)), 0);

    // A colder, finer grid starts from the carried Sigma and converges in
    // fewer iterations than from Sigma = 0.
    const Parameters colder = small(8, 64, 0.15, 3.0, 0.85, -0.2);
    const State carried = warm_start(done, colder);
    const Solution warm_run = solve(colder, st, &carried, nullptr);
    const Solution cold_run = solve(colder, st, nullptr, nullptr);
    ASSERT_TRUE(warm_run.converged && cold_run.converged);
    EXPECT_LT(warm_run.iterations, cold_run.iterations);
    EXPECT_NEAR(warm_run.mu, cold_run.mu, 1e-8);
}

TEST(Solver, RefusesBadInputsAndSizesThatDoNotFit)
{
    Parameters p = small(8, 16, 0.2, 2.0, 0.9, 0.0);
    Parameters both = p;
    both.mu = 0.1;
    Parameters dense = p;
    dense.density = 2.5;
    Parameters odd = p;
    odd.side = 14;
    for (const Parameters& bad : {both, dense, odd}) {
        EXPECT_THROW(solve(bad, Settings{}, nullptr, nullptr), std::invalid_argument);
    }
    Settings limit;
    limit.stoner_limit = 1.0;
    EXPECT_THROW(solve(p, limit, nullptr, nullptr), std::invalid_argument);
    for (const double final_limit : {0.5, 1.0 - 1e-13, 1.0}) {
        Settings moving;
        moving.stoner_limit = 0.9;
        moving.stoner_limit_final = final_limit;
        EXPECT_THROW(solve(p, moving, nullptr, nullptr), std::invalid_argument) << final_limit;
    }

    // Starting states as a restart file might hold them.
    State short_state;
    short_state.sigma.assign(7, Complex{});
    State nan_state;
    nan_state.sigma.assign(std::size_t(8 * 8 * 16), Complex{});
    nan_state.sigma[100].im = std::nan("");
    State inf_mu;
    inf_mu.sigma.assign(std::size_t(8 * 8 * 16), Complex{});
    inf_mu.mu = HUGE_VAL;
    for (const State* bad : {&short_state, &nan_state, &inf_mu}) {
        EXPECT_THROW(solve(p, Settings{}, bad, nullptr), std::invalid_argument);
    }

    Parameters huge = small(1024, 16384, 0.1, 4.0, 0.85, 0.0);
    EXPECT_GT(solver_memory_bytes(huge), std::size_t(1) << 40);
    try {
        solve(huge, Settings{}, nullptr, nullptr);
        FAIL() << "a 1024 x 1024 x 16384 solve was not refused";
    } catch (const std::length_error& e) {
        EXPECT_NE(std::string(e.what()).find("bytes"), std::string::npos) << e.what();
    }
}

} // namespace

// The DLR behind the solver's seam: flex::solve() with the DLR factory
// against the DLR's own step functions composed by hand, and its readers
// (lowest frequency, any frequency, carry over, tau = 0+) against closed forms.

#include <cmath>
#include <complex>
#include <cstring>
#include <utility>
#include <algorithm>

#include <gtest/gtest.h>

#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/dlr/dlr_solver.hpp"
#include "numcore/flex/band.hpp"
#include "numcore/flex/matsubara_grid.hpp"
#include "numcore/flex/solver.hpp"

namespace {

#ifdef NUMCORE_DLR_TESTS_SMALL
constexpr int side = 8;
#else
constexpr int side = 16;
#endif

numcore::flex::Parameters point(int L)
{
    numcore::flex::Parameters p;
    p.side = L;
    p.temperature = 0.1;
    p.U = 2.0;
    p.density = 0.85;
    return p;
}

// The reference: the DLR's step functions (dlr_solver.hpp) in a plain
// fixed-point loop of their own, linear mixing, mu by bisection on the
// density to the last bits: none of flex::solve's parts (mixer, mu search,
// residual, workspace, seam) is used.
struct ByHand {
    double mu;
    double chi_s_max;
    int chi_s_max_site;
};

ByHand solve_by_hand(const numcore::flex::Parameters& p, double omega_max)
{
    namespace dlr = numcore::dlr;
    const dlr::FlexNodes f = dlr::make_flex_nodes(p.side, p.temperature, omega_max, 1e-10, 1);
    const numcore::flex::Grid grid = numcore::flex::make_grid(p.side, 2, p.temperature);
    const std::vector<double> eps = numcore::flex::square_band(grid, p.t, p.tp).eps;
    std::vector<numcore::Complex> sigma(dlr::node_values(f)), fresh(dlr::node_values(f));
    dlr::StepWork w = dlr::make_step_work(f);
    auto mu_for = [&] {
        double lo = -10.0, hi = 10.0;
        for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
            const double mid = 0.5 * (lo + hi);
            (dlr::density(f, eps, mid, sigma).n < *p.density ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    double mu = mu_for();
    for (int it = 0; it < 2000; ++it) {
        dlr::flex_step(f, eps, mu, p.U, 0.999, sigma, fresh, w);
        double change = 0.0, size = 0.0;
        for (std::size_t i = 0; i < sigma.size(); ++i) {
            const numcore::Complex d = fresh[i] - sigma[i];
            change += std::hypot(d.re, d.im);
            size += std::hypot(fresh[i].re, fresh[i].im);
            sigma[i] = sigma[i] + d * 0.5;
        }
        mu = mu_for();
        if (change < 1e-14 * size) {
            break;
        }
    }
    const dlr::StepResult last = dlr::flex_step(f, eps, mu, p.U, 0.999, sigma, fresh, w);
    const double* c = w.chi_qm.data() + std::size_t(f.basis.boson_static) * dlr::sites(f);
    ByHand out{mu, -1.0, 0};
    for (std::size_t q = 0; q < dlr::sites(f); ++q) {
        const double chi_s = c[q] / (1.0 - last.effective_U * c[q]);
        if (chi_s > out.chi_s_max) {
            out.chi_s_max = chi_s;
            out.chi_s_max_site = int(q);
        }
    }
    return out;
}

TEST(DlrRepresentation, SharedSolveMatchesTheStepFunctionsComposedByHand)
{
    const numcore::flex::Parameters p = point(side);
    const double omega_max = numcore::dlr::default_omega_max(p);
    numcore::flex::Settings s;
    s.tolerance = 1e-13;
    s.density_tolerance = 1e-13;
    s.representation = numcore::dlr::representation(omega_max, 1e-10);
    const numcore::flex::Solution a = numcore::flex::solve(p, s, nullptr, nullptr);
    ASSERT_TRUE(a.converged) << a.stop_reason;
    const ByHand b = solve_by_hand(p, omega_max);
    std::printf("shared solve: mu %.15f chi_s max %.12f (r = %zu); by hand: mu %.15f chi_s max %.12f\n", a.mu,
                a.chi_s_max, a.representation->shape().fermion_slices, b.mu, b.chi_s_max);
    EXPECT_NEAR(a.mu, b.mu, 1e-12);
    EXPECT_NEAR(a.chi_s_max, b.chi_s_max, 1e-10 * b.chi_s_max);
    // the same momentum up to the square's symmetries (ties broken by rounding)
    auto star = [&](int site) {
        const int x = site / side, y = site % side;
        const int u = std::min(x, side - x), v = std::min(y, side - y);
        return std::make_pair(std::min(u, v), std::max(u, v));
    };
    EXPECT_EQ(star(a.chi_s_max_site), star(b.chi_s_max_site));
}

// Sigma = a / (i w - e1) + b / (i w - e2): a fit of two poles inside Lambda is
// exact to eps, so every reader must return the closed form.
TEST(DlrRepresentation, ReadersAgreeWithAClosedForm)
{
    const int L = 4;
    const numcore::flex::Grid grid = numcore::flex::make_grid(L, 8, 0.05);
    const auto rep = numcore::dlr::make_representation(grid, 8.0, 1e-12, 1);
    const numcore::dlr::FlexNodes* f = numcore::dlr::nodes_of(*rep);
    ASSERT_NE(f, nullptr);
    const std::size_t ns = std::size_t(L * L);
    auto closed = [&](double w, std::size_t s) {
        const double e1 = -1.0 + 0.1 * double(s), e2 = 2.5;
        const std::complex<double> z = 0.3 / std::complex<double>(-e1, w) + 0.7 / std::complex<double>(-e2, w);
        return z;
    };
    std::vector<numcore::Complex> sigma(rep->shape().fermion_values());
    for (std::size_t i = 0; i < f->fermion_frequency.size(); ++i) {
        for (std::size_t s = 0; s < ns; ++s) {
            const auto z = closed(f->fermion_frequency[i], s);
            sigma[i * ns + s] = {z.real(), z.imag()};
        }
    }
    std::vector<numcore::Complex> out(ns);
    for (double w : {M_PI * 0.05, 7.0 * M_PI * 0.05, 3.3, 401.0 * M_PI * 0.05}) {
        rep->at_frequency(w, sigma, out);
        for (std::size_t s = 0; s < ns; ++s) {
            const auto z = closed(w, s);
            EXPECT_NEAR(out[s].re, z.real(), 1e-10);
            EXPECT_NEAR(out[s].im, z.imag(), 1e-10);
        }
    }
    rep->at_lowest_frequency(sigma, out);
    EXPECT_NEAR(out[3].im, closed(M_PI * 0.05, 3).imag(), 1e-10);
    // carried onto a uniform grid at another temperature and back
    const numcore::flex::Grid g2 = numcore::flex::make_grid(L, 64, 0.08);
    const auto uniform = numcore::flex::uniform_matsubara(g2, 1);
    const std::vector<numcore::Complex> on_uniform = uniform->carry_over(*rep, sigma);
    const auto z = closed(5.0 * M_PI * 0.08, 1); // n = 2 at T = 0.08
    EXPECT_NEAR(on_uniform[2 * ns + 1].re, z.real(), 1e-9);
    EXPECT_NEAR(on_uniform[2 * ns + 1].im, z.imag(), 1e-9);
    const auto rep2 = numcore::dlr::make_representation(numcore::flex::make_grid(L, 8, 0.02), 8.0, 1e-12, 1);
    const std::vector<numcore::Complex> carried = rep2->carry_over(*rep, sigma);
    const numcore::dlr::FlexNodes* f2 = numcore::dlr::nodes_of(*rep2);
    // Between the source's Matsubara frequencies the fit is only an
    // interpolant (its poles need not be the function's): near the real
    // axis it errs by up to ~1e-2 of the value (a starting guess), far out by
    // eps; below the source's lowest frequency it is held there.
    for (std::size_t i = 0; i < f2->fermion_frequency.size(); ++i) {
        const double w = std::fabs(f2->fermion_frequency[i]);
        const double tolerance = w < 1.0 ? 1e-2 : 1e-7;
        // held at the source's pi T below it
        const double at = w < M_PI * 0.05 ? std::copysign(M_PI * 0.05, f2->fermion_frequency[i]) : f2->fermion_frequency[i];
        const auto c = closed(at, 5);
        EXPECT_NEAR(carried[i * ns + 5].re, c.real(), tolerance * std::abs(c)) << w;
        EXPECT_NEAR(carried[i * ns + 5].im, c.imag(), tolerance * std::abs(c)) << w;
    }
}

// F(w) = 1 / (w^2 + a^2), real and even: F(tau) = sinh(a (beta/2 - tau)) / (2 a cosh(a beta/2)).
TEST(DlrRepresentation, EvenFieldToTimeAndItsValueAtZero)
{
    const int L = 2;
    const double T = 0.1, a = 1.3, beta = 1.0 / T;
    const auto rep = numcore::dlr::make_representation(numcore::flex::make_grid(L, 8, T), 4.0, 1e-12, 1);
    const numcore::dlr::FlexNodes* f = numcore::dlr::nodes_of(*rep);
    const std::size_t ns = 4, r = f->fermion_frequency.size();
    std::vector<double> field(r * ns, 0.0), weight(ns, 1.0), f_rt(2 * r * ns);
    for (std::size_t i = 0; i < r; ++i) {
        const double w = f->fermion_frequency[i];
        for (std::size_t s = 0; s < ns; ++s) {
            field[i * ns + s] = 1.0 / (w * w + a * a); // the same at every k: all of it at r = 0
        }
    }
    std::vector<numcore::Complex> work;
    rep->even_fermion_to_time(field, weight, f_rt, work);
    auto exact = [&](double tau) { return std::sinh(a * (beta / 2 - tau)) / (2 * a * std::cosh(a * beta / 2)); };
    for (std::size_t k = 0; k < r; ++k) {
        const double tau = beta * f->basis.tau[k];
        EXPECT_NEAR(f_rt[k * ns], exact(tau), 1e-10);
        EXPECT_NEAR(f_rt[(r + k) * ns], exact(beta - tau), 1e-10);
        EXPECT_NEAR(f_rt[k * ns + 1], 0.0, 1e-12);
    }
    EXPECT_NEAR(rep->at_zero_time(f_rt, 0), exact(0.0), 1e-10);
}

// The frequency-sum weights against the sum itself, in long double over
// |n| < 2^20 plus the tail's 1/w^2 closed form: T sum_n 1 / (w_n^2 + a^2) =
// tanh(a beta / 2) / (2 a) (checked too), and a field that is not a single
// pole, 1 / ((w^2 + a^2)(w^2 + b^2)), at several temperatures.
TEST(DlrRepresentation, FrequencySumWeightsGiveTheSumOverAllFrequencies)
{
    struct Case {
        double T, a, b;
    };
    for (const Case c : {Case{0.1, 1.3, 0.0}, Case{0.1, 0.4, 2.5}, Case{0.01, 0.05, 3.0}, Case{0.002, 0.7, 0.01}}) {
        const double beta = 1.0 / c.T;
        const auto rep = numcore::dlr::make_representation(numcore::flex::make_grid(2, 8, c.T), 8.0, 1e-12, 1);
        const numcore::dlr::FlexNodes* f = numcore::dlr::nodes_of(*rep);
        const std::vector<double> w = rep->frequency_sum_weights();
        ASSERT_EQ(w.size(), f->fermion_frequency.size());
        const auto field = [&](long double x) {
            const long double a2 = (long double)c.a * c.a, b2 = (long double)c.b * c.b;
            return c.b == 0.0 ? 1.0L / (x * x + a2) : 1.0L / ((x * x + a2) * (x * x + b2));
        };
        double by_weights = 0.0;
        for (std::size_t i = 0; i < w.size(); ++i) {
            by_weights += w[i] * double(field(f->fermion_frequency[i]));
        }
        long double direct = 0.0L;
        const long n_max = 1L << 20;
        for (long n = n_max - 1; n >= 0; --n) {
            const long double x = (2.0L * n + 1.0L) * 3.14159265358979323846264338327950288L / (long double)beta;
            direct += 2.0L * field(x);
        }
        direct /= (long double)beta;
        // The rest, |n| >= n_max: 2 T sum 1/w^4 (or 1/w^2) ~ its integral.
        const long double w_max = 2.0L * n_max * 3.14159265358979323846264338327950288L / (long double)beta;
        direct += c.b == 0.0 ? 1.0L / (3.14159265358979323846264338327950288L * w_max)
                             : 1.0L / (3.0L * 3.14159265358979323846264338327950288L * w_max * w_max * w_max);
        if (c.b == 0.0) {
            EXPECT_NEAR(double(direct), std::tanh(c.a * beta / 2.0) / (2.0 * c.a), 1e-12);
        }
        EXPECT_NEAR(by_weights, double(direct), 1e-10 * double(direct)) << c.T << " " << c.a << " " << c.b;
    }
}

TEST(DlrRepresentation, SameBytesForOneAndTwoThreads)
{
    numcore::flex::Parameters p = point(2 * side);
    numcore::flex::Settings s;
    s.max_iterations = 3;
    s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p));
    s.threads = 1;
    const numcore::flex::Solution a = numcore::flex::solve(p, s, nullptr, nullptr);
    s.threads = 2;
    const numcore::flex::Solution b = numcore::flex::solve(p, s, nullptr, nullptr);
    ASSERT_EQ(a.sigma.size(), b.sigma.size());
    EXPECT_EQ(std::memcmp(a.sigma.data(), b.sigma.data(), a.sigma.size() * sizeof(a.sigma[0])), 0);
    EXPECT_EQ(std::memcmp(a.chi_s.data(), b.chi_s.data(), a.chi_s.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.mu, &b.mu, sizeof(double)), 0);
}

} // namespace

namespace {

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The representation's fused ends of the step (fewer parallel loops) against
// the parts they fuse, bit for bit: on one and two threads, and for an even
// and an odd number of nodes (the lattice transform packs two slices into
// one complex FFT, so an odd count leaves a slice alone). The inputs are
// smooth fields of the right symmetry, not a solution. 32 x 32: enough values
// for the loops to wake the second thread.
TEST(DlrRepresentation, FusedStepsGiveTheBytesOfTheirParts)
{
    using numcore::Complex;
    const numcore::flex::Grid grid = numcore::flex::make_grid(32, 2, 0.1);
    const std::vector<double> eps = numcore::flex::square_band(grid, 1.0, -0.2).eps;
    std::vector<double> xi(eps.size());
    for (std::size_t s = 0; s < eps.size(); ++s) {
        xi[s] = eps[s] + 0.3;
    }
    std::vector<int> ranks;
    for (double tolerance : {1e-6, 1e-8, 1e-10, 1e-12}) {
        for (int threads : {1, 2}) {
            const auto rep = numcore::dlr::make_representation(grid, 16.0, tolerance, threads);
            const numcore::flex::FieldShape shape = rep->shape();
            const std::size_t ns = shape.sites;
            if (threads == 1) {
                ranks.push_back(int(shape.fermion_slices));
            }
            // Sigma(k, i w_j): even in k (a function of eps), w_j's sign in Im
            std::vector<Complex> sigma(shape.fermion_values());
            for (std::size_t j = 0; j < shape.fermion_slices; ++j) {
                const double w = 1.0 / (1.0 + 0.3 * double(j));
                for (std::size_t s = 0; s < ns; ++s) {
                    sigma[j * ns + s] = Complex{0.2 * eps[s] * w, (j % 2 == 0 ? -0.4 : 0.4) * w};
                }
            }
            std::vector<Complex> g1(shape.fermion_values()), g2(shape.fermion_values());
            std::vector<double> t1(shape.time_values()), t2(shape.time_values());
            rep->propagator_in_time(xi, sigma, g1, t1);
            rep->propagator(xi, sigma, g2);
            rep->propagator_to_time(xi, g2, t2);
            EXPECT_TRUE(same_bytes(g1, g2)) << "G, eps " << tolerance << ", threads " << threads;
            EXPECT_TRUE(same_bytes(t1, t2)) << "G(r, tau), eps " << tolerance << ", threads " << threads;

            // V(r, tau): any real field of the time shape
            std::vector<double> v1(shape.time_values());
            for (std::size_t i = 0; i < v1.size(); ++i) {
                v1[i] = t1[i] * t1[i] - 0.1 * t1[(i + ns) % v1.size()];
            }
            std::vector<double> v2 = v1;
            std::vector<Complex> s1(shape.fermion_values()), s2(shape.fermion_values());
            rep->self_energy_to_frequency(t1, 16.0, v1, s1);
            rep->self_energy_product(t1, 16.0, v2);
            rep->fermion_to_frequency(v2, s2);
            EXPECT_TRUE(same_bytes(s1, s2)) << "Sigma, eps " << tolerance << ", threads " << threads;

            std::vector<double> chi_a(shape.boson_values()), chi_b(shape.boson_values());
            std::vector<double> work_a(shape.time_values()), work_b(shape.time_values());
            rep->bubble_to_frequency(t1, work_a, chi_a);
            rep->bubble_in_time(t1, work_b);
            rep->boson_to_frequency(work_b, chi_b);
            EXPECT_TRUE(same_bytes(chi_a, chi_b)) << "chi0(q, i nu), eps " << tolerance << ", threads " << threads;

            // the bubble at both halves in one loop against each half alone
            const auto* nodes = numcore::dlr::nodes_of(*rep);
            ASSERT_NE(nodes, nullptr);
            const std::size_t nv = numcore::dlr::node_values(*nodes);
            std::vector<double> c1(shape.time_values()), c2(shape.time_values());
            rep->bubble_in_time(t1, c1);
            const std::span<const double> first(t1.data(), nv), second(t1.data() + nv, nv);
            numcore::dlr::bubble_in_time(*nodes, first, second, std::span<double>(c2.data(), nv));
            numcore::dlr::bubble_in_time(*nodes, second, first, std::span<double>(c2.data() + nv, nv));
            EXPECT_TRUE(same_bytes(c1, c2)) << "chi0(r, tau), eps " << tolerance << ", threads " << threads;
        }
    }
    // both parities of the node count were seen
    EXPECT_TRUE(std::any_of(ranks.begin(), ranks.end(), [](int r) { return r % 2 == 0; }));
    EXPECT_TRUE(std::any_of(ranks.begin(), ranks.end(), [](int r) { return r % 2 == 1; }));
}

} // namespace

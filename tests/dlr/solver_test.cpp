// The FLEX driver on the DLR against the uniform-grid solver, whose own
// error is measured here by doubling N (it falls like N^-3), and the same
// bytes for one and two threads.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/flex/solver.hpp"

namespace {

#ifdef NUMCORE_DLR_TESTS_SMALL
// Debug and sanitizer builds: a smaller lattice and grid, the same checks.
constexpr int side = 8;
constexpr int coarse = 128;
constexpr int thread_side = 16;
#else
constexpr int side = 16;
constexpr int coarse = 256;
constexpr int thread_side = 32;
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

// 16 x 16, T = 0.1, U = 2, n = 0.85 (measured: uniform mu at N = 256, 512,
// 1024: -0.394051300, -0.3940517568, -0.3940518095; DLR at eps = 1e-10,
// 1e-12: -0.3940518165; chi_s max 1.3489032, 1.3489046374, 1.3489047479 and
// DLR 1.348904756).
TEST(DlrSolver, AgreesWithTheUniformGridToItsOwnError)
{
    numcore::flex::Parameters p = point(side);
    numcore::flex::Settings us;
    us.tolerance = 1e-12;
    us.density_tolerance = 1e-13;
    p.frequencies = coarse;
    const numcore::flex::Solution u1 = numcore::flex::solve(p, us, nullptr, nullptr);
    p.frequencies = 2 * coarse;
    const numcore::flex::Solution u2 = numcore::flex::solve(p, us, nullptr, nullptr);
    ASSERT_TRUE(u1.converged && u2.converged);

    numcore::flex::Settings ds;
    ds.tolerance = 1e-12;
    ds.density_tolerance = 1e-13;
    ds.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), 1e-10);
    const numcore::flex::Solution d = numcore::flex::solve(p, ds, nullptr, nullptr);
    const int rank = int(d.representation->shape().fermion_slices);
    ASSERT_TRUE(d.converged) << d.stop_reason;

    // the error of the finer uniform grid, from the N^-3 fall of its error
    const double mu_error = std::fabs(u2.mu - u1.mu) / 7.0;
    const double chi_error = std::fabs(u2.chi_s_max - u1.chi_s_max) / 7.0;
    const double mu_extrapolated = u2.mu + (u2.mu - u1.mu) / 7.0;
    std::printf("uniform N = %d, %d: mu %.12f %.12f (error of the finer about %.1e); dlr (r = %d): mu %.12f, "
                "%.1e from the extrapolated value\n",
                coarse, 2 * coarse, u1.mu, u2.mu, mu_error, rank, d.mu, std::fabs(d.mu - mu_extrapolated));
    std::printf("chi_s max: uniform %.10f %.10f (error of the finer about %.1e); dlr %.10f\n", u1.chi_s_max,
                u2.chi_s_max, chi_error, d.chi_s_max);
    // the same momentum up to the square's symmetries (equal values there, the tie broken by rounding)
    auto star = [&](int site) {
        const int x = site / side, y = site % side;
        const int a = std::min(x, side - x), b = std::min(y, side - y);
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    EXPECT_EQ(star(d.chi_s_max_site), star(u2.chi_s_max_site));
    EXPECT_NEAR(d.density, 0.85, 1e-12);
    // within the uniform grid's own error of it, and much nearer its limit
    EXPECT_LT(std::fabs(d.mu - u2.mu), 1.5 * mu_error);
    EXPECT_LT(std::fabs(d.mu - mu_extrapolated), 0.25 * mu_error);
    EXPECT_LT(std::fabs(d.chi_s_max - u2.chi_s_max), 1.5 * chi_error);
}

TEST(DlrSolver, SameBytesForOneAndTwoThreads)
{
    const numcore::flex::Parameters p = point(thread_side);
    numcore::flex::Settings s;
    s.max_iterations = 4;
    s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), 1e-10);
    s.threads = 1;
    const numcore::flex::Solution a = numcore::flex::solve(p, s, nullptr, nullptr);
    s.threads = 2;
    const numcore::flex::Solution b = numcore::flex::solve(p, s, nullptr, nullptr);
    ASSERT_EQ(a.sigma.size(), b.sigma.size());
    EXPECT_EQ(std::memcmp(a.sigma.data(), b.sigma.data(), a.sigma.size() * sizeof(a.sigma[0])), 0);
    EXPECT_EQ(std::memcmp(a.chi0.data(), b.chi0.data(), a.chi0.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.mu, &b.mu, sizeof(double)), 0);
}

TEST(DlrSolver, RefusesBadInputs)
{
    numcore::flex::Parameters p = point(8);
    numcore::flex::Settings s;
    s.representation = numcore::dlr::representation(16.0, 1e-10);
    s.mixing_weight = 0.0;
    EXPECT_THROW(numcore::flex::solve(p, s, nullptr, nullptr), std::invalid_argument);
    s.mixing_weight = 0.5;
    p.mu = 0.1; // both mu and density
    EXPECT_THROW(numcore::flex::solve(p, s, nullptr, nullptr), std::invalid_argument);
    p = point(14); // not 2^a 3^b 5^c
    EXPECT_THROW(numcore::flex::solve(p, s, nullptr, nullptr), std::invalid_argument);
    EXPECT_THROW(numcore::dlr::representation(0.0, 1e-10), std::invalid_argument);
    s.representation = numcore::dlr::representation(16.0, 1e-30); // eps out of the basis's range
    EXPECT_THROW(numcore::flex::solve(point(8), s, nullptr, nullptr), std::invalid_argument);
}

} // namespace

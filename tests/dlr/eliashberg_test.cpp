// The Eliashberg eigenvalue on a DLR solution against the uniform grid's,
// whose own error is measured by doubling N (the kernel's errs like N^-3).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace {

#ifdef NUMCORE_DLR_TESTS_SMALL
constexpr int side = 8;
constexpr int coarse = 128;
#else
constexpr int side = 16;
constexpr int coarse = 256;
#endif

double lambda_of(const numcore::flex::Solution& s, numcore::eliashberg::Channel channel)
{
    const numcore::eliashberg::Channel one[] = {channel};
    numcore::eliashberg::Settings e;
    e.tolerance = 1e-11;
    const auto r = numcore::eliashberg::solve(s, one, e);
    EXPECT_TRUE(r.at(0).converged) << r.at(0).name;
    return r.at(0).lambda;
}

// The uniform grid at N and 2N and the DLR at eps = 1e-10, each solved to
// 1e-12 at the point p.
struct UniformPairAndDlr {
    numcore::flex::Solution u1, u2, d;
};

UniformPairAndDlr uniform_pair_and_dlr(numcore::flex::Parameters p, int n)
{
    numcore::flex::Settings s;
    s.tolerance = 1e-12;
    s.density_tolerance = 1e-13;
    UniformPairAndDlr all;
    p.frequencies = n;
    all.u1 = numcore::flex::solve(p, s, nullptr, nullptr);
    p.frequencies = 2 * n;
    all.u2 = numcore::flex::solve(p, s, nullptr, nullptr);
    s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), 1e-10);
    all.d = numcore::flex::solve(p, s, nullptr, nullptr);
    return all;
}

// The point of the tests below, 16 x 16, T = 0.1, U = 3, n = 0.85: the
// uniform grid at N, 2N and 4N, and the DLR.
struct ThreeSolutions {
    numcore::flex::Solution coarse, fine, dlr;
    numcore::flex::Solution finest; // the uniform grid at 4N
};

numcore::flex::Parameters tenth()
{
    numcore::flex::Parameters p;
    p.side = side;
    p.temperature = 0.1;
    p.U = 3.0;
    p.density = 0.85;
    return p;
}

const ThreeSolutions& three_solutions()
{
    static const ThreeSolutions all = [] {
        auto [u1, u2, d] = uniform_pair_and_dlr(tenth(), coarse);
        ThreeSolutions t{std::move(u1), std::move(u2), std::move(d), {}};
        numcore::flex::Parameters p = tenth();
        p.frequencies = 4 * coarse;
        numcore::flex::Settings s;
        s.tolerance = 1e-12;
        s.density_tolerance = 1e-13;
        t.finest = numcore::flex::solve(p, s, nullptr, nullptr);
        return t;
    }();
    return all;
}

double lambda_d(const numcore::flex::Solution& s)
{
    const numcore::eliashberg::Channel d[] = {numcore::eliashberg::Channel::d_x2y2};
    numcore::eliashberg::Settings e;
    e.tolerance = 1e-11;
    const auto r = numcore::eliashberg::solve(s, d, e);
    EXPECT_TRUE(r.at(0).converged);
    return r.at(0).lambda;
}

// 16 x 16, T = 0.1, U = 3, n = 0.85 (measured: uniform N = 256, 512:
// 0.346916190419, 0.346916594021, extrapolated 0.346916651678; DLR at
// eps = 1e-10 (r = 35): 0.346916628635).
TEST(DlrEliashberg, DWaveEigenvalueWithinTheUniformGridsOwnError)
{
    const ThreeSolutions& t = three_solutions();
    const numcore::flex::Solution &u1 = t.coarse, &u2 = t.fine, &d = t.dlr;
    ASSERT_TRUE(u1.converged && u2.converged && d.converged);
    const double l1 = lambda_d(u1), l2 = lambda_d(u2), ld = lambda_d(d);
    const double error = std::fabs(l2 - l1) / 7.0;
    const double extrapolated = l2 + (l2 - l1) / 7.0;
    std::printf("lambda_d: uniform N = %d %.12f, N = %d %.12f (error of the finer about %.1e, extrapolated "
                "%.12f); dlr (r = %zu) %.12f\n",
                coarse, l1, 2 * coarse, l2, error, extrapolated, d.representation->shape().fermion_slices, ld);
    EXPECT_LT(std::fabs(ld - l2), 1.5 * error);
    EXPECT_LT(std::fabs(ld - extrapolated), 0.5 * error); // measured: 0.4 of it, 6.6e-8 relative
    EXPECT_LT(std::fabs(ld - extrapolated), 1e-6 * extrapolated);
}

// p, whose odd product goes back to frequency on the DLR as central
// differences. The uniform grid's p eigenvalue does not settle into one power
// of N (measured at 16 x 16, N = 256, 512, 1024: 0.045842433149,
// 0.045842441945, 0.045842440316), so no extrapolation: the oracle is the
// finest grid, its error bounded by its change from 2N.
TEST(DlrEliashberg, PEigenvalueWithinTheUniformGridsOwnError)
{
    const ThreeSolutions& t = three_solutions();
    ASSERT_TRUE(t.fine.converged && t.finest.converged && t.dlr.converged);
    const auto p = numcore::eliashberg::Channel::p;
    const double l2 = lambda_of(t.fine, p), l4 = lambda_of(t.finest, p), ld = lambda_of(t.dlr, p);
    const double error = std::fabs(l4 - l2);
    std::printf("lambda_p: uniform N = %d %.12f, N = %d %.12f; dlr %.12f, relative difference %.1e\n",
                2 * coarse, l2, 4 * coarse, l4, ld, (ld - l4) / l4);
    // measured: DLR 0.045842439734, 1.3e-8 relative from N = 1024.
    EXPECT_LT(std::fabs(ld - l4), error);
    EXPECT_LT(std::fabs(ld - l4), 1e-6 * l4);
}

// s_ext: on the uniform grid the contact constraint is the truncated sum over
// its N frequencies, which misses a tail of order 1/N (F ~ 1/w^2), so its
// lambda converges like 1/N (measured at 16 x 16: N = 128 .. 2048 differ by
// 3.0e-6, 1.25e-6, 5.8e-7, 2.9e-7); the DLR takes the whole sum as the value
// at tau = 0+. Oracle: N, 2N, 4N extrapolated twice in 1/N (Richardson),
// its own error judged by the change from the once-extrapolated value.
TEST(DlrEliashberg, ExtendedSEigenvalueAgainstTheUniformGridExtrapolatedInN)
{
    const ThreeSolutions& t = three_solutions();
    ASSERT_TRUE(t.coarse.converged && t.fine.converged && t.dlr.converged);
    const numcore::flex::Solution& finest = t.finest;
    ASSERT_TRUE(finest.converged);
    const auto ext = numcore::eliashberg::Channel::s_ext;
    const double l1 = lambda_of(t.coarse, ext), l2 = lambda_of(t.fine, ext), l4 = lambda_of(finest, ext);
    const double ld = lambda_of(t.dlr, ext);
    const double once_a = 2.0 * l2 - l1, once_b = 2.0 * l4 - l2;
    const double twice = (4.0 * once_b - once_a) / 3.0;
    const double error = std::fabs(twice - once_b);
    std::printf("lambda_s_ext: uniform N = %d, %d, %d: %.12f %.12f %.12f, extrapolated %.12f (+- %.1e); "
                "dlr %.12f, relative difference %.1e\n",
                coarse, 2 * coarse, 4 * coarse, l1, l2, l4, twice, error, ld, (ld - twice) / twice);
    // measured at 16 x 16: extrapolated 0.064618573112 (+- 2.9e-8), DLR
    // 0.064618588431 (and 0.064618588421 at eps = 1e-12): 2.4e-7 relative.
    EXPECT_LT(std::fabs(ld - twice), 2.0 * error);
#ifndef NUMCORE_DLR_TESTS_SMALL
    // (8 x 8 with N = 128 .. 512 is not yet in the 1/N regime: differences
    // 9.2e-7, 6.2e-7; the extrapolation's own error, 1.1e-7, is all it shows.)
    EXPECT_LT(std::fabs(ld - twice), 1e-6 * twice);
    // Far closer than the uniform grid's finest value.
    EXPECT_LT(std::fabs(ld - twice), 0.1 * std::fabs(l4 - twice));
#endif
}


// s at a point where the kernel on the DLR is far from symmetric in the
// nodes' own product (its contact term weighs the nodes by their shares of
// the frequency sum, of both signs): the eigen-search must take the Ritz
// values of the projected matrix itself. t' = -0.2, T = 0.05, U = 3,
// n = 0.85; the uniform grid at N = 256 and 512, extrapolated in N^-3 (at
// this temperature N = 128 is not yet in that regime).
TEST(DlrEliashberg, SEigenvalueWhereTheKernelIsFarFromSymmetric)
{
    const int coarse = 256;
    numcore::flex::Parameters p;
    p.side = side;
    p.tp = -0.2;
    p.temperature = 0.05;
    p.U = 3.0;
    p.density = 0.85;
    const auto [u1, u2, d] = uniform_pair_and_dlr(p, coarse);
    ASSERT_TRUE(u1.converged && u2.converged && d.converged);
    const auto channel = numcore::eliashberg::Channel::s;
    const double l1 = lambda_of(u1, channel), l2 = lambda_of(u2, channel), ld = lambda_of(d, channel);
    const double error = std::fabs(l2 - l1) / 7.0;
    const double extrapolated = l2 + (l2 - l1) / 7.0;
    std::printf("lambda_s: uniform N = %d %.12f, N = %d %.12f (error of the finer about %.1e, extrapolated "
                "%.12f); dlr %.12f, relative difference %.1e\n",
                coarse, l1, 2 * coarse, l2, error, extrapolated, ld, (ld - extrapolated) / extrapolated);
    // measured at 16 x 16: DLR 0.067321277512 against 0.067321292030
    // (+- 5.3e-8), 2.2e-7 relative; at 8 x 8, 0.083906525525 against
    // 0.083906383218 (+- 1.0e-6).
    EXPECT_LT(std::fabs(ld - extrapolated), 2.0 * error);
#ifndef NUMCORE_DLR_TESTS_SMALL
    EXPECT_LT(std::fabs(ld - extrapolated), 1e-6 * extrapolated);
#endif
}


// The non-symmetric search's bytes do not depend on the thread count.
TEST(DlrEliashberg, SameBytesForOneAndTwoThreads)
{
    numcore::flex::Parameters p;
    p.side = 8;
    p.tp = -0.2;
    p.temperature = 0.05;
    p.U = 3.0;
    p.density = 0.85;
    numcore::flex::Settings s;
    s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), 1e-10);
    const numcore::flex::Solution d = numcore::flex::solve(p, s, nullptr, nullptr);
    ASSERT_TRUE(d.converged);
    const numcore::eliashberg::Channel channels[] = {numcore::eliashberg::Channel::s,
                                                     numcore::eliashberg::Channel::d_x2y2};
    numcore::eliashberg::Settings e;
    e.threads = 1;
    const auto one = numcore::eliashberg::solve(d, channels, e);
    e.threads = 2;
    const auto two = numcore::eliashberg::solve(d, channels, e);
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t c = 0; c < one.size(); ++c) {
        EXPECT_TRUE(one[c].converged);
        EXPECT_EQ(std::memcmp(&one[c].lambda, &two[c].lambda, sizeof(double)), 0);
        ASSERT_EQ(one[c].gap.size(), two[c].gap.size());
        EXPECT_EQ(std::memcmp(one[c].gap.data(), two[c].gap.data(), one[c].gap.size() * sizeof(double)), 0);
    }
}

} // namespace

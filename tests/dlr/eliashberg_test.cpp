// The Eliashberg eigenvalue on a DLR solution against the uniform grid's,
// whose own error is measured by doubling N (the kernel's errs like N^-3).

#include <cmath>
#include <cstdio>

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

// The uniform grid at N and 2N and the DLR at eps = 1e-10, at the point below.
struct ThreeSolutions {
    numcore::flex::Solution coarse, fine, dlr;
};

const ThreeSolutions& three_solutions()
{
    static const ThreeSolutions all = [] {
        numcore::flex::Parameters p;
        p.side = side;
        p.temperature = 0.1;
        p.U = 3.0;
        p.density = 0.85;
        numcore::flex::Settings s;
        s.tolerance = 1e-12;
        s.density_tolerance = 1e-13;
        ThreeSolutions t;
        p.frequencies = coarse;
        t.coarse = numcore::flex::solve(p, s, nullptr, nullptr);
        p.frequencies = 2 * coarse;
        t.fine = numcore::flex::solve(p, s, nullptr, nullptr);
        s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), 1e-10);
        t.dlr = numcore::flex::solve(p, s, nullptr, nullptr);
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
    numcore::flex::Parameters p;
    p.side = side;
    p.temperature = 0.1;
    p.U = 3.0;
    p.density = 0.85;
    numcore::flex::Settings s;
    s.tolerance = 1e-12;
    s.density_tolerance = 1e-13;
    p.frequencies = coarse;
    const numcore::flex::Solution u1 = numcore::flex::solve(p, s, nullptr, nullptr);
    p.frequencies = 2 * coarse;
    const numcore::flex::Solution u2 = numcore::flex::solve(p, s, nullptr, nullptr);
    s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), 1e-10);
    const numcore::flex::Solution d = numcore::flex::solve(p, s, nullptr, nullptr);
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

// The channels whose kernels take another path on the DLR: s_ext, whose
// contact constraint is the frequency sum at tau = 0+, and p, whose odd
// product goes back to frequency as central differences. The same
// comparison as for d above, with the same three solutions.
TEST(DlrEliashberg, ExtendedSAndPEigenvaluesWithinTheUniformGridsOwnError)
{
    const ThreeSolutions& t = three_solutions();
    ASSERT_TRUE(t.coarse.converged && t.fine.converged && t.dlr.converged);
    for (const auto channel : {numcore::eliashberg::Channel::s_ext, numcore::eliashberg::Channel::p}) {
        const double l1 = lambda_of(t.coarse, channel), l2 = lambda_of(t.fine, channel),
                     ld = lambda_of(t.dlr, channel);
        const double error = std::fabs(l2 - l1) / 7.0;
        const double extrapolated = l2 + (l2 - l1) / 7.0;
        std::printf("%s: uniform N = %d %.12f, N = %d %.12f (error of the finer about %.1e, extrapolated "
                    "%.12f); dlr %.12f, relative difference %.1e\n",
                    numcore::eliashberg::channel_name(channel), coarse, l1, 2 * coarse, l2, error,
                    extrapolated, ld, (ld - extrapolated) / extrapolated);
        EXPECT_LT(std::fabs(ld - extrapolated), 1e-6 * std::fabs(extrapolated));
    }
}

} // namespace
namespace {
TEST(DlrEliashbergScratch, UniformSext)
{
    numcore::flex::Parameters p;
    p.side = side;
    p.temperature = 0.1;
    p.U = 3.0;
    p.density = 0.85;
    numcore::flex::Settings s;
    s.tolerance = 1e-12;
    s.density_tolerance = 1e-13;
    for (int n : {128, 256, 512, 1024, 2048}) {
        p.frequencies = n;
        const auto sol = numcore::flex::solve(p, s, nullptr, nullptr);
        std::printf("N %d s_ext %.12f\n", n, lambda_of(sol, numcore::eliashberg::Channel::s_ext));
    }
    for (double e : {1e-8, 1e-10, 1e-12}) {
        s.representation = numcore::dlr::representation(numcore::dlr::default_omega_max(p), e);
        const auto sol = numcore::flex::solve(p, s, nullptr, nullptr);
        std::printf("dlr %g s_ext %.12f p %.12f\n", e, lambda_of(sol, numcore::eliashberg::Channel::s_ext), lambda_of(sol, numcore::eliashberg::Channel::p));
    }
}
}

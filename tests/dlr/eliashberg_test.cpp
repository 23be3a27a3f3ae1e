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

} // namespace

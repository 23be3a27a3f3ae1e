// U = 0 on the triangular lattice: the bare bubble of a band from a hopping
// list, through the FLEX solver's own imaginary-time transforms (which work in
// lattice coordinates and take any even band), against the exact Lindhard sum
// in long double.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <span>
#include <vector>

#include "numcore/flex/grid.hpp"
#include "numcore/flex/imaginary_time.hpp"
#include "numcore/lattice/lattice.hpp"
#include "numcore/lattice/point_group.hpp"

namespace {

using namespace numcore::lattice;

long double fermi(long double beta, long double xi)
{
    // Either sign of xi without overflow.
    if (xi > 0) {
        const long double e = std::exp(-beta * xi);
        return e / (1.0L + e);
    }
    return 1.0L / (1.0L + std::exp(beta * xi));
}

// chi0(q, i nu_m) = -(1/N_k) sum_k (f(xi_k) - f(xi_k+q)) / (xi_k - xi_k+q + i nu_m),
// the limit beta f (1 - f) for equal energies at nu = 0.
long double lindhard(const std::vector<double>& xi, int L, long double beta, int q1, int q2, int m)
{
    const long double nu = 2.0L * m * 3.141592653589793238462643383279503L / beta;
    std::complex<long double> sum = 0.0L;
    for (int k1 = 0; k1 < L; ++k1) {
        for (int k2 = 0; k2 < L; ++k2) {
            const long double a = xi[std::size_t(k1) * L + k2];
            const long double b = xi[std::size_t((k1 + q1) % L) * L + (k2 + q2) % L];
            const long double fa = fermi(beta, a), fb = fermi(beta, b);
            if (m == 0 && std::fabs(a - b) < 1e-12L) {
                sum -= beta * fa * (1.0L - fa);
            } else {
                sum += (fa - fb) / std::complex<long double>(a - b, nu);
            }
        }
    }
    return -(sum.real()) / (L * L);
}

TEST(LatticeBubble, TriangularBareBubbleAgainstLindhard)
{
    // Triangular t = 1 with a third neighbour, on 12 x 12 (which holds K).
    const Hoppings h = make_hoppings(std::vector<Hopping>{
        {1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}, {2, 0, -0.15}, {0, 2, -0.15}, {2, 2, -0.15}});
    const int L = 12;
    const double temperature = 0.2;
    const double mu = 0.4;
    std::vector<double> xi = band_energies(h, L, L);
    for (double& x : xi) x -= mu;
    for (int n : {256, 1024}) {
        const numcore::flex::Grid grid = numcore::flex::make_grid(L, n, temperature);
        const std::size_t sites = numcore::flex::sites(grid);
        std::vector<numcore::Complex> g0(numcore::flex::frequency_values(grid));
        for (int w = 0; w < n; ++w) {
            const double omega = (2 * w + 1) * 3.141592653589793 / grid.beta;
            for (std::size_t s = 0; s < sites; ++s) {
                // 1 / (i w - xi) = (-xi - i w) / (xi^2 + w^2)
                const double d = xi[s] * xi[s] + omega * omega;
                g0[std::size_t(w) * sites + s] = numcore::Complex{-xi[s] / d, -omega / d};
            }
        }
        std::vector<double> g_rt(numcore::flex::time_values(grid));
        std::vector<double> chi_rt(numcore::flex::time_values(grid));
        std::vector<double> chi0(numcore::flex::frequency_values(grid));
        numcore::flex::propagator_to_time(grid, xi, g0, g_rt, 1);
        numcore::flex::bubble_in_time(grid, g_rt, chi_rt, 1);
        numcore::flex::boson_time_to_frequency(grid, chi_rt, chi0, 1);
        long double worst = 0.0L;
        long double largest = 0.0L;
        for (int m : {0, 1, 2, 3, 7, 20, n - 1}) {
            for (int q1 = 0; q1 < L; ++q1) {
                for (int q2 = 0; q2 < L; ++q2) {
                    const long double exact = lindhard(xi, L, grid.beta, q1, q2, m);
                    const double value = chi0[std::size_t(m) * sites + std::size_t(q1) * L + q2];
                    worst = std::max(worst, std::fabs(value - exact));
                    largest = std::max(largest, std::fabs(exact));
                }
            }
        }
        // The time integrals err by O(N^-4) (imaginary_time.hpp).
        const long double bound = n == 256 ? 1e-7L : 1e-9L;
        EXPECT_LT(worst, bound * largest) << "N = " << n << ": worst " << (double)worst << ", chi0 up to "
                                          << (double)largest;
        char figure[64];
        std::snprintf(figure, sizeof figure, "%.2e of %.4f", (double)worst, (double)largest);
        RecordProperty("worst_N" + std::to_string(n), figure);
        // The bubble has the band's full hexagonal symmetry on the grid: the
        // transforms work in lattice coordinates and mix nothing else in.
        const PointGroup group = band_point_group(triangular_lattice(), h);
        ASSERT_EQ(group.name, "C6v");
        for (int m : {0, 5, n - 1}) {
            const std::span<const double> slice(chi0.data() + std::size_t(m) * sites, sites);
            EXPECT_LT(invariance_deviation(group, L, L, slice), 1e-14) << "m = " << m;
        }
    }
}

} // namespace

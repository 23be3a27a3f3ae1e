// The FLEX solver's convergence in the number of Matsubara frequencies N,
// measured (a plain program, not a benchmark; about a minute in Release):
//   1. the bare bubble at 16 x 16, beta = 10, t' = 0, mu = 0 by the time route
//      against the exact Lindhard sum (long double, -f'(eps) for degenerate
//      pairs at nu = 0): the largest error over all q and m < N, for
//      N = 128 .. 1024, and the order it falls with;
//   2. the converged mu at 32 x 32, T = 0.1, U = 4, n = 0.85, t' = 0 for
//      N = 256 .. 2048, and its change per doubling of N.
// Usage: flex_accuracy [threads]

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "numcore/flex/grid.hpp"
#include "numcore/flex/imaginary_time.hpp"
#include "numcore/flex/solver.hpp"

namespace {

using numcore::Complex;
namespace flex = numcore::flex;
using LComplex = std::complex<long double>;
constexpr long double pi_l = 3.141592653589793238462643383279502884L;

double bubble_error(int N, int threads)
{
    const int L = 16;
    const double beta = 10.0;
    const flex::Grid g = flex::make_grid(L, N, 1.0 / beta);
    const std::vector<double> eps = flex::band_energies(g, 1.0, 0.0);
    const std::size_t ns = flex::sites(g);
    std::vector<long double> el(ns);
    std::vector<long double> fl(ns);
    for (std::size_t s = 0; s < ns; ++s) {
        const long double kx = 2 * pi_l * int(s / L) / L;
        const long double ky = 2 * pi_l * int(s % L) / L;
        el[s] = -2.0L * (std::cos(kx) + std::cos(ky));
        fl[s] = 1.0L / (std::exp(beta * el[s]) + 1.0L);
    }
    std::vector<Complex> gk(flex::frequency_values(g));
    for (int n = 0; n < N; ++n) {
        const double w = (2 * n + 1) * double(pi_l) / beta;
        for (std::size_t s = 0; s < ns; ++s) {
            gk[std::size_t(n) * ns + s] = 1.0 / Complex{-eps[s], w};
        }
    }
    std::vector<double> gr(flex::time_values(g));
    std::vector<double> chir(flex::time_values(g));
    std::vector<double> chiq(flex::frequency_values(g));
    flex::propagator_to_time(g, eps, gk, gr, threads);
    flex::bubble_in_time(g, gr, chir, threads);
    flex::boson_time_to_frequency(g, chir, chiq, threads);
    double worst = 0.0;
    for (int m = 0; m < N; ++m) {
        const long double nu = 2 * m * pi_l / beta;
        for (int q = 0; q < L * L; ++q) {
            LComplex sum = 0.0L;
            for (int k = 0; k < L * L; ++k) {
                const int kq = (((k / L) + q / L) % L) * L + ((k % L) + q % L) % L;
                const long double de = el[std::size_t(k)] - el[std::size_t(kq)];
                if (m == 0 && std::fabs(de) < 1e-12L) {
                    sum += beta * fl[std::size_t(k)] * (1.0L - fl[std::size_t(k)]);
                } else {
                    sum += (fl[std::size_t(kq)] - fl[std::size_t(k)]) / (LComplex(0.0L, nu) + de);
                }
            }
            const double exact = double(sum.real() / (L * L));
            worst = std::max(worst, std::fabs(chiq[std::size_t(m) * ns + std::size_t(q)] - exact));
        }
    }
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 0;
    std::printf("bare bubble, 16 x 16, beta = 10, mu = 0: largest error over q and m < N\n");
    double previous = 0.0;
    for (int N : {128, 256, 512, 1024}) {
        const double e = bubble_error(N, threads);
        if (previous > 0.0) {
            std::printf("  N = %5d  error %.3e  order %.2f\n", N, e, std::log2(previous / e));
        } else {
            std::printf("  N = %5d  error %.3e\n", N, e);
        }
        previous = e;
    }
    std::printf("converged mu, 32 x 32, T = 0.1, U = 4, n = 0.85, t' = 0 (tolerance 1e-10)\n");
    double previous_mu = 0.0;
    for (int N : {256, 512, 1024, 2048}) {
        flex::Parameters p;
        p.side = 32;
        p.frequencies = N;
        p.temperature = 0.1;
        p.U = 4.0;
        p.density = 0.85;
        flex::Settings s;
        s.tolerance = 1e-10;
        s.threads = threads;
        const flex::Solution sol = flex::solve(p, s, nullptr, nullptr);
        std::printf("  N = %5d  %s after %3d iterations  mu = %.10f  stoner = %.6f  chi_s max = %.6f", N,
                    sol.stop_reason.c_str(), sol.iterations, sol.mu, sol.stoner, sol.chi_s_max);
        if (N > 256) {
            std::printf("  change %.2e", sol.mu - previous_mu);
        }
        std::printf("\n");
        previous_mu = sol.mu;
    }
    return 0;
}

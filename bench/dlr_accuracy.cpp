// FLEX on the DLR against the uniform-grid solver: the uniform grid's own
// convergence in N, then the DLR's mu and chi_s max for several eps and
// omega_max = factor * W (W the band width), with wall times. A plain program:
//   build/bench/bench/dlr_accuracy L T U n N1,N2,... [eps [factor]]
// (defaults: 16 0.1 2 0.85 256,512,1024, every eps and factor; N list "0": none)
// It prints one line per run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/flex/solver.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int L = argc > 1 ? std::atoi(argv[1]) : 16;
    const double T = argc > 2 ? std::atof(argv[2]) : 0.1;
    const double U = argc > 3 ? std::atof(argv[3]) : 2.0;
    const double n = argc > 4 ? std::atof(argv[4]) : 0.85;
    std::vector<int> sizes{256, 512, 1024};
    if (argc > 5) {
        sizes.clear();
        std::stringstream list(argv[5]);
        std::string item;
        while (std::getline(list, item, ',')) {
            if (std::atoi(item.c_str()) > 0) {
                sizes.push_back(std::atoi(item.c_str())); // "0": no uniform runs
            }
        }
    }
    // DLR runs: every eps with every factor, or those given as arguments 6 and 7
    std::vector<double> factors{1.0, 1.5, 2.0, 3.0};
    std::vector<double> tolerances{1e-8, 1e-10, 1e-12};
    if (argc > 6) {
        tolerances = {std::atof(argv[6])};
    }
    if (argc > 7) {
        factors = {std::atof(argv[7])};
    }
    std::printf("L = %d, T = %g, U = %g, n = %g\n", L, T, U, n);
    numcore::flex::Parameters p;
    p.side = L;
    p.temperature = T;
    p.U = U;
    p.density = n;
    for (int N : sizes) {
        p.frequencies = N;
        numcore::flex::Settings s;
        s.tolerance = 1e-12;
        s.density_tolerance = 1e-13;
        const auto t0 = std::chrono::steady_clock::now();
        const numcore::flex::Solution u = numcore::flex::solve(p, s, nullptr, nullptr);
        std::printf("uniform N = %5d: mu = %.12f chi_s max = %.10f iterations %d %s, %.2f s\n", N, u.mu, u.chi_s_max,
                    u.iterations, u.stop_reason.c_str(), seconds_since(t0));
        std::fflush(stdout);
    }
    for (double eps : tolerances) {
        for (double factor : factors) {
            numcore::flex::Settings s;
            const double omega_max = factor * 8.0 * p.t; // W = 8t at t' = 0
            s.representation = numcore::dlr::representation(omega_max, eps);
            s.max_iterations = 1000;
            s.tolerance = 1e-12;
            s.density_tolerance = 1e-13;
            const auto t0 = std::chrono::steady_clock::now();
            const numcore::flex::Solution d = numcore::flex::solve(p, s, nullptr, nullptr);
            std::printf("dlr eps = %g, omega_max = %.1f W (Lambda %.0f, r = %zu): mu = %.12f chi_s max = %.10f "
                        "iterations %d %s, %.3f s\n",
                        eps, factor, omega_max / T, d.representation->shape().fermion_slices, d.mu, d.chi_s_max,
                        d.iterations, d.stop_reason.c_str(), seconds_since(t0));
            std::fflush(stdout);
        }
    }
    return 0;
}

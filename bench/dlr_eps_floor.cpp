// How far the DLR basis's tolerance eps can be lowered in double precision:
// for eps = 1e-6 .. 1e-15 the node count r and the error of a known pole sum
//     G(i nu_n) = sum_j w_j / (i nu_n - e_j)        (beta = 1, nu_n = (2n+1) pi)
// fitted from its values at the fermionic nodes (fermion_row) and evaluated
// at frequencies that are not nodes, against the closed form summed in long
// double. Poles inside the cutoff at fractions of Lambda, weights summing to 1.
// Usage: dlr_eps_floor [Lambda ...] (default 160 and 1e4); prints one line
// per (Lambda, eps); docs/validation.md quotes them.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "numcore/dlr/dlr.hpp"

namespace {

std::complex<long double> closed_form(long double nu, const std::vector<long double>& pole,
                                      const std::vector<long double>& weight)
{
    std::complex<long double> sum = 0.0L;
    for (std::size_t j = 0; j < pole.size(); ++j) {
        sum += weight[j] / std::complex<long double>(-pole[j], nu);
    }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<double> lambdas;
    for (int i = 1; i < argc; ++i) {
        lambdas.push_back(std::strtod(argv[i], nullptr));
    }
    if (lambdas.empty()) {
        lambdas = {160.0, 1e4};
    }
    const double fractions[] = {-0.83, -0.41, -0.07, 0.003, 0.12, 0.56, 0.97};
    const double weights[] = {0.1, 0.2, 0.05, 0.15, 0.2, 0.25, 0.05};
    for (const double lambda : lambdas) {
        std::vector<long double> pole, weight;
        for (int j = 0; j < 7; ++j) {
            pole.push_back((long double)(fractions[j] * lambda));
            weight.push_back(weights[j]);
        }
        for (int e = 6; e <= 15; ++e) {
            const double eps = std::pow(10.0, -e);
            const numcore::dlr::Basis b = numcore::dlr::make_basis(lambda, eps);
            std::vector<std::complex<double>> at_nodes(std::size_t(b.rank));
            for (int k = 0; k < b.rank; ++k) {
                const auto v = closed_form((2.0L * b.fermion_n[std::size_t(k)] + 1.0L) * 3.14159265358979323846264L, pole, weight);
                at_nodes[std::size_t(k)] = {double(v.real()), double(v.imag())};
            }
            // The worst error relative to max |G| over frequencies that are
            // mostly not nodes: n = -2000..2000 and a geometric tail to 1e7.
            std::vector<long> ns;
            for (long n = -2000; n <= 2000; n += 7) {
                ns.push_back(n);
            }
            for (double n = 2000.0; n < 1e7; n *= 1.37) {
                ns.push_back(long(n));
                ns.push_back(-long(n) - 1);
            }
            double worst = 0.0, largest = 0.0;
            for (const long n : ns) {
                const long double nu = (2.0L * n + 1.0L) * 3.14159265358979323846264L;
                const auto row = numcore::dlr::fermion_row(b, double(nu));
                std::complex<double> fit = 0.0;
                for (int k = 0; k < b.rank; ++k) {
                    fit += row[std::size_t(k)] * at_nodes[std::size_t(k)];
                }
                const auto exact = closed_form(nu, pole, weight);
                const std::complex<double> ex(double(exact.real()), double(exact.imag()));
                worst = std::max(worst, std::abs(fit - ex));
                largest = std::max(largest, std::abs(ex));
            }
            std::printf("Lambda %-8g eps %-6g r %3d  max error / max |G| %.2e\n", lambda, eps, b.rank,
                        worst / largest);
        }
    }
    return 0;
}

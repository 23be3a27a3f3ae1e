// The pairing kernel by FFT against direct sums over momenta and frequencies
// in long double (dense_oracle.hpp), on the bare propagator with RPA
// interactions, 4 x 4: the kernel's action on a given gap function, and the
// leading eigenvalue and gap function of every channel against a dense
// symmetric eigen-solver (Eigen).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "dense_oracle.hpp"
#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/eliashberg/kernel.hpp"

namespace {

using dense_oracle::Problem;
using dense_oracle::Real;
using numcore::eliashberg::Channel;

// Below the magnetic instability (U max chi0 is about 0.3 here), away from
// half filling, with t' so that nothing is accidentally degenerate.
const Problem problem{4, 0.4L, 1.0L, -0.25L, -0.3L, 1.5L};

// A gap function with a constant high-frequency limit (the part the contact U
// acts on through the tail) and a momentum dependence of the wanted parity:
// even, or the p_x row (odd in kx, even in ky).
Real test_gap(const Problem& p, bool singlet, int s, long n)
{
    const Real kx = p.k(s / p.side);
    const Real ky = p.k(s % p.side);
    const Real w = p.w(n);
    const Real h = 1.0L / (1.0L + w * w / 4.0L);
    if (singlet) {
        return (std::cos(kx) - 0.4L * std::cos(ky) + 0.3L) * h + 0.5L + 0.2L * std::cos(kx + ky);
    }
    return std::sin(kx) * (1.0L + 0.5L * std::cos(ky)) * (h + 0.5L);
}

// -(T/N_k) sum_{k', n'} V(k - k', w_n - w_n') |G0(k', n')|^2 Delta(k', n') for
// n < N, the frequency sum over |n'| < M; beyond M the contact U sees the
// constant limit of Delta, summed in closed form:
// sum_{all n'} 1/(w^2 + xi^2) = beta tanh(beta xi / 2) / (2 xi).
std::vector<Real> dense_action(const Problem& p, bool singlet, int frequencies, long M)
{
    const dense_oracle::Interaction v = dense_oracle::interaction(p, singlet, M + frequencies);
    const int ns = p.sites();
    std::vector<Real> f(std::size_t(2 * M) * std::size_t(ns));
    for (long n = -M; n < M; ++n) {
        for (int s = 0; s < ns; ++s) {
            f[std::size_t(n + M) * std::size_t(ns) + std::size_t(s)] = p.g2(s, n) * test_gap(p, singlet, s, n);
        }
    }
    Real contact_tail = 0.0L;
    if (singlet) {
        for (int s = 0; s < ns; ++s) {
            const Real x = p.xi(s);
            Real all = std::fabs(x) < 1e-12L ? p.beta() * p.beta() / 4.0L : p.beta() * std::tanh(p.beta() * x / 2.0L) / (2.0L * x);
            for (long n = -M; n < M; ++n) {
                all -= p.g2(s, n);
            }
            contact_tail += all * (0.5L + 0.2L * std::cos(p.k(s / p.side) + p.k(s % p.side)));
        }
    }
    const Real scale = p.temperature / Real(ns);
    std::vector<Real> out(std::size_t(frequencies) * std::size_t(ns));
    std::vector<int> difference(std::size_t(ns) * std::size_t(ns));
    for (int s = 0; s < ns; ++s) {
        for (int s2 = 0; s2 < ns; ++s2) {
            difference[std::size_t(s) * ns + s2] = p.minus(s, s2);
        }
    }
    for (int n = 0; n < frequencies; ++n) {
        for (int s = 0; s < ns; ++s) {
            Real sum = 0.0L;
            for (long m = -M; m < M; ++m) {
                const long b = long(n) - m;
                const Real* vm = v.v.data() + std::size_t(b < 0 ? -b : b) * std::size_t(ns);
                const Real* fm = f.data() + std::size_t(m + M) * std::size_t(ns);
                const int* d = difference.data() + std::size_t(s) * ns;
                for (int s2 = 0; s2 < ns; ++s2) {
                    sum += vm[d[s2]] * fm[s2];
                }
            }
            out[std::size_t(n) * std::size_t(ns) + std::size_t(s)] = -scale * (sum + p.U * contact_tail);
        }
    }
    return out;
}

TEST(PairingKernel, ActionAgainstDirectSums)
{
    // Beyond M the dense sum misses only terms falling like 1/w^4 (about 1e-8 here).
    const long M = 512;
    for (bool singlet : {true, false}) {
        // The same function at every N: computed once for the largest.
        const std::vector<Real> want = dense_action(problem, singlet, 32, M);
        std::vector<double> errors;
        for (int N : {8, 16, 32}) {
            const numcore::flex::Solution sol = dense_oracle::solution(problem, N);
            const auto kernel = numcore::eliashberg::detail::make_pairing_kernel(sol, singlet, !singlet, 1);
            const int ns = problem.sites();
            std::vector<double> delta(std::size_t(N) * std::size_t(ns));
            for (int n = 0; n < N; ++n) {
                for (int s = 0; s < ns; ++s) {
                    delta[std::size_t(n) * ns + s] = double(test_gap(problem, singlet, s, n));
                }
            }
            std::vector<double> out(delta.size());
            numcore::eliashberg::detail::apply_pairing_kernel(kernel, singlet, delta, out);
            Real worst = 0.0L;
            Real size = 0.0L;
            for (std::size_t i = 0; i < out.size(); ++i) {
                worst = std::max(worst, std::fabs(Real(out[i]) - want[i]));
                size = std::max(size, std::fabs(want[i]));
            }
            errors.push_back(double(worst / size));
            std::printf("kernel action, %s, N = %d: max error / max |K Delta| = %.3e\n",
                        singlet ? "singlet" : "triplet", N, errors.back());
        }
        EXPECT_LT(errors.back(), 1e-4);
        EXPECT_LT(errors[2], errors[0]);
    }
}

} // namespace

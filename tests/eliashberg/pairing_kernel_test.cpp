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

// Close to, but below, the magnetic instability (U max chi0 = 0.86), away
// from half filling, with t' so that nothing is accidentally degenerate.
const Problem problem{4, 0.25L, 1.0L, -0.25L, -0.3L, 2.5L};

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

// An odd gap with no mirror symmetry at all (Delta(-k) = -Delta(k) only), as
// the odd channels of a general lattice's group have.
Real odd_gap_any_symmetry(const Problem& p, bool, int s, long n)
{
    const Real kx = p.k(s / p.side);
    const Real ky = p.k(s % p.side);
    const Real w = p.w(n);
    const Real h = 1.0L / (1.0L + w * w / 4.0L);
    return (std::sin(kx) + 0.7L * std::sin(ky) * (1.0L + 0.3L * std::cos(kx)) + 0.4L * std::sin(kx + ky) -
            0.25L * std::sin(2.0L * kx - ky)) * (h + 0.5L);
}

// -(T/N_k) sum_{k', n'} V(k - k', w_n - w_n') |G0(k', n')|^2 Delta(k', n') for
// n < N, the frequency sum over |n'| < M; beyond M the contact U sees the
// constant limit of Delta, summed in closed form:
// sum_{all n'} 1/(w^2 + xi^2) = beta tanh(beta xi / 2) / (2 xi).
std::vector<Real> dense_action(const Problem& p, bool singlet, int frequencies, long M,
                               Real (*gap)(const Problem&, bool, int, long) = test_gap)
{
    const dense_oracle::Interaction v = dense_oracle::interaction(p, singlet, M + frequencies);
    const int ns = p.sites();
    std::vector<Real> f(std::size_t(2 * M) * std::size_t(ns));
    for (long n = -M; n < M; ++n) {
        for (int s = 0; s < ns; ++s) {
            f[std::size_t(n + M) * std::size_t(ns) + std::size_t(s)] = p.g2(s, n) * gap(p, singlet, s, n);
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

// Odd momentum through two sine weights (the triplet path of any point
// group): a gap with no mirror symmetry against the direct sums, and the
// square's p_x gap the same as by its own recursion along x.
TEST(PairingKernel, OddFieldsOfAnySymmetryAgainstDirectSums)
{
    const long M = 512;
    const std::vector<Real> want = dense_action(problem, false, 32, M, odd_gap_any_symmetry);
    const int ns = problem.sites();
    std::vector<double> errors;
    for (int N : {8, 16, 32}) {
        const numcore::flex::Solution sol = dense_oracle::solution(problem, N);
        auto kernel = numcore::eliashberg::detail::make_pairing_kernel(sol, false, true, 1);
        kernel.odd_any_symmetry = true;
        std::vector<double> delta(std::size_t(N) * std::size_t(ns));
        for (int n = 0; n < N; ++n) {
            for (int s = 0; s < ns; ++s) {
                delta[std::size_t(n) * ns + s] = double(odd_gap_any_symmetry(problem, false, s, n));
            }
        }
        std::vector<double> out(delta.size());
        numcore::eliashberg::detail::apply_pairing_kernel(kernel, false, delta, out);
        Real worst = 0.0L;
        Real size = 0.0L;
        for (std::size_t i = 0; i < out.size(); ++i) {
            worst = std::max(worst, std::fabs(Real(out[i]) - want[i]));
            size = std::max(size, std::fabs(want[i]));
        }
        errors.push_back(double(worst / size));
        std::printf("kernel action, odd of any symmetry, N = %d: max error / max |K Delta| = %.3e\n", N,
                    errors.back());

        // The p_x gap both ways.
        for (int n = 0; n < N; ++n) {
            for (int s = 0; s < ns; ++s) {
                delta[std::size_t(n) * ns + s] = double(test_gap(problem, false, s, n));
            }
        }
        std::vector<double> by_x(delta.size());
        numcore::eliashberg::detail::apply_pairing_kernel(kernel, false, delta, out);
        kernel.odd_any_symmetry = false;
        numcore::eliashberg::detail::apply_pairing_kernel(kernel, false, delta, by_x);
        double largest = 0.0, differs = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            largest = std::max(largest, std::fabs(by_x[i]));
            differs = std::max(differs, std::fabs(out[i] - by_x[i]));
        }
        EXPECT_LE(differs, 1e-13 * largest) << "N = " << N;
    }
    EXPECT_LT(errors.back(), 1e-4);
    EXPECT_LT(errors[2], errors[0]);
}

// The eight operations of the square's group on the momentum grid, written
// out afresh here: image of (ix, iy).
int operation(int side, int s, int g)
{
    const int x = s / side;
    const int y = s % side;
    const int mx = (side - x) % side;
    const int my = (side - y) % side;
    const int images[8][2] = {{x, y}, {my, x}, {mx, my}, {y, mx}, {mx, y}, {x, my}, {y, x}, {my, mx}};
    return images[g][0] * side + images[g][1];
}

// Orthonormal basis (columns) of a channel's functions of momentum: the range
// of the character projector (p: the p_x row, odd in kx and even in ky).
Eigen::MatrixXd channel_basis(int side, Channel channel)
{
    int chi[8];
    const int a1[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const int b1[8] = {1, -1, 1, -1, 1, 1, -1, -1};
    const int b2[8] = {1, -1, 1, -1, -1, -1, 1, 1};
    const int px[8] = {1, 0, -1, 0, -1, 1, 0, 0};
    const int* pick = channel == Channel::d_x2y2 ? b1 : channel == Channel::d_xy ? b2 : channel == Channel::p ? px : a1;
    std::copy(pick, pick + 8, chi);
    const int ns = side * side;
    Eigen::MatrixXd projector = Eigen::MatrixXd::Zero(ns, ns);
    const double order = channel == Channel::p ? 4.0 : 8.0;
    for (int s = 0; s < ns; ++s) {
        for (int g = 0; g < 8; ++g) {
            projector(s, operation(side, s, g)) += chi[g] / order;
        }
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(0.5 * (projector + projector.transpose()));
    int count = 0;
    for (int i = 0; i < ns; ++i) {
        count += eig.eigenvalues()(i) > 0.5 ? 1 : 0;
    }
    return eig.eigenvectors().rightCols(count);
}

struct DenseChannel {
    double lambda;
    std::vector<double> gap; // Delta(k, i w_n), n < frequencies
};

// The symmetrised kernel restricted to even frequencies (n >= 0, the partner
// -w_n folded in) and to one channel, diagonalised densely.
DenseChannel dense_channel(const Problem& p, Channel channel, int frequencies, bool with_gap = true)
{
    const bool singlet = channel != Channel::p;
    const dense_oracle::Interaction v = dense_oracle::interaction(p, singlet, 2 * frequencies);
    const int ns = p.sites();
    const Eigen::MatrixXd basis = channel_basis(p.side, channel);
    const int d = int(basis.cols());
    const int dim = d * frequencies;
    Eigen::MatrixXd g(ns, frequencies);
    for (int s = 0; s < ns; ++s) {
        for (int n = 0; n < frequencies; ++n) {
            g(s, n) = double(std::sqrt(p.g2(s, n)));
        }
    }
    Eigen::MatrixXd reduced(dim, dim);
    const double scale = double(p.temperature) / ns;
    for (int n = 0; n < frequencies; ++n) {
        for (int n2 = 0; n2 < frequencies; ++n2) {
            Eigen::MatrixXd block(ns, ns);
            for (int s = 0; s < ns; ++s) {
                for (int s2 = 0; s2 < ns; ++s2) {
                    const int q = p.minus(s, s2);
                    block(s, s2) = -scale * g(s, n) * g(s2, n2) *
                                   double(v.at(q, long(n) - n2) + v.at(q, long(n) + n2 + 1));
                }
            }
            reduced.block(n * d, n2 * d, d, d) = basis.transpose() * block * basis;
        }
    }
    if (channel == Channel::s_ext) {
        // No on-site equal-time pair amplitude: sum_{k, n} |G| phi = 0.
        Eigen::VectorXd c(dim);
        for (int n = 0; n < frequencies; ++n) {
            c.segment(n * d, d) = basis.transpose() * g.col(n);
        }
        c.normalize();
        const Eigen::MatrixXd keep = Eigen::MatrixXd::Identity(dim, dim) - c * c.transpose();
        reduced = keep * reduced * keep;
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(0.5 * (reduced + reduced.transpose()),
                                                      with_gap ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly);
    DenseChannel out{eig.eigenvalues()(dim - 1), {}};
    if (!with_gap) {
        return out;
    }
    out.gap.resize(std::size_t(ns) * frequencies);
    const Eigen::VectorXd y = eig.eigenvectors().col(dim - 1);
    for (int n = 0; n < frequencies; ++n) {
        const Eigen::VectorXd phi = basis * y.segment(n * d, d);
        for (int s = 0; s < ns; ++s) {
            out.gap[std::size_t(n) * ns + s] = phi(s) / g(s, n);
        }
    }
    return out;
}

TEST(PairingEigen, LeadingEigenvalueAndGapOfEveryChannelAgainstDenseDiagonalisation)
{
    // The dense problem is truncated at |n| < M, the FFT route at N = 16 with
    // its tails treated. Where the contact U acts (s) the truncation costs 1/M,
    // so the dense eigenvalue is extrapolated from M = N and 2N (2 l_2N - l_N);
    // the other channels are compared at M = N (s_ext must be: its condition,
    // no on-site amplitude, is summed over the frequency grid). Small sizes
    // keep the dense diagonalisation quick in a debug build.
    // Measured (this test prints them): |lambda_FFT - lambda_dense| is 1.5e-6
    // for d_x2y2 (lambda 0.30), 7e-8 for s (0.074), 5e-7 for s_ext (0.074),
    // 8e-7 for p (0.015); the gaps (dense at M = N) agree to 6e-5 (d_x2y2),
    // 1e-4 (p), 3e-4 (s_ext, whose eigenvalue lies within 3e-4 of the s one)
    // and 2e-3 (s, where the dense truncation limits) of their maximum. At
    // N = M = 32 the same differences are 3 to 20 times smaller (5e-7 for d_x2y2).
    // Each gap must also transform as its channel under the eight operations
    // (d_x2y2: odd under the 90-degree rotation). Evenness in frequency holds
    // by construction: Delta is stored real for w_n > 0 and Delta(-w) = conj Delta(w). d_xy has a single function per frequency on 4 x 4 and
    // its eigenvalues crowd at zero: both routes must only agree that it is
    // zero on the kernel's scale (the FFT route may then say "not converged").
    const int N = 16;
    const numcore::flex::Solution sol = dense_oracle::solution(problem, N);
    numcore::eliashberg::Settings settings;
    settings.tolerance = 1e-10;
    settings.max_iterations = 60; // d_xy, whose eigenvalues crowd at zero, stops here
    settings.threads = 1;
    const auto results = numcore::eliashberg::solve(sol, numcore::eliashberg::all_channels, settings);
    const int ns = problem.sites();
    const struct {
        Channel channel;
        double lambda_tolerance;
        double gap_tolerance;
    } expected[] = {{Channel::d_x2y2, 5e-6, 2e-4},
                    {Channel::d_xy, 2e-4, -1.0},
                    {Channel::s_ext, 2e-6, 1e-3},
                    {Channel::s, 1e-6, 5e-3},
                    {Channel::p, 3e-6, 3e-4}};
    ASSERT_EQ(results.size(), std::size(expected));
    for (std::size_t c = 0; c < results.size(); ++c) {
        const auto& r = results[c];
        const char* name = numcore::eliashberg::channel_name(r.channel);
        ASSERT_EQ(r.channel, expected[c].channel);
        if (r.channel != Channel::d_xy) {
            EXPECT_TRUE(r.converged) << name;
        }
        const bool extrapolate = r.channel == Channel::s;
        const DenseChannel coarse = dense_channel(problem, r.channel, N);
        const double dense_lambda =
            extrapolate ? 2.0 * dense_channel(problem, r.channel, 2 * N, false).lambda - coarse.lambda : coarse.lambda;
        const DenseChannel& fine = coarse;
        // Gaps compared on the common frequencies, scaled at the FFT gap's
        // largest value at w_0.
        int at = 0;
        for (int s = 1; s < ns; ++s) {
            if (std::fabs(r.gap[s]) > std::fabs(r.gap[at])) {
                at = s;
            }
        }
        double worst = 0.0;
        for (int i = 0; i < N * ns; ++i) {
            worst = std::max(worst, std::fabs(r.gap[i] - fine.gap[i] / fine.gap[at] * r.gap[at]));
        }
        std::printf("%-6s lambda FFT (N = %d) %.10f, dense (M = %s) %.10f, difference %.2e; gap difference %.2e\n",
                    name, N, r.lambda, extrapolate ? "N, 2N extrapolated" : "N", dense_lambda, r.lambda - dense_lambda, worst);
        EXPECT_NEAR(r.lambda, std::max(dense_lambda, 0.0), expected[c].lambda_tolerance) << name;
        if (expected[c].gap_tolerance > 0.0) {
            EXPECT_LT(worst, expected[c].gap_tolerance) << name;
        }
        const int b1[8] = {1, -1, 1, -1, 1, 1, -1, -1};
        const int b2[8] = {1, -1, 1, -1, -1, -1, 1, 1};
        const int px[8] = {1, 0, -1, 0, -1, 1, 0, 0}; // 0: maps p_x to p_y, not checked here
        const int* chi = r.channel == Channel::d_x2y2 ? b1 : r.channel == Channel::d_xy ? b2 : r.channel == Channel::p ? px : nullptr;
        double asymmetry = 0.0;
        for (int n = 0; n < N; ++n) {
            for (int s = 0; s < ns; ++s) {
                for (int g = 0; g < 8; ++g) {
                    const int sign = chi == nullptr ? 1 : chi[g];
                    if (sign != 0) {
                        asymmetry = std::max(asymmetry, std::fabs(r.gap[std::size_t(n) * ns + operation(problem.side, s, g)] -
                                                                  sign * r.gap[std::size_t(n) * ns + s]));
                    }
                }
            }
        }
        double largest = 0.0;
        for (double v : r.gap) {
            largest = std::max(largest, std::fabs(v));
        }
        EXPECT_LT(asymmetry, 1e-10 * largest) << name; // rounding of the projections, amplified by cancellation in d_xy
    }
}

TEST(PairingWeakCoupling, EigenvaluesVanishLikeUSquaredAndTheContactTermActsOnSWavesOnly)
{
    // Slopes on log-log between U = 0.01 and 0.02, measured: 2.008 (d_x2y2),
    // 2.004 (s_ext), 2.000 (p) for the eigenvalues (the rest is the U^3 of
    // RPA); 1.0004 for the kernel on on-site pairing, 2.005 on d_x2y2 pairing.
    const int N = 16;
    const double small[2] = {0.01, 0.02};
    const Channel channels[] = {Channel::d_x2y2, Channel::s_ext, Channel::p};
    double lambda[2][3];
    double action_s[2];
    double action_d[2];
    for (int u = 0; u < 2; ++u) {
        Problem weak = problem;
        weak.U = small[u];
        const numcore::flex::Solution sol = dense_oracle::solution(weak, N);
        numcore::eliashberg::Settings settings;
        settings.tolerance = 1e-12;
        settings.threads = 1;
        const auto results = numcore::eliashberg::solve(sol, channels, settings);
        for (int c = 0; c < 3; ++c) {
            EXPECT_TRUE(results[c].converged) << numcore::eliashberg::channel_name(channels[c]);
            lambda[u][c] = results[c].lambda;
        }
        // The kernel on Delta = 1 (on-site pairing: the contact U acts, first
        // order) and on Delta = cos kx - cos ky (it does not).
        const auto kernel = numcore::eliashberg::detail::make_pairing_kernel(sol, true, false, 1);
        const int ns = problem.sites();
        std::vector<double> s_wave(std::size_t(N) * ns, 1.0);
        std::vector<double> d_wave(std::size_t(N) * ns);
        for (int i = 0; i < N * ns; ++i) {
            const int site = i % ns;
            d_wave[i] = double(std::cos(problem.k(site / problem.side)) - std::cos(problem.k(site % problem.side)));
        }
        std::vector<double> out(s_wave.size());
        auto size = [&](const std::vector<double>& in) {
            numcore::eliashberg::detail::apply_pairing_kernel(kernel, true, in, out);
            double sum = 0.0;
            for (double v : out) {
                sum += v * v;
            }
            return std::sqrt(sum);
        };
        action_s[u] = size(s_wave);
        action_d[u] = size(d_wave);
    }
    const double log2 = std::log(2.0);
    for (int c = 0; c < 3; ++c) {
        const double slope = std::log(lambda[1][c] / lambda[0][c]) / log2;
        std::printf("%-6s lambda(U = 0.01) %.4e, lambda(U = 0.02) %.4e, slope %.4f\n",
                    numcore::eliashberg::channel_name(channels[c]), lambda[0][c], lambda[1][c], slope);
        EXPECT_NEAR(slope, 2.0, 0.02) << numcore::eliashberg::channel_name(channels[c]);
    }
    const double slope_s = std::log(action_s[1] / action_s[0]) / log2;
    const double slope_d = std::log(action_d[1] / action_d[0]) / log2;
    std::printf("|K Delta| slope: on-site s %.4f, d_x2y2 %.4f\n", slope_s, slope_d);
    EXPECT_NEAR(slope_s, 1.0, 0.02);
    EXPECT_NEAR(slope_d, 2.0, 0.02);
}

TEST(PairingEigen, SameBytesForAnyThreadCount)
{
    const numcore::flex::Solution sol = dense_oracle::solution(problem, 16);
    const Channel channels[] = {Channel::d_x2y2, Channel::p};
    std::vector<numcore::eliashberg::ChannelResult> runs[2];
    for (int threads : {1, 2}) {
        numcore::eliashberg::Settings settings;
        settings.threads = threads;
        runs[threads - 1] = numcore::eliashberg::solve(sol, channels, settings);
    }
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(runs[0][c].lambda, runs[1][c].lambda);
        EXPECT_EQ(runs[0][c].iterations, runs[1][c].iterations);
        EXPECT_EQ(runs[0][c].gap, runs[1][c].gap);
    }
}

TEST(PairingEigen, ProgressCallbackStopsTheSearchAndLaterChannels)
{
    const numcore::flex::Solution sol = dense_oracle::solution(problem, 16);
    const Channel channels[] = {Channel::d_x2y2, Channel::p};
    numcore::eliashberg::Settings settings;
    settings.threads = 1;
    std::vector<numcore::eliashberg::PairingRecord> seen;
    settings.progress = [&](const numcore::eliashberg::PairingRecord& record) {
        seen.push_back(record);
        return record.iterations < 3;
    };
    const auto results = numcore::eliashberg::solve(sol, channels, settings);
    ASSERT_EQ(results.size(), 1u); // p never started
    EXPECT_EQ(results[0].channel, Channel::d_x2y2);
    EXPECT_TRUE(results[0].stopped);
    EXPECT_FALSE(results[0].converged);
    EXPECT_EQ(results[0].iterations, 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back().lambda, results[0].lambda);
    EXPECT_EQ(results[0].gap.size(), sol.g.size());
}

} // namespace

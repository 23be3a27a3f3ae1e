/*
 * Turns a grid into the weights of a time-to-frequency integral. For each frequency,
 * make_fourier_rule takes the moments of the phase over one unit interval, combines them into
 * integrals of the cubics for the interior, first and last intervals, and sums those into a
 * uniform factor w plus corrections kappa near the ends. Both are weights for unit spacing, with
 * the step kept apart in rule.h, and are rounded to double only when stored.
 */
#include "numcore/flex/fourier_rule.hpp"

#include <array>
#include <cmath>
#include <complex>

namespace numcore::flex::detail {

namespace {

using LComplex = std::complex<long double>;
constexpr long double pi_l = 3.141592653589793238462643383279502884L;

// int_0^1 s^k exp(i theta s) ds, k = 0..3.
std::array<LComplex, 4> moments(long double theta)
{
    std::array<LComplex, 4> mu{};
    const LComplex it(0.0L, theta);
    // The bosonic n = 0 has theta = 0, where the closed form would divide by zero; the series then
    // stops at its first term and gives 1/(k + 1).
    if (std::fabs(theta) < 1.0L) {
        // sum_m (i theta)^m / (m! (m + k + 1)); 30 terms reach 1/30! ~ 4e-33.
        for (int k = 0; k < 4; ++k) {
            LComplex term(1.0L, 0.0L); // (i theta)^m / m!
            LComplex sum(0.0L, 0.0L);
            for (int m = 0; m < 30; ++m) {
                sum += term / static_cast<long double>(m + k + 1);
                term *= it / static_cast<long double>(m + 1);
            }
            mu[std::size_t(k)] = sum;
        }
        return mu;
    }
    const LComplex e(std::cos(theta), std::sin(theta));
    mu[0] = (e - 1.0L) / it;
    // Integration by parts: each moment needs the one before it, so k must ascend.
    for (int k = 1; k < 4; ++k) {
        mu[std::size_t(k)] = (e - static_cast<long double>(k) * mu[std::size_t(k - 1)]) / it;
    }
    return mu;
}

// int_0^1 L_a(s) exp(i theta s) ds for the Lagrange cubics L_a on the four
// nodes `nodes` (offsets from the interval's left end).
std::array<LComplex, 4> stencil_integrals(const std::array<int, 4>& nodes, const std::array<LComplex, 4>& mu)
{
    std::array<LComplex, 4> phi{};
    for (int a = 0; a < 4; ++a) {
        // Monomial coefficients of prod_{b != a} (s - x_b) / (x_a - x_b).
        std::array<long double, 4> c{1.0L, 0.0L, 0.0L, 0.0L};
        long double denominator = 1.0L;
        int degree = 0;
        for (int b = 0; b < 4; ++b) {
            if (b == a) {
                continue;
            }
            const long double xb = nodes[std::size_t(b)];
            // Multiplies the polynomial by (s - xb) in place. d runs downwards so that c[d - 1]
            // still holds the old coefficient. For nodes 0..3 and a = 0, c ends as {-6, 11, -6, 1}
            // and the denominator as -6, so the cubic is 1 at s = 0.
            for (int d = degree + 1; d >= 1; --d) {
                c[std::size_t(d)] = c[std::size_t(d - 1)] - xb * c[std::size_t(d)];
            }
            c[0] = -xb * c[0];
            ++degree;
            denominator *= static_cast<long double>(nodes[std::size_t(a)] - nodes[std::size_t(b)]);
        }
        LComplex sum(0.0L, 0.0L);
        for (int k = 0; k < 4; ++k) {
            sum += c[std::size_t(k)] * mu[std::size_t(k)];
        }
        phi[std::size_t(a)] = sum / denominator;
    }
    return phi;
}

constexpr std::array<int, 4> interior_nodes{-1, 0, 1, 2};
constexpr std::array<int, 4> first_nodes{0, 1, 2, 3};
constexpr std::array<int, 4> last_nodes{-2, -1, 0, 1};

} // namespace

// Needs N >= 2, as make_grid enforces: with M >= 4 the one-sided stencils stay within samples
// 0..M.
FourierRule make_fourier_rule(const Grid& grid, bool fermionic)
{
    const int N = grid.frequencies;
    const int M = 2 * N;
    FourierRule rule;
    rule.frequencies = N;
    rule.intervals = M;
    rule.h = grid.beta / M;
    for (int p = 0; p <= M; ++p) {
        if (p <= 3 || p >= M - 3) {
            rule.edge.push_back(p);
        }
    }
    // Counted before the padding, so the loop below leaves padded kappa at zero. N = 2 gives 5
    // distinct samples, N = 3 gives 7.
    const std::size_t distinct = rule.edge.size();
    rule.edge.resize(FourierRule::edges, 0);
    const std::size_t ne = rule.edge.size();
    rule.w.resize(std::size_t(N));
    rule.kappa.resize(std::size_t(N) * ne);
    const long long period = 4LL * N; // exp(i pi k / (2N)) repeats with k mod 4N
    std::vector<LComplex> circle(static_cast<std::size_t>(period));
    for (long long k = 0; k < period; ++k) {
        const long double angle = pi_l * static_cast<long double>(k) / (2.0L * N);
        circle[std::size_t(k)] = LComplex(std::cos(angle), std::sin(angle));
    }
    for (int n = 0; n < N; ++n) {
        const long long q = fermionic ? 2LL * n + 1 : 2LL * n; // theta = pi q / (2N)
        const long double theta = pi_l * static_cast<long double>(q) / (2.0L * N);
        // Reducing q * p as an integer keeps large phases exact. The added period handles negative
        // p: N = 4, q = 3, p = -2 gives -6, hence slot 10.
        const auto cis = [&](long long p) { return circle[std::size_t(((q * p) % period + period) % period)]; };
        const std::array<LComplex, 4> mu = moments(theta);
        const std::array<LComplex, 4> phi_in = stencil_integrals(interior_nodes, mu);
        const std::array<LComplex, 4> phi_first = stencil_integrals(first_nodes, mu);
        const std::array<LComplex, 4> phi_last = stencil_integrals(last_nodes, mu);
        // Sample p = j + a of interior interval j weighs exp(i theta j) phi_a
        // = exp(i theta p) exp(-i theta a) phi_a.
        LComplex w(0.0L, 0.0L);
        for (int a = 0; a < 4; ++a) {
            w += cis(-interior_nodes[std::size_t(a)]) * phi_in[std::size_t(a)];
        }
        rule.w[std::size_t(n)] = Complex{static_cast<double>(w.real()), static_cast<double>(w.imag())};
        for (std::size_t e = 0; e < distinct; ++e) {
            const int p = rule.edge[e];
            LComplex c(0.0L, 0.0L); // the exact weight of sample p, over h
            // Interior stencils holding p start at j = p - 2..p + 1. The range is one wider each
            // way for the end stencils: p = 3 is also in interval 0, p = M - 3 also in interval M
            // - 1.
            for (int j = p - 3; j <= p + 2; ++j) {
                if (j < 0 || j > M - 1) {
                    continue;
                }
                const std::array<int, 4>& nodes = j == 0 ? first_nodes : (j == M - 1 ? last_nodes : interior_nodes);
                const std::array<LComplex, 4>& phi = j == 0 ? phi_first : (j == M - 1 ? phi_last : phi_in);
                for (int a = 0; a < 4; ++a) {
                    if (j + nodes[std::size_t(a)] == p) {
                        c += cis(j) * phi[std::size_t(a)];
                    }
                }
            }
            // The uniform sum already gives sample p the weight w * cis(p), so only the difference
            // is stored.
            const LComplex kappa = c - w * cis(p);
            rule.kappa[std::size_t(n) * ne + e] =
                Complex{static_cast<double>(kappa.real()), static_cast<double>(kappa.imag())};
        }
    }
    return rule;
}

} // namespace numcore::flex::detail

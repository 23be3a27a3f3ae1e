#include "atomic_ed.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orbital_oracle {

namespace {

constexpr int dim = 1 << nso;

using State = unsigned;

// c_i |s>: the new state and its sign, nothing when i is empty.
std::optional<std::pair<State, real>> annihilate(int i, State s)
{
    if (!(s & (1u << i))) {
        return std::nullopt;
    }
    const real sign = (std::popcount(s & ((1u << i) - 1u)) % 2) ? -1.0L : 1.0L;
    return std::pair{s & ~(1u << i), sign};
}

std::optional<std::pair<State, real>> create(int i, State s)
{
    if (s & (1u << i)) {
        return std::nullopt;
    }
    const real sign = (std::popcount(s & ((1u << i) - 1u)) % 2) ? -1.0L : 1.0L;
    return std::pair{s | (1u << i), sign};
}

using Dense = std::vector<real>;  // dim x dim row-major

Dense hamiltonian(const Site& site, const std::vector<OperatorTerm>& terms, real lambda)
{
    Dense H(static_cast<std::size_t>(dim) * dim, 0.0L);
    for (State s = 0; s < dim; ++s) {
        for (int spin = 0; spin < 2; ++spin) {
            for (int a = 0; a < norb; ++a) {
                for (int b = 0; b < norb; ++b) {
                    const real t = site.h[a * norb + b] - (a == b ? site.mu : 0.0L);
                    const auto x = annihilate(spin_orbital(spin, b), s);
                    if (!x) {
                        continue;
                    }
                    const auto y = create(spin_orbital(spin, a), x->first);
                    if (!y) {
                        continue;
                    }
                    H[y->first * dim + s] += t * x->second * y->second;
                }
            }
        }
        for (const auto& term : terms) {
            // w c+_i c+_j c_l c_k: c_k acts first.
            const auto x1 = annihilate(term.k, s);
            if (!x1) continue;
            const auto x2 = annihilate(term.l, x1->first);
            if (!x2) continue;
            const auto x3 = create(term.j, x2->first);
            if (!x3) continue;
            const auto x4 = create(term.i, x3->first);
            if (!x4) continue;
            H[x4->first * dim + s] += lambda * term.w * x1->second * x2->second * x3->second * x4->second;
        }
    }
    for (int r = 0; r < dim; ++r) {
        for (int c = 0; c < r; ++c) {
            if (std::abs(H[r * dim + c] - H[c * dim + r]) > 1e-15L) {
                throw std::logic_error("atomic ED: the Hamiltonian is not symmetric");
            }
        }
    }
    return H;
}

void jacobi(Dense H, std::vector<real>& E, Dense& V) { symmetric_eigen(std::move(H), dim, E, V); }

// <m| c_i |n> in the eigenbasis.
Dense annihilator(int i, const Dense& V)
{
    Dense c(static_cast<std::size_t>(dim) * dim, 0.0L);  // Fock basis
    for (State s = 0; s < dim; ++s) {
        if (const auto x = annihilate(i, s)) {
            c[x->first * dim + s] = x->second;
        }
    }
    Dense cv(static_cast<std::size_t>(dim) * dim, 0.0L);
    for (int r = 0; r < dim; ++r)
        for (int n = 0; n < dim; ++n) {
            real s = 0;
            for (int k = 0; k < dim; ++k) s += c[r * dim + k] * V[k * dim + n];
            cv[r * dim + n] = s;
        }
    Dense out(static_cast<std::size_t>(dim) * dim, 0.0L);
    for (int m = 0; m < dim; ++m)
        for (int n = 0; n < dim; ++n) {
            real s = 0;
            for (int k = 0; k < dim; ++k) s += V[k * dim + m] * cv[k * dim + n];
            out[m * dim + n] = s;
        }
    return out;
}

Matrix inverse(const Matrix& m)
{
    const cplx det = m[0] * m[3] - m[1] * m[2];
    return {m[3] / det, -m[1] / det, -m[2] / det, m[0] / det};
}

}  // namespace

Matrix atomic_green(const Site& site, const std::vector<OperatorTerm>& terms, real lambda, int n)
{
    std::vector<real> E;
    Dense V;
    jacobi(hamiltonian(site, terms, lambda), E, V);
    real emin = E[0];
    for (real e : E) emin = std::min(emin, e);
    std::vector<real> weight(dim);
    real Z = 0;
    for (int i = 0; i < dim; ++i) {
        weight[i] = std::exp(-site.beta * (E[i] - emin));
        Z += weight[i];
    }
    std::array<Dense, norb> c;
    for (int a = 0; a < norb; ++a) {
        c[a] = annihilator(spin_orbital(0, a), V);
    }
    const cplx z(0.0L, std::numbers::pi_v<real> * (2.0L * n + 1.0L) / site.beta);
    Matrix G{};
    // G_ab = (1/Z) sum_{mn} <m|c_a|n><n|c+_b|m> (w_m + w_n) / (z + E_m - E_n)
    for (int a = 0; a < norb; ++a) {
        for (int b = 0; b < norb; ++b) {
            cplx s = 0;
            for (int m = 0; m < dim; ++m) {
                for (int k = 0; k < dim; ++k) {
                    const real amp = c[a][m * dim + k] * c[b][m * dim + k];
                    if (amp != 0.0L) {
                        s += amp * (weight[m] + weight[k]) / (z + E[m] - E[k]);
                    }
                }
            }
            G[a * norb + b] = s / Z;
        }
    }
    return G;
}

Matrix atomic_sigma(const Site& site, const std::vector<OperatorTerm>& terms, real lambda, int n)
{
    const cplx z(0.0L, std::numbers::pi_v<real> * (2.0L * n + 1.0L) / site.beta);
    const Matrix g_inv = inverse(atomic_green(site, terms, lambda, n));
    Matrix sigma{};
    for (int a = 0; a < norb; ++a) {
        for (int b = 0; b < norb; ++b) {
            const cplx g0_inv = (a == b ? z + site.mu : cplx(0)) - site.h[a * norb + b];
            sigma[a * norb + b] = g0_inv - g_inv[a * norb + b];
        }
    }
    return sigma;
}

SigmaOrders atomic_sigma_orders(const Site& site, const std::vector<OperatorTerm>& terms, real h, int n)
{
    const Matrix p1 = atomic_sigma(site, terms, h, n);
    const Matrix m1 = atomic_sigma(site, terms, -h, n);
    const Matrix p2 = atomic_sigma(site, terms, 2 * h, n);
    const Matrix m2 = atomic_sigma(site, terms, -2 * h, n);
    SigmaOrders out{};
    for (int x = 0; x < norb * norb; ++x) {
        // odd part: S1 h + S3 h^3 + ...; even part: S2 h^2 + S4 h^4 + ...
        out.first[x] = (8.0L * (p1[x] - m1[x]) - (p2[x] - m2[x])) / (12.0L * h);
        out.second[x] = (16.0L * (p1[x] + m1[x]) - (p2[x] + m2[x])) / (24.0L * h * h);
    }
    return out;
}

}  // namespace orbital_oracle

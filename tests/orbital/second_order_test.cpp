// First and second order of the two-orbital self-energy.
//
// 1. One site: the exact diagonalisation's first and second coefficients in
//    the interaction against the direct sums over the Hamiltonian's two-body
//    amplitude (Hartree-Fock; the direct and exchange diagrams plus the
//    Hartree-Fock term of the first-order density change), and the first
//    order against [3/2 S - 1/2 C] rho with the library's vertices.
// 2. A 4 x 4 lattice with a generic two-orbital band (split levels, complex
//    inter-orbital hopping): Hartree-Fock from S and C against the two-body
//    amplitude, and the second order in the FLEX form
//    (3/2 S chi0 S + 1/2 C chi0 C + X) against the direct diagrams for each
//    candidate double-counting subtraction X; X = -1/4 (3 S chi0 S + C chi0 C)
//    agrees (and so does any form differing from it by multiples of
//    (S - C) chi0 (3S + C), which vanishes contracted with G), the two forms
//    that reduce to -U^2 chi0 for one band do not. On the site, the FLEX
//    form with that X is also checked against the exact diagonalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "atomic_ed.hpp"
#include "numcore/orbital/kanamori.hpp"
#include "two_orbital_oracle.hpp"

namespace {

using namespace orbital_oracle;
namespace orb = numcore::orbital;

struct InteractionCase {
    std::string name;
    orb::Kanamori v;
};

// The usual parameters, and unequal U_a with U', J, J' unrelated (J != J'
// tells S_{aa,bb} from S_{ab,ba}).
const InteractionCase interactions[] = {
    {"defaults U=1 J=0.2", orb::kanamori_defaults(2, 1.0, 0.2)},
    {"U=(1,0.8) U'=0.55 J=0.15 J'=0.1", orb::Kanamori{{1.0, 0.8}, 0.55, 0.15, 0.1}},
};

KanamoriLD to_ld(const orb::Kanamori& v)
{
    return KanamoriLD{{v.U[0], v.U[1]}, v.Up, v.J, v.Jp};
}

std::vector<real> to_ld(const std::vector<double>& m)
{
    return {m.begin(), m.end()};
}

// [3/2 S - 1/2 C]_{l1l3,l2l4} rho_{l3l4}
Matrix hartree_fock_from_vertices(const orb::Kanamori& v, const Matrix& rho)
{
    const auto S = orb::spin_vertex(v);
    const auto C = orb::charge_vertex(v);
    Matrix sigma{};
    for (int l1 = 0; l1 < norb; ++l1)
        for (int l2 = 0; l2 < norb; ++l2)
            for (int l3 = 0; l3 < norb; ++l3)
                for (int l4 = 0; l4 < norb; ++l4) {
                    const std::size_t e = orb::slot(l1, l3, norb) * norb * norb + orb::slot(l2, l4, norb);
                    sigma[l1 * norb + l2] += (1.5L * S[e] - 0.5L * C[e]) * rho[l3 * norb + l4];
                }
    return sigma;
}

real max_abs(const Matrix& m)
{
    real x = 0;
    for (const auto& z : m) x = std::max(x, std::abs(z));
    return x;
}

real max_diff(const Matrix& a, const Matrix& b)
{
    real x = 0;
    for (int i = 0; i < norb * norb; ++i) x = std::max(x, std::abs(a[i] - b[i]));
    return x;
}

Matrix plus(const Matrix& a, const Matrix& b)
{
    Matrix c;
    for (int i = 0; i < norb * norb; ++i) c[i] = a[i] + b[i];
    return c;
}

TEST(TwoOrbitalSite, FirstAndSecondOrderAgainstExactDiagonalisation)
{
    // Split levels and an on-site hybridisation, away from any symmetric point.
    const Site site{{0.3L, 0.25L, 0.25L, -0.4L}, 0.2L, 3.0L};
    Band band{1, 1, {}, site.mu, site.beta};
    add_hermitian(band.hoppings, 0, 0, 0, 0, site.h[0]);
    add_hermitian(band.hoppings, 1, 1, 0, 0, site.h[3]);
    add_hermitian(band.hoppings, 0, 1, 0, 0, site.h[1]);
    const Matrix rho0 = density(band);

    for (const auto& c : interactions) {
        const auto terms = kanamori_terms(to_ld(c.v));
        const auto A = antisymmetrised(terms);
        const Matrix sigma1 = first_order_sigma(A, rho0);
        const Matrix sigma1_vertices = hartree_fock_from_vertices(c.v, rho0);
        // Second order at fixed mu: the two diagrams and the Hartree-Fock
        // term of the density's first-order change.
        const Matrix tadpole = first_order_sigma(A, density_response(band, sigma1));
        const auto S = to_ld(orb::spin_vertex(c.v));
        const auto C = to_ld(orb::charge_vertex(c.v));
        const std::vector<BubbleTerm> flex_second = {{0.75L, S, S}, {0.25L, C, C}};
        for (int n : {0, 1, 4, 15}) {
            const SigmaOrders exact = atomic_sigma_orders(site, terms, 1e-3L, n);
            const Matrix sigma2 = plus(second_order_sigma(band, A, 0, n), tadpole);
            const real d1 = max_diff(exact.first, sigma1) / max_abs(exact.first);
            const real d1v = max_diff(exact.first, sigma1_vertices) / max_abs(exact.first);
            const real d2 = max_diff(exact.second, sigma2) / max_abs(exact.second);
            const real d2f =
                max_diff(exact.second, plus(flex_form_sigma(band, flex_second, 0, n), tadpole)) / max_abs(exact.second);
            std::printf("site %s n=%d: first order rel. diff %.2Le (two-body), %.2Le (S, C); "
                        "second order %.2Le (diagrams), %.2Le (3/4 S chi0 S + 1/4 C chi0 C) of |Sigma2| = %.4Lf\n",
                        c.name.c_str(), n, d1, d1v, d2, d2f, max_abs(exact.second));
            EXPECT_LT(d1, 1e-10L) << c.name << " n=" << n;
            EXPECT_LT(d1v, 1e-10L) << c.name << " n=" << n;
            EXPECT_LT(d2, 1e-9L) << c.name << " n=" << n;
            EXPECT_LT(d2f, 1e-9L) << c.name << " n=" << n;
            // The diagrams alone are not enough: the density term matters here.
            EXPECT_GT(max_abs(tadpole), 1e-2L * max_abs(exact.second));
        }
        // At finite strength the exact self-energy leaves the first two
        // orders by O(lambda^3): the remainder grows eightfold per doubling.
        for (int n : {0, 3}) {
            const Matrix sigma2 = plus(second_order_sigma(band, A, 0, n), tadpole);
            real previous = 0;
            for (real lambda : {0.05L, 0.1L, 0.2L}) {
                const Matrix exact = atomic_sigma(site, terms, lambda, n);
                Matrix rest;
                for (int x = 0; x < norb * norb; ++x) {
                    rest[x] = exact[x] - lambda * sigma1[x] - lambda * lambda * sigma2[x];
                }
                const real r = max_abs(rest);
                std::printf("site %s n=%d lambda=%.2Lf: |Sigma - first - second order| = %.3Le "
                            "(%.2Le of |Sigma|)%s",
                            c.name.c_str(), n, lambda, r, r / max_abs(exact), previous > 0 ? "" : "\n");
                if (previous > 0) {
                    std::printf(", ratio to half lambda %.3Lf\n", r / previous);
                    EXPECT_GT(r / previous, 7.0L) << c.name << " n=" << n << " lambda=" << lambda;
                    EXPECT_LT(r / previous, 9.0L) << c.name << " n=" << n << " lambda=" << lambda;
                }
                previous = r;
            }
        }
    }
}

TEST(TwoOrbitalLattice, SubtractionTermOfTheSecondOrder)
{
    Band band{4, 4, {}, 0.1L, 4.0L};
    auto& h = band.hoppings;
    add_hermitian(h, 0, 0, 0, 0, 0.35L);
    add_hermitian(h, 1, 1, 0, 0, -0.3L);
    add_hermitian(h, 0, 0, 1, 0, -1.0L);
    add_hermitian(h, 0, 0, 0, 1, -1.0L);
    add_hermitian(h, 1, 1, 1, 0, -0.6L);
    add_hermitian(h, 1, 1, 0, 1, -0.45L);
    add_hermitian(h, 1, 1, 1, 1, 0.15L);
    add_hermitian(h, 0, 1, 0, 0, 0.2L);
    add_hermitian(h, 0, 1, 1, 0, cplx(0.3L, 0.1L));
    add_hermitian(h, 0, 1, -1, 0, 0.2L);
    add_hermitian(h, 0, 1, 0, 1, cplx(0.0L, -0.15L));

    const Matrix rho = density(band);
    ASSERT_GT(std::abs(rho[1].imag()), 1e-3L) << "the test wants a complex inter-orbital density";

    struct Candidate {
        std::string name;
        bool expected;
    };
    const Candidate candidates[] = {
        {"-1/4 (3 S chi0 S + C chi0 C)", true},
        {"-1/4 (S + C) chi0 (S + C)", false},
        {"-1/2 (S chi0 S + C chi0 C)", false},
        {"none", false},
        {"mean of the two above", true},
    };

    for (const auto& c : interactions) {
        const auto A = antisymmetrised(kanamori_terms(to_ld(c.v)));
        const real dhf = max_diff(first_order_sigma(A, rho), hartree_fock_from_vertices(c.v, rho));
        std::printf("lattice %s: Hartree-Fock from S, C vs two-body: %.2Le\n", c.name.c_str(), dhf);
        EXPECT_LT(dhf, 1e-15L) << c.name;

        const auto S = to_ld(orb::spin_vertex(c.v));
        const auto C = to_ld(orb::charge_vertex(c.v));
        std::vector<real> SC(S.size());
        for (std::size_t i = 0; i < S.size(); ++i) SC[i] = S[i] + C[i];
        const std::vector<BubbleTerm> rpa = {{1.5L, S, S}, {0.5L, C, C}};
        std::vector<std::vector<BubbleTerm>> forms(5, rpa);
        forms[0].push_back({-0.75L, S, S});
        forms[0].push_back({-0.25L, C, C});
        forms[1].push_back({-0.25L, SC, SC});
        forms[2].push_back({-0.5L, S, S});
        forms[2].push_back({-0.5L, C, C});
        // Contracted with G, (S - C) chi0 (3S + C) gives zero, so the two
        // forms that reduce to -U^2 chi0 for one band miss by equal and
        // opposite amounts and their mean is right.
        forms[4].push_back({-0.125L, SC, SC});
        forms[4].push_back({-0.25L, S, S});
        forms[4].push_back({-0.25L, C, C});

        std::vector<real> worst(forms.size(), 0.0L);
        real scale = 0;
        for (int k : {0, 5, 11}) {
            for (int n : {0, 1, 3}) {
                const Matrix direct = second_order_sigma(band, A, k, n);
                scale = std::max(scale, max_abs(direct));
                for (std::size_t f = 0; f < forms.size(); ++f) {
                    worst[f] = std::max(worst[f], max_diff(flex_form_sigma(band, forms[f], k, n), direct));
                }
            }
        }
        for (std::size_t f = 0; f < forms.size(); ++f) {
            const real rel = worst[f] / scale;
            std::printf("lattice %s: X = %s: max |Sigma2 FLEX - direct| / max |Sigma2| = %.3Le\n",
                        c.name.c_str(), candidates[f].name.c_str(), rel);
            if (candidates[f].expected) {
                EXPECT_LT(rel, 1e-13L) << c.name << ", " << candidates[f].name;
            } else {
                EXPECT_GT(rel, 1e-2L) << c.name << ", " << candidates[f].name;
            }
        }
    }
}

}  // namespace

namespace {

// The momentum bookkeeping of the direct sums: the same diagrams on the grid
// taken as a periodic cluster in real space, with no momentum anywhere, on a
// 3 x 4 grid (unequal sides) and a band with no inversion symmetry
// (t_12(R) != t_12(-R)), so that k -> -k or a swapped axis would show.
TEST(TwoOrbitalLattice, DirectSumsAgainstTheRealSpaceCluster)
{
    Band band{3, 4, {}, 0.15L, 3.0L};
    auto& h = band.hoppings;
    add_hermitian(h, 0, 0, 0, 0, 0.35L);
    add_hermitian(h, 1, 1, 0, 0, -0.3L);
    add_hermitian(h, 0, 0, 1, 0, -1.0L);
    add_hermitian(h, 0, 0, 0, 1, -0.8L);
    add_hermitian(h, 1, 1, 1, 0, -0.6L);
    add_hermitian(h, 1, 1, 1, 1, 0.15L);
    add_hermitian(h, 0, 1, 0, 0, 0.2L);
    add_hermitian(h, 0, 1, 1, 0, 0.3L);
    add_hermitian(h, 0, 1, 0, -1, -0.25L);
    const auto A = antisymmetrised(kanamori_terms(to_ld(interactions[1].v)));
    for (int n : {0, 2}) {
        const auto real_space = second_order_sigma_real_space(band, A, n);
        real worst = 0;
        real scale = 0;
        real odd = 0;  // how far Sigma(k) is from Sigma(-k)
        for (int k = 0; k < band.L1 * band.L2; ++k) {
            const Matrix direct = second_order_sigma(band, A, k, n);
            worst = std::max(worst, max_diff(direct, real_space[k]));
            scale = std::max(scale, max_abs(direct));
            const int k1 = k / band.L2;
            const int k2 = k % band.L2;
            const int minus_k = ((band.L1 - k1) % band.L1) * band.L2 + (band.L2 - k2) % band.L2;
            odd = std::max(odd, max_diff(direct, real_space[minus_k]));
        }
        std::printf("3 x 4 cluster n=%d: max |Sigma2 momentum - real space| / max |Sigma2| = %.2Le "
                    "(Sigma(k) vs Sigma(-k): %.2Le)\n",
                    n, worst / scale, odd / scale);
        EXPECT_LT(worst / scale, 1e-15L) << "n=" << n;
        EXPECT_GT(odd / scale, 1e-3L) << "n=" << n;
    }
}

}  // namespace

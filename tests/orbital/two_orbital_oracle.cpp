/*
 * Computes reference self-energies for a two-orbital model by plain summation in extended
 * precision, so that vertex conventions and prefactors can be tested against something
 * independent. An interaction starts as a list of operator products from kanamori_terms, which
 * antisymmetrised turns into one four-index amplitude A used by the direct first- and second-order
 * sums. A band starts as a hopping list, which band_points turns into energies and projectors for
 * the momentum sums. flex_form_sigma evaluates the same order from pair-space vertices instead of
 * A, and second_order_sigma_real_space repeats the direct sum from cluster eigenstates without
 * using momentum until its final transform. Band energies are measured from mu throughout, which
 * is why fermi takes no chemical potential.
 */
#include "two_orbital_oracle.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace orbital_oracle {

// Lists the Hamiltonian as weighted products of two creators and two annihilators, with the four
// indices given in the order the operators are written. For two orbitals this gives 2 terms in U,
// 8 in U' and J, and 2 in J', 12 in total. Nothing is symmetrised here; antisymmetrised does that.
std::vector<OperatorTerm> kanamori_terms(const KanamoriLD& v)
{
    std::vector<OperatorTerm> terms;
    constexpr int up = 0;
    constexpr int dn = 1;
    for (int a = 0; a < norb; ++a) {
        // U_a n_a,up n_a,dn = U_a c+_{a up} c+_{a dn} c_{a dn} c_{a up}
        terms.push_back({v.U[a], spin_orbital(up, a), spin_orbital(dn, a), spin_orbital(dn, a), spin_orbital(up, a)});
    }
    for (int a = 0; a < norb; ++a) {
        // Starting at a + 1 takes each orbital pair once; running over both orders would double U'
        // and J.
        for (int b = a + 1; b < norb; ++b) {
            for (int s = 0; s < 2; ++s) {
                // Equal spins belong in this sum. For s = t the J product reorders to -J n_{a s}
                // n_{b s}, so parallel spins feel U' - J, for example 0.6 - 0.2 = 0.4. For s != t
                // it exchanges the two spins between the orbitals.
                for (int t = 0; t < 2; ++t) {
                    // U' n_{a s} n_{b t} = U' c+_{a s} c+_{b t} c_{b t} c_{a s}
                    terms.push_back({v.Up, spin_orbital(s, a), spin_orbital(t, b), spin_orbital(t, b),
                                     spin_orbital(s, a)});
                    // J c+_{a s} c+_{b t} c_{a t} c_{b s}
                    terms.push_back({v.J, spin_orbital(s, a), spin_orbital(t, b), spin_orbital(t, a),
                                     spin_orbital(s, b)});
                }
            }
        }
    }
    for (int a = 0; a < norb; ++a) {
        // Both orders of a and b are wanted here, unlike above: the hop from b to a and its
        // reverse are Hermitian conjugates, and dropping one would leave H non-Hermitian.
        for (int b = 0; b < norb; ++b) {
            if (a != b) {
                // J' c+_{a up} c+_{a dn} c_{b dn} c_{b up}
                terms.push_back({v.Jp, spin_orbital(up, a), spin_orbital(dn, a), spin_orbital(dn, b),
                                 spin_orbital(up, b)});
            }
        }
    }
    return terms;
}

namespace {

std::size_t a_index(int i, int j, int k, int l)
{
    // Row-major index into nso^4 = 256 entries, with the first index running slowest. The indices
    // (0, 2, 0, 2) give ((0 * 4 + 2) * 4 + 0) * 4 + 2 = 34.
    return ((static_cast<std::size_t>(i) * nso + j) * nso + k) * nso + l;
}

}  // namespace

// Builds A so that H = 1/4 sum A_{ij,kl} c+_i c+_j c_l c_k, with A changing sign under i <-> j and
// under k <-> l. The 1/4 stays in that formula and is not stored: a term U n_up n_dn fills four
// entries of size U, which the 1/4 brings back to U. Sums over A therefore contain direct and
// exchange parts together.
std::vector<real> antisymmetrised(const std::vector<OperatorTerm>& terms)
{
    // w c+_i c+_j c_l c_k = 1/4 w [c+_i c+_j c_l c_k - c+_j c+_i c_l c_k
    //                              - c+_i c+_j c_k c_l + c+_j c+_i c_k c_l]
    std::vector<real> A(static_cast<std::size_t>(nso) * nso * nso * nso, 0.0L);
    // Entries accumulate because different terms can meet in one element: for equal spins the U'
    // and J products combine there to U' - J.
    for (const auto& t : terms) {
        A[a_index(t.i, t.j, t.k, t.l)] += t.w;
        A[a_index(t.j, t.i, t.k, t.l)] -= t.w;
        A[a_index(t.i, t.j, t.l, t.k)] -= t.w;
        A[a_index(t.j, t.i, t.l, t.k)] += t.w;
    }
    return A;
}

// Adds a hopping together with its conjugate partner at -R, so a caller must list each bond once.
// A call with a = b, R = (1, 0) and t = -1 already yields -2 cos k1 in H(k).
void add_hermitian(std::vector<Hopping>& hoppings, int a, int b, int R1, int R2, cplx t)
{
    // An on-site level is its own partner. Pushing it twice would double the level, and its
    // imaginary part is dropped to keep H Hermitian.
    if (a == b && R1 == 0 && R2 == 0) {
        hoppings.push_back({0, 0, a, a, cplx(t.real(), 0.0L)});
        return;
    }
    hoppings.push_back({R1, R2, a, b, t});
    hoppings.push_back({-R1, -R2, b, a, std::conj(t)});
}

// Diagonalises H(k) in closed form at each grid point, returning energies relative to mu, lower
// band first, and the band projectors. Point (i1, i2) sits at i1 * L2 + i2, the numbering that
// kindex uses below. Projectors avoid the arbitrary phase of eigenvectors, and G(k, z) is simply
// the sum of P_n / (z - e_n).
std::vector<BandPoint> band_points(const Band& band)
{
    const int L1 = band.L1;
    const int L2 = band.L2;
    const long period = static_cast<long>(L1) * L2;
    std::vector<BandPoint> points(static_cast<std::size_t>(L1) * L2);
    for (int i1 = 0; i1 < L1; ++i1) {
        for (int i2 = 0; i2 < L2; ++i2) {
            std::array<cplx, norb * norb> H{};
            for (const auto& h : band.hoppings) {
                // k.R = 2 pi (i1 R1 / L1 + i2 R2 / L2), reduced exactly first.
                long phase = (static_cast<long>(i1) * h.R1 * L2 + static_cast<long>(i2) * h.R2 * L1) % period;
                // The remainder keeps the sign of the dividend. On a 3 x 4 grid, i = (1, 3) and R
                // = (1, -1) give 4 - 9 = -5, which becomes 7 of 12.
                if (phase < 0) {
                    phase += period;
                }
                const real angle = 2.0L * std::numbers::pi_v<real> * static_cast<real>(phase) / period;
                H[h.a * norb + h.b] += h.t * cplx(std::cos(angle), std::sin(angle));
            }
            // The closed form below reads H[1] and the real diagonal parts only, so a hopping
            // entered without its conjugate would otherwise be ignored silently.
            if (std::abs(H[2] - std::conj(H[1])) > 1e-15L || std::abs(H[0].imag()) > 1e-15L ||
                std::abs(H[3].imag()) > 1e-15L) {
                throw std::invalid_argument("band_points: H(k) is not Hermitian");
            }
            const real h00 = H[0].real() - band.mu;
            const real h11 = H[3].real() - band.mu;
            const cplx h01 = H[1];
            const real mean = (h00 + h11) / 2.0L;
            const real half = (h00 - h11) / 2.0L;
            const real r = std::sqrt(half * half + std::norm(h01));
            BandPoint& p = points[static_cast<std::size_t>(i1) * L2 + i2];
            p.e = {mean - r, mean + r};
            // Degenerate bands would give 0 / 0 in the projector formula. H is then a multiple of
            // the identity, so the two orbitals themselves serve as bands.
            if (r == 0.0L) {
                p.P[0] = {1.0L, 0.0L, 0.0L, 0.0L};
                p.P[1] = {0.0L, 0.0L, 0.0L, 1.0L};
            } else {
                // P(+-) = (1 +- (H - mean) / r) / 2
                for (int s = 0; s < 2; ++s) {
                    const real sign = s == 0 ? -1.0L : 1.0L;
                    p.P[s] = {0.5L * (1.0L + sign * half / r), 0.5L * sign * h01 / r,
                              0.5L * sign * std::conj(h01) / r, 0.5L * (1.0L - sign * half / r)};
                }
            }
        }
    }
    return points;
}

// Picks the form whose exponent is not positive, so the exponential stays at or below 1 and cannot
// overflow for large beta * |e|. At e = 0 the result is 1/2.
real fermi(real beta, real e)
{
    const real x = beta * e;
    if (x > 0) {
        const real t = std::exp(-x);
        return t / (1.0L + t);
    }
    return 1.0L / (1.0L + std::exp(x));
}

// Density matrix per site for one spin, the grid average of f(e_n) P_n. Element (a, b) is <c+_b
// c_a>, creator index second, which is the order first_order_sigma relies on.
Matrix density(const Band& band)
{
    const auto points = band_points(band);
    Matrix rho{};
    for (const auto& p : points) {
        for (int n = 0; n < norb; ++n) {
            const real f = fermi(band.beta, p.e[n]);
            for (int x = 0; x < norb * norb; ++x) {
                rho[x] += f * p.P[n][x];
            }
        }
    }
    for (auto& x : rho) {
        x /= static_cast<real>(points.size());
    }
    return rho;
}

// First-order change of density() at fixed mu when a static, momentum-independent sigma is added
// to H: the frequency sum of G sigma G, expanded in band projectors. Feeding the result to
// first_order_sigma gives the Hartree-Fock part of the second order.
Matrix density_response(const Band& band, const Matrix& sigma)
{
    // T sum_w 1/((i w - a)(i w - b)) = (f(a) - f(b)) / (a - b), f'(a) at a = b.
    const auto points = band_points(band);
    Matrix drho{};
    for (const auto& p : points) {
        for (int n = 0; n < norb; ++n) {
            for (int m = 0; m < norb; ++m) {
                const real a = p.e[n];
                const real b = p.e[m];
                real d;
                // Close energies would leave mostly rounding error in the quotient, so the
                // derivative -beta f (1 - f) takes over. With beta = 3 and f = 1/2 it is -0.75;
                // the negative sign means that raising a level empties it.
                if (std::abs(a - b) < 1e-12L) {
                    const real f = fermi(band.beta, a);
                    d = -band.beta * f * (1.0L - f);
                } else {
                    d = (fermi(band.beta, a) - fermi(band.beta, b)) / (a - b);
                }
                for (int x = 0; x < norb; ++x) {
                    for (int y = 0; y < norb; ++y) {
                        cplx s = 0;
                        // Element (x, y) of P_n sigma P_m. Terms with n != m carry the mixing of
                        // bands by sigma, so both band loops run over the full range.
                        for (int u = 0; u < norb; ++u) {
                            for (int v = 0; v < norb; ++v) {
                                s += p.P[n][x * norb + u] * sigma[u * norb + v] * p.P[m][v * norb + y];
                            }
                        }
                        drho[x * norb + y] += d * s;
                    }
                }
            }
        }
    }
    for (auto& x : drho) {
        x /= static_cast<real>(points.size());
    }
    return drho;
}

// Hartree-Fock self-energy sum_{jl} A_{aj,bl} <c+_j c_l>. Because A is antisymmetric, this one sum
// holds both the Hartree and the exchange term. The external spin is fixed to 0, which suffices
// when both spins share one density.
Matrix first_order_sigma(const std::vector<real>& A, const Matrix& rho)
{
    Matrix sigma{};
    for (int a = 0; a < norb; ++a) {
        for (int b = 0; b < norb; ++b) {
            cplx s = 0;
            for (int j = 0; j < nso; ++j) {
                for (int l = 0; l < nso; ++l) {
                    if (j / norb != l / norb) {
                        continue;  // rho is spin-diagonal
                    }
                    // Dividing a spin-orbital index by norb gives its spin, and the remainder
                    // gives its orbital. The density is read as (l, j), since the creator index
                    // comes second there.
                    s += A[a_index(spin_orbital(0, a), j, spin_orbital(0, b), l)] * rho[(l % norb) * norb + j % norb];
                }
            }
            sigma[a * norb + b] = s;
        }
    }
    return sigma;
}

namespace {

// Fermionic frequency i pi (2n + 1) / beta. It is non-zero for every integer n, so the
// denominators z + (real energies) in the sums below cannot vanish.
cplx matsubara(const Band& band, int n)
{
    return cplx(0.0L, std::numbers::pi_v<real> * (2.0L * n + 1.0L) / band.beta);
}

// Wraps a momentum or site coordinate into 0..L-1 for negative x too: mod(-1, 4) = 3, where plain
// % would give -1 and index out of range.
constexpr int mod(int x, int L) { return ((x % L) + L) % L; }

// Orbital tensor of three band lines, 2^6 entries, index
// ((((x1 * 2 + x2) * 2 + y1) * 2 + y2) * 2 + w1) * 2 + w2.
using Tensor6 = std::array<cplx, 64>;

std::size_t t6(int x1, int x2, int y1, int y2, int w1, int w2)
{
    return static_cast<std::size_t>((((((x1 * 2 + x2) * 2 + y1) * 2 + y2) * 2 + w1) * 2) + w2);
}

// Adds weight * X * Y * W to the tensor. Each matrix is already flattened as row * 2 + column, so
// the base-4 index here matches t6: x = (1, 0), y = (0, 1), w = (1, 1) gives (2 * 4 + 1) * 4 + 3 =
// 39 both ways.
void accumulate(Tensor6& T, cplx weight, const std::array<cplx, 4>& X, const std::array<cplx, 4>& Y,
                const std::array<cplx, 4>& W)
{
    for (int x = 0; x < 4; ++x) {
        const cplx wx = weight * X[x];
        for (int y = 0; y < 4; ++y) {
            const cplx wxy = wx * Y[y];
            for (int w = 0; w < 4; ++w) {
                T[static_cast<std::size_t>((x * 4 + y) * 4 + w)] += wxy * W[w];
            }
        }
    }
}

}  // namespace

// Direct second-order diagrams at one momentum and frequency, without the density-change term,
// which the caller adds from density_response. The momentum and band sums are collected in K
// first, as they do not depend on the interaction; the spin and orbital sums over A then contract
// K once per matrix element.
Matrix second_order_sigma(const Band& band, const std::vector<real>& A, int kindex, int n)
{
    const auto points = band_points(band);
    const int L1 = band.L1;
    const int L2 = band.L2;
    const int k1 = kindex / L2;
    const int k2 = kindex % L2;
    const cplx z = matsubara(band, n);
    // K_{p1p2,q1q2,r2r1} = (1/N^2) sum_{kp,kr} sum_bands weight P_p P_q P_r,
    // k_q = k + k_r - k_p.
    Tensor6 K{};
    for (int p1 = 0; p1 < L1; ++p1) {
        for (int p2 = 0; p2 < L2; ++p2) {
            for (int r1 = 0; r1 < L1; ++r1) {
                for (int r2 = 0; r2 < L2; ++r2) {
                    const BandPoint& P = points[static_cast<std::size_t>(p1) * L2 + p2];
                    const BandPoint& R = points[static_cast<std::size_t>(r1) * L2 + r2];
                    // Momentum conservation fixes the third line. Before wrapping, k1 + r1 - p1
                    // can lie below 0 or above L1 - 1.
                    const BandPoint& Q =
                        points[static_cast<std::size_t>(mod(k1 + r1 - p1, L1)) * L2 + mod(k2 + r2 - p2, L2)];
                    for (int np = 0; np < norb; ++np) {
                        for (int nq = 0; nq < norb; ++nq) {
                            for (int nr = 0; nr < norb; ++nr) {
                                const real fp = fermi(band.beta, P.e[np]);
                                const real fq = fermi(band.beta, Q.e[nq]);
                                const real fr = fermi(band.beta, R.e[nr]);
                                // Occupation factor left by the two frequency sums: two particles
                                // and a hole, plus two holes and a particle. Lines p and q enter
                                // symmetrically, r oppositely.
                                const real num = (1.0L - fp) * (1.0L - fq) * fr + fp * fq * (1.0L - fr);
                                const cplx weight = num / (z + R.e[nr] - P.e[np] - Q.e[nq]);
                                accumulate(K, weight, P.P[np], Q.P[nq], R.P[nr]);
                            }
                        }
                    }
                }
            }
        }
    }
    const real norm = static_cast<real>(points.size()) * static_cast<real>(points.size());
    Matrix sigma{};
    for (int a = 0; a < norb; ++a) {
        for (int b = 0; b < norb; ++b) {
            cplx s = 0;
            const int ia = spin_orbital(0, a);
            const int ib = spin_orbital(0, b);
            // One spin per line is enough because the propagators are spin-diagonal. Combinations
            // that violate spin conservation need no test here, as A is zero for them.
            for (int sp = 0; sp < 2; ++sp) {
                for (int sq = 0; sq < 2; ++sq) {
                    for (int sr = 0; sr < 2; ++sr) {
                        for (int op1 = 0; op1 < norb; ++op1) {
                            for (int op2 = 0; op2 < norb; ++op2) {
                                for (int oq1 = 0; oq1 < norb; ++oq1) {
                                    for (int oq2 = 0; oq2 < norb; ++oq2) {
                                        for (int or1 = 0; or1 < norb; ++or1) {
                                            for (int or2 = 0; or2 < norb; ++or2) {
                                                const real amplitude =
                                                    A[a_index(ia, spin_orbital(sr, or1), spin_orbital(sp, op1),
                                                              spin_orbital(sq, oq1))] *
                                                    A[a_index(spin_orbital(sp, op2), spin_orbital(sq, oq2), ib,
                                                              spin_orbital(sr, or2))];
                                                if (amplitude != 0.0L) {
                                                    // The r indices are swapped on purpose: line r runs
                                                    // against p and q, from the annihilator or2 at the
                                                    // second vertex to the creator or1 at the first.
                                                    s += amplitude * K[t6(op1, op2, oq1, oq2, or2, or1)];
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // The factor 1/2 compensates for p and q being interchangeable in the free sums. With
            // a single U, (p, q) = (up, dn) and (dn, up) contribute U^2 each, and half of their
            // sum is the expected U^2. norm is N^2 for the two momentum sums.
            sigma[a * norb + b] = 0.5L * s / norm;
        }
    }
    return sigma;
}

// Second order written as a sum of c * M chi0 M' contracted with G, for a list of vertex pairs.
// The propagator tensor is computed once and shared by the list, so trying another subtraction
// costs just one more entry. Spin sums are not done here; they have to be contained in the
// coefficients c. For one band, 3/4 S chi0 S + 1/4 C chi0 C with S = C = U gives U^2, as in
// second_order_sigma.
Matrix flex_form_sigma(const Band& band, const std::vector<BubbleTerm>& terms, int kindex, int n)
{
    const auto points = band_points(band);
    const int L1 = band.L1;
    const int L2 = band.L2;
    const int k1 = kindex / L2;
    const int k2 = kindex % L2;
    const cplx z = matsubara(band, n);
    // L_{m1m3,m4m2,l3l4} = -(1/N^2) sum_{q,p} sum_bands
    //     P_a(p+q)_{m1m3} P_b(p)_{m4m2} P_c(k-q)_{l3l4} F(a, b, c),
    // F = T^2 sum_{nu, w'} G_a(i w' + i nu) G_b(i w') G_c(i w_n - i nu)
    //   = -[(1-f_a)(1-f_c) f_b + f_a f_c (1-f_b)] / (i w_n + e_b - e_a - e_c).
    Tensor6 Lt{};
    for (int q1 = 0; q1 < L1; ++q1) {
        for (int q2 = 0; q2 < L2; ++q2) {
            for (int p1 = 0; p1 < L1; ++p1) {
                for (int p2 = 0; p2 < L2; ++p2) {
                    // Lines a, b and c carry p + q, p and k - q, so k_a + k_c - k_b = k, the same
                    // conservation rule as in the direct sum.
                    const BandPoint& Pa = points[static_cast<std::size_t>(mod(p1 + q1, L1)) * L2 + mod(p2 + q2, L2)];
                    const BandPoint& Pb = points[static_cast<std::size_t>(p1) * L2 + p2];
                    const BandPoint& Pc =
                        points[static_cast<std::size_t>(mod(k1 - q1, L1)) * L2 + mod(k2 - q2, L2)];
                    for (int na = 0; na < norb; ++na) {
                        for (int nb = 0; nb < norb; ++nb) {
                            for (int nc = 0; nc < norb; ++nc) {
                                const real fa = fermi(band.beta, Pa.e[na]);
                                const real fb = fermi(band.beta, Pb.e[nb]);
                                const real fc = fermi(band.beta, Pc.e[nc]);
                                const real num = (1.0L - fa) * (1.0L - fc) * fb + fa * fc * (1.0L - fb);
                                const cplx F = -num / (z + Pb.e[nb] - Pa.e[na] - Pc.e[nc]);
                                // The minus sign belongs to the definition of chi0 as -T sum G G.
                                // It cancels the one inside F, so the accumulated weight is num
                                // over the denominator.
                                accumulate(Lt, -F, Pa.P[na], Pb.P[nb], Pc.P[nc]);
                            }
                        }
                    }
                }
            }
        }
    }
    const real norm = static_cast<real>(points.size()) * static_cast<real>(points.size());
    constexpr int pairs = norb * norb;
    Matrix sigma{};
    for (const auto& term : terms) {
        // The vertices are indexed without bounds checks below, so a size other than 16 elements
        // has to be refused first.
        if (term.left.size() != pairs * pairs || term.right.size() != pairs * pairs) {
            throw std::invalid_argument("flex_form_sigma: a vertex is not norb^2 x norb^2");
        }
        // Sigma_{l1l2} += c sum M_{l1l3,m1m2} chi0-part_{m1m2,m3m4} M'_{m3m4,l2l4} G_{l3l4}
        for (int l1 = 0; l1 < norb; ++l1) {
            for (int l2 = 0; l2 < norb; ++l2) {
                cplx s = 0;
                for (int l3 = 0; l3 < norb; ++l3) {
                    for (int l4 = 0; l4 < norb; ++l4) {
                        for (int m1 = 0; m1 < norb; ++m1) {
                            for (int m2 = 0; m2 < norb; ++m2) {
                                for (int m3 = 0; m3 < norb; ++m3) {
                                    for (int m4 = 0; m4 < norb; ++m4) {
                                        const real left = term.left[(l1 * norb + l3) * pairs + m1 * norb + m2];
                                        const real right = term.right[(m3 * norb + m4) * pairs + l2 * norb + l4];
                                        if (left != 0.0L && right != 0.0L) {
                                            // The order m4, m2 reflects that line b runs backwards
                                            // through the bubble: chi0_{m1m2,m3m4} pairs
                                            // G_{m1m3}(p + q) with G_{m4m2}(p).
                                            s += left * right * Lt[t6(m1, m3, m4, m2, l3, l4)];
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                // Contributions add up over the list, so negative coefficients act as subtractions
                // and an empty list returns zero.
                sigma[l1 * norb + l2] += term.c * s / norm;
            }
        }
    }
    return sigma;
}

}  // namespace orbital_oracle

namespace orbital_oracle {

// Cyclic Jacobi diagonalisation of a real symmetric matrix. H is taken by value and serves as
// workspace. On return, column m of V holds the eigenvector for E[m]; the eigenvalues are left in
// diagonal order, not sorted, so the two must be kept together.
void symmetric_eigen(std::vector<real> H, int dim, std::vector<real>& E, std::vector<real>& V)
{
    V.assign(static_cast<std::size_t>(dim) * dim, 0.0L);
    for (int i = 0; i < dim; ++i) {
        V[static_cast<std::size_t>(i) * dim + i] = 1.0L;
    }
    auto at = [dim](std::vector<real>& m, int r, int c) -> real& { return m[static_cast<std::size_t>(r) * dim + c]; };
    for (int sweep = 0; sweep < 100; ++sweep) {
        real off = 0;
        real total = 0;
        for (int p = 0; p < dim; ++p) {
            for (int q = 0; q < dim; ++q) {
                total += at(H, p, q) * at(H, p, q);
                if (p != q) off += at(H, p, q) * at(H, p, q);
            }
        }
        // Compares squared norms, so 1e-40 means off-diagonal elements around 1e-20 of the matrix
        // norm. With <= a zero matrix also stops at once, as both sides are 0.
        if (off <= 1e-40L * total) {
            break;
        }
        for (int p = 0; p < dim; ++p) {
            for (int q = p + 1; q < dim; ++q) {
                const real apq = at(H, p, q);
                // Skipping a zero element avoids dividing by it in theta.
                if (apq == 0.0L) continue;
                // The rotation that zeroes H_pq: tan of the angle, the smaller root.
                const real theta = (at(H, q, q) - at(H, p, p)) / (2.0L * apq);
                // Choosing the smaller root keeps |t| <= 1, a turn of at most 45 degrees. For
                // theta = 0 the sign must count as +1: the matrix (2, 1; 1, 2) then gives t = 1
                // and eigenvalues 1 and 3, while a sign of 0 would mean no rotation.
                const real t = (theta >= 0 ? 1.0L : -1.0L) / (std::abs(theta) + std::sqrt(theta * theta + 1.0L));
                const real c = 1.0L / std::sqrt(t * t + 1.0L);
                const real s = t * c;
                for (int k = 0; k < dim; ++k) {
                    const real hkp = at(H, k, p);
                    const real hkq = at(H, k, q);
                    at(H, k, p) = c * hkp - s * hkq;
                    at(H, k, q) = s * hkp + c * hkq;
                }
                // Rows are rotated after the columns and must read the values just updated, since
                // together the two loops form R^T H R. V below receives the column rotation alone.
                for (int k = 0; k < dim; ++k) {
                    const real hpk = at(H, p, k);
                    const real hqk = at(H, q, k);
                    at(H, p, k) = c * hpk - s * hqk;
                    at(H, q, k) = s * hpk + c * hqk;
                }
                for (int k = 0; k < dim; ++k) {
                    const real vkp = at(V, k, p);
                    const real vkq = at(V, k, q);
                    at(V, k, p) = c * vkp - s * vkq;
                    at(V, k, q) = s * vkp + c * vkq;
                }
            }
        }
    }
    E.resize(dim);
    for (int i = 0; i < dim; ++i) {
        E[i] = at(H, i, i);
    }
}

// Second order on the grid treated as a finite periodic cluster: diagonalise its one-body matrix,
// sum over triples of eigenstates, then transform to k. Returns one matrix per momentum in the
// kindex numbering. The work grows as the cube of the number of states, so it suits small grids: 3
// x 4 has D = 24, M = 48 and 110592 triples.
std::vector<Matrix> second_order_sigma_real_space(const Band& band, const std::vector<real>& A, int n)
{
    const int L1 = band.L1;
    const int L2 = band.L2;
    const int sites = L1 * L2;
    const int D = sites * norb;  // one-body states per spin
    // h_{(s0 a),(s1 b)} = sum of t_ab(R) over the R with s1 = s0 + R (periodic).
    std::vector<real> h(static_cast<std::size_t>(D) * D, 0.0L);
    for (const auto& t : band.hoppings) {
        // symmetric_eigen and the amplitudes are real, so a complex hopping cannot be represented
        // here.
        if (t.t.imag() != 0.0L) {
            throw std::invalid_argument("second_order_sigma_real_space: real hoppings only");
        }
        for (int i1 = 0; i1 < L1; ++i1) {
            for (int i2 = 0; i2 < L2; ++i2) {
                const int s0 = i1 * L2 + i2;
                const int s1 = mod(i1 + t.R1, L1) * L2 + mod(i2 + t.R2, L2);
                // Adding rather than assigning matters on short sides: with L1 = 2, R1 = 1 and R1
                // = -1 reach the same site and both must count.
                h[static_cast<std::size_t>(s0 * norb + t.a) * D + s1 * norb + t.b] += t.t.real();
            }
        }
    }
    for (int x = 0; x < D; ++x) {
        // Shifting by mu matches band_points, so fermi and the denominators see the same energies.
        h[static_cast<std::size_t>(x) * D + x] -= band.mu;
    }
    std::vector<real> e;
    std::vector<real> phi;
    symmetric_eigen(h, D, e, phi);
    const cplx z = matsubara(band, n);

    // Single-particle states (m, spin), index m * 2 + spin; amplitude on the
    // local spin-orbital (spin', c) of site u: delta_{spin spin'} phi_m(u, c).
    const int M = 2 * D;
    // Amplitude of an eigenstate on a local spin-orbital. A state index carries spin in its lowest
    // bit, whereas a spin-orbital index carries it above the orbital, hence the different
    // divisions. The eigenvectors are real, so no conjugation is needed at either vertex.
    auto amp = [&](int state, int site, int so) -> real {
        const int m = state / 2;
        const int spin = state % 2;
        if (so / norb != spin) return 0.0L;
        return phi[static_cast<std::size_t>(site * norb + so % norb) * D + m];
    };
    std::vector<real> f(M);
    std::vector<real> energy(M);
    for (int st = 0; st < M; ++st) {
        energy[st] = e[st / 2];
        f[st] = fermi(band.beta, energy[st]);
    }
    // Sigma_{ij} = 1/2 sum_{pqr} A_{ir,pq} A_{pq,jr} weight(p, q, r), i on site
    // 0 and j on site s, each amplitude the local one seen through the states'
    // amplitudes on that site.
    std::vector<Matrix> site_sigma(sites, Matrix{});
    // Both arrays use the layout (r * M + p) * M + q, which lets the final sum multiply them
    // element by element.
    std::vector<real> left(static_cast<std::size_t>(M) * M * M);
    std::vector<real> right(static_cast<std::size_t>(M) * M * M);
    for (int a = 0; a < norb; ++a) {
        const int i = spin_orbital(0, a);
        // The first vertex stays on site 0, which translation symmetry permits, and depends on a
        // alone. Computing it outside the loops over site and b avoids repeating the most
        // expensive contraction.
        for (int r = 0; r < M; ++r)
            for (int p = 0; p < M; ++p)
                for (int q = 0; q < M; ++q) {
                    real s = 0;
                    for (int r1 = 0; r1 < nso; ++r1)
                        for (int p1 = 0; p1 < nso; ++p1)
                            for (int q1 = 0; q1 < nso; ++q1) {
                                const real x = A[a_index(i, r1, p1, q1)];
                                if (x != 0.0L) s += x * amp(r, 0, r1) * amp(p, 0, p1) * amp(q, 0, q1);
                            }
                    left[(static_cast<std::size_t>(r) * M + p) * M + q] = s;
                }
        for (int site = 0; site < sites; ++site) {
            for (int b = 0; b < norb; ++b) {
                const int j = spin_orbital(0, b);
                for (int r = 0; r < M; ++r)
                    for (int p = 0; p < M; ++p)
                        for (int q = 0; q < M; ++q) {
                            real s = 0;
                            for (int r1 = 0; r1 < nso; ++r1)
                                for (int p1 = 0; p1 < nso; ++p1)
                                    for (int q1 = 0; q1 < nso; ++q1) {
                                        const real x = A[a_index(p1, q1, j, r1)];
                                        // Creators and annihilators trade places against the first
                                        // vertex: p and q are now the leading pair of A, and r
                                        // sits beside the outgoing index j.
                                        if (x != 0.0L)
                                            s += x * amp(r, site, r1) * amp(p, site, p1) * amp(q, site, q1);
                                    }
                            right[(static_cast<std::size_t>(r) * M + p) * M + q] = s;
                        }
                cplx total = 0;
                for (int r = 0; r < M; ++r)
                    for (int p = 0; p < M; ++p)
                        for (int q = 0; q < M; ++q) {
                            const std::size_t x = (static_cast<std::size_t>(r) * M + p) * M + q;
                            const real amplitude = left[x] * right[x];
                            // Many triples vanish through spin conservation; skipping them saves
                            // the complex division.
                            if (amplitude == 0.0L) continue;
                            const real num = (1.0L - f[p]) * (1.0L - f[q]) * f[r] + f[p] * f[q] * (1.0L - f[r]);
                            total += amplitude * num / (z + energy[r] - energy[p] - energy[q]);
                        }
                // The 1/2 again compensates for the free sums over the interchangeable states p
                // and q.
                site_sigma[site][a * norb + b] = 0.5L * total;
            }
        }
    }
    std::vector<Matrix> sigma_k(sites, Matrix{});
    for (int k1 = 0; k1 < L1; ++k1)
        for (int k2 = 0; k2 < L2; ++k2)
            for (int i1 = 0; i1 < L1; ++i1)
                for (int i2 = 0; i2 < L2; ++i2) {
                    const real angle = 2.0L * std::numbers::pi_v<real> *
                                       (static_cast<real>(k1 * i1) / L1 + static_cast<real>(k2 * i2) / L2);
                    const cplx phase(std::cos(angle), std::sin(angle));
                    for (int x = 0; x < norb * norb; ++x)
                        sigma_k[k1 * L2 + k2][x] += site_sigma[i1 * L2 + i2][x] * phase;
                }
    return sigma_k;
}

}  // namespace orbital_oracle

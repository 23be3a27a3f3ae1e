#pragma once
// Test oracles for two orbitals per site, in long double, written from the
// Hamiltonian and owing nothing to the spin and charge vertices:
//
//  * the Kanamori interaction as a list of operator products
//    w c+_i c+_j c_l c_k over spin-orbitals i = spin * norb + a (spin 0 = up),
//    and its antisymmetrised amplitude A with
//    H_int = 1/4 sum A_{ij,kl} c+_i c+_j c_l c_k;
//  * a two-orbital band on an L1 x L2 grid from a hopping list, diagonalised
//    in closed form (eigenvalues of H(k) - mu and the spectral projectors);
//  * the first- and second-order self-energy of the bare band summed directly
//    over the two-body amplitude (Hartree-Fock; the second-order direct and
//    exchange diagrams, whose Matsubara sums are done in closed form with
//    Fermi functions), momenta summed over the whole grid;
//  * the same second order in the FLEX form, sum_t c_t M_t chi0 M'_t with
//    chi0 the bare bubble, closed in the same way, for any pairs of
//    norb^2 x norb^2 vertices.
// Conventions as in numcore/orbital/kanamori.hpp: momenta k = 2 pi
// (i1 / L1, i2 / L2), index i1 * L2 + i2; w_n = pi (2n + 1) / beta;
// self-energies are the spin-up block, norb x norb row-major (spin-down is the
// same by symmetry).

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace orbital_oracle {

using real = long double;
using cplx = std::complex<long double>;

constexpr int norb = 2;
constexpr int nso = 2 * norb;  // spin-orbitals

constexpr int spin_orbital(int spin, int a) { return spin * norb + a; }

// w c+_i c+_j c_l c_k
struct OperatorTerm {
    real w;
    int i, j, l, k;
};

struct KanamoriLD {
    std::array<real, norb> U;
    real Up, J, Jp;
};

// The four Kanamori terms written out in operators (see kanamori.hpp for the
// Hamiltonian).
std::vector<OperatorTerm> kanamori_terms(const KanamoriLD& interaction);

// A[((i * nso + j) * nso + k) * nso + l] = A_{ij,kl}, antisymmetric in (ij)
// and in (kl).
std::vector<real> antisymmetrised(const std::vector<OperatorTerm>& terms);

// t_ab(R): a hopping from orbital b at R to orbital a at 0 (H(k)_ab =
// sum_R t_ab(R) exp(i k.R)).
struct Hopping {
    int R1, R2;
    int a, b;
    cplx t;
};

// Appends t_ab(R) and its Hermitian partner t_ba(-R) = conj t_ab(R) (once, as
// a real value, for a diagonal on-site level).
void add_hermitian(std::vector<Hopping>& hoppings, int a, int b, int R1, int R2, cplx t);

struct Band {
    int L1, L2;
    std::vector<Hopping> hoppings;
    real mu;
    real beta;
};

// One momentum: eigenvalues e[n] of H(k) - mu and projectors P[n] (norb x
// norb row-major), H(k) - mu = sum_n e[n] P[n].
struct BandPoint {
    std::array<real, norb> e;
    std::array<std::array<cplx, norb * norb>, norb> P;
};

std::vector<BandPoint> band_points(const Band& band);

real fermi(real beta, real e);

using Matrix = std::array<cplx, norb * norb>;  // orbital matrix, row-major

// rho_ab = <c+_b c_a> per spin, averaged over the grid.
Matrix density(const Band& band);

// The static change of rho to first order in a static local self-energy
// sigma: (1/N) sum_k G0 sigma G0 summed over frequencies.
Matrix density_response(const Band& band, const Matrix& sigma);

// Hartree-Fock: Sigma_{ik} = sum_{jl} A_{ij,kl} rho_{lj} for a
// spin-independent rho (orbital matrix), spin-up block.
Matrix first_order_sigma(const std::vector<real>& A, const Matrix& rho);

// The second-order direct and exchange diagrams with the bare band at grid
// momentum index kindex and fermionic frequency index n:
//   Sigma_{ab}(k, i w_n) = 1/2 sum_{pqr} A_{ar,pq} A_{pq,br}
//       [(1-f_p)(1-f_q) f_r + f_p f_q (1-f_r)] / (i w_n + e_r - e_p - e_q)
// over single-particle states p, q, r of the band (momentum conserved,
// k + k_r = k_p + k_q).
Matrix second_order_sigma(const Band& band, const std::vector<real>& A, int kindex, int n);

// The same diagrams with no momentum at all: the band's grid taken as a
// periodic cluster of L1 x L2 sites (site s = i1 * L2 + i2 at R = (i1, i2)),
// its one-body matrix diagonalised numerically (so real hoppings only), the
// interaction acting on each site. Returns Sigma(k, i w_n) at every grid
// momentum (index as above), each the Fourier sum
// Sigma(k)_ab = sum_s Sigma_{(a, site 0), (b, site s)} exp(i k.R_s).
std::vector<Matrix> second_order_sigma_real_space(const Band& band, const std::vector<real>& A, int n);

// H = V diag(E) V^T for a real symmetric dim x dim row-major matrix (cyclic
// Jacobi rotations; columns of V are the eigenvectors).
void symmetric_eigen(std::vector<real> H, int dim, std::vector<real>& E, std::vector<real>& V);

// One term c M chi0 M' of the FLEX-form second-order exchange interaction.
struct BubbleTerm {
    real c;
    std::vector<real> left;   // norb^2 x norb^2, slot(l1, l2) = l1 * norb + l2
    std::vector<real> right;
};

// Sigma_{l1l2}(k) = (T/N) sum_q V_{l1l3,l2l4}(q) G0_{l3l4}(k - q) with
// V = sum_t c_t left_t chi0 right_t and
// chi0_{l1l2,l3l4}(q) = -(T/N) sum_p G0_{l1l3}(p + q) G0_{l4l2}(p).
Matrix flex_form_sigma(const Band& band, const std::vector<BubbleTerm>& terms, int kindex, int n);

}  // namespace orbital_oracle

#pragma once
// The on-site Kanamori interaction of a multi-orbital band and its
// particle-hole vertices in the spin and charge channels.
//
// Band: H(k)_ab = sum_R t_ab(R) exp(i k.R), Hermitian (t_ba(-R) = conj t_ab(R)),
// orbitals a = 0 .. norb-1, the same for both spins;
//   G(k) = [(i w_n + mu) - H(k) - Sigma(k)]^-1   (norb x norb, per spin).
//
// Interaction on each site, n_a = n_a,up + n_a,dn:
//   H_int = sum_a U_a n_a,up n_a,dn
//         + U'  sum_{a<b} n_a n_b
//         + J   sum_{a<b} sum_{s,s'} c+_{a s} c+_{b s'} c_{a s'} c_{b s}
//         + J'  sum_{a!=b} c+_{a up} c+_{a dn} c_{b dn} c_{b up}.
// The J term is the whole Hund exchange: for s = s' it is -J n_{a s} n_{b s},
// for s != s' the spin flip. With U' = U - 2J and J' = J (the defaults) the
// interaction is invariant under rotations in orbital space for equal U_a.
//
// Slot table: a particle-hole pair (l1 l2) of orbitals is one combined index
//   slot(l1, l2) = l1 * norb + l2        (row-major, l1 outer),
// so that a vertex or a susceptibility is a dense norb^2 x norb^2 matrix
// M[slot(l1, l2) * norb^2 + slot(l3, l4)] = M_{l1l2,l3l4}, row-major.
// For two orbitals the slots are 11, 12, 21, 22 (0-based: 00, 01, 10, 11).
//
// Vertices (a != b; every element not listed is zero):
//   spin   S_{aa,aa} = U_a   S_{aa,bb} = J          S_{ab,ab} = U'        S_{ab,ba} = J'
//   charge C_{aa,aa} = U_a   C_{aa,bb} = 2U' - J    C_{ab,ab} = 2J - U'   C_{ab,ba} = J'
// With them, in the FLEX step (T temperature, N momenta on the grid):
//   chi0_{l1l2,l3l4}(q) = -(T/N) sum_k G_{l1l3}(k+q) G_{l4l2}(k)
//   chi_s = chi0 (1 - S chi0)^-1,   chi_c = chi0 (1 + C chi0)^-1
//   Sigma_{l1l2}(k) = (T/N) sum_q V_{l1l3,l2l4}(q) G_{l3l4}(k - q)
//   V = 3/2 S chi_s S + 1/2 C chi_c C - 1/4 (3 S chi0 S + C chi0 C)
// (matrix products over slots). The subtraction removes the second order
// counted twice by the two ladders: at order U^2,
//   V2 = 3/4 S chi0 S + 1/4 C chi0 C
// gives exactly the direct and exchange diagrams of H_int with their spin
// sums; for one orbital V = 3/2 U^2 chi_s + 1/2 U^2 chi_c - U^2 chi0.
// Contracted with G as above, (S - C) chi0 (3S + C) gives zero, so forms
// differing from this one by multiples of it give the same Sigma (the mean of
// -1/4 (S + C) chi0 (S + C) and -1/2 (S chi0 S + C chi0 C), for instance);
// those two alone miss the second order by equal and opposite amounts
// (about 13 % of it on a generic two-orbital band, tests/orbital).
// and the first-order (Hartree-Fock) self-energy, static and local,
//   Sigma^HF_{l1l2} = [3/2 S - 1/2 C]_{l1l3,l2l4} rho_{l3l4},
//   rho_ab = <c+_b c_a> per spin.
// For one orbital S = C = U and Sigma^HF = U rho.
//
// Errors: std::invalid_argument with a one-line message naming the value.

#include <cstddef>
#include <vector>

namespace numcore::orbital {

struct Kanamori {
    std::vector<double> U;  // intra-orbital U_a, one per orbital
    double Up = 0.0;        // inter-orbital U'
    double J = 0.0;         // Hund exchange
    double Jp = 0.0;        // pair hopping J'
};

// The usual parameters: U_a = U for all norb orbitals, U' = U - 2J, J' = J.
Kanamori kanamori_defaults(std::size_t norb, double U, double J);

// Throws unless the interaction holds norb >= 1 values of U_a and U_a, U',
// J, J' are all finite. norb is the interaction's own count.
void validate_kanamori(const Kanamori& interaction);

// Throws unless the interaction is valid and has exactly norb orbitals.
void validate_kanamori(const Kanamori& interaction, std::size_t norb);

// The combined index of the pair (l1 l2) among norb orbitals.
constexpr std::size_t slot(std::size_t l1, std::size_t l2, std::size_t norb) { return l1 * norb + l2; }

// S and C as dense norb^2 x norb^2 row-major matrices (norb = U.size()),
// validated first.
std::vector<double> spin_vertex(const Kanamori& interaction);
std::vector<double> charge_vertex(const Kanamori& interaction);

}  // namespace numcore::orbital

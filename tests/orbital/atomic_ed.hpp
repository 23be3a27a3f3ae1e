#pragma once
// Exact diagonalisation of one site with two orbitals and both spins
// (16 Fock states), long double: the interacting Green's function of
//   H = sum_{ab, s} (h_ab - mu delta_ab) c+_{a s} c_{b s} + lambda H_int,
// H_int given as operator products (two_orbital_oracle.hpp), and from it the
// self-energy Sigma = G0^-1 - G^-1 (spin-up block) and its first and second
// order in lambda.
//
// Fock states are bit patterns over the spin-orbitals (bit i set: i
// occupied); c+_i carries the sign (-1)^(number of occupied j < i).
// h is real symmetric here, so H is a real symmetric matrix, diagonalised by
// cyclic Jacobi rotations.

#include "two_orbital_oracle.hpp"

namespace orbital_oracle {

struct Site {
    std::array<real, norb * norb> h;  // on-site one-body matrix, real symmetric
    real mu;
    real beta;
};

// G_ab(i w_n) of spin up, Lehmann sum over all eigenstates.
Matrix atomic_green(const Site& site, const std::vector<OperatorTerm>& terms, real lambda, int n);

// Sigma(i w_n) at interaction strength lambda.
Matrix atomic_sigma(const Site& site, const std::vector<OperatorTerm>& terms, real lambda, int n);

// The first and second coefficients of Sigma in lambda, from Sigma at
// lambda = +-h, +-2h (errors O(h^4) in both).
struct SigmaOrders {
    Matrix first;
    Matrix second;
};
SigmaOrders atomic_sigma_orders(const Site& site, const std::vector<OperatorTerm>& terms, real h, int n);

}  // namespace orbital_oracle

#pragma once
// A stored field of a solution (or a pairing gap) at Matsubara indices and
// imaginary times of the caller's choosing, per momentum: what
// Solution.at_matsubara / at_time return. Plain functions over the stored
// arrays; the representation says where the slices are.
//
// Uniform grid (N slices, fermionic n = 0..N-1, bosonic m = 0..N-1):
//   Matsubara: the stored slice; a negative fermionic n by conjugation,
//     f(k, -i w_n) = conj f(k, i w_{n'}) with n' = -n - 1; a negative bosonic m
//     as |m| (the fields are even in nu); any other index is refused
//     (std::out_of_range naming the stored range).
//   Time: the grid's own frequency -> time transform (numcore/flex's
//     to_time_fermion / to_time_boson, which end in real space; the asked
//     slices go back to momentum by the lattice FFT) at its nodes
//     tau_l = l beta / (2N), l = 0..2N. G goes with its bare propagator
//     1/(i w - xi_k) taken out and its exact image added; Sigma with its tail
//     c/(i w) + d/(i w)^2 (c, d from the last frequency) taken out and its
//     image -c/2 + d (tau/2 - beta/4) added; the bosonic fields with their
//     a/nu^2 tail (a from the last frequency) taken out and its image
//     (beta/2)(x^2 - x + 1/6), x = tau/beta, added; the gap as the plain
//     truncated sum. A tau between nodes is refused (std::out_of_range
//     naming the spacing): the truncated sums are not meant between nodes.
//     A tau within 1e-9 beta of a node is that node.
// DLR: at a node the stored slice; elsewhere from the values at the nodes
//   through the basis's own maps
//   (numcore/dlr/dlr.hpp): fermion_row / boson_row at any index, the nodes'
//   values -> time-node values (FlexNodes::fermion_to_time, boson_to_time)
//   and time_row_before_end at 0 <= tau <= beta. Accurate to the basis's eps
//   at every Matsubara frequency and time, provided omega_max covers the
//   spectra. Bosonic fields and the gap are real: the real part is kept.
//
// Output: point-major, out[p * sites + s] for the p-th requested point.
// Errors: std::out_of_range (index or time outside what is stored),
// std::invalid_argument (sizes that do not match).

#include <cstddef>
#include <span>
#include <vector>

#include "numcore/dlr/dlr_flex.hpp"
#include "numcore/flex/grid.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::python {

// Where the slices of a field are: the DLR's nodes when `nodes` is set, else
// the uniform grid `grid` (grid.side, side2 and beta are used in both cases).
struct Slices {
    const dlr::FlexNodes* nodes = nullptr;
    flex::Grid grid{};
};

// Complex fermionic fields (G, Sigma).
std::vector<Complex> fermion_at_matsubara(const Slices& where, std::span<const Complex> field,
                                          std::span<const long> n);
// Real fermionic fields even in w (the pairing gap): real values.
std::vector<double> even_fermion_at_matsubara(const Slices& where, std::span<const double> field,
                                              std::span<const long> n);
// Real bosonic fields (chi0, chi_s, chi_c).
std::vector<double> boson_at_matsubara(const Slices& where, std::span<const double> field, std::span<const long> m);

// What a fermionic field is in time, for the uniform grid's tail treatment.
enum class FermionKind { propagator, self_energy, plain };

// xi = eps(k) - mu per site (read for FermionKind::propagator only).
std::vector<double> fermion_at_time(const Slices& where, std::span<const Complex> field, FermionKind kind,
                                    std::span<const double> xi, std::span<const double> tau);
std::vector<double> even_fermion_at_time(const Slices& where, std::span<const double> field,
                                         std::span<const double> tau);
std::vector<double> boson_at_time(const Slices& where, std::span<const double> field, std::span<const double> tau);

} // namespace numcore::python

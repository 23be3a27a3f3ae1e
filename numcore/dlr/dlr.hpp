#pragma once
// The discrete Lehmann representation (DLR) of imaginary-time functions: a
// few real frequencies omega_l whose kernels
//     K(tau, omega) = exp(-tau omega) / (1 + exp(-omega)),   tau in [0, 1],
// span, to a relative accuracy eps, every function
//     G(tau) = int_{-Lambda}^{Lambda} d omega rho(omega) K(tau, omega)
// (all in units where beta = 1: at inverse temperature beta, tau stands for
// tau / beta and omega for beta * omega, so Lambda = beta * omega_max).
//
// The basis is built once from (Lambda, eps):
//   * omega_l: pivoted Gram-Schmidt (rank-revealing QR) on the columns of K
//     sampled on composite Chebyshev grids (24 points a panel) refined
//     dyadically towards tau = 0, tau = 1 and omega = 0; the rank r is where
//     the largest remaining column norm falls below eps times the largest
//     column norm;
//   * time nodes tau_k: pivoted Gram-Schmidt on the rows of the r selected
//     columns (r nodes);
//   * Matsubara nodes: pivoted Gram-Schmidt on the rows of the Matsubara
//     kernels at the omega_l over a candidate set of indices (every |n| <= 64,
//     then geometric with ratio 1.05 out to about 10 Lambda), each row
//     normalised first so that the small high-frequency rows, which fix the
//     jump at tau = 0, compete on equal terms; the bosonic
//     selection starts with nu = 0, so the static value is always a node.
//
// Matsubara images (beta = 1). A coefficient vector c stands for
//     G(tau) = sum_l c_l K(tau, omega_l),
//     G(i nu_n) = int_0^1 dtau exp(i nu_n tau) G(tau) = sum_l c_l K_F(n, omega_l),
//         K_F(n, omega) = 1 / (omega - i nu_n),            nu_n = (2n + 1) pi,
//     B(i nu_m) = sum_l c_l K_B(m, omega_l),
//         K_B(m, omega) = tanh(omega / 2) / (omega - i nu_m), nu_m = 2 m pi
//                         (1/2 at m = 0, omega = 0).
// Bosonic functions use the same fermionic kernel in time: a bosonic
// spectral function rho_B (odd, ~omega near 0) becomes the fermionic weight
// rho_B(omega) coth(omega / 2), which is regular, and the constant (nu = 0
// only) part is K(tau, 0) = 1/2. So one set of omega_l and one set of time
// nodes serve both statistics, a product of fermionic functions at the time
// nodes (the bubble) needs no second grid, and the bosonic kernel's pole at
// omega = 0 never appears. At inverse temperature beta, Matsubara values are
// beta times the beta = 1 values: divide by beta before the *_to_time maps and
// coefficient solves here, multiply after the time_to_* maps.
//
// Ill-conditioning: the coefficient systems (r x r kernel matrices at the
// nodes) are ill-conditioned, the maps between values are not. Every map
// between values is one precomputed dense r x r matrix, formed by LU solves
// with partial pivoting (never an explicit inverse); coefficient solves use
// the stored pivoted LU factors. Errors are meant on values.
//
// Time nodes near tau = 1 are kept as their distance to 1 as well
// (tau_reflected), so kernels and closed forms at a node never lose the
// digits of 1 - tau.
//
// Storage: matrices are row-major r x r: out[j] = sum_i M[j * r + i] in[i].
// Fields of several columns are node-major: value of column s at node i at
// i * columns + s. Errors: std::invalid_argument naming the value for a
// Lambda outside [1, 1e7] or an eps outside [1e-15, 1e-2]; std::runtime_error
// when a node matrix is singular. The basis is a plain value; it owns
// everything it holds.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace numcore::dlr {

using cdouble = std::complex<double>;

// Pivoted LU factors of an r x r matrix A (row-major): row i of L U is row
// pivot[i] of A; L has a unit diagonal and is stored below it in `lu`, U on
// and above it.
template <class T>
struct LuFactors {
    int size = 0;
    std::vector<T> lu;
    std::vector<int> pivot;
};

struct Basis {
    double lambda = 0.0;
    double eps = 0.0;
    int rank = 0;                        // r
    std::vector<double> omega;           // r frequencies, ascending
    std::vector<double> tau;             // r time nodes in [0, 1], ascending
    std::vector<double> tau_reflected;   // 1 - tau, to full relative accuracy
    std::vector<int> fermion_n;          // r fermionic indices n, nu_n = (2n + 1) pi
    std::vector<int> boson_m;            // r bosonic indices m, nu_m = 2 m pi, ascending
    int boson_static = 0;                // the position of m = 0 in boson_m

    std::vector<double> time_kernel;     // K(tau_k, omega_l): coefficients -> time values
    std::vector<double> time_reflection; // time values -> values at 1 - tau_k
    std::vector<cdouble> time_to_fermion; // time values -> G(i nu_n) at the fermionic nodes
    std::vector<cdouble> fermion_to_time; // G(i nu_n) at the nodes -> time values (real part kept)
    std::vector<cdouble> time_to_boson;
    std::vector<cdouble> boson_to_time;

    LuFactors<double> time_lu;           // of time_kernel
    LuFactors<cdouble> fermion_lu;       // of K_F(n_k, omega_l)
    LuFactors<cdouble> boson_lu;         // of K_B(m_k, omega_l)
};

// Builds the basis (see above). Takes well under a second at Lambda = 1e5.
Basis make_basis(double lambda, double eps);

// The kernels, evaluated without overflow for any sign of omega.
double kernel(double tau, double omega);
// K(1 - s, omega) = K(s, -omega): the kernel at a distance s before tau = 1.
double kernel_before_end(double s, double omega);
cdouble fermion_kernel(long n, double omega);
cdouble boson_kernel(long m, double omega);

// K(tau_k, omega) at time node k, and at 1 - tau_k.
double node_kernel(const Basis& b, int k, double omega);
double node_kernel_reflected(const Basis& b, int k, double omega);

// Coefficients of `columns` functions from their values (node-major, r x
// columns); std::invalid_argument when a span is shorter than r * columns.
// Evaluations read the first r coefficients.
void coefficients_from_time(const Basis& b, std::span<const double> values, std::span<double> coefficients,
                            int columns = 1);
// From Matsubara values at the nodes; the real part of the solution is kept
// (a function real in tau has real coefficients).
void coefficients_from_fermion(const Basis& b, std::span<const cdouble> values, std::span<double> coefficients,
                               int columns = 1);
void coefficients_from_boson(const Basis& b, std::span<const cdouble> values, std::span<double> coefficients,
                             int columns = 1);

// Evaluations of one function from its coefficients.
double evaluate_time(const Basis& b, std::span<const double> coefficients, double tau);
double evaluate_time_before_end(const Basis& b, std::span<const double> coefficients, double s);
cdouble evaluate_fermion(const Basis& b, std::span<const double> coefficients, long n);
cdouble evaluate_boson(const Basis& b, std::span<const double> coefficients, long m);

// The row that maps values at the time nodes to the value at 1 - s (s = 1 - tau):
// value = sum_k row[k] values[k].
std::vector<double> time_row_before_end(const Basis& b, double s);

// Rows that map values at the Matsubara nodes to the value at another
// frequency, value = sum_k row[k] values[k] (a function of the basis: real
// coefficients): fermionic at i nu for any real nu (nu = (2n + 1) pi at
// index n; between them, the fit's analytic continuation), bosonic at index m.
// Solved with the transposed node kernel's pivoted factors, never through
// the coefficients, so the row is as accurate as the values.
std::vector<cdouble> fermion_row(const Basis& b, double nu);
std::vector<cdouble> boson_row(const Basis& b, long m);

// out = M in for a row-major r x r matrix and node-major fields whose rows
// are `stride` apart, over `columns` columns (a caller may hand a block of
// columns to each thread). Each output value is 0.0 plus the terms of nodes
// 0, 1, ..., r - 1 in that order, each term rounded on its own (no fused
// multiply-add), so the bytes do not depend on how columns are split nor on
// the vector instructions used. `in` and `out` may be the same field (each
// block of columns is read in full before any of it is written); columns
// outside [0, columns) are not touched.
void apply(int r, const double* m, const double* in, double* out, std::size_t columns, std::size_t stride);
// Complex M, real in, complex out (terms Re M x and Im M x).
void apply_to_real(int r, const cdouble* m, const double* in, cdouble* out, std::size_t columns,
                   std::size_t stride);
// Complex M, complex in, the real part of the product out (terms Re M Re x - Im M Im x).
void apply_keep_real(int r, const cdouble* m, const cdouble* in, double* out, std::size_t columns,
                     std::size_t stride);
// The same with input rows `in_stride` apart and output rows `out_stride` apart.
void apply(int r, const double* m, const double* in, std::size_t in_stride, double* out, std::size_t out_stride,
           std::size_t columns);
void apply_to_real(int r, const cdouble* m, const double* in, std::size_t in_stride, cdouble* out,
                   std::size_t out_stride, std::size_t columns);
void apply_keep_real(int r, const cdouble* m, const cdouble* in, std::size_t in_stride, double* out,
                     std::size_t out_stride, std::size_t columns);

} // namespace numcore::dlr

#pragma once
// Internal to numcore/eliashberg: the largest algebraic eigenvalue of a real
// operator given only by its action, and its eigenvector.
//
// The operator is meant to be symmetric up to small discretisation errors
// (the symmetrised pairing kernel |G| V |G| applied by FFT is symmetric in
// exact arithmetic with an infinite frequency sum, not exactly so on the
// truncated grid). The method is Rayleigh-Ritz on an orthonormal search space
// V with the images W = A V kept beside it:
//   * H = V^T W; the Ritz value is the largest eigenvalue of (H + H^T)/2,
//     refined to the nearby eigenvalue of H itself by inverse iteration, so
//     that the residual |A x - theta x| can fall to zero even when A is not
//     exactly symmetric;
//   * the search space grows by the residual (which keeps it a Krylov space,
//     as in Lanczos/Arnoldi), orthogonalised twice against V;
//   * when it is full it restarts from the current Ritz vector and the next
//     few Ritz vectors of the symmetric part (thick restart), W being carried
//     along by the same linear combinations, so a restart costs no application.
// Being Rayleigh-Ritz on the algebraic order, a large negative eigenvalue is
// never mistaken for the leading one (plain power iteration would take it).
//
// An operator that is far from symmetric in the Euclidean product (the
// kernel on a compact basis, whose nodes stand for unequal shares of the
// frequency sum) takes EigenSettings::symmetric = false: the Ritz values are
// then the eigenvalues of H itself (shifted QR on its Hessenberg form), the
// one with the largest real part among the real ones is taken (the exact
// spectrum is real: the kernel is similar to a symmetric one), and its
// vector and those of the next real Ritz values for the thick restart come
// from inverse iteration on H. The symmetric part would mislead there: a
// rank-one contact term u v^T with u and v far apart puts its largest
// eigenvalue where H has none, and the search stalls.
//
// The operator must map the caller's subspace (a symmetry channel) into itself:
// the search space stays in the span of the start vector's images.
// Every reduction runs in a fixed order: the result's bytes depend only on the
// inputs.

#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace numcore::eliashberg::detail {

struct EigenSettings {
    double tolerance = 1e-8; // on |A x - theta x| and the change of theta, relative to
                             // the largest |Ritz value| (the operator's scale)
    int max_applications = 500;
    int subspace = 20;       // largest search space; >= 3
    int threads = 1;         // for the vector loops; <= 0: OpenMP default
    // Asked after every Ritz step with (applications so far, theta, residual);
    // false ends the search there, not converged, with that estimate kept.
    // Empty: never asked.
    std::function<bool(int, double, double)> keep_going{};
    // Whether the operator is symmetric up to small errors (above).
    bool symmetric = true;
};

struct EigenResult {
    double value = 0.0;          // Ritz value theta
    std::vector<double> vector;  // unit Ritz vector x
    double residual = 0.0;       // |A x - theta x|
    bool converged = false;
    int applications = 0;        // calls of the operator
    bool stopped = false;        // ended by keep_going
};

// out = A in; in and out do not alias, out is overwritten.
using Operator = std::function<void(std::span<const double> in, std::span<double> out)>;

// `start` must not vanish. Throws std::invalid_argument on a bad setting or a
// zero start vector.
EigenResult largest_algebraic_eigenpair(const Operator& apply, std::span<const double> start,
                                        const EigenSettings& settings);

// The eigenvalues (descending) and orthonormal eigenvectors (column j at
// vectors[i * n + j]) of a small symmetric matrix, by cyclic Jacobi rotations.
void symmetric_eigen(int n, std::vector<double> matrix, std::vector<double>& values,
                     std::vector<double>& vectors);

// The eigenvalues of a small real matrix (row-major n x n), complex ones in
// conjugate pairs, in no particular order: Hessenberg reduction, then
// single-shift QR in complex arithmetic with Wilkinson shifts and
// deflation. Empty when the iteration does not converge (it always has in
// practice; the caller must cope).
std::vector<std::complex<double>> general_eigenvalues(int n, const std::vector<double>& matrix);

} // namespace numcore::eliashberg::detail

#pragma once
// Internal to numcore (the Anderson mixer and the pairing eigen-solver): one
// small dense solve A z = b, Gaussian elimination with partial pivoting,
// row-major m x m, in place (a is destroyed, b becomes z).

#include <cmath>
#include <cstddef>
#include <utility>

namespace numcore::flex::detail {

enum class SingularPivot {
    fail,    // a pivot exactly 0 ends the solve: returns false
    replace, // a pivot below `tiny` in size becomes `tiny` (an inverse-iteration solve at an eigenvalue)
};

inline bool dense_solve(int m, double* a, double* b, SingularPivot singular, double tiny = 0.0)
{
    for (int c = 0; c < m; ++c) {
        int p = c;
        for (int r = c + 1; r < m; ++r) {
            if (std::fabs(a[std::size_t(r) * m + c]) > std::fabs(a[std::size_t(p) * m + c])) {
                p = r;
            }
        }
        if (p != c) {
            for (int k = 0; k < m; ++k) {
                std::swap(a[std::size_t(p) * m + k], a[std::size_t(c) * m + k]);
            }
            std::swap(b[p], b[c]);
        }
        double& pivot = a[std::size_t(c) * m + c];
        if (singular == SingularPivot::fail) {
            if (pivot == 0.0) {
                return false;
            }
        } else if (std::fabs(pivot) < tiny) {
            pivot = tiny;
        }
        for (int r = c + 1; r < m; ++r) {
            const double factor = a[std::size_t(r) * m + c] / pivot;
            for (int k = c; k < m; ++k) {
                a[std::size_t(r) * m + k] -= factor * a[std::size_t(c) * m + k];
            }
            b[r] -= factor * b[c];
        }
    }
    for (int r = m - 1; r >= 0; --r) {
        double v = b[r];
        for (int k = r + 1; k < m; ++k) {
            v -= a[std::size_t(r) * m + k] * b[k];
        }
        b[r] = v / a[std::size_t(r) * m + r];
    }
    return true;
}

} // namespace numcore::flex::detail

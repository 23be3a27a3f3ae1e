#pragma once
// Internal to numcore/dlr: loops over independent items spread over OpenMP
// threads (numcore/flex/parallel.hpp: each item computed by the same
// operations whichever thread takes it; sums across items are left to the
// caller, in item order), the lattice FFT of one L1 x L2 slice by the
// library's engine (numcore/fft/fft.hpp) with its caller-owned work and table
// areas, and the step's products in time on one slice.

#include <cstddef>
#include <vector>

#include "numcore/fft/fft.hpp"
#include "numcore/flex/parallel.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::dlr::detail {

// The loops over nodes and slices: numcore's one threading helper, which also
// carries an exception thrown in any item out of the parallel region.
using numcore::flex::detail::for_each_item;

// One thread's plan for L1 x L2 slices stored row after row (x * L2 + y).
struct SlicePlan {
    int side1;
    int side2;
    std::vector<int> work;
    std::vector<double> table;
    std::vector<double*> rows;
    std::vector<Complex> slice;

    SlicePlan(int l1, int l2)
        : side1(l1), side2(l2), work(std::size_t(fft_2d_work_ints(l1, l2)), 0),
          table(std::size_t(fft_2d_table_doubles(l1, l2)), 0.0), rows(std::size_t(l1)),
          slice(std::size_t(l1) * std::size_t(l2))
    {
    }
    // Two real slices into one complex one (b null: a alone, imaginary 0).
    void load(const double* a, const double* b)
    {
        const std::size_t n = slice.size();
        for (std::size_t i = 0; i < n; ++i) {
            slice[i] = Complex{a[i], b != nullptr ? b[i] : 0.0};
        }
    }
    // The transformed pair back, times scale (to_b null: a alone).
    void store(double* to_a, double* to_b, double scale) const
    {
        const std::size_t n = slice.size();
        for (std::size_t i = 0; i < n; ++i) {
            to_a[i] = slice[i].re * scale;
        }
        if (to_b != nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                to_b[i] = slice[i].im * scale;
            }
        }
    }
    // sign < 0: sum_r e^{-ik.r}; sign >= 0: e^{+ik.r}; unscaled; on `slice`.
    void run(int sign)
    {
        double* base = reinterpret_cast<double*>(slice.data());
        for (int x = 0; x < side1; ++x) {
            rows[std::size_t(x)] = base + std::size_t(2 * side2) * std::size_t(x);
        }
        complex_fft_2d(side1, 2 * side2, sign, rows.data(), work.data(), table.data());
    }
};

// The two products in time on one L1 x L2 slice, each value at r with its
// partner at -r (-y is at L2 - y, y = 0 at 0):
//   chi0:  c(r) = a(r) b(-r);
//   Sigma: out(r) = [v(r) + u2 a(r) b(-r)] a(r)   (out may be v).
// a = G(tau_k), b = G(beta - tau_k). One definition, so that every form of
// the step (fused or not) gives the same bits.
inline void product_with_reversed(int L1, int L2, const double* a, const double* b, double* c)
{
    for (int x = 0; x < L1; ++x) {
        const int mx = (L1 - x) % L1;
        const double* ax = a + std::size_t(x) * std::size_t(L2);
        const double* bx = b + std::size_t(mx) * std::size_t(L2);
        double* cx = c + std::size_t(x) * std::size_t(L2);
        cx[0] = ax[0] * bx[0];
        for (int y = 1; y < L2; ++y) {
            cx[y] = ax[y] * bx[L2 - y];
        }
    }
}

inline void self_energy_slice(int L1, int L2, const double* a, const double* b, const double* v, double u2,
                              double* out)
{
    for (int x = 0; x < L1; ++x) {
        const int mx = (L1 - x) % L1;
        const double* ax = a + std::size_t(x) * std::size_t(L2);
        const double* bx = b + std::size_t(mx) * std::size_t(L2);
        const double* vx = v + std::size_t(x) * std::size_t(L2);
        double* ox = out + std::size_t(x) * std::size_t(L2);
        ox[0] = (vx[0] + u2 * (ax[0] * bx[0])) * ax[0];
        for (int y = 1; y < L2; ++y) {
            const double chi = ax[y] * bx[L2 - y];
            ox[y] = (vx[y] + u2 * chi) * ax[y];
        }
    }
}

} // namespace numcore::dlr::detail

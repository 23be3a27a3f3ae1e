#pragma once
// Internal to numcore/flex: the caller-owned work and twiddle areas of the
// library's FFT engine (numcore/fft/fft.hpp), sized in one place, and the
// line and lattice transforms the FLEX transforms are built from.
//
// A plan belongs to one thread: the engine writes its bit-reversal scratch
// into `work` on every call, and builds the twiddle table on the first call
// only (work[0] then records the table held), so a plan reused for many
// lines of one length builds its table once.

#include <cstddef>
#include <vector>

#include "numcore/fft/fft.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex::detail {

// Lengths the engine transforms (n counts complex values): 2^a 3^b 5^c.
inline bool fft_length_ok(int n) { return fft_length_supported(n); }

// One-dimensional transforms of n complex values, in place.
struct LinePlan {
    int n = 0;
    std::vector<int> work;
    std::vector<double> table;

    explicit LinePlan(int length)
        : n(length), work(std::size_t(fft_1d_work_ints(length)), 0),
          table(std::size_t(fft_1d_table_doubles(length)), 0.0)
    {
    }
    // sign < 0: X[k] = sum_j x[j] exp(-2 pi i jk/n); sign >= 0: exp(+...). Unscaled.
    void run(int sign, Complex* data)
    {
        complex_fft_1d(2 * n, sign, reinterpret_cast<double*>(data), work.data(), table.data());
    }
};

// Two-dimensional transforms of an L1 x L2 slice of complex values stored
// row after row (value (x, y) at x * L2 + y), in place.
struct LatticePlan {
    int side1 = 0;
    int side2 = 0;
    std::vector<int> work;
    std::vector<double> table;
    std::vector<double*> rows;

    LatticePlan(int l1, int l2)
        : side1(l1), side2(l2), work(std::size_t(fft_2d_work_ints(l1, l2)), 0),
          table(std::size_t(fft_2d_table_doubles(l1, l2)), 0.0), rows(std::size_t(l1), nullptr)
    {
    }
    void run(int sign, Complex* slice)
    {
        double* base = reinterpret_cast<double*>(slice);
        for (int x = 0; x < side1; ++x) {
            rows[std::size_t(x)] = base + std::size_t(2 * side2) * std::size_t(x);
        }
        complex_fft_2d(side1, 2 * side2, sign, rows.data(), work.data(), table.data());
    }
};

} // namespace numcore::flex::detail

#pragma once
// Internal to numcore/flex: the caller-owned work and twiddle areas of the
// library's FFT engine (numcore/fft/fft.hpp), sized in one place, and the
// line and lattice transforms the FLEX transforms are built from.
//
// A plan belongs to one thread: the engine writes its bit-reversal scratch
// into `work` on every call, and builds the twiddle table on the first call
// only (work[0] then records the table held), so a plan reused for many
// lines of one length builds its table once.

#include <cmath>
#include <cstddef>
#include <vector>

#include "numcore/fft/fft.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex::detail {

// Lengths the engine transforms (n counts complex values). The engine takes
// powers of two today; this is the one place that says so.
inline bool fft_length_ok(int n) { return n >= 1 && (n & (n - 1)) == 0; }

// Work ints and table doubles of a transform over `doubles` doubles (the
// longest line the call touches): the bit-reversal index needs at most
// 2^floor((log2 doubles - 1)/2) <= sqrt(doubles) ints after the two header
// ints, the table doubles/4 doubles.
inline int fft_work_ints(int doubles) { return 4 + static_cast<int>(std::sqrt(double(doubles))) + 1; }
inline int fft_table_doubles(int doubles) { return doubles / 4 > 4 ? doubles / 4 : 4; }

// One-dimensional transforms of n complex values, in place.
struct LinePlan {
    int n = 0;
    std::vector<int> work;
    std::vector<double> table;

    explicit LinePlan(int length)
        : n(length), work(std::size_t(fft_work_ints(2 * length)), 0),
          table(std::size_t(fft_table_doubles(2 * length)), 0.0)
    {
    }
    // sign < 0: X[k] = sum_j x[j] exp(-2 pi i jk/n); sign >= 0: exp(+...). Unscaled.
    void run(int sign, Complex* data)
    {
        complex_fft_1d(2 * n, sign, reinterpret_cast<double*>(data), work.data(), table.data());
    }
};

// Two-dimensional transforms of an L x L slice of complex values stored row
// after row (value (x, y) at x * L + y), in place.
struct LatticePlan {
    int side = 0;
    std::vector<int> work;
    std::vector<double> table;
    std::vector<double*> rows;

    explicit LatticePlan(int l)
        : side(l), work(std::size_t(fft_work_ints(2 * l)), 0), table(std::size_t(fft_table_doubles(2 * l)), 0.0),
          rows(std::size_t(l), nullptr)
    {
    }
    void run(int sign, Complex* slice)
    {
        double* base = reinterpret_cast<double*>(slice);
        for (int x = 0; x < side; ++x) {
            rows[std::size_t(x)] = base + std::size_t(2 * side) * std::size_t(x);
        }
        complex_fft_2d(side, 2 * side, sign, rows.data(), work.data(), table.data());
    }
};

} // namespace numcore::flex::detail

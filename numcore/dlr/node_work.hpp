#pragma once
// Internal to numcore/dlr: loops over independent items spread over OpenMP
// threads (numcore/flex/parallel.hpp: each item computed by the same
// operations whichever thread takes it; sums across items are left to the
// caller, in item order), and the lattice FFT of one L x L slice by the
// library's engine (numcore/fft/fft.hpp) with its caller-owned work and table
// areas.

#include <cstddef>
#include <vector>

#include "numcore/fft/fft.hpp"
#include "numcore/flex/parallel.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::dlr::detail {

// The loops over nodes and slices: numcore's one threading helper, which also
// carries an exception thrown in any item out of the parallel region.
using numcore::flex::detail::for_each_item;

// One thread's plan for L x L slices stored row after row.
struct SlicePlan {
    int side;
    std::vector<int> work;
    std::vector<double> table;
    std::vector<double*> rows;
    std::vector<Complex> slice;

    explicit SlicePlan(int l)
        : side(l), work(std::size_t(fft_2d_work_ints(l, l)), 0), table(std::size_t(fft_2d_table_doubles(l, l)), 0.0),
          rows(std::size_t(l)), slice(std::size_t(l) * std::size_t(l))
    {
    }
    // sign < 0: sum_r e^{-ik.r}; sign >= 0: e^{+ik.r}; unscaled; on `slice`.
    void run(int sign)
    {
        double* base = reinterpret_cast<double*>(slice.data());
        for (int x = 0; x < side; ++x) {
            rows[std::size_t(x)] = base + std::size_t(2 * side) * std::size_t(x);
        }
        complex_fft_2d(side, 2 * side, sign, rows.data(), work.data(), table.data());
    }
};

} // namespace numcore::dlr::detail

#pragma once
// Internal to numcore/dlr: loops over independent items spread over OpenMP
// threads (each item computed by the same operations whichever thread takes
// it; sums across items are left to the caller, in item order), and the
// lattice FFT of one L x L slice by the library's engine (numcore/fft/fft.hpp)
// with its caller-owned work and table areas.

#include <cstddef>
#include <vector>

#include "numcore/fft/fft.hpp"
#include "numcore/model/complex.hpp"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace numcore::dlr::detail {

// Below this many values in all a loop stays on the calling thread.
inline constexpr std::ptrdiff_t smallest_threaded_work = std::ptrdiff_t(1) << 14;

template <class Make, class Body>
void for_each_item(int threads, std::ptrdiff_t count, std::ptrdiff_t values, const Make& make, const Body& body)
{
    if (count <= 0) {
        return;
    }
#ifdef _OPENMP
    const int nt = values < smallest_threaded_work ? 1 : (threads > 0 ? threads : omp_get_max_threads());
#pragma omp parallel num_threads(nt)
#else
    (void)threads;
    (void)values;
#endif
    {
        auto scratch = make();
#ifdef _OPENMP
#pragma omp for schedule(static)
#endif
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            body(scratch, i);
        }
    }
}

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

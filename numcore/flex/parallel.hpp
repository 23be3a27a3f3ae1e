#pragma once
// Internal to numcore/flex: a loop over independent items spread over
// threads. Every item is computed by the same operations whichever thread
// takes it, so results never depend on the thread count; anything summed
// across items is summed afterwards, in item order, by the caller.

#include <cstddef>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace numcore::flex::detail {

inline int thread_count(int threads)
{
#ifdef _OPENMP
    return threads > 0 ? threads : omp_get_max_threads();
#else
    (void)threads;
    return 1;
#endif
}

// Below this many values in all, a loop runs on the calling thread alone:
// waking a team costs more than such a loop (far more on a loaded machine).
inline constexpr std::ptrdiff_t smallest_threaded_work = std::ptrdiff_t(1) << 15;

// make() builds one thread's scratch (plans, lines); body(scratch, i) does
// item i; `values` is the rough number of values all items touch.
template <class Make, class Body>
void for_each_item(int threads, std::ptrdiff_t count, std::ptrdiff_t values, const Make& make, const Body& body)
{
    if (count <= 0) {
        return;
    }
    [[maybe_unused]] const int nt = values < smallest_threaded_work ? 1 : thread_count(threads);
#ifdef _OPENMP
#pragma omp parallel num_threads(nt)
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

} // namespace numcore::flex::detail

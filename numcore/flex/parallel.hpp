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

// make() builds one thread's scratch (plans, lines); body(scratch, i) does item i.
template <class Make, class Body>
void for_each_item(int threads, std::ptrdiff_t count, const Make& make, const Body& body)
{
    if (count <= 0) {
        return;
    }
    [[maybe_unused]] const int nt = thread_count(threads);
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

#pragma once
// Internal to numcore (flex and eliashberg): the one way loops are spread
// over OpenMP threads.
//
// Contract:
//   * Items are independent; every item is computed by the same operations
//     whichever thread takes it, so results never depend on the thread count.
//     Anything summed across items is summed afterwards, in item order, by
//     the caller (sum_over_chunks does it for chunked sums).
//   * No exception leaves the parallel region (that would terminate the
//     program): an exception thrown by make() or body() on any thread is
//     caught there, the first one kept; the other threads skip the items not
//     yet begun, and after the region the kept exception is rethrown on the
//     calling thread. Which items ran is then unspecified.
//   * Without OpenMP the same code runs on the calling thread alone.
// Every `omp parallel` of numcore lives in this file.

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <vector>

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

// The first exception of a parallel region, kept for the calling thread.
class FirstError {
public:
    void keep(std::exception_ptr e)
    {
#ifdef _OPENMP
#pragma omp critical(numcore_first_error)
#endif
        {
            if (!error_) {
                error_ = std::move(e);
            }
        }
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow() const
    {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

// make() builds one thread's scratch (plans, lines); body(scratch, i) does
// item i of [0, count); `values` is the rough number of values all items
// touch (it decides whether threads are worth waking).
template <class Make, class Body>
void for_each_item(int threads, std::ptrdiff_t count, std::ptrdiff_t values, const Make& make, const Body& body)
{
    if (count <= 0) {
        return;
    }
    [[maybe_unused]] const int nt = values < smallest_threaded_work ? 1 : thread_count(threads);
    FirstError error;
#ifdef _OPENMP
#pragma omp parallel num_threads(nt)
#endif
    {
        // Every thread reaches the worksharing loop below, even one whose
        // scratch failed: a thread missing it would hang the others.
        std::optional<decltype(make())> scratch;
        try {
            scratch.emplace(make());
        } catch (...) {
            error.keep(std::current_exception());
        }
        // Items are handed out one at a time as threads come free: a thread
        // woken late (tens of microseconds on a shared machine) finds the
        // others already at work instead of holding up the loop's end by
        // its whole share.
#ifdef _OPENMP
#pragma omp for schedule(dynamic)
#endif
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            if (!scratch || error.failed()) {
                continue;
            }
            try {
                body(*scratch, i);
            } catch (...) {
                error.keep(std::current_exception());
            }
        }
    }
    error.rethrow();
}

// The same without scratch: body(i).
template <class Body>
void for_each_item(int threads, std::ptrdiff_t count, std::ptrdiff_t values, const Body& body)
{
    for_each_item(
        threads, count, values, [] { return 0; }, [&](int&, std::ptrdiff_t i) { body(i); });
}

// Long vectors cut into chunks of a fixed length that does not depend on the
// thread count; a range of one chunk runs on the calling thread.
inline constexpr std::size_t chunk_length = 16384;

// body(begin, end) for every chunk [begin, end) of [0, n).
template <class Body>
void for_each_chunk(int threads, std::size_t n, const Body& body)
{
    const std::ptrdiff_t chunks = std::ptrdiff_t((n + chunk_length - 1) / chunk_length);
    for_each_item(threads, chunks, chunks > 1 ? smallest_threaded_work : 0, [&](std::ptrdiff_t c) {
        const std::size_t begin = std::size_t(c) * chunk_length;
        const std::size_t end = begin + chunk_length < n ? begin + chunk_length : n;
        body(begin, end);
    });
}

// The sum over chunks, in chunk order, of part(begin, end).
template <class Part>
double sum_over_chunks(int threads, std::size_t n, const Part& part)
{
    const std::size_t chunks = (n + chunk_length - 1) / chunk_length;
    std::vector<double> sums(chunks);
    for_each_chunk(threads, n, [&](std::size_t begin, std::size_t end) { sums[begin / chunk_length] = part(begin, end); });
    double total = 0.0;
    for (double s : sums) {
        total += s;
    }
    return total;
}

// Sum of per-item partial sums, in item order.
inline double ordered_sum(const std::vector<double>& partial)
{
    double total = 0.0;
    for (double v : partial) {
        total += v;
    }
    return total;
}

} // namespace numcore::flex::detail

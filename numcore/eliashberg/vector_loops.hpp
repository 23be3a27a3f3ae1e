#pragma once
// Internal to numcore/eliashberg: loops over long vectors spread over OpenMP
// threads (one thread without OpenMP). The range is cut into chunks of a fixed
// length that does not depend on the thread count; a sum is formed chunk by
// chunk and the chunk sums are added in chunk order, so the bytes of every
// result are the same for any thread count.

#include <cstddef>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace numcore::eliashberg::detail {

inline constexpr std::size_t chunk_length = 16384;

inline int team_size(int threads)
{
#ifdef _OPENMP
    return threads > 0 ? threads : omp_get_max_threads();
#else
    (void)threads;
    return 1;
#endif
}

// body(begin, end) for every chunk [begin, end) of [0, n).
template <class Body>
void for_each_chunk(int threads, std::size_t n, const Body& body)
{
    const std::ptrdiff_t chunks = std::ptrdiff_t((n + chunk_length - 1) / chunk_length);
    [[maybe_unused]] const int team = chunks > 1 ? team_size(threads) : 1;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(team)
#endif
    for (std::ptrdiff_t c = 0; c < chunks; ++c) {
        const std::size_t begin = std::size_t(c) * chunk_length;
        const std::size_t end = begin + chunk_length < n ? begin + chunk_length : n;
        body(begin, end);
    }
}

// sum over chunks, in chunk order, of part(begin, end).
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

} // namespace numcore::eliashberg::detail

// The one threading helper: an exception thrown in any item, or while a
// thread builds its scratch, reaches the caller after the parallel region
// instead of terminating the program; without one, every item runs once.

#include <atomic>
#include <chrono>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "numcore/flex/parallel.hpp"

namespace {

using numcore::flex::detail::for_each_chunk;
using numcore::flex::detail::for_each_item;
using numcore::flex::detail::smallest_threaded_work;

constexpr std::ptrdiff_t items = 64;
constexpr std::ptrdiff_t enough = smallest_threaded_work; // the loop is threaded

TEST(Parallel, EveryItemRunsOnceOnTwoThreads)
{
    std::vector<int> seen(items, 0);
    std::vector<int> thread_of(items, -1);
#ifdef _OPENMP
    // The test is about a real team: the first item each thread takes waits
    // (a few seconds at most) until both threads are inside the loop, so that
    // neither can finish all the items alone, whichever way they are handed out.
    std::atomic<int> present{0};
    const auto start = std::chrono::steady_clock::now();
#endif
    for_each_item(2, items, enough, [&](std::ptrdiff_t i) {
        ++seen[std::size_t(i)];
#ifdef _OPENMP
        thread_of[std::size_t(i)] = omp_get_thread_num();
        present.fetch_or(1 << omp_get_thread_num());
        while (present.load() != 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            std::this_thread::yield();
        }
#endif
    });
    for (int s : seen) {
        EXPECT_EQ(s, 1);
    }
#ifdef _OPENMP
    EXPECT_EQ(std::set<int>(thread_of.begin(), thread_of.end()).size(), 2u);
#endif
}

TEST(Parallel, BadAllocInOneItemReachesTheCaller)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(for_each_item(2, items, enough,
                               [&](std::ptrdiff_t i) {
                                   if (i == items - 3) { // late in the loop
                                       throw std::bad_alloc();
                                   }
                                   ++ran;
                               }),
                 std::bad_alloc);
    EXPECT_LT(ran.load(), int(items));
    // The helper is usable again afterwards (nothing left in a bad state).
    std::atomic<int> again{0};
    for_each_item(2, items, enough, [&](std::ptrdiff_t) { ++again; });
    EXPECT_EQ(again.load(), int(items));
}

// One thread (the second, or the only one without OpenMP) cannot build its
// scratch: the others still finish the loop's barrier, and the caller sees
// the failure.
bool scratch_fails()
{
#ifdef _OPENMP
    return omp_get_thread_num() == 1;
#else
    return true;
#endif
}

TEST(Parallel, FailingScratchReachesTheCaller)
{
    EXPECT_THROW(for_each_item(
                     2, items, enough,
                     [] {
                         if (scratch_fails()) {
                             throw std::bad_alloc();
                         }
                         return std::vector<double>(16);
                     },
                     [](std::vector<double>& scratch, std::ptrdiff_t i) { scratch[0] = double(i); }),
                 std::bad_alloc);
}

TEST(Parallel, FirstOfSeveralExceptionsIsKeptWithItsType)
{
    try {
        for_each_chunk(2, 4 * numcore::flex::detail::chunk_length, [&](std::size_t begin, std::size_t) {
            throw std::runtime_error("chunk " + std::to_string(begin));
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("chunk ", 0), 0u) << e.what();
    }
}

} // namespace

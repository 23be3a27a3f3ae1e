// What a second thread can give on this machine, apart from numcore: the
// figures the two-thread benchmarks are read against (docs/performance.md).
//   arithmetic   independent multiply-adds, no memory: one thread
//                against two, each its half (the ceiling, about 2 on two
//                free cores);
//   cached loads sums of a 128 KiB array (in the core's own L2 cache), each
//                thread its own: two hardware threads of one core would
//                share its load ports and caches and get far below 2;
//   streaming    a = b + s c over arrays of 12 and 48 MiB, each thread its
//                own half, the same half every time;
//   handed over  two threads summing a 3 MiB field (a DLR field's size)
//                that the other core has just written, over the time of
//                summing what each core has just written itself (a
//                transform in two directions reads such halves at every
//                change of direction);
//   latency      one cache line passed back and forth between two threads
//                pinned to CPUs 0 and 1 (Linux), one way.
// Ratios are one thread's time over two threads', per round, rounds
// alternating; medians and quartiles over the rounds.
//   OMP_WAIT_POLICY=passive build/bench/bench/machine_probe

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <omp.h>
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Quartiles {
    double low, median, high;
};

Quartiles quartiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v[(n - 1) / 4], v[(n - 1) / 2], v[3 * (n - 1) / 4]};
}

void report(const char* what, const std::vector<double>& ratio)
{
    const Quartiles q = quartiles(ratio);
    std::printf("%-34s median %.2f (quartiles %.2f to %.2f, %zu rounds)\n", what, q.median, q.low, q.high,
                ratio.size());
}

// n rounds of twelve independent multiply-add chains: no memory traffic.
// Not inlined, so that one thread and two run the same instructions.
[[gnu::noinline]] double arithmetic(long n, double seed)
{
    double a[12];
    for (int k = 0; k < 12; ++k) {
        a[k] = k + seed;
    }
    for (long i = 0; i < n; ++i) {
        for (int k = 0; k < 12; ++k) {
            a[k] = a[k] * 0.999999 + seed;
        }
    }
    double s = 0.0;
    for (int k = 0; k < 12; ++k) {
        s += a[k];
    }
    return s;
}

std::vector<double> arithmetic_rounds(int rounds)
{
    const long n = 1500000;
    std::vector<double> ratio;
    double sink = 0.0;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        sink += arithmetic(2 * n, 1.0);
        const double one = now() - t0;
        t0 = now();
#pragma omp parallel num_threads(2) reduction(+ : sink)
        sink += arithmetic(n, double(omp_get_thread_num()));
        ratio.push_back(one / (now() - t0));
    }
    if (sink == 1.0) {
        std::puts("");
    }
    return ratio;
}

// `sweeps` sums of n values with eight independent accumulators: the loads,
// not the adds' latency, set the pace.
[[gnu::noinline]] double cached_sum(const double* a, std::size_t n, int sweeps)
{
    double s[8] = {};
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            for (int k = 0; k < 8; ++k) {
                s[k] += a[i + std::size_t(k)];
            }
        }
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// One thread summing its array twice as often as each of two threads sums
// its own (the same work), over the two threads' time.
std::vector<double> cached_load_rounds(int rounds)
{
    const std::size_t n = (std::size_t(128) << 10) / sizeof(double);
    std::vector<double> a(n, 1.0), b(n, 1.0);
    constexpr int sweeps = 400;
    std::vector<double> ratio;
    double sink = 0.0;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        sink += cached_sum(a.data(), n, 2 * sweeps);
        const double one = now() - t0;
        t0 = now();
#pragma omp parallel num_threads(2) reduction(+ : sink)
        sink += cached_sum(omp_get_thread_num() == 0 ? a.data() : b.data(), n, sweeps);
        ratio.push_back(one / (now() - t0));
    }
    if (sink == 1.0) {
        std::puts("");
    }
    return ratio;
}

// Five sweeps of the triad on `threads` threads, each its contiguous half.
double triad(std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c, int threads)
{
    const std::ptrdiff_t n = std::ptrdiff_t(a.size());
    const double t0 = now();
    for (int sweep = 0; sweep < 5; ++sweep) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            a[std::size_t(i)] = b[std::size_t(i)] + 0.5 * c[std::size_t(i)];
        }
    }
    return now() - t0;
}

std::vector<double> triad_rounds(std::size_t mib, int rounds)
{
    const std::size_t n = mib * (std::size_t(1) << 20) / sizeof(double);
    std::vector<double> a(n, 1.0), b(n, 2.0), c(n, 3.0);
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) {
        const double one = triad(a, b, c, 1);
        ratio.push_back(one / triad(a, b, c, 2));
    }
    return ratio;
}

// Time of two threads summing the halves the other core wrote last, over the
// time of summing their own.
std::vector<double> handover_rounds(int rounds)
{
    const std::size_t n = 3 * (std::size_t(1) << 20) / sizeof(double);
    std::vector<double> a(n, 1.0);
    double sink = 0.0;
    const auto write_own = [&] {
#pragma omp parallel num_threads(2)
        {
            const std::size_t t = std::size_t(omp_get_thread_num());
            for (std::size_t i = t * n / 2; i < (t + 1) * n / 2; ++i) {
                a[i] = a[i] * 0.5 + 1.0;
            }
        }
    };
    const auto sum = [&](bool other) {
        const double t0 = now();
#pragma omp parallel num_threads(2) reduction(+ : sink)
        {
            const std::size_t t = std::size_t(omp_get_thread_num());
            const std::size_t half = other ? 1 - t : t;
            for (std::size_t i = half * n / 2; i < (half + 1) * n / 2; ++i) {
                sink += a[i];
            }
        }
        return now() - t0;
    };
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) {
        write_own();
        const double own = sum(false);
        write_own();
        ratio.push_back(sum(true) / own);
    }
    if (sink == 1.0) {
        std::puts("");
    }
    return ratio;
}

#ifdef __linux__
void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// One way, in nanoseconds: half a round trip of a line between CPUs 0 and 1.
double handover_latency()
{
    alignas(64) static std::atomic<int> flag{0};
    const int n = 200000;
    flag = 0;
    std::thread other([&] {
        pin(1);
        for (int i = 0; i < n; ++i) {
            while (flag.load(std::memory_order_acquire) != 2 * i + 1) {
            }
            flag.store(2 * i + 2, std::memory_order_release);
        }
    });
    pin(0);
    const double t0 = now();
    for (int i = 0; i < n; ++i) {
        flag.store(2 * i + 1, std::memory_order_release);
        while (flag.load(std::memory_order_acquire) != 2 * i + 2) {
        }
    }
    const double took = now() - t0;
    other.join();
    return took / n / 2.0 * 1e9;
}
#endif

} // namespace

int main()
{
    report("arithmetic, 2 threads against 1:", arithmetic_rounds(60));
    report("loads from 128 KiB, own L2:", cached_load_rounds(60));
    report("streaming 12 MiB arrays:", triad_rounds(12, 60));
    report("streaming 48 MiB arrays:", triad_rounds(48, 30));
    report("handed over / own, 3 MiB (time):", handover_rounds(60));
#ifdef __linux__
    if (std::thread::hardware_concurrency() < 2) {
        return 0; // two threads spinning on one CPU would pass the line once a time slice
    }
    std::vector<double> latency;
    for (int r = 0; r < 5; ++r) {
        latency.push_back(handover_latency());
    }
    const Quartiles q = quartiles(latency);
    std::printf("%-34s median %.0f ns (%.0f to %.0f ns, 5 rounds)\n", "a cache line from CPU 0 to CPU 1:", q.median,
                q.low, q.high);
#endif
}

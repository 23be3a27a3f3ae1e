/*
 * Routes each complex FFT call to one of three implementations (scalar, SSE2, AVX2) and, within
 * it, to the power-of-two or the mixed-radix code according to length. The plain entry points use
 * a path fixed once per process from the environment or the CPU; the _on variants take the path
 * from the caller. Both return the path that ran. The caller's data, work and table pointers pass
 * straight through, so the only state kept here is the chosen path.
 */
#include "numcore/fft/fft.hpp"
#include "numcore/fft/mixed_plan.hpp"
#include "numcore/fft/paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace numcore {
namespace {

// Ends the process instead of throwing, unlike the length checks below. Being noreturn, it lets
// choose_path finish without a return statement.
[[noreturn]] void fail(const char* what, const char* name)
{
    std::fprintf(stderr, "numcore FFT: %s \"%s\" (NUMCORE_FFT_PATH takes scalar, sse2 or avx2)\n", what, name);
    std::exit(1);
}

FftPath choose_path()
{
    const char* requested = std::getenv("NUMCORE_FFT_PATH");
    // A variable set to the empty string counts as unset, so the CPU decides.
    if (requested == nullptr || requested[0] == '\0') {
        return fft_path_available(FftPath::avx2) ? FftPath::avx2 : FftPath::sse2;
    }
    for (const FftPath path : {FftPath::scalar, FftPath::sse2, FftPath::avx2}) {
        // The match is exact and case-sensitive: "AVX2" falls through to the unknown-path exit.
        if (std::strcmp(requested, fft_path_name(path)) == 0) {
            if (!fft_path_available(path)) {
                fail("this CPU cannot run the requested path", requested);
            }
            return path;
        }
    }
    fail("unknown path", requested);
}

void check_available(FftPath path)
{
    if (!fft_path_available(path)) {
        fail("this CPU cannot run the path", fft_path_name(path));
    }
}

} // namespace

bool fft_path_available(FftPath path)
{
    switch (path) {
    case FftPath::scalar:
    case FftPath::sse2:
        return true;
    case FftPath::avx2:
        return __builtin_cpu_supports("avx2") != 0;
    }
    return false;
}

const char* fft_path_name(FftPath path)
{
    switch (path) {
    case FftPath::scalar:
        return "scalar";
    case FftPath::sse2:
        return "sse2";
    case FftPath::avx2:
        return "avx2";
    }
    return "?";
}

// A function-local constant: initialised once (thread-safely) and read-only
// from then on, so no caller can see the choice change.
FftPath active_fft_path()
{
    // A bad setting therefore ends the process at the first call that needs the path, and later
    // changes to the environment have no effect.
    static const FftPath path = choose_path();
    return path;
}

namespace {

// Zero and negative n count as powers of two, so they skip the mixed-radix checks. For 12, 12 & 11
// = 8, so it goes to the mixed code; for 16, 16 & 15 = 0.
bool power_of_two_doubles(int n) { return n <= 0 || (n & (n - 1)) == 0; }

// A length the power-of-two code does not take: 2m doubles with m = 2^a 3^b 5^c.
void check_mixed_length(const char* what, int n)
{
    // The parity test must come first because n / 2 truncates: 13 would give 6 and pass. 12 gives
    // 6 = 2 * 3 and is accepted; 14 gives 7 and throws.
    if (n % 2 != 0 || !detail::smooth_235(n / 2)) {
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(n) +
                                    " doubles are not 2m with m a product of powers of 2, 3 and 5 (at most " +
                                    std::to_string(detail::largest_mixed_length) + ")");
    }
}

FftPath mixed_1d_on(FftPath path, int n, int sign, double* data, int* work, double* table)
{
    check_mixed_length("complex_fft_1d", n);
    switch (path) {
    case FftPath::scalar:
        detail::scalar_mixed_fft_1d(n, sign, data, work, table);
        break;
    case FftPath::sse2:
        detail::sse2::mixed_fft_1d(n, sign, data, work, table);
        break;
    case FftPath::avx2:
        // A caller of the _on functions can name avx2 on any CPU, and running its instructions
        // without support would raise an illegal-instruction fault. The length was checked
        // earlier, so a bad length throws before this can exit.
        check_available(path);
        detail::avx2::mixed_fft_1d(n, sign, data, work, table);
        break;
    }
    return path;
}

FftPath mixed_2d_on(FftPath path, int n1, int n2, int sign, double** rows, int* work, double* table)
{
    // n1 counts rows, one complex value each per column, so it is tested unhalved, while n2 counts
    // doubles.
    if (n1 < 1 || !detail::smooth_235(n1)) {
        throw std::invalid_argument("complex_fft_2d: " + std::to_string(n1) +
                                    " rows are not a product of powers of 2, 3 and 5 (at most " +
                                    std::to_string(detail::largest_mixed_length) + ")");
    }
    check_mixed_length("complex_fft_2d", n2);
    switch (path) {
    case FftPath::scalar:
        detail::scalar_mixed_fft_2d(n1, n2, sign, rows, work, table);
        break;
    case FftPath::sse2:
        detail::sse2::mixed_fft_2d(n1, n2, sign, rows, work, table);
        break;
    case FftPath::avx2:
        check_available(path);
        detail::avx2::mixed_fft_2d(n1, n2, sign, rows, work, table);
        break;
    }
    return path;
}

} // namespace

// Powers of two go to the code they always went to, unchanged; every other
// length to the mixed-radix stages.
FftPath complex_fft_1d_on(FftPath path, int n, int sign, double* data, int* work, double* table)
{
    if (!power_of_two_doubles(n)) {
        return mixed_1d_on(path, n, sign, data, work, table);
    }
    switch (path) {
    case FftPath::scalar:
        detail::scalar_fft_1d(n, sign, data, work, table);
        break;
    case FftPath::sse2:
        detail::sse2::fft_1d(n, sign, data, work, table);
        break;
    case FftPath::avx2:
        check_available(path);
        detail::avx2::fft_1d(n, sign, data, work, table);
        break;
    }
    return path;
}

FftPath complex_fft_2d_on(FftPath path, int n1, int n2, int sign, double** rows, int* work, double* table)
{
    // Doubling n1 puts it in doubles like n2. One unsuitable dimension sends the whole array to
    // the mixed code: 8 rows of 12 doubles go there because of the 12.
    if (!power_of_two_doubles(2 * n1) || !power_of_two_doubles(n2)) {
        return mixed_2d_on(path, n1, n2, sign, rows, work, table);
    }
    switch (path) {
    case FftPath::scalar:
        detail::scalar_fft_2d(n1, n2, sign, rows, work, table);
        break;
    case FftPath::sse2:
        detail::sse2::fft_2d(n1, n2, sign, rows, work, table);
        break;
    case FftPath::avx2:
        check_available(path);
        detail::avx2::fft_2d(n1, n2, sign, rows, work, table);
        break;
    }
    return path;
}

FftPath complex_fft_1d(int n, int sign, double* data, int* work, double* table)
{
    return complex_fft_1d_on(active_fft_path(), n, sign, data, work, table);
}

FftPath complex_fft_2d(int n1, int n2, int sign, double** rows, int* work, double* table)
{
    return complex_fft_2d_on(active_fft_path(), n1, n2, sign, rows, work, table);
}

} // namespace numcore

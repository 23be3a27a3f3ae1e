// Prints the path the FFT engine runs on in this process (as the transforms
// report it after running, for a power of two and for a length with factors 3
// and 5), so that a script running the programs under NUMCORE_FFT_PATH can
// check that the request reached the engine. Exit status 1 if the two
// transforms ran on different paths.

#include <cstdio>
#include <vector>

#include "numcore/fft/fft.hpp"

int main()
{
    using namespace numcore;
    // Each length with buffers of its own size: a power of two needs a longer
    // bit-reversal index than a self-sorting mixed-radix length.
    const auto run = [](int n) {
        std::vector<double> data(std::size_t(2 * n), 1.0);
        std::vector<int> work(static_cast<std::size_t>(fft_1d_work_ints(n)), 0);
        std::vector<double> table(static_cast<std::size_t>(fft_1d_table_doubles(n)));
        return complex_fft_1d(2 * n, +1, data.data(), work.data(), table.data());
    };
    const FftPath power_of_two = run(16);
    const FftPath mixed = run(24);
    if (power_of_two != mixed) {
        std::fprintf(stderr, "fft_path_probe: 16 values ran on %s, 24 values on %s\n", fft_path_name(power_of_two),
                     fft_path_name(mixed));
        return 1;
    }
    std::printf("%s\n", fft_path_name(mixed));
    return 0;
}

// A fixed number of in-place negative-exponent transforms of one length, by
// the engine on a named path or by FFTW (FFTW_MEASURE), on buffers placed at
// chosen byte offsets past a page boundary. No timing of its own: it is run
// under valgrind (instruction counts, cache simulation) or hyperfine, where a
// count is deterministic and the placement of the buffers is under control.
//
//   fft_count scalar|sse2|avx2|fftw COUNT CALLS [DATA_OFFSET [TABLE_OFFSET]]
//
// COUNT complex values (a power of two or 2^a 3^b 5^c), CALLS transforms
// after one untimed call that builds the table (or the plan). The offsets
// are bytes past the start of a page, multiples of 8 (default 0).
//
// FFTW_MEASURE times its candidates, so under valgrind it would choose
// another plan: with FFT_COUNT_WISDOM=FILE the plan is read from FILE when
// it exists and written there otherwise, so a native run chooses the plan
// and the run under valgrind repeats it.

#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numcore/fft/fft.hpp"

namespace {

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "fft_count: %s (usage: fft_count scalar|sse2|avx2|fftw COUNT CALLS [DATA_OFFSET [TABLE_OFFSET]])\n",
                 why);
    std::exit(1);
}

// A block of `bytes` starting `offset` bytes past a page boundary.
double* placed(std::size_t bytes, std::size_t offset)
{
    void* block = std::aligned_alloc(4096, ((bytes + offset + 4095) / 4096) * 4096);
    if (block == nullptr) {
        usage("out of memory");
    }
    std::memset(block, 0, bytes + offset);
    return reinterpret_cast<double*>(static_cast<char*>(block) + offset);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        usage("wrong number of arguments");
    }
    const std::string lib = argv[1];
    const int count = std::atoi(argv[2]);
    const long calls = std::atol(argv[3]);
    const std::size_t data_offset = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
    const std::size_t table_offset = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0;
    if (count < 1 || calls < 0 || data_offset % 8 != 0 || table_offset % 8 != 0) {
        usage("bad COUNT, CALLS or offset");
    }
    double* data = placed(sizeof(double) * 2 * static_cast<std::size_t>(count), data_offset);
    for (int j = 0; j < 2 * count; ++j) {
        data[j] = static_cast<double>((j * 7919) % 1000) / 1000.0 - 0.5;
    }
    double sum = 0.0;
    if (lib == "fftw") {
        auto* z = reinterpret_cast<fftw_complex*>(data);
        const char* wisdom = std::getenv("FFT_COUNT_WISDOM");
        const bool had_wisdom = wisdom != nullptr && fftw_import_wisdom_from_filename(wisdom) != 0;
        fftw_plan plan = fftw_plan_dft_1d(count, z, z, FFTW_FORWARD, FFTW_MEASURE);
        if (wisdom != nullptr && !had_wisdom && fftw_export_wisdom_to_filename(wisdom) == 0) {
            usage("cannot write the wisdom file");
        }
        for (int j = 0; j < 2 * count; ++j) {
            data[j] = static_cast<double>((j * 7919) % 1000) / 1000.0 - 0.5;
        }
        for (long c = 0; c < calls; ++c) {
            fftw_execute(plan);
        }
        fftw_destroy_plan(plan);
    } else {
        numcore::FftPath path;
        if (lib == "scalar") {
            path = numcore::FftPath::scalar;
        } else if (lib == "sse2") {
            path = numcore::FftPath::sse2;
        } else if (lib == "avx2") {
            path = numcore::FftPath::avx2;
        } else {
            usage("unknown library or path");
        }
        if (!numcore::fft_length_supported(count)) {
            usage("length not supported");
        }
        int* work = static_cast<int*>(std::calloc(static_cast<std::size_t>(numcore::fft_1d_work_ints(count)), sizeof(int)));
        double* table = placed(sizeof(double) * static_cast<std::size_t>(numcore::fft_1d_table_doubles(count)),
                               table_offset);
        numcore::complex_fft_1d_on(path, 2 * count, -1, data, work, table);
        for (long c = 0; c < calls; ++c) {
            numcore::complex_fft_1d_on(path, 2 * count, -1, data, work, table);
        }
    }
    for (int j = 0; j < 2 * count; ++j) {
        sum += data[j];
    }
    std::printf("%g\n", sum);
    return 0;
}

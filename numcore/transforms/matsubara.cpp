#include "numcore/transforms/matsubara.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/fft/fft.hpp"
#include "numcore/transforms/held_scratch.hpp"
#include "numcore/transforms/lattice_fft.hpp"

namespace numcore {

namespace {

// The scratch line of 4N slots, every one (0, 0): two periods of the 2N time
// points, or the frequencies k pi / beta, k < 4N. Lines up to the programs'
// 64 slots live in call-local storage; longer ones come from the heap.
constexpr int stack_line = 64;

template <typename Work>
void with_scratch_line(int n_count, Work work)
{
    const auto slots = static_cast<std::size_t>(4 * n_count);
    if (slots <= stack_line) {
        std::array<Complex, stack_line> scratch{};
        work(std::span<Complex>(scratch.data(), slots));
    } else {
        std::vector<Complex> scratch(slots);
        work(std::span<Complex>(scratch));
    }
}

// N of a pair of lines: the time line holds 2N values, the frequency line N
// (fermions) or N + 1 (bosons).
int frequency_count(const char* what, std::size_t time_values, std::size_t freq_values, std::size_t extra)
{
    const std::size_t n = time_values / 2;
    const bool sized = n >= static_cast<std::size_t>(smallest_fermion_count) &&
                       n <= static_cast<std::size_t>(largest_fermion_count) &&
                       fft_length_supported(static_cast<int>(n));
    if (time_values % 2 != 0 || !sized || freq_values != n + extra) {
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(time_values) + " time points and " +
                                    std::to_string(freq_values) + " frequencies are not 2N and N" +
                                    (extra != 0 ? " + 1" : "") + " for N a product of powers of 2, 3 and 5 from " +
                                    std::to_string(smallest_fermion_count) + " to " +
                                    std::to_string(largest_fermion_count));
    }
    return static_cast<int>(n);
}

// The 2N time values and their continuation over the second period (the
// values times +1 or -1, both parts), then the positive-exponent transform
// scaled by 1/4N.
template <typename LineFft>
void two_periods_to_frequency(std::span<const Complex> time, std::span<Complex> line, double continuation,
                              LineFft transform)
{
    const std::size_t times = time.size();
    for (std::size_t l = 0; l < times; ++l) {
        line[l] = time[l];
        line[l + times] = continuation < 0.0 ? -time[l] : time[l];
    }
    transform(line, +1, 1);
}

// The four transforms for a checked N, the line of 4N values going through
// `transform` (line_fft, or line_fft through a held scratch).
template <typename LineFft>
void fermion_freq_to_time_n(const Model& model, int n_count, std::span<const Complex> freq, std::span<Complex> time,
                            LineFft transform)
{
    with_scratch_line(n_count, [&](std::span<Complex> line) {
        for (int n = 0; n < n_count; ++n) {
            line[2 * n + 1] = freq[n];
        }
        // Slot 4N + 2n + 1 is omega_n for n = -N..-1, where G_n = conj(G_{-n-1}).
        for (int i = n_count; i < 2 * n_count; ++i) {
            line[2 * i + 1] = conjugate(freq[2 * n_count - 1 - i]);
        }
        transform(line, -1, 0);
        for (int l = 0; l < 2 * n_count; ++l) {
            time[l] = line[l] / model.beta;
        }
    });
}

template <typename LineFft>
void fermion_time_to_freq_n(const Model& model, int n_count, std::span<const Complex> time, std::span<Complex> freq,
                            LineFft transform)
{
    with_scratch_line(n_count, [&](std::span<Complex> line) {
        // Antiperiodic continuation g(tau + beta) = -g(tau).
        two_periods_to_frequency(time, line, -1.0, transform);
        for (int n = 0; n < n_count; ++n) {
            freq[n] = line[2 * n + 1] * model.beta;
        }
    });
}

template <typename LineFft>
void boson_time_to_freq_n(const Model& model, int n_count, std::span<const Complex> time, std::span<Complex> freq,
                          LineFft transform)
{
    with_scratch_line(n_count, [&](std::span<Complex> line) {
        // Periodic continuation c(tau + beta) = c(tau).
        two_periods_to_frequency(time, line, +1.0, transform);
        for (int m = 0; m <= n_count; ++m) {
            freq[m] = line[2 * m] * model.beta;
        }
    });
}

template <typename LineFft>
void boson_freq_to_time_n(const Model& model, int n_count, std::span<const Complex> freq, std::span<Complex> time,
                          LineFft transform)
{
    with_scratch_line(n_count, [&](std::span<Complex> line) { // odd slots stay (0, 0)
        for (int m = 0; m < n_count; ++m) {
            line[2 * m] = freq[m];
        }
        // Slot 4N + 2m is nu_m for m = -N..-1, where C_m = conj(C_{-m}); slot 2N
        // (m = +-N) is shared by both ends and takes conj(C_N).
        for (int i = n_count; i < 2 * n_count; ++i) {
            line[2 * i] = conjugate(freq[2 * n_count - i]);
        }
        // C_0 and C_N are their own conjugate partners: only the real parts count.
        line[2 * n_count] = Complex{line[2 * n_count].re, 0.0};
        line[0] = Complex{line[0].re, 0.0};
        transform(line, -1, 0);
        for (int l = 0; l < 2 * n_count; ++l) {
            time[l] = line[l] / model.beta;
        }
    });
}

// A call of line_fft of its own, its table built in the call.
void fresh_line_fft(std::span<Complex> line, int sign, int normalise) { line_fft(line, sign, normalise); }

// Through the held scratch.
struct HeldLineFft {
    detail::LineScratch* scratch;
    void operator()(std::span<Complex> line, int sign, int normalise) const
    {
        detail::line_fft(line, sign, normalise, *scratch);
    }
};

} // namespace

void fermion_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time)
{
    const int n_count = frequency_count("fermion_freq_to_time", time.size(), freq.size(), 0);
    fermion_freq_to_time_n(model, n_count, freq, time, fresh_line_fft);
}

void fermion_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq)
{
    const int n_count = frequency_count("fermion_time_to_freq", time.size(), freq.size(), 0);
    fermion_time_to_freq_n(model, n_count, time, freq, fresh_line_fft);
}

void boson_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq)
{
    const int n_count = frequency_count("boson_time_to_freq", time.size(), freq.size(), 1);
    boson_time_to_freq_n(model, n_count, time, freq, fresh_line_fft);
}

void boson_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time)
{
    const int n_count = frequency_count("boson_freq_to_time", time.size(), freq.size(), 1);
    boson_freq_to_time_n(model, n_count, freq, time, fresh_line_fft);
}

void fermion_freq_to_time(const Model& model, const FermionLine& freq, TimeLine& time)
{
    fermion_freq_to_time(model, std::span<const Complex>(freq), std::span<Complex>(time));
}

void fermion_time_to_freq(const Model& model, const TimeLine& time, FermionLine& freq)
{
    fermion_time_to_freq(model, std::span<const Complex>(time), std::span<Complex>(freq));
}

void boson_time_to_freq(const Model& model, const TimeLine& time, BosonLine& freq)
{
    boson_time_to_freq(model, std::span<const Complex>(time), std::span<Complex>(freq));
}

void boson_freq_to_time(const Model& model, const BosonLine& freq, TimeLine& time)
{
    boson_freq_to_time(model, std::span<const Complex>(freq), std::span<Complex>(time));
}

} // namespace numcore

namespace numcore::detail {

// The counts were checked once for the whole field; the scratch refuses a
// line of another length.
void fermion_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time,
                          LineScratch& scratch)
{
    fermion_freq_to_time_n(model, static_cast<int>(time.size() / 2), freq, time, HeldLineFft{&scratch});
}

void fermion_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq,
                          LineScratch& scratch)
{
    fermion_time_to_freq_n(model, static_cast<int>(time.size() / 2), time, freq, HeldLineFft{&scratch});
}

void boson_time_to_freq(const Model& model, std::span<const Complex> time, std::span<Complex> freq,
                        LineScratch& scratch)
{
    boson_time_to_freq_n(model, static_cast<int>(time.size() / 2), time, freq, HeldLineFft{&scratch});
}

void boson_freq_to_time(const Model& model, std::span<const Complex> freq, std::span<Complex> time,
                        LineScratch& scratch)
{
    boson_freq_to_time_n(model, static_cast<int>(time.size() / 2), freq, time, HeldLineFft{&scratch});
}

} // namespace numcore::detail

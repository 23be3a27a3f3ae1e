#include "numcore/transforms/matsubara.hpp"

#include "numcore/transforms/lattice_fft.hpp"

namespace numcore {

namespace {

// 64 slots: two periods of the 32 time points, or the frequencies k pi / beta.
using ScratchLine = std::array<Complex, 2 * time_count>;

} // namespace

void fermion_freq_to_time(const Model& model, const FermionLine& freq, TimeLine& time)
{
    ScratchLine line{};
    for (int n = 0; n < fermion_count; ++n) {
        line[2 * n + 1] = freq[n];
    }
    // Slot 64 + 2n + 1 is omega_n for n = -16..-1, where G_n = conj(G_{-n-1}).
    for (int i = 16; i < 32; ++i) {
        line[2 * i + 1] = conjugate(freq[31 - i]);
    }
    line_fft_64(line.data(), -1, 0);
    for (int l = 0; l < time_count; ++l) {
        time[l] = line[l] / model.beta;
    }
}

void fermion_time_to_freq(const Model& model, const TimeLine& time, FermionLine& freq)
{
    ScratchLine line{};
    // Antiperiodic continuation g(tau + beta) = -g(tau).
    for (int l = 0; l < time_count; ++l) {
        line[l] = time[l];
    }
    for (int l = time_count; l < 2 * time_count; ++l) {
        line[l] = -time[l - time_count];
    }
    line_fft_64(line.data(), +1, 1);
    for (int n = 0; n < fermion_count; ++n) {
        freq[n] = line[2 * n + 1] * model.beta;
    }
}

void boson_time_to_freq(const Model& model, const TimeLine& time, BosonLine& freq)
{
    ScratchLine line{};
    // Periodic continuation c(tau + beta) = c(tau).
    for (int l = 0; l < time_count; ++l) {
        line[l] = time[l];
    }
    for (int l = time_count; l < 2 * time_count; ++l) {
        line[l] = time[l - time_count];
    }
    line_fft_64(line.data(), +1, 1);
    for (int m = 0; m < boson_count; ++m) {
        freq[m] = line[2 * m] * model.beta;
    }
}

void boson_freq_to_time(const Model& model, const BosonLine& freq, TimeLine& time)
{
    ScratchLine line{}; // odd slots stay (0, 0)
    for (int m = 0; m < 16; ++m) {
        line[2 * m] = freq[m];
    }
    // Slot 64 + 2m is nu_m for m = -16..-1, where C_m = conj(C_{-m}); slot 32
    // (m = +-16) is shared by both ends and takes conj(C_16).
    for (int i = 16; i < 32; ++i) {
        line[2 * i] = conjugate(freq[32 - i]);
    }
    // C_0 and C_16 are their own conjugate partners: only the real parts count.
    line[32] = Complex{line[32].re, 0.0};
    line[0] = Complex{line[0].re, 0.0};
    line_fft_64(line.data(), -1, 0);
    for (int l = 0; l < time_count; ++l) {
        time[l] = line[l] / model.beta;
    }
}

} // namespace numcore

#pragma once
// Reproducible test inputs (the pairing and lattice tests).

#include <cstdint>

namespace eliashberg_test {

// A fixed pseudo-random number in [-1, 1) for index i (a 64-bit mix).
inline double noise(std::uint64_t i)
{
    std::uint64_t z = i * 6364136223846793005ULL + 1442695040888963407ULL;
    z ^= z >> 33;
    z *= 0xff51afd7ed558ccdULL;
    z ^= z >> 33;
    return double(z >> 11) / 4503599627370496.0 - 1.0;
}

} // namespace eliashberg_test

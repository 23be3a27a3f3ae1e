#include "numcore/eliashberg/memory.hpp"

#include <algorithm>

namespace numcore::eliashberg {

std::size_t memory_bytes(int side, int frequencies, const Settings& settings, std::span<const Channel> channels)
{
    return memory_bytes(side, side, frequencies, settings, channels);
}

std::size_t memory_bytes(int side1, int side2, int frequencies, const Settings& settings,
                         std::span<const Channel> channels)
{
    if (channels.empty()) {
        return 0;
    }
    const std::size_t ns = std::size_t(std::max(side1, 0)) * std::size_t(std::max(side2, 0));
    const std::size_t n = std::size_t(std::max(frequencies, 0));
    const std::size_t field = ns * n * sizeof(double);           // N L^2 doubles
    const std::size_t time_field = ns * (2 * n + 1) * sizeof(double);
    bool singlet = false;
    bool triplet = false;
    for (const Channel c : channels) {
        (c == Channel::p ? triplet : singlet) = true;
    }
    const std::size_t parities = std::size_t(singlet) + std::size_t(triplet);
    // Built once: |G| and V per parity; while V is built, the bubble and G on
    // the time grid and one frequency field besides.
    const std::size_t kernel = field + parities * time_field;
    const std::size_t building = 2 * time_field + field;
    // Per channel: the kernel's scratch (real and complex F, F on the time
    // grid), the search space and its images, Ritz/restart/start/work vectors.
    const std::size_t scratch = field + 2 * field + time_field;
    const std::size_t search = (2 * std::size_t(std::max(settings.subspace, 3)) + 16) * field;
    const std::size_t gaps = channels.size() * field;
    return kernel + std::max(building, scratch + search) + gaps;
}

} // namespace numcore::eliashberg

#include "numcore/model/extents.hpp"

#include <bit>
#include <stdexcept>
#include <string>

namespace numcore {

namespace {

void require_size(const char* what, int value, int smallest, int largest)
{
    const bool power_of_two = value > 0 && std::has_single_bit(static_cast<unsigned>(value));
    if (!power_of_two || value < smallest || value > largest) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) +
                                    " is not a power of two from " + std::to_string(smallest) + " to " +
                                    std::to_string(largest));
    }
}

} // namespace

Extents make_extents(int side, int fermions)
{
    require_size("lattice side", side, smallest_side, largest_side);
    require_size("fermionic frequency count", fermions, smallest_fermion_count, largest_fermion_count);
    return Extents{.side = side, .fermions = fermions, .bosons = fermions + 1, .times = 2 * fermions,
                   .line = 4 * fermions};
}

Extents program_extents() { return make_extents(8, 16); }

} // namespace numcore

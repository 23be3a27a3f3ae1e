/*
 * Turns a lattice side and a frequency count into a full set of extents, checking both numbers
 * first so that no size is derived from a rejected one.
 */
#include "numcore/model/extents.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace numcore {

namespace {

// Whether value = 2^a 3^b 5^c: a length the FFT engine takes.
bool smooth_235(int value)
{
    // Zero has to stop here: 0 % p is 0 for every p, so the division loop below would never end.
    if (value < 1) {
        return false;
    }
    for (const int p : {2, 3, 5}) {
        while (value % p == 0) {
            value /= p;
        }
    }
    // What remains is the product of all other prime factors: 60 ends at 1, 14 at 7.
    return value == 1;
}

void require_size(const char* what, int value, int smallest, int largest)
{
    if (!smooth_235(value) || value < smallest || value > largest) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) +
                                    " is not a product of powers of 2, 3 and 5 from " + std::to_string(smallest) +
                                    " to " + std::to_string(largest));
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

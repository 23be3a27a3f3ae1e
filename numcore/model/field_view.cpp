/*
 * Allocates fields sized at run time and checks a view's shape from its two extents alone, without
 * reading its values.
 */
#include "numcore/model/field_view.hpp"

#include <stdexcept>
#include <string>

namespace numcore {

Field make_field(int side, int count)
{
    Field f{.side = side, .count = count, .values = {}};
    // Widened before multiplying: side 1024 with 2048 values per point gives 2^31 elements, one
    // more than a 32-bit int can hold.
    f.values.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * static_cast<std::size_t>(count),
                    Complex{0.0, 0.0});
    return f;
}

void require_shape(const char* what, const char* name, ConstFieldView field, int side, int count)
{
    if (field.side != side || field.count != count) {
        throw std::invalid_argument(std::string(what) + ": " + name + " has side " + std::to_string(field.side) +
                                    " and " + std::to_string(field.count) + " values per point, not " +
                                    std::to_string(side) + " and " + std::to_string(count));
    }
}

} // namespace numcore

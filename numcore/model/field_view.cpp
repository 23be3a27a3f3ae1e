#include "numcore/model/field_view.hpp"

namespace numcore {

Field make_field(int side, int count)
{
    Field f{.side = side, .count = count, .values = {}};
    f.values.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * static_cast<std::size_t>(count),
                    Complex{0.0, 0.0});
    return f;
}

} // namespace numcore

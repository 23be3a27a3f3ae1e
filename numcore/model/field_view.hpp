#pragma once
// Fields of any size: a flat block of Complex values with its extents.
//
// Element (x, y, w) of a field of side L with C values per lattice point
// stands at position (L*x + y)*C + w, the layout of the fixed-shape fields,
// so a view over a FermionField, BosonField or TimeField sees the same
// elements at the same places. A view does not own its values; `Field` owns
// them for sizes chosen at run time.

#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "numcore/model/complex.hpp"
#include "numcore/model/extents.hpp"
#include "numcore/model/fields.hpp"

namespace numcore {

template <typename Value>
struct BasicFieldView {
    Value* data;
    int side;  // L
    int count; // values per lattice point: N, N + 1 or 2N

    Value& operator()(int x, int y, int w) const
    {
        const auto site = static_cast<std::size_t>(x) * static_cast<std::size_t>(side) + static_cast<std::size_t>(y);
        return data[site * static_cast<std::size_t>(count) + static_cast<std::size_t>(w)];
    }
    // The `count` values of lattice point (x, y), contiguous.
    Value* point(int x, int y) const { return &(*this)(x, y, 0); }
    // A view that writes converts to one that only reads.
    operator BasicFieldView<const Value>() const
        requires(!std::is_const_v<Value>)
    {
        return {data, side, count};
    }
    std::size_t size() const
    {
        return static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * static_cast<std::size_t>(count);
    }
};

using FieldView = BasicFieldView<Complex>;
using ConstFieldView = BasicFieldView<const Complex>;

inline ConstFieldView as_const(FieldView f) { return {f.data, f.side, f.count}; }

// Refuses a field of another side or count with std::invalid_argument:
// "<what>: <name> has side 4 and 32 values per point, not 4 and 16".
void require_shape(const char* what, const char* name, ConstFieldView field, int side, int count);

// Owning storage of one field, every element (0, 0) when made.
struct Field {
    int side = 0;
    int count = 0;
    std::vector<Complex> values;
};

Field make_field(int side, int count);
inline Field make_fermion_field(const Extents& e) { return make_field(e.side, e.fermions); }
inline Field make_boson_field(const Extents& e) { return make_field(e.side, e.bosons); }
inline Field make_time_field(const Extents& e) { return make_field(e.side, e.times); }

inline FieldView view(Field& f) { return {f.values.data(), f.side, f.count}; }
inline ConstFieldView view(const Field& f) { return {f.values.data(), f.side, f.count}; }

// Views of the programs' fixed shapes: nested arrays of Complex without padding.
template <std::size_t C>
using FixedField = std::array<std::array<std::array<Complex, C>, lattice_side>, lattice_side>;

template <std::size_t C>
FieldView view(FixedField<C>& f)
{
    static_assert(sizeof(FixedField<C>) == sizeof(Complex) * lattice_side * lattice_side * C);
    return {&f[0][0][0], lattice_side, static_cast<int>(C)};
}

template <std::size_t C>
ConstFieldView view(const FixedField<C>& f)
{
    static_assert(sizeof(FixedField<C>) == sizeof(Complex) * lattice_side * lattice_side * C);
    return {&f[0][0][0], lattice_side, static_cast<int>(C)};
}

} // namespace numcore

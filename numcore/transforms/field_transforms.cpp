#include "numcore/transforms/field_transforms.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/transforms/held_scratch.hpp"
#include "numcore/transforms/lattice_fft.hpp"
#include "numcore/transforms/matsubara.hpp"

namespace numcore {

namespace {

void require_side(const char* what, const Model& model, int side)
{
    if (side != model.extents.side) {
        throw std::invalid_argument(std::string(what) + ": field of side " + std::to_string(side) +
                                    " on a lattice of side " + std::to_string(model.extents.side));
    }
}

// One point's line transform through the field's held scratch.
using LineTransform = void (*)(const Model&, std::span<const Complex>, std::span<Complex>, detail::LineScratch&);

// 2N time values per point against N + extra frequencies, N a valid count.
void require_counts(const char* what, const FieldView& time, const FieldView& freq, int extra)
{
    const int n = time.count / 2;
    if (time.count != 2 * n || freq.count != n + extra) {
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(time.count) + " time slices for " +
                                    std::to_string(freq.count) + " frequencies");
    }
    make_extents(time.side, n); // refuses a count that is not 2^a 3^b 5^c in range
}

// Point by point through the pair of line transforms.
void field_time_freq(const char* what, const Model& model, FieldView time, FieldView freq, int sign, int extra,
                     LineTransform to_freq, LineTransform to_time)
{
    require_side(what, model, time.side);
    require_side(what, model, freq.side);
    require_counts(what, time, freq, extra);
    const auto time_count = static_cast<std::size_t>(time.count);
    const auto freq_count = static_cast<std::size_t>(freq.count);
    std::vector<Complex> time_line(time_count);
    std::vector<Complex> freq_line(freq_count);
    // One line of 4N values per point, all through one scratch: the twiddle
    // table is built for the first point and serves the others.
    detail::LineScratch scratch = detail::make_line_scratch(2 * time_count);
    const int side = model.extents.side;
    if (sign == 1) {
        for (int x = 0; x < side; ++x) {
            for (int y = 0; y < side; ++y) {
                const Complex* t = time.point(x, y);
                time_line.assign(t, t + time_count);
                to_freq(model, time_line, freq_line, scratch);
                std::copy(freq_line.begin(), freq_line.end(), freq.point(x, y));
            }
        }
    } else if (sign == -1) {
        for (int x = 0; x < side; ++x) {
            for (int y = 0; y < side; ++y) {
                const Complex* f = freq.point(x, y);
                freq_line.assign(f, f + freq_count);
                to_time(model, freq_line, time_line, scratch);
                std::copy(time_line.begin(), time_line.end(), time.point(x, y));
            }
        }
    }
}

} // namespace

// The field direction is the opposite of the exponent sign of lattice_fft:
// towards momentum space the exponent is negative. Only the way back to real
// space carries the 1/L^2 of the inverse transform.
void field_lattice_fft(const Model& model, FieldView field, int sign)
{
    require_side("field_lattice_fft", model, field.side);
    const int side = field.side;
    const double inverse_sites = 1.0 / model.parameters.site_count;
    std::vector<Complex> slice(site_count(model.extents));
    // One scratch for every slice: the twiddle table is built once per field.
    detail::LatticeScratch scratch(model);
    for (int w = 0; w < field.count; ++w) {
        for (int x = 0; x < side; ++x) {
            for (int y = 0; y < side; ++y) {
                slice[static_cast<std::size_t>(x) * side + y] = field(x, y, w);
            }
        }
        detail::lattice_fft(model, slice, -sign, scratch);
        for (int x = 0; x < side; ++x) {
            for (int y = 0; y < side; ++y) {
                field(x, y, w) = slice[static_cast<std::size_t>(x) * side + y];
                if (sign == -1) {
                    field(x, y, w) = field(x, y, w) * inverse_sites;
                }
            }
        }
    }
}

void fermion_field_time_freq(const Model& model, FieldView time, FieldView freq, int sign)
{
    field_time_freq("fermion_field_time_freq", model, time, freq, sign, 0, detail::fermion_time_to_freq,
                    detail::fermion_freq_to_time);
}

void boson_field_time_freq(const Model& model, FieldView time, FieldView freq, int sign)
{
    field_time_freq("boson_field_time_freq", model, time, freq, sign, 1, detail::boson_time_to_freq,
                    detail::boson_freq_to_time);
}

void fermion_field_lattice_fft(const Model& model, FermionField& field, int sign)
{
    field_lattice_fft(model, view(field), sign);
}

void boson_field_lattice_fft(const Model& model, BosonField& field, int sign)
{
    field_lattice_fft(model, view(field), sign);
}

void time_field_lattice_fft(const Model& model, TimeField& field, int sign)
{
    field_lattice_fft(model, view(field), sign);
}

void fermion_field_time_freq(const Model& model, TimeField& time, FermionField& freq, int sign)
{
    fermion_field_time_freq(model, view(time), view(freq), sign);
}

void boson_field_time_freq(const Model& model, TimeField& time, BosonField& freq, int sign)
{
    boson_field_time_freq(model, view(time), view(freq), sign);
}

} // namespace numcore

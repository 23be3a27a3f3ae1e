/*
 * Computes and prints single points of the size scan. scan_point builds the model, fills the
 * bosonic fields, picks the largest static spin susceptibility, takes the fields to real space and
 * imaginary time, and runs one self-energy and Dyson step from the bare propagator. The order
 * matters because the lattice transforms overwrite their field: whatever is needed in momentum
 * space is read or copied beforehand. parse_sizes turns option text into sizes, and header_line
 * and result_line give the matching table text.
 */
#include "scan.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "numcore/model/bosonic_grid.hpp"
#include "numcore/model/self_energy.hpp"
#include "numcore/model/susceptibility.hpp"
#include "numcore/transforms/field_transforms.hpp"

namespace size_scan {

using numcore::Complex;
using numcore::Field;
using numcore::FieldView;
using numcore::Model;

void fill_bosonic_fields(const Model& model, FieldView bubble, FieldView exchange)
{
    // Energies and Fermi factors once per distinct momentum, then one Lindhard
    // sum per (q, m) feeding both fields.
    const numcore::BosonicGrid grid = numcore::make_bosonic_grid(model);
    numcore::fill_bubble_and_exchange(model, grid, bubble, exchange);
}

ScanResult scan_point(const numcore::ModelParameters& parameters, int side, int fermions)
{
    const Model model = numcore::make_model(parameters, numcore::make_extents(side, fermions));
    // Below 4, side / 4 is 0, so the readout at the end would silently use ky = 0 instead of pi/2.
    if (side < smallest_scan_side) {
        throw std::invalid_argument("lattice side " + std::to_string(side) +
                                    " has no grid point at k = (pi, pi/2); the scan needs a side of at least 4");
    }
    // Started after the model is built and the side checked, so the reported seconds exclude both.
    const auto start = std::chrono::steady_clock::now();
    const numcore::Extents& e = model.extents;

    Field bubble = numcore::make_boson_field(e), exchange = numcore::make_boson_field(e);
    fill_bosonic_fields(model, view(bubble), view(exchange));

    ScanResult r{side, fermions, {}, {}, -std::numeric_limits<double>::infinity(), 0.0, 0.0, 0.0};
    // Must run before the transforms below, while bubble still holds chi0(q) with the static value
    // at m = 0.
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            // The (0, 0) case seeds the search: with the initial -infinity the margin makes the
            // threshold NaN, and no comparison would succeed.
            const double spin = numcore::spin_from_bubble(model, view(bubble)(x, y, 0)).re;
            // Symmetric partners such as (pi, 0) and (0, pi) differ only in
            // rounding: the first of them in x, y order is reported.
            if ((x == 0 && y == 0) || spin > r.largest_static_spin + 1e-12 * std::fabs(r.largest_static_spin)) {
                r.largest_static_spin = spin;
                // Index x stands for q = 2 pi x / side, so side 8 and x = 6 give 1.5; values lie
                // in [0, 2) and are not folded to negative q.
                r.spin_qx_over_pi = 2.0 * x / side;
                r.spin_qy_over_pi = 2.0 * y / side;
            }
        }
    }

    Field bubble_time = numcore::make_time_field(e), exchange_time = numcore::make_time_field(e);
    numcore::field_lattice_fft(model, view(bubble), -1);
    numcore::boson_field_time_freq(model, view(bubble_time), view(bubble), -1);
    numcore::field_lattice_fft(model, view(exchange), -1);
    numcore::boson_field_time_freq(model, view(exchange_time), view(exchange), -1);

    Field green0 = numcore::make_fermion_field(e);
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            for (int n = 0; n < fermions; ++n) {
                view(green0)(x, y, n) = numcore::bare_green(model, numcore::momentum(model, x),
                                                            numcore::momentum(model, y),
                                                            numcore::fermion_frequency(model, n));
            }
        }
    }
    // green is the step's starting point and receives its result; green0_real is transformed in
    // place so that green0 stays in momentum and frequency.
    Field green = green0, green0_real = green0;
    Field green0_time = numcore::make_time_field(e), green_time = numcore::make_time_field(e);
    numcore::field_lattice_fft(model, view(green0_real), -1);
    numcore::fermion_field_time_freq(model, view(green0_time), view(green0_real), -1);

    numcore::self_energy_dyson_step(model, view(green0), view(green0_time), view(green), view(green_time),
                                    view(bubble_time), view(exchange_time));

    // For side 8 these are indices 4 and 2, that is 2 pi 4/8 = pi and 2 pi 2/8 = pi/2.
    r.green = view(green)(side / 2, side / 4, 0);
    r.bare_green = view(green0)(side / 2, side / 4, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

std::vector<int> parse_sizes(const std::string& text)
{
    std::vector<int> sizes;
    std::size_t start = 0;
    // The <= lets a trailing comma or an empty text yield one last empty entry, which is then
    // rejected: "8," has size 2 and start reaches 2.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        std::size_t used = 0;
        int value = 0;
        try {
            // stoi stops at the first non-digit, so "8x" leaves used = 1 against a size of 2.
            // Overflow throws and is reported the same way. A sign is accepted, so range checks
            // are left to the caller.
            value = std::stoi(item, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // An empty entry needs its own test, since used and item.size() are then both 0.
        if (item.empty() || used != item.size()) {
            // Name the list only when the bad entry is not all of it.
            const std::string where = item.size() == text.size() ? "" : " in \"" + text + "\"";
            throw std::invalid_argument(item.empty() ? "empty entry" + where + ", a size is missing"
                                                     : "\"" + item + "\"" + where + " is not a whole number");
        }
        sizes.push_back(value);
        start = end + 1;
    }
    return sizes;
}

// Column widths follow the format in result_line; change both together.
std::string header_line()
{
    return "#   L     N   G(k,iw0) at k=(pi,pi/2)              G0(k,iw0)                   "
           "max chi_s(q,0)  at q/pi     seconds";
}

std::string result_line(const ScanResult& r)
{
    char line[256];
    std::snprintf(line, sizeof line, "%5d %5d   (%+.10f, %+.10f)   (%+.6f, %+.6f)   %.10f  (%.4f, %.4f)  %8.2f", r.side,
                  r.fermions, r.green.re, r.green.im, r.bare_green.re, r.bare_green.im, r.largest_static_spin,
                  r.spin_qx_over_pi, r.spin_qy_over_pi, r.seconds);
    return line;
}

} // namespace size_scan

#pragma once
// One fluctuation-exchange step of the flexgreen model on a lattice of side L
// with N fermionic frequencies, and what changes with L and N.
//
// The step is the program's pipeline without its test shift: the bubble and
// the exchange interaction on the bosonic grid (the bubble evaluated once per
// transfer and frequency, the RPA quantities from it), the bare propagator on
// the fermionic grid, all taken to real space and imaginary time, then one
// self-energy and Dyson step starting from the bare propagator.

#include <string>
#include <vector>

#include "numcore/model/complex.hpp"
#include "numcore/model/field_view.hpp"
#include "numcore/model/model.hpp"

namespace size_scan {

// The fixed physical point at which G is shown: k = (pi, pi/2), on the Fermi
// surface of the flexgreen band, and the lowest frequency i omega_0 = i pi / beta.
// It is a grid point of every lattice whose side L >= 4 is a multiple of 4
// (8, 12, 24, 48, ...).
inline constexpr int smallest_scan_side = 4;

struct ScanResult {
    int side;
    int fermions;
    numcore::Complex green;      // G(k, i omega_0) after the step
    numcore::Complex bare_green; // G0 at the same point
    double largest_static_spin;  // max over q of Re chi_s(q, 0)
    double spin_qx_over_pi;      // where it is largest (first in x, y order among values equal to 1e-12)
    double spin_qy_over_pi;
    double seconds;              // wall time of the step
};

// bubble(x, y, m) = chi0(q, i nu_m) and exchange(x, y, m) = V(q, i nu_m) over
// the model's grids, bit for bit the values of bare_bubble and
// exchange_all_channels at the same points.
void fill_bosonic_fields(const numcore::Model& model, numcore::FieldView bubble, numcore::FieldView exchange);

// Throws std::invalid_argument for sizes that make_extents refuses or L < 4.
ScanResult scan_point(const numcore::ModelParameters& parameters, int side, int fermions);

// "8,16,32" -> {8, 16, 32}; throws std::invalid_argument on anything else.
std::vector<int> parse_sizes(const std::string& text);

std::string header_line();
std::string result_line(const ScanResult& r);

} // namespace size_scan

#pragma once
// The fluctuation-exchange program: its fields, its fills and its tables.

#include <optional>
#include <string>
#include <vector>

#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace flexgreen {

using numcore::BosonField;
using numcore::FermionField;
using numcore::Model;
using numcore::TimeField;

// Every field of one run (about 210 KiB), each element (0, 0) at creation.
struct Fields {
    FermionField green0_field; // bare propagator G0(k, i omega_n), never changed after its fill
    FermionField green0_copy;  // second copy of G0, taken in place to real space
    TimeField green0_time;     // G0 in real space and imaginary time
    FermionField green_field;  // shifted G0 on entry to the Dyson step, updated G after it
    TimeField green_time;      // the step's imaginary-time image of the shifted propagator
    BosonField bubble_field;   // bare bubble, then the same in real space
    TimeField bubble_time;     // bare bubble in real space and imaginary time
    BosonField exchange_field; // exchange interaction, then the same in real space
    TimeField exchange_time;   // exchange interaction in real space and imaginary time
};

// The fermionic index shown in both tables: i omega_3 = 7 pi i / beta.
inline constexpr int table_frequency_index = 3;

inline const std::string green_header = "#\tkx\tky\tGreen_ek";
inline const std::string green0_header = "#\tkx\tky\tGreen0_ek";

// green0_field and green0_copy <- bare_green(k, i omega_n), x, y, n in loop order.
void fill_bare_propagator(const Model& model, Fields& fields);

// The header, then "kx ky G[x][y][3]" for x outer, y inner: 65 lines.
std::vector<std::string> green_table_lines(const Model& model, const std::string& header,
                                           const FermionField& field);

// Writes the table to path; returns the system's reason when it failed.
std::optional<std::string> write_green_table(const Model& model, const std::string& path,
                                             const std::string& header, const FermionField& field);

} // namespace flexgreen

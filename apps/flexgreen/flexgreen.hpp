#pragma once
// The fluctuation-exchange program: its fields, its fills and its tables.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "numcore/model/field_view.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace flexgreen {

using numcore::BosonField;
using numcore::ConstFieldView;
using numcore::FermionField;
using numcore::FieldView;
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

// The same nine fields for any lattice side L and frequency count N: views of
// the fixed fields above or of storage made for the model's extents.
struct FieldViews {
    FieldView green0_field; // L x L x N
    FieldView green0_copy;
    FieldView green0_time;  // L x L x 2N
    FieldView green_field;
    FieldView green_time;
    FieldView bubble_field; // L x L x (N + 1)
    FieldView bubble_time;
    FieldView exchange_field;
    FieldView exchange_time;
};

// Storage of the nine fields for given extents, every element (0, 0).
struct SizedFields {
    numcore::Field green0_field, green0_copy, green0_time, green_field, green_time;
    numcore::Field bubble_field, bubble_time, exchange_field, exchange_time;
};

SizedFields make_fields(const numcore::Extents& extents);
FieldViews views(Fields& fields);
FieldViews views(SizedFields& fields);

// The fermionic index shown in both tables: i omega_3 = 7 pi i / beta.
inline constexpr int table_frequency_index = 3;

inline const std::string green_header = "#\tkx\tky\tGreen_ek";
inline const std::string green0_header = "#\tkx\tky\tGreen0_ek";

// Passes of the self-energy and Dyson step; each pass starts from the
// propagator the previous one left. No convergence test is made.
inline constexpr int dyson_passes = 1;

// The whole run before the tables: bubble and exchange interaction to real
// space and imaginary time, the bare-propagator fill, the shifted propagator,
// the bare propagator to real space and imaginary time, then the Dyson passes.
// The fields must have the model's extents (std::invalid_argument otherwise).
void run_pipeline(const Model& model, const FieldViews& fields);
void run_pipeline(const Model& model, Fields& fields);

// bubble_field <- bare_bubble(q, i nu_m) and exchange_field <-
// exchange_all_channels(q, i nu_m), both from one grid evaluation (the same
// bits as the per-point functions); then each to real space and imaginary time.
void prepare_bubble_and_exchange(const Model& model, const FieldViews& fields);
void prepare_bubble_and_exchange(const Model& model, Fields& fields);
// green0_field and green0_copy <- bare_green(k, i omega_n), x, y, n in loop order.
void fill_bare_propagator(const Model& model, const FieldViews& fields);
void fill_bare_propagator(const Model& model, Fields& fields);
// green_field <- green0_field with the real shift (x * 0.1) * y on lattice point [x][y].
void shift_propagator(const FieldViews& fields);
void shift_propagator(Fields& fields);
// green0_copy to real space, then green0_time from it.
void prepare_bare_propagator_time(const Model& model, const FieldViews& fields);

// Lines of a table: the header, then "kx ky G[x][y][3]" for x outer, y inner.
inline constexpr int green_table_line_count = 1 + numcore::lattice_side * numcore::lattice_side;

// The momentum column texts, formatted once per table: format_real(momentum(i)).
using MomentumTexts = std::array<std::string, numcore::lattice_side>;
MomentumTexts momentum_texts(const Model& model);

// Appends the data line of lattice point [x][y] to `line`.
void append_green_line(const MomentumTexts& momenta, const FermionField& field, int x, int y,
                       std::string& line);

// The header, then "kx ky G[x][y][3]" for x outer, y inner: 65 lines.
std::vector<std::string> green_table_lines(const Model& model, const std::string& header,
                                           const FermionField& field);

// Writes the table to path line by line, without per-number allocation;
// returns the system's reason when it failed.
std::optional<std::string> write_green_table(const Model& model, const std::string& path,
                                             const std::string& header, const FermionField& field);

} // namespace flexgreen

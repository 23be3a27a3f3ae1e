#pragma once
// Whole-field changes of representation, for fields of any size (views) and
// for the programs' fixed shapes.
//
// Lattice transforms work in place, one frequency or time slice at a time,
// over the model's L x L lattice:
//   sign +1: real space -> momentum space, F(k) = sum_r F(r) exp(-i k.r), unscaled;
//   sign -1: momentum space -> real space, F(r) = (1/L^2) sum_k F(k) exp(+i k.r).
// Any other sign reaches lattice_fft negated: "flag error" once per slice and
// an unscaled transform (positive exponent for sign <= 0, negative for >= 2).
//
// Time-frequency transforms, the time field always first:
//   sign +1: time is read, the frequency field written in full;
//   sign -1: the frequency field is read, time written in full;
//   any other sign does nothing and writes nothing.
// The time field holds 2N values per point for N fermionic or N + 1 bosonic
// frequencies; both fields share the lattice side.
//
// A field whose side is not the model's, or a pair whose counts do not match,
// is refused with std::invalid_argument before anything is written.

#include "numcore/model/field_view.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

void field_lattice_fft(const Model& model, FieldView field, int sign);
void fermion_field_time_freq(const Model& model, FieldView time, FieldView freq, int sign);
void boson_field_time_freq(const Model& model, FieldView time, FieldView freq, int sign);

void fermion_field_lattice_fft(const Model& model, FermionField& field, int sign);
void boson_field_lattice_fft(const Model& model, BosonField& field, int sign);
void time_field_lattice_fft(const Model& model, TimeField& field, int sign);

void fermion_field_time_freq(const Model& model, TimeField& time, FermionField& freq, int sign);
void boson_field_time_freq(const Model& model, TimeField& time, BosonField& freq, int sign);

} // namespace numcore

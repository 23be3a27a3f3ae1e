#pragma once
// Whole-field changes of representation.
//
// Lattice transforms work in place, one frequency or time slice at a time:
//   sign +1: real space -> momentum space, F(k) = sum_r F(r) exp(-i k.r), unscaled;
//   sign -1: momentum space -> real space, F(r) = (1/64) sum_k F(k) exp(+i k.r).
// Any other sign reaches lattice_fft negated: "flag error" once per slice and
// an unscaled transform (positive exponent for sign <= 0, negative for >= 2).
//
// Time-frequency transforms, the TimeField always first:
//   sign +1: time is read, the frequency field written in full;
//   sign -1: the frequency field is read, time written in full;
//   any other sign does nothing and writes nothing.

#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

void fermion_field_lattice_fft(const Model& model, FermionField& field, int sign);
void boson_field_lattice_fft(const Model& model, BosonField& field, int sign);
void time_field_lattice_fft(const Model& model, TimeField& field, int sign);

void fermion_field_time_freq(const Model& model, TimeField& time, FermionField& freq, int sign);
void boson_field_time_freq(const Model& model, TimeField& time, BosonField& freq, int sign);

} // namespace numcore

#pragma once
// One fluctuation-exchange step on whole fields.
//
//   Sigma(r, tau) = G(r, tau) chi0(r, tau) - U^2 G0(r, tau) V(r, tau)
//   G_new(k, i omega_n) = G0 / (1 - G0 Sigma)
//
// Convolutions in momentum and frequency are plain products in real space and
// imaginary time; the field transforms carry g there (1/L^2 on the way to real
// space) and the self-energy back (unscaled).
//
// Arguments, all distinct fields:
//   g0        read:  bare propagator, momentum space and fermionic frequency
//   g0_time   read:  bare propagator, real space and imaginary time
//   g         read, then overwritten: the propagator the self-energy is built
//             from on entry, the Dyson result on return
//   g_time    written: the real-space, imaginary-time image of the entry g
//   chi0_time read:  bare bubble, real space and imaginary time
//   v_time    read:  exchange interaction, real space and imaginary time
// The self-energy scratch (one time field, one fermionic field) belongs to the
// call. Fields of any size: the views must have the model's lattice side, N
// values per point for g0 and g and 2N for the time fields, N being the
// model's fermionic count; anything else is refused with
// std::invalid_argument before a field is touched.
// No divisor is tested: a Dyson denominator that is exactly zero gives
// not-a-number in both parts of that element.

#include "numcore/model/field_view.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

void self_energy_dyson_step(const Model& model, ConstFieldView g0, ConstFieldView g0_time, FieldView g,
                            FieldView g_time, ConstFieldView chi0_time, ConstFieldView v_time);

// The programs' 8 x 8 x 16 fields.
void self_energy_dyson_step(const Model& model, const FermionField& g0, const TimeField& g0_time,
                            FermionField& g, TimeField& g_time, const TimeField& chi0_time,
                            const TimeField& v_time);

} // namespace numcore

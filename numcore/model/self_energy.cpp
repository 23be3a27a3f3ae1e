/*
 * Advances the propagator g by one step. The view overload carries g to real space and imaginary
 * time, builds the self-energy there point by point, carries that back and overwrites g with the
 * Dyson result. The whole-field overload only wraps its arguments in views and forwards. Every
 * shape is checked before the first transform, so a refused call leaves g and g_time as they were.
 */
#include "numcore/model/self_energy.hpp"

#include "numcore/transforms/field_transforms.hpp"

namespace numcore {

void self_energy_dyson_step(const Model& model, ConstFieldView g0, ConstFieldView g0_time, FieldView g,
                            FieldView g_time, ConstFieldView chi0_time, ConstFieldView v_time)
{
    const Extents& e = model.extents;
    const char* what = "self_energy_dyson_step";
    require_shape(what, "g0", g0, e.side, e.fermions);
    require_shape(what, "g0_time", g0_time, e.side, e.times);
    require_shape(what, "g", g, e.side, e.fermions);
    require_shape(what, "g_time", g_time, e.side, e.times);
    require_shape(what, "chi0_time", chi0_time, e.side, e.times);
    require_shape(what, "v_time", v_time, e.side, e.times);

    // Call-local scratch, fully overwritten before it is read.
    Field sigma_time_storage = make_time_field(e);
    Field sigma_storage = make_fermion_field(e);
    const FieldView sigma_time = view(sigma_time_storage);
    const FieldView sigma = view(sigma_storage);

    // Works in place, so from here g no longer holds the entry propagator in momentum space. It
    // must run before the time transform, which reads g.
    field_lattice_fft(model, g, -1);
    fermion_field_time_freq(model, g_time, g, -1);

    const double u = model.parameters.interaction;
    const double uu = u * u;
    for (int x = 0; x < e.side; ++x) {
        for (int y = 0; y < e.side; ++y) {
            for (int l = 0; l < e.times; ++l) {
                const Complex exchange = (g0_time(x, y, l) * uu) * v_time(x, y, l);
                const Complex bubble = g_time(x, y, l) * chi0_time(x, y, l);
                sigma_time(x, y, l) = bubble - exchange;
            }
        }
    }

    // Undoes the two entry transforms in reverse order, time before lattice, with the opposite
    // sign.
    fermion_field_time_freq(model, sigma_time, sigma, +1);
    field_lattice_fft(model, sigma, +1);

    for (int x = 0; x < e.side; ++x) {
        for (int y = 0; y < e.side; ++y) {
            for (int n = 0; n < e.fermions; ++n) {
                // Purely elementwise, and g is only written here. For example, g0 = 0.5 and sigma
                // = 0.4 give p = 0.2 and g = 0.5 / 0.8 = 0.625.
                const Complex p = g0(x, y, n) * sigma(x, y, n);
                g(x, y, n) = g0(x, y, n) / (1.0 - p);
            }
        }
    }
}

void self_energy_dyson_step(const Model& model, const FermionField& g0, const TimeField& g0_time,
                            FermionField& g, TimeField& g_time, const TimeField& chi0_time,
                            const TimeField& v_time)
{
    self_energy_dyson_step(model, view(g0), view(g0_time), view(g), view(g_time), view(chi0_time),
                           view(v_time));
}

} // namespace numcore

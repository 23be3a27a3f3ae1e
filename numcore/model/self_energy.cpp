#include "numcore/model/self_energy.hpp"

#include "numcore/transforms/field_transforms.hpp"

namespace numcore {

void self_energy_dyson_step(const Model& model, const FermionField& g0, const TimeField& g0_time,
                            FermionField& g, TimeField& g_time, const TimeField& chi0_time,
                            const TimeField& v_time)
{
    // Call-local scratch (48 KiB), fully overwritten before it is read.
    TimeField sigma_time{};
    FermionField sigma{};

    fermion_field_lattice_fft(model, g, -1);
    fermion_field_time_freq(model, g_time, g, -1);

    const double u = model.parameters.interaction;
    const double uu = u * u;
    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            for (int l = 0; l < time_count; ++l) {
                const Complex exchange = (g0_time[x][y][l] * uu) * v_time[x][y][l];
                const Complex bubble = g_time[x][y][l] * chi0_time[x][y][l];
                sigma_time[x][y][l] = bubble - exchange;
            }
        }
    }

    fermion_field_time_freq(model, sigma_time, sigma, +1);
    fermion_field_lattice_fft(model, sigma, +1);

    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            for (int n = 0; n < fermion_count; ++n) {
                const Complex p = g0[x][y][n] * sigma[x][y][n];
                g[x][y][n] = g0[x][y][n] / (1.0 - p);
            }
        }
    }
}

} // namespace numcore

#include "numcore/model/model.hpp"

#include <cmath>

namespace numcore {

Model make_model(const ModelParameters& parameters, const Extents& extents)
{
    const ModelParameters& p = parameters;
    Model model{.parameters = p,
                .extents = make_extents(extents.side, extents.fermions), // re-checked
                .imaginary_unit = Complex{0.0, 1.0},
                .beta = 0.0,
                .momentum_step = 0.0,
                .broadening_shift = std::nullopt};
    model.beta = 1.0 / (p.temperature * p.boltzmann_constant);
    // The grid of L points spans one reciprocal lattice vector. L converts to
    // a double exactly, so L = 8 gives the bits of (2.0 * pi) / (8.0 * a).
    const double side = static_cast<double>(extents.side);
    model.momentum_step = (2.0 * p.pi) / (side * p.lattice_constant);
    // Exact for every accepted side (at most 2^20 sites): 64.0 for L = 8.
    model.parameters.site_count = side * side;
    if (p.broadening) {
        model.broadening_shift = Complex{0.0, *p.broadening};
    }
    return model;
}

Model make_model(const ModelParameters& parameters)
{
    // The programs' lattice: the record's own site count stays the divisor.
    Model model = make_model(parameters, program_extents());
    model.parameters.site_count = parameters.site_count;
    return model;
}

double momentum(const Model& model, int index)
{
    return static_cast<double>(index) * model.momentum_step;
}

Complex boson_frequency(const Model& model, int m)
{
    return ((model.imaginary_unit * model.parameters.pi) * (2.0 * m)) / model.beta;
}

Complex fermion_frequency(const Model& model, int n)
{
    return ((model.imaginary_unit * model.parameters.pi) * (n * 2.0 + 1.0)) / model.beta;
}

double dispersion(const Model& model, double kx, double ky)
{
    const double a = model.parameters.lattice_constant;
    return band_energy(model, std::cos(kx * a), std::cos(ky * a));
}

double band_energy(const Model& model, double cos_kx_a, double cos_ky_a)
{
    const ModelParameters& p = model.parameters;
    const double hop = 2.0 * p.hopping;
    const double s = cos_ky_a + cos_kx_a;
    return ((s * hop) + p.energy_offset) - p.chemical_potential;
}

double fermi(const Model& model, double energy)
{
    return 1.0 / (std::exp(model.beta * energy) + 1.0);
}

Complex bare_green(const Model& model, double kx, double ky, Complex z)
{
    return bare_green_from_energy(model, dispersion(model, kx, ky), z);
}

Complex bare_green_from_energy(const Model& model, double e, Complex z)
{
    Complex d = z - e;
    if (model.broadening_shift) {
        d = d + *model.broadening_shift;
    }
    return Complex{1.0, 0.0} / d;
}

} // namespace numcore

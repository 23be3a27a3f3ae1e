#pragma once
// The lattice model: a single band on the L x L periodic square lattice with
// nearest-neighbour hopping t, interaction U and inverse temperature beta, on
// N fermionic Matsubara frequencies (the programs: L = 8, N = 16).
//
// A program's constants live in one `ModelParameters` record; `make_model`
// derives the values every later computation reads. Nothing here is global:
// each function receives the `Model` it works for, so both programs' models
// can be used side by side.
//
// Evaluation orders below are part of the contract: they decide the last bits
// of the printed tables.

#include <optional>

#include "numcore/model/complex.hpp"
#include "numcore/model/extents.hpp"

namespace numcore {

struct ModelParameters {
    double pi;
    double site_count;          // divisor of every momentum sum, 8 * 8 for the programs' lattice
    double lattice_constant;    // a
    double boltzmann_constant;  // kB
    double temperature;         // T
    double energy_offset;       // e0, added to every band energy
    double hopping;             // t
    double interaction;         // U
    double chemical_potential;  // mu, subtracted from every band energy
    std::optional<double> broadening; // eta: imaginary shift of the bare propagator's denominator
};

// The constants of the fluctuation-exchange program.
inline constexpr ModelParameters flexgreen_parameters{
    .pi = 3.141592653589793,
    .site_count = 64.0,
    .lattice_constant = 1.0,
    .boltzmann_constant = 1.0,
    .temperature = 1.0,
    .energy_offset = 5.0,
    .hopping = 2.0,
    .interaction = 2.0,
    .chemical_potential = 1.0,
    .broadening = std::nullopt,
};

// The constants of the check program: half filling, with a broadening.
inline constexpr ModelParameters wtcheck_parameters{
    .pi = 3.141592653589793,
    .site_count = 64.0,
    .lattice_constant = 1.0,
    .boltzmann_constant = 1.0,
    .temperature = 1.0,
    .energy_offset = 0.0,
    .hopping = 2.0,
    .interaction = 2.0,
    .chemical_potential = 0.0,
    .broadening = 0.1,
};

struct Model {
    ModelParameters parameters;              // site_count: the divisor of every momentum sum
    Extents extents;                         // lattice side L and the Matsubara grids
    Complex imaginary_unit;                  // (0, 1)
    double beta;                             // 1 / (T kB)
    double momentum_step;                    // 2 pi / (L a)
    std::optional<Complex> broadening_shift; // (0, eta) when the model has a broadening
};

// The model on the given lattice and frequency grids. Derives, in this order,
// imaginary_unit, beta, momentum_step, broadening_shift, and takes L * L (as a
// double) for site_count, the divisor of every momentum sum.
Model make_model(const ModelParameters& parameters, const Extents& extents);

// The model on the programs' 8 x 8 lattice with 16 fermionic frequencies,
// every constant taken from the record (site_count included, 64.0 in both
// programs); momentum_step is (2.0 * pi) / (8.0 * a), bit for bit.
Model make_model(const ModelParameters& parameters);

// Grid momentum of lattice index i: i * momentum_step, never shifted into (-pi, pi].
double momentum(const Model& model, int index);

// i nu_m = ((i * pi) * (2.0 * m)) / beta, m = 0..N.
Complex boson_frequency(const Model& model, int m);
// i omega_n = ((i * pi) * (n * 2.0 + 1.0)) / beta, n = 0..N-1.
Complex fermion_frequency(const Model& model, int n);

// Band energy ((2t (cos ky a + cos kx a)) + e0) - mu; any momentum is accepted
// and fed to the cosine as it is.
double dispersion(const Model& model, double kx, double ky);

// The same band energy from the two cosines cos(kx a) and cos(ky a), with the
// operations of `dispersion` in its order: ((cy + cx) * 2t + e0) - mu. A
// caller that holds the cosines of a grid gets the same bits as `dispersion`.
double band_energy(const Model& model, double cos_kx_a, double cos_ky_a);

// Fermi occupation 1 / (exp(beta e) + 1); an overflowing exponential gives 0.
double fermi(const Model& model, double energy);

// Bare propagator 1 / (z - eps(k)), or 1 / (z - eps(k) + i eta) with a broadening.
Complex bare_green(const Model& model, double kx, double ky, Complex z);

// The same propagator from the band energy e = dispersion(model, kx, ky),
// with bare_green's operations after it: a caller that fills many
// frequencies at one momentum evaluates the band energy once, same bits.
Complex bare_green_from_energy(const Model& model, double energy, Complex z);

} // namespace numcore

#pragma once
// The bare bubble, the RPA susceptibilities and the exchange interaction over
// the whole bosonic grid of the model: momentum transfers q = (momentum(a),
// momentum(b)), a, b = 0..L-1, and frequencies boson_frequency(m), m = 0..N
// (L = 8 and N = 16 for the programs).
//
// Every Lindhard sum of the grid reads the band energy and the Fermi factor at
// the L^2 grid momenta k and at the shifted momenta k + q. A `BosonicGrid` holds
// them, computed once with the operations of `dispersion` and `fermi` (k + q as
// the plain, unreduced double sum fed to the cosine), so they carry the same
// bits as a fresh evaluation. From it the bubble at each (q, m) is formed once,
// in the order and with the exact skip rule of `bare_bubble`, and the RPA
// quantities are derived from that one value. The result at every grid point is
// bit for bit that of the per-point functions in susceptibility.hpp, which stay
// the reference.
//
// The caller builds the grid from its `Model`, owns it, and passes it back with
// the same model; nothing is cached anywhere else.

#include <vector>

#include "numcore/model/complex.hpp"
#include "numcore/model/field_view.hpp"
#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace numcore {

// L x L values, [i][j].
template <typename T>
using LatticeTable = std::vector<std::vector<T>>;

struct BosonicGrid {
    // At k = (momentum(i), momentum(j)): [i][j].
    LatticeTable<double> energy;
    LatticeTable<double> occupation;
    // At k + q. The L^2 unreduced sums momentum(i) + momentum(s) take only a
    // few distinct doubles (about 2L); argument_index[i][s] says which, and the energy
    // and Fermi factor at k + q = (momentum(i) + momentum(a), momentum(j) +
    // momentum(b)) stand at [u * argument_count + v] with u =
    // argument_index[i][a], v = argument_index[j][b] (see shifted_energy).
    int argument_count;
    LatticeTable<int> argument_index;
    std::vector<double> pair_energy;     // argument_count^2 values
    std::vector<double> pair_occupation;
    // boson_frequency(m), m = 0..N.
    std::vector<Complex> frequency;
};

BosonicGrid make_bosonic_grid(const Model& model);

// Band energy and Fermi factor at k + q, k = (momentum(i), momentum(j)),
// q = (momentum(a), momentum(b)): the bits of dispersion and fermi there.
inline double shifted_energy(const BosonicGrid& grid, int a, int b, int i, int j)
{
    return grid.pair_energy[grid.argument_index[i][a] * grid.argument_count + grid.argument_index[j][b]];
}
inline double shifted_occupation(const BosonicGrid& grid, int a, int b, int i, int j)
{
    return grid.pair_occupation[grid.argument_index[i][a] * grid.argument_count + grid.argument_index[j][b]];
}

// chi0 at q = (momentum(a), momentum(b)) and boson_frequency(m): the bits of
// bare_bubble(model, momentum(a), momentum(b), boson_frequency(m)).
Complex bubble_on_grid(const Model& model, const BosonicGrid& grid, int a, int b, int m);

// bubble(a, b, m) <- chi0 over the whole grid; the field must be L x L x (N + 1)
// (std::invalid_argument otherwise, before anything is written).
void fill_bubble_field(const Model& model, const BosonicGrid& grid, FieldView bubble);
void fill_bubble_field(const Model& model, const BosonicGrid& grid, BosonField& bubble);

// bubble(a, b, m) <- chi0 and exchange(a, b, m) <- exchange_from_bubble(chi0),
// one Lindhard sum per grid point for both fields.
void fill_bubble_and_exchange(const Model& model, const BosonicGrid& grid, FieldView bubble, FieldView exchange);
void fill_bubble_and_exchange(const Model& model, const BosonicGrid& grid, BosonField& bubble,
                              BosonField& exchange);

} // namespace numcore

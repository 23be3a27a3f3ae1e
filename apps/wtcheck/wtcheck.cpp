#include "apps/wtcheck/wtcheck.hpp"

#include "numcore/text/format.hpp"

namespace wtcheck {

using numcore::lattice_side;

void fill_propagator(const Model& model, FermionField& propagator)
{
    for (int x = 0; x < lattice_side; ++x) {
        const double kx = numcore::momentum(model, x);
        for (int y = 0; y < lattice_side; ++y) {
            const double ky = numcore::momentum(model, y);
            for (int n = 0; n < numcore::fermion_count; ++n) {
                propagator[x][y][n] =
                    numcore::bare_green(model, kx, ky, numcore::boson_frequency(model, n));
            }
        }
    }
}

std::vector<std::string> table_lines(const Model& model, const FermionField& propagator)
{
    std::vector<std::string> lines;
    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            const std::string momenta = numcore::format_real(numcore::momentum(model, x)) + "\t" +
                                        numcore::format_real(numcore::momentum(model, y)) + "\t";
            for (int n = 0; n < numcore::fermion_count; ++n) {
                const numcore::Complex g = propagator[x][y][n];
                // conj(G) + G: real part re + re, imaginary part (-im) + im.
                lines.push_back(momenta + numcore::format_complex(numcore::boson_frequency(model, n)) +
                                "\t" + numcore::format_complex(numcore::conjugate(g) + g));
            }
            lines.emplace_back();
        }
    }
    return lines;
}

} // namespace wtcheck

#include "apps/flexgreen/flexgreen.hpp"

#include "numcore/text/format.hpp"
#include "numcore/text/table_file.hpp"

namespace flexgreen {

using numcore::lattice_side;

void fill_bare_propagator(const Model& model, Fields& fields)
{
    for (int x = 0; x < lattice_side; ++x) {
        const double kx = numcore::momentum(model, x);
        for (int y = 0; y < lattice_side; ++y) {
            const double ky = numcore::momentum(model, y);
            for (int n = 0; n < numcore::fermion_count; ++n) {
                const numcore::Complex g =
                    numcore::bare_green(model, kx, ky, numcore::fermion_frequency(model, n));
                fields.green0_field[x][y][n] = g;
                fields.green0_copy[x][y][n] = g;
            }
        }
    }
}

std::vector<std::string> green_table_lines(const Model& model, const std::string& header,
                                           const FermionField& field)
{
    std::vector<std::string> lines{header};
    for (int x = 0; x < lattice_side; ++x) {
        for (int y = 0; y < lattice_side; ++y) {
            lines.push_back(numcore::format_real(numcore::momentum(model, x)) + " " +
                            numcore::format_real(numcore::momentum(model, y)) + " " +
                            numcore::format_complex(field[x][y][table_frequency_index]));
        }
    }
    return lines;
}

std::optional<std::string> write_green_table(const Model& model, const std::string& path,
                                             const std::string& header, const FermionField& field)
{
    return numcore::write_table_file(path, green_table_lines(model, header, field));
}

} // namespace flexgreen

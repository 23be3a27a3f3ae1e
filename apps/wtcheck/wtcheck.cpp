/*
 * Fills a lattice field with propagator values and turns it into text lines, either collected in
 * memory or written to a file. Both outputs build their lines with append_table_line from the same
 * column texts, so a line depends only on its index and the field. The field must be filled first,
 * with the model that later formats the columns.
 */
#include "apps/wtcheck/wtcheck.hpp"

#include "numcore/text/format.hpp"
#include "numcore/text/table_file.hpp"

namespace wtcheck {

using numcore::lattice_side;

void fill_propagator(const Model& model, FermionField& propagator)
{
    for (int x = 0; x < lattice_side; ++x) {
        const double kx = numcore::momentum(model, x);
        for (int y = 0; y < lattice_side; ++y) {
            const double ky = numcore::momentum(model, y);
            const double energy = numcore::dispersion(model, kx, ky); // once per momentum
            // The same n must select the same frequency in repeated_columns, or the table would
            // label these values wrongly.
            for (int n = 0; n < numcore::fermion_count; ++n) {
                propagator[x][y][n] =
                    numcore::bare_green_from_energy(model, energy, numcore::boson_frequency(model, n));
            }
        }
    }
}

RepeatedColumns repeated_columns(const Model& model)
{
    RepeatedColumns columns;
    for (int i = 0; i < lattice_side; ++i) {
        columns.momentum[i] = numcore::format_real(numcore::momentum(model, i));
    }
    for (int n = 0; n < numcore::fermion_count; ++n) {
        columns.frequency[n] = numcore::format_complex(numcore::boson_frequency(model, n));
    }
    return columns;
}

// Only appends: text already in line stays in front, so callers wanting a bare table line pass an
// empty string.
void append_table_line(const RepeatedColumns& columns, const FermionField& propagator, int index,
                       std::string& line)
{
    // With 17 lines to a block, index 1000 gives point 58 and n = 14, hence x = 7 and y = 2.
    const int point = index / block_line_count;
    const int n = index % block_line_count;
    if (n == numcore::fermion_count) {
        return; // the empty line that closes a block
    }
    const int x = point / lattice_side;
    const int y = point % lattice_side;
    const numcore::Complex g = propagator[x][y][n];
    line += columns.momentum[x];
    line += '\t';
    line += columns.momentum[y];
    line += '\t';
    line += columns.frequency[n];
    line += '\t';
    // conj(G) + G: real part re + re, imaginary part (-im) + im.
    numcore::append_complex(line, numcore::conjugate(g) + g);
}

std::vector<std::string> table_lines(const Model& model, const FermionField& propagator)
{
    const RepeatedColumns columns = repeated_columns(model);
    std::vector<std::string> lines(table_line_count);
    for (int index = 0; index < table_line_count; ++index) {
        append_table_line(columns, propagator, index, lines[index]);
    }
    return lines;
}

std::optional<std::string> write_table(const Model& model, const FermionField& propagator,
                                       const std::string& path)
{
    const RepeatedColumns columns = repeated_columns(model);
    // The callback holds references to the local columns, so it must not be kept after this
    // function returns.
    return numcore::write_table_file(path, table_line_count, [&](int index, std::string& line) {
        append_table_line(columns, propagator, index, line);
    });
}

} // namespace wtcheck

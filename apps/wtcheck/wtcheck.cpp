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
            for (int n = 0; n < numcore::fermion_count; ++n) {
                propagator[x][y][n] =
                    numcore::bare_green(model, kx, ky, numcore::boson_frequency(model, n));
            }
        }
    }
}

void append_table_line(const Model& model, const FermionField& propagator, int index, std::string& line)
{
    const int point = index / block_line_count;
    const int n = index % block_line_count;
    if (n == numcore::fermion_count) {
        return; // the empty line that closes a block
    }
    const int x = point / lattice_side;
    const int y = point % lattice_side;
    const numcore::Complex g = propagator[x][y][n];
    numcore::append_real(line, numcore::momentum(model, x));
    line += '\t';
    numcore::append_real(line, numcore::momentum(model, y));
    line += '\t';
    numcore::append_complex(line, numcore::boson_frequency(model, n));
    line += '\t';
    // conj(G) + G: real part re + re, imaginary part (-im) + im.
    numcore::append_complex(line, numcore::conjugate(g) + g);
}

std::vector<std::string> table_lines(const Model& model, const FermionField& propagator)
{
    std::vector<std::string> lines(table_line_count);
    for (int index = 0; index < table_line_count; ++index) {
        append_table_line(model, propagator, index, lines[index]);
    }
    return lines;
}

std::optional<std::string> write_table(const Model& model, const FermionField& propagator,
                                       const std::string& path)
{
    return numcore::write_table_file(path, table_line_count, [&](int index, std::string& line) {
        append_table_line(model, propagator, index, line);
    });
}

} // namespace wtcheck

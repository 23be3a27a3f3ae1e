#pragma once
// The check program: the broadened bare propagator at the even frequencies
// 2 n pi / beta, n = 0..15, tabulated as G + conj(G) = 2 Re G.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "numcore/model/fields.hpp"
#include "numcore/model/model.hpp"

namespace wtcheck {

using numcore::FermionField;
using numcore::Model;

// propagator[x][y][n] <- bare_green(k, 2 n pi i / beta); the array has the
// fermionic length 16 but holds even (bosonic) frequencies starting at zero.
void fill_propagator(const Model& model, FermionField& propagator);

// For x outer, y inner: 16 lines "kx\tky\t(freq)\t(G + conj G)", then one empty line.
std::vector<std::string> table_lines(const Model& model, const FermionField& propagator);

// Lines of the table: a block of 16 data lines and one empty line per lattice point.
inline constexpr int block_line_count = numcore::fermion_count + 1;
inline constexpr int table_line_count = numcore::lattice_side * numcore::lattice_side * block_line_count;

// The columns that repeat down the table, formatted once: the momentum of each
// lattice index and the frequency of each n.
struct RepeatedColumns {
    std::array<std::string, numcore::lattice_side> momentum;
    std::array<std::string, numcore::fermion_count> frequency;
};
RepeatedColumns repeated_columns(const Model& model);

// Appends line `index` of the table (0 .. table_line_count - 1) to `line`.
void append_table_line(const RepeatedColumns& columns, const FermionField& propagator, int index,
                       std::string& line);

// Writes the table to path line by line, without per-number
// allocation; returns the system's reason when it failed.
std::optional<std::string> write_table(const Model& model, const FermionField& propagator,
                                       const std::string& path);

} // namespace wtcheck

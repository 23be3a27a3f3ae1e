#pragma once
// The one-orbital, two-dimensional case of a Wannier90 real-space Hamiltonian
// file (`seedname_hr.dat`) read as a hopping set (numcore/lattice/lattice.hpp).
//
// Layout, one item per line:
//   line 1        a header (free text, e.g. the date it was written)
//   line 2        num_wann, the number of orbitals (must be 1)
//   line 3        nrpts, the number of lattice vectors R (positive)
//   next lines    nrpts degeneracy weights, 15 per line (the last line holds
//                 the rest), positive integers
//   next nrpts    "R1 R2 R3 m n Re Im", with m = n = 1
// then only blank lines. The hopping is t(R) = (Re + i Im) / weight(R).
//
// Checks, each refused with "file:line: what is wrong": a header that does
// not match the file (counts of weights and of hopping lines, text left over,
// a line with too few or too many numbers), num_wann other than 1 (a
// multi-orbital model is not a one-band model), weights that are not positive
// integers, orbital indices other than 1, R3 != 0 (the R is named), an R given
// twice, an R whose -R is missing, hermiticity t(-R) = conj t(R) broken by
// more than the tolerance, and a hopping whose imaginary part exceeds it: a
// one-band Hermitian Hamiltonian with Im t(R) != 0 has an odd part
// -Im t(R) sin(k.R) in eps(k), which breaks eps(k) = eps(-k) and is not a band
// the solver can take.
//
// Tolerance: `tolerance` times the largest |t(R)| of the file, default 1e-4
// (Wannier90 prints six decimals and the imaginary parts of a real-symmetric
// band are numerical noise of that order). Accepted values are made exact:
// t(R) = t(-R) = (Re t(R) + Re t(-R)) / 2, the imaginary parts dropped.
// Hoppings related by a symmetry are not made equal: find the band's point
// group with a tolerance of the file's precision (band_point_group).
//
// The path must be a regular file of at most largest_wannier90_file bytes
// (64 MiB: a one-orbital file takes some 60 bytes per lattice vector, so this
// is room for about a million R); a folder, FIFO or device, and a larger
// file, are refused before their content is read (numcore/text/read_file.hpp).
//
// Errors: std::runtime_error when the file cannot be opened or read, is not a
// regular file or is too large ("<path>: is a folder", "<path>: is not a
// regular file (a FIFO)", ...), std::invalid_argument for its content; both
// name the file.

#include <cstddef>
#include <istream>
#include <string>

#include "numcore/lattice/lattice.hpp"

namespace numcore::lattice {

inline constexpr std::size_t largest_wannier90_file = std::size_t(64) << 20;

struct Wannier90Options {
    double tolerance = 1e-4; // relative to the largest |t(R)|
};

// Reads the file at `path`.
Hoppings read_wannier90_hr(const std::string& path, const Wannier90Options& options = {});

// Reads from a stream; `name` stands for the file in the messages.
Hoppings parse_wannier90_hr(std::istream& in, const std::string& name, const Wannier90Options& options = {});

} // namespace numcore::lattice

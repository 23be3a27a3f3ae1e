#pragma once
// The run description of `flex`: what the input file and the command line say,
// validated before anything is computed or written.
//
// Input keys (TOML; every other key is refused):
//   [model]       t, tp, U, and exactly one of n (total density, 0 < n < 2) or mu;
//                 the band: the square's t, tp (default t = 1, tp = 0), or
//                 lattice = "square" | "triangular" | "rectangular" (with
//                 ratio = |a2| / |a1|) or a1 = [x, y], a2 = [x, y], with
//                 hopping = [[R1, R2, t], ...] (R in units of a1, a2; -R
//                 implied; a hopping list needs lattice or a1, a2: it is not
//                 taken for the square's) or wannier90_hr = "file" (one
//                 orbital, R3 = 0; relative to the input file's folder, only
//                 read); every |R1| < L1/2 and |R2| < L2/2 (a reach of half
//                 the grid is aliased onto a shorter vector)
//   [grid]        L (the square grid L x L) or L = [L1, L2] (L1 momenta along b1,
//                 L2 along b2; each an allowed FFT size; the memory check
//                 counts L1 L2), and exactly one of T or beta, unless [sweep] T
//                 is given (it overrides both); basis = "dlr" with eps (default
//                 1e-10, in [1e-14, 1e-2]) and omega_max (at least W + U/2,
//                 default max(2 W, W + U/2); Lambda = omega_max / T must lie
//                 in [1, 1e7]; docs/validation.md), or basis = "matsubara" with N (an allowed FFT
//                 size); N belongs to the uniform grid alone. Without basis
//                 the grid is "dlr", or "matsubara" when N is given
//   [solver]      tolerance, max_iterations, mixing ("anderson" | "linear"),
//                 mixing_weight (weight of the new Sigma, in (0, 1]),
//                 anderson_depth, threads (0..1024, 0: OpenMP's default), stoner_limit
//                 (in (0, 1 - 1e-12], default 0.999) and stoner_limit_final (0,
//                 the default: the hold stays; else in [stoner_limit, 1 - 1e-12],
//                 the hold moves towards it each time the held map settles;
//                 numcore/flex/solver.hpp; in a sweep, after a converged
//                 temperature the next one's hold starts at
//                 max(stoner_limit, 1 - 2 (1 - its Stoner factor))), hold_secant
//                 ("log_distance", the default, | "inverse_distance": how the
//                 moving hold places its stages, numcore/flex/strategies.hpp),
//                 symmetrise (true: Sigma averaged
//                 over the band's point group every step; default false)
//   [eliashberg]  enabled, channels (names the band's point group has, see
//                 numcore::eliashberg::channel_names; default all), tolerance,
//                 max_iterations
//   Old names still read for this release, each with one note on stderr:
//                 [solver] tol, max_iter, mixing as a number (the weight),
//                 mixing_kind; [eliashberg] tol, max_iter
//   [sweep]       T = [ ... ]  distinct positive temperatures, run in the order given
//   [output]      file, checkpoint_every (0: only on a signal), pictures
//
// A bad input raises InputError, whose message is one line naming the file (or
// the --set option), the line and the key, then the library's reason: every
// range is judged by numcore/validate/validate.hpp (the same rules and words
// as the Python module's), with the solvers' own numbers and memory check, so
// a run that passes the input check is not refused later for its input.
//
// Ranges where the numerics hold (W = the band's width on the grid; the
// reasons in numcore/validate/validate.hpp):
//   |t(R)| <= 1e3, W > 0, 0 <= U <= 100 W, beta W <= 1e5, T <= 1e3 W,
//   |mu| <= 10 (W + U), 1e-6 <= n <= 2 - 1e-6, and the DLR's above;
//   values nested at most 16 deep (arrays, inline tables): checked on the raw
//                             text before parsing, as the parser recurses per level
// Integers are read exactly: one beyond the 64-bit range is refused as given.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace flexapp {

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RunConfig {
    std::string input_name;            // as given on the command line
    std::string input_text;            // the file's bytes, stored with the results
    std::vector<std::string> overrides; // the --set options, in order

    numcore::flex::Parameters model;   // temperature: the first of `temperatures`
    std::vector<double> temperatures;  // one entry without [sweep]
    numcore::flex::Settings solver;

    bool eliashberg = false;
    std::vector<std::string> channels; // by the band's point group's names
    std::vector<numcore::eliashberg::Channel> channel_parities; // s (singlet) or p (triplet) per channel, for memory
    std::string band_group;            // the band's point group, "C4v" for the square
    bool odd_any_symmetry = false;     // an odd channel of a group other than the square's own C4v
    numcore::eliashberg::Settings eliashberg_settings;

    std::string output_file = "flex.h5";
    int checkpoint_every = 10;
    bool pictures = true;

    // The frequency representation: "matsubara" (uniform, N = model.frequencies)
    // or "dlr" (solver.representation set; model.frequencies then only a
    // placeholder for the grid record, 2). read_basis settles it from the file.
    std::string basis = "matsubara";
    double dlr_eps = 1e-10;
    double dlr_omega_max = 0.0;        // resolved (the default filled in) for "dlr"
    // The DLR's node count r at each of `temperatures` (same order), found
    // once when the input is read: building a basis costs tens of
    // milliseconds, and the results writer asks for field shapes at every
    // commit.
    std::vector<std::size_t> dlr_ranks;

    // Where [grid] stands in the file, for messages about the sizes found later
    // (memory): "run.toml:5".
    std::string grid_origin;

    // One line each for old key names read ("flex: note: run.toml:7: [solver]
    // tol is now tolerance; ..."), printed by read_config.
    std::vector<std::string> notes;
};

// Fermionic (= bosonic) slices of a field at temperature T: N on the uniform
// grid, the DLR's node count r there; the largest over the run's temperatures.
std::size_t field_slices(const RunConfig& c, double temperature);
std::size_t largest_field_slices(const RunConfig& c);
// The representation a solve at T uses (what solver.representation makes).
std::shared_ptr<const numcore::flex::Representation> representation_at(const RunConfig& c, double temperature,
                                                                       int threads);

// Reads `path` (a regular file of at most limits::largest_input bytes), applies the overrides ("section.key=value", the value read as
// TOML, or as a plain string when it is not valid TOML) and validates the result.
RunConfig read_config(const std::string& path, const std::vector<std::string>& overrides);

// The same from text already in memory (`name` stands for the file in messages).
RunConfig parse_config(const std::string& text, const std::string& name,
                       const std::vector<std::string>& overrides);

// The ranges of the values themselves are the library's
// (numcore/validate/validate.hpp, numcore::validate::limits); the program
// adds only where a value came from. This one is the reader's own.
namespace limits {
inline constexpr int deepest_nesting = 16;
// A dotted key or table header (a.b.c) of at most this many parts.
inline constexpr int longest_dotted_key = 16;
// An input file, and each --set value, of at most this many bytes: an input
// is a few kilobytes; this leaves room for hopping lists of tens of thousands
// of terms (one a line). Larger ones are refused unread.
inline constexpr std::size_t largest_input = std::size_t(4) << 20;
// A line of the input, or of a --set value, of at most this many bytes (the
// parser's time grows with the square of a line's length): a long hopping
// list is written one term a line.
inline constexpr std::size_t longest_line = std::size_t(64) << 10;
} // namespace limits

// Products of powers of 2, 3 and 5 from 2 to `largest`: the sizes the FFT engine transforms.
bool allowed_size(long long value, long long largest);

} // namespace flexapp

#pragma once
// The linearized Eliashberg equation on a converged FLEX solution:
//
//   singlet (even frequency, even momentum):
//     lambda Delta(k) = -(T/N_k) sum_k' V_s(k - k') |G(k')|^2 Delta(k'),
//     V_s = 3/2 U^2 chi_s - 1/2 U^2 chi_c + U
//   triplet (even frequency, odd momentum):
//     lambda Delta(k) = -(T/N_k) sum_k' V_t(k - k') |G(k')|^2 Delta(k'),
//     V_t = -1/2 U^2 chi_s - 1/2 U^2 chi_c
//
// k = (k, i w_n). The kernel is applied by FFT (numcore::flex transforms),
// never as a matrix: F = |G|^2 Delta to real space and imaginary time, the
// product with V there, and back. The tails: F's 1/w^2 tail, A(k)/w^2 with
// A taken at the last frequency, is subtracted before the truncated sum and
// its exact image A(r) (beta/4 - tau/2) added back; V - a U^2 chi0 (a = 1
// singlet, -1 triplet) falls like 1/nu^4 and goes through the truncated
// bosonic sum, a U^2 chi0(r, tau) = a U^2 G(r, tau) G(-r, beta - tau) is added
// on the time grid; the constant U of V_s acts on the local, equal-time part
// of F alone, F(r = 0, tau = 0), and is added exactly. Measured against
// direct sums on 4 x 4, beta = 4, U = 2.5 (tests/eliashberg): the error of the
// kernel's action falls like N^-3 or faster, to 5e-6 (singlet) and 3e-5
// (triplet) of its size at N = 32.
//
// Channels are the irreducible representations of the square's point group
// C4v: d_x2y2 (B1g), d_xy (B2g), s and s_ext (both A1g), and p (E_u; the p_x
// component, odd in kx and even in ky, p_y being degenerate with it). s is
// the leading A1g solution; s_ext is the A1g solution with the on-site,
// equal-time pairing amplitude F(r = 0, tau = 0) = (T/N_k) sum_{k, n} |G|^2 Delta
// (summed over the frequency grid) projected out: the amplitude the contact
// repulsion U acts on, so s_ext is the A1g pairing that avoids it.
//
// Other lattices: channels are the irreducible representations of the
// point group found from the band and kept to the operations that map its
// L1 x L2 grid onto itself (flex::Band::symmetry,
// numcore/lattice/point_group.hpp; the square's t, t' band on L1 != L2 is
// C2v there, its d_x2y2 harmonic then in A1g with s), named as that group
// names them (C6v: s,
// s_ext, p, d, f_x(x2-3y2), f_y(3x2-y2), i; C2v: s, s_ext, d_xy, p_x, p_y;
// C2: s, s_ext, p; ...), or by Mulliken name (A1, E2, B1, ...) or row name
// (p_x, d_x2y2). Representations even under k -> -k pair as singlets, odd
// ones as triplets. A two-dimensional representation asked for as a whole
// ("p", "d", "E1") is solved in its first row, its partner being degenerate
// with it (as the square's p has always been p_x); a complex pair of Cn is
// solved whole. s_ext is the trivial representation with the contact
// amplitude removed, as above. The start vector is the channel's projection
// of a few lattice harmonics and fixed noise. The square in its own axes
// (flex::PointGroup::C4v) keeps the enum channels and their bytes.
//
// Eigenvalues: the largest positive (algebraic) eigenvalue of the kernel
// projected onto each channel, not the largest in magnitude (a strongly
// repulsive channel has a large negative one). The kernel is made symmetric by
// phi = |G| Delta (|G| V |G|, V real and even), up to its small truncation
// asymmetry; a Rayleigh-Ritz search with thick restarts (leading_eigen.hpp)
// gives the largest algebraic eigenvalue and its vector, refined to the exact
// eigenpair of the projected matrix so that the residual falls to the
// tolerance. Not reaching the tolerance within max_iterations applications of
// the kernel gives converged = false, with the last estimate kept.
//
// Gap functions: Delta(k, i w_n) real and even in w_n (Delta(-w) = conj
// Delta(w) = Delta(w): taking the real part of the kernel's output is the
// even-frequency projection), stored N x L1*L2 as the FLEX fields (grid.hpp),
// normalised to max |Delta(k, i w_0)| = 1 with Delta > 0 at the site where
// |Delta(k, i w_0)| is largest (first such site).
//
// Memory: the interaction V(r, tau) of each requested parity ((2N + 1) L^2
// doubles each) and about 2 * subspace + 16 vectors of N L^2 doubles for the
// search space, its images and the work arrays (at 64 x 64, N = 2048,
// subspace 20: about 4 GB). Threads: OpenMP over the transforms,
// the projections and the vector loops; the bytes do not depend on the count.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numcore/flex/solver.hpp"

namespace numcore::eliashberg {

enum class Channel { d_x2y2, d_xy, s_ext, s, p };

inline constexpr Channel all_channels[] = {Channel::d_x2y2, Channel::d_xy, Channel::s_ext, Channel::s,
                                           Channel::p};

// "d_x2y2", "d_xy", "s_ext", "s", "p".
const char* channel_name(Channel channel);
std::optional<Channel> channel_from_name(std::string_view name);

// One step of a channel's eigen-search as the progress callback sees it.
struct PairingRecord {
    Channel channel;
    int iterations;            // applications of the kernel so far in this channel
    double lambda;             // current estimate of the leading eigenvalue
    double residual;
    std::string_view name = {}; // the channel's name as requested (by-name solve only)
};

// Called after every step of the eigen-search. Return false to stop: the
// channel being searched ends with stopped = true and converged = false, its
// last estimate kept, and the channels after it are not attempted (solve()
// then returns fewer results than channels asked for).
using PairingProgress = std::function<bool(const PairingRecord&)>;

struct Settings {
    double tolerance = 1e-8;   // on the eigenvalue's change and the residual, relative to the
                               // kernel's scale (largest |eigenvalue| seen in the channel)
    int max_iterations = 500;  // applications of the kernel per channel
    int subspace = 20;         // largest search space of the eigen-solver (>= 3); each
                               // vector is N*L*L doubles, and it keeps twice this many
    int threads = 0;           // <= 0: OpenMP default; results do not depend on it
    PairingProgress progress;  // empty: never stops early
};

struct ChannelResult {
    Channel channel;
    double lambda = 0.0;       // largest positive eigenvalue (0 when the channel has none)
    bool converged = false;
    bool stopped = false;      // ended by the progress callback
    int iterations = 0;        // applications of the kernel
    double residual = 0.0;     // |K x - lambda x| of the unit eigenvector x of the symmetrised kernel
    std::vector<double> gap;   // Delta(k, i w_n), N x L*L, normalised as above
    // By name (below): the name asked for, the point group and the irreducible
    // representation (with parity) it belongs to, and the row solved ("" for
    // a whole representation). `channel` is then the square's channel of that
    // name, or s / p by parity on other groups.
    std::string name;
    std::string group;
    std::string irrep;
    std::string row;
};

// Solves each requested channel; throws std::invalid_argument on a solution
// whose arrays do not match its grid.
std::vector<ChannelResult> solve(const flex::Solution& solution, std::span<const Channel> channels,
                                 const Settings& settings);

// The channel names the solution's band offers by default (what a solve
// without a list of channels solves): the five above for the square in its
// own axes, else every pairing name of its group. Every name of the group is
// accepted (describe_channel).
std::vector<std::string> channel_names(const flex::Band& band);

// Solves the named channels of the band's group (describe_channel); a name
// the group does not have is refused (std::invalid_argument) with the list
// of those it has, before any work. One result per name, in order (a name
// given twice is solved twice: select_channels finds them first). On the
// square (flex::PointGroup::C4v) its five channels give the results of the
// enum channels, bit for bit, under any of their names.
std::vector<ChannelResult> solve(const flex::Solution& solution, std::span<const std::string> names,
                                 const Settings& settings);

// What a channel name means on a band. Every name of the band's group is
// accepted on every band, the square in its own axes included: pairing
// names (s, s_ext, d_x2y2, g_xy(x2-y2), f_x(x2-3y2), ...), Mulliken names
// with or without parity (B1g, B1, E2g, ...) and row names (p_x, p_y,
// d_x2y2, d_xy). A two-dimensional representation asked for as a whole is
// its first row; s_ext is the trivial representation without the contact
// amplitude. On the square's C4v the five channels above keep their bytes
// by whichever name they are asked (B1g is d_x2y2, Eu and p_x are p); its
// other representations (A2g, the p_y row) go through the group's
// projectors as on any other band. std::invalid_argument (naming the
// band's names) for a name its group does not have.
struct ChannelInfo {
    std::string name;          // as asked
    std::string group;         // "C4v", "C6v", ...
    std::string irrep;         // with parity: "B1g", "E1u", ...
    std::string row;           // the row solved of a two-dimensional representation, else ""
    bool singlet = true;       // even under k -> -k
    bool contact_free = false; // s_ext
    int irrep_index = 0;       // in the group's list
    int row_index = -1;        // -1: a one-dimensional representation (or a complex pair, whole)
};
ChannelInfo describe_channel(const flex::Band& band, const std::string& name);

// Two names of one channel (the same representation and row, both s_ext or
// neither) are solved once: the distinct channels among `names`, in the
// order first asked and as first spelt, and for every name asked the index
// of its channel among them.
struct ChannelSelection {
    std::vector<std::string> names;
    std::vector<std::size_t> of_asked;
};
ChannelSelection select_channels(const flex::Band& band, std::span<const std::string> names);

// The channels every point group offers, from the groups themselves: per
// group (C2, C2v, C4, C4v, C6, C6v), per representation and name (pairing
// names, then row names), the representation with parity, the name and
// whether it pairs as a singlet (even) or a triplet (odd).
struct ChannelTableRow {
    std::string group;
    std::string irrep;
    std::string name;
    bool singlet = true;
};
std::vector<ChannelTableRow> channel_table();

// Where lambda crosses 1 over a temperature sequence, by linear interpolation
// in log T between the two bracketing points; `bracketed` is false (and the
// note says why) when no neighbouring pair brackets 1.
struct Crossing {
    bool bracketed = false;
    double temperature = 0.0;
    std::string note;
};
Crossing find_crossing(std::span<const double> temperatures, std::span<const double> lambdas);

} // namespace numcore::eliashberg

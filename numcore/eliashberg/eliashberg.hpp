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
// k = (k, i w_n). The kernel is applied by FFT: F = |G|^2 Delta to real space
// and imaginary time, the product with V there, and back; the constant U of
// V_s acts on the local, equal-time part of F alone and is added exactly.
//
// Channels are the irreducible representations of the square's point group
// C4v: d_x2y2 (B1g), d_xy (B2g), s and s_ext (both A1g: s_ext is the A1g
// solution with no on-site pairing amplitude, see eliashberg.cpp), and p (E_u;
// the p_x component, p_y being degenerate with it). Each channel's eigenvalue
// is the largest positive (algebraic) one of the kernel projected onto it,
// not the largest in magnitude.
//
// Gap functions: Delta(k, i w_n) real and even in w_n, stored N x L*L as the
// FLEX fields (grid.hpp), normalised to max |Delta(k, i w_0)| = 1 with
// Delta > 0 at the site where |Delta(k, i w_0)| is largest (first such site).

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

struct Settings {
    double tolerance = 1e-8;   // on the eigenvalue's relative change and the residual
    int max_iterations = 500;  // applications of the kernel per channel
    int subspace = 20;         // largest search space of the eigen-solver (>= 3); each
                               // vector is N*L*L doubles, and it keeps twice this many
    int threads = 0;           // <= 0: OpenMP default; results do not depend on it
};

struct ChannelResult {
    Channel channel;
    double lambda = 0.0;       // largest positive eigenvalue (0 when the channel has none)
    bool converged = false;
    int iterations = 0;        // applications of the kernel
    double residual = 0.0;     // |K x - lambda x| of the unit eigenvector x of the symmetrised kernel
    std::vector<double> gap;   // Delta(k, i w_n), N x L*L, normalised as above
};

// Solves each requested channel; throws std::invalid_argument on a solution
// whose arrays do not match its grid.
std::vector<ChannelResult> solve(const flex::Solution& solution, std::span<const Channel> channels,
                                 const Settings& settings);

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

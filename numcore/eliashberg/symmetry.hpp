#pragma once
// Internal to numcore/eliashberg: the square's point group C4v on the L x L
// momentum grid (k = 2 pi (ix, iy) / L, site ix * L + iy; every operation maps
// the grid onto itself for any L) and the projection onto each channel. Used
// for square grids only: on L1 != L2 the quarter turns do not map the grid,
// the band's group there is the C2v of the axis mirrors (flex::Band), and
// its channels go through numcore/lattice's projectors.
//
//   d_x2y2  B1g: even under kx -> -kx, ky -> -ky; odd under the 90-degree
//           rotation and the diagonal mirrors (cos kx - cos ky)
//   d_xy    B2g: odd under the axis mirrors and the rotation, even under the
//           diagonal mirrors (sin kx sin ky)
//   s, s_ext A1g: invariant under all eight operations
//   p       E_u, the p_x row: odd under kx -> -kx, even under ky -> -ky
//           (sin kx). The two-dimensional E_u is not a one-dimensional
//           character; its p_x row is the subspace of that parity pair, which
//           no other irreducible representation reaches (restricted to the
//           mirrors, A1g/B1g give (+,+) and A2g/B2g give (-,-)).
// The projections are orthogonal (each is the average of the orthogonal site
// permutations weighted by real characters), idempotent, and mutually
// orthogonal across channels (s and s_ext share one subspace).

#include <span>

#include "numcore/eliashberg/eliashberg.hpp"

namespace numcore::eliashberg::detail {

// The eight operations as site maps: image of (ix, iy) under operation g.
// g = 0 identity, 1 rotation by 90 degrees (kx, ky) -> (-ky, kx), 2 rotation
// by 180, 3 rotation by 270, 4 kx -> -kx, 5 ky -> -ky, 6 (kx, ky) -> (ky, kx),
// 7 (kx, ky) -> (-ky, -kx).
int group_image(int side, int site, int g);

// Replaces every slice of L*L values by its projection onto the channel;
// slices are spread over `threads` (<= 0: OpenMP default), the bytes do not
// depend on it.
void project_channel(Channel channel, int side, std::span<double> field, int threads = 1);

// The lowest harmonic of each channel, used to start the eigen-solver:
// cos kx - cos ky, sin kx sin ky, cos kx + cos ky, 1, sin kx.
double form_factor(Channel channel, double kx, double ky);

} // namespace numcore::eliashberg::detail

#pragma once
// The point group of a band: the lattice symmetries that map the hopping set
// onto itself, values included, its irreducible representations with the
// pairing names physicists give them, and its action on the momentum grid.
//
// Operations: an integer 2 x 2 matrix M acting on lattice coordinates,
// R' = M R (rows of `m`: {M11, M12, M21, M22}), with det M = +-1 and M
// preserving the metric (M^T G M = G, G_ij = a_i . a_j, to 1e-9 relative):
// a rotation or a mirror of the plane that maps the lattice onto itself. The
// band's group keeps those with t(M R) = t(R) for every R, to `tolerance`
// times the largest |t| (a hopping missing from the set counts as 0). Since
// t(-R) = t(R), the rotation by 180 degrees (which is k -> -k, the inversion
// of the plane) is always there, so the group is one of
//   C2 (order 2), C2v (4; "D2", D2h in three dimensions), C4 (4), C4v (8),
//   C6 (6), C6v (12)   (Schoenflies names of the two-dimensional groups).
// On momenta in reduced coordinates (k.R = k1 R1 + k2 R2) the operation acts
// by N = (M^-1)^T (rows in `n`), so that (N k).(M R) = k.R; on the grid
// indices (i1, i2) of an L1 x L2 grid (lattice.hpp) by the same N, which maps
// the grid onto itself only when L2 divides N12 L1 and L1 divides N21 L2:
// operations that mix the axes (every rotation by 60 or 90 degrees, the
// diagonal mirrors) need L1 = L2 (or multiples as stated); grid_images throws
// naming the operation otherwise.
//
// Order of operations: identity, the rotations by increasing angle
// (counter-clockwise, 0 < angle < 360), then the mirrors by increasing angle
// of their line in [0, 180). Angles are measured in the Cartesian frame with
// x along a1 and y perpendicular to it, counter-clockwise.
//
// Irreducible representations (real): characters chi(g) per operation (all
// integers). Cn has complex one-dimensional pairs (E of C4, E1 and E2 of
// C6); each pair is taken together as one real two-dimensional
// representation with chi = 2 cos(l theta) and `complex_pair` set. Mirror
// classes of Cnv: sigma_v are the mirrors whose line holds the shortest
// lattice vector found on any mirror line (the bonds), sigma_d the others;
// for C2v with a tie, sigma_v is the mirror of smaller line angle. B1 is even
// under sigma_v, B2 odd. `parity_label` appends g or u, the parity under
// k -> -k (B1g, Eu, E2g as in the square's and the hexagonal lattice's
// three-dimensional names).
//
// Pairing names: found from the lowest angular harmonic cos(l theta),
// sin(l theta) the representation holds, in the label frame: x along the
// first sigma_v mirror line (along a1 when the group has no mirror). l = 0:
// "s" and "s_ext" (both A1; s_ext is the solution with the on-site pairing
// amplitude removed); l = 1: "p", or "p_x", "p_y" for a one-dimensional
// representation; l = 2: "d", "d_x2y2", "d_xy"; l = 3: "f",
// "f_x(x2-3y2)", "f_y(3x2-y2)"; l = 4: "g", "g_xy(x2-y2)", ...; l = 6: "i".
// So square C4v: A1 s, s_ext; A2 g_xy(x2-y2); B1 d_x2y2; B2 d_xy; E p.
// Hexagonal C6v: A1 s, s_ext; A2 i; B1 f_x(x2-3y2); B2 f_y(3x2-y2); E1 p;
// E2 d. C2v: A1 s, s_ext; A2 d_xy; B1 p_x; B2 p_y (in the frame of its mirror
// lines: for a square lattice with mirrors on the diagonals, d_xy of that
// frame is the d_x2y2 of the square's axes). C2: A s, s_ext; B p.
//
// Rows: a two-dimensional representation of Cnv (E, E1, E2) is carried by
// the pair cos(l theta), sin(l theta) of its lowest harmonic in the label
// frame, with matrices D(rotation by phi) = [[cos l phi, -sin l phi],
// [sin l phi, cos l phi]] and D(mirror on the line at alpha from the frame's
// x axis) = [[cos 2l alpha, sin 2l alpha], [sin 2l alpha, -cos 2l alpha]];
// the row projector (P_row f)(k) = (2 / |G|) sum_g D_rr(g) f(g k) keeps one
// partner: row 0 "p_x", "d_x2y2", row 1 "p_y", "d_xy" (the x row is what the
// square's p channel has always meant). Cn's complex pairs have no real rows.
//
// Projector onto a representation Gamma of a real field f on the grid:
//   (P_Gamma f)(k) = (w / |G|) sum_g chi_Gamma(g) f(g k),
// w = dimension, or 1 for a complex pair (each member has dimension 1). The
// projectors are idempotent, mutually orthogonal and sum to the identity;
// each sum over g runs in the order of the operations.
//
// Errors: std::invalid_argument naming what failed.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "numcore/lattice/lattice.hpp"

namespace numcore::lattice {

struct Operation {
    std::array<int, 4> m{};  // on (R1, R2)
    std::array<int, 4> n{};  // on (k1, k2) and grid indices (i1, i2)
    int det = 1;             // +1 rotation, -1 mirror
    double angle = 0.0;      // degrees: rotation angle in [0, 360), or mirror line angle in [0, 180)
    std::string name;        // "E", "C2", "C4+", "C4-", "C3+", "C6-", "sigma(45)", ...
};

struct Irrep {
    std::string mulliken;      // "A1", "B2", "E", "E1", ...
    std::string parity_label;  // mulliken with g or u: "B1g", "Eu", ...
    int dimension = 1;         // real dimension (2 for E and for a complex pair)
    bool complex_pair = false; // two complex conjugate one-dimensional representations
    int angular_momentum = 0;  // the lowest l it holds
    std::vector<std::string> pairing; // pairing names; two ("s", "s_ext") for the trivial one
    std::vector<int> characters;      // one per operation
    std::vector<std::string> rows;    // the two rows of a two-dimensional
                                      // representation of Cnv (see project_row), else empty
};

struct PointGroup {
    std::string name;  // "C2", "C2v", "C4", "C4v", "C6", "C6v"
    int order = 0;
    double frame = 0.0; // angle of the label frame's x axis from a1, degrees
    std::vector<Operation> operations;
    std::vector<Irrep> irreps;
};

// The lattice's own symmetries (the holohedry: C2, C2v, C4v or C6v).
PointGroup lattice_point_group(const Lattice& lattice);

// The band's group. tolerance >= 0, relative to the largest |t|.
PointGroup band_point_group(const Lattice& lattice, const Hoppings& hoppings, double tolerance = 1e-9);

// The band's group on the L1 x L2 momentum grid: of the band's symmetries only
// those that map the grid onto itself (grid_compatible), classified and
// labelled as a group of their own. A field on the grid can only be
// symmetrised, and a channel only be told apart, by operations that permute
// its sites: on a square lattice with L1 != L2 the quarter turns and the
// diagonal mirrors are lost and C4v becomes the C2v of the axis mirrors,
// where the square's d_x2y2 falls into A1 beside s (its l = 2 harmonic is
// even under both mirrors) and d_xy is A2. On L1 = L2 every operation maps
// the grid and this is band_point_group.
PointGroup band_point_group(const Lattice& lattice, const Hoppings& hoppings, double tolerance, int l1, int l2);

// The index of the representation with that Mulliken or pairing name;
// throws naming those the group has.
int find_irrep(const PointGroup& group, const std::string& name);

// Every pairing name of the group, in irrep order.
std::vector<std::string> pairing_names(const PointGroup& group);

// The character table as text: a header of operations, one row per irrep.
std::string character_table(const PointGroup& group);

// Whether N maps the L1 x L2 grid onto itself.
bool grid_compatible(const Operation& operation, int l1, int l2);

// Image sites: entry g * L1 L2 + s is the site of N_g k_s. Throws naming the
// first operation that does not map the grid onto itself.
std::vector<int> grid_images(const PointGroup& group, int l1, int l2);

// out = P_Gamma in on the L1 x L2 grid (in and out may not overlap; sizes
// L1 L2).
void project(const PointGroup& group, int irrep, int l1, int l2, std::span<const double> in,
             std::span<double> out);

// out = P_row in for row 0 or 1 of a representation with rows (above);
// throws for any other.
void project_row(const PointGroup& group, int irrep, int row, int l1, int l2, std::span<const double> in,
                 std::span<double> out);

// A representation, or one row of it (row = -1: the whole representation).
struct IrrepRow {
    int irrep = 0;
    int row = -1;
};

// By Mulliken, parity or pairing name (whole representation) or row name;
// throws naming those the group has.
IrrepRow find_channel(const PointGroup& group, const std::string& name);

// Largest |f(g k) - f(k)| over operations and sites: 0 for a field with the
// group's full symmetry.
double invariance_deviation(const PointGroup& group, int l1, int l2, std::span<const double> field);

// Largest |f - P_Gamma f| over sites: 0 for a field in the representation.
double irrep_deviation(const PointGroup& group, int irrep, int l1, int l2, std::span<const double> field);

} // namespace numcore::lattice

/*
 * Finds which lattice symmetries leave a set of hoppings unchanged, labels the group they form,
 * and uses it to split fields on a momentum grid by symmetry. lattice_operations searches the
 * integer matrices that keep the metric; band_point_group filters them by the hoppings and, if
 * asked, the grid; classify then sorts them and builds characters and names. The position of an
 * operation in PointGroup::operations ties the rest together: characters, the blocks of
 * grid_images and the weights of project_row are all indexed by it. The lookups turn a channel
 * name into the index that project and project_row take.
 */
#include "numcore/lattice/point_group.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace numcore::lattice {

namespace {

constexpr double pi = 3.141592653589793238462643383279503;

std::string number_text(double x)
{
    // The longest output is a sign, ten digits, a point and an exponent such as e-308, 17
    // characters, so 32 bytes cannot truncate it.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", x);
    return buffer;
}

// Angles that are whole degrees to rounding are made exact, so that names,
// sorting and class tests do not depend on the last bits of the metric.
double clean_angle(double degrees, double period)
{
    // fmod keeps the sign of its first argument, so a negative angle is moved up by one period:
    // -90 becomes 270 for a period of 360.
    double a = std::fmod(degrees, period);
    if (a < 0.0) {
        a += period;
    }
    const double whole = std::round(a);
    if (std::fabs(a - whole) < 1e-7) {
        a = whole;
    }
    // An angle a hair below zero, such as -1e-14, has become the full period 360 above; this
    // brings it back to 0.
    return a >= period ? a - period : a;
}

using Matrix = std::array<int, 4>;

Matrix multiply(const Matrix& a, const Matrix& b)
{
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}

int determinant(const Matrix& m) { return m[0] * m[3] - m[1] * m[2]; }

// N = (M^-1)^T for det M = +-1.
Matrix momentum_matrix(const Matrix& m)
{
    // 1 / d equals d for d = +-1, so the inverse stays in pure integers; swapping its off-diagonal
    // entries transposes it.
    const int d = determinant(m);
    return {m[3] * d, -m[2] * d, -m[1] * d, m[0] * d};
}

Matrix inverse(const Matrix& m)
{
    const int d = determinant(m);
    return {m[3] * d, -m[1] * d, -m[2] * d, m[0] * d};
}

// Squared length of r1 a1 + r2 a2; the factor 2 covers both off-diagonal entries of the metric.
// With the triangular metric (1, -1/2, 1) the vector (1, 1) gives 1 - 1 + 1 = 1, the length of a
// nearest neighbour.
double norm2(const std::array<double, 3>& g, long long r1, long long r2)
{
    return g[0] * double(r1 * r1) + 2.0 * g[1] * double(r1 * r2) + g[2] * double(r2 * r2);
}

// The exact comparisons rely on angles that went through clean_angle. A minus sign marks a
// clockwise turn: 270 degrees counter-clockwise is C4-.
std::string rotation_name(double angle)
{
    if (angle == 0.0) return "E";
    if (angle == 180.0) return "C2";
    if (angle == 90.0) return "C4+";
    if (angle == 270.0) return "C4-";
    if (angle == 60.0) return "C6+";
    if (angle == 300.0) return "C6-";
    if (angle == 120.0) return "C3+";
    if (angle == 240.0) return "C3-";
    return std::string("C(") + number_text(angle) + ")";
}

// The lattice's symmetries, unsorted, with their Cartesian angles.
std::vector<Operation> lattice_operations(const Lattice& lattice)
{
    // A symmetry is fixed by the images of a1 and a2, which must keep both lengths and the scalar
    // product. Candidates are collected by length first and then tested in pairs.
    const std::array<double, 3> g = metric(lattice);
    const double det_g = g[0] * g[2] - g[1] * g[1];
    const double scale = std::max(g[0], g[2]);
    const double tol = 1e-9 * scale;
    // |n_i| <= |v| sqrt((G^-1)_ii) for a lattice vector v = n1 a1 + n2 a2.
    const double radius = std::sqrt(scale);
    // (G^-1)_11 = G22 / det G and (G^-1)_22 = G11 / det G. For the triangular preset det G = 3/4,
    // so both bounds are sqrt(4/3) = 1.155 and the search runs over -2..2.
    const double bound1 = radius * std::sqrt(g[2] / det_g);
    const double bound2 = radius * std::sqrt(g[0] / det_g);
    // The negated form also refuses a NaN bound before it reaches the conversions to int. The
    // limit keeps the search within 2001 x 2001 vectors.
    if (!(bound1 < 1000.0) || !(bound2 < 1000.0)) {
        throw std::invalid_argument("point group: the primitive vectors are too oblique to search their "
                                    "symmetries; give a reduced basis (shortest a1, a2)");
    }
    const int n1 = int(bound1) + 1;
    const int n2 = int(bound2) + 1;
    std::vector<std::array<int, 2>> images1;
    std::vector<std::array<int, 2>> images2;
    for (int i = -n1; i <= n1; ++i) {
        for (int j = -n2; j <= n2; ++j) {
            const double l2 = norm2(g, i, j);
            // When a1 and a2 are equally long a vector enters both lists: four in each for the
            // square lattice, six for the triangular one.
            if (std::fabs(l2 - g[0]) <= tol) images1.push_back({i, j});
            if (std::fabs(l2 - g[2]) <= tol) images2.push_back({i, j});
        }
    }
    // Cartesian frame with x along a1.
    const double len1 = std::sqrt(g[0]);
    const double a2x = g[1] / len1;
    const double a2y = det_g > 0.0 ? std::sqrt(det_g) / len1 : 0.0;
    // The metric does not tell a left-handed pair a1, a2 from a right-handed one, so the sign
    // comes from the cross product; without it the rotations of a left-handed pair would get the
    // opposite sense.
    const double orientation = (lattice.a1.x * lattice.a2.y - lattice.a1.y * lattice.a2.x) > 0.0 ? 1.0 : -1.0;
    // A = [[len1, a2x], [0, orientation * a2y]] (columns a1, a2).
    const double A[4] = {len1, a2x, 0.0, orientation * a2y};
    const double detA = A[0] * A[3];
    const double Ainv[4] = {A[3] / detA, -A[1] / detA, 0.0, A[0] / detA};

    std::vector<Operation> ops;
    for (const auto& u : images1) {
        for (const auto& v : images2) {
            // The columns of M are the images of a1 and a2 in lattice coordinates.
            const Matrix m = {u[0], v[0], u[1], v[1]};
            const int d = determinant(m);
            if (d != 1 && d != -1) continue;
            // cross is u^T G v, the scalar product of the two images, and must equal G12. On the
            // triangular lattice u = a1 leaves v = a2 or v = -(a1 + a2); two choices for each of
            // six u give 12 operations.
            const double cross = g[0] * double(u[0]) * v[0] + g[1] * double(u[0] * v[1] + u[1] * v[0]) +
                                 g[2] * double(u[1]) * v[1];
            if (std::fabs(cross - g[1]) > tol) continue;
            // C = A M A^-1.
            double am[4];
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c) am[2 * r + c] = A[2 * r] * m[c] + A[2 * r + 1] * m[2 + c];
            double cart[4];
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c) cart[2 * r + c] = am[2 * r] * Ainv[c] + am[2 * r + 1] * Ainv[2 + c];
            Operation op;
            op.m = m;
            op.n = momentum_matrix(m);
            op.det = d;
            // The first column of C is the image of the x axis: (cos phi, sin phi) for a rotation
            // by phi, (cos 2 alpha, sin 2 alpha) for a mirror on the line at alpha, hence the
            // halving below. The mirror that swaps a1 and a2 of the square lattice has theta = 90
            // and is named sigma(45).
            const double theta = std::atan2(cart[2], cart[0]) * 180.0 / pi;
            if (d == 1) {
                op.angle = clean_angle(theta, 360.0);
                op.name = rotation_name(op.angle);
            } else {
                op.angle = clean_angle(theta / 2.0, 180.0);
                op.name = std::string("sigma(") + number_text(op.angle) + ")";
            }
            ops.push_back(op);
        }
    }
    return ops;
}

// A primitive lattice vector on a mirror's line: the fixed vector of M.
std::array<int, 2> mirror_axis(const Matrix& m)
{
    // A row (p, q) of M - 1 gives zero on the fixed vector, which therefore lies along (q, -p).
    // The second row serves when the first is zero. Both vanish only for the identity, for which
    // the gcd below would be 0, so M must be a mirror. The swap {0, 1, 1, 0} gives p = -1, q = 1
    // and the axis (1, 1).
    int p = m[0] - 1, q = m[1];
    if (p == 0 && q == 0) {
        p = m[2];
        q = m[3] - 1;
    }
    const int d = std::gcd(std::abs(p), std::abs(q));
    return {q / d, -p / d};
}

// rank counts the independent combinations of cos(l theta) and sin(l theta) that a representation
// holds: 2 for both, 1 for the single one a cos(l theta) + b sin(l theta).
struct Harmonic {
    int l = 0;
    int rank = 0;
    double a = 0.0, b = 0.0; // the direction of a rank-one range
};

// The lowest harmonic l with a nonzero projection onto a representation.
Harmonic lowest_harmonic(const std::vector<Operation>& ops, const std::vector<int>& chi, double weight, double frame)
{
    // chi must follow the order of ops. The projector is applied to the constant function first,
    // then to the pair cos(l theta), sin(l theta) for rising l, until something is left.
    const double order = double(ops.size());
    double q0 = 0.0;
    for (std::size_t i = 0; i < ops.size(); ++i) q0 += chi[i];
    // The characters sum to the group order for the trivial representation and to 0 for the
    // others, so 0.5 separates the two cases.
    if (std::fabs(q0 * weight / order) > 0.5) return Harmonic{0, 1, 1.0, 0.0};
    for (int l = 1; l <= 12; ++l) {
        double q[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < ops.size(); ++i) {
            double d[4];
            if (ops[i].det == 1) {
                const double x = l * ops[i].angle * pi / 180.0;
                d[0] = std::cos(x); d[1] = std::sin(x); d[2] = -std::sin(x); d[3] = std::cos(x);
            } else {
                // Mirror lines are measured from the label frame, so that a cosine or a sine is
                // recognised relative to its x axis.
                const double x = 2.0 * l * (ops[i].angle - frame) * pi / 180.0;
                d[0] = std::cos(x); d[1] = std::sin(x); d[2] = std::sin(x); d[3] = -std::cos(x);
            }
            for (int k = 0; k < 4; ++k) q[k] += chi[i] * d[k];
        }
        for (double& x : q) x *= weight / order;
        // The trace of a projector is its rank. For A2 of C4v it is 0 up to l = 3; at l = 4 the
        // rotations sum to 4 times the unit matrix and the mirrors take away 4 diag(1, -1), which
        // after division by 8 leaves diag(0, 1), rank 1.
        const int rank = int(std::lround(q[0] + q[3]));
        if (rank == 0) continue;
        Harmonic h{l, rank, q[0], q[2]};
        // Both columns of a rank-one matrix lie along the wanted direction, but one may be zero,
        // as the first is in diag(0, 1), so the longer one is used.
        if (std::hypot(q[1], q[3]) > std::hypot(q[0], q[2])) {
            h.a = q[1];
            h.b = q[3];
        }
        return h;
    }
    throw std::logic_error("point group: a representation without a harmonic up to l = 12");
}

std::vector<std::string> pairing_from(const Harmonic& h)
{
    static const char* letters = "spdfghi";
    if (h.l == 0) return {"s", "s_ext"};
    const std::string letter = h.l <= 6 ? std::string(1, letters[h.l]) : std::string("l") + std::to_string(h.l);
    if (h.rank == 2) return {letter};
    // cos(l (theta - theta0)): theta0 modulo 180 / l.
    const double period = 180.0 / h.l;
    // Moving theta by 180 / l only flips the sign of the harmonic, so theta0 is reduced to that
    // period. For (a, b) = (0, 1) and l = 4 it is 22.5, half of the period 45, which is the sine.
    const double theta0 = clean_angle(std::atan2(h.b, h.a) * 180.0 / pi / h.l, period);
    const bool cosine = theta0 == 0.0;
    // clean_angle rounds only to whole degrees, so a half period such as 22.5 can carry rounding
    // error and needs a tolerance, while 0 is compared exactly.
    const bool sine = std::fabs(theta0 - period / 2.0) < 1e-7;
    static const char* cos_names[] = {"", "p_x", "d_x2y2", "f_x(x2-3y2)", "g_x4-6x2y2+y4"};
    static const char* sin_names[] = {"", "p_y", "d_xy", "f_y(3x2-y2)", "g_xy(x2-y2)"};
    if (h.l <= 4 && cosine) return {cos_names[h.l]};
    if (h.l <= 4 && sine) return {sin_names[h.l]};
    // Above l = 4 a cosine and a sine share the bare letter: A2 of C6v, a sine with l = 6, is
    // named i.
    if (cosine || sine) return {letter};
    return {letter + "(" + number_text(theta0) + ")"};
}

// The cosine name comes first and the sine name second, matching rows 0 and 1 of project_row.
std::vector<std::string> row_names(int l)
{
    static const char* cos_names[] = {"", "p_x", "d_x2y2", "f_x(x2-3y2)", "g_x4-6x2y2+y4"};
    static const char* sin_names[] = {"", "p_y", "d_xy", "f_y(3x2-y2)", "g_xy(x2-y2)"};
    if (l >= 1 && l <= 4) return {cos_names[l], sin_names[l]};
    return {"row 0", "row 1"};
}

// Expects a closed set of operations. The sort puts the identity first, and each index i below,
// like the stored characters, refers to the sorted order.
PointGroup classify(std::vector<Operation> ops, const Lattice& lattice)
{
    std::sort(ops.begin(), ops.end(), [](const Operation& a, const Operation& b) {
        if (a.det != b.det) return a.det > b.det;
        return a.angle < b.angle;
    });
    int rotations = 0;
    for (const Operation& op : ops) rotations += op.det == 1 ? 1 : 0;
    const int mirrors = int(ops.size()) - rotations;
    // Only 2, 4 or 6 rotations, alone or with as many mirrors, can be labelled below. An empty set
    // has 0 rotations and is refused before its missing front element would be read.
    if ((rotations != 2 && rotations != 4 && rotations != 6) || (mirrors != 0 && mirrors != rotations) ||
        ops.front().angle != 0.0 || ops.front().det != 1) {
        throw std::logic_error("point group: " + std::to_string(rotations) + " rotations and " +
                               std::to_string(mirrors) + " mirrors are no point group of a band");
    }
    PointGroup group;
    group.order = int(ops.size());
    group.name = std::string("C") + std::to_string(rotations) + (mirrors ? "v" : "");

    // Mirror classes: sigma_v holds the shortest lattice vector on a mirror line.
    const std::array<double, 3> g = metric(lattice);
    std::vector<int> sigma_v(ops.size(), 0);
    if (mirrors) {
        std::size_t first = ops.size();
        double shortest = 0.0;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].det != -1) continue;
            const auto axis = mirror_axis(ops[i].m);
            const double len = norm2(g, axis[0], axis[1]);
            // The margin makes lengths that agree to rounding a tie, and a tie keeps the earlier
            // mirror, which after the sort is the one of smaller angle.
            if (first == ops.size() || len < shortest * (1.0 - 1e-9)) {
                first = i;
                shortest = len;
            }
        }
        group.frame = ops[first].angle;
        // Mirrors of one class lie 360 / n apart, twice the gap between neighbouring mirrors. For
        // C4v with frame 0 the lines at 0 and 90 are sigma_v and those at 45 and 135 are not; for
        // C2v the spacing is 180 and only the first mirror qualifies.
        const double spacing = 360.0 / rotations;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].det != -1) continue;
            const double diff = clean_angle(ops[i].angle - group.frame, 180.0);
            const double r = clean_angle(diff, spacing);
            sigma_v[i] = (r == 0.0) ? 1 : 0;
        }
    }

    // Characters.
    const int n = rotations;
    // Alternating sign over the multiples of the smallest turn 360 / n, written as cos(n angle /
    // 2). For n = 4, 90 degrees gives cos 180 = -1 and 180 degrees gives cos 360 = 1.
    auto rotation_sign = [n](double angle) { return int(std::lround(std::cos(n * angle * pi / 360.0))); };
    struct Kind {
        std::string name;
        int kind; // 0 A1/A, 1 A2, 2 B1/B, 3 B2, 4 E_l
        int l;
    };
    std::vector<Kind> kinds;
    if (mirrors) {
        kinds = {{"A1", 0, 0}, {"A2", 1, 0}, {"B1", 2, 0}, {"B2", 3, 0}};
    } else {
        kinds = {{"A", 0, 0}, {"B", 2, 0}};
    }
    for (int l = 1; l < n / 2; ++l) {
        kinds.push_back({n == 4 ? std::string("E") : std::string("E") + std::to_string(l), 4, l});
    }
    // The turn by 180 degrees acts as k -> -k, so the sign of its character decides between g and
    // u.
    std::size_t c2 = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].det == 1 && ops[i].angle == 180.0) c2 = i;
    }
    for (const Kind& kind : kinds) {
        Irrep irrep;
        irrep.mulliken = kind.name;
        irrep.dimension = kind.kind == 4 ? 2 : 1;
        irrep.complex_pair = kind.kind == 4 && !mirrors;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Operation& op = ops[i];
            int chi = 1;
            if (kind.kind == 1) {
                chi = op.det == 1 ? 1 : -1;
            } else if (kind.kind == 2 || kind.kind == 3) {
                if (op.det == 1) {
                    chi = rotation_sign(op.angle);
                } else {
                    // The sign is + when both tests agree: for B2 on a mirror outside sigma_v both
                    // are false, so chi = 1.
                    chi = (sigma_v[i] == 1) == (kind.kind == 2) ? 1 : -1;
                }
            } else if (kind.kind == 4) {
                // This is the trace of the 2 x 2 matrix of the operation: a whole number for the
                // turns of C4 and C6, such as 1 at 60 degrees with l = 1, so lround only removes
                // rounding error. A mirror has trace 0.
                chi = op.det == 1 ? int(std::lround(2.0 * std::cos(kind.l * op.angle * pi / 180.0))) : 0;
            }
            irrep.characters.push_back(chi);
        }
        irrep.parity_label = irrep.mulliken + (irrep.characters[c2] > 0 ? "g" : "u");
        // Weight 2 would give a complex pair twice its projector and rank 4. For E of C4 at l = 1
        // the identity and the half turn each add 2 I, and dividing by 4 already gives I.
        const double weight = irrep.complex_pair ? 1.0 : double(irrep.dimension);
        const Harmonic h = lowest_harmonic(ops, irrep.characters, weight, group.frame);
        irrep.angular_momentum = h.l;
        irrep.pairing = pairing_from(h);
        if (irrep.dimension == 2 && !irrep.complex_pair) {
            irrep.rows = row_names(h.l);
        }
        group.irreps.push_back(irrep);
    }
    group.operations = std::move(ops);
    return group;
}

} // namespace

PointGroup lattice_point_group(const Lattice& lattice)
{
    return classify(lattice_operations(lattice), lattice);
}

PointGroup band_point_group(const Lattice& lattice, const Hoppings& hoppings, double tolerance)
{
    return band_point_group(lattice, hoppings, tolerance, 0, 0);
}

PointGroup band_point_group(const Lattice& lattice, const Hoppings& hoppings, double tolerance, int l1, int l2)
{
    // l1 = l2 = 0: no grid (every operation kept).
    if ((l1 != 0 || l2 != 0) && (l1 < 1 || l2 < 1 || l1 > largest_grid_side || l2 > largest_grid_side)) {
        throw std::invalid_argument("point group: grid " + std::to_string(l1) + " x " + std::to_string(l2) +
                                    " has a side outside 1.." + std::to_string(largest_grid_side));
    }
    // The negated comparison refuses NaN as well as negative values.
    if (!(tolerance >= 0.0) || !std::isfinite(tolerance)) {
        throw std::invalid_argument("point group: tolerance " + number_text(tolerance) +
                                    " is not a non-negative finite number");
    }
    double largest = 0.0;
    // An empty hopping set leaves tol at 0 and passes the hopping test for every operation, so
    // only the grid can then reduce the lattice's group.
    for (const Hopping& h : hoppings.terms) largest = std::max(largest, std::fabs(h.t));
    const double tol = tolerance * largest;
    auto maps_onto_itself = [&](const Matrix& m) {
        for (const Hopping& h : hoppings.terms) {
            // These products fit an int: the search keeps the entries of M within 1000 and
            // make_hoppings keeps |R1|, |R2| within 65536, so a sum stays below about 1.4e8.
            const int r1 = m[0] * h.r1 + m[1] * h.r2;
            const int r2 = m[2] * h.r1 + m[3] * h.r2;
            if (!(std::fabs(hopping_value(hoppings, r1, r2) - h.t) <= tol)) return false;
        }
        return true;
    };
    std::vector<Operation> kept;
    for (const Operation& op : lattice_operations(lattice)) {
        // The first test also keeps grid_compatible from taking a remainder by 0.
        const bool on_grid = (l1 == 0 && l2 == 0) || grid_compatible(op, l1, l2);
        // M alone is not enough, because only vectors in the set are tested. If hoppings along a
        // sixfold orbit are 0 (absent), 2, 1, 0, 2, 1 and tol = 1, the 60 degree turn passes with
        // steps 2 to 1 and 1 to 0, but its inverse meets 2 against 0 and fails.
        if (on_grid && maps_onto_itself(op.m) && maps_onto_itself(inverse(op.m))) kept.push_back(op);
    }
    // A loose tolerance could keep a set that is not closed.
    for (const Operation& a : kept) {
        for (const Operation& b : kept) {
            const Matrix p = multiply(a.m, b.m);
            // Agreement within a tolerance does not carry over to products: a and b may each
            // change a hopping by up to tol, and a b by up to 2 tol.
            if (std::none_of(kept.begin(), kept.end(), [&](const Operation& c) { return c.m == p; })) {
                throw std::invalid_argument("point group: with tolerance " + number_text(tolerance) +
                                            " the symmetries found (" + a.name + ", " + b.name +
                                            ", ...) do not form a group; use a smaller tolerance");
            }
        }
    }
    return classify(std::move(kept), lattice);
}

int find_irrep(const PointGroup& group, const std::string& name)
{
    // Row names are not looked up here: p_x is found in C2v, where it is the pairing name of B1,
    // but throws for C4v, where it is a row of E. find_channel accepts both.
    for (std::size_t i = 0; i < group.irreps.size(); ++i) {
        const Irrep& r = group.irreps[i];
        if (r.mulliken == name || r.parity_label == name ||
            std::find(r.pairing.begin(), r.pairing.end(), name) != r.pairing.end()) {
            return int(i);
        }
    }
    std::string known;
    for (const std::string& p : pairing_names(group)) known += (known.empty() ? "" : ", ") + p;
    throw std::invalid_argument("point group " + group.name + " has no channel \"" + name + "\" (it has " + known +
                                ")");
}

std::vector<std::string> pairing_names(const PointGroup& group)
{
    std::vector<std::string> names;
    for (const Irrep& r : group.irreps) names.insert(names.end(), r.pairing.begin(), r.pairing.end());
    return names;
}

std::string character_table(const PointGroup& group)
{
    // Fields are separated by tabs, and the header follows the same operation order as the
    // characters.
    std::string text = group.name + " (order " + std::to_string(group.order) + ")\n" + "irrep";
    for (const Operation& op : group.operations) {
        text += '\t';
        text += op.name;
    }
    text += "\tpairing\n";
    for (const Irrep& r : group.irreps) {
        text += r.mulliken + " (" + r.parity_label + ")";
        for (int chi : r.characters) {
            text += '\t';
            text += std::to_string(chi);
        }
        text += "\t";
        for (std::size_t i = 0; i < r.pairing.size(); ++i) {
            text += i ? ", " : "";
            text += r.pairing[i];
        }
        text += "\n";
    }
    return text;
}

bool grid_compatible(const Operation& op, int l1, int l2)
{
    // With k = 2 pi i / L on each axis, i1' = N11 i1 + N12 (L1 / L2) i2, and likewise for i2', so
    // both factors must be whole. Swapping the axes fails on a 4 x 2 grid, since 2 mod 4 is not 0.
    // Both sides must be at least 1.
    return (static_cast<long long>(op.n[1]) * l1) % l2 == 0 && (static_cast<long long>(op.n[2]) * l2) % l1 == 0;
}

std::vector<int> grid_images(const PointGroup& group, int l1, int l2)
{
    if (l1 < 1 || l2 < 1 || l1 > largest_grid_side || l2 > largest_grid_side) {
        throw std::invalid_argument("point group: grid " + std::to_string(l1) + " x " + std::to_string(l2) +
                                    " has a side outside 1.." + std::to_string(largest_grid_side));
    }
    const std::size_t sites = std::size_t(l1) * std::size_t(l2);
    // One block of L1 L2 entries per operation, built anew on each call; 12 operations on the
    // largest grid take about 12.6 million entries.
    std::vector<int> images(group.operations.size() * sites);
    for (std::size_t g = 0; g < group.operations.size(); ++g) {
        const Operation& op = group.operations[g];
        if (!grid_compatible(op, l1, l2)) {
            throw std::invalid_argument("point group " + group.name + ": operation " + op.name +
                                        " does not map the " + std::to_string(l1) + " x " + std::to_string(l2) +
                                        " momentum grid onto itself (operations that mix the axes need L1 = L2)");
        }
        // Both divisions are exact, because grid_compatible has just been checked.
        const long long f12 = static_cast<long long>(op.n[1]) * l1 / l2;
        const long long f21 = static_cast<long long>(op.n[2]) * l2 / l1;
        for (int i1 = 0; i1 < l1; ++i1) {
            for (int i2 = 0; i2 < l2; ++i2) {
                // A remainder in C++ takes the sign of the dividend, hence the corrections below.
                // For C4+ on a 4 x 4 square grid N = {0, -1, 1, 0}: site (1, 2) gives j1 = -2,
                // corrected to 2, and j2 = 1, so entry 6 of the block holds 9.
                long long j1 = (op.n[0] * static_cast<long long>(i1) + f12 * i2) % l1;
                long long j2 = (f21 * i1 + op.n[3] * static_cast<long long>(i2)) % l2;
                if (j1 < 0) j1 += l1;
                if (j2 < 0) j2 += l2;
                images[g * sites + std::size_t(i1) * l2 + std::size_t(i2)] = int(j1 * l2 + j2);
            }
        }
    }
    return images;
}

namespace {

void check_field(const char* what, std::size_t size, int l1, int l2)
{
    if (size != std::size_t(l1) * std::size_t(l2)) {
        throw std::invalid_argument(std::string("point group: ") + what + " has " + std::to_string(size) +
                                    " values, not " + std::to_string(l1) + " x " + std::to_string(l2));
    }
}

void check_irrep(const PointGroup& group, int irrep)
{
    if (irrep < 0 || irrep >= int(group.irreps.size())) {
        throw std::invalid_argument("point group " + group.name + ": representation " + std::to_string(irrep) +
                                    " is not 0.." + std::to_string(group.irreps.size() - 1));
    }
}

} // namespace

void project(const PointGroup& group, int irrep, int l1, int l2, std::span<const double> in, std::span<double> out)
{
    check_irrep(group, irrep);
    check_field("the field", in.size(), l1, l2);
    check_field("the output", out.size(), l1, l2);
    const std::vector<int> images = grid_images(group, l1, l2);
    const Irrep& r = group.irreps[std::size_t(irrep)];
    // For B1 of C4v the factor is 1/8: a field already in B1 has chi(g) f(g k) = f(k) in all eight
    // terms and comes back unchanged.
    const double factor = (r.complex_pair ? 1.0 : double(r.dimension)) / double(group.order);
    const std::size_t sites = in.size();
    for (std::size_t s = 0; s < sites; ++s) {
        double sum = 0.0;
        for (std::size_t g = 0; g < group.operations.size(); ++g) {
            const int chi = r.characters[g];
            if (chi != 0) sum += double(chi) * in[std::size_t(images[g * sites + s])];
        }
        // Later sites still read in after this write, which is why in and out may not overlap.
        out[s] = sum * factor;
    }
}

void project_row(const PointGroup& group, int irrep, int row, int l1, int l2, std::span<const double> in,
                 std::span<double> out)
{
    check_irrep(group, irrep);
    const Irrep& r = group.irreps[std::size_t(irrep)];
    if (r.rows.empty() || (row != 0 && row != 1)) {
        throw std::invalid_argument("point group " + group.name + ": representation " + r.mulliken + " has " +
                                    (r.rows.empty() ? std::string("no rows") : "rows 0 and 1, not " +
                                                                                std::to_string(row)));
    }
    check_field("the field", in.size(), l1, l2);
    check_field("the output", out.size(), l1, l2);
    const std::vector<int> images = grid_images(group, l1, l2);
    const int l = r.angular_momentum;
    std::vector<double> weight(group.operations.size());
    // Only the diagonal entry D_rr is needed. Rotations have the same one in both rows and mirrors
    // have opposite ones, so the weights of the two rows add up to the characters and their
    // outputs to that of project, up to rounding.
    for (std::size_t g = 0; g < weight.size(); ++g) {
        const Operation& op = group.operations[g];
        if (op.det == 1) {
            weight[g] = std::cos(l * op.angle * pi / 180.0);
        } else {
            weight[g] = (row == 0 ? 1.0 : -1.0) * std::cos(2.0 * l * (op.angle - group.frame) * pi / 180.0);
        }
        // Multiples of a quarter turn of the harmonic are exact zeros and signs.
        if (std::fabs(weight[g]) < 1e-12) weight[g] = 0.0;
        if (std::fabs(std::fabs(weight[g]) - 1.0) < 1e-12) weight[g] = weight[g] > 0 ? 1.0 : -1.0;
        // Halves come from the 60 and 120 degree turns of C6v; making them exact gives terms of
        // equal size the same bits.
        if (std::fabs(std::fabs(weight[g]) - 0.5) < 1e-12) weight[g] = weight[g] > 0 ? 0.5 : -0.5;
    }
    const double factor = 2.0 / double(group.order);
    const std::size_t sites = in.size();
    for (std::size_t s = 0; s < sites; ++s) {
        double sum = 0.0;
        for (std::size_t g = 0; g < weight.size(); ++g) {
            // Row 0 of E in C4v has nonzero weights for only four of its eight operations.
            if (weight[g] != 0.0) sum += weight[g] * in[std::size_t(images[g * sites + s])];
        }
        out[s] = sum * factor;
    }
}

IrrepRow find_channel(const PointGroup& group, const std::string& name)
{
    for (std::size_t i = 0; i < group.irreps.size(); ++i) {
        const Irrep& r = group.irreps[i];
        // A row name gives the row itself, so p_x returns {4, 0} in C4v; in C2v, where it names
        // the one-dimensional B1, it falls to the test below and returns {2, -1}.
        for (std::size_t row = 0; row < r.rows.size(); ++row) {
            if (r.rows[row] == name) return IrrepRow{int(i), int(row)};
        }
        if (r.mulliken == name || r.parity_label == name ||
            std::find(r.pairing.begin(), r.pairing.end(), name) != r.pairing.end()) {
            return IrrepRow{int(i), -1};
        }
    }
    std::string known;
    for (const Irrep& r : group.irreps) {
        for (const std::string& p : r.pairing) {
            known += known.empty() ? "" : ", ";
            known += p;
        }
        // The message lists rows in brackets after their representation, as in p [p_x, p_y].
        if (!r.rows.empty()) {
            known += " [";
            known += r.rows[0];
            known += ", ";
            known += r.rows[1];
            known += "]";
        }
    }
    throw std::invalid_argument("point group " + group.name + " has no channel \"" + name + "\" (it has " + known +
                                ")");
}

double invariance_deviation(const PointGroup& group, int l1, int l2, std::span<const double> field)
{
    check_field("the field", field.size(), l1, l2);
    const std::vector<int> images = grid_images(group, l1, l2);
    const std::size_t sites = field.size();
    double worst = 0.0;
    for (std::size_t g = 0; g < group.operations.size(); ++g) {
        for (std::size_t s = 0; s < sites; ++s) {
            // The identity adds 0, so the result comes from the other operations.
            worst = std::max(worst, std::fabs(field[std::size_t(images[g * sites + s])] - field[s]));
        }
    }
    return worst;
}

double irrep_deviation(const PointGroup& group, int irrep, int l1, int l2, std::span<const double> field)
{
    // The projection needs its own buffer because project cannot work in place; project also
    // checks irrep and the field size.
    std::vector<double> p(field.size());
    project(group, irrep, l1, l2, field, p);
    double worst = 0.0;
    for (std::size_t s = 0; s < field.size(); ++s) worst = std::max(worst, std::fabs(field[s] - p[s]));
    return worst;
}

} // namespace numcore::lattice

/*
 * Turns a list of hoppings t(R) into a band eps(k), checks the lattices and hoppings it is given,
 * and finds the band's extremes. make_hoppings yields a list sorted by (r1, r2) and closed under R
 * -> -R; the binary search in hopping_value and the half sum in band_energies both rely on that
 * form. On a grid, band_energies takes the closed form of the square t, t' family when the list
 * matches it and otherwise sums cosines from an integer-indexed table. band_energy evaluates a
 * single momentum off the grid, which brillouin_zone_range needs to refine grid extremes by Newton
 * steps. Rejected input throws std::invalid_argument with the offending values in the text.
 */
#include "numcore/lattice/lattice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace numcore::lattice {

namespace {

constexpr double two_pi = 6.283185307179586476925286766559;

std::string number_text(double x)
{
    // 17 significant digits identify a double uniquely, and the longest such text, like
    // -1.7976931348623157e+308, has 24 characters, so 32 leaves room for the terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

std::string vector_text(int r1, int r2)
{
    return std::string("(") + std::to_string(r1) + ", " + std::to_string(r2) + ")";
}

bool finite(Vector2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Same value and same sign of zero: the bits the evaluation depends on.
bool same_bits(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// The half set of R: one of each pair R, -R (and the origin apart).
bool in_half_set(int r1, int r2) { return r1 > 0 || (r1 == 0 && r2 > 0); }

// Runs before any grid arithmetic, since a side of 0 would reach the divisions m / l1 and m / l2
// in band_energies.
void check_side(const char* what, int l)
{
    if (l < 1 || l > largest_grid_side) {
        throw std::invalid_argument(std::string("lattice band: grid side ") + what + " = " + std::to_string(l) +
                                    " is outside 1.." + std::to_string(largest_grid_side));
    }
}

// The square's t, t' family on an L x L grid: t = -t(1, 0), t' = -t(1, 1).
bool square_family(const Hoppings& h, double& t, double& tp)
{
    bool have_axis = false;
    double axis = 0.0;
    bool have_diagonal = false;
    double diagonal = 0.0;
    for (const Hopping& term : h.terms) {
        const int a1 = std::abs(term.r1);
        const int a2 = std::abs(term.r2);
        // slot and have point at the shell the term belongs to, so one comparison below serves
        // both. The origin matches neither shell, so a list with an on-site term is left to the
        // general sum.
        double* slot = nullptr;
        bool* have = nullptr;
        if ((a1 == 1 && a2 == 0) || (a1 == 0 && a2 == 1)) {
            slot = &axis;
            have = &have_axis;
        } else if (a1 == 1 && a2 == 1) {
            slot = &diagonal;
            have = &have_diagonal;
        } else {
            return false;
        }
        // The closed form has one t per shell. With t(1, 0) = -1 and t(0, 1) = -0.9 the band is
        // anisotropic and must take the general path.
        if (*have && !same_bits(*slot, term.t)) {
            return false;
        }
        *slot = term.t;
        *have = true;
    }
    // Every axis term or none, every diagonal term or none: a set with only
    // (1, 0) and (-1, 0) is not of the family.
    int axis_count = 0;
    int diagonal_count = 0;
    for (const Hopping& term : h.terms) {
        (std::abs(term.r1) + std::abs(term.r2) == 1 ? axis_count : diagonal_count) += 1;
    }
    // A count of 4 means the full shell because make_hoppings never lists an R twice.
    if ((axis_count != 0 && axis_count != 4) || (diagonal_count != 0 && diagonal_count != 4)) {
        return false;
    }
    // Undoes the sign of square_hoppings: terms of -1 and -0.3 give t = 1, t' = 0.3. A missing
    // shell counts as zero, so an empty list is the family with a zero band.
    t = have_axis ? -axis : 0.0;
    tp = have_diagonal ? -diagonal : 0.0;
    return true;
}

struct Sample {
    double value;
    double k1;
    double k2;
};

// Newton steps on the gradient of s * eps from (k1, k2), s = +1 for a
// maximum, -1 for a minimum; returns the best value of s * eps met.
double polish(const Hoppings& h, double s, double k1, double k2, double start, double largest_step)
{
    // Starting from the grid value means a walk that stops early or steps downhill cannot return
    // less than it was given.
    double best = start;
    for (int iteration = 0; iteration < 40; ++iteration) {
        double g1 = 0.0, g2 = 0.0, h11 = 0.0, h12 = 0.0, h22 = 0.0;
        for (const Hopping& term : h.terms) {
            const double phase = k1 * term.r1 + k2 * term.r2;
            const double sn = s * term.t * std::sin(phase);
            const double cs = s * term.t * std::cos(phase);
            // Derivatives of s t cos(k.R): the gradient is -s t sin(k.R) R, the Hessian -s t
            // cos(k.R) R R^T.
            g1 -= sn * term.r1;
            g2 -= sn * term.r2;
            h11 -= cs * term.r1 * term.r1;
            h12 -= cs * term.r1 * term.r2;
            h22 -= cs * term.r2 * term.r2;
        }
        // A maximum of s * eps needs a negative definite Hessian.
        const double det = h11 * h22 - h12 * h12;
        // Negated comparisons also stop on NaN. A flat band has h11 = 0 and leaves here at once
        // with the start value, before det is divided by.
        if (!(h11 < 0.0) || !(det > 0.0)) {
            break;
        }
        // The Newton step d = -H^-1 g, with the 2 x 2 inverse written out.
        double d1 = -(h22 * g1 - h12 * g2) / det;
        double d2 = -(-h12 * g1 + h11 * g2) / det;
        const double length = std::hypot(d1, d2);
        if (!(length > 0.0)) {
            break;
        }
        // Shortens the step but keeps its direction. The caller passes one grid spacing, so a
        // nearly singular Hessian cannot throw the walk far across the zone.
        if (length > largest_step) {
            d1 *= largest_step / length;
            d2 *= largest_step / length;
        }
        const double value = s * band_energy(h, k1 + d1, k2 + d2);
        k1 += d1;
        k2 += d2;
        best = std::max(best, value);
        // Tests the step before shortening; below 1e-14 a move is close to the rounding of k
        // itself.
        if (length < 1e-14) {
            break;
        }
    }
    return best;
}

} // namespace

// eps = -2t (cos k1 + cos k2) - 4t' cos k1 cos k2, the product standing for the two diagonal
// cosines cos(k1 + k2) + cos(k1 - k2). At k = 0 with t = 1, t' = 0.25 it gives -4 - 1 = -5. The
// first momentum is the slow index. Sides must be at least 1, which band_energies checks before
// calling.
std::vector<double> square_family_band(double t, double tp, int L1, int L2)
{
    auto cosines = [](int L) {
        std::vector<double> c(std::size_t(L), 0.0);
        for (int i = 0; i < L; ++i) {
            // Folds i and L - i onto one argument so both get the same bits and the band is
            // exactly even in k. For L = 8, i = 5 uses j = 3.
            const int j = i <= L - i ? i : L - i;
            c[std::size_t(i)] = std::cos(two_pi * j / L);
        }
        return c;
    };
    const std::vector<double> c1 = cosines(L1);
    const std::vector<double> c2 = cosines(L2);
    std::vector<double> eps(std::size_t(L1) * std::size_t(L2), 0.0);
    for (int x = 0; x < L1; ++x) {
        for (int y = 0; y < L2; ++y) {
            const double cx = c1[std::size_t(x)];
            const double cy = c2[std::size_t(y)];
            // The grouping is symmetric in cx and cy, so on an L x L grid eps(x, y) and eps(y, x)
            // agree to the last bit.
            eps[std::size_t(x) * L2 + y] = -2.0 * t * (cx + cy) - 4.0 * tp * (cx * cy);
        }
    }
    return eps;
}

Lattice make_lattice(Vector2 a1, Vector2 a2)
{
    if (!finite(a1) || !finite(a2)) {
        throw std::invalid_argument("lattice: primitive vectors must be finite, got a1 = (" + number_text(a1.x) +
                                    ", " + number_text(a1.y) + "), a2 = (" + number_text(a2.x) + ", " +
                                    number_text(a2.y) + ")");
    }
    // Judged on the unit vectors, so that the test does not depend on the
    // scale: a product of two lengths near 1e200 would overflow.
    const double n1 = std::hypot(a1.x, a1.y), n2 = std::hypot(a2.x, a2.y);
    const auto text = [](Vector2 a) { return "(" + number_text(a.x) + ", " + number_text(a.y) + ")"; };
    if (n1 == 0.0 || n2 == 0.0) {
        throw std::invalid_argument("lattice: primitive vector " + std::string(n1 == 0.0 ? "a1 = " + text(a1) : "a2 = " + text(a2)) +
                                    " is zero");
    }
    // Finite components can still have an infinite length. The bounds also keep the squares taken
    // in metric() between about 1e-200 and 1e200, clear of overflow and underflow.
    if (!std::isfinite(n1) || !std::isfinite(n2) || n1 > 1e100 || n2 > 1e100 || n1 < 1e-100 || n2 < 1e-100) {
        throw std::invalid_argument("lattice: primitive vectors a1 = " + text(a1) + " and a2 = " + text(a2) +
                                    " have lengths " + number_text(n1) + " and " + number_text(n2) +
                                    ", outside [1e-100, 1e100]");
    }
    // The cross product of the unit vectors is the sine of the angle between them. Its sign is the
    // handedness, and either one is accepted; a1 = (1, 0), a2 = (1, 1e-10) gives 1e-10 and is
    // refused as parallel.
    const double sine = (a1.x / n1) * (a2.y / n2) - (a1.y / n1) * (a2.x / n2);
    if (!(std::fabs(sine) > 1e-9)) {
        throw std::invalid_argument("lattice: primitive vectors a1 = " + text(a1) + " and a2 = " + text(a2) +
                                    " are parallel");
    }
    return Lattice{a1, a2};
}

Lattice square_lattice() { return Lattice{{1.0, 0.0}, {0.0, 1.0}}; }

// Unit vectors 120 degrees apart, so a1 + a2 = (0.5, 0.866...) also has length 1 and the six
// neighbours are +-(1, 0), +-(0, 1) and +-(1, 1).
Lattice triangular_lattice() { return Lattice{{1.0, 0.0}, {-0.5, 0.86602540378443864676372317075294}}; }

Lattice rectangular_lattice(double ratio)
{
    // The negated test refuses NaN as well as zero and negative ratios; infinity needs the second
    // test.
    if (!(ratio > 0.0) || !std::isfinite(ratio)) {
        throw std::invalid_argument("lattice: rectangular ratio = " + number_text(ratio) +
                                    " is not a positive finite number");
    }
    return Lattice{{1.0, 0.0}, {0.0, ratio}};
}

// Names match exactly, case included. ratio matters for "rectangular" alone and is not checked for
// the other two.
Lattice lattice_preset(std::string_view name, double ratio)
{
    if (name == "square") {
        return square_lattice();
    }
    if (name == "triangular") {
        return triangular_lattice();
    }
    if (name == "rectangular") {
        return rectangular_lattice(ratio);
    }
    throw std::invalid_argument("lattice: unknown lattice \"" + std::string(name) +
                                "\" (known: square, triangular, rectangular)");
}

// The dot products a1.a1, a1.a2, a2.a2, so that |R|^2 = r1^2 g0 + 2 r1 r2 g1 + r2^2 g2. The
// triangular preset gives (1, -0.5, 1), and R = (1, 1) then has |R|^2 = 1 - 1 + 1 = 1.
std::array<double, 3> metric(const Lattice& l)
{
    return {l.a1.x * l.a1.x + l.a1.y * l.a1.y, l.a1.x * l.a2.x + l.a1.y * l.a2.y,
            l.a2.x * l.a2.x + l.a2.y * l.a2.y};
}

// Callers may give one of R, -R or both; the missing partner is filled in. Zero hoppings are kept
// as terms, so they still count in hopping_range.
Hoppings make_hoppings(std::span<const Hopping> given, const std::string& where)
{
    // R -> (value, entry number) of the entries as given.
    std::map<std::pair<int, int>, std::pair<double, std::size_t>> seen;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const Hopping& h = given[i];
        const std::string entry = where + ": entry " + std::to_string(i + 1) + ", R = " + vector_text(h.r1, h.r2);
        if (std::abs(h.r1) > largest_hopping_range || std::abs(h.r2) > largest_hopping_range) {
            throw std::invalid_argument(entry + ": components beyond +-" + std::to_string(largest_hopping_range));
        }
        if (!std::isfinite(h.t)) {
            throw std::invalid_argument(entry + ": hopping " + number_text(h.t) + " is not finite");
        }
        const auto key = std::make_pair(h.r1, h.r2);
        // A repeated R is refused even when the two values agree.
        if (const auto it = seen.find(key); it != seen.end()) {
            throw std::invalid_argument(entry + ": R is given twice (entries " +
                                        std::to_string(it->second.second + 1) + " and " + std::to_string(i + 1) +
                                        ")");
        }
        // Looked up before this entry is stored. The origin is its own partner, but a second
        // origin entry has already been refused as a repeat.
        if (const auto it = seen.find({-h.r1, -h.r2}); it != seen.end() && it->second.first != h.t) {
            throw std::invalid_argument(entry + ": t(R) = " + number_text(h.t) + " differs from t(-R) = " +
                                        number_text(it->second.first) + " given at entry " +
                                        std::to_string(it->second.second + 1) +
                                        " (a real band needs t(-R) = t(R))");
        }
        seen.emplace(key, std::make_pair(h.t, i));
    }
    std::map<std::pair<int, int>, double> all;
    for (const auto& [key, value] : seen) {
        // Assignment lets a given value replace one filled in from its partner, while emplace
        // below never overwrites. Each given entry thus keeps its own bits, even for a pair 0.0
        // and -0.0, which compare equal above.
        all[key] = value.first;
        all.emplace(std::make_pair(-key.first, -key.second), value.first);
    }
    Hoppings h;
    h.terms.reserve(all.size());
    // Map order is increasing (r1, r2), the order hopping_value searches by.
    for (const auto& [key, value] : all) {
        h.terms.push_back(Hopping{key.first, key.second, value});
    }
    return h;
}

Hoppings square_hoppings(double t, double tp)
{
    // One of each pair; make_hoppings adds the four opposite vectors with identical bits, so
    // square_family recognises the result.
    const Hopping list[] = {{1, 0, -t}, {0, 1, -t}, {1, 1, -tp}, {1, -1, -tp}};
    return make_hoppings(list, "square t, t' hoppings");
}

double hopping_value(const Hoppings& h, int r1, int r2)
{
    // Needs the terms sorted by (r1, r2); an R not in the list has hopping 0.
    const auto it = std::lower_bound(h.terms.begin(), h.terms.end(), std::make_pair(r1, r2),
                                     [](const Hopping& a, const std::pair<int, int>& b) {
                                         return std::make_pair(a.r1, a.r2) < b;
                                     });
    return it != h.terms.end() && it->r1 == r1 && it->r2 == r2 ? it->t : 0.0;
}

int hopping_range(const Hoppings& h)
{
    int range = 0;
    for (const Hopping& term : h.terms) {
        range = std::max({range, std::abs(term.r1), std::abs(term.r2)});
    }
    return range;
}

std::vector<double> band_energies(const Hoppings& h, int l1, int l2)
{
    check_side("L1", l1);
    check_side("L2", l2);
    double t = 0.0;
    double tp = 0.0;
    if (square_family(h, t, tp)) {
        return square_family_band(t, tp, l1, l2);
    }
    // On the common grid of m points both momenta are whole multiples of 2 pi / m, so phases are
    // exact integers. For l1 = 4, l2 = 6: m = 12 with steps 3 and 2, and R = (1, 1) at i1 = i2 = 1
    // reads entry 5. Sides without a common factor need a table of l1 x l2 entries.
    const long long m = std::lcm(static_cast<long long>(l1), static_cast<long long>(l2));
    const long long step1 = m / l1;
    const long long step2 = m / l2;
    std::vector<double> c(static_cast<std::size_t>(m), 0.0);
    for (long long j = 0; j < m; ++j) {
        // Entries j and m - j share one argument, hence the same bits, which makes eps(-k) equal
        // eps(k) exactly.
        const long long reduced = j <= m - j ? j : m - j;
        c[static_cast<std::size_t>(j)] = std::cos(two_pi * double(reduced) / double(m));
    }
    const double onsite = hopping_value(h, 0, 0);
    bool has_onsite = false;
    std::vector<Hopping> half;
    for (const Hopping& term : h.terms) {
        if (term.r1 == 0 && term.r2 == 0) {
            has_onsite = true;
        } else if (in_half_set(term.r1, term.r2)) {
            half.push_back(term); // already in increasing (r1, r2)
        }
    }
    std::vector<double> eps(std::size_t(l1) * std::size_t(l2), 0.0);
    if (!has_onsite && half.empty()) {
        return eps;
    }
    for (int i1 = 0; i1 < l1; ++i1) {
        for (int i2 = 0; i2 < l2; ++i2) {
            // Without an on-site term the sum starts from the first value itself, since 0.0 + -0.0
            // would lose the sign of a negative zero.
            bool first = !has_onsite;
            double sum = onsite;
            for (const Hopping& term : half) {
                long long phase = (i1 * step1 % m) * term.r1 + (i2 * step2 % m) * term.r2;
                // The remainder takes the sign of the dividend, so a negative phase is shifted
                // into 0..m-1 before it indexes the table. With m = 12 and step2 = 2, R = (1, -1)
                // at i1 = 0, i2 = 1 gives -2, then 10.
                phase %= m;
                if (phase < 0) {
                    phase += m;
                }
                // The factor 2 covers -R, which is left out of half; it holds because t(-R) =
                // t(R).
                const double value = (2.0 * term.t) * c[static_cast<std::size_t>(phase)];
                sum = first ? value : sum + value;
                first = false;
            }
            eps[std::size_t(i1) * std::size_t(l2) + std::size_t(i2)] = sum;
        }
    }
    return eps;
}

// Takes phases k1, k2 in radians, on or off a grid. It runs over R and -R alike, so there is no
// factor 2, and its last bits may differ from those of band_energies.
double band_energy(const Hoppings& h, double k1, double k2)
{
    double sum = 0.0;
    for (const Hopping& term : h.terms) {
        sum += term.t * std::cos(k1 * term.r1 + k2 * term.r2);
    }
    return sum;
}

BandRange band_range(std::span<const double> energies)
{
    // On an empty span minmax_element returns end iterators, which must not be dereferenced.
    if (energies.empty()) {
        throw std::invalid_argument("lattice band: the range of an empty band");
    }
    const auto [lo, hi] = std::minmax_element(energies.begin(), energies.end());
    return BandRange{*lo, *hi};
}

// The extremes over the continuous zone, not a finite grid: a grid scan finds candidates and
// polish() refines each. The result is never narrower than the scan's own range.
BandRange brillouin_zone_range(const Hoppings& h)
{
    // Gives the fastest cosine at least 16 points per period along an axis: range 5 needs 80
    // points, and up to range 4 the floor of 64 suffices.
    const int n = std::max(64, 16 * hopping_range(h));
    std::vector<double> e(std::size_t(n) * std::size_t(n));
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            e[std::size_t(a) * n + b] = band_energy(h, two_pi * a / n, two_pi * b / n);
        }
    }
    // Wraps neighbours across the zone edge; adding n first keeps the index from going negative at
    // a = -1.
    auto at = [&](int a, int b) { return e[std::size_t((a + n) % n) * n + std::size_t((b + n) % n)]; };
    const double step = two_pi / n;
    BandRange range = band_range(e);
    // s = -1 searches for the minimum as the maximum of -eps, so best is in units of s * eps until
    // it is multiplied back.
    for (const double s : {1.0, -1.0}) {
        double best = s * (s > 0 ? range.max : range.min);
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                const double v = s * at(a, b);
                bool extremum = true;
                for (int da = -1; da <= 1 && extremum; ++da) {
                    for (int db = -1; db <= 1; ++db) {
                        // Strict, so ties still count as extrema. A peak midway between two grid
                        // points leaves them equal, and a >= test would discard both.
                        if ((da != 0 || db != 0) && s * at(a + da, b + db) > v) {
                            extremum = false;
                            break;
                        }
                    }
                }
                if (extremum) {
                    // Local extrema below the grid's best are polished too, because the true peak
                    // beside one of them may be the higher.
                    best = std::max(best, polish(h, s, two_pi * a / n, two_pi * b / n, v, step));
                }
            }
        }
        (s > 0 ? range.max : range.min) = s * best;
    }
    return range;
}

} // namespace numcore::lattice

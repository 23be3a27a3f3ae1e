// Point groups found from bands: the group and its pairing names for each
// lattice and hopping pattern, the character tables' orthogonality, the
// projectors on random fields, and the known form factors in their channels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/lattice/lattice.hpp"
#include "numcore/lattice/point_group.hpp"
#include "tests/eliashberg/noise.hpp"

namespace {

using namespace numcore::lattice;
using eliashberg_test::noise;

constexpr double pi = 3.141592653589793;

// "A1g:s,s_ext" for each representation, in order.
std::vector<std::string> summary(const PointGroup& g)
{
    std::vector<std::string> out;
    for (const Irrep& r : g.irreps) {
        std::string s = r.parity_label + ":";
        for (std::size_t i = 0; i < r.pairing.size(); ++i) s += (i ? "," : "") + r.pairing[i];
        out.push_back(s);
    }
    return out;
}

struct GroupCase {
    const char* name;
    Lattice lattice;
    std::vector<Hopping> half;
    const char* group;
    int order;
    double frame;
    std::vector<std::string> irreps;
    int l1, l2; // a grid the whole group maps onto itself
};

const double s3 = std::sqrt(3.0);

std::vector<GroupCase> cases()
{
    return {
        {"square t, t'", square_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.3}, {1, -1, 0.3}}, "C4v", 8, 0.0,
         {"A1g:s,s_ext", "A2g:g_xy(x2-y2)", "B1g:d_x2y2", "B2g:d_xy", "Eu:p"}, 12, 12},
        {"square, t' on one diagonal", square_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.3}}, "C2v", 4, 45.0,
         {"A1g:s,s_ext", "A2g:d_xy", "B1u:p_x", "B2u:p_y"}, 12, 12},
        {"square lattice, tx != ty", square_lattice(), {{1, 0, -1.0}, {0, 1, -0.7}, {1, 1, 0.2}, {1, -1, 0.2}},
         "C2v", 4, 0.0, {"A1g:s,s_ext", "A2g:d_xy", "B1u:p_x", "B2u:p_y"}, 8, 12},
        {"rectangular", rectangular_lattice(1.3), {{1, 0, -1.0}, {0, 1, -0.6}, {1, 1, -0.1}, {1, -1, -0.1}}, "C2v",
         4, 0.0, {"A1g:s,s_ext", "A2g:d_xy", "B1u:p_x", "B2u:p_y"}, 10, 6},
        {"triangular t, t2, t3", triangular_lattice(),
         {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}, {1, -1, 0.2}, {2, 1, 0.2}, {1, 2, 0.2}, {2, 0, -0.1},
          {0, 2, -0.1}, {2, 2, -0.1}},
         "C6v", 12, 0.0,
         {"A1g:s,s_ext", "A2g:i", "B1u:f_x(x2-3y2)", "B2u:f_y(3x2-y2)", "E1u:p", "E2g:d"}, 12, 12},
        {"triangular from a 60-degree basis", make_lattice({1.0, 0.0}, {0.5, s3 / 2.0}),
         {{1, 0, -1.0}, {0, 1, -1.0}, {1, -1, -1.0}}, "C6v", 12, 0.0,
         {"A1g:s,s_ext", "A2g:i", "B1u:f_x(x2-3y2)", "B2u:f_y(3x2-y2)", "E1u:p", "E2g:d"}, 6, 6},
        {"anisotropic triangular", triangular_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -0.6}}, "C2v", 4, 60.0,
         {"A1g:s,s_ext", "A2g:d_xy", "B1u:p_x", "B2u:p_y"}, 12, 12},
        {"triangular, chiral fourth neighbours", triangular_lattice(),
         {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}, {2, -1, 0.2}, {3, 2, 0.2}, {1, 3, 0.2}, {3, 1, 0.05},
          {2, 3, 0.05}, {1, -2, 0.05}},
         "C6", 6, 0.0, {"Ag:s,s_ext", "Bu:f", "E1u:p", "E2g:d"}, 12, 12},
        {"square, chiral third neighbours", square_lattice(),
         {{1, 0, -1.0}, {0, 1, -1.0}, {2, 1, 0.1}, {-1, 2, 0.1}, {1, 2, 0.03}, {-2, 1, 0.03}}, "C4", 4, 0.0,
         {"Ag:s,s_ext", "Bg:d", "Eu:p"}, 10, 10},
        {"oblique", make_lattice({1.0, 0.0}, {0.3, 1.1}), {{1, 0, -1.0}, {0, 1, -0.8}, {1, 1, -0.3}}, "C2", 2, 0.0,
         {"Ag:s,s_ext", "Bu:p"}, 6, 10},
        {"square lattice, no symmetry but inversion", square_lattice(),
         {{1, 0, -1.0}, {0, 1, -0.8}, {1, 1, -0.3}}, "C2", 2, 0.0, {"Ag:s,s_ext", "Bu:p"}, 9, 4},
    };
}

TEST(PointGroup, GroupsAndPairingNames)
{
    for (const GroupCase& c : cases()) {
        const PointGroup g = band_point_group(c.lattice, make_hoppings(c.half));
        EXPECT_EQ(g.name, c.group) << c.name;
        EXPECT_EQ(g.order, c.order) << c.name;
        EXPECT_EQ(int(g.operations.size()), c.order) << c.name;
        EXPECT_DOUBLE_EQ(g.frame, c.frame) << c.name;
        EXPECT_EQ(summary(g), c.irreps) << c.name << "\n" << character_table(g);
        // Every operation preserves the metric and maps the hoppings onto
        // themselves (checked here with the Cartesian vectors, not the metric).
        const Hoppings h = make_hoppings(c.half);
        for (const Operation& op : g.operations) {
            for (const Hopping& term : h.terms) {
                const int r1 = op.m[0] * term.r1 + op.m[1] * term.r2;
                const int r2 = op.m[2] * term.r1 + op.m[3] * term.r2;
                const double x = term.r1 * c.lattice.a1.x + term.r2 * c.lattice.a2.x;
                const double y = term.r1 * c.lattice.a1.y + term.r2 * c.lattice.a2.y;
                const double xi = r1 * c.lattice.a1.x + r2 * c.lattice.a2.x;
                const double yi = r1 * c.lattice.a1.y + r2 * c.lattice.a2.y;
                EXPECT_NEAR(std::hypot(x, y), std::hypot(xi, yi), 1e-12) << c.name << " " << op.name;
                EXPECT_EQ(hopping_value(h, r1, r2), term.t) << c.name << " " << op.name;
            }
            // N = (M^-1)^T: N^T M = 1.
            EXPECT_EQ(op.n[0] * op.m[0] + op.n[2] * op.m[2], 1);
            EXPECT_EQ(op.n[0] * op.m[1] + op.n[2] * op.m[3], 0);
            EXPECT_EQ(op.n[1] * op.m[0] + op.n[3] * op.m[2], 0);
            EXPECT_EQ(op.n[1] * op.m[1] + op.n[3] * op.m[3], 1);
        }
        // Orthogonality of the characters: sum_g chi_a chi_b = |G| delta_ab,
        // twice that for a complex pair taken together.
        for (std::size_t a = 0; a < g.irreps.size(); ++a) {
            for (std::size_t b = 0; b < g.irreps.size(); ++b) {
                int sum = 0;
                for (std::size_t i = 0; i < g.operations.size(); ++i) {
                    sum += g.irreps[a].characters[i] * g.irreps[b].characters[i];
                }
                const int expected = a == b ? g.order * (g.irreps[a].complex_pair ? 2 : 1) : 0;
                EXPECT_EQ(sum, expected) << c.name << " " << g.irreps[a].mulliken << " " << g.irreps[b].mulliken;
            }
        }
    }
}

TEST(PointGroup, LatticesOwnGroups)
{
    EXPECT_EQ(lattice_point_group(square_lattice()).name, "C4v");
    EXPECT_EQ(lattice_point_group(triangular_lattice()).name, "C6v");
    EXPECT_EQ(lattice_point_group(rectangular_lattice(1.7)).name, "C2v");
    EXPECT_EQ(lattice_point_group(make_lattice({1.0, 0.0}, {0.3, 1.1})).name, "C2");
    // A centred rectangular lattice: mirrors on the bisectors of a1 and a2.
    const PointGroup centred = lattice_point_group(make_lattice({1.0, 0.4}, {1.0, -0.4}));
    EXPECT_EQ(centred.name, "C2v");
    // The same square given by a longer, sheared basis keeps its group.
    EXPECT_EQ(lattice_point_group(make_lattice({1.0, 0.0}, {1.0, 1.0})).name, "C4v");
}

TEST(PointGroup, ProjectorsOnRandomFields)
{
    std::uint64_t seed = 1;
    for (const GroupCase& c : cases()) {
        const PointGroup g = band_point_group(c.lattice, make_hoppings(c.half));
        const std::size_t sites = std::size_t(c.l1) * c.l2;
        std::vector<double> f(sites);
        for (double& x : f) x = noise(seed++);
        std::vector<double> total(sites, 0.0);
        std::vector<std::vector<double>> parts;
        for (std::size_t a = 0; a < g.irreps.size(); ++a) {
            std::vector<double> p(sites);
            project(g, int(a), c.l1, c.l2, f, p);
            for (std::size_t s = 0; s < sites; ++s) total[s] += p[s];
            // Idempotent: a projected field is in its representation.
            EXPECT_LT(irrep_deviation(g, int(a), c.l1, c.l2, p), 1e-14) << c.name << " " << g.irreps[a].mulliken;
            parts.push_back(p);
        }
        for (std::size_t s = 0; s < sites; ++s) EXPECT_NEAR(total[s], f[s], 1e-14) << c.name;
        // Mutually orthogonal: P_b P_a f = 0 for b != a, and the parts are
        // orthogonal vectors.
        for (std::size_t a = 0; a < parts.size(); ++a) {
            for (std::size_t b = 0; b < parts.size(); ++b) {
                if (a == b) continue;
                std::vector<double> q(sites);
                project(g, int(b), c.l1, c.l2, parts[a], q);
                double worst = 0.0;
                for (double x : q) worst = std::max(worst, std::fabs(x));
                EXPECT_LT(worst, 1e-14) << c.name;
                double dot = 0.0;
                for (std::size_t s = 0; s < sites; ++s) dot += parts[a][s] * parts[b][s];
                EXPECT_LT(std::fabs(dot), 1e-12) << c.name;
            }
        }
        // The band itself has the group's symmetry on the grid, and a random
        // field does not.
        const std::vector<double> eps = band_energies(make_hoppings(c.half), c.l1, c.l2);
        EXPECT_LT(invariance_deviation(g, c.l1, c.l2, eps), 1e-14) << c.name;
        EXPECT_GT(invariance_deviation(g, c.l1, c.l2, f), 0.1) << c.name;
    }
}

// A field from a function of the reduced momentum (k1, k2).
template <class F>
std::vector<double> field(int l1, int l2, F f)
{
    std::vector<double> out(std::size_t(l1) * l2);
    for (int i1 = 0; i1 < l1; ++i1)
        for (int i2 = 0; i2 < l2; ++i2) out[std::size_t(i1) * l2 + i2] = f(2 * pi * i1 / l1, 2 * pi * i2 / l2);
    return out;
}

TEST(PointGroup, FormFactorsInTheirChannels)
{
    struct Form {
        const char* name;
        Lattice lattice;
        std::vector<Hopping> half;
        std::string channel;
        double (*f)(double, double);
    };
    const std::vector<Hopping> square = {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.3}, {1, -1, 0.3}};
    const std::vector<Hopping> tri = {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}};
    const std::vector<Hopping> aniso = {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -0.6}};
    const std::vector<Hopping> diagonal = {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.3}};
    const std::vector<Form> forms = {
        {"square cos kx - cos ky", square_lattice(), square, "d_x2y2",
         [](double a, double b) { return std::cos(a) - std::cos(b); }},
        {"square sin kx sin ky", square_lattice(), square, "d_xy",
         [](double a, double b) { return std::sin(a) * std::sin(b); }},
        {"square cos kx + cos ky", square_lattice(), square, "s_ext",
         [](double a, double b) { return std::cos(a) + std::cos(b); }},
        {"square sin kx", square_lattice(), square, "p", [](double a, double) { return std::sin(a); }},
        // sin(k.d) over the bonds d at 0, 120, 240 degrees: x (x^2 - 3 y^2).
        {"triangular f, bonds", triangular_lattice(), tri, "f_x(x2-3y2)",
         [](double a, double b) { return std::sin(a) + std::sin(b) - std::sin(a + b); }},
        // Over the second neighbours at 30, 150, 270 degrees: y (3 x^2 - y^2).
        {"triangular f, second neighbours", triangular_lattice(), tri, "f_y(3x2-y2)",
         [](double a, double b) { return std::sin(2 * a + b) + std::sin(b - a) + std::sin(-a - 2 * b); }},
        {"triangular d", triangular_lattice(), tri, "d", [](double a, double b) { return std::cos(a) - std::cos(b); }},
        // sum over the bonds d of d_x sin(k.d): the x row of a vector, pure E1
        // (a single sin(k.d) also holds the f and higher harmonics).
        {"triangular p", triangular_lattice(), tri, "p",
         [](double a, double b) { return 2.0 * std::sin(a) - std::sin(b) + std::sin(a + b); }},
        // The organic superconductors' d_x2-y2 (cos kx - cos ky of the square
        // picture) is d_xy in the frame of the two mirror lines.
        {"anisotropic triangular d", triangular_lattice(), aniso, "d_xy",
         [](double a, double b) { return std::cos(a) - std::cos(b); }},
        {"square with one diagonal d", square_lattice(), diagonal, "d_xy",
         [](double a, double b) { return std::cos(a) - std::cos(b); }},
        {"square with one diagonal p", square_lattice(), diagonal, "p_x",
         [](double a, double b) { return std::sin(a) + std::sin(b); }},
    };
    for (const Form& form : forms) {
        const PointGroup g = band_point_group(form.lattice, make_hoppings(form.half));
        const int irrep = find_irrep(g, form.channel);
        const std::vector<double> f = field(12, 12, form.f);
        EXPECT_LT(irrep_deviation(g, irrep, 12, 12, f), 1e-14) << form.name;
        // ... and nothing of it in any other representation.
        for (std::size_t b = 0; b < g.irreps.size(); ++b) {
            if (int(b) == irrep) continue;
            std::vector<double> p(f.size());
            project(g, int(b), 12, 12, f, p);
            double worst = 0.0;
            for (double x : p) worst = std::max(worst, std::fabs(x));
            EXPECT_LT(worst, 1e-14) << form.name << " in " << g.irreps[b].mulliken;
        }
    }
}

TEST(PointGroup, RowsOfTwoDimensionalRepresentations)
{
    const int L = 12;
    struct Row {
        const char* name;
        Lattice lattice;
        std::vector<Hopping> half;
        std::string row;
        double (*f)(double, double);
    };
    const std::vector<Hopping> square = {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.3}, {1, -1, 0.3}};
    const std::vector<Hopping> tri = {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}};
    // Sums over the bonds d of d_x sin(k.d), d_y sin(k.d), (d_x^2 - d_y^2) cos(k.d)
    // and d_x d_y cos(k.d) (overall factors dropped), with d = a1, a2, a1 + a2
    // at 0, 120 and 60 degrees on the triangular lattice.
    const std::vector<Row> rows = {
        {"square sin kx", square_lattice(), square, "p_x", [](double a, double) { return std::sin(a); }},
        {"square sin ky", square_lattice(), square, "p_y", [](double, double b) { return std::sin(b); }},
        {"triangular p_x", triangular_lattice(), tri, "p_x",
         [](double a, double b) { return 2.0 * std::sin(a) - std::sin(b) + std::sin(a + b); }},
        {"triangular p_y", triangular_lattice(), tri, "p_y",
         [](double a, double b) { return std::sin(b) + std::sin(a + b); }},
        {"triangular d_x2y2", triangular_lattice(), tri, "d_x2y2",
         [](double a, double b) { return 2.0 * std::cos(a) - std::cos(b) - std::cos(a + b); }},
        {"triangular d_xy", triangular_lattice(), tri, "d_xy",
         [](double a, double b) { return std::cos(a + b) - std::cos(b); }},
    };
    for (const Row& r : rows) {
        const PointGroup g = band_point_group(r.lattice, make_hoppings(r.half));
        const IrrepRow c = find_channel(g, r.row);
        ASSERT_GE(c.row, 0) << r.name;
        const std::vector<double> f = field(L, L, r.f);
        std::vector<double> p(f.size()), q(f.size());
        project_row(g, c.irrep, c.row, L, L, f, p);
        project_row(g, c.irrep, 1 - c.row, L, L, f, q);
        double off = 0.0, other = 0.0;
        for (std::size_t s = 0; s < f.size(); ++s) {
            off = std::max(off, std::fabs(p[s] - f[s]));
            other = std::max(other, std::fabs(q[s]));
        }
        EXPECT_LT(off, 1e-14) << r.name;
        EXPECT_LT(other, 1e-14) << r.name;
    }
    // On random fields: the two rows are idempotent, annihilate each other and
    // add up to the representation's projector.
    std::uint64_t seed = 777;
    for (const auto& [lattice, half] : {std::pair{square_lattice(), square}, std::pair{triangular_lattice(), tri}}) {
        const PointGroup g = band_point_group(lattice, make_hoppings(half));
        std::vector<double> f(std::size_t(L) * L);
        for (double& x : f) x = noise(seed++);
        for (std::size_t i = 0; i < g.irreps.size(); ++i) {
            if (g.irreps[i].rows.empty()) continue;
            std::vector<double> whole(f.size()), r0(f.size()), r1(f.size()), t(f.size());
            project(g, int(i), L, L, f, whole);
            project_row(g, int(i), 0, L, L, f, r0);
            project_row(g, int(i), 1, L, L, f, r1);
            double sum = 0.0, again = 0.0, cross = 0.0;
            for (std::size_t s = 0; s < f.size(); ++s) sum = std::max(sum, std::fabs(r0[s] + r1[s] - whole[s]));
            project_row(g, int(i), 0, L, L, r0, t);
            for (std::size_t s = 0; s < f.size(); ++s) again = std::max(again, std::fabs(t[s] - r0[s]));
            project_row(g, int(i), 1, L, L, r0, t);
            for (std::size_t s = 0; s < f.size(); ++s) cross = std::max(cross, std::fabs(t[s]));
            EXPECT_LT(sum, 1e-14) << g.name << " " << g.irreps[i].mulliken;
            EXPECT_LT(again, 1e-14) << g.name << " " << g.irreps[i].mulliken;
            EXPECT_LT(cross, 1e-14) << g.name << " " << g.irreps[i].mulliken;
        }
    }
    // Complex pairs and one-dimensional representations have no rows.
    const PointGroup c2v = band_point_group(square_lattice(), make_hoppings(std::vector<Hopping>{{1, 0, -1.0}, {0, 1, -0.5}}));
    std::vector<double> f(16), out(16);
    EXPECT_THROW(project_row(c2v, 2, 0, 4, 4, f, out), std::invalid_argument);
    const PointGroup c6v = band_point_group(triangular_lattice(), make_hoppings(tri));
    try {
        find_channel(c6v, "d_x2-y2");
        ADD_FAILURE() << "d_x2-y2 found";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "point group C6v has no channel \"d_x2-y2\" (it has s, s_ext, i, "
                                         "f_x(x2-3y2), f_y(3x2-y2), p [p_x, p_y], d [d_x2y2, d_xy])");
    }
    EXPECT_EQ(find_channel(c6v, "d").row, -1);
    EXPECT_EQ(find_channel(c6v, "d_xy").row, 1);
}

TEST(PointGroup, SameSquareBandInAnotherBasis)
{
    // The square lattice with a1' = a1, a2' = a1 + a2: the nearest neighbours
    // +-x, +-y are R' = (1, 0), (-1, 1) and the diagonals x + y, x - y are
    // R' = (0, 1), (2, -1). The L x L grid holds the same momenta (both bases
    // span one lattice), at the sites (i1, i2) -> (i1, (i1 + i2) mod L), and
    // the group and its names are those of the usual basis.
    const double t = 1.0, tp = -0.3;
    const Lattice sheared = make_lattice({1.0, 0.0}, {1.0, 1.0});
    const Hoppings h = make_hoppings(std::vector<Hopping>{{1, 0, -t}, {-1, 1, -t}, {0, 1, -tp}, {2, -1, -tp}});
    const int L = 16;
    const std::vector<double> usual = band_energies(square_hoppings(t, tp), L, L);
    const std::vector<double> other = band_energies(h, L, L);
    for (int i1 = 0; i1 < L; ++i1) {
        for (int i2 = 0; i2 < L; ++i2) {
            EXPECT_NEAR(other[std::size_t(i1) * L + (i1 + i2) % L], usual[std::size_t(i1) * L + i2], 2e-15);
        }
    }
    const PointGroup g = band_point_group(sheared, h);
    const PointGroup u = band_point_group(square_lattice(), square_hoppings(t, tp));
    EXPECT_EQ(g.name, "C4v");
    EXPECT_EQ(summary(g), summary(u));
    EXPECT_EQ(g.frame, 0.0);
    std::vector<double> angles_g, angles_u;
    for (const Operation& op : g.operations) angles_g.push_back(op.det * (op.angle + 1.0));
    for (const Operation& op : u.operations) angles_u.push_back(op.det * (op.angle + 1.0));
    EXPECT_EQ(angles_g, angles_u);
    // The d_x2y2 form factor, cos kx - cos ky, in the sheared coordinates:
    // k.x = k1, k.y = k2 - k1.
    const int d = find_irrep(g, "d_x2y2");
    const std::vector<double> form = field(L, L, [](double a, double b) { return std::cos(a) - std::cos(b - a); });
    EXPECT_LT(irrep_deviation(g, d, L, L, form), 1e-14);
}

TEST(PointGroup, GridsAndNamesRefused)
{
    const PointGroup c4v = band_point_group(square_lattice(), square_hoppings(1.0, 0.2));
    try {
        grid_images(c4v, 8, 12);
        ADD_FAILURE() << "an 8 x 12 grid accepted for C4v";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "point group C4v: operation C4+ does not map the 8 x 12 momentum grid onto "
                                         "itself (operations that mix the axes need L1 = L2)");
    }
    const PointGroup c6v = band_point_group(triangular_lattice(),
                                            make_hoppings(std::vector<Hopping>{{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}}));
    try {
        find_irrep(c6v, "d_x2y2");
        ADD_FAILURE() << "d_x2y2 found in C6v";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "point group C6v has no channel \"d_x2y2\" (it has s, s_ext, i, "
                                         "f_x(x2-3y2), f_y(3x2-y2), p, d)");
    }
    EXPECT_EQ(find_irrep(c6v, "E2g"), find_irrep(c6v, "d"));
    // A tolerance that lets a slightly broken symmetry through.
    const Hoppings nearly = make_hoppings(std::vector<Hopping>{{1, 0, -1.0}, {0, 1, -1.0 + 1e-7}, {1, 1, -1.0}});
    EXPECT_EQ(band_point_group(triangular_lattice(), nearly).name, "C2v");
    EXPECT_EQ(band_point_group(triangular_lattice(), nearly, 1e-6).name, "C6v");
    EXPECT_THROW(band_point_group(triangular_lattice(), nearly, -1.0), std::invalid_argument);
}

} // namespace

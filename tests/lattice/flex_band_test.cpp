// FLEX and the pairing solver on bands given as a lattice and a hopping list:
// the square through the list against the built-in band (bit for bit), the
// same square in other primitive vectors (same physics, other coordinates),
// the triangular lattice with a third-neighbour hopping and the anisotropic
// triangular lattice (fields invariant under the found group on the grid),
// a band with only inversion (only the trivial labels), and a Wannier90 file
// of a known band (the same results as its list).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"
#include "numcore/lattice/point_group.hpp"
#include "tests/lattice/flex_points.hpp"
#include "numcore/lattice/wannier90.hpp"

namespace {

using namespace numcore;
namespace el = numcore::eliashberg;

// The triangular solves are the heavy ones: fewer frequencies under the
// sanitizers (the symmetry checks hold at any N). The side stays 12: on 6 x 6
// the f harmonics of C6v barely fit, and their channels do not converge.
#if defined(__SANITIZE_ADDRESS__)
constexpr int triangular_side = 12;
constexpr int triangular_frequencies = 16;
#else
constexpr int triangular_side = 12;
constexpr int triangular_frequencies = 32;
#endif

using lattice_test::model;
using lattice_test::point;

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

el::Settings tight()
{
    el::Settings s;
    s.tolerance = 1e-11;
    return s;
}

// Slice 0 (lowest frequency) of a real field.
std::span<const double> slice0(const std::vector<double>& f, std::size_t sites) { return {f.data(), sites}; }

std::vector<double> real_part0(const std::vector<Complex>& f, std::size_t sites, bool imag)
{
    std::vector<double> out(sites);
    for (std::size_t s = 0; s < sites; ++s) out[s] = imag ? f[s].im : f[s].re;
    return out;
}

double largest(std::span<const double> f)
{
    double m = 0.0;
    for (double x : f) m = std::max(m, std::fabs(x));
    return m;
}

TEST(FlexBand, SquareHoppingListIsTheBuiltInBandBitForBit)
{
    flex::Parameters built_in = point(8, 32, 0.08, 3.0, 0.85);
    built_in.tp = -0.25;
    flex::Parameters listed = built_in;
    listed.band = model(lattice::square_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.25}, {1, -1, 0.25}});
    const flex::Solution a = flex::solve(built_in, {}, nullptr, nullptr);
    const flex::Solution b = flex::solve(listed, {}, nullptr, nullptr);
    EXPECT_EQ(b.band.group, flex::PointGroup::C4v);
    EXPECT_EQ(b.band.symmetry.name, "C4v");
    EXPECT_EQ(b.band.t, 1.0);
    EXPECT_EQ(b.band.tp, -0.25);
    EXPECT_TRUE(same_bytes(a.band.eps, b.band.eps));
    EXPECT_EQ(std::memcmp(&a.mu, &b.mu, sizeof a.mu), 0);
    EXPECT_TRUE(same_bytes(a.sigma, b.sigma));
    EXPECT_TRUE(same_bytes(a.chi_s, b.chi_s));

    const el::Channel enums[] = {el::Channel::d_x2y2, el::Channel::s_ext, el::Channel::p};
    const std::string names[] = {"d_x2y2", "s_ext", "p"};
    const auto pa = el::solve(a, enums, el::Settings{});
    const auto pb = el::solve(b, names, el::Settings{});
    ASSERT_EQ(pa.size(), 3u);
    ASSERT_EQ(pb.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(std::memcmp(&pa[c].lambda, &pb[c].lambda, sizeof(double)), 0) << names[c];
        EXPECT_TRUE(same_bytes(pa[c].gap, pb[c].gap)) << names[c];
    }
    EXPECT_EQ(pb[0].irrep, "B1g");
    EXPECT_EQ(pb[2].irrep, "Eu");
}

// The square with a1 = x, a2 = x + y: nearest neighbours x = (1, 0) and
// y = (-1, 1), diagonal ones x + y = (0, 1) and x - y = (2, -1). The L x L
// grid of these coordinates holds the same momenta, so mu and chi_s max agree
// to rounding; the pairing channels go through the found group's projectors
// and, for p, through the odd transform of any symmetry: the lambdas agree
// with the built-in square's to the eigen-solver's tolerance.
TEST(FlexBand, ShearedSquareGivesTheSamePhysics)
{
    flex::Parameters built_in = point(8, 32, 0.08, 3.0, 0.85);
    built_in.tp = -0.25;
    flex::Parameters sheared = built_in;
    sheared.band = model(lattice::make_lattice({1.0, 0.0}, {1.0, 1.0}),
                         {{1, 0, -1.0}, {-1, 1, -1.0}, {0, 1, 0.25}, {2, -1, 0.25}});
    const flex::Solution a = flex::solve(built_in, {}, nullptr, nullptr);
    const flex::Solution b = flex::solve(sheared, {}, nullptr, nullptr);
    EXPECT_EQ(b.band.symmetry.name, "C4v");
    EXPECT_EQ(b.band.group, flex::PointGroup::lattice);
    EXPECT_NEAR(b.mu, a.mu, 1e-11);
    EXPECT_NEAR(b.chi_s_max, a.chi_s_max, 1e-11 * a.chi_s_max);

    const el::Channel enums[] = {el::Channel::d_x2y2, el::Channel::d_xy, el::Channel::s_ext, el::Channel::p};
    const std::string names[] = {"d_x2y2", "d_xy", "s_ext", "p"};
    const auto pa = el::solve(a, enums, tight());
    const auto pb = el::solve(b, names, tight());
    ASSERT_EQ(pb.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_TRUE(pb[c].converged) << names[c];
        EXPECT_NEAR(pb[c].lambda, pa[c].lambda, 1e-8) << names[c] << " " << pa[c].lambda;
    }
}

void expect_invariant(const flex::Solution& s)
{
    const int L = s.grid.side;
    const std::size_t sites = std::size_t(L) * L;
    const lattice::PointGroup& g = s.band.symmetry;
    const std::vector<double> sigma_re = real_part0(s.sigma, sites, false);
    const std::vector<double> sigma_im = real_part0(s.sigma, sites, true);
    struct Field {
        const char* name;
        std::span<const double> values;
    } fields[] = {{"eps", s.band.eps},
                  {"chi_s", slice0(s.chi_s, sites)},
                  {"chi_c", slice0(s.chi_c, sites)},
                  {"Re Sigma", sigma_re},
                  {"Im Sigma", sigma_im}};
    for (const Field& f : fields) {
        const double scale = largest(f.values);
        EXPECT_GT(scale, 0.0) << f.name;
        EXPECT_LE(lattice::invariance_deviation(g, L, L, f.values), 1e-12 * scale) << f.name;
    }
}

// The gap at the lowest frequency lies in its channel's representation (or
// row), and a degenerate partner row has the same eigenvalue.
void expect_in_channel(const flex::Solution& s, const el::ChannelResult& r)
{
    const int L = s.grid.side;
    const std::size_t sites = std::size_t(L) * L;
    const lattice::PointGroup& g = s.band.symmetry;
    const lattice::IrrepRow ch = lattice::find_channel(g, r.row.empty() ? r.irrep : r.row);
    std::vector<double> projected(sites);
    std::span<const double> gap0(r.gap.data(), sites);
    if (ch.row >= 0) {
        lattice::project_row(g, ch.irrep, ch.row, L, L, gap0, projected);
    } else {
        lattice::project(g, ch.irrep, L, L, gap0, projected);
    }
    double dev = 0.0;
    for (std::size_t k = 0; k < sites; ++k) dev = std::max(dev, std::fabs(projected[k] - gap0[k]));
    EXPECT_LE(dev, 1e-12) << r.name;
    EXPECT_GT(largest(gap0), 0.5) << r.name;
}

TEST(FlexBand, TriangularWithThirdNeighbourKeepsC6v)
{
    flex::Parameters p = point(triangular_side, triangular_frequencies, 0.1, 2.5, 0.8);
    p.band = model(lattice::triangular_lattice(),
                   {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}, {2, 0, 0.2}, {0, 2, 0.2}, {2, 2, 0.2}});
    const flex::Solution s = flex::solve(p, {}, nullptr, nullptr);
    ASSERT_TRUE(s.converged);
    EXPECT_EQ(s.band.symmetry.name, "C6v");
    expect_invariant(s);

    const std::vector<std::string> offered = el::channel_names(s.band);
    for (const char* name : {"s", "s_ext", "p", "d", "f_x(x2-3y2)", "f_y(3x2-y2)", "i"}) {
        EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end()) << name;
    }
    const std::string names[] = {"d", "d_xy", "p_x", "p_y", "f_x(x2-3y2)", "f_y(3x2-y2)", "s_ext"};
    const auto r = el::solve(s, names, tight());
    ASSERT_EQ(r.size(), 7u);
    for (const auto& c : r) {
        EXPECT_TRUE(c.converged) << c.name;
        EXPECT_EQ(c.group, "C6v");
        expect_in_channel(s, c);
    }
    EXPECT_EQ(r[0].irrep, "E2g");
    EXPECT_EQ(r[0].row, "d_x2y2");
    EXPECT_EQ(r[2].irrep, "E1u");
    EXPECT_EQ(r[4].irrep.back(), 'u');
    // The rows of a two-dimensional representation are degenerate.
    EXPECT_NEAR(r[0].lambda, r[1].lambda, 1e-8);
    EXPECT_NEAR(r[2].lambda, r[3].lambda, 1e-8);
}

TEST(FlexBand, AnisotropicTriangularKeepsC2v)
{
    flex::Parameters p = point(triangular_side, triangular_frequencies, 0.1, 2.5, 0.8);
    p.band = model(lattice::triangular_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -0.6}});
    const flex::Solution s = flex::solve(p, {}, nullptr, nullptr);
    ASSERT_TRUE(s.converged);
    EXPECT_EQ(s.band.symmetry.name, "C2v");
    expect_invariant(s);
    const std::vector<std::string> names = el::channel_names(s.band);
    const auto r = el::solve(s, names, tight());
    ASSERT_EQ(r.size(), names.size());
    for (const auto& c : r) {
        EXPECT_TRUE(c.converged) << c.name;
        expect_in_channel(s, c);
    }
}

TEST(FlexBand, OnlyInversionGivesOnlyTheTrivialLabelsAndRefusesOthers)
{
    flex::Parameters p = point(8, 32, 0.1, 2.0, 0.9);
    p.band = model(lattice::make_lattice({1.0, 0.0}, {0.3, 1.1}), {{1, 0, -1.0}, {0, 1, -0.7}, {1, 1, -0.2}});
    const flex::Solution s = flex::solve(p, {}, nullptr, nullptr);
    EXPECT_EQ(s.band.symmetry.name, "C2");
    EXPECT_EQ(el::channel_names(s.band), (std::vector<std::string>{"s", "s_ext", "p"}));
    expect_invariant(s);
    const std::string bad[] = {"s", "d_x2y2"};
    try {
        el::solve(s, bad, el::Settings{});
        ADD_FAILURE() << "d_x2y2 accepted on C2";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("'d_x2y2'"), std::string::npos) << what;
        EXPECT_NE(what.find("s, s_ext, p"), std::string::npos) << what;
        EXPECT_NE(what.find("C2"), std::string::npos) << what;
    }
    const el::Channel square_only[] = {el::Channel::d_x2y2};
    EXPECT_THROW(el::solve(s, square_only, el::Settings{}), std::invalid_argument);
    const std::string good[] = {"s", "p"};
    const auto r = el::solve(s, good, tight());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].irrep, "Ag");
    EXPECT_EQ(r[1].irrep, "Bu");
    for (const auto& c : r) {
        EXPECT_TRUE(c.converged);
        expect_in_channel(s, c);
    }
}

TEST(FlexBand, Wannier90FileReproducesItsBand)
{
    const std::vector<lattice::Hopping> list = {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0},
                                                {2, 0, 0.15}, {0, 2, 0.15}, {2, 2, 0.15}};
    // A folder of this test's own, removed below: two runs at once never share the file.
    std::string folder = (std::filesystem::temp_directory_path() / "numcore-flex-band-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr) << folder;
    const auto path = std::filesystem::path(folder) / "triangular_hr.dat";
    {
        // Every R and its -R, with weight 2 on the on-site term and the
        // third neighbours (their value doubled in the file).
        std::vector<std::array<int, 2>> rs = {{0, 0}};
        for (const auto& h : list) {
            rs.push_back({h.r1, h.r2});
            rs.push_back({-h.r1, -h.r2});
        }
        std::ofstream out(path);
        out << " written by the flex band test\n 1\n " << rs.size() << "\n";
        std::vector<int> weights;
        for (const auto& r : rs) weights.push_back(std::abs(r[0]) == 2 || std::abs(r[1]) == 2 || (r[0] == 0 && r[1] == 0) ? 2 : 1);
        for (std::size_t i = 0; i < weights.size(); ++i) out << "  " << weights[i] << ((i % 15 == 14 || i + 1 == weights.size()) ? "\n" : "");
        for (std::size_t i = 0; i < rs.size(); ++i) {
            double t = 0.0;
            for (const auto& h : list) {
                if ((h.r1 == rs[i][0] && h.r2 == rs[i][1]) || (h.r1 == -rs[i][0] && h.r2 == -rs[i][1])) t = h.t;
            }
            char line[160];
            std::snprintf(line, sizeof line, "%5d%5d%5d%5d%5d%12.6f%12.6f\n", rs[i][0], rs[i][1], 0, 1, 1,
                          t * weights[i], 0.0);
            out << line;
        }
    }
    flex::Parameters from_list = point(triangular_side, triangular_frequencies, 0.1, 2.5, 0.8);
    from_list.band = model(lattice::triangular_lattice(), list);
    flex::Parameters from_file = from_list;
    from_file.band->hoppings = lattice::read_wannier90_hr(path.string());
    std::filesystem::remove_all(folder);
    from_file.band->tolerance = 1e-6;
    const flex::Solution a = flex::solve(from_list, {}, nullptr, nullptr);
    const flex::Solution b = flex::solve(from_file, {}, nullptr, nullptr);
    EXPECT_EQ(b.band.symmetry.name, "C6v");
    EXPECT_NEAR(b.mu, a.mu, 1e-12);
    EXPECT_NEAR(b.chi_s_max, a.chi_s_max, 1e-12 * a.chi_s_max);
    const std::string names[] = {"d", "f_x(x2-3y2)"};
    const auto pa = el::solve(a, names, tight());
    const auto pb = el::solve(b, names, tight());
    ASSERT_EQ(pb.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) EXPECT_NEAR(pb[c].lambda, pa[c].lambda, 1e-9) << names[c];
}

} // namespace

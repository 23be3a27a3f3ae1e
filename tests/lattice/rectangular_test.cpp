// FLEX and the pairing solver on L1 x L2 momentum grids with L1 != L2:
// the bare bubble of a rectangular band (tx != ty) on both frequency
// representations against the exact Lindhard sum in long double; one system
// computed on L1 x L2 and again with its axes swapped (lattice (a2, a1),
// hoppings (R2, R1), grid L2 x L1), which must give the same numbers and
// transposed fields; the group kept on the grid (only the operations that map
// it onto itself) and the fields' invariance under it; warm starts refusing a
// grid of other sides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "numcore/dlr/dlr_representation.hpp"
#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"
#include "numcore/lattice/point_group.hpp"
#include "tests/lattice/flex_points.hpp"

namespace {

using namespace numcore;
namespace el = numcore::eliashberg;

constexpr long double pi_l = 3.141592653589793238462643383279503L;

using lattice_test::model;
using lattice_test::point;

long double fermi(long double beta, long double xi)
{
    if (xi > 0) {
        const long double e = std::exp(-beta * xi);
        return e / (1.0L + e);
    }
    return 1.0L / (1.0L + std::exp(beta * xi));
}

// The band written out by hand in long double: on-site-free hoppings t(R)
// summed as t(R) cos(k.R) over the full set, k = 2 pi (i1 / L1, i2 / L2).
std::vector<long double> band_by_hand(const std::vector<lattice::Hopping>& half, int L1, int L2)
{
    std::vector<long double> eps(std::size_t(L1) * std::size_t(L2), 0.0L);
    for (int i1 = 0; i1 < L1; ++i1) {
        for (int i2 = 0; i2 < L2; ++i2) {
            long double e = 0.0L;
            for (const auto& h : half) {
                const long double phase = 2.0L * pi_l * ((long double)(i1 * h.r1) / L1 + (long double)(i2 * h.r2) / L2);
                e += 2.0L * h.t * std::cos(phase); // R and -R
            }
            eps[std::size_t(i1) * L2 + i2] = e;
        }
    }
    return eps;
}

// chi0(q, i nu_m) = -(1/N_k) sum_k (f(xi_k) - f(xi_k+q)) / (xi_k - xi_k+q + i nu_m),
// beta f (1 - f) for equal energies at nu = 0 (per spin, the solver's convention).
long double lindhard(const std::vector<long double>& xi, int L1, int L2, long double beta, int q1, int q2, int m)
{
    const long double nu = 2.0L * m * pi_l / beta;
    std::complex<long double> sum = 0.0L;
    for (int k1 = 0; k1 < L1; ++k1) {
        for (int k2 = 0; k2 < L2; ++k2) {
            const long double a = xi[std::size_t(k1) * L2 + k2];
            const long double b = xi[std::size_t((k1 + q1) % L1) * L2 + (k2 + q2) % L2];
            const long double fa = fermi(beta, a), fb = fermi(beta, b);
            if (m == 0 && std::fabs(a - b) < 1e-13L) {
                sum -= beta * fa * (1.0L - fa);
            } else {
                sum += (fa - fb) / std::complex<long double>(a - b, nu);
            }
        }
    }
    return -sum.real() / (L1 * L2);
}

// A rectangular lattice |a2| = 1.3 |a1| with tx != ty and a diagonal hopping.
const std::vector<lattice::Hopping> rectangular_hops = {{1, 0, -1.0}, {0, 1, -0.6}, {1, 1, 0.15}, {1, -1, 0.15}};

TEST(RectangularGrid, BareBubbleAgainstLindhardOnBothRepresentations)
{
    const int L1 = 12, L2 = 8;
    const double T = 0.2;
    for (const bool dlr : {false, true}) {
        flex::Parameters p = point(L1, L2, 512, T, 0.0, 0.9);
        p.band = model(lattice::rectangular_lattice(1.3), rectangular_hops);
        flex::Settings s;
        if (dlr) {
            s.representation = numcore::dlr::representation(16.0, 1e-12);
        }
        const flex::Solution sol = flex::solve(p, s, nullptr, nullptr);
        ASSERT_TRUE(sol.converged) << (dlr ? "dlr" : "matsubara");
        ASSERT_EQ(sol.grid.side, L1);
        ASSERT_EQ(sol.grid.side2, L2);
        const std::size_t sites = std::size_t(L1) * L2;
        ASSERT_EQ(sol.representation->shape().sites, sites);

        std::vector<long double> xi = band_by_hand(rectangular_hops, L1, L2);
        long double band_dev = 0.0L;
        for (std::size_t k = 0; k < sites; ++k) {
            band_dev = std::max(band_dev, std::fabs(xi[k] - (long double)sol.band.eps[k]));
            xi[k] -= sol.mu;
        }
        EXPECT_LT(band_dev, 1e-14L);
        // The density at the solver's mu, summed by hand.
        long double n = 0.0L;
        for (long double x : xi) n += 2.0L * fermi(1.0L / T, x);
        n /= (long double)sites;
        EXPECT_NEAR((double)n, 0.9, 1e-9) << (dlr ? "dlr" : "matsubara");

        // The static bubble at every q, and on the uniform grid a few nu_m.
        std::vector<double> chi_static(sites);
        sol.representation->at_zero_boson_frequency(sol.chi0, chi_static);
        long double worst = 0.0L, largest = 0.0L;
        for (int q1 = 0; q1 < L1; ++q1) {
            for (int q2 = 0; q2 < L2; ++q2) {
                const long double exact = lindhard(xi, L1, L2, 1.0L / T, q1, q2, 0);
                worst = std::max(worst, std::fabs(chi_static[std::size_t(q1) * L2 + q2] - exact));
                largest = std::max(largest, std::fabs(exact));
            }
        }
        if (!dlr) {
            for (int m : {1, 3, 50, 511}) {
                for (int q1 = 0; q1 < L1; ++q1) {
                    for (int q2 = 0; q2 < L2; ++q2) {
                        const long double exact = lindhard(xi, L1, L2, 1.0L / T, q1, q2, m);
                        worst = std::max(worst, std::fabs(sol.chi0[std::size_t(m) * sites + std::size_t(q1) * L2 + q2] -
                                                          exact));
                    }
                }
            }
        }
        // Uniform grid: the time integrals err by O(N^-4); DLR: its eps.
        EXPECT_LT(worst, 1e-8L * largest) << (dlr ? "dlr" : "matsubara") << ": worst " << (double)worst;
        RecordProperty(dlr ? "worst_dlr" : "worst_matsubara", std::to_string((double)worst));
        std::printf("bare bubble 12 x 8 (%s): worst %.3e of chi0 up to %.4f\n", dlr ? "dlr" : "matsubara",
                    (double)worst, (double)largest);
    }
}

// Site (i1, i2) of L1 x L2 is site (i2, i1) of L2 x L1.
std::size_t swapped_site(std::size_t s, int L1, int L2)
{
    const std::size_t i1 = s / std::size_t(L2), i2 = s % std::size_t(L2);
    return i2 * std::size_t(L1) + i1;
}

template <class Get>
double transposed_deviation(std::size_t values, std::size_t sites, int L1, int L2, Get get)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < values; ++i) {
        const std::size_t slice = i / sites, s = i % sites;
        worst = std::max(worst, get(i, slice * sites + swapped_site(s, L1, L2)));
    }
    return worst;
}

struct SwapCase {
    const char* name;
    lattice::Vector2 a1, a2;
    std::vector<lattice::Hopping> hops;
    const char* group;
    bool dlr;
};

TEST(RectangularGrid, SwappedAxesGiveTheSameSystem)
{
    const int L1 = 12, L2 = 8;
    const SwapCase cases[] = {
        {"rectangular", {1.0, 0.0}, {0.0, 1.3}, rectangular_hops, "C2v", false},
        {"oblique", {1.0, 0.0}, {0.3, 1.1}, {{1, 0, -1.0}, {0, 1, -0.7}, {1, 1, -0.2}}, "C2", false},
        {"rectangular on the DLR", {1.0, 0.0}, {0.0, 1.3}, rectangular_hops, "C2v", true},
    };
    for (const SwapCase& c : cases) {
        std::vector<lattice::Hopping> swapped;
        for (const auto& h : c.hops) swapped.push_back({h.r2, h.r1, h.t});
        flex::Parameters a = point(L1, L2, 32, 0.1, 2.5, 0.85);
        a.band = model(lattice::make_lattice(c.a1, c.a2), c.hops);
        flex::Parameters b = point(L2, L1, 32, 0.1, 2.5, 0.85);
        b.band = model(lattice::make_lattice(c.a2, c.a1), swapped);
        flex::Settings s;
        s.tolerance = 1e-12;
        if (c.dlr) {
            s.representation = numcore::dlr::representation(16.0, 1e-12);
        }
        const flex::Solution x = flex::solve(a, s, nullptr, nullptr);
        const flex::Solution y = flex::solve(b, s, nullptr, nullptr);
        ASSERT_TRUE(x.converged && y.converged) << c.name;
        EXPECT_EQ(x.band.symmetry.name, c.group) << c.name;
        EXPECT_EQ(y.band.symmetry.name, c.group) << c.name;
        EXPECT_NEAR(x.mu, y.mu, 1e-12) << c.name;
        EXPECT_NEAR(x.chi_s_max, y.chi_s_max, 1e-12 * x.chi_s_max) << c.name;
        EXPECT_EQ(swapped_site(std::size_t(x.chi_s_max_site), L1, L2), std::size_t(y.chi_s_max_site)) << c.name;
        const std::size_t sites = std::size_t(L1) * L2;
        const double sigma_dev = transposed_deviation(x.sigma.size(), sites, L1, L2, [&](std::size_t i, std::size_t j) {
            return std::hypot(x.sigma[i].re - y.sigma[j].re, x.sigma[i].im - y.sigma[j].im);
        });
        const double chi_dev = transposed_deviation(x.chi_s.size(), sites, L1, L2, [&](std::size_t i, std::size_t j) {
            return std::fabs(x.chi_s[i] - y.chi_s[j]);
        });
        EXPECT_LT(sigma_dev, 1e-12) << c.name;
        EXPECT_LT(chi_dev, 1e-12 * x.chi_s_max) << c.name;

        // Every channel of the group, by the same name on both (on the DLR the
        // even ones but s_ext, as the flex program offers there: its fermionic
        // transforms keep fields even in space, so the odd-momentum kernel is
        // not available, dlr_representation.hpp, and s_ext's constraint is a
        // sum over the uniform grid).
        EXPECT_EQ(el::channel_names(x.band), el::channel_names(y.band)) << c.name;
        std::vector<std::string> names;
        for (const std::string& name : el::channel_names(x.band)) {
            const auto ch = lattice::find_channel(x.band.symmetry, name);
            const bool even = x.band.symmetry.irreps[std::size_t(ch.irrep)].parity_label.back() == 'g';
            if (!c.dlr || (even && name != "s_ext")) names.push_back(name);
        }
        el::Settings tight;
        tight.tolerance = 1e-11;
        const auto px = el::solve(x, names, tight);
        const auto py = el::solve(y, names, tight);
        ASSERT_EQ(px.size(), names.size());
        ASSERT_EQ(py.size(), names.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
            EXPECT_TRUE(px[k].converged && py[k].converged) << c.name << " " << names[k];
            EXPECT_EQ(px[k].irrep, py[k].irrep) << c.name << " " << names[k];
            EXPECT_NEAR(px[k].lambda, py[k].lambda, 1e-9) << c.name << " " << names[k];
            std::printf("%s %s: lambda %.12f on %d x %d, differs by %.1e on %d x %d\n", c.name, names[k].c_str(),
                        px[k].lambda, L1, L2, std::fabs(px[k].lambda - py[k].lambda), L2, L1);
        }
        std::printf("%s: mu %.12f (swapped: %.1e off), chi_s max %.10f (%.1e off), Sigma transposed to %.1e, chi_s "
                    "to %.1e\n",
                    c.name, x.mu, std::fabs(x.mu - y.mu), x.chi_s_max, std::fabs(x.chi_s_max - y.chi_s_max), sigma_dev,
                    chi_dev);
    }
}

double largest(std::span<const double> f)
{
    double m = 0.0;
    for (double v : f) m = std::max(m, std::fabs(v));
    return m;
}

// The square's t, t' band on 16 x 8: the quarter turns and the diagonal
// mirrors do not map the grid, so the group is the C2v of the axis mirrors;
// d_x2y2 is then in A1 with s (refused by that name), d_xy is A2.
TEST(RectangularGrid, SquareBandKeepsTheAxisMirrorsOnly)
{
    flex::Parameters p = point(16, 8, 32, 0.1, 2.5, 0.85);
    p.tp = -0.2;
    const flex::Solution s = flex::solve(p, {}, nullptr, nullptr);
    ASSERT_TRUE(s.converged);
    const lattice::PointGroup& g = s.band.symmetry;
    EXPECT_EQ(g.name, "C2v");
    EXPECT_EQ(s.band.group, flex::PointGroup::lattice);
    // Exactly the operations of C4v that map the 16 x 8 grid onto itself.
    const lattice::PointGroup full = lattice::band_point_group(lattice::square_lattice(), s.band.hoppings);
    ASSERT_EQ(full.name, "C4v");
    int kept = 0;
    for (const auto& op : full.operations) {
        const bool in_g = std::any_of(g.operations.begin(), g.operations.end(),
                                      [&](const lattice::Operation& o) { return o.m == op.m; });
        EXPECT_EQ(in_g, lattice::grid_compatible(op, 16, 8)) << op.name;
        kept += in_g ? 1 : 0;
    }
    EXPECT_EQ(kept, 4);
    EXPECT_EQ(el::channel_names(s.band), (std::vector<std::string>{"s", "s_ext", "d_xy", "p_x", "p_y"}));

    const std::size_t sites = 16 * 8;
    std::vector<double> sigma_im(sites), chi(sites);
    for (std::size_t k = 0; k < sites; ++k) sigma_im[k] = s.sigma[k].im;
    s.representation->at_zero_boson_frequency(s.chi_s, chi);
    for (std::span<const double> f : {std::span<const double>(s.band.eps), std::span<const double>(sigma_im),
                                      std::span<const double>(chi)}) {
        EXPECT_LE(lattice::invariance_deviation(g, 16, 8, f), 1e-12 * largest(f));
    }
    // The d_x2y2 harmonic cos kx - cos ky is invariant under C2v's operations here.
    std::vector<double> d(sites);
    for (std::size_t k = 0; k < sites; ++k) {
        d[k] = std::cos(2.0 * M_PI * double(k / 8) / 16.0) - std::cos(2.0 * M_PI * double(k % 8) / 8.0);
    }
    EXPECT_LE(lattice::irrep_deviation(g, lattice::find_irrep(g, "s"), 16, 8, d), 1e-15);

    const std::string bad[] = {"d_x2y2"};
    try {
        el::solve(s, bad, el::Settings{});
        ADD_FAILURE() << "d_x2y2 accepted on a 16 x 8 grid";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("C2v"), std::string::npos) << what;
        EXPECT_NE(what.find("s, s_ext, d_xy, p_x, p_y"), std::string::npos) << what;
    }
    const el::Channel square_only[] = {el::Channel::d_x2y2};
    EXPECT_THROW(el::solve(s, square_only, el::Settings{}), std::invalid_argument);
}

// The square's t, t' given as a hopping list on 16 x 8: the built-in band's
// bytes, and the same FLEX solution bit for bit.
TEST(RectangularGrid, SquareListIsTheBuiltInBandBitForBit)
{
    flex::Parameters built_in = point(16, 8, 32, 0.1, 2.5, 0.85);
    built_in.tp = -0.2;
    flex::Parameters listed = built_in;
    listed.band = model(lattice::square_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.2}, {1, -1, 0.2}});
    const flex::Solution a = flex::solve(built_in, {}, nullptr, nullptr);
    const flex::Solution b = flex::solve(listed, {}, nullptr, nullptr);
    ASSERT_EQ(a.band.eps.size(), b.band.eps.size());
    EXPECT_EQ(std::memcmp(a.band.eps.data(), b.band.eps.data(), a.band.eps.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.mu, &b.mu, sizeof a.mu), 0);
    ASSERT_EQ(a.sigma.size(), b.sigma.size());
    EXPECT_EQ(std::memcmp(a.sigma.data(), b.sigma.data(), a.sigma.size() * sizeof(Complex)), 0);
    EXPECT_EQ(a.band.symmetry.name, "C2v");
    EXPECT_EQ(b.band.symmetry.name, "C2v");
}

// FLEX on the rectangular band on 12 x 8: the fields are invariant under the
// group found on the grid, and every channel's gap lies in its representation.
TEST(RectangularGrid, FieldsAndGapsFollowTheGroupOnTheGrid)
{
    const int L1 = 12, L2 = 8;
    flex::Parameters p = point(L1, L2, 32, 0.1, 2.5, 0.85);
    p.band = model(lattice::rectangular_lattice(1.3), rectangular_hops);
    const flex::Solution s = flex::solve(p, {}, nullptr, nullptr);
    ASSERT_TRUE(s.converged);
    const lattice::PointGroup& g = s.band.symmetry;
    EXPECT_EQ(g.name, "C2v");
    const std::size_t sites = std::size_t(L1) * L2;
    for (int n : {0, 5, 31}) {
        std::vector<double> re(sites), im(sites);
        for (std::size_t k = 0; k < sites; ++k) {
            re[k] = s.sigma[std::size_t(n) * sites + k].re;
            im[k] = s.sigma[std::size_t(n) * sites + k].im;
        }
        const std::span<const double> chi(s.chi_s.data() + std::size_t(n) * sites, sites);
        EXPECT_LE(lattice::invariance_deviation(g, L1, L2, re), 1e-12 * largest(re)) << n;
        EXPECT_LE(lattice::invariance_deviation(g, L1, L2, im), 1e-12 * largest(im)) << n;
        EXPECT_LE(lattice::invariance_deviation(g, L1, L2, chi), 1e-12 * largest(chi)) << n;
    }
    el::Settings tight;
    tight.tolerance = 1e-11;
    const auto r = el::solve(s, el::channel_names(s.band), tight);
    ASSERT_EQ(r.size(), 5u);
    for (const auto& c : r) {
        EXPECT_TRUE(c.converged) << c.name;
        EXPECT_EQ(c.group, "C2v");
        const lattice::IrrepRow ch = lattice::find_channel(g, c.irrep);
        std::vector<double> projected(sites);
        const std::span<const double> gap0(c.gap.data(), sites);
        lattice::project(g, ch.irrep, L1, L2, gap0, projected);
        double dev = 0.0;
        for (std::size_t k = 0; k < sites; ++k) dev = std::max(dev, std::fabs(projected[k] - gap0[k]));
        EXPECT_LE(dev, 1e-12) << c.name;
        EXPECT_GT(largest(gap0), 0.5) << c.name;
    }
}

// The group on a grid is the band's group cut to the operations that map the
// grid onto itself, each checked here on the sites themselves: N k of every
// grid momentum must be a grid momentum. (The triangular lattice keeps the
// mirror on the line of a2, which takes k2 -> k2 - k1, on 16 x 8 where L2
// divides L1, and nothing but C2 on 12 x 8.)
TEST(RectangularGrid, GroupOnTheGridIsTheOperationsThatPermuteItsSites)
{
    struct Case {
        const char* name;
        lattice::Lattice l;
        std::vector<lattice::Hopping> hops;
        int L1, L2;
        const char* group;
    } cases[] = {
        {"square 48 x 32", lattice::square_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}}, 48, 32, "C2v"},
        {"square 32 x 32", lattice::square_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}}, 32, 32, "C4v"},
        {"triangular 12 x 12", lattice::triangular_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}}, 12, 12, "C6v"},
        {"triangular 12 x 8", lattice::triangular_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}}, 12, 8, "C2"},
        {"triangular 16 x 8", lattice::triangular_lattice(), {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}}, 16, 8, "C2v"},
        {"rectangular 12 x 8", lattice::rectangular_lattice(1.3), rectangular_hops, 12, 8, "C2v"},
    };
    for (const Case& c : cases) {
        const lattice::Hoppings h = lattice::make_hoppings(c.hops);
        const lattice::PointGroup full = lattice::band_point_group(c.l, h);
        const lattice::PointGroup on_grid = lattice::band_point_group(c.l, h, 1e-9, c.L1, c.L2);
        EXPECT_EQ(on_grid.name, c.group) << c.name;
        for (const auto& op : full.operations) {
            // Does N map every grid momentum k = 2 pi (i1 / L1, i2 / L2) onto one?
            bool permutes = true;
            for (int i1 = 0; i1 < c.L1 && permutes; ++i1) {
                for (int i2 = 0; i2 < c.L2 && permutes; ++i2) {
                    // j1 / L1 = (n11 i1 / L1 + n12 i2 / L2): integer numerator over L1.
                    const long long num1 = (long long)op.n[0] * i1 * c.L2 + (long long)op.n[1] * i2 * c.L1;
                    const long long num2 = (long long)op.n[2] * i1 * c.L2 + (long long)op.n[3] * i2 * c.L1;
                    permutes = num1 % c.L2 == 0 && num2 % c.L1 == 0;
                }
            }
            const bool kept = std::any_of(on_grid.operations.begin(), on_grid.operations.end(),
                                          [&](const lattice::Operation& o) { return o.m == op.m; });
            EXPECT_EQ(kept, permutes) << c.name << " " << op.name;
        }
        EXPECT_EQ(std::size_t(on_grid.order), on_grid.operations.size()) << c.name;
    }
}

// The bytes of a rectangular solve and its pairing do not depend on the
// thread count, on either representation.
TEST(RectangularGrid, SameBytesForOneAndTwoThreads)
{
    for (const bool dlr : {false, true}) {
        flex::Parameters p = point(12, 8, 32, 0.1, 2.5, 0.85);
        p.band = model(lattice::rectangular_lattice(1.3), rectangular_hops);
        flex::Settings one;
        one.threads = 1;
        if (dlr) {
            one.representation = numcore::dlr::representation(16.0, 1e-10);
        }
        flex::Settings two = one;
        two.threads = 2;
        const flex::Solution a = flex::solve(p, one, nullptr, nullptr);
        const flex::Solution b = flex::solve(p, two, nullptr, nullptr);
        EXPECT_EQ(std::memcmp(&a.mu, &b.mu, sizeof a.mu), 0) << dlr;
        ASSERT_EQ(a.sigma.size(), b.sigma.size());
        EXPECT_EQ(std::memcmp(a.sigma.data(), b.sigma.data(), a.sigma.size() * sizeof(Complex)), 0) << dlr;
        EXPECT_EQ(std::memcmp(a.chi_s.data(), b.chi_s.data(), a.chi_s.size() * sizeof(double)), 0) << dlr;
        el::Settings e1;
        e1.threads = 1;
        el::Settings e2 = e1;
        e2.threads = 2;
        const std::vector<std::string> names = dlr ? std::vector<std::string>{"d_xy"}
                                                   : std::vector<std::string>{"d_xy", "p_x"};
        const auto ra = el::solve(a, names, e1);
        const auto rb = el::solve(b, names, e2);
        ASSERT_EQ(ra.size(), rb.size());
        for (std::size_t k = 0; k < ra.size(); ++k) {
            EXPECT_EQ(std::memcmp(&ra[k].lambda, &rb[k].lambda, sizeof(double)), 0) << names[k];
            EXPECT_EQ(std::memcmp(ra[k].gap.data(), rb[k].gap.data(), ra[k].gap.size() * sizeof(double)), 0)
                << names[k];
        }
    }
}

TEST(RectangularGrid, WarmStartKeepsBothSides)
{
    const flex::Parameters p = point(12, 8, 16, 0.2, 2.0, 0.9);
    const flex::Solution s = flex::solve(p, {}, nullptr, nullptr);
    flex::Parameters next = p;
    next.temperature = 0.15;
    next.frequencies = 32;
    const flex::State carried = flex::warm_start(s, next);
    EXPECT_EQ(carried.sigma.size(), std::size_t(12 * 8 * 32));
    flex::Parameters transposed = next;
    transposed.side = 8;
    transposed.side2 = 12;
    try {
        flex::warm_start(s, transposed);
        ADD_FAILURE() << "a 12 x 8 solution carried to 8 x 12";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("8 x 12 differs from the previous 12 x 8"), std::string::npos)
            << e.what();
    }
    flex::Parameters bad = p;
    bad.side2 = 14;
    EXPECT_THROW(flex::solve(bad, {}, nullptr, nullptr), std::invalid_argument);
}

} // namespace

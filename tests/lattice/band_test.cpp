// Bands from hopping lists: the square's t, t' list against the built-in band
// bit for bit, every other band against a long-double cosine sum, the hopping
// list's checks, and the band's range against closed forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/flex/grid.hpp"
#include "numcore/lattice/lattice.hpp"
#include "tests/eliashberg/noise.hpp"

namespace {

using namespace numcore::lattice;
using eliashberg_test::noise;

constexpr long double two_pi_l = 6.283185307179586476925286766559L;

// eps(k) = sum_R t(R) cos(k.R) in long double, the phase reduced exactly.
std::vector<long double> oracle_band(const std::vector<Hopping>& full, int l1, int l2)
{
    std::vector<long double> eps(std::size_t(l1) * l2, 0.0L);
    for (int i1 = 0; i1 < l1; ++i1) {
        for (int i2 = 0; i2 < l2; ++i2) {
            long double sum = 0.0L;
            for (const Hopping& h : full) {
                // phase / 2 pi = i1 R1 / L1 + i2 R2 / L2, reduced to [0, 1) exactly.
                long long num = (long long)i1 * h.r1 * l2 + (long long)i2 * h.r2 * l1;
                const long long den = (long long)l1 * l2;
                num %= den;
                sum += (long double)h.t * std::cos(two_pi_l * (long double)num / (long double)den);
            }
            eps[std::size_t(i1) * l2 + i2] = sum;
        }
    }
    return eps;
}

std::vector<Hopping> with_partners(const std::vector<Hopping>& half)
{
    std::vector<Hopping> full;
    for (const Hopping& h : half) {
        full.push_back(h);
        if (h.r1 != 0 || h.r2 != 0) full.push_back({-h.r1, -h.r2, h.t});
    }
    return full;
}

TEST(LatticeBand, SquareListGivesTheBuiltInBandBitForBit)
{
    const int sides[] = {2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 30, 32, 64};
    const double ts[] = {1.0, 0.7, -0.35};
    const double tps[] = {0.0, -0.3, 0.45, 1.0 / 3.0, -0.0};
    for (int L : sides) {
        const numcore::flex::Grid grid = numcore::flex::make_grid(L, 2, 1.0);
        for (double t : ts) {
            for (double tp : tps) {
                const std::vector<double> builtin = numcore::flex::band_energies(grid, t, tp);
                // The list as a user writes it: each R once, its -R implied,
                // and the same list with every partner given too, in another order.
                const std::vector<Hopping> half = {{1, 0, -t}, {0, 1, -t}, {1, 1, -tp}, {1, -1, -tp}};
                std::vector<Hopping> both = with_partners(half);
                std::reverse(both.begin(), both.end());
                for (const Hoppings& h : {make_hoppings(half), make_hoppings(both), square_hoppings(t, tp)}) {
                    const std::vector<double> eps = band_energies(h, L, L);
                    ASSERT_EQ(eps.size(), builtin.size());
                    EXPECT_EQ(0, std::memcmp(eps.data(), builtin.data(), eps.size() * sizeof(double)))
                        << "L = " << L << ", t = " << t << ", t' = " << tp;
                }
            }
        }
    }
    // Without the diagonals the list is the t' = 0 band.
    const std::vector<Hopping> nearest = {{1, 0, -1.0}, {0, 1, -1.0}};
    const std::vector<double> eps = band_energies(make_hoppings(nearest), 12, 12);
    const std::vector<double> builtin = numcore::flex::band_energies(numcore::flex::make_grid(12, 2, 1.0), 1.0, 0.0);
    EXPECT_EQ(0, std::memcmp(eps.data(), builtin.data(), eps.size() * sizeof(double)));
}

struct BandCase {
    const char* name;
    std::vector<Hopping> half; // each R once (and the on-site term)
    int l1, l2;
};

TEST(LatticeBand, CosineSumAgainstLongDouble)
{
    std::vector<Hopping> random;
    for (int r1 = 0; r1 <= 3; ++r1) {
        for (int r2 = -3; r2 <= 3; ++r2) {
            if (r1 == 0 && r2 < 0) continue;
            random.push_back({r1, r2, noise(std::uint64_t(100 + 7 * r1 + r2))});
        }
    }
    const std::vector<BandCase> cases = {
        {"triangular t, t2, t3", {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}, {1, -1, 0.2}, {2, 1, 0.2}, {1, 2, 0.2},
                                  {2, 0, -0.1}, {0, 2, -0.1}, {2, 2, -0.1}}, 12, 12},
        {"anisotropic triangular on 10 x 15", {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -0.6}, {0, 0, 0.25}}, 10, 15},
        {"square t, t' on 16 x 6", {{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 0.3}, {1, -1, 0.3}}, 16, 6},
        {"random range 3 on 9 x 20", random, 9, 20},
        {"random range 3 on 7 x 5", random, 7, 5},
    };
    for (const BandCase& c : cases) {
        const std::vector<Hopping> full = with_partners(c.half);
        const std::vector<double> eps = band_energies(make_hoppings(c.half), c.l1, c.l2);
        const std::vector<long double> exact = oracle_band(full, c.l1, c.l2);
        long double scale = 0.0L;
        for (const Hopping& h : full) scale += std::fabs((long double)h.t);
        long double worst = 0.0L;
        for (std::size_t s = 0; s < eps.size(); ++s) {
            worst = std::max(worst, std::fabs((long double)eps[s] - exact[s]));
        }
        EXPECT_LT(worst, 4e-16L * scale) << c.name;
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.2e", double(worst / scale));
        RecordProperty(std::string("relative_error ") + c.name, figure);
        // Even in k to the last bit: -k is site ((L1 - i1) % L1, (L2 - i2) % L2).
        for (int i1 = 0; i1 < c.l1; ++i1) {
            for (int i2 = 0; i2 < c.l2; ++i2) {
                const std::size_t s = std::size_t(i1) * c.l2 + i2;
                const std::size_t m = std::size_t((c.l1 - i1) % c.l1) * c.l2 + std::size_t((c.l2 - i2) % c.l2);
                ASSERT_EQ(eps[s], eps[m]) << c.name << " at (" << i1 << ", " << i2 << ")";
            }
        }
    }
}

TEST(LatticeBand, HoppingListChecks)
{
    // -R implied, or given with the same value.
    const std::vector<Hopping> ok = {{1, 0, -1.0}, {-1, 0, -1.0}, {0, 1, -0.5}, {0, 0, 0.1}};
    const Hoppings h = make_hoppings(ok);
    EXPECT_EQ(h.terms.size(), 5u);
    EXPECT_EQ(hopping_value(h, 0, -1), -0.5);
    EXPECT_EQ(hopping_value(h, 0, 0), 0.1);
    EXPECT_EQ(hopping_value(h, 3, 3), 0.0);
    EXPECT_EQ(hopping_range(h), 1);

    struct Bad {
        std::vector<Hopping> list;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {{{1, 0, -1.0}, {0, 1, -1.0}, {-1, 0, -0.9}},
         "model.hopping: entry 3, R = (-1, 0): t(R) = -0.90000000000000002 differs from t(-R) = -1 given at entry 1"},
        {{{1, 0, -1.0}, {1, 0, -1.0}}, "model.hopping: entry 2, R = (1, 0): R is given twice (entries 1 and 2)"},
        {{{2, 1, std::nan("")}}, "model.hopping: entry 1, R = (2, 1): hopping nan is not finite"},
        {{{0, 70000, 1.0}}, "model.hopping: entry 1, R = (0, 70000): components beyond +-65536"},
    };
    for (const Bad& b : bad) {
        try {
            make_hoppings(b.list, "model.hopping");
            ADD_FAILURE() << "accepted: " << b.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(band_energies(h, 0, 4), std::invalid_argument);
    EXPECT_THROW(band_energies(h, 4, 1025), std::invalid_argument);
}

TEST(LatticeBand, Lattices)
{
    const Lattice tri = lattice_preset("triangular");
    const auto g = metric(tri);
    EXPECT_NEAR(g[0], 1.0, 1e-15);
    EXPECT_NEAR(g[2], 1.0, 1e-15);
    EXPECT_NEAR(g[1], -0.5, 1e-15); // 120 degrees
    const auto r = metric(lattice_preset("rectangular", 1.5));
    EXPECT_EQ(r[2], 2.25);
    EXPECT_EQ(r[1], 0.0);
    EXPECT_THROW(lattice_preset("hexagon"), std::invalid_argument);
    EXPECT_THROW(rectangular_lattice(-1.0), std::invalid_argument);
    EXPECT_THROW(make_lattice({1.0, 2.0}, {2.0, 4.0}), std::invalid_argument);
    EXPECT_THROW(make_lattice({1.0, 0.0}, {INFINITY, 1.0}), std::invalid_argument);
}

TEST(LatticeBand, RangeOverGridAndZone)
{
    // Triangular t = 1: -6 at Gamma, +3 at K = (2 pi / 3, 2 pi / 3) in reduced
    // coordinates, which no grid with L not a multiple of 3 holds.
    const Hoppings tri = make_hoppings(std::vector<Hopping>{{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}});
    const BandRange zone = brillouin_zone_range(tri);
    EXPECT_NEAR(zone.min, -6.0, 1e-13);
    EXPECT_NEAR(zone.max, 3.0, 1e-13);
    const BandRange grid = band_range(band_energies(tri, 32, 32));
    EXPECT_NEAR(grid.min, -6.0, 1e-13);
    EXPECT_LT(grid.max, 3.0 - 1e-3);
    EXPECT_NEAR(band_range(band_energies(tri, 12, 12)).max, 3.0, 1e-13);

    // Square t = 1, t' = -0.3: -4t - 4t' at Gamma, 4t - 4t' at M.
    const BandRange sq = brillouin_zone_range(square_hoppings(1.0, -0.3));
    EXPECT_NEAR(sq.min, -2.8, 1e-13);
    EXPECT_NEAR(sq.max, 5.2, 1e-13);

    // t = 1, t' = 0.7 on one diagonal only (anisotropic triangular):
    // eps = -2 (cos k1 + cos k2) - 1.4 cos(k1 + k2). On the line k1 = k2 = x,
    // -4 cos x - 1.4 cos 2x is stationary at cos x = -1/1.4, a maximum across
    // the line too (second derivative 4 cos x < 0) and above M (2.6) and X
    // (1.4); a fine long-double sampling confirms it is the largest.
    const Hoppings aniso = make_hoppings(std::vector<Hopping>{{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -0.7}});
    const BandRange a = brillouin_zone_range(aniso);
    const double c = -1.0 / 1.4;
    const double line_max = -4.0 * c - 1.4 * (2.0 * c * c - 1.0);
    long double sampled_max = -1e300L;
    long double sampled_min = 1e300L;
    const int n = 512;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const long double k1 = two_pi_l * i / n, k2 = two_pi_l * j / n;
            const long double e = -2.0L * (std::cos(k1) + std::cos(k2)) - 1.4L * std::cos(k1 + k2);
            sampled_max = std::max(sampled_max, e);
            sampled_min = std::min(sampled_min, e);
        }
    }
    EXPECT_NEAR(a.max, line_max, 1e-13);
    EXPECT_GE((long double)a.max, sampled_max - 1e-13L);
    EXPECT_LT((long double)a.max - sampled_max, 5e-4L);
    EXPECT_NEAR(a.min, -5.4, 1e-13); // Gamma
    EXPECT_NEAR((double)sampled_min, -5.4, 1e-12);
}

} // namespace

// The square's group found from the t, t' band against the pairing solver's
// own C4v channels (numcore/eliashberg/symmetry.hpp): each channel's
// projection is the same operator, so the pairing solver can take the found
// group without its square results moving by more than rounding.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/eliashberg/symmetry.hpp"
#include "numcore/lattice/point_group.hpp"
#include "tests/eliashberg/noise.hpp"

namespace {

using namespace numcore::lattice;
namespace el = numcore::eliashberg;

TEST(SquareChannels, SameProjectionsAsThePairingSolver)
{
    const PointGroup g = band_point_group(square_lattice(), square_hoppings(1.0, -0.25));
    ASSERT_EQ(g.name, "C4v");
    std::uint64_t seed = 4242;
    for (int L : {4, 6, 10, 16}) {
        const std::size_t sites = std::size_t(L) * L;
        std::vector<double> f(sites);
        for (double& x : f) x = eliashberg_test::noise(seed++);
        for (el::Channel channel : el::all_channels) {
            const std::string name = el::channel_name(channel);
            // The solver's p is the p_x row.
            const IrrepRow c = find_channel(g, name == "p" ? "p_x" : name);
            std::vector<double> theirs = f;
            el::detail::project_channel(channel, L, theirs);
            std::vector<double> ours(sites);
            if (c.row >= 0) {
                project_row(g, c.irrep, c.row, L, L, f, ours);
            } else {
                project(g, c.irrep, L, L, f, ours);
            }
            double worst = 0.0;
            for (std::size_t s = 0; s < sites; ++s) worst = std::max(worst, std::fabs(ours[s] - theirs[s]));
            EXPECT_LT(worst, 1e-15) << name << " on " << L << " x " << L;
        }
    }
}

} // namespace

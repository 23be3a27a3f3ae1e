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
#include "numcore/flex/band.hpp"
#include "numcore/flex/grid.hpp"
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

// Every name of a group means one channel on its band, the square in its own
// axes included; names of one channel are found to be one.
TEST(SquareChannels, EveryNameOfTheGroupOnEveryBand)
{
    namespace flex = numcore::flex;
    const flex::Grid grid = flex::make_grid(8, 16, 0.1);
    const flex::Band square = flex::square_band(grid, 1.0, -0.2);
    flex::BandModel tri;
    tri.lattice = triangular_lattice();
    tri.hoppings = make_hoppings(std::vector<Hopping>{{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0},
                                                     {-1, 0, -1.0}, {0, -1, -1.0}, {-1, -1, -1.0}});
    const flex::Band hexagonal = flex::hopping_band(grid, tri);
    ASSERT_EQ(square.group, flex::PointGroup::C4v);
    ASSERT_EQ(hexagonal.symmetry.name, "C6v");
    struct Case {
        const flex::Band* band;
        std::vector<std::string> names; // one channel by each of these names
        std::string irrep, row;
        bool singlet, contact_free;
    };
    const std::vector<Case> cases = {
        {&square, {"d_x2y2", "B1g", "B1"}, "B1g", "", true, false},
        {&square, {"d_xy", "B2g", "B2"}, "B2g", "", true, false},
        {&square, {"s", "A1g", "A1"}, "A1g", "", true, false},
        {&square, {"s_ext"}, "A1g", "", true, true},
        {&square, {"g_xy(x2-y2)", "A2g", "A2"}, "A2g", "", true, false},
        {&square, {"p", "p_x", "Eu", "E"}, "Eu", "p_x", false, false},
        {&square, {"p_y"}, "Eu", "p_y", false, false},
        {&hexagonal, {"d", "d_x2y2", "E2g", "E2"}, "E2g", "d_x2y2", true, false},
        {&hexagonal, {"d_xy"}, "E2g", "d_xy", true, false},
        {&hexagonal, {"f_x(x2-3y2)", "B1u", "B1"}, "B1u", "", false, false},
        {&hexagonal, {"p", "p_x", "E1u"}, "E1u", "p_x", false, false},
    };
    for (const Case& c : cases) {
        for (const std::string& name : c.names) {
            const el::ChannelInfo info = el::describe_channel(*c.band, name);
            EXPECT_EQ(info.name, name);
            EXPECT_EQ(info.irrep, c.irrep) << name;
            EXPECT_EQ(info.row, c.row) << name;
            EXPECT_EQ(info.singlet, c.singlet) << name;
            EXPECT_EQ(info.contact_free, c.contact_free) << name;
        }
        // all the names of a case, and the first again: one channel
        std::vector<std::string> asked = c.names;
        asked.push_back(c.names.front());
        const el::ChannelSelection one = el::select_channels(*c.band, asked);
        EXPECT_EQ(one.names, std::vector<std::string>{c.names.front()}) << c.names.front();
        EXPECT_EQ(one.of_asked, std::vector<std::size_t>(asked.size(), 0)) << c.names.front();
    }
    // distinct channels stay apart, in the order asked; s and s_ext are two
    const std::vector<std::string> asked = {"B1g", "s", "s_ext", "A1g", "p_y", "p", "d_x2y2"};
    const el::ChannelSelection sel = el::select_channels(square, asked);
    EXPECT_EQ(sel.names, (std::vector<std::string>{"B1g", "s", "s_ext", "p_y", "p"}));
    EXPECT_EQ(sel.of_asked, (std::vector<std::size_t>{0, 1, 2, 1, 3, 4, 0}));
    for (const char* bad : {"f", "d", "E1u", "x"}) {
        EXPECT_THROW(el::describe_channel(square, bad), std::invalid_argument) << bad;
    }
    EXPECT_THROW(el::select_channels(hexagonal, std::vector<std::string>{"s", "g_xy(x2-y2)"}), std::invalid_argument);
    // the table lists what each group's band takes
    int rows = 0;
    for (const el::ChannelTableRow& r : el::channel_table()) {
        if (r.group == "C4v") {
            const el::ChannelInfo info = el::describe_channel(square, r.name);
            EXPECT_EQ(info.irrep, r.irrep) << r.name;
            EXPECT_EQ(info.singlet, r.singlet) << r.name;
            ++rows;
        } else if (r.group == "C6v") {
            EXPECT_EQ(el::describe_channel(hexagonal, r.name).irrep, r.irrep) << r.name;
            ++rows;
        }
    }
    EXPECT_EQ(rows, 8 + 11);
}

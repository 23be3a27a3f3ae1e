// Where lambda crosses 1 over a temperature sweep.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/eliashberg/eliashberg.hpp"

namespace {

using numcore::eliashberg::find_crossing;

TEST(Crossing, LinearInLogTemperatureBetweenTheBracketingPair)
{
    const struct {
        std::vector<double> t;
        std::vector<double> lambda;
        bool bracketed;
        double tc;
    } cases[] = {
        // Half way in lambda: the geometric mean of the two temperatures.
        {{0.08, 0.06, 0.04, 0.03}, {0.5, 0.8, 0.95, 1.05}, true, std::sqrt(0.04 * 0.03)},
        // A quarter of the way: exp(log 0.06 + (log 0.04 - log 0.06) / 4).
        {{0.08, 0.06, 0.04}, {0.5, 0.9, 1.3}, true, std::exp(0.75 * std::log(0.06) + 0.25 * std::log(0.04))},
        // Ascending temperatures work the same way.
        {{0.03, 0.04}, {1.05, 0.95}, true, std::sqrt(0.04 * 0.03)},
        // Exactly 1 at a grid point.
        {{0.05, 0.04, 0.03}, {0.9, 1.0, 1.1}, true, 0.04},
        {{0.08, 0.06, 0.04}, {0.5, 0.6, 0.7}, false, 0.0},
        {{0.08, 0.06}, {1.2, 1.5}, false, 0.0},
        {{0.08}, {1.2}, false, 0.0},
    };
    for (const auto& c : cases) {
        const auto crossing = find_crossing(c.t, c.lambda);
        EXPECT_EQ(crossing.bracketed, c.bracketed) << crossing.note;
        EXPECT_FALSE(crossing.note.empty());
        if (c.bracketed) {
            EXPECT_NEAR(crossing.temperature, c.tc, 1e-15) << crossing.note;
        } else {
            EXPECT_NE(crossing.note.find("not bracketed"), std::string::npos) << crossing.note;
        }
    }
}

TEST(Crossing, RefusesMismatchedOrBadInput)
{
    const std::vector<double> t{0.1, 0.05};
    EXPECT_THROW(find_crossing(t, std::vector<double>{1.0}), std::invalid_argument);
    EXPECT_THROW(find_crossing(std::vector<double>{0.1, -0.05}, std::vector<double>{0.9, 1.1}), std::invalid_argument);
    EXPECT_THROW(find_crossing(t, std::vector<double>{0.9, std::nan("")}), std::invalid_argument);
}

} // namespace

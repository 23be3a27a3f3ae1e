// The channel projections on the L x L momentum grid: the dimension of each
// channel counted by hand at L = 4, projector properties at several sizes, and
// the lowest harmonic of each channel as a fixed point.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/eliashberg/symmetry.hpp"

#include "noise.hpp"

namespace {

using numcore::eliashberg::all_channels;
using numcore::eliashberg::Channel;
using numcore::eliashberg::channel_from_name;
using numcore::eliashberg::channel_name;
using numcore::eliashberg::detail::form_factor;
using numcore::eliashberg::detail::group_image;
using numcore::eliashberg::detail::project_channel;

using eliashberg_test::noise;

// The projector as a dense matrix, column j the image of unit vector j.
std::vector<double> projector(Channel channel, int side)
{
    const int sites = side * side;
    std::vector<double> p(std::size_t(sites) * sites);
    std::vector<double> e(sites);
    for (int j = 0; j < sites; ++j) {
        std::fill(e.begin(), e.end(), 0.0);
        e[j] = 1.0;
        project_channel(channel, side, e);
        for (int i = 0; i < sites; ++i) {
            p[std::size_t(i) * sites + j] = e[i];
        }
    }
    return p;
}

TEST(ChannelProjection, DimensionsOnTheFourByFourGrid)
{
    // Counted by hand from the orbits of the 16 momenta under the eight
    // operations: A1g one function per orbit {G}, {M}, {X, Y}, {(pi/2, 0) x4},
    // {(pi/2, pi/2) x4}, {(pi/2, pi) x4}; B1g on {X, Y} and the two axis-type
    // orbits; B2g only sin kx sin ky on {(pi/2, pi/2) x4}; p_x: odd in kx needs
    // kx = +-pi/2, times the three even functions of ky.
    const struct {
        Channel channel;
        int dimension;
    } cases[] = {{Channel::s, 6}, {Channel::s_ext, 6}, {Channel::d_x2y2, 3}, {Channel::d_xy, 1}, {Channel::p, 3}};
    for (const auto& c : cases) {
        const std::vector<double> p = projector(c.channel, 4);
        double trace = 0.0;
        for (int i = 0; i < 16; ++i) {
            trace += p[std::size_t(i) * 16 + i];
        }
        EXPECT_NEAR(trace, c.dimension, 1e-14) << channel_name(c.channel);
    }
}

TEST(ChannelProjection, SymmetricIdempotentAndMutuallyOrthogonal)
{
    for (int side : {4, 6, 8}) {
        const int sites = side * side;
        std::vector<std::vector<double>> p;
        for (Channel channel : all_channels) {
            p.push_back(projector(channel, side));
        }
        for (std::size_t a = 0; a < p.size(); ++a) {
            for (std::size_t b = 0; b < p.size(); ++b) {
                const bool same_space = a == b || (all_channels[a] == Channel::s && all_channels[b] == Channel::s_ext) ||
                                        (all_channels[a] == Channel::s_ext && all_channels[b] == Channel::s);
                double worst = 0.0;
                for (int i = 0; i < sites; ++i) {
                    for (int j = 0; j < sites; ++j) {
                        double ab = 0.0;
                        for (int k = 0; k < sites; ++k) {
                            ab += p[a][std::size_t(i) * sites + k] * p[b][std::size_t(k) * sites + j];
                        }
                        const double want = same_space ? p[a][std::size_t(i) * sites + j] : 0.0;
                        worst = std::max(worst, std::fabs(ab - want));
                        if (a == b) {
                            worst = std::max(worst, std::fabs(p[a][std::size_t(i) * sites + j] -
                                                              p[a][std::size_t(j) * sites + i]));
                        }
                    }
                }
                EXPECT_LT(worst, 1e-15) << "L " << side << ": " << channel_name(all_channels[a]) << " with "
                                        << channel_name(all_channels[b]);
            }
        }
    }
}

TEST(ChannelProjection, HarmonicsAreFixedPointsAndTransformAsTheirChannel)
{
    for (int side : {4, 8, 16}) {
        const int sites = side * side;
        for (Channel channel : all_channels) {
            std::vector<double> f(sites);
            for (int s = 0; s < sites; ++s) {
                const double kx = 2.0 * std::numbers::pi * (s / side) / side;
                const double ky = 2.0 * std::numbers::pi * (s % side) / side;
                f[s] = form_factor(channel, kx, ky);
            }
            std::vector<double> projected = f;
            project_channel(channel, side, projected);
            for (int s = 0; s < sites; ++s) {
                EXPECT_NEAR(projected[s], f[s], 1e-15) << channel_name(channel) << " L " << side;
            }
        }
        // A projected random field: d_x2y2 flips under the 90-degree rotation,
        // d_xy under kx -> -kx, p_x is odd in kx and even in ky (to rounding: the
        // projection sums the images in a different order at each site).
        std::vector<double> random(sites);
        for (int s = 0; s < sites; ++s) {
            random[s] = noise(std::uint64_t(s));
        }
        auto projected = [&](Channel channel) {
            std::vector<double> f = random;
            project_channel(channel, side, f);
            return f;
        };
        const auto d = projected(Channel::d_x2y2);
        const auto dxy = projected(Channel::d_xy);
        const auto p = projected(Channel::p);
        for (int s = 0; s < sites; ++s) {
            EXPECT_NEAR(d[group_image(side, s, 1)], -d[s], 1e-15);
            EXPECT_NEAR(d[group_image(side, s, 4)], d[s], 1e-15);
            EXPECT_NEAR(dxy[group_image(side, s, 4)], -dxy[s], 1e-15);
            EXPECT_NEAR(dxy[group_image(side, s, 6)], dxy[s], 1e-15);
            EXPECT_NEAR(p[group_image(side, s, 4)], -p[s], 1e-15);
            EXPECT_NEAR(p[group_image(side, s, 5)], p[s], 1e-15);
        }
    }
}

TEST(ChannelNames, RoundTrip)
{
    for (Channel channel : all_channels) {
        EXPECT_EQ(channel_from_name(channel_name(channel)), channel);
    }
    EXPECT_FALSE(channel_from_name("d").has_value());
}

} // namespace

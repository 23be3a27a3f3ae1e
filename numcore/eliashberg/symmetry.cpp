/*
 * Projects gap-like fields on a square momentum grid onto one pairing symmetry, in place. The
 * channel selects a row of signs, group_image turns each operation with a nonzero sign into a site
 * permutation, and project_channel replaces every value by the signed average over its images.
 * form_factor is separate: it evaluates a channel's simplest harmonic at a given momentum. The
 * sign rows and the switch in group_image must keep the same operation order.
 */
#include "numcore/eliashberg/symmetry.hpp"

#include <algorithm>

#include "numcore/flex/parallel.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace numcore::eliashberg::detail {

namespace {

// Characters over the eight operations, in the order of group_image; the p_x
// row uses only the four operations that keep the axes (identity, C2 and the
// two axis mirrors), with weight 1/4.
constexpr std::array<int, 8> a1 = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<int, 8> b1 = {1, -1, 1, -1, 1, 1, -1, -1};
constexpr std::array<int, 8> b2 = {1, -1, 1, -1, -1, -1, 1, 1};
constexpr std::array<int, 8> px = {1, 0, -1, 0, -1, 1, 0, 0};

const std::array<int, 8>& characters(Channel channel)
{
    switch (channel) {
    case Channel::d_x2y2:
        return b1;
    case Channel::d_xy:
        return b2;
    case Channel::s_ext:
    case Channel::s:
        return a1;
    case Channel::p:
        return px;
    }
    throw std::invalid_argument("eliashberg: unknown channel");
}

} // namespace

int group_image(int side, int site, int g)
{
    const int ix = site / side;
    const int iy = site % side;
    // The outer modulo keeps index 0 at 0 instead of side; for side 4, 1 becomes 3 and 2 stays 2.
    auto wrap = [side](int i) { return (side - i) % side; }; // -i mod L
    int jx = ix;
    int jy = iy;
    switch (g) {
    case 0: break;
    case 1: jx = wrap(iy); jy = ix; break;
    case 2: jx = wrap(ix); jy = wrap(iy); break;
    case 3: jx = iy; jy = wrap(ix); break;
    case 4: jx = wrap(ix); break;
    case 5: jy = wrap(iy); break;
    case 6: jx = iy; jy = ix; break;
    case 7: jx = wrap(iy); jy = wrap(ix); break;
    default: throw std::invalid_argument("eliashberg: group operation " + std::to_string(g) + " is not 0..7");
    }
    // With side 4, site 6 is (1, 2); operation 1 gives (wrap(2), 1) = (2, 1), site 9.
    return jx * side + jy;
}

void project_channel(Channel channel, int side, std::span<double> field, int threads)
{
    const std::size_t sites = std::size_t(side) * std::size_t(side);
    // Testing side first keeps a zero side from reaching the modulo by sites. An empty field
    // passes and yields zero slices.
    if (side < 1 || field.size() % sites != 0) {
        throw std::invalid_argument("eliashberg: field of " + std::to_string(field.size()) +
                                    " values is not a whole number of " + std::to_string(side) + " x " +
                                    std::to_string(side) + " slices");
    }
    const std::array<int, 8>& chi = characters(channel);
    int weight = 0;
    for (int c : chi) {
        weight += c * c;
    }
    // The squared signs sum to 8 for the full rows and 4 for px, the divisor that makes a second
    // projection change nothing.
    const double inverse = 1.0 / double(weight);
    // The images of every site under the operations the channel uses.
    std::vector<int> images;
    std::vector<int> signs;
    for (int g = 0; g < 8; ++g) {
        if (chi[g] != 0) {
            signs.push_back(chi[g]);
        }
    }
    const std::size_t count = signs.size();
    images.resize(sites * count);
    for (std::size_t s = 0; s < sites; ++s) {
        std::size_t j = 0;
        for (int g = 0; g < 8; ++g) {
            if (chi[g] != 0) {
                // Operations are filtered exactly as for signs, so column j of a site's images
                // pairs with signs[j].
                images[s * count + j++] = group_image(side, int(s), g);
            }
        }
    }
    const std::ptrdiff_t slices = std::ptrdiff_t(field.size() / sites);
    flex::detail::for_each_item(
        threads, slices, std::ptrdiff_t(field.size() * count), [&] { return std::vector<double>(sites); },
        [&](std::vector<double>& slice, std::ptrdiff_t n) {
            double* f = field.data() + std::size_t(n) * sites;
            // Results overwrite f while later sites still need the original values, so the sums
            // read this copy.
            std::copy(f, f + sites, slice.begin());
            for (std::size_t s = 0; s < sites; ++s) {
                double sum = 0.0;
                for (std::size_t j = 0; j < count; ++j) {
                    sum += double(signs[j]) * slice[std::size_t(images[s * count + j])];
                }
                // Example for p, side 4: a lone 1 at (1, 0) becomes 2/4 = 0.5 there and -0.5 at
                // (3, 0), odd in kx.
                f[s] = sum * inverse;
            }
        });
}

double form_factor(Channel channel, double kx, double ky)
{
    switch (channel) {
    case Channel::d_x2y2:
        return std::cos(kx) - std::cos(ky);
    case Channel::d_xy:
        return std::sin(kx) * std::sin(ky);
    case Channel::s_ext:
        // s_ext and s share a projection and differ only in this harmonic.
        return std::cos(kx) + std::cos(ky);
    case Channel::s:
        return 1.0;
    case Channel::p:
        return std::sin(kx);
    }
    throw std::invalid_argument("eliashberg: unknown channel");
}

} // namespace numcore::eliashberg::detail

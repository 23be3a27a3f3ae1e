#include "numcore/eliashberg/eliashberg.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "numcore/eliashberg/kernel.hpp"
#include "numcore/eliashberg/leading_eigen.hpp"
#include "numcore/eliashberg/symmetry.hpp"
#include "numcore/flex/parallel.hpp"

namespace numcore::eliashberg {

namespace {

bool is_singlet(Channel channel) { return channel != Channel::p; }

// A fixed pseudo-random number in [-1, 1] for index i (splitmix64): the start
// vector gets a little of every harmonic of its channel, not only the lowest.
double scatter(std::uint64_t i)
{
    std::uint64_t z = i + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z = z ^ (z >> 31);
    return double(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

// The extended s wave: the A1g solution with no on-site pairing amplitude.
// The amplitude taken out is the on-site, equal-time one, F(r = 0, tau = 0) =
// (T/N_k) sum_{k, n} |G|^2 Delta over the frequency grid: the one the contact
// repulsion U acts on, so that s_ext is the A1g pairing that avoids it (U then
// sees only the part of F beyond the grid, a 1/N^3 remainder). In the
// symmetrised variable phi = |G| Delta this is the linear condition
// sum |G| phi = 0, and its orthogonal projector keeps the problem symmetric.
// (Weighting the last frequency by the tail beyond the grid would let the
// eigenvector meet the condition with a spike there, a grid artefact.)
struct ContactConstraint {
    std::vector<double> c;
    double cc = 0.0;
};

ContactConstraint contact_constraint(const detail::PairingKernel& kernel)
{
    ContactConstraint constraint;
    constraint.c.resize(kernel.abs_g.size());
    for (std::size_t i = 0; i < constraint.c.size(); ++i) {
        constraint.c[i] = kernel.abs_g[i];
        constraint.cc += constraint.c[i] * constraint.c[i];
    }
    return constraint;
}

void remove_contact(const ContactConstraint& constraint, std::span<double> phi)
{
    double along = 0.0;
    for (std::size_t i = 0; i < phi.size(); ++i) {
        along += constraint.c[i] * phi[i];
    }
    const double f = along / constraint.cc;
    for (std::size_t i = 0; i < phi.size(); ++i) {
        phi[i] -= f * constraint.c[i];
    }
}

// Delta normalised to max_k |Delta(k, i w_0)| = 1, positive at the first site
// where that maximum is reached.
void normalise_gap(const flex::Representation& rep, std::vector<double>& gap)
{
    std::vector<double> lowest(rep.shape().sites);
    rep.at_lowest_frequency(gap, lowest);
    std::size_t at = 0;
    for (std::size_t s = 1; s < lowest.size(); ++s) {
        if (std::fabs(lowest[s]) > std::fabs(lowest[at])) {
            at = s;
        }
    }
    const double scale = lowest[at] == 0.0 ? 1.0 : 1.0 / lowest[at];
    for (double& v : gap) {
        v *= scale;
    }
}

ChannelResult solve_channel(const detail::PairingKernel& kernel, Channel channel, const Settings& settings)
{
    const int side = kernel.side;
    const std::size_t sites = kernel.rep->shape().sites;
    const std::size_t values = kernel.rep->shape().fermion_values();
    const bool singlet = is_singlet(channel);
    const ContactConstraint constraint =
        channel == Channel::s_ext ? contact_constraint(kernel) : ContactConstraint{};

    auto restrict_to_channel = [&](std::span<double> phi) {
        detail::project_channel(channel, side, phi, kernel.threads);
        if (channel == Channel::s_ext) {
            remove_contact(constraint, phi);
        }
    };
    // The symmetrised kernel |G| K |G|^-1, similar to K and symmetric in the
    // exact problem (V(q, i nu) is real and even), restricted to the channel.
    std::vector<double> delta(values);
    detail::KernelScratch scratch;
    const detail::Operator apply = [&](std::span<const double> phi, std::span<double> out) {
        flex::detail::for_each_chunk(kernel.threads, values, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                delta[i] = phi[i] / kernel.abs_g[i];
            }
        });
        detail::apply_pairing_kernel(kernel, singlet, delta, out, scratch);
        flex::detail::for_each_chunk(kernel.threads, values, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                out[i] *= kernel.abs_g[i];
            }
        });
        restrict_to_channel(out);
    };

    std::vector<double> start(values);
    for (std::size_t i = 0; i < values; ++i) {
        const std::size_t s = i % sites;
        const double kx = 2.0 * std::numbers::pi * double(s / std::size_t(side)) / double(side);
        const double ky = 2.0 * std::numbers::pi * double(s % std::size_t(side)) / double(side);
        start[i] = kernel.abs_g[i] * (detail::form_factor(channel, kx, ky) + 0.25 * scatter(i));
    }
    restrict_to_channel(start);

    detail::EigenSettings eigen_settings{settings.tolerance, settings.max_iterations, settings.subspace,
                                         settings.threads, {}};
    if (settings.progress) {
        eigen_settings.keep_going = [&](int applications, double theta, double residual) {
            return settings.progress(PairingRecord{channel, applications, theta, residual});
        };
    }
    const detail::EigenResult eigen = detail::largest_algebraic_eigenpair(apply, start, eigen_settings);

    ChannelResult result;
    result.channel = channel;
    result.lambda = eigen.value > 0.0 ? eigen.value : 0.0;
    result.converged = eigen.converged;
    result.stopped = eigen.stopped;
    result.iterations = eigen.applications;
    result.residual = eigen.residual;
    result.gap.resize(values);
    for (std::size_t i = 0; i < values; ++i) {
        result.gap[i] = eigen.vector[i] / kernel.abs_g[i];
    }
    normalise_gap(*kernel.rep, result.gap);
    return result;
}

} // namespace

std::vector<ChannelResult> solve(const flex::Solution& solution, std::span<const Channel> channels,
                                 const Settings& settings)
{
    if (!(settings.tolerance > 0.0) || settings.max_iterations < 1 || settings.subspace < 3) {
        std::ostringstream message;
        message << "eliashberg: settings out of range (tolerance " << settings.tolerance << ", max_iterations "
                << settings.max_iterations << ", subspace " << settings.subspace << ")";
        throw std::invalid_argument(message.str());
    }
    bool singlet = false;
    bool triplet = false;
    for (Channel channel : channels) {
        (is_singlet(channel) ? singlet : triplet) = true;
    }
    const detail::PairingKernel kernel = detail::make_pairing_kernel(solution, singlet, triplet, settings.threads);
    std::vector<ChannelResult> results;
    for (Channel channel : channels) {
        results.push_back(solve_channel(kernel, channel, settings));
        if (results.back().stopped) {
            break;
        }
    }
    return results;
}

} // namespace numcore::eliashberg

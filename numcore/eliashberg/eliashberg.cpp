#include "numcore/eliashberg/eliashberg.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <algorithm>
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
// On a representation whose samples are not equally weighted (the DLR), the
// sum over frequencies is its frequency_sum_weights(): the condition is
// sum w |G| phi = 0 and the projector phi -> phi - (<c, phi> / <c, c>) c with
// <a, b> = sum w a b, the same operator as the uniform grid's in the limit of
// infinitely many frequencies (there w = 1).
struct ContactConstraint {
    std::vector<double> c;
    std::vector<double> wc; // w c
    double cc = 0.0;
};

ContactConstraint contact_constraint(const detail::PairingKernel& kernel)
{
    ContactConstraint constraint;
    const std::size_t sites = kernel.rep->shape().sites;
    const std::vector<double> w = kernel.rep->frequency_sum_weights();
    constraint.c.resize(kernel.abs_g.size());
    constraint.wc.resize(kernel.abs_g.size());
    for (std::size_t i = 0; i < constraint.c.size(); ++i) {
        constraint.c[i] = kernel.abs_g[i];
        constraint.wc[i] = w[i / sites] * constraint.c[i];
        constraint.cc += constraint.wc[i] * constraint.c[i];
    }
    return constraint;
}

void remove_contact(const ContactConstraint& constraint, std::span<double> phi)
{
    double along = 0.0;
    for (std::size_t i = 0; i < phi.size(); ++i) {
        along += constraint.wc[i] * phi[i];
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

// What a channel's search needs: how to restrict a field to the channel and
// the harmonic its start vector begins from.
struct ChannelPlan {
    Channel channel = Channel::s;
    bool singlet = true;
    bool contact_free = false; // s_ext: the on-site amplitude removed
    bool odd_any = false;      // an odd channel of the square other than its p_x row (needs both sines)
    std::function<void(std::span<double>)> project; // onto the channel, every slice
    std::function<double(std::size_t site)> harmonic;
    std::string name, group, irrep, row;
};

ChannelPlan square_plan(const detail::PairingKernel& kernel, Channel channel)
{
    ChannelPlan plan;
    plan.channel = channel;
    plan.singlet = is_singlet(channel);
    plan.contact_free = channel == Channel::s_ext;
    const int side = kernel.side1; // C4v: a square grid
    const int threads = kernel.threads;
    plan.project = [channel, side, threads](std::span<double> phi) {
        detail::project_channel(channel, side, phi, threads);
    };
    plan.harmonic = [channel, side](std::size_t s) {
        const double kx = 2.0 * std::numbers::pi * double(s / std::size_t(side)) / double(side);
        const double ky = 2.0 * std::numbers::pi * double(s % std::size_t(side)) / double(side);
        return detail::form_factor(channel, kx, ky);
    };
    plan.name = channel_name(channel);
    plan.group = "C4v";
    switch (channel) {
    case Channel::d_x2y2: plan.irrep = "B1g"; break;
    case Channel::d_xy: plan.irrep = "B2g"; break;
    case Channel::s_ext:
    case Channel::s: plan.irrep = "A1g"; break;
    case Channel::p: plan.irrep = "Eu"; plan.row = "p_x"; break;
    }
    return plan;
}

// The weights of the projector onto a representation (row = -1) or one row
// of a two-dimensional one, per operation, and their common factor
// (numcore/lattice/point_group.hpp).
std::vector<double> projector_weights(const numcore::lattice::PointGroup& group, int irrep, int row, double& factor)
{
    const numcore::lattice::Irrep& r = group.irreps[std::size_t(irrep)];
    std::vector<double> weight(group.operations.size());
    if (row < 0) {
        factor = (r.complex_pair ? 1.0 : double(r.dimension)) / double(group.order);
        for (std::size_t g = 0; g < weight.size(); ++g) {
            weight[g] = double(r.characters[g]);
        }
        return weight;
    }
    factor = 2.0 / double(group.order);
    const int l = r.angular_momentum;
    for (std::size_t g = 0; g < weight.size(); ++g) {
        const numcore::lattice::Operation& op = group.operations[g];
        weight[g] = op.det == 1 ? std::cos(l * op.angle * std::numbers::pi / 180.0)
                                : (row == 0 ? 1.0 : -1.0) *
                                      std::cos(2.0 * l * (op.angle - group.frame) * std::numbers::pi / 180.0);
        // Multiples of a quarter turn of the harmonic are exact zeros, halves and signs.
        for (double exact : {0.0, 0.5, 1.0}) {
            if (std::fabs(std::fabs(weight[g]) - exact) < 1e-12) {
                weight[g] = weight[g] < 0.0 ? -exact : exact;
            }
        }
    }
    return weight;
}

// Lattice harmonics cos(k.R) and sin(k.R) of the nearest few R with fixed,
// unrelated weights: every representation whose lowest harmonics are among
// them gets a part of its own from the projection.
double lattice_harmonics(int side1, int side2, std::size_t s)
{
    static constexpr int vectors[][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {2, 0}, {0, 2}, {2, 1}, {1, 2}, {2, -1}, {1, -2}};
    const double k1 = 2.0 * std::numbers::pi * double(s / std::size_t(side2)) / double(side1);
    const double k2 = 2.0 * std::numbers::pi * double(s % std::size_t(side2)) / double(side2);
    double sum = 1.0;
    int j = 0;
    for (const auto& r : vectors) {
        const double phase = k1 * r[0] + k2 * r[1];
        sum += (1.0 + 0.37 * j) * std::cos(phase) + (1.3 - 0.11 * j) * std::sin(phase);
        ++j;
    }
    return sum;
}

// The square's own channel of a representation of its C4v, if it is one of the five.
std::optional<Channel> square_channel(const numcore::lattice::PointGroup& group, const ChannelInfo& info)
{
    const std::string& mulliken = group.irreps[std::size_t(info.irrep_index)].mulliken;
    if (info.contact_free) {
        return Channel::s_ext;
    }
    if (mulliken == "A1") {
        return Channel::s;
    }
    if (mulliken == "B1") {
        return Channel::d_x2y2;
    }
    if (mulliken == "B2") {
        return Channel::d_xy;
    }
    if (mulliken == "E" && info.row_index == 0) {
        return Channel::p;
    }
    return std::nullopt;
}

std::vector<ChannelPlan> plans_for(const detail::PairingKernel& kernel, const flex::Band& band,
                                   std::span<const std::string> names)
{
    std::vector<ChannelPlan> plans;
    const bool square = band.group == flex::PointGroup::C4v;
    const numcore::lattice::PointGroup& group = band.symmetry;
    const int side1 = kernel.side1;
    const int side2 = kernel.side2;
    const std::size_t sites = std::size_t(side1) * std::size_t(side2);
    std::shared_ptr<const std::vector<int>> images;
    for (const std::string& name : names) {
        const ChannelInfo info = describe_channel(band, name);
        if (square) {
            if (const auto channel = square_channel(group, info)) {
                // the square's own channel, by whichever name: its bytes
                plans.push_back(square_plan(kernel, *channel));
                plans.back().name = name;
                continue;
            }
        }
        if (!images) {
            images = std::make_shared<const std::vector<int>>(numcore::lattice::grid_images(group, side1, side2));
        }
        const numcore::lattice::Irrep& irrep = group.irreps[std::size_t(info.irrep_index)];
        numcore::lattice::IrrepRow choice{info.irrep_index, info.row_index};
        ChannelPlan plan;
        plan.singlet = info.singlet;
        plan.channel = plan.singlet ? Channel::s : Channel::p;
        plan.contact_free = info.contact_free;
        plan.odd_any = square && !info.singlet;
        plan.name = name;
        plan.group = group.name;
        plan.irrep = irrep.parity_label;
        plan.row = choice.row < 0 ? "" : irrep.rows[std::size_t(choice.row)];
        double factor = 1.0;
        std::vector<double> weight = projector_weights(group, choice.irrep, choice.row, factor);
        std::vector<int> ops;
        std::vector<double> used;
        for (std::size_t g = 0; g < weight.size(); ++g) {
            if (weight[g] != 0.0) {
                ops.push_back(int(g));
                used.push_back(weight[g]);
            }
        }
        const int threads = kernel.threads;
        plan.project = [images, ops, used, factor, sites, threads](std::span<double> field) {
            const std::ptrdiff_t slices = std::ptrdiff_t(field.size() / sites);
            flex::detail::for_each_item(
                threads, slices, std::ptrdiff_t(field.size() * ops.size()),
                [&] { return std::vector<double>(sites); },
                [&](std::vector<double>& slice, std::ptrdiff_t n) {
                    double* f = field.data() + std::size_t(n) * sites;
                    std::copy(f, f + sites, slice.begin());
                    for (std::size_t s = 0; s < sites; ++s) {
                        double sum = 0.0;
                        for (std::size_t j = 0; j < ops.size(); ++j) {
                            sum += used[j] * slice[std::size_t((*images)[std::size_t(ops[j]) * sites + s])];
                        }
                        f[s] = sum * factor;
                    }
                });
        };
        plan.harmonic = [side1, side2](std::size_t s) { return lattice_harmonics(side1, side2, s); };
        plans.push_back(std::move(plan));
    }
    return plans;
}

ChannelResult solve_channel(const detail::PairingKernel& kernel, const ChannelPlan& plan, const Settings& settings)
{
    const std::size_t sites = kernel.rep->shape().sites;
    const std::size_t values = kernel.rep->shape().fermion_values();
    const Channel channel = plan.channel;
    const bool singlet = plan.singlet;
    const ContactConstraint constraint = plan.contact_free ? contact_constraint(kernel) : ContactConstraint{};

    auto restrict_to_channel = [&](std::span<double> phi) {
        plan.project(phi);
        if (plan.contact_free) {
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
        start[i] = kernel.abs_g[i] * (plan.harmonic(s) + 0.25 * scatter(i));
    }
    restrict_to_channel(start);

    detail::EigenSettings eigen_settings{settings.tolerance, settings.max_iterations, settings.subspace,
                                         settings.threads, {}};
    // |G| K |G| is symmetric when the frequency sum is the plain sum over the
    // stored slices (weights 1: the uniform grid). On a compact basis each
    // node stands for its own share of the sum, with weights of both signs,
    // and the kernel (its contact term U sum_j w_j F_j above all) is far
    // from symmetric in the slices' own product.
    const std::vector<double> sum_weights = kernel.rep->frequency_sum_weights();
    eigen_settings.symmetric =
        std::all_of(sum_weights.begin(), sum_weights.end(), [](double w) { return w == 1.0; });
    if (settings.progress) {
        eigen_settings.keep_going = [&](int applications, double theta, double residual) {
            return settings.progress(PairingRecord{channel, applications, theta, residual, plan.name});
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
    result.name = plan.name;
    result.group = plan.group;
    result.irrep = plan.irrep;
    result.row = plan.row;
    return result;
}

void check_settings(const Settings& settings)
{
    if (!(settings.tolerance > 0.0) || settings.max_iterations < 1 || settings.subspace < 3) {
        std::ostringstream message;
        message << "eliashberg: settings out of range (tolerance " << settings.tolerance << ", max_iterations "
                << settings.max_iterations << ", subspace " << settings.subspace << ")";
        throw std::invalid_argument(message.str());
    }
}

std::vector<ChannelResult> solve_plans(detail::PairingKernel& kernel, const std::vector<ChannelPlan>& plans,
                                       const Settings& settings)
{
    std::vector<ChannelResult> results;
    const bool odd_any = kernel.odd_any_symmetry;
    for (const ChannelPlan& plan : plans) {
        // an odd channel of the square other than p_x takes both sines (the p_x recursion is along x alone)
        kernel.odd_any_symmetry = odd_any || plan.odd_any;
        results.push_back(solve_channel(kernel, plan, settings));
        if (results.back().stopped) {
            break;
        }
    }
    kernel.odd_any_symmetry = odd_any;
    return results;
}

} // namespace

std::vector<ChannelResult> solve(const flex::Solution& solution, std::span<const Channel> channels,
                                 const Settings& settings)
{
    check_settings(settings);
    bool singlet = false;
    bool triplet = false;
    for (Channel channel : channels) {
        (is_singlet(channel) ? singlet : triplet) = true;
    }
    if (solution.band.group != flex::PointGroup::C4v) {
        throw std::invalid_argument("eliashberg: the square's channels asked of a band with point group " +
                                    solution.band.symmetry.name + "; ask for its channels by name");
    }
    detail::PairingKernel kernel = detail::make_pairing_kernel(solution, singlet, triplet, settings.threads);
    std::vector<ChannelPlan> plans;
    for (Channel channel : channels) {
        plans.push_back(square_plan(kernel, channel));
    }
    return solve_plans(kernel, plans, settings);
}

ChannelInfo describe_channel(const flex::Band& band, const std::string& name)
{
    const numcore::lattice::PointGroup& group = band.symmetry;
    numcore::lattice::IrrepRow choice;
    try {
        choice = numcore::lattice::find_channel(group, name);
    } catch (const std::invalid_argument&) {
        std::string have;
        std::string also;
        for (const numcore::lattice::Irrep& r : group.irreps) {
            for (const std::string& n : r.pairing) {
                have += (have.empty() ? "" : ", ") + n;
            }
            also += (also.empty() ? "" : ", ") + r.parity_label;
            for (const std::string& row : r.rows) {
                also += ", " + row;
            }
        }
        throw std::invalid_argument("eliashberg: the band's point group " + group.name + " has no pairing channel '" +
                                    name + "'; it has " + have + " (also by representation and row: " + also + ")");
    }
    const numcore::lattice::Irrep& irrep = group.irreps[std::size_t(choice.irrep)];
    if (choice.row < 0 && !irrep.rows.empty()) {
        choice.row = 0; // its partner row is degenerate with it
    }
    ChannelInfo info;
    info.name = name;
    info.group = group.name;
    info.irrep = irrep.parity_label;
    info.row = choice.row < 0 ? "" : irrep.rows[std::size_t(choice.row)];
    info.singlet = irrep.parity_label.back() != 'u';
    info.contact_free = name == "s_ext";
    info.irrep_index = choice.irrep;
    info.row_index = choice.row;
    return info;
}

ChannelSelection select_channels(const flex::Band& band, std::span<const std::string> names)
{
    ChannelSelection out;
    std::vector<ChannelInfo> kept;
    for (const std::string& name : names) {
        const ChannelInfo info = describe_channel(band, name);
        std::size_t at = 0;
        while (at < kept.size() &&
               !(kept[at].irrep_index == info.irrep_index && kept[at].row_index == info.row_index &&
                 kept[at].contact_free == info.contact_free)) {
            ++at;
        }
        if (at == kept.size()) {
            kept.push_back(info);
            out.names.push_back(name);
        }
        out.of_asked.push_back(at);
    }
    return out;
}

std::vector<ChannelTableRow> channel_table()
{
    namespace lat = numcore::lattice;
    const double root3 = std::sqrt(3.0);
    // One band of each group: its hoppings (every R with its -R) on its lattice.
    struct Example {
        lat::Vector2 a1, a2;
        std::vector<lat::Hopping> hoppings;
    };
    const auto with_minus = [](std::vector<lat::Hopping> h) {
        const std::size_t n = h.size();
        for (std::size_t i = 0; i < n; ++i) {
            h.push_back({-h[i].r1, -h[i].r2, h[i].t});
        }
        return h;
    };
    // Chiral further neighbours: an orbit under the rotations with one value,
    // its mirror image with another, so that only the rotations remain.
    const auto orbit = [](int r1, int r2, int order, double t) {
        std::vector<lat::Hopping> h;
        for (int i = 0; i < order; ++i) {
            h.push_back({r1, r2, t});
            const int n1 = order == 4 ? -r2 : r1 - r2; // a quarter turn, or a sixth of a turn on the triangular lattice
            const int n2 = order == 4 ? r1 : r1;
            r1 = n1;
            r2 = n2;
        }
        return h;
    };
    std::vector<Example> examples;
    examples.push_back({{1.0, 0.0}, {0.3, 1.1}, with_minus({{1, 0, -1.0}, {0, 1, -0.7}})});              // C2
    examples.push_back({{1.0, 0.0}, {0.0, 1.5}, with_minus({{1, 0, -1.0}, {0, 1, -0.5}})});              // C2v
    {
        std::vector<lat::Hopping> h = with_minus({{1, 0, -1.0}, {0, 1, -1.0}});
        for (const auto& x : orbit(2, 1, 4, 0.1)) h.push_back(x);
        for (const auto& x : orbit(1, 2, 4, 0.05)) h.push_back(x);
        examples.push_back({{1.0, 0.0}, {0.0, 1.0}, h});                                                   // C4
    }
    examples.push_back({{1.0, 0.0}, {0.0, 1.0}, with_minus({{1, 0, -1.0}, {0, 1, -1.0}})});              // C4v
    {
        std::vector<lat::Hopping> h = with_minus({{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}});
        for (const auto& x : orbit(3, 1, 6, 0.1)) h.push_back(x);
        for (const auto& x : orbit(2, -1, 6, 0.05)) h.push_back(x);
        examples.push_back({{1.0, 0.0}, {-0.5, 0.5 * root3}, h});                                          // C6
    }
    examples.push_back({{1.0, 0.0}, {-0.5, 0.5 * root3}, with_minus({{1, 0, -1.0}, {0, 1, -1.0}, {1, 1, -1.0}})}); // C6v
    std::vector<ChannelTableRow> table;
    for (const Example& e : examples) {
        const lat::PointGroup g =
            lat::band_point_group(lat::make_lattice(e.a1, e.a2), lat::make_hoppings(e.hoppings, "channel table"));
        for (const lat::Irrep& r : g.irreps) {
            const bool singlet = r.parity_label.back() != 'u';
            for (const std::string& name : r.pairing) {
                table.push_back({g.name, r.parity_label, name, singlet});
            }
            for (const std::string& row : r.rows) {
                if (std::find(r.pairing.begin(), r.pairing.end(), row) == r.pairing.end()) {
                    table.push_back({g.name, r.parity_label, row, singlet});
                }
            }
        }
    }
    return table;
}

std::vector<std::string> channel_names(const flex::Band& band)
{
    if (band.group == flex::PointGroup::C4v) {
        std::vector<std::string> names;
        for (Channel channel : all_channels) {
            names.emplace_back(channel_name(channel));
        }
        return names;
    }
    return numcore::lattice::pairing_names(band.symmetry);
}

std::vector<ChannelResult> solve(const flex::Solution& solution, std::span<const std::string> names,
                                 const Settings& settings)
{
    check_settings(settings);
    // The names are checked before the interaction is built.
    detail::PairingKernel kernel = detail::make_pairing_kernel(solution, false, false, settings.threads);
    const std::vector<ChannelPlan> checked = plans_for(kernel, solution.band, names);
    bool singlet = false;
    bool triplet = false;
    for (const ChannelPlan& plan : checked) {
        (plan.singlet ? singlet : triplet) = true;
    }
    kernel = detail::make_pairing_kernel(solution, singlet, triplet, settings.threads);
    return solve_plans(kernel, plans_for(kernel, solution.band, names), settings);
}

} // namespace numcore::eliashberg

#include "numcore/flex/solver.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "numcore/flex/flex_map.hpp"
#include "numcore/flex/matsubara_grid.hpp"
#include "numcore/flex/parallel.hpp"

// solve() composes a start (validated state, mu for the target density), the
// FLEX map (flex_map.hpp), the stop rule, the mixer and the mu search
// (strategies.hpp); every field operation goes through the frequency
// representation (representation.hpp).

namespace numcore::flex {

namespace {

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::invalid_argument("flex solver: " + what);
    }
}

std::string show(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void validate(const Parameters& p, const Settings& s)
{
    check(std::isfinite(p.t), "hopping t = " + show(p.t) + " is not finite");
    check(std::isfinite(p.tp), "hopping t' = " + show(p.tp) + " is not finite");
    check(p.side2 >= 0, "side L2 = " + std::to_string(p.side2) + " is negative (0: the square grid)");
    check(std::isfinite(p.U) && p.U >= 0.0, "interaction U = " + show(p.U) + " is not a finite number >= 0");
    check(p.density.has_value() != p.mu.has_value(), "exactly one of density and mu must be set");
    if (p.density) {
        check(*p.density > 0.0 && *p.density < 2.0, "density n = " + show(*p.density) + " is not in (0, 2)");
    } else {
        check(std::isfinite(*p.mu), "chemical potential mu = " + show(*p.mu) + " is not finite");
    }
    check(s.tolerance > 0.0, "tolerance = " + show(s.tolerance) + " is not positive");
    check(s.max_iterations >= 1, "max_iterations = " + std::to_string(s.max_iterations) + " is below 1");
    check(s.mixing_weight > 0.0 && s.mixing_weight <= 1.0,
          "mixing_weight = " + show(s.mixing_weight) + " is not in (0, 1]");
    check(s.mixing == Mixing::linear || s.anderson_depth >= 1,
          "anderson_depth = " + std::to_string(s.anderson_depth) + " is below 1");
    check(s.anderson_depth <= largest_anderson_depth, "anderson_depth = " + std::to_string(s.anderson_depth) +
                                                         " is above " + std::to_string(largest_anderson_depth));
    check(s.density_tolerance > 0.0, "density_tolerance = " + show(s.density_tolerance) + " is not positive");
    check(s.stoner_limit > 0.0 && s.stoner_limit < 1.0,
          "stoner_limit = " + show(s.stoner_limit) + " is not in (0, 1)");
    check(s.stoner_limit_final == 0.0 || (s.stoner_limit_final >= s.stoner_limit && s.stoner_limit_final <= largest_stoner_limit),
          "stoner_limit_final = " + show(s.stoner_limit_final) + " is neither 0 nor in [stoner_limit, " +
              show(largest_stoner_limit) + "]");
}

// The memory a solve may take: three quarters of the machine's physical
// memory (or 4 GiB where the system does not tell).
std::size_t memory_budget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) {
        return std::size_t(4) << 30;
    }
    return std::size_t(pages) / 4 * 3 * std::size_t(page);
}

std::size_t field_bytes(const FieldShape& shape, const Settings& s)
{
    const std::size_t complex_field = shape.fermion_values() * sizeof(Complex);
    const std::size_t time_field = shape.time_values() * sizeof(double);
    const std::size_t boson_field = shape.boson_values() * sizeof(double);
    const std::size_t history = s.mixing == Mixing::anderson ? std::size_t(2 * s.anderson_depth) : 0;
    // Sigma and the step's fermionic field (G, then Sigma', then the
    // residual), the history of Anderson mixing; G and a work field (chi0,
    // then V and Sigma) in time; chi0 (then the bracket). The result adds G,
    // chi0, chi_s and chi_c once the history is gone.
    const std::size_t loop = (2 + history) * complex_field + 2 * time_field + boson_field;
    const std::size_t finish = 3 * complex_field + 2 * time_field + 4 * boson_field;
    return std::max(loop, finish);
}

// The uniform grid's shape from the parameters alone (no tables built, no
// size checked: the estimate is asked for before validation too).
FieldShape shape_of(const Parameters& p)
{
    FieldShape shape;
    shape.sites = std::size_t(std::max(p.side, 0)) * std::size_t(std::max(second_side(p), 0));
    shape.fermion_slices = std::size_t(std::max(p.frequencies, 0));
    shape.boson_slices = shape.fermion_slices;
    shape.time_slices = 2 * shape.fermion_slices + 1;
    return shape;
}

void check_memory(const Parameters& p, const FieldShape& shape, const Settings& s)
{
    const std::size_t need = field_bytes(shape, s);
    const std::size_t budget = memory_budget();
    if (need > budget) {
        const std::string sides = p.side2 == 0 || p.side2 == p.side
                                      ? "L = " + std::to_string(p.side)
                                      : "L1 x L2 = " + std::to_string(p.side) + " x " + std::to_string(p.side2);
        throw std::length_error("flex solver: " + sides + ", N = " +
                                std::to_string(p.frequencies) + " needs " + std::to_string(need) + " bytes (" +
                                show(double(need) / double(1 << 30)) + " GiB), more than the " +
                                std::to_string(budget) + " bytes allowed (3/4 of physical memory)");
    }
}

double elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

Grid parameters_grid(const Parameters& p)
{
    return p.side2 == 0 ? make_grid(p.side, p.frequencies, p.temperature)
                        : make_grid(p.side, p.side2, p.frequencies, p.temperature);
}

std::size_t solver_memory_bytes(const Parameters& parameters, const Settings& settings)
{
    return field_bytes(shape_of(parameters), settings);
}

std::size_t solver_memory_bytes(const FieldShape& shape, const Settings& settings)
{
    return field_bytes(shape, settings);
}

std::size_t solver_memory_budget() { return memory_budget(); }

void check_solver_memory(const Parameters& parameters, const Settings& settings)
{
    check_memory(parameters, shape_of(parameters), settings);
}

std::size_t solver_memory_bytes(const Parameters& parameters)
{
    return solver_memory_bytes(parameters, Settings{});
}

namespace {

// |Sigma' - Sigma|_1 / |Sigma'|_1 (0 when both vanish); fresh <- Sigma' - Sigma.
double residual_into(const Representation& rep, std::span<const Complex> sigma, std::span<Complex> fresh)
{
    const std::size_t ns = rep.shape().sites;
    std::vector<double> size(rep.shape().fermion_slices, 0.0);
    const double c = rep.fermion_slice_sum([&](std::size_t n) {
        const std::size_t o = n * ns;
        double change = 0.0;
        double a = 0.0;
        for (std::size_t s = o; s < o + ns; ++s) {
            const Complex d = fresh[s] - sigma[s];
            change += std::sqrt(d.re * d.re + d.im * d.im);
            a += std::sqrt(fresh[s].re * fresh[s].re + fresh[s].im * fresh[s].im);
            fresh[s] = d;
        }
        size[n] = a;
        return change;
    });
    const double a = detail::ordered_sum(size);
    if (a == 0.0) {
        return c == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return c / a;
}

void symmetrise_sigma(const Representation& rep, const std::vector<int>& images, std::vector<Complex>& sigma);

// The state a solve starts from: `start` checked, or Sigma = 0; mu for the
// target density (or the fixed mu).
State starting_state(const Parameters& p, const Settings& s, const Representation& rep, const Band& band,
                     const State* start, double& density, const std::vector<int>& images)
{
    const std::size_t nf = rep.shape().fermion_values();
    State state;
    if (start != nullptr) {
        check(start->sigma.size() == nf, "the starting state's Sigma holds " + std::to_string(start->sigma.size()) +
                                             " values, the grid needs " + std::to_string(nf));
        check(std::isfinite(start->mu), "the starting state's mu = " + show(start->mu) + " is not finite");
        // A state read back from a file is outside input: one NaN would
        // spread through every transform and come out as a converged NaN.
        for (std::size_t i = 0; i < nf; ++i) {
            const Complex z = start->sigma[i];
            check(std::isfinite(z.re) && std::isfinite(z.im),
                  "the starting state's Sigma value " + std::to_string(i) + " is not finite");
        }
        state = *start;
        if (!images.empty()) {
            symmetrise_sigma(rep, images, state.sigma);
        }
    } else {
        state.sigma.assign(nf, Complex{});
        state.mu = 0.0;
    }
    if (p.mu) {
        state.mu = *p.mu;
        density = rep.density(band.eps, state.mu, state.sigma).n;
    } else {
        const MuSearch search = s.mu_search ? s.mu_search : MuSearch(newton_bisection_mu);
        const MuResult r = search(rep, band.eps, *p.density, state.mu, state.sigma, s.density_tolerance);
        state.mu = r.mu;
        density = r.density;
    }
    return state;
}

// Sigma <- (1/|G|) sum_g Sigma(g k) on every fermionic slice, with images[g
// * sites + s] the site of g k_s (operations in the group's order).
void symmetrise_sigma(const Representation& rep, const std::vector<int>& images, std::vector<Complex>& sigma)
{
    const std::size_t ns = rep.shape().sites;
    const std::size_t order = images.size() / ns;
    const double scale = 1.0 / double(order);
    const auto slices = std::ptrdiff_t(rep.shape().fermion_slices);
    detail::for_each_item(rep.threads(), slices, std::ptrdiff_t(sigma.size()), [&](std::ptrdiff_t n) {
        Complex* f = sigma.data() + std::size_t(n) * ns;
        std::vector<Complex> out(ns);
        for (std::size_t s = 0; s < ns; ++s) {
            Complex sum{};
            for (std::size_t g = 0; g < order; ++g) {
                sum += f[std::size_t(images[g * ns + s])];
            }
            out[s] = sum * scale;
        }
        std::copy(out.begin(), out.end(), f);
    });
}

std::unique_ptr<Mixer> make_mixer(const Settings& s, const FieldShape& shape)
{
    if (s.mixer) {
        return s.mixer(shape, s.threads);
    }
    if (s.mixing == Mixing::anderson) {
        return std::make_unique<AndersonMixer>(s.anderson_depth, s.mixing_weight, shape, s.threads);
    }
    return std::make_unique<LinearMixer>(s.mixing_weight);
}

} // namespace

Solution solve(const Parameters& parameters, const Settings& settings, const State* start, const Progress& progress)
{
    validate(parameters, settings);
    const auto clock_start = std::chrono::steady_clock::now();
    Solution sol;
    sol.parameters = parameters;
    sol.grid = parameters_grid(parameters);
    // The representation's tables are small (O(N + L)); its fields are what
    // the memory check is about.
    sol.representation = settings.representation ? settings.representation(sol.grid, settings.threads)
                                                  : uniform_matsubara(sol.grid, settings.threads);
    const Representation& rep = *sol.representation;
    check_memory(parameters, rep.shape(), settings);
    sol.band = parameters.band ? hopping_band(sol.grid, *parameters.band)
                               : square_band(sol.grid, parameters.t, parameters.tp);
    const std::vector<double>& eps = sol.band.eps;
    const double U = parameters.U;
    StonerHold hold{settings.stoner_limit};
    const StopRule settled = settings.stop_rule ? settings.stop_rule : residual_below(settings.tolerance);
    const MuSearch mu_search = settings.mu_search ? settings.mu_search : MuSearch(newton_bisection_mu);

    std::vector<int> images;
    if (settings.symmetrise) {
        images = lattice::grid_images(sol.band.symmetry, sol.band.lattice.side1, sol.band.lattice.side2);
    }
    double density = 0.0;
    State state = starting_state(parameters, settings, rep, sol.band, start, density, images);
    MapWorkspace ws(rep.shape(), rep.threads());
    sol.stop_reason = "iteration limit";
    {
        std::unique_ptr<Mixer> mixer = make_mixer(settings, rep.shape());
        const double final_limit = std::max(settings.stoner_limit, settings.stoner_limit_final);
        MovingHold moving(final_limit, settings.hold_secant);
        const int first = state.history.empty() ? 1 : state.history.back().iteration + 1;
        for (int it = 0; it < settings.max_iterations; ++it) {
            const MapResult step = flex_map(rep, eps, U, hold, state.mu, state.sigma, ws);
            const std::span<Complex> change = ws.new_sigma(); // becomes Sigma' - Sigma
            const double residual = residual_into(rep, state.sigma, change);
            const bool converged = settled(residual);
            if (converged) {
                for (std::size_t i = 0; i < state.sigma.size(); ++i) {
                    state.sigma[i] += change[i]; // the map's own output, Sigma + (Sigma' - Sigma)
                }
            } else {
                mixer->mix(state.sigma, change);
                if (!images.empty()) {
                    symmetrise_sigma(rep, images, state.sigma);
                }
            }
            if (parameters.mu) {
                density = rep.density(eps, state.mu, state.sigma).n;
            } else {
                const MuResult r =
                    mu_search(rep, eps, *parameters.density, state.mu, state.sigma, settings.density_tolerance);
                state.mu = r.mu;
                density = r.density;
            }
            const IterationRecord record{first + it,       residual,         state.mu,
                                         density,          step.stoner,      step.effective_U,
                                         elapsed(clock_start)};
            state.history.push_back(record);
            sol.iterations = it + 1;
            // The caller sees every iteration, the last one too.
            const bool go_on = !progress || progress(record, state);
            // An intermediate held stage need only settle to the accuracy
            // that places the next limit.
            const bool stage_settled = converged || residual < moving.stage_tolerance();
            if (stage_settled && step.effective_U != U && hold.limit < final_limit) {
                // The held map has settled: its fixed point is the start of
                // the map held closer to the instability. The mixer's
                // history belongs to the old map and is dropped.
                hold.limit = moving.next(hold.limit, step.stoner);
                mixer = make_mixer(settings, rep.shape());
                if (!go_on) {
                    sol.stop_reason = "stopped by caller";
                    break;
                }
                continue;
            }
            if (converged) {
                // A fixed point reached with the interaction held is not the
                // solution at U: it is reported, but not as converged.
                sol.converged = step.effective_U == U;
                sol.stop_reason = sol.converged ? "converged" : "held at the Stoner limit";
                break;
            }
            if (!go_on) {
                sol.stop_reason = "stopped by caller";
                break;
            }
        }
    }
    // The reported quantities of the final Sigma and mu.
    const StaticPeak top = propagator_and_bubble(rep, eps, state.mu, state.sigma, ws);
    const double Ue = hold.interaction(U, top.chi_max);
    sol.mu = state.mu;
    sol.density = density;
    sol.hartree = U * density / 2.0;
    sol.stoner = U * top.chi_max;
    sol.effective_U = Ue;
    sol.chi0 = ws.release_bubble();
    sol.chi_s.resize(sol.chi0.size());
    sol.chi_c.resize(sol.chi0.size());
    detail::for_each_chunk(rep.threads(), sol.chi0.size(), [&](std::size_t begin, std::size_t end) {
        const std::size_t n = end - begin;
        spin_and_charge(hold, Ue, std::span<const double>(sol.chi0).subspan(begin, n),
                        std::span<double>(sol.chi_s).subspan(begin, n), std::span<double>(sol.chi_c).subspan(begin, n));
    });
    const StaticPeak spin = largest_static(rep, sol.chi_s);
    sol.chi_s_max = spin.chi_max;
    sol.chi_s_max_site = spin.site;
    sol.g = ws.release_propagator();
    sol.sigma = std::move(state.sigma);
    sol.history = std::move(state.history);
    return sol;
}

namespace {

void check_same_lattice(const Solution& previous, const Parameters& next)
{
    const int l2 = second_side(next);
    check(next.side == previous.grid.side && l2 == previous.grid.side2,
          "a warm start keeps the lattice: " + std::to_string(next.side) + " x " + std::to_string(l2) +
              " differs from the previous " + std::to_string(previous.grid.side) + " x " +
              std::to_string(previous.grid.side2));
}

} // namespace

State warm_start(const Solution& previous, const Parameters& next)
{
    check_same_lattice(previous, next);
    const Grid to = parameters_grid(next);
    return warm_start(previous, next, *uniform_matsubara(to, 1));
}

State warm_start(const Solution& previous, const Parameters& next, const Representation& to)
{
    check_same_lattice(previous, next);
    parameters_grid(next); // validates next
    const std::shared_ptr<const Representation> from =
        previous.representation ? previous.representation : uniform_matsubara(previous.grid, 1);
    check(previous.sigma.size() == from->shape().fermion_values(), "the previous solution holds no self-energy");
    State s;
    s.mu = previous.mu;
    s.sigma = to.carry_over(*from, previous.sigma);
    return s;
}

} // namespace numcore::flex

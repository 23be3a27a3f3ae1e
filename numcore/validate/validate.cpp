/*
 * Judges the inputs of a solve and throws a Refusal, carrying the input's key and a one-line
 * reason, at the first value out of range. check_solve runs the single checks in dependency order:
 * sizes first, then the band built on the grid, and then the interaction, chemical potential,
 * temperature and DLR checks, which are scaled by that band's width W. The width has to be judged
 * before it is used as a scale, and the temperature before it divides omega_max. The smaller
 * checks keep no state, so a caller can run one early, for instance before narrowing a 64-bit
 * count to int. memory_bytes judges its own sizes and then sums up the fields.
 */
#include "numcore/validate/validate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "numcore/dlr/dlr.hpp"
#include "numcore/dlr/dlr_flex.hpp"
#include "numcore/fft/fft.hpp"

namespace numcore::validate {

// The base class is initialised before the members, so the message is composed from both strings
// before they are moved into key_ and reason_.
Refusal::Refusal(std::string key, std::string reason)
    : std::invalid_argument(key + ": " + reason), key_(std::move(key)), reason_(std::move(reason))
{
}

namespace {

[[noreturn]] void refuse(const std::string& key, const std::string& reason) { throw Refusal(key, reason); }

// R before -R (R1 > 0, or R1 = 0 and R2 >= 0, first): a message names the
// vector a list gives, not the one completed from it.
std::vector<lattice::Hopping> given_first(const lattice::Hoppings& hoppings)
{
    // Two passes keep the list's own order inside each half: (-1,0), (0,-1), (1,0), (0,1) comes
    // out as (1,0), (0,1), (-1,0), (0,-1). R = (0,0) belongs to the first half.
    std::vector<lattice::Hopping> terms;
    for (const auto& h : hoppings.terms) {
        if (h.r1 > 0 || (h.r1 == 0 && h.r2 >= 0)) {
            terms.push_back(h);
        }
    }
    for (const auto& h : hoppings.terms) {
        if (!(h.r1 > 0 || (h.r1 == 0 && h.r2 >= 0))) {
            terms.push_back(h);
        }
    }
    return terms;
}

std::string grid_text(long long side1, long long side2)
{
    return std::to_string(side1) + " x " + std::to_string(side2);
}

} // namespace

std::string number_text(double x)
{
    // to_chars writes no terminator, so the string is cut at the returned end pointer. The longest
    // shortest form of a double, such as -2.2250738585072014e-308, has 24 characters, so 64 cannot
    // run out; NaN and infinity come out as words.
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
}

bool allowed_size(long long value, long long largest)
{
    // The range test stands before the cast: a 64-bit value above `largest` never reaches the
    // narrowing to int, provided `largest` itself fits an int.
    return value >= 2 && value <= largest && numcore::fft_length_supported(static_cast<int>(value));
}

long long allowed_size_above(long long value, long long largest)
{
    // Strictly above `value`, and never below 2: from 12 the loop rejects 13 and 14 and returns 15
    // = 3 * 5; from a negative value it starts at 2.
    for (long long v = std::max(value + 1, 2LL); v <= largest; ++v) {
        if (allowed_size(v, largest)) {
            return v;
        }
    }
    return 0;
}

void check_hopping(const std::string& key, const std::string& name, double t)
{
    // A NaN compares false with the limit, so finiteness needs its own test. The sign is free:
    // -1000 passes, -1000.5 does not.
    if (!std::isfinite(t) || std::fabs(t) > limits::largest_hopping) {
        refuse(key, name + " must be at most " + number_text(limits::largest_hopping) + ", got " + number_text(t));
    }
}

void check_side(long long side, const std::string& which)
{
    if (!allowed_size(side, limits::largest_side)) {
        refuse("grid.L", (which.empty() ? std::string() : which + " ") +
                             "must be a product of powers of 2, 3 and 5 from 2 to " +
                             std::to_string(limits::largest_side) + " (an FFT length), got " + std::to_string(side));
    }
}

void check_sides(long long side1, long long side2)
{
    // Equal sides that fail are refused here, with a message that does not speak of L1 or L2.
    // Equal sides that pass also pass the two calls below.
    if (side1 == side2) {
        check_side(side1, "");
    }
    check_side(side1, "side L1");
    check_side(side2, "side L2");
}

void check_frequencies(long long frequencies)
{
    if (!allowed_size(frequencies, limits::largest_frequencies)) {
        refuse("grid.N", "must be a product of powers of 2, 3 and 5 from 2 to " +
                             std::to_string(limits::largest_frequencies) + " (an FFT length), got " +
                             std::to_string(frequencies));
    }
}

void check_hopping_reach(const std::string& key, const lattice::Hoppings& hoppings, int side1, int side2)
{
    // exp(i k.R) on an L1 x L2 grid only sees R modulo (L1, L2): R is told
    // from its images only while 2 |R1| < L1 and 2 |R2| < L2.
    long long reach1 = 0, reach2 = 0;
    for (const auto& h : hoppings.terms) {
        reach1 = std::max(reach1, std::llabs(h.r1));
        reach2 = std::max(reach2, std::llabs(h.r2));
    }
    // Reaching exactly half the grid is already too far, because R and -R then fall on the same
    // point: with L1 = 8 a reach of 3 passes (6 < 8) and a reach of 4 does not (8 >= 8). An empty
    // list has reach 0 and passes.
    const bool short1 = 2 * reach1 >= side1, short2 = 2 * reach2 >= side2;
    if (!short1 && !short2) {
        return;
    }
    const auto need = [](const char* side, long long reach) {
        // The side has to exceed twice the reach, hence the search strictly above it: reach 4 asks
        // for L1 >= 9, reach 3 for L1 >= 8 since 7 is no FFT length. A result of 0 means no
        // allowed side is large enough, and the text then gives the bare bound.
        const long long n = allowed_size_above(2 * reach, limits::largest_side);
        return n > 0 ? std::string(side) + " >= " + std::to_string(n)
                     : std::string(side) + " > " + std::to_string(2 * reach) + " (beyond the largest side, " +
                           std::to_string(limits::largest_side) + ")";
    };
    std::string needs = short1 ? need("L1", reach1) : std::string();
    if (short2) {
        needs += (needs.empty() ? "" : " and ") + need("L2", reach2);
    }
    refuse(key, "the hoppings reach |R1| = " + std::to_string(reach1) + ", |R2| = " + std::to_string(reach2) +
                    ", half the " + grid_text(side1, side2) +
                    " grid or beyond, where they would be aliased onto shorter vectors: it needs " + needs);
}

void check_bandwidth(const std::string& key, const std::string& band, double bandwidth, int side1, int side2)
{
    // Written as !(W > 0) so that a NaN width is refused too. The later checks multiply their
    // limits by W, so a zero width would leave them without a range.
    if (!(bandwidth > 0.0) || !std::isfinite(bandwidth)) {
        refuse(key, band + " has no width on the " + grid_text(side1, side2) + " grid (W = " +
                        number_text(bandwidth) + "): it leaves no energy scale");
    }
}

void check_interaction(double U, double bandwidth)
{
    if (!std::isfinite(U) || U < 0.0) {
        refuse("model.U", "must be a finite number >= 0 (repulsive Hubbard model), got " + number_text(U));
    }
    // Needs a width that check_bandwidth has accepted. With W = 8 the largest U is 800, and U = 0
    // passes.
    if (U > limits::largest_u_over_bandwidth * bandwidth) {
        refuse("model.U", "must be at most " + number_text(limits::largest_u_over_bandwidth) +
                              " times the bandwidth W = " + number_text(bandwidth) + ", got " + number_text(U));
    }
}

void check_density(double n)
{
    // The condition is the negated accepted range, so NaN lands in the refusal. Both ends are
    // allowed, and the interval is symmetric about half filling, n = 1.
    if (!(n >= limits::smallest_density && n <= 2.0 - limits::smallest_density)) {
        refuse("model.n", "must lie in [" + number_text(limits::smallest_density) +
                              ", 2 - " + number_text(limits::smallest_density) + "], got " + number_text(n));
    }
}

void check_chemical_potential(double mu, double bandwidth, double U)
{
    // W and U must have been judged before, since a NaN here would make the comparison below
    // false. With W = 8 and U = 4 the bound is 10 * 12 = 120.
    const double largest = limits::largest_mu_over_scale * (bandwidth + U);
    if (!std::isfinite(mu) || std::fabs(mu) > largest) {
        refuse("model.mu", "|mu| must be at most " + number_text(limits::largest_mu_over_scale) + " (W + U) = " +
                               number_text(largest) + ", got " + number_text(mu));
    }
}

void check_temperature(double T, double bandwidth)
{
    if (!(T > 0.0) || !std::isfinite(T)) {
        refuse("grid.T", "the temperature must be a finite number > 0, got " + number_text(T));
    }
    // A subnormal temperature such as 1e-310 is positive and finite, yet its inverse is infinite,
    // and beta is computed as that inverse.
    if (!std::isfinite(1.0 / T)) {
        refuse("grid.T", "T = " + number_text(T) + " is too small (1/T overflows)");
    }
    // beta W > 1e5 rearranged so that nothing is divided: with W = 8 the lowest temperature is
    // 8e-5, and the upper bound further down is 8000.
    if (T * limits::largest_beta_bandwidth < bandwidth) {
        refuse("grid.T", "T = " + number_text(T) + " is too low for the bandwidth W = " + number_text(bandwidth) +
                             ": beta W must be at most " + number_text(limits::largest_beta_bandwidth));
    }
    if (T > limits::largest_t_over_bandwidth * bandwidth) {
        refuse("grid.T", "T = " + number_text(T) + " is too high for the bandwidth W = " + number_text(bandwidth) +
                             ": T must be at most " + number_text(limits::largest_t_over_bandwidth) + " W");
    }
}

double default_omega_max(double bandwidth, double U)
{
    // The second term keeps the default from falling below the least value check_dlr demands of a
    // given omega_max. With the 2 W of the message, W = 8 and U = 4 give max(16, 10) = 16, while U
    // = 20 gives max(16, 18) = 18.
    return std::max(dlr::default_omega_max(bandwidth), bandwidth + 0.5 * U);
}

void check_dlr_eps(double eps)
{
    if (!(eps >= limits::smallest_eps && eps <= limits::largest_eps)) {
        refuse("grid.eps", "the DLR's tolerance must lie in [1e-14, 1e-2] (below 1e-14 the basis is built from "
                           "rounding noise), got " + number_text(eps));
    }
}

double check_dlr(double eps, double omega_max, double temperature, double bandwidth, double U)
{
    check_dlr_eps(eps);
    // Exactly 0 asks for the default. It skips the W + U/2 test because default_omega_max meets it
    // by construction, but not the Lambda test below.
    if (omega_max == 0.0) {
        omega_max = default_omega_max(bandwidth, U);
    } else {
        if (!(std::isfinite(omega_max) && omega_max > 0.0)) {
            refuse("grid.omega_max", "must be a positive finite energy, got " + number_text(omega_max));
        }
        const double least = bandwidth + 0.5 * U;
        if (omega_max < least) {
            refuse("grid.omega_max",
                   "omega_max = " + number_text(omega_max) +
                       " does not cover the spectrum the DLR fits: it must be at least W + U/2 = " + number_text(least) +
                       " (band width W = " + number_text(bandwidth) + ", U = " + number_text(U) +
                       "; the default is max(2 W, W + U/2) = " + number_text(default_omega_max(bandwidth, U)) + ")");
        }
    }
    // The temperature is taken as already judged: check_solve calls check_temperature first.
    // omega_max = 16 at T = 0.05 gives Lambda = 320. A default omega_max can fail here as well
    // when T is extreme.
    const double lambda = omega_max / temperature;
    if (!(lambda >= limits::smallest_lambda && lambda <= limits::largest_lambda)) {
        refuse("grid.omega_max", "the DLR's Lambda = omega_max / T = " + number_text(lambda) + " lies outside [" +
                                     number_text(limits::smallest_lambda) + ", " +
                                     number_text(limits::largest_lambda) + "] (omega_max = " +
                                     number_text(omega_max) + ", T = " + number_text(temperature) + ")");
    }
    return omega_max;
}

void check_tolerance(const std::string& key, double tolerance)
{
    if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
        refuse(key, "the tolerance must be a finite number > 0, got " + number_text(tolerance));
    }
}

void check_iterations(const std::string& key, long long iterations)
{
    if (iterations < 1 || iterations > limits::largest_iterations) {
        refuse(key, "must lie in 1.." + std::to_string(limits::largest_iterations) + ", got " +
                        std::to_string(iterations));
    }
}

void check_threads(long long threads)
{
    if (threads < 0 || threads > limits::largest_threads) {
        refuse("solver.threads", "must lie in 0.." + std::to_string(limits::largest_threads) +
                                     " (0: the OpenMP default), got " + std::to_string(threads));
    }
}

void check_anderson_depth(long long depth)
{
    if (depth < 1 || depth > flex::largest_anderson_depth) {
        refuse("solver.anderson_depth", "must lie in 1.." + std::to_string(flex::largest_anderson_depth) +
                                            " (the solver's deepest Anderson history), got " + std::to_string(depth));
    }
}

void check_settings(const flex::Settings& s)
{
    check_tolerance("solver.tolerance", s.tolerance);
    check_iterations("solver.max_iterations", s.max_iterations);
    if (!(s.mixing_weight > 0.0 && s.mixing_weight <= 1.0)) {
        refuse("solver.mixing_weight",
               "the weight of the new self-energy must lie in (0, 1], got " + number_text(s.mixing_weight));
    }
    check_anderson_depth(s.anderson_depth);
    check_tolerance("solver.density_tolerance", s.density_tolerance);
    if (!(s.stoner_limit > 0.0 && s.stoner_limit <= flex::largest_stoner_limit)) {
        refuse("solver.stoner_limit", "the Stoner factor the iteration is held below must lie in (0, 1 - 1e-12], got " +
                                          number_text(s.stoner_limit));
    }
    // Exactly 0 switches the second limit off; any other value may not lie below stoner_limit,
    // which was judged just above. NaN fails both alternatives and is refused.
    if (!(s.stoner_limit_final == 0.0 ||
          (s.stoner_limit_final >= s.stoner_limit && s.stoner_limit_final <= flex::largest_stoner_limit))) {
        refuse("solver.stoner_limit_final", "must be 0 (the hold stays at stoner_limit) or lie in [stoner_limit = " +
                                                number_text(s.stoner_limit) + ", 1 - 1e-12], got " +
                                                number_text(s.stoner_limit_final));
    }
    check_threads(s.threads);
}

std::size_t memory_bytes(long long side1, long long side2, long long slices, bool dlr, const flex::Settings& settings)
{
    check_sides(side1, side2);
    if (!dlr) {
        check_frequencies(slices);
    } else if (slices < 1 || slices > 1000000) {
        refuse("grid.eps", "the DLR's node count " + std::to_string(slices) + " lies outside 1..1000000");
    }
    check_anderson_depth(settings.anderson_depth);
    flex::FieldShape shape;
    shape.sites = std::size_t(side1) * std::size_t(side2);
    shape.fermion_slices = std::size_t(slices);
    shape.boson_slices = std::size_t(slices);
    // The uniform grid counts both ends of its time interval, so N = 1024 has 2049 time slices;
    // the DLR is counted with two per node.
    shape.time_slices = dlr ? 2 * std::size_t(slices) : 2 * std::size_t(slices) + 1;
    // The same count in long double first: a size_t product that would wrap is refused, never returned.
    const long double values = (long double)side1 * (long double)side2 * (long double)(2 * slices + 1);
    // An upper estimate taken at the deepest Anderson history whatever the settings ask for, and
    // compared with a quarter of the size_t range to leave room for what it does not count.
    const long double rough = values * (long double)(sizeof(Complex) * (4 + 2 * flex::largest_anderson_depth));
    if (rough > (long double)std::numeric_limits<std::size_t>::max() / 4) {
        refuse("grid.L", "the fields of " + grid_text(side1, side2) + " sites and " + std::to_string(slices) +
                             " slices exceed any addressable memory");
    }
    return flex::solver_memory_bytes(shape, settings);
}

Checked check_solve(const flex::Parameters& p, const flex::Settings& s, bool dlr, double eps, double omega_max)
{
    const int side2 = flex::second_side(p);
    check_sides(p.side, side2);
    if (!dlr) {
        check_frequencies(p.frequencies);
    }
    Checked out;
    // The band is built before the temperature is judged, so the grid gets 1.0 in its place, and 2
    // for N on the DLR, where p.frequencies is not checked.
    const flex::Grid g{p.side, dlr ? 2 : p.frequencies, 1.0, side2};
    if (p.band) {
        const std::string key = "model.hopping";
        for (const auto& h : given_first(p.band->hoppings)) {
            check_hopping(key, "|t(R)| at R = (" + std::to_string(h.r1) + ", " + std::to_string(h.r2) + ")", h.t);
        }
        check_hopping_reach(key, p.band->hoppings, p.side, side2);
        // Only the construction sits inside the try. Refusal is itself an invalid_argument, so a
        // check placed in here would be caught and wrapped a second time.
        try {
            out.band = flex::hopping_band(g, *p.band);
        } catch (const std::invalid_argument& e) {
            refuse(key, std::string("the band on the ") + grid_text(p.side, side2) + " grid: " + e.what());
        }
        check_bandwidth(key, "the band", out.band.bandwidth, p.side, side2);
    } else {
        check_hopping("model.t", "|t|", p.t);
        check_hopping("model.tp", "|tp|", p.tp);
        out.band = flex::square_band(g, p.t, p.tp);
        check_bandwidth("model.t", "the band t = " + number_text(p.t) + ", tp = " + number_text(p.tp),
                        out.band.bandwidth, p.side, side2);
    }
    const double W = out.band.bandwidth;
    check_interaction(p.U, W);
    // Equal has_value() results mean both or neither were given; both cases are refused, so the
    // else branch below can dereference mu.
    if (p.density.has_value() == p.mu.has_value()) {
        refuse("model.n", "give exactly one of the density n and the chemical potential mu");
    }
    if (p.density) {
        check_density(*p.density);
    } else {
        check_chemical_potential(*p.mu, W, p.U);
    }
    check_temperature(p.temperature, W);
    if (dlr) {
        // The resolved value is handed back, so a caller that passed 0 builds its basis from the
        // energy that was judged.
        out.omega_max = check_dlr(eps, omega_max, p.temperature, W, p.U);
    }
    check_settings(s);
    return out;
}

} // namespace numcore::validate

/*
 * Evaluates the FLEX map once, without iterating or mixing. Each stage fills one workspace array
 * that a later stage reads, so the calls must keep their order; products are formed in time, the
 * interaction in frequency.
 */
#include "numcore/dlr/dlr_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "numcore/flex/grid.hpp"

namespace numcore::dlr {

StepWork make_step_work(const FlexNodes& f)
{
    const std::size_t nv = node_values(f);
    StepWork w;
    w.xi.resize(sites(f));
    w.g.resize(nv);
    w.g_rt.resize(nv);
    w.g_reflected.resize(nv);
    w.chi0_rt.resize(nv);
    w.chi_qm.resize(nv);
    w.b_rt.resize(nv);
    w.sigma_rt.resize(nv);
    return w;
}

StepResult flex_step(const FlexNodes& f, std::span<const double> eps, double mu, double U, double stoner_limit,
                     std::span<const Complex> sigma, std::span<Complex> sigma_out, StepWork& w)
{
    for (std::size_t s = 0; s < w.xi.size(); ++s) {
        w.xi[s] = eps[s] - mu;
    }
    dyson(f, w.xi, sigma, w.g);
    propagator_to_time(f, w.xi, w.g, w.g_rt, w.g_reflected);
    bubble_in_time(f, w.g_rt, w.g_reflected, w.chi0_rt);
    boson_time_to_frequency(f, w.chi0_rt, w.chi_qm);
    const StaticMaximum top = static_maximum(f, w.chi_qm);
    // With U = 4, top.value = 0.5 and a limit of 0.99, the product 2 exceeds the limit and Ue
    // becomes 1.98. The positivity test also prevents division by zero.
    const double Ue = top.value > 0.0 && U * top.value >= stoner_limit ? stoner_limit / top.value : U;
    // The bracket is built in place, so a copy leaves chi0 in w.chi_qm for the caller.
    std::vector<double> bracket(w.chi_qm);
    interaction_bracket(f, U, Ue, stoner_limit, bracket);
    boson_frequency_to_time(f, bracket, w.b_rt);
    self_energy_in_time(f, U, w.b_rt, w.chi0_rt, w.g_rt, w.sigma_rt);
    fermion_time_to_frequency(f, w.sigma_rt, sigma_out);
    return {U * top.value, Ue};
}

} // namespace numcore::dlr

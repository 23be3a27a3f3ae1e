#pragma once
// One FLEX map Sigma -> Sigma' on the DLR (dlr_flex.hpp) as a single function
// over a caller-owned workspace, for benchmarks and tests of the steps on
// their own. Solving goes through numcore::flex::solve() with
// Settings::representation = numcore::dlr::representation(...)
// (dlr_representation.hpp): there is one solve loop. The interaction is held
// at the Stoner limit as numcore/flex/strategies.hpp's StonerHold does.

#include <span>
#include <string>
#include <vector>

#include "numcore/dlr/dlr_flex.hpp"
#include "numcore/flex/solver.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::dlr {

// The fields one step of the map works in (all node_values(f) long).
struct StepWork {
    std::vector<double> xi;
    std::vector<Complex> g;
    std::vector<double> g_rt, g_reflected, chi0_rt, chi_qm, b_rt, sigma_rt;
};
StepWork make_step_work(const FlexNodes& f);

struct StepResult {
    double stoner;       // U max_q chi0(q, 0)
    double effective_U;  // the U of the RPA denominators
};

// One FLEX map: from Sigma (fermionic nodes) and mu, G by Dyson, G in time,
// the bubble, the interaction, Sigma' (into sigma_out). work.chi_qm keeps
// chi0(q, i nu) at the bosonic nodes afterwards.
StepResult flex_step(const FlexNodes& f, std::span<const double> eps, double mu, double U, double stoner_limit,
                     std::span<const Complex> sigma, std::span<Complex> sigma_out, StepWork& work);

} // namespace numcore::dlr

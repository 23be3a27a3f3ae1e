#pragma once
// A self-contained FLEX iteration on the DLR (dlr_flex.hpp): the map
// Sigma -> Sigma' as one function over a caller-owned workspace, and a small
// driver around it (mu re-solved for the target density after every step by
// Newton's method inside a bisection bracket; linear or Anderson mixing; the
// interaction held at the Stoner limit exactly as numcore/flex/solver.hpp
// does, and a fixed point reached while held reported as not converged).
// Parameters and conventions are those of numcore::flex (its Parameters
// record is taken as it is; `frequencies` is not used: the DLR's nodes come
// from eps and omega_max). The driver prints nothing and keeps no state
// between calls.

#include <span>
#include <string>
#include <vector>

#include "numcore/dlr/dlr_flex.hpp"
#include "numcore/flex/solver.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::dlr {

struct SolverSettings {
    double eps = 1e-10;
    double omega_max = 0.0;         // <= 0: default_omega_max(band width)
    double tolerance = 1e-8;        // on |Sigma' - Sigma|_1 / |Sigma'|_1 at the nodes
    int max_iterations = 300;
    double mixing_weight = 0.5;
    int anderson_depth = 5;         // 0: linear mixing
    double density_tolerance = 1e-12;
    double stoner_limit = 0.999;
    int threads = 0;
};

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

struct Solution {
    bool converged = false;
    std::string stop_reason;      // "converged", "iteration limit", "held at the Stoner limit"
    int iterations = 0;
    double mu = 0.0;
    double density = 0.0;
    double stoner = 0.0;
    double effective_U = 0.0;
    double chi_s_max = 0.0;       // max_q chi_s(q, 0)
    int chi_s_max_site = 0;
    double lambda = 0.0;          // beta omega_max
    int rank = 0;
    std::vector<Complex> sigma;   // at the fermionic nodes
    std::vector<double> chi0;     // at the bosonic nodes
    std::vector<double> residuals;
};

// std::invalid_argument for parameters or settings out of range (naming them).
Solution solve(const flex::Parameters& parameters, const SolverSettings& settings);

} // namespace numcore::dlr

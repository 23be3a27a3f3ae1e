#pragma once
// The FLEX map, one step Sigma -> Sigma' at a given mu, callable on its own:
//   1. G = 1/(i w - (eps - mu) - Sigma)                       (band.hpp for the convention)
//   2. G(r, tau), and chi0(r, tau) = G(r, tau) G(-r, beta - tau), to chi0(q, i nu);
//   3. the Stoner factor U max_q chi0(q, 0) and the U' of the denominators (StonerHold);
//   4. V = B + U^2 chi0 with the bracket
//        B = 3/2 U^2 chi_s + 1/2 U^2 chi_c - 2 U^2 chi0
//          = U^2 U' chi0^2 [3/2 / (1 - U' chi0) - 1/2 / (1 + U' chi0)],
//      written in the second form so that no two large terms cancel; B falls
//      like 1/nu^4, so the representation's bosonic transform of it is
//      accurate, and U^2 chi0 is added on the time grid as it is;
//   5. Sigma(r, tau) = V(r, tau) G(r, tau), back to the fermionic nodes.
// The fields live in a MapWorkspace sized by the representation; every
// transform is the representation's (representation.hpp), so the map names
// no grid slot. chi_s and chi_c of the step's bubble: spin_and_charge().

#include <cstddef>
#include <memory>
#include <span>

#include "numcore/flex/representation.hpp"
#include "numcore/flex/strategies.hpp"

namespace numcore::flex {

// The fields of one step, reused from step to step. Storage is shared to keep
// the footprint at two fermionic, two time and one bosonic field:
//   propagator(): G(k, i w) after each stage 1, overwritten by Sigma' (new_sigma())
//                 at the end of flex_map;
//   bubble():     chi0(q, i nu) after stage 2, overwritten by the bracket B in flex_map;
//   g_time():     G(r, tau).
class MapWorkspace {
public:
    // The fields start at zero, zeroed on `threads` threads (see parallel.hpp).
    explicit MapWorkspace(const FieldShape& shape, int threads = 1);
    ~MapWorkspace();
    MapWorkspace(MapWorkspace&&) noexcept;
    MapWorkspace& operator=(MapWorkspace&&) noexcept;

    std::span<Complex> propagator();
    std::span<Complex> new_sigma() { return propagator(); }
    std::span<double> bubble();
    std::span<double> g_time();
    std::span<double> xi();
    std::span<double> time_work(); // chi0(r, tau), then V(r, tau), then Sigma(r, tau)
    const FieldShape& shape() const;
    // Gives the bubble's storage away (the solution keeps it as chi0) and
    // frees the time fields; the workspace is spent.
    std::vector<double> release_bubble();
    std::vector<Complex> release_propagator();

private:
    struct Fields;
    std::unique_ptr<Fields> f_;
};

// The largest static bubble value and its momentum site.
struct StaticPeak {
    double chi_max;
    int site; // s = ix * L2 + iy
};

// The largest value of c(q, i nu = 0) over q (the first site of the largest).
StaticPeak largest_static(const Representation& rep, std::span<const double> c);

// Stages 1 and 2: G, G(r, tau) and chi0(q, i nu) of (mu, sigma) into ws;
// returns max_q chi0(q, 0).
StaticPeak propagator_and_bubble(const Representation& rep, std::span<const double> eps, double mu,
                                 std::span<const Complex> sigma, MapWorkspace& ws);

struct MapResult {
    double mu;          // the mu of the step's G (the map keeps it)
    double stoner;      // U max_q chi0(q, 0)
    double effective_U; // U' of the denominators (= U unless held)
    int chi_max_site;   // where chi0(q, 0) is largest
};

// The whole step: Sigma' into ws.new_sigma().
MapResult flex_map(const Representation& rep, std::span<const double> eps, double U, const StonerHold& hold,
                   double mu, std::span<const Complex> sigma, MapWorkspace& ws);

// chi_s = chi0 / (1 - U' chi0), chi_c = chi0 / (1 + U' chi0) (held as StonerHold says).
void spin_and_charge(const StonerHold& hold, double effective_U, std::span<const double> chi0,
                     std::span<double> chi_s, std::span<double> chi_c);

} // namespace numcore::flex

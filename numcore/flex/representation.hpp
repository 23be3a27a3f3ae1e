#pragma once
// The frequency representation: every operation of the FLEX solver and of the
// pairing kernel that depends on how fields are stored along Matsubara
// frequency and imaginary time. solve(), flex_map() and the Eliashberg loop
// call these and name no slot, node or frequency formula themselves.
//
// Storage (every implementation): node-major. A fermionic field is
// fermion_slices() slices of sites() values (slice j at offset j * sites()),
// a bosonic field boson_slices() slices, a time field time_slices() slices of
// real values. The three counts are independent (a compact basis may use
// different fermionic, bosonic and time node counts); field sizes always come
// from here, never from a frequency count. Within a slice, site s of the
// band's lattice (band.hpp). Fermionic fields f satisfy f(-i w) = conj f(i w)
// and are even in k; bosonic fields are real and even in nu and k.
//
// Conventions of the fields themselves (band.hpp for G, grid.hpp for the
// Fourier transforms): what an operation computes is the same continuous
// object whatever the representation; only its samples and the errors of its
// quadrature differ, and each implementation documents its errors.
//
// Threads: an object carries its thread count (with_threads() gives a copy
// with another); results never depend on it. Objects are immutable after
// construction and may be shared across calls. Spans must have the sizes
// stated; an implementation may check them (std::invalid_argument).
//
// Implementations: UniformMatsubara (matsubara_grid.hpp); the discrete
// Lehmann representation (numcore/dlr/dlr_representation.hpp: r nodes of
// each kind, time fields of 2r slices holding tau_k and beta - tau_k, so that
// G(-r, beta - tau) is at hand without a second transform). A new one is a new
// class implementing this interface plus a factory for Settings::representation;
// solve() and the Eliashberg loop stay as they are.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "numcore/flex/grid.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex {

struct DensityValue {
    double n;     // total density, both spins
    double slope; // dn/dmu at fixed Sigma
};

// Field sizes, in slices of `sites` values, and the L1 x L2 lattice the
// sites are (0 x 0: not stated, e.g. an estimate from sizes alone).
struct FieldShape {
    std::size_t sites = 0;
    std::size_t fermion_slices = 0;
    std::size_t boson_slices = 0;
    std::size_t time_slices = 0;
    int side1 = 0;
    int side2 = 0;

    std::size_t fermion_values() const { return sites * fermion_slices; }
    std::size_t boson_values() const { return sites * boson_slices; }
    std::size_t time_values() const { return sites * time_slices; }
};

// Whether two shapes are on the same lattice (an unstated one agrees with any).
inline bool same_lattice(const FieldShape& a, const FieldShape& b)
{
    const bool stated = a.side1 != 0 && b.side1 != 0;
    return !stated || (a.side1 == b.side1 && a.side2 == b.side2);
}

// "L1 x L2" (or "n sites" when the lattice is not stated), for messages.
inline std::string lattice_text(const FieldShape& a)
{
    return a.side1 != 0 ? std::to_string(a.side1) + " x " + std::to_string(a.side2)
                        : std::to_string(a.sites) + " sites";
}

class Representation {
public:
    virtual ~Representation() = default;

    virtual FieldShape shape() const = 0;
    virtual double beta() const = 0;
    virtual int threads() const = 0;
    // The same representation computing on `threads` threads.
    virtual std::shared_ptr<const Representation> with_threads(int threads) const = 0;

    // ---- the FLEX step ----------------------------------------------------
    // g = 1 / (i w - xi - sigma) at every fermionic node; xi = eps - mu per site.
    virtual void propagator(std::span<const double> xi, std::span<const Complex> sigma,
                            std::span<Complex> g) const = 0;
    // G(r, tau) from G(k, i w); the bare propagator with these xi may be
    // taken out and its exact image added (the implementation's choice).
    virtual void propagator_to_time(std::span<const double> xi, std::span<const Complex> g,
                                    std::span<double> g_rt) const = 0;
    // chi0(r, tau) = G(r, tau) G(-r, beta - tau) (per spin).
    virtual void bubble_in_time(std::span<const double> g_rt, std::span<double> chi_rt) const = 0;
    // The self-energy's product in time, in place on v_rt:
    //   v(r, tau) <- [v(r, tau) + u2 G(r, tau) G(-r, beta - tau)] G(r, tau),
    // i.e. Sigma(r, tau) = V(r, tau) G(r, tau) with V = v + u2 chi0.
    virtual void self_energy_product(std::span<const double> g_rt, double u2, std::span<double> v_rt) const = 0;
    // Three stretches of the step, each one call, composed here by default
    // from the calls above and below; a representation may fuse them (fewer
    // passes over the fields and fewer parallel loops) when the result is
    // the same to the bit. Scratch fields passed in (chi_rt, v_rt) are left
    // holding the intermediate field or unchanged: callers rely on neither.
    //   g from sigma (propagator), then g_rt (propagator_to_time);
    virtual void propagator_in_time(std::span<const double> xi, std::span<const Complex> sigma, std::span<Complex> g,
                                    std::span<double> g_rt) const
    {
        propagator(xi, sigma, g);
        propagator_to_time(xi, g, g_rt);
    }
    //   chi0 at the bosonic nodes from G(r, tau) (bubble_in_time, then
    //   boson_to_frequency);
    virtual void bubble_to_frequency(std::span<const double> g_rt, std::span<double> chi_rt,
                                     std::span<double> chi) const
    {
        bubble_in_time(g_rt, chi_rt);
        boson_to_frequency(chi_rt, chi);
    }
    //   the new self-energy at the fermionic nodes from V(r, tau)
    //   (self_energy_product, then fermion_to_frequency).
    virtual void self_energy_to_frequency(std::span<const double> g_rt, double u2, std::span<double> v_rt,
                                          std::span<Complex> sigma) const
    {
        self_energy_product(g_rt, u2, v_rt);
        fermion_to_frequency(v_rt, sigma);
    }
    // Fermionic time field to its fermionic nodes (the field's jump at the
    // ends included), and the truncated inverse (for fields falling like 1/w^2).
    virtual void fermion_to_frequency(std::span<const double> f_rt, std::span<Complex> f) const = 0;
    virtual void fermion_to_time(std::span<const Complex> f, std::span<double> f_rt) const = 0;
    // Bosonic fields (real, even about beta/2) between time and bosonic nodes.
    virtual void boson_to_frequency(std::span<const double> c_rt, std::span<double> c) const = 0;
    virtual void boson_to_time(std::span<const double> c, std::span<double> c_rt) const = 0;
    // The density of G(sigma, mu) on the band eps, and its mu-derivative at fixed sigma.
    virtual DensityValue density(std::span<const double> eps, double mu, std::span<const Complex> sigma) const = 0;

    // ---- reading fields ---------------------------------------------------
    // f(k, i w_0) at the lowest positive Matsubara frequency pi T, per site (for pictures, normalisation).
    virtual void at_lowest_frequency(std::span<const Complex> f, std::span<Complex> out) const = 0;
    virtual void at_lowest_frequency(std::span<const double> f, std::span<double> out) const = 0;
    // c(q, i nu = 0), the static part of a bosonic field, per site (the
    // Stoner factor, the largest spin susceptibility).
    virtual void at_zero_boson_frequency(std::span<const double> c, std::span<double> out) const = 0;
    // Sum of per-slice parts in a fixed order: part(j, slice j of the fermionic field).
    // Used for norms and residuals, so that their bytes do not depend on threads.
    virtual double fermion_slice_sum(const std::function<double(std::size_t)>& part) const = 0;

    // ---- warm start -------------------------------------------------------
    // A self-energy given in `from` (same lattice, another temperature or size)
    // carried over to this representation.
    virtual std::vector<Complex> carry_over(const Representation& from, std::span<const Complex> sigma) const = 0;
    // Sigma at the imaginary frequency i w (w > 0), per site, from its samples
    // in this representation (the interpolation carry_over uses).
    virtual void at_frequency(double w, std::span<const Complex> f, std::span<Complex> out) const = 0;

    // ---- the pairing kernel ----------------------------------------------
    // F(r, tau) of a real, even-in-frequency fermionic field f (weighted per
    // site by `weight`, e.g. sin kx for odd-momentum fields), with the
    // implementation's treatment of its 1/w^2 tail. `work` is the caller's
    // scratch, kept between calls (fresh arrays cost more than the transforms).
    virtual void even_fermion_to_time(std::span<const double> f, std::span<const double> weight,
                                      std::span<double> f_rt, std::vector<Complex>& work) const = 0;
    // F(r = site, tau = 0+) from a time field.
    virtual double at_zero_time(std::span<const double> f_rt, std::size_t site) const = 0;
    // Whether fermion_to_frequency takes time fields odd in space as well as
    // even ones. When false (a lattice transform that keeps the even part),
    // the pairing kernel hands it odd fields as their central differences
    // [f(r + a) - f(r - a)] / 2, which are even, and divides by i sin(k.a).
    virtual bool transforms_odd_fields() const { return true; }
    // Weights w_j, one per fermionic slice, with sum_j w_j f_j proportional
    // (by a factor of the representation's own) to sum over all n of
    // f(i w_n), for a field real and even in frequency that falls like 1/w^2
    // or faster, i.e. to its value at tau = 0+. The uniform grid's are 1:
    // its truncated sum over the stored n >= 0.
    virtual std::vector<double> frequency_sum_weights() const
    {
        return std::vector<double>(shape().fermion_slices, 1.0);
    }
};

// The representation solve() uses: Settings::representation, or the uniform
// grid when that is empty.
using RepresentationFactory = std::function<std::shared_ptr<const Representation>(const Grid& grid, int threads)>;

} // namespace numcore::flex

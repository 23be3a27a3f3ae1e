/*
 * Evaluates stored momentum-space fields at requested Matsubara indices or imaginary times. A
 * field is a flat array of slices, each holding one value per site, and the slices belong either
 * to the DLR nodes (when nodes is set) or to the non-negative frequencies of a uniform grid. At
 * DLR nodes a request becomes a row of weights that is summed against the slices. On the uniform
 * grid a frequency request is a lookup with a symmetry, while a time request runs the full time
 * transform and picks out nodes. Results hold one block of sites per requested point, in request
 * order.
 */
#include "field_values.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "numcore/dlr/dlr.hpp"
#include "numcore/flex/fft_plan.hpp"
#include "numcore/flex/time_kernels.hpp"

namespace numcore::python {

namespace {

// Each factor is widened before the product, so a large lattice is not multiplied in a narrower
// integer type.
std::size_t sites_of(const Slices& w) { return std::size_t(w.grid.side) * std::size_t(w.grid.side2); }

// The first dimension of a field: the DLR rank when nodes is set, otherwise the count of stored
// frequencies. The non-null pointer is what selects the representation throughout.
std::size_t slices_of(const Slices& w) { return w.nodes ? std::size_t(w.nodes->basis.rank) : std::size_t(w.grid.frequencies); }

// Later code indexes the field as slice * sites + site with no bounds test, so each public entry
// has to pass through here first. With 8 slices of 16 sites, only a size of 128 is accepted.
void check_field(const Slices& w, std::size_t size)
{
    if (size != slices_of(w) * sites_of(w)) {
        throw std::invalid_argument("field of " + std::to_string(size) + " values where " +
                                    std::to_string(slices_of(w)) + " slices of " + std::to_string(sites_of(w)) +
                                    " sites are stored");
    }
}

// Seventeen significant digits tell any two doubles apart, so a tau just past beta does not print
// as beta itself in an error. The longest such text is 24 characters, which fits the buffer.
std::string number_text(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// value[s] = sum_i row[i] field[i * sites + s], in node order (plain products, no fused steps).
template <class Value, class Out, class Take>
void row_times(const std::vector<dlr::cdouble>& row, std::span<const Value> field, std::size_t sites, Out* out,
               Take take)
{
    // Sites lie next to each other within a slice, so the inner sum strides by sites through the
    // field. The row must have no more entries than the field has slices.
    for (std::size_t s = 0; s < sites; ++s) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Complex v = take(field[i * sites + s]);
            const double a = row[i].real() * v.re;
            const double b = row[i].imag() * v.im;
            const double c = row[i].real() * v.im;
            const double d = row[i].imag() * v.re;
            re += a - b;
            im += c + d;
        }
        // For a real Out the imaginary sum is dropped, so the caller must know that the result is
        // real, as for a function of imaginary time.
        if constexpr (std::is_same_v<Out, Complex>) {
            out[s] = Complex{re, im};
        } else {
            out[s] = re;
        }
    }
}

// The two overloads let one generic lambda feed both complex and real fields to row_times.
Complex as_complex(Complex z) { return z; }
Complex as_complex(double x) { return Complex{x, 0.0}; }

// The row mapping the fermionic (bosonic) node values to the value at tau:
// values -> time-node values (the basis's map, beta folded in) -> the time row.
std::vector<dlr::cdouble> time_row(const dlr::FlexNodes& f, double tau, bool fermion)
{
    const int r = f.basis.rank;
    // The basis takes the distance from the end as a fraction of beta: tau = 0 passes 1 and tau =
    // beta passes 0.
    const std::vector<double> t = dlr::time_row_before_end(f.basis, 1.0 - tau / f.beta);
    std::vector<dlr::cdouble> row(std::size_t(r), dlr::cdouble(0.0, 0.0));
    for (int i = 0; i < r; ++i) {
        dlr::cdouble sum(0.0, 0.0);
        for (int k = 0; k < r; ++k) {
            // The maps are stored with the time node k as row and the frequency node i as column,
            // so this is the vector t times the matrix. Doing it once per tau costs rank squared,
            // after which each site needs only rank products.
            const std::size_t at = std::size_t(k) * std::size_t(r) + std::size_t(i);
            sum += t[std::size_t(k)] * (fermion ? f.fermion_to_time[at] : dlr::cdouble(f.boson_to_time[at], 0.0));
        }
        row[std::size_t(i)] = sum;
    }
    return row;
}

// Runs before any time is turned into a node number or a row, so one bad tau refuses the whole
// request.
void check_times(const Slices& w, std::span<const double> tau)
{
    const double beta = w.nodes ? w.nodes->beta : w.grid.beta;
    for (const double t : tau) {
        // Written as a negated range test so that a NaN, which fails both comparisons, is refused
        // too. Both ends are allowed.
        if (!(t >= 0.0 && t <= beta)) {
            throw std::out_of_range("tau = " + number_text(t) + " lies outside [0, beta = " + number_text(beta) + "]");
        }
    }
}

// The uniform grid's node l for tau (refused between nodes).
std::size_t time_node(const flex::Grid& g, double tau)
{
    // There are 2N steps over beta. With beta = 10 and N = 4 the spacing is 1.25: tau = 2.5 gives
    // l = 2, while tau = 3 rounds to l = 2 as well but misses it by 0.5 and is refused.
    const double h = g.beta / double(2 * g.frequencies);
    const double l = std::nearbyint(tau / h);
    // The tolerance scales with beta and absorbs the rounding in a caller's own l * beta / 2N.
    if (std::fabs(tau - l * h) > 1e-9 * g.beta) {
        throw std::out_of_range("tau = " + number_text(tau) + " lies between the uniform grid's time nodes l beta / 2N (spacing " +
                                number_text(h) + ", l = 0.." + std::to_string(2 * g.frequencies) +
                                "); at_time on the uniform grid gives the nodes only (basis 'dlr' gives any tau)");
    }
    // The cast relies on check_times having passed: a negative tau would wrap to a huge index.
    return std::size_t(l);
}

// make_time_field(tt, rt) writes the field's time transform (real space);
// add(l, slice) adds what was taken out, in momentum, at node l.
template <class Make, class Add>
std::vector<double> uniform_at_times(const Slices& w, std::span<const double> tau, Make make_time_field, Add add)
{
    const std::size_t ns = sites_of(w);
    // All times are resolved first, so a tau between nodes throws before the costly transform
    // starts.
    std::vector<std::size_t> nodes;
    for (const double t : tau) {
        nodes.push_back(time_node(w.grid, t));
    }
    std::vector<double> out(tau.size() * ns);
    if (tau.empty()) {
        return out;
    }
    const flex::detail::TimeTransforms tt = flex::detail::make_time_transforms(w.grid, 1);
    std::vector<double> rt(flex::time_values(w.grid));
    // One call fills every time node; the loop below only selects among them, so further times
    // cost one lattice transform each and repeated times are simply computed again.
    make_time_field(tt, rt.data());
    // The transform ends in real space, f(r, tau_l); back to momentum,
    // f(k) = sum_r exp(-i k.r) f(r), real for fields even in space.
    flex::detail::LatticePlan plan(w.grid.side, w.grid.side2);
    std::vector<Complex> slice(ns);
    for (std::size_t p = 0; p < nodes.size(); ++p) {
        const double* f = rt.data() + nodes[p] * ns;
        for (std::size_t s = 0; s < ns; ++s) {
            slice[s] = Complex{f[s], 0.0};
        }
        plan.run(-1, slice.data());
        for (std::size_t s = 0; s < ns; ++s) {
            out[p * ns + s] = slice[s].re;
        }
        // Must follow the lattice transform, because the added tail is known per momentum and not
        // per real-space site.
        add(nodes[p], out.data() + p * ns);
    }
    return out;
}

// For N = 4 the text is -4..3 for fermions and -3..3 for bosons. The ranges differ because
// fermionic frequencies pair n with -n - 1, while bosonic ones pair m with -m.
std::string stored_range(const flex::Grid& g, bool fermion)
{
    const std::string last = std::to_string(g.frequencies - 1);
    return fermion ? "-" + std::to_string(g.frequencies) + ".." + last : "-" + last + ".." + last;
}

// On the uniform grid an index outside the stored range throws, since there is no extrapolation.
// With DLR nodes no range is imposed here, and an index that is not a node is evaluated through a
// row.
template <class Value, class Out>
std::vector<Out> at_matsubara(const Slices& w, std::span<const Value> field, std::span<const long> index, bool fermion)
{
    check_field(w, field.size());
    const std::size_t ns = sites_of(w);
    std::vector<Out> out(index.size() * ns);
    for (std::size_t p = 0; p < index.size(); ++p) {
        const long n = index[p];
        Out* o = out.data() + p * ns;
        if (w.nodes == nullptr) {
            const long N = w.grid.frequencies;
            const bool inside = fermion ? (n >= -N && n < N) : (n > -N && n < N);
            if (!inside) {
                throw std::out_of_range(std::string(fermion ? "n" : "m") + " = " + std::to_string(n) +
                                        " lies outside the stored " + (fermion ? "fermionic" : "bosonic") +
                                        " indices " + stored_range(w.grid, fermion) + " of the uniform grid (N = " +
                                        std::to_string(N) + ")");
            }
            const bool mirrored = n < 0;
            // Maps a negative index to the slot of the opposite frequency: fermionic n = -3 reads
            // slot 2, as 2n + 1 goes from -5 to 5, and bosonic m = -3 reads slot 3.
            const std::size_t slot = std::size_t(fermion ? (mirrored ? -n - 1 : n) : std::labs(n));
            for (std::size_t s = 0; s < ns; ++s) {
                const Value v = field[slot * ns + s];
                if constexpr (std::is_same_v<Value, Complex>) {
                    // Relies on f(-w) being the conjugate of f(w) at the same momentum, so only
                    // the imaginary part changes sign.
                    o[s] = mirrored ? Complex{v.re, -v.im} : v;
                } else {
                    o[s] = v; // real and even in the frequency
                }
            }
            continue;
        }
        // at a node, the stored slice itself
        const std::vector<int>& nodes = fermion ? w.nodes->basis.fermion_n : w.nodes->basis.boson_m;
        std::size_t at = 0;
        while (at < nodes.size() && long(nodes[at]) != n) {
            ++at;
        }
        // Copying returns the stored numbers bit for bit, where a row would bring in rounding.
        if (at < nodes.size()) {
            std::copy(field.begin() + std::ptrdiff_t(at * ns), field.begin() + std::ptrdiff_t((at + 1) * ns), o);
            continue;
        }
        // The fermionic row takes the frequency in units of 1 / beta, (2n + 1) pi, whereas the
        // bosonic row takes the integer index.
        const double nu = double(2 * n + 1) * 3.141592653589793238462643383279502884;
        const std::vector<dlr::cdouble> row = fermion ? dlr::fermion_row(w.nodes->basis, nu)
                                                      : dlr::boson_row(w.nodes->basis, n);
        row_times(row, field, ns, o, [](Value v) { return as_complex(v); });
    }
    return out;
}

// Does not check its input: the callers run check_field and check_times first. Any tau in [0,
// beta] works, since a row is built for each one.
template <class Value>
std::vector<double> dlr_at_times(const Slices& w, std::span<const Value> field, std::span<const double> tau, bool fermion)
{
    const std::size_t ns = sites_of(w);
    std::vector<double> out(tau.size() * ns);
    for (std::size_t p = 0; p < tau.size(); ++p) {
        row_times(time_row(*w.nodes, tau[p], fermion), field, ns, out.data() + p * ns,
                  [](Value v) { return as_complex(v); });
    }
    return out;
}

} // namespace

std::vector<Complex> fermion_at_matsubara(const Slices& where, std::span<const Complex> field,
                                          std::span<const long> n)
{
    return at_matsubara<Complex, Complex>(where, field, n, true);
}

// Negative indices return the mirrored slice unchanged, as the field is real and even. Between DLR
// nodes only the real part of the weighted sum is kept.
std::vector<double> even_fermion_at_matsubara(const Slices& where, std::span<const double> field,
                                              std::span<const long> n)
{
    return at_matsubara<double, double>(where, field, n, true);
}

std::vector<double> boson_at_matsubara(const Slices& where, std::span<const double> field, std::span<const long> m)
{
    return at_matsubara<double, double>(where, field, m, false);
}

// kind and xi matter only on the uniform grid; with DLR nodes the function returns before xi is
// looked at. There, xi must have one entry per site for a propagator and is ignored for the other
// kinds.
std::vector<double> fermion_at_time(const Slices& where, std::span<const Complex> field, FermionKind kind,
                                    std::span<const double> xi, std::span<const double> tau)
{
    check_field(where, field.size());
    check_times(where, tau);
    if (where.nodes != nullptr) {
        return dlr_at_times(where, field, tau, true);
    }
    const std::size_t ns = sites_of(where);
    if (kind == FermionKind::propagator && xi.size() != ns) {
        throw std::invalid_argument("xi of " + std::to_string(xi.size()) + " sites where " + std::to_string(ns) +
                                    " are stored");
    }
    const auto nothing = [](std::size_t, double*) {};
    if (kind != FermionKind::self_energy) {
        return uniform_at_times(
            where, tau,
            [&](const flex::detail::TimeTransforms& tt, double* rt) {
                flex::detail::to_time_fermion(tt, kind == FermionKind::propagator ? xi.data() : nullptr, field.data(),
                                              rt);
            },
            nothing);
    }
    // Sigma ~ c / (i w) + d / (i w)^2: that tail taken out, c and d from the
    // last frequency, and its image added: 1/(i w) gives -1/2 on 0+..beta-,
    // 1/(i w)^2 gives tau/2 - beta/4. The rest falls like 1/w^3.
    const flex::Grid& g = where.grid;
    const int N = g.frequencies;
    const double w_last = flex::matsubara_fermion(g, N - 1);
    std::vector<double> c(ns);
    std::vector<double> d(ns);
    std::vector<Complex> rest(field.begin(), field.end());
    for (std::size_t s = 0; s < ns; ++s) {
        // Since c / (i w) = -i c / w, the imaginary part gives c, and d / (i w)^2 = -d / w^2 gives
        // d from the real part. With w_last = 10 and a last value of -0.01 - 0.2i, c = 2 and d =
        // 1, and the loop below leaves exactly the tail-free remainder, here zero up to rounding.
        c[s] = -w_last * field[std::size_t(N - 1) * ns + s].im;
        d[s] = -w_last * w_last * field[std::size_t(N - 1) * ns + s].re;
    }
    for (int n = 0; n < N; ++n) {
        const double w = flex::matsubara_fermion(g, n);
        for (std::size_t s = 0; s < ns; ++s) {
            rest[std::size_t(n) * ns + s].im += c[s] / w;       // minus c / (i w) = + i c / w
            rest[std::size_t(n) * ns + s].re += d[s] / (w * w); // minus d / (i w)^2 = + d / w^2
        }
    }
    return uniform_at_times(
        where, tau,
        [&](const flex::detail::TimeTransforms& tt, double* rt) {
            flex::detail::to_time_fermion(tt, nullptr, rest.data(), rt);
        },
        [&](std::size_t l, double* k) {
            const double t = g.beta * double(l) / double(2 * N);
            for (std::size_t s = 0; s < ns; ++s) {
                // Has to mirror the subtraction above term by term. The d part runs from -beta d /
                // 4 at l = 0 to +beta d / 4 at l = 2N, while the c part is constant.
                k[s] += -0.5 * c[s] + d[s] * (0.5 * t - 0.25 * g.beta);
            }
        });
}

std::vector<double> even_fermion_at_time(const Slices& where, std::span<const double> field,
                                         std::span<const double> tau)
{
    check_field(where, field.size());
    check_times(where, tau);
    if (where.nodes != nullptr) {
        return dlr_at_times(where, field, tau, true);
    }
    // The field is widened to complex with zero imaginary parts because the fermionic transform
    // takes complex input. No tail is removed or added back on this path.
    return uniform_at_times(where, tau, [&](const flex::detail::TimeTransforms& tt, double* rt) {
        std::vector<Complex> f(field.size());
        for (std::size_t i = 0; i < f.size(); ++i) {
            f[i] = Complex{field[i], 0.0};
        }
        flex::detail::to_time_fermion(tt, nullptr, f.data(), rt);
    }, [](std::size_t, double*) {});
}

std::vector<double> boson_at_time(const Slices& where, std::span<const double> field, std::span<const double> tau)
{
    check_field(where, field.size());
    check_times(where, tau);
    if (where.nodes != nullptr) {
        return dlr_at_times(where, field, tau, false);
    }
    // c ~ a / nu^2: that tail (m != 0) taken out, a from the last frequency,
    // and its image added: T sum_{m != 0} exp(-i nu_m tau) / nu_m^2
    // = (beta / 2) (x^2 - x + 1/6), x = tau / beta. The rest falls like 1/nu^4.
    const flex::Grid& g = where.grid;
    const int N = g.frequencies;
    const std::size_t ns = sites_of(where);
    const double pi = 3.141592653589793238462643383279502884;
    const double nu_last = 2.0 * pi * double(N - 1) / g.beta;
    std::vector<double> a(ns);
    std::vector<double> rest(field.begin(), field.end());
    for (std::size_t s = 0; s < ns; ++s) {
        // With N = 1 the last frequency is zero, so a is zero and both the subtraction and the
        // added image vanish.
        a[s] = nu_last * nu_last * field[std::size_t(N - 1) * ns + s];
    }
    // Starts at 1 because the tail is infinite at m = 0; the static slice goes into the transform
    // unchanged.
    for (int m = 1; m < N; ++m) {
        const double nu = 2.0 * pi * double(m) / g.beta;
        for (std::size_t s = 0; s < ns; ++s) {
            rest[std::size_t(m) * ns + s] -= a[s] / (nu * nu);
        }
    }
    return uniform_at_times(
        where, tau,
        [&](const flex::detail::TimeTransforms& tt, double* rt) { flex::detail::to_time_boson(tt, rest.data(), rt); },
        [&](std::size_t l, double* k) {
            const double x = double(l) / double(2 * N);
            // The image is beta / 12 at both ends and -beta / 24 in the middle. Its average over
            // tau is zero, which matches the m = 0 term being left out of the sum.
            const double image = 0.5 * g.beta * (x * x - x + 1.0 / 6.0);
            for (std::size_t s = 0; s < ns; ++s) {
                k[s] += a[s] * image;
            }
        });
}

} // namespace numcore::python

#include "numcore/dlr/dlr_representation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "numcore/dlr/node_work.hpp"
#include "numcore/flex/band.hpp"
#include "numcore/flex/parallel.hpp"

namespace numcore::dlr {

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;

void check_length(const char* what, std::size_t have, std::size_t need)
{
    if (have != need) {
        throw std::invalid_argument(std::string("dlr representation: ") + what + " holds " + std::to_string(have) +
                                    " values, the basis needs " + std::to_string(need));
    }
}

class DlrRepresentation final : public flex::Representation {
public:
    DlrRepresentation(FlexNodes nodes) : f_(std::move(nodes))
    {
        const int r = rank(f_);
        shape_.sites = sites(f_);
        shape_.fermion_slices = std::size_t(r);
        shape_.boson_slices = std::size_t(r);
        shape_.time_slices = 2 * std::size_t(r);
        shape_.side1 = f_.side;
        shape_.side2 = f_.side2;
        lowest_ = row_at(pi / f_.beta);
        zero_time_ = time_row_before_end(f_.basis, 1.0);
    }

    const FlexNodes& nodes() const { return f_; }

    flex::FieldShape shape() const override { return shape_; }
    double beta() const override { return f_.beta; }
    int threads() const override { return f_.threads; }

    std::shared_ptr<const flex::Representation> with_threads(int threads) const override
    {
        auto copy = std::make_shared<DlrRepresentation>(*this);
        copy->f_.threads = threads;
        return copy;
    }

    void propagator(std::span<const double> xi, std::span<const Complex> sigma, std::span<Complex> g) const override
    {
        dyson(f_, xi, sigma, g);
    }

    void propagator_to_time(std::span<const double> xi, std::span<const Complex> g,
                            std::span<double> g_rt) const override
    {
        check_length("G(r, tau)", g_rt.size(), shape_.time_values());
        dlr::propagator_to_time(f_, xi, g, first(g_rt), second(g_rt));
    }

    void propagator_in_time(std::span<const double> xi, std::span<const Complex> sigma, std::span<Complex> g,
                            std::span<double> g_rt) const override
    {
        check_length("G(r, tau)", g_rt.size(), shape_.time_values());
        dlr::propagator_in_time(f_, xi, sigma, g, first(g_rt), second(g_rt));
    }

    // chi0 at tau_k from G(tau_k) and G(beta - tau_k), and at beta - tau_k
    // from the same two halves swapped.
    void bubble_in_time(std::span<const double> g_rt, std::span<double> chi_rt) const override
    {
        check_length("G(r, tau)", g_rt.size(), shape_.time_values());
        check_length("chi0(r, tau)", chi_rt.size(), shape_.time_values());
        dlr::bubble_in_time(f_, first(g_rt), second(g_rt), first(chi_rt), second(chi_rt));
    }

    // chi0 at the bosonic nodes needs its values at the time nodes tau_k
    // only (it is even about beta / 2); they go straight into the transform.
    void bubble_to_frequency(std::span<const double> g_rt, std::span<double> chi_rt,
                             std::span<double> chi) const override
    {
        check_length("G(r, tau)", g_rt.size(), shape_.time_values());
        check_length("chi0(r, tau)", chi_rt.size(), shape_.time_values());
        dlr::bubble_to_frequency(f_, first(g_rt), second(g_rt), chi);
    }

    // v <- (v + u2 chi0) G on both halves, chi0 formed as bubble_in_time does.
    void self_energy_product(std::span<const double> g_rt, double u2, std::span<double> v_rt) const override
    {
        check_length("G(r, tau)", g_rt.size(), shape_.time_values());
        check_length("V(r, tau)", v_rt.size(), shape_.time_values());
        const std::size_t ns = shape_.sites;
        const std::size_t r = shape_.fermion_slices;
        flex::detail::for_each_item(f_.threads, std::ptrdiff_t(2 * r), std::ptrdiff_t(shape_.time_values()),
                                    [&](std::ptrdiff_t l) {
                                        const std::size_t k = std::size_t(l);
                                        const std::size_t other = k < r ? k + r : k - r;
                                        double* v = v_rt.data() + k * ns;
                                        detail::self_energy_slice(f_.side, f_.side2, g_rt.data() + k * ns,
                                                                  g_rt.data() + other * ns, v, u2, v);
                                    });
    }

    // Only the first half of the product is needed (the fermionic nodes come
    // from the time nodes tau_k); it goes straight into the transform.
    void self_energy_to_frequency(std::span<const double> g_rt, double u2, std::span<double> v_rt,
                                  std::span<Complex> sigma) const override
    {
        check_length("G(r, tau)", g_rt.size(), shape_.time_values());
        check_length("V(r, tau)", v_rt.size(), shape_.time_values());
        dlr::self_energy_to_frequency(f_, first(g_rt), second(g_rt), u2, first(std::span<const double>(v_rt)), sigma);
    }

    void fermion_to_frequency(std::span<const double> f_rt, std::span<Complex> f) const override
    {
        check_length("f(r, tau)", f_rt.size(), shape_.time_values());
        fermion_time_to_frequency(f_, first(f_rt), f);
    }
    void fermion_to_time(std::span<const Complex> f, std::span<double> f_rt) const override
    {
        check_length("f(r, tau)", f_rt.size(), shape_.time_values());
        fermion_frequency_to_time(f_, f, first(f_rt), second(f_rt));
    }
    void boson_to_frequency(std::span<const double> c_rt, std::span<double> c) const override
    {
        check_length("c(r, tau)", c_rt.size(), shape_.time_values());
        boson_time_to_frequency(f_, first(c_rt), c);
    }
    void boson_to_time(std::span<const double> c, std::span<double> c_rt) const override
    {
        check_length("c(r, tau)", c_rt.size(), shape_.time_values());
        boson_frequency_to_time(f_, c, first(c_rt), second(c_rt));
    }

    flex::DensityValue density(std::span<const double> eps, double mu, std::span<const Complex> sigma) const override
    {
        const Density d = dlr::density(f_, eps, mu, sigma);
        return {d.n, d.slope};
    }

    void at_lowest_frequency(std::span<const Complex> f, std::span<Complex> out) const override
    {
        evaluate(lowest_, f, out);
    }
    void at_lowest_frequency(std::span<const double> f, std::span<double> out) const override
    {
        // a real field even in w: its values are real, and so is the fit's value
        check_length("f", f.size(), shape_.fermion_values());
        const std::size_t ns = shape_.sites;
        std::fill_n(out.begin(), ns, 0.0);
        for (std::size_t i = 0; i < shape_.fermion_slices; ++i) {
            const double w = lowest_[i].real();
            for (std::size_t s = 0; s < ns; ++s) {
                out[s] += w * f[i * ns + s];
            }
        }
    }

    void at_zero_boson_frequency(std::span<const double> c, std::span<double> out) const override
    {
        check_length("c", c.size(), shape_.boson_values());
        const std::size_t ns = shape_.sites;
        std::copy_n(c.begin() + std::ptrdiff_t(std::size_t(f_.basis.boson_static) * ns), ns, out.begin());
    }

    double fermion_slice_sum(const std::function<double(std::size_t)>& part) const override
    {
        std::vector<double> parts(shape_.fermion_slices, 0.0);
        flex::detail::for_each_item(f_.threads, std::ptrdiff_t(shape_.fermion_slices),
                                    std::ptrdiff_t(shape_.fermion_values()),
                                    [&](std::ptrdiff_t n) { parts[std::size_t(n)] = part(std::size_t(n)); });
        return flex::detail::ordered_sum(parts);
    }

    std::vector<Complex> carry_over(const flex::Representation& from, std::span<const Complex> sigma) const override
    {
        const std::size_t ns = shape_.sites;
        if (from.shape().sites != ns || !flex::same_lattice(from.shape(), shape_)) {
            throw std::invalid_argument("dlr representation: a self-energy on " + flex::lattice_text(from.shape()) +
                                        " carried to " + flex::lattice_text(shape_));
        }
        check_length("sigma", sigma.size(), from.shape().fermion_values());
        std::vector<Complex> out(shape_.fermion_values());
        for (std::size_t i = 0; i < shape_.fermion_slices; ++i) {
            const double w = f_.fermion_frequency[i];
            const std::span<Complex> slice(out.data() + i * ns, ns);
            from.at_frequency(std::fabs(w), sigma, slice);
            if (w < 0.0) {
                for (Complex& z : slice) {
                    z = Complex{z.re, -z.im};
                }
            }
        }
        return out;
    }

    // Below pi T the fit would be extrapolated towards the real axis, where
    // it is not determined (errors of tens of percent): held at pi T there,
    // as the uniform grid holds its first value.
    void at_frequency(double w, std::span<const Complex> f, std::span<Complex> out) const override
    {
        if (w <= pi / f_.beta) {
            evaluate(lowest_, f, out);
        } else {
            evaluate(row_at(w), f, out);
        }
    }

    // F = |G|^2 Delta falls like 1/w^2 without a jump at tau = 0: the fit
    // holds it as it is (the uniform grid's tail treatment is for its
    // truncated sum).
    void even_fermion_to_time(std::span<const double> f, std::span<const double> weight, std::span<double> f_rt,
                              std::vector<Complex>& work) const override
    {
        const std::size_t values = shape_.fermion_values();
        const std::size_t ns = shape_.sites;
        check_length("f", f.size(), values);
        check_length("f_rt", f_rt.size(), shape_.time_values());
        work.resize(values);
        flex::detail::for_each_chunk(f_.threads, values, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                work[i] = Complex{f[i] * weight[i % ns], 0.0};
            }
        });
        fermion_frequency_to_time(f_, work, first(f_rt), second(f_rt));
    }

    // tau = 0+ from the values at the time nodes (the fit's value there).
    // The lattice transform packs two real slices into one complex FFT and
    // keeps the real part: fields even in space only.
    bool transforms_odd_fields() const override { return false; }

    // T sum_n f(i w_n) = f(tau = 0+) for a field without a jump at tau = 0:
    // the fit's value there, from the values at the fermionic nodes through
    // the time nodes, w_i = Re sum_k z_k M_ki (z the row of the value at
    // tau = 0+, M the map from fermionic nodes to time nodes). f real at the
    // nodes (even in frequency) makes the imaginary part drop out.
    std::vector<double> frequency_sum_weights() const override
    {
        const std::size_t r = shape_.fermion_slices;
        std::vector<double> w(r, 0.0);
        for (std::size_t i = 0; i < r; ++i) {
            double v = 0.0;
            for (std::size_t k = 0; k < r; ++k) {
                v += zero_time_[k] * f_.fermion_to_time[k * r + i].real();
            }
            w[i] = v;
        }
        return w;
    }

    double at_zero_time(std::span<const double> f_rt, std::size_t site) const override
    {
        double v = 0.0;
        for (std::size_t k = 0; k < shape_.fermion_slices; ++k) {
            v += zero_time_[k] * f_rt[k * shape_.sites + site];
        }
        return v;
    }

private:
    // value(w) = sum_i row[i] v_i, v the values at the fermionic nodes
    using Row = std::vector<cdouble>;

    Row row_at(double w) const { return fermion_row(f_.basis, w * f_.beta); }

    void evaluate(const Row& row, std::span<const Complex> f, std::span<Complex> out) const
    {
        check_length("f", f.size(), shape_.fermion_values());
        const std::size_t ns = shape_.sites;
        std::vector<cdouble> acc(ns, 0.0);
        for (std::size_t i = 0; i < shape_.fermion_slices; ++i) {
            const cdouble a = row[i];
            for (std::size_t s = 0; s < ns; ++s) {
                acc[s] += a * cdouble(f[i * ns + s].re, f[i * ns + s].im);
            }
        }
        for (std::size_t s = 0; s < ns; ++s) {
            out[s] = Complex{acc[s].real(), acc[s].imag()};
        }
    }

    std::span<double> first(std::span<double> t) const { return t.first(node_values(f_)); }
    std::span<double> second(std::span<double> t) const { return t.subspan(node_values(f_), node_values(f_)); }
    std::span<const double> first(std::span<const double> t) const { return t.first(node_values(f_)); }
    std::span<const double> second(std::span<const double> t) const
    {
        return t.subspan(node_values(f_), node_values(f_));
    }

    FlexNodes f_;
    flex::FieldShape shape_;
    Row lowest_;                // the value at w = pi T
    std::vector<double> zero_time_;
};

} // namespace

std::shared_ptr<const flex::Representation> make_representation(const flex::Grid& grid, double omega_max, double eps,
                                                                int threads)
{
    return std::make_shared<DlrRepresentation>(
        make_flex_nodes(grid.side, grid.side2, 1.0 / grid.beta, omega_max, eps, threads));
}

flex::RepresentationFactory representation(double omega_max, double eps)
{
    if (!(std::isfinite(omega_max) && omega_max > 0.0)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", omega_max);
        throw std::invalid_argument(std::string("dlr representation: omega_max = ") + text +
                                    " is not a positive finite number");
    }
    return [omega_max, eps](const flex::Grid& grid, int threads) {
        return make_representation(grid, omega_max, eps, threads);
    };
}

double default_omega_max(const flex::Parameters& p)
{
    const flex::Grid grid = flex::make_grid(p.side, flex::second_side(p), 2, p.temperature);
    const std::vector<double> eps = flex::square_band(grid, p.t, p.tp).eps;
    const double width = *std::max_element(eps.begin(), eps.end()) - *std::min_element(eps.begin(), eps.end());
    const double w = std::max(width, 1e-3);
    return std::max(default_omega_max(w), w + 0.5 * p.U);
}

const FlexNodes* nodes_of(const flex::Representation& rep)
{
    const auto* d = dynamic_cast<const DlrRepresentation*>(&rep);
    return d != nullptr ? &d->nodes() : nullptr;
}

} // namespace numcore::dlr

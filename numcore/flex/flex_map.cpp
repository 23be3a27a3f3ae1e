#include "numcore/flex/flex_map.hpp"

#include <algorithm>
#include <vector>

#include "numcore/flex/big_buffer.hpp"
#include "numcore/flex/parallel.hpp"

namespace numcore::flex {

// The fields the transforms sweep slice by slice live in huge-page-backed
// buffers (big_buffer.hpp), zeroed chunk by chunk on the solve's threads so
// that their first touch (the kernel's page faults) is spread over them too.
struct MapWorkspace::Fields {
    FieldShape shape;
    std::vector<double> xi;                // band minus mu, per site
    detail::BigArray<Complex> propagator;  // G(k, i w), then Sigma'
    detail::BigArray<double> g_rt;         // G(r, tau)
    detail::BigArray<double> work_rt;      // chi0(r, tau), then V(r, tau), then Sigma(r, tau)
    detail::BigArray<double> bubble;       // chi0(q, i nu), then the bracket B
};

namespace {

template <class T>
detail::BigArray<T> zeroed(std::size_t size, int threads)
{
    detail::BigArray<T> a(size);
    T* p = a.data();
    detail::for_each_chunk(threads, size, [&](std::size_t begin, std::size_t end) {
        std::fill(p + begin, p + end, T{});
    });
    return a;
}

} // namespace

MapWorkspace::MapWorkspace(const FieldShape& shape, int threads) : f_(std::make_unique<Fields>())
{
    f_->shape = shape;
    f_->xi.resize(shape.sites);
    f_->propagator = zeroed<Complex>(shape.fermion_values(), threads);
    f_->g_rt = zeroed<double>(shape.time_values(), threads);
    f_->work_rt = zeroed<double>(shape.time_values(), threads);
    f_->bubble = zeroed<double>(shape.boson_values(), threads);
}

MapWorkspace::~MapWorkspace() = default;
MapWorkspace::MapWorkspace(MapWorkspace&&) noexcept = default;
MapWorkspace& MapWorkspace::operator=(MapWorkspace&&) noexcept = default;

std::span<Complex> MapWorkspace::propagator() { return {f_->propagator.data(), f_->propagator.size()}; }
std::span<double> MapWorkspace::bubble() { return {f_->bubble.data(), f_->bubble.size()}; }
std::span<double> MapWorkspace::g_time() { return {f_->g_rt.data(), f_->g_rt.size()}; }
std::span<double> MapWorkspace::xi() { return f_->xi; }
std::span<double> MapWorkspace::time_work() { return {f_->work_rt.data(), f_->work_rt.size()}; }
const FieldShape& MapWorkspace::shape() const { return f_->shape; }

std::vector<double> MapWorkspace::release_bubble()
{
    std::vector<double> out(f_->bubble.data(), f_->bubble.data() + f_->bubble.size());
    f_->bubble = {};
    f_->work_rt = {};
    f_->g_rt = {};
    return out;
}

std::vector<Complex> MapWorkspace::release_propagator()
{
    std::vector<Complex> out(f_->propagator.data(), f_->propagator.data() + f_->propagator.size());
    f_->propagator = {};
    return out;
}

namespace {

// The bracket B of the interaction (see flex_map.hpp).
double bracket(double U, double Ue, double chi, const StonerHold& hold)
{
    const double spin = 1.0 - Ue * chi;
    const double charge = hold.charge_denominator(Ue, chi);
    return U * U * Ue * chi * chi * (1.5 / spin - 0.5 / charge);
}

} // namespace

StaticPeak largest_static(const Representation& rep, std::span<const double> c)
{
    std::vector<double> zero(rep.shape().sites);
    rep.at_zero_boson_frequency(c, zero);
    StaticPeak r{zero[0], 0};
    for (std::size_t s = 1; s < zero.size(); ++s) {
        if (zero[s] > r.chi_max) {
            r = {zero[s], int(s)};
        }
    }
    return r;
}

StaticPeak propagator_and_bubble(const Representation& rep, std::span<const double> eps, double mu,
                                 std::span<const Complex> sigma, MapWorkspace& ws)
{
    const std::span<double> xi = ws.xi();
    for (std::size_t s = 0; s < eps.size(); ++s) {
        xi[s] = eps[s] - mu;
    }
    rep.propagator_in_time(xi, sigma, ws.propagator(), ws.g_time());
    rep.bubble_to_frequency(ws.g_time(), ws.time_work(), ws.bubble());
    return largest_static(rep, ws.bubble());
}

MapResult flex_map(const Representation& rep, std::span<const double> eps, double U, const StonerHold& hold,
                   double mu, std::span<const Complex> sigma, MapWorkspace& ws)
{
    const StaticPeak top = propagator_and_bubble(rep, eps, mu, sigma, ws);
    const double Ue = hold.interaction(U, top.chi_max);
    const FieldShape& shape = ws.shape();
    // chi0(r, tau) is formed again from G(r, tau) inside the product, by the
    // same operations as the bubble, rather than kept in a field of its own.
    double* b = ws.bubble().data();
    detail::for_each_item(rep.threads(), std::ptrdiff_t(shape.boson_slices), std::ptrdiff_t(shape.boson_values()),
                          [&](std::ptrdiff_t m) {
                              double* c = b + std::size_t(m) * shape.sites;
                              for (std::size_t s = 0; s < shape.sites; ++s) {
                                  c[s] = bracket(U, Ue, c[s], hold);
                              }
                          });
    const std::span<double> work = ws.time_work();
    rep.boson_to_time(ws.bubble(), work);
    rep.self_energy_to_frequency(ws.g_time(), U * U, work, ws.new_sigma());
    return {mu, U * top.chi_max, Ue, top.site};
}

void spin_and_charge(const StonerHold& hold, double effective_U, std::span<const double> chi0,
                     std::span<double> chi_s, std::span<double> chi_c)
{
    for (std::size_t i = 0; i < chi0.size(); ++i) {
        chi_s[i] = hold.spin(effective_U, chi0[i]);
        chi_c[i] = hold.charge(effective_U, chi0[i]);
    }
}

} // namespace numcore::flex

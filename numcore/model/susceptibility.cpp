#include "numcore/model/susceptibility.hpp"

#include <vector>

namespace numcore {

namespace {

// The terms of the sum at one transfer q, per k in the loop order of the sum
// (x outer, y inner): the energy difference eps(k + q) - eps(k) and the
// occupation difference f(eps(k + q)) - f(eps(k)).
struct TransferTerms {
    std::vector<double> difference;
    std::vector<double> occupation;
};

TransferTerms transfer_terms(const Model& model, double qx, double qy)
{
    const int side = model.extents.side;
    TransferTerms t{std::vector<double>(site_count(model.extents)), std::vector<double>(site_count(model.extents))};
    for (int i = 0; i < side; ++i) {
        const double kx = momentum(model, i);
        for (int j = 0; j < side; ++j) {
            const double ky = momentum(model, j);
            // No reduction of k + q: the cosine's period alone folds it back,
            // and the unfolded argument is what fixes the last bits.
            const double e1 = dispersion(model, kx + qx, ky + qy);
            const double e0 = dispersion(model, kx, ky);
            const std::size_t k = static_cast<std::size_t>(i) * side + j;
            t.difference[k] = e1 - e0;
            t.occupation[k] = fermi(model, e1) - fermi(model, e0);
        }
    }
    return t;
}

Complex bubble_sum(const Model& model, const TransferTerms& t, Complex w)
{
    Complex sum{0.0, 0.0};
    for (std::size_t k = 0; k < t.difference.size(); ++k) {
        const Complex den = w - t.difference[k];
        // Exact test on the computed energies, no tolerance: only a divisor
        // that is truly zero is dropped; a NaN compares unequal and is kept.
        if (den.re == 0.0 && den.im == 0.0) {
            continue;
        }
        sum += Complex{t.occupation[k], 0.0} / den;
    }
    return sum / model.parameters.site_count;
}

} // namespace

Complex bare_bubble(const Model& model, double qx, double qy, Complex w)
{
    return bubble_sum(model, transfer_terms(model, qx, qy), w);
}

void bare_bubble_frequencies(const Model& model, double qx, double qy, std::span<Complex> out)
{
    const TransferTerms t = transfer_terms(model, qx, qy);
    for (std::size_t m = 0; m < out.size(); ++m) {
        out[m] = bubble_sum(model, t, boson_frequency(model, static_cast<int>(m)));
    }
}

Complex spin_from_bubble(const Model& model, Complex chi0)
{
    const double u = model.parameters.interaction;
    const Complex den = Complex{1.0, 0.0} - chi0 * u;
    return chi0 / den;
}

Complex charge_from_bubble(const Model& model, Complex chi0)
{
    const double u = model.parameters.interaction;
    const Complex den = Complex{1.0, 0.0} + chi0 * u;
    return chi0 / den;
}

Complex exchange_from_bubble(const Model& model, Complex chi0)
{
    const double u = model.parameters.interaction;
    const Complex two{2.0, 0.0};

    Complex a = Complex{3.0, 0.0} * spin_from_bubble(model, chi0);
    a = (a * u) * u;
    a = a / two;

    Complex b = -charge_from_bubble(model, chi0);
    b = (b * u) * u;
    b = b / two;

    return b - a;
}

// The bubble is pure: one evaluation serves numerator and denominator.
Complex spin_susceptibility(const Model& model, double qx, double qy, Complex w)
{
    return spin_from_bubble(model, bare_bubble(model, qx, qy, w));
}

Complex charge_susceptibility(const Model& model, double qx, double qy, Complex w)
{
    return charge_from_bubble(model, bare_bubble(model, qx, qy, w));
}

Complex exchange_all_channels(const Model& model, double qx, double qy, Complex w)
{
    return exchange_from_bubble(model, bare_bubble(model, qx, qy, w));
}

} // namespace numcore
